// Two-centre two-electron term fit of an element pair: the distance grids
// (closed form and end points), and for hydrogen pairs the fitted g keys,
// read back through the fitted model's own bond-frame supermatrix, must
// reproduce the Gaussian reference integrals at every fit distance within
// the bound the fit tolerance sets on each weighted residual, with the
// Coulomb tail 1/R of two unit charges.
#include "models/nddo_fit/pair_terms.hpp"

#include "models/nddo_gaussian/core_energy.hpp"
#include "models/nddo_gaussian/core_hamiltonian.hpp"
#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/gauss_one_electron.hpp"
#include "models/nddo_integrals/fitted_radial.hpp"
#include "models/nddo_integrals/pair_eri.hpp"
#include "nddo_gauss_elements.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace talvero {
namespace pair_terms_test {
namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

i64 super_size(int n) {
  const i64 np = i64{n} * (n + 1) / 2;
  return np * (np + 1) / 2;
}

TEST(NddoPairFitGrid, PointsAndWeightsOfBothPairFits) {
  struct Grid {
    int n;
    double scale, first, last;
  };
  for (const Grid& g : {Grid{80, 10.0, 1.8817e-5, 33.0821}, Grid{100, 25.0, 2.4265e-5, 88.1606}}) {
    Vec r(g.n), w(g.n);
    nddo_fit_distance_grid(r.data(), w.data(), g.n, g.scale);
    EXPECT_NEAR(r[0], g.first, 5e-10);
    EXPECT_NEAR(r[g.n - 1], g.last, 5e-5);
    for (int d = 0; d < g.n; d += 7) {
      const double q = (d + 1.0) / (g.n + 1.0);
      EXPECT_NEAR(r[d], -g.scale * std::log(1.0 - q * q * q), 1e-12 * (1.0 + r[d]));
      // dr/dd by a central difference of the closed form.
      auto at = [&](double x) {
        const double u = x / (g.n + 1.0);
        return -g.scale * std::log(1.0 - u * u * u);
      };
      const double dr = (at(d + 1.0 + 1e-4) - at(d + 1.0 - 1e-4)) / 2e-4;
      EXPECT_NEAR(w[d], dr * r[d] * r[d], 1e-6 * w[d]);
    }
  }
}

struct PairFit {
  std::unique_ptr<nddo_pair_rec> pair = std::make_unique<nddo_pair_rec>();
};

// Every element of the fitted bond-frame supermatrix against the Gaussian
// pair supermatrix minus the separated atoms' one-centre parts.
void check_against_reference(const nddo_atom_type_rec& A, const nddo_atom_type_rec& B,
                             const nddo_pair_rec& pair, double tau) {
  const int nvA = A.Lv >= 0 ? A.nv : 0, nvB = B.Lv >= 0 ? B.nv : 0;
  const int n = A.no + B.no + nvA + nvB;
  const i64 size = super_size(n);
  Vec fitted(size), exact(size), sepA, sepB;
  const double origin[3] = {0, 0, 0};
  const nddo_atom_type_rec* pa = &A;
  const nddo_atom_type_rec* pb = &B;
  sepA.resize(super_size(A.no + nvA));
  sepB.resize(super_size(B.no + nvB));
  nddo_eri_full_packed(sepA.data(), origin, &pa, 1, 4);
  nddo_eri_full_packed(sepB.data(), origin, &pb, 1, 4);
  Vec r(80), w(80);
  nddo_fit_distance_grid(r.data(), w.data(), 80, 10.0);
  const nddo_atom_type_rec* two[2] = {&A, &B};
  // Global function -> (atom, local index) to recognise one-centre elements.
  std::vector<int> atom(n), local(n);
  for (int f = 0; f < n; ++f) {
    if (f < A.no) atom[f] = 0, local[f] = f;
    else if (f < A.no + B.no) atom[f] = 1, local[f] = f - A.no;
    else if (f < A.no + B.no + nvA) atom[f] = 0, local[f] = f - B.no;
    else atom[f] = 1, local[f] = f - A.no - nvA;
  }
  auto pk = [](i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; };
  int checked = 0;
  for (int d = 0; d < 80; d += 3) {
    const double coords[6] = {0, 0, 0.5 * r[d], 0, 0, -0.5 * r[d]};
    nddo_eri_full_packed(exact.data(), coords, two, 2, 4);
    nddo_pair_eri_bond_frame(fitted.data(), &pair, A.L, B.L, r[d], A.Lv, B.Lv, 0);
    const double bound = tau * std::max(1.0, 1.0 / std::sqrt(w[d])) + 1e-12;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q)
        for (int s = 0; s < n; ++s)
          for (int t = 0; t <= s; ++t) {
            const i64 P = pk(p, q), Q = pk(s, t);
            if (Q > P) continue;
            double ref = exact[pk(P, Q)];
            const int a = atom[p];
            if (atom[q] == a && atom[s] == a && atom[t] == a) {
              const Vec& sep = a == 0 ? sepA : sepB;
              ref -= sep[pk(pk(local[p], local[q]), pk(local[s], local[t]))];
            }
            EXPECT_NEAR(fitted[pk(P, Q)], ref, bound) << "r=" << r[d] << " " << p << q << s << t;
            ++checked;
          }
  }
  EXPECT_GT(checked, 0);
}

