// DIIS weights, their printout, and the record-level SCF pieces, checked
// against closed forms and plain-loop references.
#include "numeric/records/diis.hpp"
#include "diis_reference.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "../record_test_reference.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"
#include "jobs/record_names.hpp"
#include "properties/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <string>

namespace talvero {
namespace diis_test {
namespace {

using ref::Mat;
using namespace ref4c;

class Diis : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 16); }
};

TEST_F(Diis, CoefficientsOfSmallCases) {
  struct Case {
    int k;
    Mat B; // packed
    Mat w;
    int kept; // eigenvalues of B kept: fewer than k flags a singular B
  };
  const Case cases[] = {
      {1, {2.5}, {1.0}, 1},
      {1, {0.0}, {1.0}, 0},                          // fall-back
      {2, {1.0, 0.0, 4.0}, {0.8, 0.2}, 2},           // diag(1, 4)
      {2, {1.0, 1.0, 1.0}, {0.5, 0.5}, 1},           // identical error vectors
      {2, {4.0, -2.0, 1.0}, {2.0, -1.0}, 1},         // one-dimensional residuals 2, -1
      {3, {-1.0, 0.0, -1.0, 0.0, 0.0, -1.0}, {1.0 / 3, 1.0 / 3, 1.0 / 3}, 0}, // nothing kept
  };
  for (const Case& c : cases) {
    Mat w(c.k, -7.0);
    EXPECT_EQ(diis_coefficients(c.B.data(), w.data(), c.k), c.kept) << c.k;
    for (int i = 0; i < c.k; ++i) EXPECT_NEAR(w[i], c.w[i], 1e-14) << c.k << " " << i;
  }
  Mat none{-7.0};
  EXPECT_EQ(diis_coefficients(nullptr, none.data(), 0), 0);
  EXPECT_EQ(none[0], -7.0);
}

TEST_F(Diis, CoefficientsMatchTheLagrangeSolution) {
  // w = B^-1 u / (u^T B^-1 u) for a regular B, by Gaussian elimination.
  const int k = 5;
  const Mat Bp = ref::random_spd_packed(k, 77, 0.1);
  Mat A = ref::unpack(Bp, k), y(k, 1.0);
  for (int p = 0; p < k; ++p)
    for (int r = p + 1; r < k; ++r) {
      const double f = A[r + p * k] / A[p + p * k];
      for (int c = p; c < k; ++c) A[r + c * k] -= f * A[p + c * k];
      y[r] -= f * y[p];
    }
  for (int p = k - 1; p >= 0; --p) {
    for (int c = p + 1; c < k; ++c) y[p] -= A[p + c * k] * y[c];
    y[p] /= A[p + p * k];
  }
  double t = 0;
  for (double v : y) t += v;
  Mat w(k);
  diis_coefficients(Bp.data(), w.data(), k);
  for (int i = 0; i < k; ++i) EXPECT_NEAR(w[i], y[i] / t, 1e-12) << i;
}

// The weights with the error vectors scaled to unit length: the Lagrange
// solution of a regular B as diis_coefficients gives it, and also for
// orthogonal vectors of lengths 1, 1e-4 and 1e-8, where the minimiser puts
// all but 1e-8 of the weight on the shortest vector and diis_coefficients,
// which drops the eigenvalue 1e-16 of the unscaled overlaps, puts it on
// the middle one; a vector of length 0 takes the weight 1; two vectors of
// one direction and different lengths keep one eigenvalue.
TEST_F(Diis, ScaledCoefficientsKeepTheShortVectorsOfALongHistory) {
  const int k = 5;
  const Mat Bp = ref::random_spd_packed(k, 77, 0.1);
  Mat w(k), v(k);
  EXPECT_EQ(diis_coefficients_scaled(Bp.data(), w.data(), k), k);
  diis_coefficients(Bp.data(), v.data(), k);
  for (int i = 0; i < k; ++i) EXPECT_NEAR(w[i], v[i], 1e-12) << i;

  const Mat spread = {1.0, 0.0, 1e-8, 0.0, 0.0, 1e-16}; // diag(1, 1e-8, 1e-16)
  const double t = 1.0 + 1e8 + 1e16;
  const double exact[3] = {1.0 / t, 1e8 / t, 1e16 / t};
  Mat s3(3), p3(3);
  EXPECT_EQ(diis_coefficients_scaled(spread.data(), s3.data(), 3), 3);
  EXPECT_EQ(diis_coefficients(spread.data(), p3.data(), 3), 2);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(s3[i], exact[i], 1e-15 * (1.0 + exact[i])) << i;
  EXPECT_NEAR(p3[1], 1.0, 1e-7);
  EXPECT_EQ(p3[2], 0.0);

  const Mat zero = {2.0, 0.0, 0.0}; // the second vector vanishes
  Mat z(2, -7.0);
  EXPECT_EQ(diis_coefficients_scaled(zero.data(), z.data(), 2), 0);
  EXPECT_EQ(z[0], 0.0);
  EXPECT_EQ(z[1], 1.0);

  const Mat parallel = {4.0, 2e-3, 1e-6}; // residuals 2 e and 1e-3 e
  Mat q(2);
  EXPECT_EQ(diis_coefficients_scaled(parallel.data(), q.data(), 2), 1);
  EXPECT_NEAR(q[0] + q[1], 1.0, 1e-14);
  Mat none{-7.0};
  EXPECT_EQ(diis_coefficients_scaled(nullptr, none.data(), 0), 0);
  EXPECT_EQ(none[0], -7.0);
}

