// Theory MMA: the three pair forms against their closed forms and central
// differences, the type mapping and cut-off size, and the cell search
// against the all-pairs sum (including its fall-backs).
#include "models/force_fields/mma_model.hpp"

#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero::mma_model_test {
namespace {

using test::central_difference;

// Ties a pair function to the form number that make_entry turns into the matching setup. The two
// must agree, since the function reads the entry which that setup has filled.
struct FormCase {
  const char* name;
  mm0_mma_pair_fn fn;
  int form;  // 0 r52, 1 p7, 2 p4
};
const FormCase kForms[] = {{"r52", mm0_mma_pair_hertz, 0},
                           {"p7", mm0_mma_pair_p7, 1},
                           {"p4", mm0_mma_pair_p4, 2}};

// r0 and u go in before the setup call, which completes the entry, including the cut-off rc that
// the tests read back. A form other than 0 or 1 gets the p4 setup.
mm0_mma_pair make_entry(int form, double r0, double u) {
  mm0_mma_pair e{};
  e.r0 = r0;
  e.u = u;
  if (form == 0) mm0_mma_pair_setup_hertz(&e);
  else if (form == 1) mm0_mma_pair_setup_poly(&e, 50, 7);
  else mm0_mma_pair_setup_poly(&e, 30, 4);
  return e;
}

// The pair energy of two points at distance r along a fixed direction.
double pair_energy(const FormCase& f, const mm0_mma_pair& e, const double* a, const double* b) {
  // Energy and gradients start at zero, so the result is this pair alone; the gradients are
  // dropped.
  double energy = 0.0, gi[3] = {}, gj[3] = {};
  f.fn(&energy, gi, gj, a, b, &e);
  return energy;
}

TEST(MmaPairForms, P7AtTheContactDistanceIsTheWellDepthWithZeroGradient) {
  struct Poly {
    int a, b;
    mm0_mma_pair_fn fn;
  };
  for (const auto& [a, b, fn] : {Poly{50, 7, mm0_mma_pair_p7}, Poly{30, 4, mm0_mma_pair_p4}}) {
    mm0_mma_pair e{};
    e.r0 = 2.5;
    e.u = 0.3;
    mm0_mma_pair_setup_poly(&e, a, b);
    const double pi[3] = {0.1, -0.2, 0.3};
    // (0.6, 0.8, 0) is a unit vector, so the points are exactly r0 = 2.5 apart up to rounding, and
    // the energy must be -u = -0.3.
    const double pj[3] = {0.1 + 2.5 * 0.6, -0.2 + 2.5 * 0.8, 0.3};
    double energy = 0.0, gi[3] = {}, gj[3] = {};
    EXPECT_EQ(fn(&energy, gi, gj, pi, pj, &e), 1);
    EXPECT_NEAR(energy, -0.3, 1e-14);
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(gi[c], 0.0, 1e-13);
      EXPECT_NEAR(gj[c], 0.0, 1e-13);
    }
    // The depth is the lowest value: a little in or out lies above it.
    for (double r : {2.45, 2.55}) {
      // Only x differs from pi, so r is the distance itself.
      const double q[3] = {0.1 + r, -0.2, 0.3};
      double ev = 0.0, g1[3] = {}, g2[3] = {};
      fn(&ev, g1, g2, pi, q, &e);
      EXPECT_GT(ev, -0.3);
    }
  }
}

TEST(MmaPairForms, NothingAtOrBeyondTheCutOffAndR52BelowContact) {
  for (const FormCase& f : kForms) {
    SCOPED_TRACE(f.name);
    const mm0_mma_pair e = make_entry(f.form, 2.0, 0.4);
    const double a[3] = {0.0, 0.0, 0.0};
    // The first distance lies a hair outside rc and catches a cut-off test that is slightly too
    // wide; the others are well beyond it.
    for (double r : {e.rc * (1 + 1e-12), e.rc + 0.5, 10.0}) {
      const double b[3] = {0.0, 0.0, r};
      double energy = 0.0, gi[3] = {}, gj[3] = {};
      EXPECT_EQ(f.fn(&energy, gi, gj, a, b, &e), 0);
      EXPECT_EQ(energy, 0.0);
      for (int c = 0; c < 3; ++c) EXPECT_EQ(gi[c] + gj[c], 0.0);
      // The sum above would also be zero for two equal and opposite gradients. The points differ
      // only in z, so a nonzero gradient would have to show in this component.
      EXPECT_EQ(gi[2], 0.0);
    }
    if (f.form == 0) {
      const double b[3] = {0.0, 0.0, 1.9};
      // The overlap is 2.0 - 1.9 = 0.1 and the energy u times its 5/2 power, here about 0.00126.
      EXPECT_NEAR(pair_energy(f, e, a, b), 0.4 * std::pow(0.1, 2.5), 1e-15);
    } else {
      // The polynomial forms and their slope vanish at the cut-off.
      const double b[3] = {0.0, 0.0, e.rc * (1 - 1e-4)};
      // At a relative distance of 1e-4 inside rc, a form with a finite slope at the cut-off would
      // leave an energy of about slope * rc * 1e-4. The small bound thus tests the slope as well
      // as the value.
      EXPECT_LT(std::fabs(pair_energy(f, e, a, b)), 1e-10);
    }
  }
}

