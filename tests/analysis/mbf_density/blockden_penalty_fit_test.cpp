// Block-density penalty functional against a dense reference of its five
// terms, its gradient and Hessian products against central differences,
// the closed form at an idempotent reference, the built-in derivative check,
// the Newton fit, the shifted square, and refused block sizes.
#include "analysis/mbf_density/blockden_penalty_fit.hpp"

#include "blockden_test_support.hpp"
#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace blockden_penalty_fit_test {

using dvec = std::vector<double>;
using test::DenseMat;
using test::pk;

// The runtime is set up before each test. RefusesBlocksBeyondTheWorkArrays repeats the same call
// inside its child process.
class BlockdenPenaltyFit : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

// Block A covers functions offs[A] to offs[A + 1] - 1, so the list has one entry more than there
// are blocks and ends with n. The unequal sizes make the couplings rectangular, 4 x 1 and 1 x 4,
// which exposes swapped row and column counts.
const std::vector<int> offs = {0, 1, 5, 6}; // blocks of 1, 4 and 1 functions
// L = n (n + 1) / 2 is the number of packed elements, here 6 * 7 / 2 = 21; change both together.
constexpr int n = 6, L = 21;
// wts[t - 1] belongs to term t. The five values differ, so a weight applied to the wrong term
// changes the energy.
const double wts[5] = {1.0, 0.7, 0.9, 1.3, 0.6};

// Block (k, A) of the packed S as a dense m_k x m_A matrix.
DenseMat block(const dvec& S, const std::vector<int>& off, int k, int A) {
  const int mk = off[k + 1] - off[k], mA = off[A + 1] - off[A];
  DenseMat B(mk * mA);
  // The result is column-major. Callers ask for k < A as well as k > A, so pk receives its indices
  // in either order and both must lead to the one stored element.
  for (int c = 0; c < mA; ++c)
    for (int r = 0; r < mk; ++r) B[r + mk * c] = S[pk(off[k] + r, off[A] + c)];
  return B;
}

double frob2(const DenseMat& A) {
  double s = 0.0;
  for (double x : A) s += x * x;
  return s;
}

double trace(const DenseMat& A, int m) {
  // The diagonal of a column-major m x m matrix has a stride of m + 1.
  double s = 0.0;
  for (int i = 0; i < m; ++i) s += A[i + m * i];
  return s;
}

// The functional term by term from its definition.
double reference_energy(const dvec& X, const dvec& D, const std::vector<int>& off,
                        const double* w) {
  const int nblk = static_cast<int>(off.size()) - 1;
  double E = 0.0;
  for (int A = 0; A < nblk; ++A) {
    const int mA = off[A + 1] - off[A];
    const DenseMat XAA = block(X, off, A, A), DAA = block(D, off, A, A);
    DenseMat d(XAA.size());
    for (std::size_t q = 0; q < d.size(); ++q) d[q] = XAA[q] - DAA[q];
    // Term 1 sees only the diagonal blocks of X.
    E += 0.5 * w[0] * frob2(d);
    // P starts as D_AA^2 - D_AA and gains X_kA^T X_kA from each other block k. It is thus the
    // defect of block (A, A) of the square, with diagonal blocks from D and couplings from X.
    DenseMat P = test::dense_mul(DAA, DAA, mA, mA, mA);
    for (std::size_t q = 0; q < P.size(); ++q) P[q] -= DAA[q];
    for (int k = 0; k < nblk; ++k) {
      if (k == A) continue;
      const int mk = off[k + 1] - off[k];
      const DenseMat Xk = block(X, off, k, A), Dk = block(D, off, k, A);
      const DenseMat XtX = test::dense_mul(test::dense_transpose(Xk, mk, mA), Xk, mA, mk, mA);
      for (std::size_t q = 0; q < P.size(); ++q) P[q] += XtX[q];
      DenseMat U = test::dense_mul(test::dense_transpose(Dk, mk, mA), Dk, mA, mk, mA);
      // U = I/4 - D_kA^T D_kA. The index test finds the diagonal of the flat array: for mA = 4 it
      // is true at i = 0, 5, 10 and 15.
      for (int i = 0; i < mA * mA; ++i) U[i] = (i % (mA + 1) == 0 ? 0.25 : 0.0) - U[i];
      const DenseMat Q = test::dense_mul(U, U, mA, mA, mA);
      const DenseMat XQ = test::dense_mul(Xk, Q, mk, mA, mA);
      // Term 3 is a quadratic form in X_kA whose matrix Q = U^2 depends on D alone. It is summed
      // over ordered pairs, since U differs between (k, A) and (A, k).
      E += 0.5 * w[2] *
           trace(test::dense_mul(XQ, test::dense_transpose(Xk, mk, mA), mk, mA, mk), mk);
      // Term 4 counts each unordered pair once. X^T X and X X^T have the same Frobenius norm, so
      // the side chosen does not matter.
      if (k < A) E += 0.25 * w[3] * frob2(XtX);
      DenseMat Dl(Xk.size());
      for (std::size_t q = 0; q < Dl.size(); ++q) Dl[q] = Xk[q] - Dk[q];
      const DenseMat DtD = test::dense_mul(test::dense_transpose(Dl, mk, mA), Dl, mA, mk, mA);
      // Term 5 couples the size of X_kA to its distance from D_kA and, unlike term 4, runs over
      // both orders of a pair.
      E += 0.25 * w[4] * trace(test::dense_mul(XtX, DtD, mA, mA, mA), mA);
    }
    // Term 2 has to wait until the loop over k has added every coupling to P.
    E += 0.25 * w[1] * frob2(P);
  }
  return E;
}

