// Relativistic fitted Coulomb projection and matrices: the projection and
// the matrix builds (two separate assemblies of the same integrals) agree,
// c . d(D) = sum Tr(J(c) D), the spin-orbit parts inside each atom's block
// included; k = 1 equals k = 2 with (D, D), k = 5 with zero
// spin parts equals k = 2; without small components the plain drivers'
// results; a very diffuse s fit function sees the product and gradient
// densities as their integrals, S and 2T.
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"

#include "../estimate_test_support.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace fit_coulomb_rel_test {
namespace {

using test::make_shell_set;
using test::ShellSpec;

class FitCoulombRel : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(64, 8); }
};

// Shell sets whose small contraction is `ratio` times the large one.
shell_set_rec* rel_set(const std::vector<ShellSpec>& shells, double ratio) {
  shell_set_rec* s = make_shell_set(shells);
  for (int x = 0; x < s->ne * s->ns; ++x) s->c2[x] = ratio * s->c1[x] * (1.0 + 0.1 * (x % 3));
  return s;
}

struct System {
  std::vector<double> coords = {0.0, 0.0, 0.0, 1.2, -0.5, 0.8, -0.7, 0.9, 0.4};
  basis_rec* orbital = nullptr;
  basis_rec* fit = nullptr;
  explicit System(double ratio) {
    const shell_set_rec* o[2] = {
        rel_set({{0, {{4.0, 0.5}, {0.9, 0.6}}}, {1, {{1.5, 0.7}, {0.4, 0.5}}}, {2, {{0.8, 1.0}}}},
                ratio),
        rel_set({{0, {{2.0, 0.6}, {0.5, 0.5}}}, {1, {{0.7, 1.0}}}}, ratio)};
    const int index[3] = {0, 1, 1};
    orbital = bas_build(3, index, o, coords.data());
    orbital->c137 = 10.0;
    const shell_set_rec* f[2] = {
        make_shell_set(
            {{0, {{3.0, 1.0}}}, {0, {{0.6, 1.0}}}, {1, {{1.0, 1.0}}}, {2, {{1.2, 1.0}}}}),
        make_shell_set({{0, {{1.5, 1.0}}}, {1, {{0.8, 1.0}}}})};
    fit = bas_build(3, index, f, coords.data());
  }
  std::size_t U() const { return static_cast<std::size_t>(orbital->nf) * (orbital->nf + 1) / 2; }
};

// sum D_mn A_mn over both triangles of packed matrices; antisymmetric
// (storage code 2): over the off-diagonal elements, whose mirrors carry the
// opposite sign in both.
double trace(const double* D, const double* A, int n, bool antisymmetric = false) {
  double s = 0.0;
  std::size_t e = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j, ++e)
      if (!antisymmetric || i != j) s += (i == j ? 1.0 : 2.0) * D[e] * A[e];
  return s;
}

TEST_F(FitCoulombRel, ProjectionAndMatricesAgree) {
  System sys(0.8);
  const int n = sys.orbital->nf, nfit = sys.fit->nf;
  const std::size_t U = sys.U();
  const std::vector<double> c = test::random_vec(2 * static_cast<std::size_t>(nfit), 3);
  for (int k : {1, 2, 5}) {
    SCOPED_TRACE(k);
    const std::vector<double> D = test::random_vec(2 * k * U, 10 + k);
    std::vector<double> d(2 * static_cast<std::size_t>(nfit)), J(2 * k * U, 0.0);
    int2e_coulomb_fit_rhs_rel(D.data(), d.data(), sys.orbital, sys.fit, 2, k, 1e-14);
    int2e_coulomb_fit_jmat_rel(J.data(), c.data(), sys.orbital, sys.fit, 2, k, 1e-14);
    for (int s = 0; s < 2; ++s) {
      double cd = 0.0, tr = 0.0;
      for (int p = 0; p < nfit; ++p) cd += c[s * nfit + p] * d[s * nfit + p];
      // k = 1: J1 + J2/4 against D with D2 = D.
      for (int q = 0; q < k; ++q)
        tr += trace(D.data() + (s * k + q) * U, J.data() + (s * k + q) * U, n, q >= 2);
      EXPECT_NEAR(tr, cd, 1e-10 * (1.0 + std::fabs(cd)));
    }
  }
}