TEST(MmaPairForms, GradientsAgainstCentralDifferences) {
  const double pi[3] = {0.3, -0.1, 0.2};
  for (const FormCase& f : kForms) {
    SCOPED_TRACE(f.name);
    const mm0_mma_pair e = make_entry(f.form, 2.0, 0.4);
    for (double r : {1.2, 1.8, 2.0, 2.3}) {
      if (r >= e.rc) continue;
      // (0.48, 0.6, 0.64) has length 1, so r is the distance, and no component of the gradient
      // vanishes by symmetry.
      const double pj[3] = {0.3 + r * 0.48, -0.1 + r * 0.6, 0.2 + r * 0.64};
      double energy = 0.0, gi[3] = {}, gj[3] = {};
      f.fn(&energy, gi, gj, pi, pj, &e);
      for (int c = 0; c < 3; ++c) {
        // Only the first point is moved in the differences below; this equality carries their
        // result over to gj.
        EXPECT_DOUBLE_EQ(gi[c], -gj[c]);
        const double fd = central_difference(
            [&](double x) {
              double p[3] = {pi[0], pi[1], pi[2]};
              p[c] = x;
              return pair_energy(f, e, p, pj);
            },
            pi[c], 1e-4);
        // The bound is absolute for small gradients and relative for large ones, such as those of
        // the steep wall at short range.
        EXPECT_NEAR(gi[c], fd, 1e-7 * (1.0 + std::fabs(fd))) << "r=" << r << " c=" << c;
      }
    }
  }
}

mma_data_rec two_type_record(int form) {
  mma_data_rec rec{};
  rec.form = form;
  rec.ntype = 2;
  // -1 marks the unused slots, so that no atomic number can match them.
  for (int& t : rec.type_code) t = -1;
  rec.type_code[0] = 8;
  rec.type_code[1] = 1;
  const double r0[3] = {3.0, 2.2, 1.6};  // (0,0), (0,1), (1,1)
  const double u[3] = {0.01, 0.02, 0.005};
  // The pairs are packed as a lower triangle: types i >= j sit at i * (i + 1) / 2 + j, so (1, 1)
  // is at 1 + 1 = 2.
  for (int k = 0; k < 3; ++k) rec.pair[k] = make_entry(form, r0[k], u[k]);
  return rec;
}

TEST(MmaTypes, IndicesAndTheCellSize) {
  const mma_data_rec rec = two_type_record(1);
  const int z[4] = {8, 1, 6, 1};
  int t[4];
  mm0_mma_type_indices(t, z, &rec, 4);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[1], 1);
  EXPECT_EQ(t[2], 0);  // not listed
  EXPECT_EQ(t[3], 1);
  // One atom of type 1 does not bring in the (1, 1) pair; one atom of each
  // type gives only the (0, 1) pair; no atom at all gives 0.
  double h = -1.0;
  const int one_each[2] = {0, 1};
  EXPECT_EQ(mm0_mma_max_cutoff(&h, one_each, &rec, 2), rec.pair[1].rc);
  EXPECT_EQ(h, rec.pair[1].rc);
  const int only_one[1] = {1};
  EXPECT_EQ(mm0_mma_max_cutoff(&h, only_one, &rec, 1), 0.0);
  const int two_h[2] = {1, 1};
  EXPECT_EQ(mm0_mma_max_cutoff(&h, two_h, &rec, 2), rec.pair[2].rc);
  mma_data_rec none = rec;
  none.ntype = 0;
  // t still holds 0, 1, 0, 1 from the first call, so the zeros expected next show that the entries
  // are written even with no type listed.
  mm0_mma_type_indices(t, z, &none, 4);
  for (int k : t) EXPECT_EQ(k, 0);
}

// A random cluster of n atoms of two types in a box of edge L.
void cluster(std::vector<double>& pos, std::vector<int>& type, int n, double L, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(0.0, L);
  pos.resize(3 * n);
  type.resize(n);
  for (int i = 0; i < n; ++i) {
    // The shift puts the coordinates between -0.3 L and 0.7 L, so the cell search has to cope with
    // negative positions.
    for (int c = 0; c < 3; ++c) pos[3 * i + c] = u(gen) - 0.3 * L;
    // Atoms 0, 3, 6 and so on are of type 0. With n = 2 there is one atom of each type and only
    // the mixed pair remains.
    type[i] = i % 3 == 0 ? 0 : 1;
  }
}

