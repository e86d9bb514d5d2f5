/*
 * Checks the packed LDL^T factorisations, the solves that use their factor, and the symmetric
 * tridiagonal solves and product. The factor replaces the matrix in its own storage, so tests keep
 * the original and either multiply the factors back together or measure the residual of a solution
 * against it. The tridiagonal routines are compared with dense elimination or products in long
 * double. Random input comes from a generator passed by reference, so the order of the draws
 * decides which matrix each case gets.
 */
#include "numeric/linear_algebra/ldlt.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace ldlt_test {
namespace {

using Vec = std::vector<double>;
using test::pk;
using test::random_vec;

// Packed symmetric positive definite matrix M M^T + n I.
Vec random_spd(std::mt19937_64& rng, int n) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  Vec M(static_cast<std::size_t>(n) * n);
  for (auto& x : M) x = u(rng);
  Vec A(static_cast<std::size_t>(n) * (n + 1) / 2);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // The added n on the diagonal keeps the matrix definite even when M is nearly singular.
      double s = i == j ? n : 0.0;
      for (int k = 0; k < n; ++k) s += M[i + k * n] * M[j + k * n];
      A[pk(i, j)] = s;
    }
  return A;
}

// max |L D L^T - A| / max |A| from a packed factor.
double reconstruction_error(const Vec& F, const Vec& A, int n) {
  // The unit diagonal of L is not stored; the diagonal slots of the packed factor hold D instead.
  // Valid for i >= k.
  auto L = [&](int i, int k) { return i == k ? 1.0 : F[pk(i, k)]; };
  double err = 0.0, big = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      // The sum stops at k = j because L(j, k) is zero beyond it.
      for (int k = 0; k <= j; ++k) s += L(i, k) * F[pk(k, k)] * L(j, k);
      err = std::max(err, std::abs(s - A[pk(i, j)]));
      big = std::max(big, std::abs(A[pk(i, j)]));
    }
  return err / big;
}

// Dense solve by Gaussian elimination with partial pivoting in long double;
// Ad is n x n column-major, b is overwritten.
void dense_solve(std::vector<long double> Ad, std::vector<long double>& b, int n) {
  // Ad is passed by value, so the caller can use the same matrix again for the next right-hand
  // side.
  for (int c = 0; c < n; ++c) {
    int p = c;
    for (int r = c + 1; r < n; ++r)
      if (std::abs(Ad[r + c * n]) > std::abs(Ad[p + c * n])) p = r;
    for (int k = 0; k < n; ++k) std::swap(Ad[c + k * n], Ad[p + k * n]);
    std::swap(b[c], b[p]);
    for (int r = c + 1; r < n; ++r) {
      // The factor is saved before the row update, which starts at k = c and overwrites the
      // element it was computed from.
      const long double f = Ad[r + c * n] / Ad[c + c * n];
      for (int k = c; k < n; ++k) Ad[r + k * n] -= f * Ad[c + k * n];
      b[r] -= f * b[c];
    }
  }
  // Goes from the last row up, so the b[k] used here are already solution values.
  for (int c = n - 1; c >= 0; --c) {
    for (int k = c + 1; k < n; ++k) b[c] -= Ad[c + k * n] * b[k];
    b[c] /= Ad[c + c * n];
  }
}

// max |A x_j - b_j| over the m columns, A packed.
double packed_residual(const Vec& A, const Vec& X, const Vec& B, int n, int m) {
  double r = 0.0;
  for (int v = 0; v < m; ++v)
    for (int i = 0; i < n; ++i) {
      // Starting from -b makes the finished sum the residual itself.
      double s = -B[i + v * n];
      for (int k = 0; k < n; ++k) s += A[pk(i, k)] * X[k + v * n];
      r = std::max(r, std::abs(s));
    }
  return r;
}

using Factor = void (*)(double*, int);
// The three routines share one signature, so the same checks can run over the table and name the
// one that fails.
struct Variant {
  const char* name;
  Factor f;
};
const Variant kVariants[] = {{"blocked", mat_packed_ldlt},
                             {"rows", mat_packed_ldlt_rows},
                             {"cols", mat_packed_ldlt_cols}};