TEST_F(FitCoulombRel, ComponentCountsAgree) {
  System sys(0.8);
  const int nfit = sys.fit->nf;
  const std::size_t U = sys.U();
  const std::vector<double> D = test::random_vec(U, 21);
  std::vector<double> D2(2 * U), D5(5 * U, 0.0);
  std::copy(D.begin(), D.end(), D2.begin());
  std::copy(D.begin(), D.end(), D2.begin() + U);
  std::copy(D2.begin(), D2.end(), D5.begin());
  std::vector<double> d1(nfit), d2(nfit), d5(nfit);
  int2e_coulomb_fit_rhs_rel(D.data(), d1.data(), sys.orbital, sys.fit, 1, 1, 1e-14);
  int2e_coulomb_fit_rhs_rel(D2.data(), d2.data(), sys.orbital, sys.fit, 1, 2, 1e-14);
  int2e_coulomb_fit_rhs_rel(D5.data(), d5.data(), sys.orbital, sys.fit, 1, 5, 1e-14);
  for (int p = 0; p < nfit; ++p) {
    EXPECT_NEAR(d1[p], d2[p], 1e-12);
    EXPECT_NEAR(d5[p], d2[p], 1e-12);
  }
  // k = 1 adds J1 + J2/4; k = 2 writes them apart.
  const std::vector<double> c = test::random_vec(nfit, 4);
  std::vector<double> J1(U, 0.0), J2(2 * U, 0.0);
  int2e_coulomb_fit_jmat_rel(J1.data(), c.data(), sys.orbital, sys.fit, 1, 1, 1e-14);
  int2e_coulomb_fit_jmat_rel(J2.data(), c.data(), sys.orbital, sys.fit, 1, 2, 1e-14);
  for (std::size_t e = 0; e < U; ++e) EXPECT_NEAR(J1[e], J2[e] + J2[U + e], 1e-12);
}

TEST_F(FitCoulombRel, WithoutSmallComponentsEqualsPlainDrivers) {
  System sys(0.0);
  const int nfit = sys.fit->nf;
  const std::size_t U = sys.U();
  const std::vector<double> D = test::random_vec(U, 5);
  const std::vector<double> c = test::random_vec(nfit, 6);
  std::vector<double> d(nfit), dr(nfit), J(U, 0.0), Jr(U, 0.0);
  int2e_coulomb_fit_rhs(D.data(), d.data(), sys.orbital, sys.fit, 1, 0.0, 1e-14);
  int2e_coulomb_fit_rhs_rel(D.data(), dr.data(), sys.orbital, sys.fit, 1, 1, 1e-14);
  int2e_coulomb_fit_jmat(J.data(), c.data(), sys.orbital, sys.fit, 1, 0.0, 1e-14);
  int2e_coulomb_fit_jmat_rel(Jr.data(), c.data(), sys.orbital, sys.fit, 1, 1, 1e-14);
  for (int p = 0; p < nfit; ++p) EXPECT_NEAR(dr[p], d[p], 1e-12 * (1 + std::fabs(d[p])));
  for (std::size_t e = 0; e < U; ++e) EXPECT_NEAR(Jr[e], J[e], 1e-12 * (1 + std::fabs(J[e])));
}

