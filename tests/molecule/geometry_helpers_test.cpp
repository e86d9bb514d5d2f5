/*
 * Checks geometry helpers by comparing analytic derivatives with central differences and other
 * results with small hand-worked cases. The unit-vector and field-gradient tests first verify the
 * values themselves, as orthonormal frames or eigenvectors, and then the derivatives, since a
 * derivative of a wrong value could still agree with its own difference quotient. The remaining
 * tests cover torsion wrapping, atom partitioning and the fragment printout. Printing routines run
 * inside capture_stdout, either to check their text or to keep it out of the test output.
 */
#include "molecule/geometry_helpers.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace geometry_helpers_test {
namespace {

// Largest deviation of the analytic first and second derivatives of the
// frame block from central differences (step h).
double frame_derivative_error(const double* p, double h) {
  // Layout of the 90 numbers: 9 frame components, then 3 * 9 first derivatives from index 9, then
  // 6 * 9 second derivatives from index 36.
  double A[90];
  mol_unit_vector_derivs(A, p, 2);
  double worst = 0;
  for (int k = 0; k < 3; ++k) {
    double pp[3] = {p[0], p[1], p[2]}, pm[3] = {p[0], p[1], p[2]};
    pp[k] += h;
    pm[k] -= h;
    double Fp[90], Fm[90];
    // Order 1 is enough here: second derivatives are checked as differences of analytic first
    // derivatives, which loses far less precision than differencing the values twice.
    mol_unit_vector_derivs(Fp, pp, 1);
    mol_unit_vector_derivs(Fm, pm, 1);
    for (int i = 0; i < 9; ++i)
      worst = std::max(worst, std::fabs((Fp[i] - Fm[i]) / (2 * h) - A[9 + 9 * k + i]));
    for (int l = 0; l < 3; ++l) {
      // Second derivatives are symmetric, so only hi >= lo is stored. For k = 1, l = 2 the block
      // is 2 * 3 / 2 + 1 = 4, starting at 36 + 36 = 72. The loop visits (k, l) and (l, k), so both
      // difference orders are held against the same block.
      const int hi = std::max(k, l), lo = std::min(k, l);
      for (int i = 0; i < 9; ++i)
        worst = std::max(worst, std::fabs((Fp[9 + 9 * l + i] - Fm[9 + 9 * l + i]) / (2 * h) -
                                          A[36 + 9 * (hi * (hi + 1) / 2 + lo) + i]));
    }
  }
  return worst;
}

TEST(UnitVectorDerivs, FrameOnTheZAxis) {
  const double p[3] = {0, 0, 2};
  double F[90];
  mol_unit_vector_derivs(F, p, 0);
  // With x = y = 0 the choice (0, -z, y) gives e2 = (0, -1, 0), and e1 = (-1, 0, 0) then keeps e1
  // x e2 = e3.
  const double expect[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(F[k], expect[k]) << k;
}

TEST(UnitVectorDerivs, OrthonormalAndDerivativesMatchFiniteDifferencesInEveryCase) {
  // Cases of e2: (-y, x, 0), (z, 0, -x) and (0, -z, y).
  const double cases[][3] = {
      {0.9, -1.3, 0.2}, {1.7, 0.3, -0.8}, {-0.2, 0.5, 1.9}, {0.4, 1.1, -0.6}};
  for (const auto& p : cases) {
    double F[90];
    mol_unit_vector_derivs(F, p, 2);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        // Rows of F are the vectors e1, e2, e3, so this is the dot product of two of them.
        double d = 0;
        for (int c = 0; c < 3; ++c) d += F[3 * a + c] * F[3 * b + c];
        EXPECT_NEAR(d, a == b ? 1.0 : 0.0, 1e-15);
      }
    const double r = std::sqrt(p[0] * p[0] + p[1] * p[1] + p[2] * p[2]);
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(F[6 + c], p[c] / r, 1e-15);
    // e1 x e2 = e3 (right-handed).
    EXPECT_NEAR(F[1] * F[5] - F[2] * F[4], F[6], 1e-15);
    // For h = 1e-5 the central difference has a truncation error of order h * h = 1e-10 and a
    // rounding error near 1e-11, so 1e-8 leaves room for larger higher derivatives.
    EXPECT_LT(frame_derivative_error(p, 1e-5), 1e-8) << p[0];
  }
  const double p[3] = {0.9, -1.3, 0.2};
  const std::string out = test::capture_stdout([&] { mol_check_unit_vector_derivs(p); });
  int n = 0;
  // k + 4 skips the text "max=", both to parse the number behind it and to resume the search.
  for (std::size_t k = out.find("max="); k != std::string::npos; k = out.find("max=", k + 4), ++n)
    EXPECT_LT(std::strtod(out.c_str() + k + 4, nullptr), 1e-7) << out;
  // Without this count the loop above would pass on output that holds no "max=" at all.
  EXPECT_EQ(n, 12);
  EXPECT_NE(out.find("Azy: max="), std::string::npos) << out;
}

TEST(WrapTorsions, OnlyTorsionsAreWrapped) {
  const double pi = std::numbers::pi;
  // Five ints per coordinate, the first being its kind: 3 for a torsion, 1 for a bond, 2 for an
  // angle, and 0 ends the list. Unused atom places hold -1 in the bond and angle rows.
  const int list[] = {3, 0, 1, 2, 3, 3, 0, 1, 2, 3, 1, 0,  1, -1, -1, 3, 0, 1,
                      2, 3, 3, 0, 1, 2, 3, 2, 0, 1, 2, -1, 0, 0,  0,  0, 0};
  // -20 needs three full turns to reach the range, and pi itself must stay, so the upper end
  // belongs to the range. The value 123 sits at the row of kind 0 and must not be touched.
  double v[7] = {3.5, 7.0, 9.0, pi, -20.0, 5.0, 123.0};
  mol_wrap_torsions(v, list);
  EXPECT_DOUBLE_EQ(v[0], 3.5 - 2 * pi);
  EXPECT_DOUBLE_EQ(v[1], 7.0 - 2 * pi);
  EXPECT_EQ(v[2], 9.0); // a bond
  EXPECT_EQ(v[3], pi);
  EXPECT_DOUBLE_EQ(v[4], -20.0 + 6 * pi);
  EXPECT_EQ(v[5], 5.0);   // an angle
  EXPECT_EQ(v[6], 123.0); // after the end
}

TEST(EfgAxes, DerivativesMatchFiniteDifferences) {
  const int n = 5, c = 1;
  const int q[n] = {1, 8, 6, 1, 7};
  std::vector<double> x = {0.3,  1.9,  -0.4, 0.1, -0.2, 0.3,  2.2, 0.4,
                           -0.3, -1.1, 0.8,  1.7, 0.6,  -1.6, -0.9};
  double axes[9];
  // 27 numbers per atom: index 9 * e + 3 * axis + component for a displacement of the atom along
  // e.
  std::vector<double> D(27 * n);
  mol_efg_axes_derivs(n, q, x.data(), c, axes, D.data());
  // Eigenvectors of the tensor, well separated eigenvalues.
  double V[3][3] = {};
  for (int j = 0; j < n; ++j) {
    // The centre itself is left out; its distance would be zero and the division by r5 would fail.
    if (j == c) continue;
    double d[3];
    for (int a = 0; a < 3; ++a) d[a] = x[3 * c + a] - x[3 * j + a];
    const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2], r5 = r2 * r2 * std::sqrt(r2);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) V[a][b] += q[j] * (3 * d[a] * d[b] - (a == b ? r2 : 0)) / r5;
  }
  double lam[3];
  for (int k = 0; k < 3; ++k) {
    double Va[3] = {0, 0, 0}, norm = 0;
    for (int a = 0; a < 3; ++a) {
      for (int b = 0; b < 3; ++b) Va[a] += V[a][b] * axes[3 * k + b];
      norm += axes[3 * k + a] * axes[3 * k + a];
    }
    // For a unit eigenvector the product axis * V * axis is the eigenvalue. The next check, V *
    // axis = lam * axis, then proves that the axis is an eigenvector.
    lam[k] = Va[0] * axes[3 * k] + Va[1] * axes[3 * k + 1] + Va[2] * axes[3 * k + 2];
    for (int a = 0; a < 3; ++a) EXPECT_NEAR(Va[a], lam[k] * axes[3 * k + a], 1e-12);
    EXPECT_NEAR(norm, 1.0, 1e-14);
  }
  ASSERT_LT(lam[0], lam[1]);
  ASSERT_LT(lam[1], lam[2]);
  // Eigenvector derivatives contain one over the eigenvalue differences. These gaps make sure the
  // sample geometry is far enough from degeneracy for finite differences to be a fair comparison.
  ASSERT_GT(lam[1] - lam[0], 0.05 * std::fabs(lam[1]));
  ASSERT_GT(lam[2] - lam[1], 0.05 * std::fabs(lam[2]));
  const double h = 1e-5;
  double worst = 0, sum[27] = {};
  for (int j = 0; j < n; ++j)
    for (int e = 0; e < 3; ++e) {
      std::vector<double> xp = x, xm = x;
      xp[3 * j + e] += h;
      xm[3 * j + e] -= h;
      double ap[9], am[9];
      // A null pointer asks for the axes alone. The comparison relies on both displaced calls
      // returning each axis with the same sign; a flip would make the quotient of order 1 / h.
      mol_efg_axes_derivs(n, q, xp.data(), c, ap, nullptr);
      mol_efg_axes_derivs(n, q, xm.data(), c, am, nullptr);
      for (int k = 0; k < 9; ++k) {
        worst = std::max(worst, std::fabs(D[27 * j + 9 * e + k] - (ap[k] - am[k]) / (2 * h)));
        sum[9 * e + k] += D[27 * j + 9 * e + k];
      }
    }
  EXPECT_LT(worst, 1e-7);
  // Shifting all atoms together leaves the axes unchanged, so the derivatives summed over the
  // atoms must vanish for each direction.
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-13);
}