TEST(NddoPairGTermFit, HydrogenPairReproducesReferenceIntegrals) {
  test::init_runtime(64, 8);
  auto el = test::nddo_gauss_elements();
  // Hydrogen with the o set only.
  nddo_atom_type_rec H = *el.H;
  H.Lv = -1;
  H.nv = 0;
  const double tau = 1.0 / 1024;
  PairFit f;
  nddo_fit_pair_g_terms(H, H, *f.pair, nullptr, tau);
  const nddo_pair_rec& pair = *f.pair;
  int keys = 0;
  for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k) {
    EXPECT_EQ(pair.nterm[k], nddo_pair_eri_key_count(k, 0, 0, -1, -1)) << nddo_pair_keys[k].name;
    keys += pair.nterm[k];
  }
  EXPECT_EQ(keys, 6); // (ii|ii), (jj|jj), (ii|jj), (ii|ij), (ij|jj), (ij|ij)
  // The Coulomb tail of two unit charges: m = 1, q = 1.
  const int iijj = NDDO_FIRST_G_KEY + 2;
  ASSERT_STREQ(nddo_pair_keys[iijj].name, "gooooiijj");
  const nddo_fit_term_rec& t = nddo_pair_terms(pair, iijj)[0];
  EXPECT_EQ(t.m, 1);
  EXPECT_NEAR(t.q, 1.0, 1e-7);
  // Far beyond the grid the fitted (ii|jj) is the tail 1/R.
  Vec V(super_size(2));
  nddo_pair_eri_bond_frame(V.data(), &pair, 0, 0, 60.0, -1, -1, 0);
  EXPECT_NEAR(V[3], 1.0 / 60.0, 1e-7); // ((1,1)|(0,0)): packed pairs 2 and 0
  // One-atom keys are within the tolerance of zero and are not fitted.
  EXPECT_EQ(nddo_pair_terms(pair, NDDO_FIRST_G_KEY)[0].n, 0);
  check_against_reference(H, H, pair, tau);
}

TEST(NddoPairGTermFit, HydrogenPairWithVFunctions) {
  test::init_runtime(64, 8);
  auto el = test::nddo_gauss_elements();
  const double tau = 1.0 / 256;
  PairFit f;
  nddo_fit_pair_g_terms(*el.H, *el.H, *f.pair, nullptr, tau);
  int keys = 0;
  for (int k = NDDO_FIRST_G_KEY; k < NDDO_PAIR_KEYS; ++k) keys += f.pair->nterm[k] > 0;
  EXPECT_EQ(keys, 55);
  check_against_reference(*el.H, *el.H, *f.pair, tau);
}

} // namespace
} // namespace pair_terms_test
} // namespace talvero