TEST(PackedLdlt, EveryVariantReconstructsTheMatrix) {
  std::mt19937_64 rng(11);
  // Blocks of eight rows start at row 1, so orders 9 and 17 end on a block edge, 10 and 18 leave
  // one extra row, and 8 does not fill a block.
  for (const auto& v : kVariants)
    for (int n : {1, 2, 3, 8, 9, 10, 17, 18, 33, 70}) {
      const Vec A = random_spd(rng, n);
      Vec F = A;
      v.f(F.data(), n);
      EXPECT_LT(reconstruction_error(F, A, n), 1e-14) << v.name << " n=" << n;
      EXPECT_EQ(F[0], A[0]) << "row 0 stays a_00";
    }
}

TEST(PackedLdlt, BlockedAgreesWithUnblockedVariantsAcrossBlockEdges) {
  // n = 18: blocks [1, 9), [9, 17) and a last block of one row.
  std::mt19937_64 rng(5);
  for (int n : {18, 25}) {
    const Vec A = random_spd(rng, n);
    Vec Fb = A, Fr = A, Fc = A;
    mat_packed_ldlt(Fb.data(), n);
    mat_packed_ldlt_rows(Fr.data(), n);
    mat_packed_ldlt_cols(Fc.data(), n);
    for (std::size_t q = 0; q < A.size(); ++q) {
      // Relative for large entries, such as the diagonal that grows with n, and absolute for those
      // below one.
      const double tol = 1e-14 * std::max(1.0, std::abs(Fc[q]));
      EXPECT_NEAR(Fb[q], Fc[q], tol) << "n=" << n << " slot " << q;
      EXPECT_NEAR(Fr[q], Fc[q], tol) << "n=" << n << " slot " << q;
    }
  }
}

TEST(PackedLdlt, SmallClosedForms) {
  for (const auto& v : kVariants) {
    Vec one = {4.0};
    v.f(one.data(), 1);
    EXPECT_EQ(one[0], 4.0) << v.name;

    // The factor is L_10 = 2 / 4 = 0.5 and D = (4, 5 - 4 / 4) = (4, 4).
    const double a00 = 4.0, a10 = 2.0, a11 = 5.0;
    Vec two = {a00, a10, a11};
    v.f(two.data(), 2);
    EXPECT_DOUBLE_EQ(two[0], a00) << v.name;
    EXPECT_DOUBLE_EQ(two[1], a10 / a00) << v.name;
    EXPECT_DOUBLE_EQ(two[2], a11 - a10 * a10 / a00) << v.name;

    // Diagonal: L = I, D = diag(A).
    Vec diag = {2.0, 0.0, 3.0, 0.0, 0.0, 7.0};
    const Vec want = diag;
    v.f(diag.data(), 3);
    EXPECT_EQ(diag, want) << v.name;
  }
}

TEST(PackedLdltSolve, FullAndHalfSolves) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(3);
  for (int n : {1, 2, 7, 18, 40}) {
    const int m = 3;
    const Vec A = random_spd(rng, n);
    Vec F = A;
    mat_packed_ldlt(F.data(), n);
    const Vec B = random_vec(rng, static_cast<std::size_t>(n) * m);

    // The start value -1 has to be overwritten: the right-hand sides come from B, not from X.
    Vec X(B.size(), -1.0);
    mat_packed_ldlt_solve(F.data(), X.data(), B.data(), n, m);
    EXPECT_LT(packed_residual(A, X, B, n, m), 1e-12 * n) << "n=" << n;

    Vec Y = B; // in place
    // Solution and right-hand side share one array here, so the solve must not read an element of
    // B after writing the solution over it.
    mat_packed_ldlt_solve(F.data(), Y.data(), Y.data(), n, m);
    EXPECT_EQ(Y, X) << "in-place solve gives the same result";

    // Half solve: H^T H = B^T A^-1 B.
    Vec H(B.size());
    // A negative order selects the half solve, H = D^(-1/2) L^-1 B. The product H^T H then gives
    // B^T A^-1 B without the backward substitution, and the square root needs a positive D.
    mat_packed_ldlt_solve(F.data(), H.data(), B.data(), -n, m);
    for (int a = 0; a < m; ++a)
      for (int b = 0; b < m; ++b) {
        double hh = 0.0, bx = 0.0;
        for (int k = 0; k < n; ++k) {
          hh += H[k + a * n] * H[k + b * n];
          bx += B[k + a * n] * X[k + b * n];
        }
        EXPECT_NEAR(hh, bx, 1e-12) << "n=" << n;
      }
  }
}

