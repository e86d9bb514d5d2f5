// Coulomb fit of the spherical atomic density on s-type fit functions.
#include "scf/atom/atom_density_fit.hpp"

#include "atom_test_support.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "scf/atom/atom_core_solve.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace atom_density_fit_test {
namespace {

using test::Blocks;

// A density of s orbitals built from primitives a1 and a2 is a sum of the
// Gaussians 2 a1, a1 + a2 and 2 a2; with those in the fit set the fit is
// exact and the other fit functions get nothing. A p shell with no
// electrons adds nothing.
TEST(AtomDensityFit, ExactForRepresentableDensity) {
  test::init_runtime(16, 4);
  const double a1 = 0.3, a2 = 1.1;
  std::vector<shell_input_rec> in;
  test::add_even_tempered(in, 0, 1, a1, 1.0);
  test::add_even_tempered(in, 0, 1, a2, 1.0);
  test::add_even_tempered(in, 1, 1, 0.7, 1.0);
  shell_set_rec* S = bas_shell_set_build(in.data(), 3, 0);
  bas_shell_normalize(S, 0);
  shell_set_rec* F = test::fit_set({0.05, 2 * a1, a1 + a2, 2 * a2, 5.0});
  Blocks b({2, 1});
  const double Q[4] = {0.8, 0.5, 0.3, -0.9}; // orbital 0 = (0.8, 0.5), orbital 1 = (0.3, -0.9)
  std::copy(Q, Q + 4, b.m[0]);
  b.m[1][0] = 1.0;
  b.v2[0][0] = 2.0;
  b.v2[0][1] = 1.0;
  b.v2[1][0] = 0.0;
  std::vector<double> d(5, -1.0);
  scf_atom_density_fit(b.m.data(), b.v2.data(), d.data(), S, F, 0);

  // Normalisation of each single-primitive s shell (exponents are stored
  // ascending, so look the row up).
  auto norm = [&](int shell) {
    double c = 0.0;
    for (int e = 0; e < S->ne; ++e) c += S->c1[e * S->ns + shell];
    return c;
  };
  const double N1 = norm(0), N2 = norm(1);
  double want[5] = {0.0, 0.0, 0.0, 0.0, 0.0};
  for (int k = 0; k < 2; ++k) {
    const double o = b.v2[0][k], q1 = Q[2 * k], q2 = Q[2 * k + 1];
    want[1] += o * q1 * q1 * N1 * N1;
    want[2] += o * 2 * q1 * q2 * N1 * N2;
    want[3] += o * q2 * q2 * N2 * N2;
  }
  for (int F_ = 0; F_ < 5; ++F_) EXPECT_NEAR(d[F_], want[F_], 1e-9 * std::fabs(want[1])) << F_;
}

// The fitted density of neon's model orbitals (1s2 2s2 2p6) carries its ten
// electrons; the first empty orbital of an l ends that l's sum.
TEST(AtomDensityFit, FittedChargeEqualsElectronCount) {
  test::init_runtime(32, 4);
  shell_set_rec* S = test::even_tempered_set({14, 9}, {0.05, 0.08}, 2.5);
  Blocks b(test::shells_per_l(S));
  scf_atom_core_solve(b.m.data(), b.v1.data(), S, nullptr, 10, 0, 0.0, 137.036);
  b.v2[0][0] = b.v2[0][1] = 2.0;
  b.v2[1][0] = 2.0;
  const auto fe = test::geometric(30, 0.04, 1.8);
  shell_set_rec* F = test::fit_set(fe);
  std::vector<double> d(fe.size());
  scf_atom_density_fit(b.m.data(), b.v2.data(), d.data(), S, F, 0);
  double charge = 0.0;
  for (std::size_t k = 0; k < fe.size(); ++k)
    charge += d[k] * std::pow(std::numbers::pi / fe[k], 1.5);
  EXPECT_NEAR(charge, 10.0, 1e-3);

  // The scalar-relativistic blocks add only small-component terms: with
  // small components in kinetic balance for a huge c they vanish.
  std::vector<double> dr(fe.size());
  for (int k = 0; k < S->ne * S->ns; ++k) S->c2[k] = S->c1[k] * 1e-7;
  scf_atom_density_fit(b.m.data(), b.v2.data(), dr.data(), S, F, 1);
  double dmax = 0.0;
  for (double x : d) dmax = std::max(dmax, std::fabs(x));
  for (std::size_t k = 0; k < fe.size(); ++k) EXPECT_NEAR(dr[k], d[k], 1e-6 * dmax);
  for (int k = 0; k < S->ne * S->ns; ++k) S->c2[k] = S->c1[k] * 0.05;
  scf_atom_density_fit(b.m.data(), b.v2.data(), dr.data(), S, F, 1);
  double differs = 0.0;
  for (std::size_t k = 0; k < fe.size(); ++k) differs = std::max(differs, std::fabs(dr[k] - d[k]));
  EXPECT_GT(differs, 1e-3 * dmax);

  std::vector<double> d2(fe.size());
  b.v2[0][3] = 2.0;
  b.v2[0][2] = 0.0;
  scf_atom_density_fit(b.m.data(), b.v2.data(), d2.data(), S, F, 0);
  for (std::size_t k = 0; k < fe.size(); ++k) EXPECT_EQ(d2[k], d[k]);
}

// Without small components the Dirac blocks of one l are the scalar block,
// and the weights (2j + 1) occ / 2 of its two blocks add up to (2l + 1) occ.
TEST(AtomDensityFit, DiracWeightsSumToScalar) {
  test::init_runtime(32, 4);
  shell_set_rec* S = test::even_tempered_set({6, 4}, {0.1, 0.2}, 3.0, 2);
  for (int k = 0; k < S->ne * S->ns; ++k) {
    S->c2[k] = S->c4[k] = 0.0;
    S->c3[k] = S->c1[k];
  }
  Blocks b(test::shells_per_l(S));
  scf_atom_core_solve(b.m.data(), b.v1.data(), S, nullptr, 6, 0, 0.0, 137.036);
  b.v2[0][0] = 2.0;
  b.v2[0][1] = 2.0;
  b.v2[1][0] = 2.0 / 3.0;
  const double* blocks[3] = {b.m[0], b.m[1], b.m[1]};
  shell_set_rec* F = test::fit_set(test::geometric(16, 0.05, 2.5));
  std::vector<double> ds(16), dd(16);
  scf_atom_density_fit(b.m.data(), b.v2.data(), ds.data(), S, F, 0);
  scf_atom_density_fit_dirac(const_cast<double* const*>(blocks), b.v2.data(), dd.data(), S, F);
  for (int k = 0; k < 16; ++k) EXPECT_NEAR(dd[k], ds[k], 1e-9 * std::max(1.0, std::fabs(ds[k]))) << k;
}

// A fit function given twice makes the metric singular; the dependent
// combination is left out, so the pair shares the coefficient of the single
// function instead of turning into NaN.
TEST(AtomDensityFit, DuplicateFitFunctionsShareTheCoefficient) {
  test::init_runtime(32, 4);
  shell_set_rec* S = test::even_tempered_set({8, 5}, {0.1, 0.15}, 2.5);
  Blocks b(test::shells_per_l(S));
  scf_atom_core_solve(b.m.data(), b.v1.data(), S, nullptr, 6, 0, 0.0, 137.036);
  b.v2[0][0] = b.v2[0][1] = 2.0;
  b.v2[1][0] = 2.0 / 3.0;
  std::vector<double> fe = test::geometric(10, 0.1, 3.0);
  std::vector<double> single(10), twice(11);
  scf_atom_density_fit(b.m.data(), b.v2.data(), single.data(), S, test::fit_set(fe), 0);
  fe.insert(fe.begin() + 4, fe[4]);
  scf_atom_density_fit(b.m.data(), b.v2.data(), twice.data(), S, test::fit_set(fe), 0);
  for (int k = 0; k < 10; ++k) {
    const double got = k == 4 ? twice[4] + twice[5] : twice[k < 4 ? k : k + 1];
    EXPECT_NEAR(got, single[k], 1e-6 * std::max(1.0, std::fabs(single[k]))) << k;
  }
  EXPECT_NEAR(twice[4], twice[5], 1e-6 * std::fabs(twice[4]));
}

TEST(AtomDensityFit, EmptyOccupationsAndFitSets) {
  test::init_runtime(16, 4);
  shell_set_rec* S = test::even_tempered_set({3, 2}, {0.2, 0.4}, 3.0);
  Blocks b(test::shells_per_l(S));
  for (int l = 0; l < 2; ++l)
    for (int k = 0; k < b.n[l]; ++k) b.m[l][k * b.n[l] + k] = 1.0;
  shell_set_rec* F = test::fit_set({0.1, 1.0, 10.0});
  std::vector<double> d(3, 5.0);
  scf_atom_density_fit(b.m.data(), b.v2.data(), d.data(), S, F, 0);
  for (double x : d) EXPECT_EQ(x, 0.0);

  // A fit set without s shells has no fit functions: nothing is written.
  std::vector<shell_input_rec> in;
  test::add_even_tempered(in, 1, 2, 0.5, 2.0);
  shell_set_rec* P = bas_shell_set_build(in.data(), 2, 0);
  b.v2[0][0] = 2.0;
  double sentinel = 7.0;
  scf_atom_density_fit(b.m.data(), b.v2.data(), &sentinel, S, P, 0);
  EXPECT_EQ(sentinel, 7.0);
}

} // namespace
}  // namespace atom_density_fit_test
} // namespace talvero