// The three-centre gradient against central differences of c . d(D).
TEST_F(FitCoulombRel, GradientMatchesDifferencesOfTheProjection) {
  System sys(0.8);
  const int nfit = sys.fit->nf;
  const std::size_t U = sys.U();
  const std::vector<double> c = test::random_vec(static_cast<std::size_t>(nfit), 8);
  for (int k : {1, 2}) {
    SCOPED_TRACE(k);
    const std::vector<double> D = test::random_vec(k * U, 30 + k);
    std::vector<double> g(9, 0.0), d(nfit);
    int2e_coulomb_fit_grad_rel(g.data(), D.data(), c.data(), sys.orbital, sys.fit, 1, k, 1e-14);
    const auto energy = [&] {
      int2e_coulomb_fit_rhs_rel(D.data(), d.data(), sys.orbital, sys.fit, 1, k, 1e-14);
      double e = 0.0;
      for (int p = 0; p < nfit; ++p) e += c[p] * d[p];
      return e;
    };
    const double h = 1e-4;
    for (int x = 0; x < 9; ++x) {
      const double x0 = sys.coords[x];
      sys.coords[x] = x0 + h;
      const double ep = energy();
      sys.coords[x] = x0 - h;
      const double em = energy();
      sys.coords[x] = x0;
      const double ref = (ep - em) / (2 * h);
      EXPECT_NEAR(g[x], ref, 1e-7 * (1 + std::fabs(ref))) << x;
    }
  }
}

// Projection derivatives, three-centre second derivatives and Coulomb
// derivative matrices against central differences of the projection, the
// gradient and the matrices.
TEST_F(FitCoulombRel, DerivativesMatchDifferences) {
  System sys(0.8);
  const int nfit = sys.fit->nf, n3 = 9;
  const std::size_t U = sys.U();
  const std::vector<double> D = test::random_vec(2 * U, 41);
  const std::vector<double> c = test::random_vec(static_cast<std::size_t>(nfit), 42);
  std::vector<double> y(static_cast<std::size_t>(nfit) * n3);
  int2e_coulomb_fit_rhs_deriv1_rel(y.data(), D.data(), sys.orbital, sys.fit, 1, 2, 1e-14);
  std::vector<double> H(n3 * (n3 + 1) / 2, 0.0);
  int2e_coulomb_fit_hess3c_rel(H.data(), D.data(), c.data(), sys.orbital, sys.fit, 1, 1, 1e-14);
  std::vector<double> dJ(2 * 3 * U, 0.0);
  int2e_coulomb_fit_jmat_deriv1_rel(dJ.data(), c.data(), sys.orbital, sys.fit, 1, 2, 1, 1e-14);
  const double h = 1e-4;
  for (int x = 0; x < n3; ++x) {
    std::vector<double> dp(nfit), dm(nfit), gp(n3, 0.0), gm(n3, 0.0), Jp(U, 0.0), Jm(U, 0.0);
    const double x0 = sys.coords[x];
    sys.coords[x] = x0 + h;
    int2e_coulomb_fit_rhs_rel(D.data(), dp.data(), sys.orbital, sys.fit, 1, 2, 1e-14);
    int2e_coulomb_fit_grad_rel(gp.data(), D.data(), c.data(), sys.orbital, sys.fit, 1, 1, 1e-14);
    int2e_coulomb_fit_jmat_rel(Jp.data(), c.data(), sys.orbital, sys.fit, 1, 1, 1e-14);
    sys.coords[x] = x0 - h;
    int2e_coulomb_fit_rhs_rel(D.data(), dm.data(), sys.orbital, sys.fit, 1, 2, 1e-14);
    int2e_coulomb_fit_grad_rel(gm.data(), D.data(), c.data(), sys.orbital, sys.fit, 1, 1, 1e-14);
    int2e_coulomb_fit_jmat_rel(Jm.data(), c.data(), sys.orbital, sys.fit, 1, 1, 1e-14);
    sys.coords[x] = x0;
    for (int p = 0; p < nfit; ++p) {
      const double ref = (dp[p] - dm[p]) / (2 * h);
      EXPECT_NEAR(y[static_cast<std::size_t>(x) * nfit + p], ref, 1e-7 * (1 + std::fabs(ref)));
    }
    for (int q = 0; q < n3; ++q) {
      const double ref = (gp[q] - gm[q]) / (2 * h);
      const int r = std::max(x, q), s = std::min(x, q);
      EXPECT_NEAR(H[r * (r + 1) / 2 + s], ref, 2e-7 * (1 + std::fabs(ref))) << x << " " << q;
    }
    if (x >= 3)
      for (std::size_t e = 0; e < U; ++e) {
        const double ref = (Jp[e] - Jm[e]) / (2 * h);
        EXPECT_NEAR(dJ[(x - 3) * U + e], ref, 1e-7 * (1 + std::fabs(ref)));
      }
  }
}