struct EG {
  double E;
  dvec G;
};

// Runs the routine under test with a gradient of one element per packed element of X. The block
// count comes from the offsets, so the same helper serves the 6-function, 4-function and one-block
// cases.
EG energy(const dvec& X, const dvec& D, const std::vector<int>& off, const double* w) {
  EG r{0.0, dvec(X.size())};
  oos_block_penalty_energy(&r.E, r.G.data(), X.data(), D.data(), off.data(), w,
                           static_cast<int>(off.size()) - 1);
  return r;
}

// A rank-3 projector plus symmetric noise scaled by 0.2, so the result is no longer idempotent.
// The noise seed is offset by 100 to keep it apart from the seed of the basis.
dvec perturbed_density(unsigned seed) {
  dvec D = test::packed_with_spectrum(test::spectrum_basis(n, seed), {1, 1, 1, 0, 0, 0}, n);
  const dvec R = test::random_symmetric(n, seed + 100);
  for (int k = 0; k < L; ++k) D[k] += 0.2 * R[k];
  return D;
}

TEST_F(BlockdenPenaltyFit, EnergyGradientAndHessianAgainstReferences) {
  const dvec D = test::packed_with_spectrum(test::spectrum_basis(n, 2), {1, 1, 1, 0, 0, 0}, n);
  const dvec X = perturbed_density(3);
  const EG g = energy(X, D, offs, wts);
  EXPECT_NEAR(g.E, reference_energy(X, D, offs, wts), 1e-12 * (1 + std::fabs(g.E)));
  std::vector<int> all(L);
  for (int k = 0; k < L; ++k) all[k] = k;
  // The differences are taken of the dense reference, not of the tested energy, so an error shared
  // by the tested energy and its gradient cannot cancel here.
  test::expect_gradient_coordinates(
      [&](const dvec& x) { return reference_energy(x, D, offs, wts); }, X, g.G, all, 1e-9);
  // H Y against the derivative of G along Y.
  const dvec Y = test::random_symmetric(n, 9);
  dvec HY(L);
  oos_block_penalty_hessvec(HY.data(), Y.data(), X.data(), D.data(), offs.data(), wts, 3);
  // This differentiates the routine's own gradient along X + s Y, which is sound because that
  // gradient has just been checked against the reference.
  const dvec dG = test::central_difference_vector([&](double s) {
    dvec x = X;
    for (int k = 0; k < L; ++k) x[k] += s * Y[k];
    return energy(x, D, offs, wts).G;
  });
  EXPECT_LT(test::max_abs_difference(HY, dG), 1e-8);
}

