// Sylvester solves through packed Kronecker sums and the packed-block model
// density: closed forms for scalar and scaled-identity operands, the matrix
// equation itself checked densely, derivatives against central differences
// and against each other (directional, full Jacobian, reverse gradient), the
// adjoint pairing of the Kronecker-sum kernels, the trace of the density, an
// idempotent projector from |F - m| blocks, and the stops on singular data.
#include "analysis/mbf_fock/mbfx_packed_model.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

#include <unistd.h>

namespace talvero {
namespace mbfx_packed_model_test {

using dvec = std::vector<double>;
using test::dense_at;
using test::dense_mul;
using test::packed_at;

int tri(int n) { return n * (n + 1) / 2; }

// Death-test statements print their message on standard output; send it to
// standard error, where the death test reads it.
void to_stderr() {
  std::fflush(stdout);
  dup2(2, 1);
}

class MbfxPackedModel : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// Packed positive definite matrix of order n (seeded).
dvec positive_packed(int n, unsigned seed) {
  return test::dense_to_packed(test::random_positive_definite(n, seed, 0.3), n);
}

// A X + X B + Q for dense X, Q (m x n) and packed A, B.
dvec sylvester_residual(const dvec& X, const dvec& Q, const dvec& A, const dvec& B, int m, int n) {
  dvec r = dense_mul(test::packed_to_dense(A, m), X, m, m, n);
  const dvec xb = dense_mul(X, test::packed_to_dense(B, n), m, n, n);
  for (std::size_t k = 0; k < r.size(); ++k) r[k] += xb[k] + Q[k];
  return r;
}

// Full-matrix Frobenius product of two packed symmetric matrices of order n.
double packed_frobenius(const dvec& a, const dvec& b, int n) {
  double s = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) s += (p == q ? 1.0 : 2.0) * a[packed_at(p, q)] * b[packed_at(p, q)];
  return s;
}

double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t k = 0; k < a.size(); ++k) s += a[k] * b[k];
  return s;
}

TEST_F(MbfxPackedModel, SylvesterClosedFormsForScaledIdentities) {
  struct Case {
    int m, n;
    double alpha, beta;
  };
  for (const Case c : {Case{1, 1, 0.7, 1.9}, Case{3, 2, 1.3, 0.4}}) {
    const int a = c.m * c.n;
    dvec A(tri(c.m), 0.0), B(tri(c.n), 0.0), dA(tri(c.m), 0.0), dB(tri(c.n), 0.0);
    for (int p = 0; p < c.m; ++p) A[packed_at(p, p)] = c.alpha, dA[packed_at(p, p)] = 1.0;
    for (int p = 0; p < c.n; ++p) B[packed_at(p, p)] = c.beta;
    const dvec Q = test::random_values(a, 11);
    const double s = c.alpha + c.beta;
    dvec X(a), dX(a), JA(tri(c.m) * a), JB(tri(c.n) * a);
    oos_sylvester_solve(X.data(), Q.data(), A.data(), B.data(), c.m, c.n);
    oos_sylvester_solve_deriv(dX.data(), Q.data(), A.data(), B.data(), dA.data(), dB.data(), c.m,
                              c.n);
    for (int k = 0; k < a; ++k) {
      EXPECT_NEAR(X[k], -Q[k] / s, 1e-14);
      EXPECT_NEAR(dX[k], Q[k] / (s * s), 1e-14);
    }
    if (a == 1) {
      oos_sylvester_solve_jacobian(X.data(), JA.data(), JB.data(), Q.data(), A.data(), B.data(), 1,
                                   1);
      EXPECT_NEAR(X[0], -Q[0] / s, 1e-15);
      EXPECT_NEAR(JA[0], Q[0] / (s * s), 1e-15);
      EXPECT_NEAR(JB[0], Q[0] / (s * s), 1e-15);
    }
  }
}

TEST_F(MbfxPackedModel, SylvesterSolvesTheMatrixEquation) {
  for (const auto& [m, n] : {std::pair{3, 2}, std::pair{2, 4}, std::pair{1, 3}}) {
    const dvec A = positive_packed(m, 3), B = positive_packed(n, 5);
    const dvec Q = test::random_values(m * n, 7);
    dvec X(m * n);
    oos_sylvester_solve(X.data(), Q.data(), A.data(), B.data(), m, n);
    for (double r : sylvester_residual(X, Q, A, B, m, n)) EXPECT_NEAR(r, 0.0, 1e-13);
  }
}