// A fit function exp(-eps r^2) with tiny eps has the potential 2 pi / eps
// over the molecule: J1 -> S 2 pi / eps and J2 -> 2 T_SS 2 pi / eps.
TEST_F(FitCoulombRel, DiffuseFitFunctionSeesOverlapAndKineticIntegrals) {
  System sys(1.0);
  const double eps = 1e-7;
  const shell_set_rec* f[2] = {make_shell_set({{0, {{eps, 1.0}}}}), make_shell_set({})};
  const int index[3] = {0, 1, 1};
  basis_rec* fit = bas_build(3, index, f, sys.coords.data());
  const std::size_t U = sys.U();
  const double one = 1.0;
  std::vector<double> J(2 * U, 0.0), S(U), T(U);
  int2e_coulomb_fit_jmat_rel(J.data(), &one, sys.orbital, fit, 1, 2, 1e-14);
  int1e_overlap(S.data(), sys.orbital, 1e-14);
  // T over the small contraction: a copy of the basis with c1 := c2.
  for (int a = 0; a < 3; ++a) {
    shell_set_rec* s = sys.orbital->sets[a];
    for (int x = 0; x < s->ne * s->ns; ++x) s->c1[x] = s->c2[x];
  }
  int1e_kinetic(T.data(), sys.orbital, 1e-14);
  const double V = 2 * std::numbers::pi / eps;
  for (std::size_t e = 0; e < U; ++e) {
    EXPECT_NEAR(J[e] / V, S[e], 1e-5);
    EXPECT_NEAR(J[U + e] / V, 0.25 * 2.0 * T[e], 1e-5);
  }
}

// One s fit function exp(-a r^2) holds the charge (pi/a)^(3/2) of a
// normalised Gaussian nucleus of exponent a: its five matrices (value,
// gradient product, the z, x, y spin-orbit parts) are -(pi/a)^(3/2) times
// the nuclear-attraction matrices of that unit nucleus, element by element,
// the antisymmetric parts inside each atom's block included.
TEST_F(FitCoulombRel, SFitFunctionActsAsAGaussianNucleus) {
  System sys(0.8);
  const double a = 1.7;
  const shell_set_rec* f[2] = {make_shell_set({}), make_shell_set({{0, {{a, 1.0}}}})};
  const int index[3] = {0, 1, 0};
  basis_rec* fit = bas_build(3, index, f, sys.coords.data());
  test::store_model_molecule({8, 1, 1}, sys.coords);
  molecule_rec* mol = mol_load(0, rec::Molecule);
  for (int k = 0; k < 3; ++k) {
    mol->charge[k] = k == 1 ? 1.0 : 0.0;
    mol->nuc_exponent[k] = a;
  }
  const std::size_t U = sys.U();
  const double one = 1.0;
  std::vector<double> J(5 * U, 0.0), V(5 * U, 0.0);
  int2e_coulomb_fit_jmat_rel(J.data(), &one, sys.orbital, fit, 1, 5, 1e-14);
  int1e_nuclear_attraction_rel(V.data(), sys.orbital, mol, 5, 1e-14);
  mem(mol, 0, -1);
  const double q = -std::pow(std::numbers::pi / a, 1.5);
  for (int b = 0; b < 5; ++b) {
    double largest = 0.0;
    for (std::size_t e = b * U; e < (b + 1) * U; ++e) {
      EXPECT_NEAR(J[e], q * V[e], 1e-9 * (1.0 + std::fabs(J[e]))) << b << " " << e - b * U;
      largest = std::max(largest, std::fabs(V[e]));
    }
    EXPECT_GT(largest, 1e-2) << b;
  }
}

} // namespace
}  // namespace fit_coulomb_rel_test
} // namespace talvero