TEST_F(BlockdenPenaltyFit, IdempotentReferenceGivesTheClosedForm) {
  // At X = D terms 1 and 5 vanish, term 2 too for an idempotent D.
  const dvec D = test::packed_with_spectrum(test::spectrum_basis(n, 5), {1, 1, 1, 0, 0, 0}, n);
  // Only terms 3 and 4 are kept in the reference, while the tested call uses all five weights.
  // Agreement therefore shows that terms 1, 2 and 5 really vanish.
  const double only23[5] = {0.0, 0.0, wts[2], wts[3], 0.0};
  const EG g = energy(D, D, offs, wts);
  EXPECT_NEAR(g.E, reference_energy(D, D, offs, only23), 1e-12);
  // w = (1, 0, 0, 0, 0): the off-diagonal blocks have a zero gradient and the
  // diagonal blocks X - D per independent element.
  const double w1[5] = {1, 0, 0, 0, 0};
  const dvec X = perturbed_density(6);
  const EG h = energy(X, D, offs, w1);
  // The block of each function, written out by hand; it must match offs.
  const int blk[n] = {0, 1, 1, 1, 1, 2};
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      // A packed off-diagonal element stands for two matrix elements, so the derivative of half
      // the squared norm is 2 (X - D) there and X - D on the diagonal.
      const double expect =
          blk[i] != blk[j] ? 0.0 : (i == j ? 1.0 : 2.0) * (X[pk(i, j)] - D[pk(i, j)]);
      EXPECT_NEAR(h.G[pk(i, j)], expect, 1e-15);
    }
  // One block: term 2 no longer depends on X.
  const std::vector<int> one = {0, n};
  // With one block there is no k different from A, so terms 3 to 5 drop out and P is just D^2 - D.
  const EG s = energy(X, D, one, wts);
  DenseMat Dd = test::packed_to_dense(D, n);
  DenseMat P = test::dense_mul(Dd, Dd, n, n, n);
  double d2 = 0.0, p2 = 0.0;
  for (int q = 0; q < n * n; ++q) p2 += (P[q] - Dd[q]) * (P[q] - Dd[q]);
  // Both triangles are visited, so off-diagonal elements count twice as in the Frobenius norm.
  // Term 1 needs no weight factor below because wts[0] is 1.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) d2 += std::pow(X[pk(i, j)] - D[pk(i, j)], 2);
  EXPECT_NEAR(s.E, 0.5 * d2 + 0.25 * wts[1] * p2, 1e-12);
}

TEST_F(BlockdenPenaltyFit, DerivativeCheckPrintsRoundingLevelDeviations) {
  const dvec D = perturbed_density(7);
  const dvec X = perturbed_density(8);
  const std::string out = test::capture_stdout(
      [&] { oos_block_penalty_check(X.data(), D.data(), offs.data(), wts, 3); });
  EXPECT_EQ(test::count_of(out, "G("), L);
  // One "max=" goes with each packed element and one more closes the output; rfind picks that last
  // one, which holds the two overall deviations.
  EXPECT_EQ(test::count_of(out, "max="), L + 1);
  const std::size_t last = out.rfind("max=");
  double gdev = 1.0, hdev = 1.0;
  ASSERT_EQ(std::sscanf(out.c_str() + last, "max=%lf,%lf", &gdev, &hdev), 2) << out;
  EXPECT_LE(gdev, 1e-8);
  EXPECT_LE(hdev, 1e-7);
  const dvec E = test::numbers_after(out, "E=", 1);
  ASSERT_EQ(E.size(), 1u);
  EXPECT_NEAR(E[0], reference_energy(X, D, offs, wts), 1e-8);
}