TEST_F(Diis, PrintsNewestFirstAroundTheCircle) {
  const double w[4] = {0.1, 0.2, 0.3, 0.4};
  EXPECT_EQ(test::capture_stdout([&] { diis_print(w, 2, 4); }),
            " diis:   0.30000   0.20000   0.10000   0.40000\n");
  EXPECT_EQ(test::capture_stdout([&] { diis_print(w, 3, 4); }),
            " diis:   0.40000   0.30000   0.20000   0.10000\n");
}

TEST_F(Diis, AcceleratesALinearFixedPointIteration) {
  // x = M x + b with M symmetric, eigenvalues in [-0.95, 0.95].
  const int n = 30, K = 8;
  const Mat Q = ref::orthonormalize(ref::random_values(n * n, 5), {}, n, n);
  const Mat lam = ref::random_values(n, 6, -0.95, 0.95);
  Mat QL = Q;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < n; ++i) QL[i + j * n] *= lam[j];
  const Mat M = ref::mul(QL, Q, n, n, n, false, true);
  const Mat b = ref::random_values(n, 7);
  auto f = [&](const Mat& x) {
    Mat y = ref::mul(M, x, n, n, 1);
    for (int i = 0; i < n; ++i) y[i] += b[i];
    return y;
  };
  auto norm = [&](const Mat& v) {
    double s = 0;
    for (double x : v) s += x * x;
    return std::sqrt(s);
  };
  const double tol = 1e-10;
  const int cap = 5000;

  int plain = 0;
  Mat x(n, 0.0);
  for (; plain < cap; ++plain) {
    const Mat y = f(x);
    Mat r(n);
    for (int i = 0; i < n; ++i) r[i] = y[i] - x[i];
    if (norm(r) < tol) break;
    x = y;
  }

  int accelerated = 0;
  std::vector<Mat> xs(K), rs(K);
  Mat B(K * (K + 1) / 2, 0.0);
  x.assign(n, 0.0);
  Mat fx;
  for (; accelerated < cap; ++accelerated) {
    fx = f(x);
    Mat r(n);
    for (int i = 0; i < n; ++i) r[i] = fx[i] - x[i];
    if (norm(r) < tol) break;
    const int s = accelerated % K, k = std::min(accelerated + 1, K);
    xs[s] = x;
    rs[s] = r;
    for (int i = 0; i < k; ++i) {
      double d = 0;
      for (int p = 0; p < n; ++p) d += r[p] * rs[i][p];
      B[ref::pk(s, i)] = d;
    }
    Mat Bk(B.begin(), B.begin() + k * (k + 1) / 2);
    Mat w(k);
    diis_coefficients(Bk.data(), w.data(), k);
    x.assign(n, 0.0);
    for (int i = 0; i < k; ++i)
      for (int p = 0; p < n; ++p) x[p] += w[i] * (xs[i][p] + rs[i][p]);
  }
  ASSERT_LT(plain, cap);
  ASSERT_LT(accelerated, cap);
  EXPECT_LT(3 * accelerated, plain) << "plain " << plain << ", DIIS " << accelerated;
  // The accelerated result solves (I - M) x = b.
  Mat r = f(x);
  for (int i = 0; i < n; ++i) r[i] -= x[i];
  EXPECT_LT(norm(r), tol);
}