TEST(PackedLdltSolve, OneByOneAndDiagonalAndNoOp) {
  const Vec F1 = {4.0};
  const Vec b = {3.0, -8.0};
  Vec x(2);
  mat_packed_ldlt_solve(F1.data(), x.data(), b.data(), 1, 2);
  // The full solve divides by D: 3 / 4 and -8 / 4. The half solve below divides by its square
  // root: 3 / 2 and -8 / 2.
  EXPECT_EQ(x, (Vec{0.75, -2.0}));
  mat_packed_ldlt_solve(F1.data(), x.data(), b.data(), -1, 2);
  EXPECT_EQ(x, (Vec{1.5, -4.0}));

  // Diagonal factor: componentwise division.
  const Vec Fd = {2.0, 0.0, 4.0, 0.0, 0.0, 8.0};
  const Vec bd = {1.0, 2.0, 3.0};
  Vec xd(3);
  mat_packed_ldlt_solve(Fd.data(), xd.data(), bd.data(), 3, 1);
  // 1 / 2, 2 / 4 and 3 / 8 are exact in binary, so no tolerance is needed.
  EXPECT_EQ(xd, (Vec{0.5, 0.5, 0.375}));

  // Order zero must leave the output alone even though two right-hand sides are requested.
  Vec untouched = {9.0, 9.0};
  mat_packed_ldlt_solve(F1.data(), untouched.data(), b.data(), 0, 2);
  EXPECT_EQ(untouched, (Vec{9.0, 9.0}));
}

// ---------------------------------------------------------------- tridiagonal

struct Tri {
  // Diagonal d and couplings e, both of length n; e[i] links rows i - 1 and i, so e[0] is unused.
  Vec d, e;
};

Tri random_tri(std::mt19937_64& rng, int n, double dominance) {
  // Braces evaluate from left to right, so d is drawn before e and the data are reproducible for a
  // given seed.
  Tri t{random_vec(rng, n), random_vec(rng, n)};
  // Moves the diagonal away from zero in the direction of its sign, so its size is at least the
  // dominance. A dominance of 0 leaves it unchanged.
  for (auto& x : t.d) x += x >= 0 ? dominance : -dominance;
  t.e[0] = std::nan(""); // never read
  return t;
}

std::vector<long double> dense_tri(const Tri& t, int n, double s) {
  std::vector<long double> D(static_cast<std::size_t>(n) * n, 0.0L);
  for (int i = 0; i < n; ++i) {
    // Converting first makes the sum long double, so the shift is not rounded to double as it is
    // added.
    D[i + i * n] = static_cast<long double>(t.d[i]) + s;
    if (i > 0) D[i + (i - 1) * n] = D[(i - 1) + i * n] = t.e[i];
  }
  return D;
}

// Columns of (T + s I)^-1 B in long double.
std::vector<long double> exact_tri_solve(const Tri& t, const Vec& B, int n, int m, double s) {
  // X starts as B, and each column is copied out, solved and copied back, so the columns do not
  // affect one another.
  std::vector<long double> X(B.begin(), B.end());
  const auto D = dense_tri(t, n, s);
  for (int v = 0; v < m; ++v) {
    std::vector<long double> b(X.begin() + v * n, X.begin() + (v + 1) * n);
    dense_solve(D, b, n);
    std::copy(b.begin(), b.end(), X.begin() + v * n);
  }
  return X;
}

double max_diff(const Vec& x, const std::vector<long double>& y) {
  long double r = 0;
  // The difference is taken in long double, before anything is rounded back.
  for (std::size_t i = 0; i < x.size(); ++i) r = std::max(r, std::abs(x[i] - y[i]));
  return static_cast<double>(r);
}

