// Direct minimisation of atomic fragments on water: the derivatives against
// central differences in all four forms, and the truncated Newton driver
// lowering the quadratic and the Kullback-Leibler functionals step by step.
#include "analysis/fragment_minimisation.hpp"

#include "dft/radial_quadrature.hpp"
#include "dft/shell_cutoffs.hpp"
#include "fragment_test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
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
    D = test::read_doubles("D", std::int64_t(n) * (n + 1) / 2);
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
    return prop_fragment_points(g, counts.data(), D.data(), basis, becke);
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

} // namespace
} // namespace talvero
