// Potential-integral derivatives against central differences of the
// nuclear-attraction matrices (step 1e-4 bohr, five points): the gradient of
// tr(D V) (point and Gaussian nuclei), its relativistic one-matrix form, the
// second derivatives against differences of the gradients, the derivative
// matrices of an atom range; translational invariance; the shielding traces
// against traces of the per-centre matrices.
#include "integrals/one_electron/potential_derivatives.hpp"

#include "finite_difference.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "potential_test_support.hpp"
#include "random_data.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

namespace talvero {
namespace potential_derivatives_test {
namespace {

using test::PotentialSystem;
using System = PotentialSystem;

class PotentialDerivatives : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(128, 8); }
};

// tr(D M) of packed symmetric matrices.
double trace(const std::vector<double>& D, const double* M, int n) {
  double t = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) t += (i == j ? 1.0 : 2.0) * D[test::pk(i, j)] * M[test::pk(i, j)];
  return t;
}

double attraction_energy(const System& s, const std::vector<double>& D, bool rel) {
  std::vector<double> V(s.packed(), 0.0);
  if (rel)
    int1e_nuclear_attraction_rel(V.data(), s.basis, s.mol, 1, 0.0);
  else
    int1e_nuclear_attraction(V.data(), s.basis, s.mol, 0.0);
  return trace(D, V.data(), s.nf());
}

// Central difference of f in coordinate x of the molecule.
template <class F> double coordinate_difference(System& s, int x, F&& f) {
  double& coord = s.mol->coords[x];
  const double keep = coord;
  const double d = test::central_difference(
      [&](double u) {
        coord = u;
        const double v = f();
        coord = keep;
        return v;
      },
      keep, 1e-4);
  return d;
}

TEST_F(PotentialDerivatives, GradientMatchesFiniteDifferencesForPointAndGaussianNuclei) {
  for (bool finite : {false, true}) {
    System s(finite);
    const auto D = test::random_symmetric(s.nf(), 3);
    std::vector<double> g(9, 0.0), gop(9, 0.0);
    int1e_potential_grad_nr(g.data(), gop.data(), D.data(), s.basis, s.mol, 0.0);
    double scale = 0.0;
    for (double v : g) scale = std::max(scale, std::fabs(v));
    ASSERT_GT(scale, 1e-2);
    for (int x = 0; x < 9; ++x) {
      const double fd = coordinate_difference(s, x, [&] { return attraction_energy(s, D, false); });
      EXPECT_NEAR(g[x], fd, 1e-8 * scale) << "coordinate " << x << " finite " << finite;
    }
    // Translational invariance holds for the whole gradient, not for the
    // part of the operator centres alone.
    double op_sum = 0.0;
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(g[c] + g[3 + c] + g[6 + c], 0.0, 1e-11 * scale);
      op_sum += std::fabs(gop[c] + gop[3 + c] + gop[6 + c]);
    }
    EXPECT_GT(op_sum, 1e-6);
  }
}

TEST_F(PotentialDerivatives, RelativisticGradientMatchesFiniteDifferences) {
  System s(false, true);
  const auto D = test::random_symmetric(s.nf(), 5);
  std::vector<double> g(9, 0.0);
  int1e_potential_grad(g.data(), D.data(), s.basis, s.mol, 1, 0.0);
  double scale = 0.0;
  for (double v : g) scale = std::max(scale, std::fabs(v));
  for (int x = 0; x < 9; ++x) {
    const double fd = coordinate_difference(s, x, [&] { return attraction_energy(s, D, true); });
    EXPECT_NEAR(g[x], fd, 1e-8 * scale) << "coordinate " << x;
  }
  // a = 2 with two identical matrices is a = 1.
  std::vector<double> DD(D);
  DD.insert(DD.end(), D.begin(), D.end());
  std::vector<double> g2(9, 0.0);
  int1e_potential_grad(g2.data(), DD.data(), s.basis, s.mol, 2, 0.0);
  for (int x = 0; x < 9; ++x) EXPECT_NEAR(g2[x], g[x], 1e-13 * scale);
}

// Second derivatives against central differences of the gradients.
TEST_F(PotentialDerivatives, HessianMatchesDifferencesOfTheGradient) {
  for (bool rel : {false, true}) {
    System s(true, rel);
    const auto D = test::random_symmetric(s.nf(), 7);
    std::vector<double> H(45, 0.0);
    if (rel)
      int1e_potential_hess_rel(H.data(), D.data(), s.basis, s.mol, 1, 0.0);
    else
      int1e_potential_hess(H.data(), D.data(), s.basis, s.mol, 0.0);
    double scale = 0.0;
    for (double v : H) scale = std::max(scale, std::fabs(v));
    ASSERT_GT(scale, 1e-2);
    for (int x = 0; x < 9; ++x)
      for (int y = 0; y <= x; ++y) {
        const double fd = coordinate_difference(s, y, [&] {
          std::vector<double> g(9, 0.0), gop(9, 0.0);
          if (rel)
            int1e_potential_grad(g.data(), D.data(), s.basis, s.mol, 1, 0.0);
          else
            int1e_potential_grad_nr(g.data(), gop.data(), D.data(), s.basis, s.mol, 0.0);
          return g[x];
        });
        EXPECT_NEAR(H[test::pk(x, y)], fd, 1e-7 * scale) << x << " " << y << " rel " << rel;
      }
  }
}