TEST(TridiagSolve, ShiftedSolveMatchesDenseSolution) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(17);
  for (int n : {1, 2, 3, 10, 64}) {
    const int m = 4;
    const double s = 0.25;
    // Diagonal elements have size 2.5 or more, so after the shift of 0.25 they are still at least
    // 2.25 away from zero.
    const Tri t = random_tri(rng, n, 2.5);
    const Vec B = random_vec(rng, static_cast<std::size_t>(n) * m);
    Vec X = B;
    mat_tridiag_solve(t.d.data(), t.e.data(), X.data(), n, m, s);
    EXPECT_LT(max_diff(X, exact_tri_solve(t, B, n, m, s)), 1e-14) << "n=" << n;
  }
}

TEST(TridiagSolve, MultAddMatchesDenseProduct) {
  std::mt19937_64 rng(23);
  for (int n : {1, 2, 3, 9}) {
    // No dominance is needed because the product does not divide.
    const Tri t = random_tri(rng, n, 0.0);
    const Vec x = random_vec(rng, n);
    Vec y = random_vec(rng, n);
    const Vec y0 = y;
    mat_tridiag_mult_add(t.d.data(), t.e.data(), x.data(), y.data(), n);
    const auto D = dense_tri(t, n, 0.0);
    for (int i = 0; i < n; ++i) {
      // The product is added to y, so the reference starts from the old value.
      long double s = y0[i];
      for (int k = 0; k < n; ++k) s += D[i + k * n] * x[k];
      EXPECT_NEAR(y[i], static_cast<double>(s), 1e-15) << "n=" << n << " i=" << i;
    }
  }
}

TEST(TridiagSolve, ExactlyZeroPivotGivesFiniteOutput) {
  test::init_runtime(16, 1);
  // First pivot d[0] + s is exactly 0; the later ones are not.
  const double s = 0.5;
  // The first pivot is -0.5 + 0.5, which is exactly zero in binary. The check asks for finite
  // output, not for an accurate solution.
  const Vec d = {-0.5, 2.0, 3.0, 1.5};
  const Vec e = {0.0, 1.0, 0.5, 0.25};
  Vec X = {1.0, 2.0, 3.0, 4.0, -1.0, 0.0, 1.0, 0.5};
  mat_tridiag_solve(d.data(), e.data(), X.data(), 4, 2, s);
  for (double x : X) EXPECT_TRUE(std::isfinite(x)) << x;

  // A zero pivot in the middle (d[1] + s - e1^2 / (d0 + s) = 0).
  const Vec d2 = {1.0, 1.0, 2.0};
  const Vec e2 = {0.0, 1.0, 1.0};
  Vec x2 = {1.0, 1.0, 1.0};
  mat_tridiag_solve(d2.data(), e2.data(), x2.data(), 3, 1, 0.0);
  for (double x : x2) EXPECT_TRUE(std::isfinite(x)) << x;
}

TEST(TridiagSolve, RefinedSolve) {
  test::init_runtime(16, 1);
  std::mt19937_64 rng(29);
  const int n = 30, m = 3;
  const Tri t = random_tri(rng, n, 3.0);
  const Vec B = random_vec(rng, static_cast<std::size_t>(n) * m);
  const auto exact = exact_tri_solve(t, B, n, m, 0.0);

  // s = 0: exact to rounding.
  Vec X0 = B;
  mat_tridiag_solve_refined(t.d.data(), t.e.data(), X0.data(), n, m, 0.0);
  EXPECT_LT(max_diff(X0, exact), 1e-14);

  // s > 0: closer to T^-1 B than the plain shifted solve, by about a factor s.
  const double s = 1e-3;
  Vec plain = B, refined = B;
  mat_tridiag_solve(t.d.data(), t.e.data(), plain.data(), n, m, s);
  mat_tridiag_solve_refined(t.d.data(), t.e.data(), refined.data(), n, m, s);
  const double err_plain = max_diff(plain, exact);
  const double err_refined = max_diff(refined, exact);
  // Makes sure that the plain solve has an error well above rounding, otherwise the ratio below
  // would say nothing about the refinement.
  EXPECT_GT(err_plain, 1e-5);
  // A gain of about s = 1e-3 is expected; asking for 1e-2 leaves a factor of ten to spare.
  EXPECT_LT(err_refined, 1e-2 * err_plain);
}

} // namespace
}  // namespace ldlt_test
} // namespace talvero