// Directional derivative against central differences of the solve (step
// 1e-4, error of order step squared), the Jacobian against the directional
// derivative along unit directions, and the reverse gradient against the
// Jacobian (the pairing <Y, dX/dk>, doubled off the diagonal).
TEST_F(MbfxPackedModel, SylvesterDerivativesAgree) {
  const int m = 3, n = 2, a = m * n, cA = tri(m), cB = tri(n);
  const dvec A = positive_packed(m, 21), B = positive_packed(n, 22);
  const dvec Q = test::random_values(a, 23), Y = test::random_values(a, 24);
  const dvec dA = test::random_values(cA, 25), dB = test::random_values(cB, 26);

  dvec dX(a), Xp(a), Xm(a);
  oos_sylvester_solve_deriv(dX.data(), Q.data(), A.data(), B.data(), dA.data(), dB.data(), m, n);
  const double h = 1e-4;
  dvec Ap = A, Am = A, Bp = B, Bm = B;
  for (int k = 0; k < cA; ++k) Ap[k] += h * dA[k], Am[k] -= h * dA[k];
  for (int k = 0; k < cB; ++k) Bp[k] += h * dB[k], Bm[k] -= h * dB[k];
  oos_sylvester_solve(Xp.data(), Q.data(), Ap.data(), Bp.data(), m, n);
  oos_sylvester_solve(Xm.data(), Q.data(), Am.data(), Bm.data(), m, n);
  for (int k = 0; k < a; ++k) EXPECT_NEAR(dX[k], (Xp[k] - Xm[k]) / (2 * h), 1e-7);

  dvec X(a), JA(cA * a), JB(cB * a);
  oos_sylvester_solve_jacobian(X.data(), JA.data(), JB.data(), Q.data(), A.data(), B.data(), m, n);
  dvec X0(a);
  oos_sylvester_solve(X0.data(), Q.data(), A.data(), B.data(), m, n);
  EXPECT_LT(test::dense_max_diff(X, X0), 1e-15);

  dvec gA(cA, 0.0), gB(cB, 0.0);
  oos_sylvester_solve_adjoint(gA.data(), gB.data(), Q.data(), Y.data(), A.data(), B.data(), m, n);
  for (int k = 0; k < cA + cB; ++k) {
    dvec e(cA + cB, 0.0);
    e[k] = 1.0;
    oos_sylvester_solve_deriv(dX.data(), Q.data(), A.data(), B.data(), e.data(), e.data() + cA, m,
                              n);
    const double* J = k < cA ? JA.data() + k * a : JB.data() + (k - cA) * a;
    for (int r = 0; r < a; ++r) EXPECT_NEAR(J[r], dX[r], 1e-14);
    const dvec Jk(J, J + a);
    // Packed position k: diagonal when it is the last of its row.
    const int local = k < cA ? k : k - cA;
    int row = 0;
    while (tri(row + 1) <= local) ++row;
    const bool diagonal = local == tri(row) + row;
    const double g = k < cA ? gA[local] : gB[local];
    EXPECT_NEAR((diagonal ? 1.0 : 2.0) * g, dot(Y, Jk), 1e-13);
  }
}

