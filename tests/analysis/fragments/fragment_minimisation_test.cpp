// Direct minimisation of atomic fragments on water: the derivatives against
// central differences in all four forms, the truncated Newton driver
// lowering the quadratic and the Kullback-Leibler functionals step by step,
// the share-dipole penalty's derivatives against central differences, and
// the penalty and projection drivers removing the share dipoles.
#include "analysis/fragments/fragment_minimisation.hpp"

#include "../fragment_test_support.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grids/radial_quadrature.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace fragment_minimisation_test {
namespace {

using dvec = std::vector<double>;

// Water's density on the fragment grid with every shell at `count` points.
struct WaterGrid {
  dvec r, W;
  std::vector<int> counts;
  fragment_grid_rec g;
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  dvec D;

  explicit WaterGrid(int count) {
    test::init_runtime(64, 64);
    const int n = test::frag::closed_shell_density(test::kStageWater, "STO-3G", 5);
    mol = mol_load(0, rec::Molecule);
    basis = bas_load(0, rec::Basis, mol);
    bfg_shell_cutoff_radii(basis, 1e-20);
    D = test::read_doubles(rec::D, std::int64_t(n) * (n + 1) / 2);
    r.resize(75);
    W.resize(75);
    for (int k = 0; k < 75; ++k) {
      double dr = 0.0;
      grid_radial_logm(&r[k], &dr, 3, k, 80, 7.0);
      W[k] = 4.0 * M_PI * r[k] * r[k] * dr;
    }
    g = {mol->coords, 3, r.data(), W.data(), 75};
    counts.assign(3 * 75, count);
  }
  ~WaterGrid() { mem(mol, 0, -1); }
  fragment_points_rec points(bool becke) const {
    return prop_fragment_points(g, counts.data(), D.data(), basis, nullptr, becke);
  }
  // e^(-r) on every atom, or its root for amplitudes.
  dvec start(bool amplitude) const {
    dvec F(3 * 75);
    for (int A = 0; A < 3; ++A)
      for (int k = 0; k < 75; ++k) F[A * 75 + k] = std::exp(-(amplitude ? 0.5 : 1.0) * r[k]);
    return F;
  }
  double charge(const dvec& F, int A) const {
    double q = mol->charge[A];
    for (int k = 0; k < 75; ++k) q -= W[k] * F[A * 75 + k];
    return q;
  }
};

TEST(FragmentMinimisation, DerivativesMatchCentralDifferencesInAllForms) {
  WaterGrid w(50);
  const fragment_points_rec pts = w.points(true);
  for (int amplitude = 0; amplitude < 2; ++amplitude)
    for (int logarithmic = 0; logarithmic < 2; ++logarithmic) {
      SCOPED_TRACE(std::to_string(amplitude) + " " + std::to_string(logarithmic));
      iaf_form form;
      form.amplitude = amplitude;
      form.logarithmic = logarithmic;
      const dvec F = w.start(amplitude != 0);
      dvec rows(4 * 75, 0.0);
      const std::string out = test::capture_stdout(
          [&] { prop_iaf_check_derivatives(rows.data(), F.data(), w.g, pts, form); });
      // Radii from 0.2 to 4.5 bohr: the model density is positive wherever
      // these entries reach, and E keeps enough digits.
      double g_big = 0.0, h_big = 0.0;
      for (int k = 20; k < 60; ++k) {
        g_big = std::max(g_big, std::fabs(rows[4 * k]));
        h_big = std::max(h_big, std::fabs(rows[4 * k + 2]));
      }
      for (int k = 20; k < 60; ++k) {
        EXPECT_LT(std::fabs(rows[4 * k + 1]), 1e-6 * g_big) << k << out;
        EXPECT_LT(std::fabs(rows[4 * k + 3]), 1e-6 * h_big) << k << out;
      }
    }
}

TEST(FragmentMinimisation, NewtonStepsLowerTheFunctional) {
  WaterGrid w(50);
  const fragment_points_rec pts = w.points(true);
  for (int logarithmic = 0; logarithmic < 2; ++logarithmic) {
    SCOPED_TRACE(logarithmic);
    iaf_form form;
    form.logarithmic = logarithmic;
    dvec F = w.start(false);
    double E0 = 0.0;
    prop_iaf_functional(&E0, nullptr, F.data(), w.g, pts, form);
    double E = 0.0;
    const std::string out = test::capture_stdout(
        [&] { E = prop_iaf_minimise_penalty(F.data(), w.g, pts, form, 0.0, 4, 10); });
    EXPECT_LT(E, E0) << out;
    // Every Newton step lowers E.
    double last = E0 * 1.0000001;
    int steps = 0;
    for (std::size_t at = out.find(" Iter="); at != std::string::npos;
         at = out.find(" Iter=", at + 1), ++steps) {
      const double e = std::stod(out.substr(out.find("E=", at) + 2, 20));
      EXPECT_LT(e, last) << out;
      last = e;
    }
    EXPECT_EQ(steps, 4);
  }
}

double dipole_length(const dvec& F, const WaterGrid& w, const fragment_points_rec& pts,
                     const iaf_form& form) {
  dvec d(9);
  prop_iaf_share_dipoles(d.data(), F.data(), nullptr, w.g, pts, form);
  double s = 0.0;
  for (double x : d) s += x * x;
  return std::sqrt(s);
}

TEST(FragmentMinimisation, DipolePenaltyDerivativesMatchCentralDifferences) {
  WaterGrid w(50);
  const fragment_points_rec pts = w.points(false);
  for (int amplitude = 0; amplitude < 2; ++amplitude) {
    SCOPED_TRACE(amplitude);
    iaf_form form;
    form.amplitude = amplitude;
    const dvec F = w.start(amplitude != 0);
    dvec rows(4 * 75, 0.0);
    const std::string out = test::capture_stdout(
        [&] { prop_iaf_check_derivatives(rows.data(), F.data(), w.g, pts, form, 1); });
    EXPECT_NE(out.find(" F="), std::string::npos);
    double g_big = 0.0, j_big = 0.0;
    for (int k = 20; k < 60; ++k) {
      g_big = std::max(g_big, std::fabs(rows[4 * k]));
      j_big = std::max(j_big, std::sqrt(rows[4 * k + 2]));
    }
    ASSERT_GT(g_big, 0.0);
    for (int k = 20; k < 60; ++k) {
      EXPECT_LT(std::fabs(rows[4 * k + 1]), 1e-6 * g_big) << k << out;
      EXPECT_LT(rows[4 * k + 3], 1e-6 * j_big) << k << out;
    }
  }
}

TEST(FragmentMinimisation, PenaltyAndProjectionRemoveTheShareDipoles) {
  WaterGrid w(50);
  const fragment_points_rec pts = w.points(true);
  // From the stockholder fragments, near the free minimum, where the
  // quadratic models hold.
  dvec start(3 * 75, 0.0);
  test::capture_stdout([&] {
    prop_iaf_solve_fragments(start.data(), w.g, w.points(false), iaf_radial_map{}, 1e-8, 1, 256);
  });
  iaf_form form;
  dvec free = start, penalised = start, projected = start;
  double E_free = 0.0, E_proj = 0.0;
  test::capture_stdout([&] {
    E_free = prop_iaf_minimise_penalty(free.data(), w.g, pts, form, 0.0, 6, 30);
  });
  const std::string pen = test::capture_stdout(
      [&] { prop_iaf_minimise_penalty(penalised.data(), w.g, pts, form, 10.0, 6, 30); });
  const std::string proj = test::capture_stdout(
      [&] { E_proj = prop_iaf_minimise_projected(projected.data(), w.g, pts, form, 6, 30); });
  const double d_free = dipole_length(free, w, pts, form);
  ASSERT_GT(d_free, 1e-2);
  EXPECT_LT(dipole_length(penalised, w, pts, form), 0.5 * d_free) << pen;
  // Six projected steps leave about 2% of the free dipoles (the restoring
  // step is exact to first order only; 1% from the stockholder fragments of
  // values interpolated in themselves, 2.1% from those of their square
  // roots).
  EXPECT_LT(dipole_length(projected, w, pts, form), 0.03 * d_free) << proj;
  // The constrained minimum lies above the free one, not far.
  EXPECT_GT(E_proj, E_free);
  EXPECT_LT(E_proj, E_free + 0.05);
  // The penalised objective ends below its start.
  const double Eq0 = std::stod(pen.substr(pen.find(" Eq=") + 4, 20));
  const double Eq1 = std::stod(pen.substr(pen.rfind(" Eq=") + 4, 20));
  EXPECT_LT(Eq1, 0.95 * Eq0) << pen;
}

TEST(FragmentMinimisation, DepositChangeOfARefinementVanishesForOneAtom) {
  // One atom: the Becke weights are the bare shell weights, and each shell
  // spreads exactly W_k onto its own radius, whatever its angular count.
  test::init_runtime(64, 64);
  std::vector<double> r(75), W(75);
  for (int k = 0; k < 75; ++k) {
    double dr = 0.0;
    grid_radial_logm(&r[k], &dr, 3, k, 80, 7.0);
    W[k] = 4.0 * M_PI * r[k] * r[k] * dr;
  }
  const double one[3] = {0.2, -0.1, 0.3};
  const double water[9] = {0.0, 0.0, 0.0, 0.0, 1.43, 1.11, 0.0, -1.43, 1.11};
  std::vector<int> c50(3 * 75, 50), c110(3 * 75, 110), c770(3 * 75, 770), c1730(3 * 75, 1730);
  dvec s(3 * 75);
  const fragment_grid_rec g1{one, 1, r.data(), W.data(), 75};
  const std::string out = test::capture_stdout(
      [&] { prop_grid_deposit_change_test(s.data(), g1, c50.data(), c110.data(), iaf_radial_map{}); });
  EXPECT_NE(out.find("S:"), std::string::npos);
  for (int k = 0; k < 75; ++k) EXPECT_NEAR(s[k], 0.0, 1e-12) << k;
  // Water: the change falls as the angular grids grow.
  const fragment_grid_rec g3{water, 3, r.data(), W.data(), 75};
  auto largest = [&](const std::vector<int>& a, const std::vector<int>& b) {
    test::capture_stdout(
        [&] { prop_grid_deposit_change_test(s.data(), g3, a.data(), b.data(), iaf_radial_map{}); });
    double m = 0.0;
    for (double x : s) m = std::max(m, std::fabs(x));
    return m;
  };
  const double coarse = largest(c50, c110), fine = largest(c770, c1730);
  EXPECT_GT(coarse, 1e-6);
  EXPECT_LT(fine, 0.1 * coarse);
}

// The blocked packed update against a plain loop over the points: uneven,
// unordered index lists (one empty), unions wider than a product tile and
// blocks longer than one; the work space is reused across the calls.
TEST(FragmentMinimisation, PackedRankKUpdateMatchesAPlainLoop) {
  const int n = 150;
  std::mt19937 gen(7);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  packed_rank_k_work work;
  for (int k : {1, 3, 64, 70}) {
    SCOPED_TRACE(k);
    std::vector<int> idx, start{0}, all(n);
    dvec x, s;
    for (int j = 0; j < n; ++j) all[j] = j;
    for (int p = 0; p < k; ++p) {
      std::shuffle(all.begin(), all.end(), gen);
      const int count = p == 1 ? 0 : 1 + static_cast<int>(gen() % n);
      for (int q = 0; q < count; ++q) {
        idx.push_back(all[q]);
        x.push_back(u(gen));
      }
      start.push_back(static_cast<int>(idx.size()));
      s.push_back(1.0 + u(gen));
    }
    dvec H(n * (n + 1) / 2), ref(H.size());
    for (std::size_t q = 0; q < H.size(); ++q) H[q] = ref[q] = u(gen);
    for (int p = 0; p < k; ++p)
      for (int a = start[p]; a < start[p + 1]; ++a)
        for (int b = start[p]; b < start[p + 1]; ++b)
          if (idx[b] <= idx[a]) ref[idx[a] * (idx[a] + 1) / 2 + idx[b]] += s[p] * x[a] * x[b];
    prop_packed_rank_k_indexed(H.data(), n, idx.data(), x.data(), start.data(), s.data(), k, work);
    for (std::size_t q = 0; q < H.size(); ++q) ASSERT_NEAR(H[q], ref[q], 1e-12 * (1 + k)) << q;
  }
}

} // namespace
}  // namespace fragment_minimisation_test
} // namespace talvero