TEST(MmaSums, CellSearchEqualsAllPairs) {
  test::init_runtime();
  for (const FormCase& f : kForms) {
    SCOPED_TRACE(f.name);
    const mma_data_rec rec = two_type_record(f.form);
    for (const auto& [n, L] : {std::pair{2, 2.0}, std::pair{60, 9.0}, std::pair{300, 14.0}}) {
      std::vector<double> pos;
      std::vector<int> type;
      cluster(pos, type, n, L, 7u + n);
      std::vector<double> ga(3 * n), gc(3 * n);
      double ea = 0.0, ec = 0.0;
      mm0_mma_sum_all_pairs(&ea, ga.data(), pos.data(), type.data(), &rec, f.fn, n);
      mm0_mma_sum_cell_pairs(&ec, gc.data(), pos.data(), type.data(), &rec, f.fn, n);
      // Without this, two sums that both found no pair would agree and prove nothing.
      EXPECT_NE(ea, 0.0) << n;
      EXPECT_NEAR(ec, ea, 1e-12 * (1.0 + std::fabs(ea))) << n;
      double gmax = 0.0;
      for (double g : ga) gmax = std::max(gmax, std::fabs(g));
      // The two searches may add the terms in a different order, so the results agree only to
      // rounding. The largest component sets the scale, because a small one can be what is left
      // when large terms cancel.
      for (int k = 0; k < 3 * n; ++k) EXPECT_NEAR(gc[k], ga[k], 1e-12 * (1.0 + gmax));
    }
  }
}

TEST(MmaSums, TotalGradientAgainstCentralDifferences) {
  test::init_runtime();
  const mma_data_rec rec = two_type_record(1);
  std::vector<double> pos;
  std::vector<int> type;
  const int n = 40;
  cluster(pos, type, n, 7.0, 11u);
  std::vector<double> g(3 * n), work(3 * n);
  double e = 0.0;
  mm0_mma_sum_cell_pairs(&e, g.data(), pos.data(), type.data(), &rec, mm0_mma_pair_p7, n);
  // These are x of atom 0, z of atom 1, y of atom 10 and z of atom 39, the last coordinate; atoms
  // 0 and 39 are of type 0, the other two of type 1.
  for (int k : {0, 5, 31, 3 * n - 1}) {
    const double fd = central_difference(
        [&](double x) {
          std::vector<double> p = pos;
          p[k] = x;
          double ev = 0.0;
          // The whole search runs again for the moved atom, so its cells are found anew at both
          // displaced positions.
          mm0_mma_sum_cell_pairs(&ev, work.data(), p.data(), type.data(), &rec, mm0_mma_pair_p7,
                                 n);
          return ev;
        },
        pos[k], 1e-4);
    EXPECT_NEAR(g[k], fd, 1e-7 * (1.0 + std::fabs(fd))) << k;
  }
}

TEST(MmaSums, CellSearchFallBacks) {
  test::init_runtime(1);
  mma_data_rec rec = two_type_record(1);
  // One atom: no pair, energy 0 and a zero gradient (h = 0).
  {
    const double pos[3] = {1.0, 2.0, 3.0};
    const int type[1] = {0};
    // The nonzero start values must be gone afterwards: the sum sets its outputs and does not add
    // to them, even when there is no pair.
    double e = 7.0, g[3] = {1.0, 1.0, 1.0};
    mm0_mma_sum_cell_pairs(&e, g, pos, type, &rec, mm0_mma_pair_p7, 1);
    EXPECT_EQ(e, 0.0);
    for (double v : g) EXPECT_EQ(v, 0.0);
  }
  // Every cut-off 0 (contact distance 0): h = 0, no division, no terms.
  {
    mma_data_rec zero = rec;
    for (auto& p : zero.pair) p = make_entry(0, 0.0, 1.0);
    const double pos[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.5};
    const int type[2] = {0, 0};
    // g is left unset here, so the zeros checked below must have been written by the call.
    double e = 7.0, g[6];
    mm0_mma_sum_cell_pairs(&e, g, pos, type, &zero, mm0_mma_pair_hertz, 2);
    EXPECT_EQ(e, 0.0);
    for (double v : g) EXPECT_EQ(v, 0.0);
  }
  // A tiny cut-off over a wide box: a grid of 10^15 cells is not built and
  // the all-pairs sum is taken instead (a 1 MiB memory stack).
  {
    mma_data_rec tiny = rec;
    for (auto& p : tiny.pair) p = make_entry(1, 1e-4, 1.0);
    // The first two atoms are 0.9e-4 apart, inside the contact distance 1e-4, and give a nonzero
    // energy. The third has no neighbour and only stretches the box.
    const double pos[9] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.9e-4, 1e6, 1e6, 1e6};
    const int type[3] = {0, 0, 0};
    double ea = 0.0, ec = 0.0, ga[9], gc[9];
    mm0_mma_sum_all_pairs(&ea, ga, pos, type, &tiny, mm0_mma_pair_p7, 3);
    mm0_mma_sum_cell_pairs(&ec, gc, pos, type, &tiny, mm0_mma_pair_p7, 3);
    EXPECT_NE(ea, 0.0);
    // Exact equality is meant: the fall-back takes the same sum in the same order, so not even the
    // rounding may differ.
    EXPECT_EQ(ec, ea);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(gc[k], ga[k]);
  }
}

} // namespace
} // namespace talvero::mma_model_test