// E = X^T (S D F - F D S) X with D = C C^T, as packed lower triangle.
Mat residual_reference(const Mat& F, const Mat& S, const Mat& C, const Mat& X, int n, int nocc) {
  const Mat D = ref::mul(C, C, n, nocc, n, false, true);
  const Mat SDF = ref::mul(ref::mul(S, D, n, n, n), F, n, n, n);
  const Mat FDS = ref::mul(ref::mul(F, D, n, n, n), S, n, n, n);
  Mat G(SDF.size());
  for (std::size_t i = 0; i < G.size(); ++i) G[i] = SDF[i] - FDS[i];
  return ref::pack(ref::mul(X, ref::mul(G, X, n, n, n), n, n, n, true), n);
}

TEST_F(Diis, ResidualRowAgainstTheCommutator) {
  struct Case {
    int n, nocc;
  };
  for (const Case c : {Case{5, 2}, Case{70, 33}}) {
    const int n = c.n, K = 4, s = 2, k = 4;
    const std::size_t L = static_cast<std::size_t>(n) * (n + 1) / 2;
    const Mat Fp = ref::random_sym_packed(n, 50u + n), Sp = ref::random_spd_packed(n, 51u + n);
    const Mat C = ref::random_values(static_cast<std::size_t>(n) * c.nocc, 52u + n);
    const Mat X = ref::random_values(static_cast<std::size_t>(n) * n, 53u + n);
    ref::put(rec::F, Fp);
    ref::put(rec::S, Sp);
    ref::put(rec::qm_C, C);
    ref::put(rec::X, X);
    const Mat H0 = ref::random_values(K * L, 54u + n);
    ref::put(rec::H, H0);
    Mat out(k, 0.0);
    diis_residual_row(rec::H, rec::F, rec::S, rec::qm_C, rec::X, out.data(), c.nocc, n, s, k);
    const Mat E = residual_reference(ref::unpack(Fp, n), ref::unpack(Sp, n), C, X, n, c.nocc);
    const Mat got = ref::get(rec::H, L, static_cast<std::int64_t>(s * L) * 8);
    EXPECT_LT(ref::max_diff(got, E), 1e-11 * n) << n;
    for (int i = 0; i < n; ++i) EXPECT_EQ(got[ref::pk(i, i)], 0.0);
    for (int i = 0; i < k; ++i) {
      double d = 0;
      for (std::size_t p = 0; p < L; ++p) d += E[p] * (i == s ? E[p] : H0[i * L + p]);
      EXPECT_NEAR(out[i], d, 1e-10 * std::fabs(d) + 1e-10) << i;
    }
    // The other slots are untouched.
    const Mat H = ref::get(rec::H, K * L);
    for (std::size_t p = 0; p < K * L; ++p)
      if (p / L != static_cast<std::size_t>(s)) {
        ASSERT_EQ(H[p], H0[p]) << p;
      }
    for (const char* r : {rec::H, rec::X, rec::qm_C, rec::S, rec::F}) rec_free(r);
  }
}

TEST_F(Diis, ExtrapolatedFockKeepsOrbitalIdentityAndSortsBlocks) {
  const int n = 6;
  const Mat C0 = ref::orthonormalize(ref::random_values(n * n, 61), {}, n, n);
  const double d[n] = {3.0, 2.0, 1.0, 5.0, 0.5, 4.0};
  Mat Dm(n * n, 0.0);
  const Mat noise = ref::unpack(ref::random_sym_packed(n, 62), n);
  for (int i = 0; i < n; ++i) Dm[i + i * n] = d[i];
  for (int i = 0; i < n * n; ++i) Dm[i] += 1e-3 * noise[i];
  const Mat F = ref::mul(C0, ref::mul(Dm, C0, n, n, n, false, true), n, n, n); // C Dm C^T
  const std::size_t L = static_cast<std::size_t>(n) * (n + 1) / 2;
  Mat H(3 * L, std::numeric_limits<double>::quiet_NaN());
  const Mat Fp = ref::pack(F, n);
  std::copy(Fp.begin(), Fp.end(), H.begin() + L);
  ref::put(rec::Fh, H);
  ref::put(rec::qm_C, C0);
  const double w[3] = {0.0, 1.0, 0.0}; // only slot 1 may be read
  diis_fock_extrapolate_diag(rec::Fh, rec::qm_C, rec::test::e, w, 1, 2, n, 3);
  const Mat C = ref::get(rec::qm_C, n * n), e = ref::get(rec::test::e, n);
  // Blocks {0}, {1, 2}, {3, 4, 5}, ascending inside each: new orbital i is
  // old orbital from[i].
  const int from[n] = {0, 2, 1, 4, 5, 3};
  const Mat ov = ref::mul(C0, C, n, n, n, true);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(e[i], d[from[i]], 1e-2) << i;
    EXPECT_GT(std::fabs(ov[from[i] + i * n]), 0.99) << i;
  }
  const Mat CtFC = ref::mul(C, ref::mul(F, C, n, n, n), n, n, n, true);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) EXPECT_NEAR(CtFC[i + j * n], i == j ? e[i] : 0.0, 1e-12);
}