// The derivative matrices of atoms 1 and 2 against differences of V; the
// relativistic form against V_L + W_1/4.
TEST_F(PotentialDerivatives, DerivativeMatricesMatchFiniteDifferencesOfThePotential) {
  for (bool rel : {false, true}) {
    System s(true, rel);
    const std::size_t U = s.packed();
    std::vector<double> out(6 * U, 0.0);
    if (rel)
      int1e_potential_deriv1_rel(out.data(), s.basis, s.mol, 1, 2, 0.0);
    else
      int1e_potential_deriv1(out.data(), s.basis, s.mol, 1, 2, 0.0);
    double scale = 0.0;
    for (double v : out) scale = std::max(scale, std::fabs(v));
    for (int k = 0; k < 2; ++k)
      for (int i = 0; i < 3; ++i) {
        double& coord = s.mol->coords[3 * (k + 1) + i];
        const double keep = coord, h = 1e-4;
        auto V = [&](double u) {
          coord = u;
          std::vector<double> v(U, 0.0);
          if (rel)
            int1e_nuclear_attraction_rel(v.data(), s.basis, s.mol, 1, 0.0);
          else
            int1e_nuclear_attraction(v.data(), s.basis, s.mol, 0.0);
          coord = keep;
          return v;
        };
        const auto p1 = V(keep + h), m1 = V(keep - h), p2 = V(keep + 2 * h), m2 = V(keep - 2 * h);
        for (std::size_t e = 0; e < U; ++e) {
          const double fd = (8 * (p1[e] - m1[e]) - (p2[e] - m2[e])) / (12 * h);
          EXPECT_NEAR(out[(3 * k + i) * U + e], fd, 1e-8 * scale);
        }
      }
  }
}

// Traces with the per-centre operators: against the traces of the
// matrices of int1e_potential_tensor_per_centre and
// int1e_potential_cross_per_centre; a centre given twice gives two equal
// blocks.
TEST_F(PotentialDerivatives, ShieldingTracesMatchThePerCentreMatrices) {
  System s;
  const int n = s.nf();
  const std::size_t U = s.packed();
  const std::vector<double> pos = {0.3, 0.2, -0.1, 1.1, -0.5, 0.4, 0.3, 0.2, -0.1};
  const std::vector<double> expo = {0.0, 2.5, 0.0};
  const auto D = test::random_symmetric(n, 9);
  std::vector<double> dia(27, 0.0);
  int1e_nmr_diamagnetic_trace(D.data(), dia.data(), s.basis, pos.data(), expo.data(), 3, 0.0);
  std::vector<double> T(27 * U, 0.0);
  int1e_potential_tensor_per_centre(T.data(), s.basis, pos.data(), expo.data(), 3, 0.0);
  for (int r = 0; r < 27; ++r) EXPECT_NEAR(dia[r], trace(D, T.data() + r * U, n), 1e-12);
  for (int r = 0; r < 9; ++r) EXPECT_NEAR(dia[r], dia[18 + r], 1e-13);

  // Antisymmetric first-order densities (storage code 2) and the
  // antisymmetric cross-product matrices: full traces.
  auto D1 = test::random_values(3 * U, 11);
  std::vector<double> para(27, 0.0);
  int1e_nmr_paramagnetic_trace(D1.data(), para.data(), s.basis, pos.data(), expo.data(), 3, 0.0);
  std::vector<double> X(9 * U, 0.0);
  int1e_potential_cross_per_centre(X.data(), s.basis, pos.data(), expo.data(), 3, 0.0);
  auto full = [&](double* packed) {
    std::vector<double> F(static_cast<std::size_t>(n) * n);
    mat_block_copy(packed, F.data(), n, n, 2, 0, 0, n, n, 1);
    return F;
  };
  double scale = 0.0;
  for (int k = 0; k < 3; ++k)
    for (int j = 0; j < 3; ++j)
      for (int i = 0; i < 3; ++i) {
        const auto a = full(D1.data() + j * U), b = full(X.data() + (3 * k + i) * U);
        double t = 0.0;
        for (std::size_t e = 0; e < a.size(); ++e) t += a[e] * b[e];
        EXPECT_NEAR(para[9 * k + 3 * j + i], t, 1e-12 * (1.0 + std::fabs(t)));
        scale = std::max(scale, std::fabs(t));
      }
  EXPECT_GT(scale, 1e-4);
}

} // namespace
}  // namespace potential_derivatives_test
} // namespace talvero
