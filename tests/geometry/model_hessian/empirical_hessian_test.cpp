// Empirical force constants at and away from their reference distances, and
// the model Cartesian Hessian built from them: closed forms for one and two
// atoms, the distance limit, definiteness and rotational invariance.
#include "geometry/model_hessian/empirical_hessian.hpp"

#include "model_hessian_molecules.hpp"
#include "molecules.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace empirical_hessian_test {
namespace {

// Reference bond length (bohr) of an element: the table value in Angstrom
// divided by 0.529.
double reference(double angstrom) { return angstrom / 0.529; }

TEST(EmpiricalForceConstant, ReferenceDistancesFloorAndSymmetry) {
  const double cc = reference(1.53), ch = 0.5 * ((cc + reference(0.75)) -
                                               0.25 * std::pow(cc - reference(0.75), 2) /
                                                   (cc + reference(0.75)));
  struct Case {
    int zi, zj, zk, zl, type;
    double a, b, c, expect;
  } cases[] = {
      {6, 6, 0, 0, 1, cc, 0, 0, 0.278},
      {6, 1, 0, 0, 1, ch, 0, 0, std::sqrt(0.278 * 0.355)},
      {1, 6, 0, 0, 1, ch, 0, 0, std::sqrt(0.278 * 0.355)},
      {6, 6, 6, 0, 2, cc, cc, 0, 0.1},
      {1, 6, 6, 0, 2, ch, cc, 0, 0.1},
      {6, 6, 6, 6, 3, cc, cc, cc, 0.025},
      {6, 6, 6, 6, -3, cc, cc, cc, 0.025},
      // Stretched by 10 %: damped by 1.1^-5.64 per pair.
      {6, 6, 0, 0, 1, 1.1 * cc, 0, 0, 0.278 * std::pow(1.1, -5.64)},
      {6, 6, 6, 0, 2, 1.1 * cc, cc, 0, 0.1 * std::pow(1.1, -5.64)},
      // Compressed by 10 %: a bond stiffens by 1.1^5.64, while an angle or a
      // torsion never exceeds its reference value (close-packed atoms would
      // otherwise give products of several such factors); a compressed pair
      // beside a stretched one keeps the product.
      {6, 6, 0, 0, 1, cc / 1.1, 0, 0, 0.278 * std::pow(1.1, 5.64)},
      {6, 6, 6, 0, 2, cc / 1.1, cc / 1.1, 0, 0.1},
      {6, 6, 6, 6, 3, cc / 1.1, cc / 1.1, cc / 1.1, 0.025},
      {6, 6, 6, 6, -3, cc / 1.1, cc, cc, 0.025},
      {6, 6, 6, 0, 2, cc / 1.1, 1.21 * cc, 0, 0.1 * std::pow(1.1, -5.64)},
      // The floor: C-C at 10 bohr (0.278 (2.8922/10)^5.64 = 0.00025).
      {6, 6, 0, 0, 1, 10.0, 0, 0, 0.001},
      // An atom without table entry pairs at 0.375 R_X, with zero stiffness.
      {0, 6, 6, 0, 2, 0.375 * cc, cc, 0, 0.1},
      {0, 6, 0, 0, 1, 0.375 * cc, 0, 0, 0.001},
      // Unknown types.
      {6, 6, 0, 0, 4, cc, 0, 0, 0.001},
      {6, 6, 0, 0, 0, cc, 0, 0, 0.001},
  };
  for (const Case& c : cases)
    EXPECT_NEAR(ic_empirical_force_constant(c.zi, c.zj, c.zk, c.zl, c.type, c.a, c.b, c.c),
                c.expect, 1e-12)
        << c.zi << " " << c.zj << " " << c.zk << " type " << c.type;
  EXPECT_NEAR(ic_empirical_force_constant(6, 6, 0, 0, 1, 10.0, 0, 0), 0.001, 0.0);
  // A swapped angle (outer atoms and distances) gives the same value.
  EXPECT_EQ(ic_empirical_force_constant(8, 6, 1, 0, 2, 2.7, 2.1, 0),
            ic_empirical_force_constant(1, 6, 8, 0, 2, 2.1, 2.7, 0));
  // Pairs of atoms without table entries have no stiffness: the floor.
  EXPECT_EQ(ic_empirical_force_constant(0, 0, 0, 0, 1, 1.0, 0, 0), 0.001);
  EXPECT_EQ(ic_empirical_force_constant(0, 0, 6, 0, 2, 1.0, 2.0, 0), 0.001);
}

std::vector<double> unpack(const std::vector<double>& H, int n) {
  std::vector<double> A(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) A[i * n + j] = A[j * n + i] = H[i * (i + 1) / 2 + j];
  return A;
}

std::vector<double> cartesian_model(const std::vector<int>& z, const std::vector<double>& x) {
  const int n3 = 3 * static_cast<int>(z.size());
  std::vector<double> H(n3 * (n3 + 1) / 2 + 1, -5.0);
  opt_model_hessian(H.data(), x.data(), z.data(), static_cast<int>(z.size()));
  EXPECT_EQ(H.back(), -5.0);
  H.pop_back();
  return unpack(H, n3);
}

TEST(ModelCartesianHessian, OneAndTwoAtoms) {
  std::vector<double> A = cartesian_model({6}, {0.3, 0.1, -0.2});
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) EXPECT_EQ(A[i * 3 + j], i == j ? 0.001 : 0.0);