TEST(PartitionAtoms, SwapsJoinStronglyCoupledItems) {
  // Items 0-1 and 2-3 are coupled by 10, all other pairs by 1, while the starting assignment
  // splits both strong pairs.
  const int w[16] = {0, 10, 1, 1, 10, 0, 1, 1, 1, 1, 0, 10, 1, 1, 10, 0};
  int part[4] = {0, 1, 0, 1};
  const std::string out = test::capture_stdout([&] { mol_partition_atoms(w, part, 4, 2); });
  EXPECT_EQ(std::vector<int>(part, part + 4), (std::vector<int>{0, 0, 1, 1}));
  // In the final grouping each diagonal entry of f is 10 + 10 = 20 and each off-diagonal one is
  // four weights of 1. The p values are the row sums, 20 + 4 = 24.
  EXPECT_EQ(out, "p:\n     24     24\nf:\n     20      4\n      4     20\n");
  // With zero weights no exchange gains anything, so the given assignment must survive.
  const int zero[9] = {};
  int keep[3] = {1, 0, 1};
  test::capture_stdout([&] { mol_partition_atoms(zero, keep, 3, 2); });
  EXPECT_EQ(std::vector<int>(keep, keep + 3), (std::vector<int>{1, 0, 1}));
}

TEST(PartitionAtoms, PlanCountsShellPairsAndLoads) {
  // Atoms with shells {0, 1}, {2}, {3}; function counts 1, 3, 1, 5.
  const int first_shell[4] = {0, 2, 3, 4}, first_function[5] = {0, 1, 4, 5, 10};
  // Packed lower triangle over four shells, 10 entries. The two set to 1e-9 fall below the
  // threshold 1e-6 passed in. Atoms 2 and 0 stay neighbours through shells (3, 1).
  double E[10];
  for (int k = 0; k < 10; ++k) E[k] = 1.0;
  E[3 * 4 / 2 + 0] = 1e-9; // shells (3, 0) insignificant
  E[3 * 4 / 2 + 2] = 1e-9; // shells (3, 2): atoms 2 and 1 not neighbours
  int nb[9], part[3] = {0, 0, 0};
  std::int64_t l1[1], l2[1];
  test::capture_stdout([&] {
    mol_plan_atom_distribution(E, first_function, first_shell, nb, part, l1, 1e-6, l2, 3, 1);
  });
  // Three places per atom: its neighbours in rising order, itself included, then -1 as filler.
  EXPECT_EQ(std::vector<int>(nb, nb + 9), (std::vector<int>{0, 1, 2, 0, 1, -1, 0, 2, -1}));
  // Counts: 4 + 2 + 1 (atom 0), 2 + 1 (atom 1), 1 + 1 (atom 2); sums of
  // function-count products likewise.
  EXPECT_EQ(l1[0], 12);
  // The sum is 16 + 8 + 30 + 1 + 25 = 80. Pairs of different atoms count twice, once from each
  // side; shell 0 with shell 3 is missing.
  EXPECT_EQ(l2[0], (1 + 3) * (1 + 3) + 2 * (1 + 3) * 1 + 2 * 3 * 5 + 1 + 25);
}

TEST(FragmentsGroup, PrintsFragmentByFragment) {
  // 1.8897... bohr is 1 angstrom, the unit of the printout. The second atom is alone in fragment 0
  // and so comes first; atoms 0 and 2 keep their order within fragment 1.
  const double x[9] = {0, 0, 0, 1.8897259885789233, 0, 0, 0, 0, -1.8897259885789233};
  const int Z[3] = {8, 1, 6}, frag[3] = {1, 0, 1};
  const std::string out =
      test::capture_stdout([&] { mol_print_fragments_group(x, Z, frag, 3, 2); });
  EXPECT_EQ(out, "$molecule\n cart\n"
                 "   1   1.00000000   0.00000000   0.00000000\n"
                 "/\n"
                 "   8   0.00000000   0.00000000   0.00000000\n"
                 "   6   0.00000000   0.00000000  -1.00000000\n"
                 "$end\n");
}

} // namespace
}  // namespace geometry_helpers_test
} // namespace talvero