TEST_F(BlockdenPenaltyFit, NewtonReachesAStationaryPoint) {
  const std::vector<int> off = {0, 1, 3, 4};
  const dvec D =
      test::packed_with_spectrum(test::spectrum_basis(4, 12), {1, 1, 0, 0}, 4);
  // The fit starts at the reference itself, which is not stationary: the single pass further down
  // moves away from it.
  dvec X = D;
  const double tol = 5.960464477539063e-8;
  const std::string out = test::capture_stdout([&] {
    oos_block_penalty_newton(X.data(), D.data(), off.data(), wts, 3, 64, tol, 0.015625);
  });
  const EG g = energy(X, D, off, wts);
  // The last pass evaluates the point after the converged step.
  EXPECT_LE(test::max_abs_difference(g.G, dvec(10, 0.0)), tol) << out;
  const std::size_t last = out.rfind("It=");
  int it = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + last, "It=%d:", &it), 1);
  EXPECT_LT(it, 0);
  // A negative number marks the converged pass, and counting starts at 0. If the last line reads
  // It=-4, then 1 - (-4) = 5 lines must have been printed.
  EXPECT_EQ(test::count_of(out, "It="), 1 - it);
  // maxit = 0: nothing; maxit = 1 without convergence: one pass with a step.
  dvec Y = D;
  EXPECT_EQ(test::capture_stdout([&] {
              oos_block_penalty_newton(Y.data(), D.data(), off.data(), wts, 3, 0, tol, 0.015625);
            }),
            "");
  const std::string one = test::capture_stdout([&] {
    oos_block_penalty_newton(Y.data(), D.data(), off.data(), wts, 3, 1, tol, 0.015625);
  });
  EXPECT_EQ(test::count_of(one, "It="), 1);
  // The last argument bounds the change of each element in a step; the factor leaves room for
  // rounding. The check after it makes sure that a step was taken at all.
  EXPECT_LE(test::max_abs_difference(Y, D), 0.015625 * (1 + 1e-12));
  EXPECT_GT(test::max_abs_difference(Y, D), 0.0);
}

TEST_F(BlockdenPenaltyFit, ShiftedSquare) {
  const dvec A = test::random_symmetric(4, 14);
  DenseMat S = test::packed_to_dense(A, 4);
  // The reference is (A + I/4)^2, with the shift applied to the diagonal before squaring.
  for (int i = 0; i < 4; ++i) S[i + 4 * i] += 0.25;
  const dvec ref = test::dense_to_packed(test::dense_mul(S, S, 4, 4, 4), 4);
  dvec P(10);
  oos_packed_shift_square(P.data(), A.data(), 4);
  EXPECT_LT(test::max_abs_difference(P, ref), 1e-15);
}

TEST_F(BlockdenPenaltyFit, DriverFitsOrChecks) {
  const std::vector<int> off = {0, 1, 3, 4};
  const dvec H = test::random_symmetric(4, 15);
  const double p[3] = {0.5, 1.0, 0.25};
  const std::string fit =
      test::capture_stdout([&] { oos_block_penalty_fit(H.data(), off.data(), p, 2, 3, 0); });
  // The first two printed weights are 1 and the other three are p in order: 0.5, 1.0, 0.25.
  EXPECT_NE(fit.find(" N = 4  w =   1.00000000,   1.00000000,   0.50000000,   1.00000000,"
                     "   0.25000000\n"),
            std::string::npos)
      << fit;
  EXPECT_NE(fit.find("D0:"), std::string::npos);
  EXPECT_NE(fit.find("db: max="), std::string::npos);
  // A negative last argument selects the derivative check instead of the fit, so no iteration
  // lines may appear.
  const std::string chk =
      test::capture_stdout([&] { oos_block_penalty_fit(H.data(), off.data(), p, 2, 3, -5); });
  EXPECT_EQ(chk.find("It="), std::string::npos);
  double gdev = 1.0, hdev = 1.0;
  ASSERT_EQ(std::sscanf(chk.c_str() + chk.rfind("max="), "max=%lf,%lf", &gdev, &hdev), 2);
  EXPECT_LE(gdev, 1e-8);
  EXPECT_LE(hdev, 1e-7);
}

TEST_F(BlockdenPenaltyFit, RefusesBlocksBeyondTheWorkArrays) {
  // The second block has 18 - 1 = 17 functions, one more than the limit; the message counts blocks
  // from 1.
  const std::vector<int> off = {0, 1, 18};
  const int N = 18;
  const dvec X(N * (N + 1) / 2, 0.1);
  dvec G(X.size());
  for (int which = 0; which < 2; ++which) {
    // The refusal ends the process with status 1, so it has to happen in a child. Both entry
    // points, the energy and the driver, must give the same message.
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(16, 1);
      double E = 0.0;
      const double p[3] = {1, 1, 1};
      if (which == 0)
        oos_block_penalty_energy(&E, G.data(), X.data(), X.data(), off.data(), wts, 2);
      else
        oos_block_penalty_fit(X.data(), off.data(), p, 2, 2, 0);
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("block penalty fit: block 2 has 17 functions; the work arrays hold blocks"
                         " of at most 16"),
              std::string::npos)
        << r.out;
  }
}

} // namespace blockden_penalty_fit_test
} // namespace talvero