namespace talvero {
namespace pair_terms_test {
namespace {

// Each fitted s and f term and the core term at every fit distance against
// the reference recomputed here from the Gaussian matrices.
TEST(NddoPairSfTermFit, HydrogenPairReproducesReferenceMatrices) {
  test::init_runtime(64, 8);
  auto el = test::nddo_gauss_elements();
  const nddo_atom_type_rec& H = *el.H;
  const double tau = 1.0 / 1024;
  PairFit f;
  f.pair->eij.q = 1.0; // as the data-file reader sets it: nval_i nval_j
  nddo_fit_pair_sf_terms(H, H, *f.pair, nullptr, tau);
  const nddo_pair_rec& pair = *f.pair;
  for (int k = 0; k < NDDO_FIRST_G_KEY; ++k) EXPECT_EQ(pair.nterm[k], 1) << nddo_pair_keys[k].name;
  EXPECT_EQ(pair.eij.q, 1.0);
  Vec r(100), w(100);
  nddo_fit_distance_grid(r.data(), w.data(), 100, 25.0);
  const nddo_atom_type_rec* one = &H;
  const nddo_atom_type_rec* two[2] = {&H, &H};
  const double origin[3] = {0, 0, 0};
  Vec H1(3);
  nddo_core_hamiltonian(H1.data(), origin, &one, 0, 1, 1, 1.0);
  // Pair functions o_i, o_j, v_i, v_j; key -> (row, column) of its element.
  struct Element {
    int key, matrix, row, col;
    double separated;
  };
  const Element elements[] = {
      {NDDO_SOOIJ, 0, 0, 1, 0.0},   {NDDO_SVOIJ, 0, 2, 1, 0.0},   {NDDO_SOVIJ, 0, 0, 3, 0.0},
      {NDDO_SVVIJ, 0, 2, 3, 0.0},   {NDDO_FOOIJ, 1, 0, 1, 0.0},   {NDDO_FVOIJ, 1, 2, 1, 0.0},
      {NDDO_FOVIJ, 1, 0, 3, 0.0},   {NDDO_FVVIJ, 1, 2, 3, 0.0},   {NDDO_FOOII, 1, 0, 0, H1[0]},
      {NDDO_FVOII, 1, 2, 0, H1[1]}, {NDDO_FVVII, 1, 2, 2, H1[2]}, {NDDO_FOOJJ, 1, 1, 1, H1[0]},
      {NDDO_FVOJJ, 1, 3, 1, H1[1]}, {NDDO_FVVJJ, 1, 3, 3, H1[2]}};
  auto pk = [](int p, int q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; };
  Vec S(10), Hm(10);
  for (int d = 0; d < 100; d += 3) {
    const double coords[6] = {0, 0, 0.5 * r[d], 0, 0, -0.5 * r[d]};
    const double bound = tau / std::sqrt(w[d]) + 1e-12;
    nddo_gauss_overlap_matrix(S.data(), coords, two, 2, 1);
    nddo_core_hamiltonian(Hm.data(), coords, two, 0, 2, 1, 1.0);
    for (const Element& e : elements) {
      const double ref = (e.matrix ? Hm : S)[pk(e.row, e.col)] - e.separated;
      double fit = 0.0;
      nddo_radial_fit_eval(&fit, nullptr, nddo_pair_terms(pair, e.key), r[d]);
      EXPECT_NEAR(fit, ref, bound) << nddo_pair_keys[e.key].name << " r=" << r[d];
    }
    // The fitted model's core term: Z_i Z_j / r less the density pair energy.
    double pe[3];
    nddo_atom_pair_density_energy(pe, coords, coords + 3, &H, &H, 0, 1.0);
    double core = 0.0;
    nddo_radial_fit_eval_coulomb(&core, nullptr, &pair.eij, r[d]);
    EXPECT_NEAR(core, 1.0 / r[d] - pe[0], bound) << "eij r=" << r[d];
  }
}

} // namespace
} // namespace pair_terms_test
} // namespace talvero

