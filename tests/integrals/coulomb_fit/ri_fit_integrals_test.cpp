// In-memory fitted three-index integrals: the metric inverse in each
// inversion mode against dense identities on random positive-definite
// matrices, the factor applied blockwise against the plain product, the
// three-index columns against the slow quadrature reference of (P|mn), and
// the fitted tensor against the exact metric solve on a real fit metric.
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"

#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "molecule/basis_record.hpp"

#include "fit_projection_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace talvero::test {
namespace ri_fit_integrals_test {
namespace {

using i64 = std::int64_t;

// Dense row-major M x M matrix of a packed symmetric one.
std::vector<double> unpack(const std::vector<double>& P, int M) {
  std::vector<double> A(static_cast<std::size_t>(M) * M);
  for (int i = 0; i < M; ++i)
    for (int j = 0; j < M; ++j) A[i * M + j] = packed_at(P.data(), i, j);
  return A;
}

std::vector<double> product(const std::vector<double>& A, const std::vector<double>& B, int M) {
  std::vector<double> C(static_cast<std::size_t>(M) * M, 0.0);
  for (int i = 0; i < M; ++i)
    for (int k = 0; k < M; ++k)
      for (int j = 0; j < M; ++j) C[i * M + j] += A[i * M + k] * B[k * M + j];
  return C;
}

// Packed V = Q diag(ev) Q^T with a random orthogonal Q (Gram-Schmidt).
std::vector<double> spd_with_spectrum(const std::vector<double>& ev, unsigned seed) {
  const int M = static_cast<int>(ev.size());
  std::vector<double> Q = random_vec(static_cast<std::size_t>(M) * M, seed);
  for (int k = 0; k < M; ++k) {
    double* q = Q.data() + k * M;
    for (int j = 0; j < k; ++j) {
      const double* p = Q.data() + j * M;
      double d = 0.0;
      for (int i = 0; i < M; ++i) d += p[i] * q[i];
      for (int i = 0; i < M; ++i) q[i] -= d * p[i];
    }
    double n = 0.0;
    for (int i = 0; i < M; ++i) n += q[i] * q[i];
    for (int i = 0; i < M; ++i) q[i] /= std::sqrt(n);
  }
  std::vector<double> V(static_cast<std::size_t>(M) * (M + 1) / 2, 0.0);
  for (int a = 0; a < M; ++a)
    for (int b = 0; b <= a; ++b) {
      double s = 0.0;
      for (int k = 0; k < M; ++k) s += Q[k * M + a] * ev[k] * Q[k * M + b];
      V[static_cast<std::size_t>(a) * (a + 1) / 2 + b] = s;
    }
  return V;
}

TEST(RiMetricInverse, ModesAgainstDenseIdentities) {
  init_runtime(32, 4);
  const int M = 37;
  std::vector<double> ev(M);
  for (int k = 0; k < M; ++k) ev[k] = std::pow(10.0, -6.0 + 7.0 * k / (M - 1)); // 1e-6 ... 10
  const std::vector<double> V = spd_with_spectrum(ev, 5);
  const std::vector<double> Vd = unpack(V, M);
  struct Case {
    int mode;
    double t;
    int dropped;  // eigenvalues below t (eigen mode)
    double shift; // (V + shift I) X = I for the factor modes
  } cases[] = {{0, 0.5, 0, 0.0}, {1, 0.0, 0, 0.0}, {2, 1e-3, 0, 1e-3},
               {1, 0.25, 0, 0.25}, {-1, 1e-8, 0, 0.0}, {-1, 2e-4, 0, 0.0}};
  for (Case c : cases) {
    if (c.mode < 0) c.dropped = static_cast<int>(std::count_if(ev.begin(), ev.end(),
                                                               [&](double v) { return v < c.t; }));
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " t " << c.t);
    const ri_metric_factor_rec f = ri_metric_factor(V.data(), M, c.mode, c.t);
    EXPECT_EQ(f.dropped, c.dropped);
    EXPECT_EQ(f.naux, M - c.dropped);
    std::vector<double> X(V.size());
    ri_metric_inverse_from_factor(X.data(), f);
    std::vector<double> A = Vd;
    for (int i = 0; i < M; ++i) A[i * M + i] += c.shift;
    const std::vector<double> AX = product(A, unpack(X, M), M);
    if (c.dropped == 0) {
      for (int i = 0; i < M; ++i)
        for (int j = 0; j < M; ++j)
          EXPECT_NEAR(AX[i * M + j], i == j ? 1.0 : 0.0, 1e-7) << i << " " << j;
    } else {
      // V X is the projector onto the kept eigenvectors: trace M - dropped,
      // and X V X = X.
      double tr = 0.0;
      for (int i = 0; i < M; ++i) tr += AX[i * M + i];
      EXPECT_NEAR(tr, M - c.dropped, 1e-8);
      const std::vector<double> XVX = product(unpack(X, M), AX, M);
      const std::vector<double> Xd = unpack(X, M);
      for (std::size_t k = 0; k < Xd.size(); ++k) EXPECT_NEAR(XVX[k], Xd[k], 1e-7 * 5e3);
    }
  }
}

// The factor applied to a block (lower-triangular blockwise in place, or
// the dense eigen factor) equals the plain product W T.
TEST(RiMetricInverse, FactorAppliedEqualsPlainProduct) {
  init_runtime(32, 4);
  for (int M : {5, 64, 150}) {
    std::vector<double> ev(M);
    for (int k = 0; k < M; ++k) ev[k] = 0.01 + k;
    const std::vector<double> V = spd_with_spectrum(ev, 11 + M);
    for (int mode : {0, -1}) {
      const ri_metric_factor_rec f = ri_metric_factor(V.data(), M, mode, 0.5);
      const i64 ncol = 13;
      const std::vector<double> Tv = random_vec(static_cast<std::size_t>(M) * ncol, 3);
      const large_vector T(Tv.begin(), Tv.end());
      const large_vector B = ri_apply_metric_factor(T, f, ncol);
      ASSERT_EQ(B.size(), static_cast<std::size_t>(f.naux * ncol));
      for (int a = 0; a < f.naux; ++a)
        for (i64 c = 0; c < ncol; ++c) {
          double s = 0.0;
          for (int P = 0; P < M; ++P) s += f.W[static_cast<i64>(a) * M + P] * T[P * ncol + c];
          EXPECT_NEAR(B[a * ncol + c], s, 1e-10 * (1.0 + std::fabs(s))) << M << " " << mode;
        }
    }
  }
}

FitSystem two_atoms() {
  return FitSystem({0.0, 0.0, 0.0, 0.4, -0.3, 1.5}, {0, 1}, orbital_elements(), fit_elements());
}

// Every (P|mn), m >= n, against the quadrature reference.
TEST(RiFitIntegrals, ThreeIndexColumnsMatchReference) {
  init_runtime(32, 4);
  const FitSystem sys = two_atoms();
  std::vector<i64> cols;
  const large_vector T = ri_three_index_columns(sys.orbital, sys.fit, 0.0, cols);
  const int nb = sys.nbf(), nf = sys.nfit();
  ASSERT_EQ(cols.size(), sys.packed());
  const std::vector<double> ref = sys.reference_tensor();
  const i64 ncol = static_cast<i64>(cols.size());
  for (int P = 0; P < nf; ++P)
    for (i64 c = 0; c < ncol; ++c) {
      const int m = static_cast<int>((std::sqrt(8.0 * cols[c] + 1.0) - 1.0) / 2.0);
      const int n = static_cast<int>(cols[c] - i64{m} * (m + 1) / 2);
      const double r = ref[(static_cast<std::size_t>(P) * nb + m) * nb + n];
      EXPECT_NEAR(T[P * ncol + c], r, 1e-9 * (1.0 + std::fabs(r))) << P << " " << m << " " << n;
    }
}

// The fitted tensor of the driver: sum_Q B_Q,mn B_Q,ls equals the
// fitted four-index integral (mn|P) V^-1 (Q|ls) formed with the packed
// inverse of the real metric.
TEST(RiFitIntegrals, FittedTensorReproducesMetricSolve) {
  init_runtime(32, 4);
  const FitSystem sys = two_atoms();
  const int nf = sys.nfit();
  std::vector<double> V(static_cast<std::size_t>(nf) * (nf + 1) / 2);
  int2e_aux_coulomb_metric(V.data(), sys.fit, 0, 0.0);
  const ri_metric_factor_rec f = ri_metric_factor(V.data(), nf, 0, 0.0);
  std::vector<double> Vinv(V.size());
  ri_metric_inverse_from_factor(Vinv.data(), f);
  const ri_fit_tensor t = ri_fit_tensor_build(sys.orbital, sys.fit, f, 1e-14);
  ASSERT_EQ(t.q1 - t.q0, nf);
  std::vector<i64> cols;
  const large_vector T = ri_three_index_columns(sys.orbital, sys.fit, 0.0, cols);
  const i64 np = t.npair;
  for (i64 x : {i64{0}, np / 3, np - 1})
    for (i64 y : {i64{1}, np / 2, np - 2}) {
      double fitted = 0.0, direct = 0.0;
      for (int Q = 0; Q < nf; ++Q) fitted += t.B[Q * np + x] * t.B[Q * np + y];
      for (int P = 0; P < nf; ++P)
        for (int Q = 0; Q < nf; ++Q) direct += T[P * np + x] * packed_at(Vinv.data(), P, Q) * T[Q * np + y];
      EXPECT_NEAR(fitted, direct, 1e-9 * (1.0 + std::fabs(direct))) << x << " " << y;
    }
}

} // namespace
}  // namespace ri_fit_integrals_test
} // namespace talvero::test