// The partial traces are the adjoint of the Kronecker-sum kernel; applied to
// the Kronecker sum itself they give n A + (Tr B) I and m B + (Tr A) I.
TEST_F(MbfxPackedModel, KroneckerPartialTracesAreTheAdjoint) {
  const int m = 3, n = 2, a = m * n;
  const dvec A = test::random_symmetric(m, 31), B = test::random_symmetric(n, 32);
  dvec K(tri(a), 0.0);
  mbfx_packed_kronecker_sum_add(K.data(), A.data(), B.data(), m, n);
  dvec gA(tri(m), 0.0), gB(tri(n), 0.0);
  oos_kronecker_sum_partial_traces(K.data(), gA.data(), gB.data(), m, n);
  double trA = 0.0, trB = 0.0;
  for (int p = 0; p < m; ++p) trA += A[packed_at(p, p)];
  for (int p = 0; p < n; ++p) trB += B[packed_at(p, p)];
  for (int p = 0; p < m; ++p)
    for (int q = 0; q <= p; ++q)
      EXPECT_NEAR(gA[packed_at(p, q)], n * A[packed_at(p, q)] + (p == q ? trB : 0.0), 1e-14);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      EXPECT_NEAR(gB[packed_at(p, q)], m * B[packed_at(p, q)] + (p == q ? trA : 0.0), 1e-14);

  // Dot-product test with a random H.
  const dvec H = test::random_symmetric(a, 33);
  dvec hA(tri(m), 0.0), hB(tri(n), 0.0);
  oos_kronecker_sum_partial_traces(H.data(), hA.data(), hB.data(), m, n);
  EXPECT_NEAR(packed_frobenius(H, K, a), packed_frobenius(hA, A, m) + packed_frobenius(hB, B, n),
              1e-13);

  // The Kronecker sum applied to vec X is A X + X B.
  const dvec X = test::random_values(a, 34);
  const dvec Kd = test::packed_to_dense(K, a);
  const dvec kx = dense_mul(Kd, X, a, a, 1);
  const dvec ref = sylvester_residual(X, dvec(a, 0.0), A, B, m, n);
  EXPECT_LT(test::dense_max_diff(kx, ref), 1e-14);
}

TEST_F(MbfxPackedModel, DerivativeCheckReportsRoundingLevel) {
  const int m = 2, n = 2;
  const dvec A = positive_packed(m, 41), B = positive_packed(n, 42);
  const dvec Q = test::random_values(m * n, 43);
  testing::internal::CaptureStdout();
  oos_sylvester_derivative_check(Q.data(), A.data(), B.data(), m, n);
  const std::string out = testing::internal::GetCapturedStdout();
  std::istringstream in(out);
  int count = 0;
  for (std::string line; std::getline(in, line);)
    if (line.rfind("max=", 0) == 0) {
      ++count;
      EXPECT_LT(std::strtod(line.c_str() + 4, nullptr), 1e-13) << line;
    }
  EXPECT_EQ(count, tri(m) + tri(n));
  EXPECT_NE(out.find("  1:\n"), std::string::npos);
}

TEST_F(MbfxPackedModel, SingularKroneckerSumStops) {
  // A = diag(1, -1), B = 1: the eigenvalue sum -1 + 1 vanishes.
  const dvec A = {1.0, 0.0, -1.0}, B = {1.0}, Q = {1.0, 1.0};
  dvec X(2);
  EXPECT_EXIT(to_stderr(); oos_sylvester_solve(X.data(), Q.data(), A.data(), B.data(), 2, 1),
              testing::ExitedWithCode(1), "singular");
}

// Dense block (r0.., c0..) of a packed symmetric matrix.
dvec packed_block(const dvec& P, int r0, int c0, int nr, int nc) {
  dvec b(static_cast<std::size_t>(nr) * nc);
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r) b[dense_at(r, c, nr)] = P[packed_at(r0 + r, c0 + c)];
  return b;
}

TEST_F(MbfxPackedModel, OneBlockScaledIdentityClosedForm) {
  const int n = 3;
  const double alpha = 1.7, N = 1.2;
  const dvec F = test::random_symmetric(n, 51);
  dvec Dq(tri(n), 0.0);
  for (int p = 0; p < n; ++p) Dq[packed_at(p, p)] = alpha;
  const int offs[] = {0, n};
  double trF = 0.0;
  for (int p = 0; p < n; ++p) trF += F[packed_at(p, p)];
  for (int flag : {1, 0}) {
    dvec D(tri(n), 9.0);
    double mu = 0.0;
    oos_packed_block_density(D.data(), F.data(), Dq.data(), &mu, offs, 1, N, flag);
    const double c = (N - n / 2.0 + trF / (2 * alpha)) / n;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        const double f = F[packed_at(p, q)];
        const double ref = flag == 1 ? (p == q ? 0.5 + c : 0.0) - f / (2 * alpha)
                                     : -(f - (p == q ? trF / n : 0.0)) / (2 * alpha);
        EXPECT_NEAR(D[packed_at(p, q)], ref, 1e-14) << flag;
      }
    EXPECT_NEAR(mu, flag == 1 ? -2 * alpha * c : -trF / n, 1e-14);
  }
}