namespace talvero {
namespace pair_terms_test {
namespace {

// p functions with o and v sets on the second atom: the coupled multipole
// form with its tails (also the exchanged groups such as oovo) and the
// axial form, read back through the fitted model. Every supermatrix element
// is a combination of a few reduced terms, so the bound is a few times the
// per-term one.
TEST(NddoPairGTermFit, HydrogenCarbonPairWithPFunctions) {
  test::init_runtime(64, 8);
  auto el = test::nddo_gauss_elements();
  const double tau = 1.0 / 64;
  PairFit f;
  nddo_fit_pair_g_terms(*el.H, *el.C, *f.pair, nullptr, tau);
  // The (ii|jj) tail of the s functions is the product of their charges
  // (the test carbon's s function is not normalised).
  const nddo_fit_term_rec& t = nddo_pair_terms(*f.pair, NDDO_FIRST_G_KEY + 2)[0];
  const double origin[3] = {0, 0, 0};
  Vec SH(3), SC(36);
  const nddo_atom_type_rec* h = el.H.get();
  const nddo_atom_type_rec* c = el.C.get();
  nddo_gauss_overlap_matrix(SH.data(), origin, &h, 1, 0);
  nddo_gauss_overlap_matrix(SC.data(), origin, &c, 1, 0);
  EXPECT_EQ(t.m, 1);
  EXPECT_NEAR(t.q, SH[0] * SC[0], 1e-10);
  check_against_reference(*el.H, *el.C, *f.pair, 4.0 * tau);
}

// The parameterised term loops on curves of the fitted form: the plain loop
// recovers exponent and polynomial, skips a curve within tau (n = 0, a and c
// kept) and stops at its coefficient limit; the series loop takes m and q
// from the largest inverse-power coefficient and recovers the rest, and
// fits a term without tail without the skip test.
TEST(NddoPairFitLoops, PlainAndSeriesLoopsRecoverCurvesOfTheFittedForm) {
  const int np = 40;
  Vec r(np), w(np);
  nddo_fit_distance_grid(r.data(), w.data(), np, 10.0);
  nddo_fit_series_settings s;
  s.r = r;
  s.w = w;
  s.scan = 24;
  s.lower = 0.6;
  s.upper = 3.5;
  s.tau = 1e-9;
  s.max_coef = 6;
  // Plain: exp(-1.7 r)(0.3 - 0.2 r); a curve below tau; a Gaussian with at
  // most one coefficient.
  Vec ref(3 * np);
  for (int d = 0; d < np; ++d) {
    ref[d] = std::exp(-1.7 * r[d]) * (0.3 - 0.2 * r[d]);
    ref[np + d] = 1e-10 * std::exp(-r[d]);
    ref[2 * np + d] = std::exp(-r[d] * r[d]);
  }
  std::vector<nddo_fit_term_rec> recs(3);
  for (auto& t : recs) {
    t.m = 5;
    t.q = 9.0;
    t.a = 42.0;
    t.c[0] = 7.0;
  }
  const std::string out = test::capture_stdout([&] {
    nddo_fit_series_settings one = s;
    EXPECT_EQ(nddo_fit_terms_plain(recs.data(), ref.data(), s, 2), 2);
    one.max_coef = 1;
    EXPECT_EQ(nddo_fit_terms_plain(recs.data() + 2, ref.data() + 2 * np, one, 1), 1);
  });
  EXPECT_NE(out.find("   0:\n"), std::string::npos);
  EXPECT_NE(out.find("   1:\n"), std::string::npos);
  EXPECT_EQ(recs[0].m, 0);
  EXPECT_EQ(recs[0].q, 0.0);
  EXPECT_EQ(recs[0].n, 2);
  EXPECT_NEAR(recs[0].a, 1.7, 1e-7);
  EXPECT_NEAR(recs[0].c[0], 0.3, 1e-7);
  EXPECT_NEAR(recs[0].c[1], -0.2, 1e-7);
  EXPECT_EQ(recs[1].n, 0);
  EXPECT_EQ(recs[1].a, 42.0);
  EXPECT_EQ(recs[1].c[0], 7.0);
  EXPECT_EQ(recs[2].n, 1);
  // Series: -3 P(3, 1.3 r)/r^3 + 0.5 exp(-1.3 r), the tail coefficient the
  // largest of (0, 2, -3); a zero curve with a vanishing tail (its largest
  // coefficient the second, printed as position 1).
  Vec tail = {0.0, 2.0, -3.0, 1e-12, -1e-11, 0.0};
  for (int d = 0; d < np; ++d) {
    const double x = 1.3 * r[d];
    const double P3 = -std::expm1(-x) - std::exp(-x) * (x + 0.5 * x * x);
    ref[d] = -3.0 * P3 / (r[d] * r[d] * r[d]) + 0.5 * std::exp(-x);
    ref[np + d] = 0.0;
  }
  const std::string out2 = test::capture_stdout(
      [&] { EXPECT_EQ(nddo_fit_term_series_ex(recs.data(), tail.data(), ref.data(), 3, s, 2), 2); });
  EXPECT_NE(out2.find("   0: m=2 cm=-3.0000000000\n"), std::string::npos) << out2;
  EXPECT_NE(out2.find("   1: m=1 cm= 0.0000000000\n"), std::string::npos) << out2;
  EXPECT_EQ(recs[0].m, 3);
  EXPECT_EQ(recs[0].q, -3.0);
  EXPECT_EQ(recs[0].n, 1);
  EXPECT_NEAR(recs[0].a, 1.3, 1e-7);
  EXPECT_NEAR(recs[0].c[0], 0.5, 1e-7);
  EXPECT_EQ(recs[1].m, 1);
  EXPECT_EQ(recs[1].q, 0.0);
  EXPECT_GE(recs[1].n, 1); // fitted although every value is 0
}

} // namespace
} // namespace pair_terms_test
} // namespace talvero