  // A diatomic: 0.001 I + f b b^T with b = (e, -e), e the bond direction;
  // beyond 10 bohr only the diagonal remains.
  const double e[3] = {0.6, 0.0, 0.8};
  const double rc = reference(1.53), ro = reference(1.47);
  const double r0 = 0.5 * ((rc + ro) - 0.25 * (rc - ro) * (rc - ro) / (rc + ro));  // C-O pair
  const double f0 = std::sqrt(0.278 * 0.286);
  struct Case {
    double r, f;
  } cases[] = {{r0, f0},
               {1.3 * r0, f0 * std::pow(1.3, -5.64)},
               {10.0, 0.001},  // still a term, at the floor
               {10.5, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.r);
    const double r = c.r;
    A = cartesian_model({6, 8}, {0, 0, 0, r * e[0], r * e[1], r * e[2]});
    double b[6];
    for (int k = 0; k < 3; ++k) b[k] = -e[k], b[3 + k] = e[k];
    for (int i = 0; i < 6; ++i)
      for (int j = 0; j < 6; ++j)
        EXPECT_NEAR(A[i * 6 + j], (i == j ? 0.001 : 0.0) + c.f * b[i] * b[j], 1e-13);
  }
}

TEST(ModelCartesianHessian, PositiveDefiniteAndRotationallyInvariant) {
  for (const test_molecule& m : model_hessian_molecules()) {
    SCOPED_TRACE(m.name);
    const int n = m.n(), n3 = 3 * n;
    const std::vector<double> A = cartesian_model(m.z, m.x);
    for (double v : A) ASSERT_TRUE(std::isfinite(v));
    std::vector<double> P(n3 * (n3 + 1) / 2), V(n3 * n3), w(n3);
    for (int i = 0; i < n3; ++i)
      for (int j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = A[i * n3 + j];
    eig_jacobi(P.data(), V.data(), w.data(), n3, 0);
    EXPECT_GT(w[0], 0.001 - 1e-12);
    EXPECT_GT(w[n3 - 1], 0.05);

    // Every term depends only on distances and angles (the two linear-bend
    // components together span the plane perpendicular to a straight chain).
    // Benzene has bent chains of 4.2 degrees (C-H...H), whose linear-bend
    // pair hangs on the fixed reference axis and so on the frame.
    if (m.name == "benzene") continue;
    test_molecule moved = m;
    test::move_rigidly(moved.x.data(), n, 5, {1.1, 0.4, -2.0});
    const test::Rotation Q = test::random_quaternion_rotation(5);
    const std::vector<double> B = cartesian_model(moved.z, moved.x);
    for (int a = 0; a < n; ++a)
      for (int b = 0; b < n; ++b)
        for (int p = 0; p < 3; ++p)
          for (int r = 0; r < 3; ++r) {
            double v = 0.0;
            for (int s = 0; s < 3; ++s)
              for (int t = 0; t < 3; ++t) v += Q[p][s] * A[(3 * a + s) * n3 + 3 * b + t] * Q[r][t];
            EXPECT_NEAR(B[(3 * a + p) * n3 + 3 * b + r], v, 1e-10) << a << " " << b;
          }
  }
}

} // namespace
}  // namespace empirical_hessian_test
} // namespace talvero