// Blocks of sizes 1, 2 and 3: every block of D solves its Sylvester equation
// (the diagonal ones with F_bb + mu I and the half shift), the trace meets
// the target (flag 1) or the diagonal blocks are traceless in all (flag 0),
// and leaving out the multiplier pointer changes nothing.
TEST_F(MbfxPackedModel, BlocksSolveTheirEquationsAndTheTraceHolds) {
  const int offs[] = {0, 1, 3, 6};
  const int G = 3, n = 6;
  const dvec F = test::random_symmetric(n, 61);
  dvec Dq;
  for (int b = 0; b < G; ++b) {
    const dvec Ab = positive_packed(offs[b + 1] - offs[b], 62 + b);
    Dq.insert(Dq.end(), Ab.begin(), Ab.end());
  }
  const double N = 2.5;
  for (int flag : {1, 0}) {
    dvec D(tri(n)), D2(tri(n), -3.0);
    double mu = 0.0;
    oos_packed_block_density(D.data(), F.data(), Dq.data(), &mu, offs, G, N, flag);
    oos_packed_block_density(D2.data(), F.data(), Dq.data(), nullptr, offs, G, N, flag);
    EXPECT_EQ(D, D2);
    double tr = 0.0;
    for (int p = 0; p < n; ++p) tr += D[packed_at(p, p)];
    EXPECT_NEAR(tr, flag == 1 ? N : 0.0, 1e-13);
    int qi = 0;
    for (int i = 0; i < G; ++i) {
      const int ni = offs[i + 1] - offs[i];
      const dvec Ai(Dq.begin() + qi, Dq.begin() + qi + tri(ni));
      int qj = 0;
      for (int j = 0; j <= i; ++j) {
        const int nj = offs[j + 1] - offs[j];
        const dvec Aj(Dq.begin() + qj, Dq.begin() + qj + tri(nj));
        dvec X = packed_block(D, offs[j], offs[i], nj, ni);
        dvec Q = packed_block(F, offs[j], offs[i], nj, ni);
        if (i == j)
          for (int p = 0; p < ni; ++p) {
            X[dense_at(p, p, ni)] -= flag == 1 ? 0.5 : 0.0;
            Q[dense_at(p, p, ni)] += mu;
          }
        for (double r : sylvester_residual(X, Q, Aj, Ai, nj, ni)) EXPECT_NEAR(r, 0.0, 1e-13);
        qj += tri(nj);
      }
      qi += tri(ni);
    }
  }
}

// One block with A = |F - m I|: the density is the projector on the
// eigenvectors of F below m, so it is idempotent with the trace of their
// count, and the multiplier is -m.
TEST_F(MbfxPackedModel, AbsoluteShiftedBlockGivesAProjector) {
  const int n = 4;
  const dvec F = test::random_symmetric(n, 71);
  dvec w, V;
  test::jacobi_eigen(test::packed_to_dense(F, n), n, w, &V);
  const double m = 0.5 * (w[1] + w[2]);
  dvec Aabs(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        Aabs[dense_at(p, q, n)] += std::fabs(w[k] - m) * V[dense_at(p, k, n)] * V[dense_at(q, k, n)];
  const dvec Dq = test::dense_to_packed(Aabs, n);
  const int offs[] = {0, n};
  dvec D(tri(n));
  double mu = 0.0;
  oos_packed_block_density(D.data(), F.data(), Dq.data(), &mu, offs, 1, 2.0, 1);
  EXPECT_NEAR(mu, -m, 1e-12);
  const dvec Dd = test::packed_to_dense(D, n);
  EXPECT_LT(test::dense_max_diff(dense_mul(Dd, Dd, n, n, n), Dd), 1e-12);
}

TEST_F(MbfxPackedModel, DensityWithoutBlocksStops) {
  const int offs[] = {0};
  double mu = 0.0;
  EXPECT_EXIT(to_stderr(); oos_packed_block_density(nullptr, nullptr, nullptr, &mu, offs, 0, 1.0, 1),
              testing::ExitedWithCode(1), "no trace multiplier");
}

} // namespace mbfx_packed_model_test
} // namespace talvero