TEST_F(Diis, FourComponentResidualAgainstPlainLoops) {
  const int n = 4, nocc = 3, s = 1;
  const FourComponentInput in = make_input(n, nocc, 1.5, 100);
  in.store();
  const std::size_t vlen = 28 * n * n + 8 * n * (n + 1) / 2;
  ref::put(rec::H, Mat(2 * vlen, 0.0));
  double norm = 0;
  const std::string out = test::capture_stdout(
      [&] { norm = diis_residual_4c(rec::H, rec::F, rec::test::P, rec::S, rec::qm_C, n, in.c, nocc, s); });
  const Mat want = residual_4c_reference(in);
  ASSERT_EQ(want.size(), vlen);
  const Mat got = ref::get(rec::H, vlen, static_cast<std::int64_t>(s * vlen) * 8);
  EXPECT_LT(ref::max_diff(got, want), 1e-11);
  double nn = 0;
  for (double x : want) nn += x * x;
  EXPECT_NEAR(norm, std::sqrt(nn), 1e-10);
  double printed = -1;
  ASSERT_EQ(std::sscanf(out.c_str(), "r(diis)=%lf", &printed), 1) << out;
  EXPECT_EQ(out.size(), 8u + 15u + 1u) << out;
  EXPECT_NEAR(printed, norm, 1e-9);
  // Slot 0 untouched.
  for (double x : ref::get(rec::H, vlen)) ASSERT_EQ(x, 0.0);
}

TEST_F(Diis, FourComponentResidualVanishesForEigenvectors) {
  // The blocks of the Fock operator form a symmetric 8n x 8n matrix A; its
  // generalised eigenvectors in the metric make every block of E vanish.
  const int n = 3, nocc = 4, N = 8 * n;
  FourComponentInput in = make_input(n, nocc, 0.7, 200);
  Mat A(static_cast<std::size_t>(N) * N, 0.0);
  for (const Term4c& t : kTerms) {
    const Mat B = in.op(t.mat);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        A[(t.dst - 1) * n + p + static_cast<std::size_t>((t.src - 1) * n + q) * N] +=
            t.sign * B[p + q * n];
  }
  ASSERT_LT(ref::max_diff(A, ref::mul(A, ref::identity(N), N, N, N, true)), 1e-15);
  // D^(-1/2) A D^(-1/2) with the diagonal metric D.
  Mat d(N);
  for (int a = 1; a <= 8; ++a)
    for (int p = 0; p < n; ++p) d[(a - 1) * n + p] = large(a) ? in.SL[p] : in.SS[p];
  Mat Ap(static_cast<std::size_t>(N) * (N + 1) / 2);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j)
      Ap[ref::pk(i, j)] = A[i + static_cast<std::size_t>(j) * N] / std::sqrt(d[i] * d[j]);
  Mat V(static_cast<std::size_t>(N) * N), w(N);
  eig_jacobi(Ap.data(), V.data(), w.data(), N, 0);
  for (int i = 0; i < nocc; ++i)
    for (int a = 1; a <= 8; ++a)
      for (int p = 0; p < n; ++p) {
        const int row = (a - 1) * n + p, q = (a - 1) / 2;
        in.raw[static_cast<std::size_t>(i) * 8 * n + 2 * q * n + 2 * p + (a - 1) % 2] =
            V[row + static_cast<std::size_t>(i) * N] / std::sqrt(d[row]);
      }
  in.store();
  ref::put(rec::H, Mat(28 * n * n + 8 * n * (n + 1) / 2, 1.0));
  double norm = -1;
  test::capture_stdout([&] { norm = diis_residual_4c(rec::H, rec::F, rec::test::P, rec::S, rec::qm_C, n, in.c, nocc, 0); });
  EXPECT_LT(norm, 1e-12);
}

} // namespace
}  // namespace diis_test
} // namespace talvero
