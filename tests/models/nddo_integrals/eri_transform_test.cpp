// Four-index transformations of the pair-packed supermatrix against a
// direct quadruple sum, the directional derivative against central
// differences, and the reverse derivative against the directional one.
#include "models/nddo_integrals/eri_transform.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <vector>

namespace talvero {
namespace eri_transform_test {
namespace {

using Vec = std::vector<double>;

// Position of (pq|rs) in the pair-packed supermatrix.
std::size_t super_index(int p, int q, int r, int s) {
  // Callers pass all four indices in any order, so the packed position must not depend on the
  // order within a pair or on which pair comes first.
  return test::packed_at(test::packed_at(p, q), test::packed_at(r, s));
}
std::size_t super_size(int N) {
  // For N = 4 there are np = 10 pairs and 10 * 11 / 2 = 55 packed elements, against 256 in the
  // dense array.
  const std::size_t np = static_cast<std::size_t>(N) * (N + 1) / 2;
  return np * (np + 1) / 2;
}
std::size_t q4(int p, int q, int r, int s, int N) {
  // The first index runs fastest: for N = 4, (1, 2, 3, 0) lies at 1 + 4 * (2 + 4 * 3) = 57.
  return static_cast<std::size_t>(p) + N * (q + static_cast<std::size_t>(N) * (r + static_cast<std::size_t>(N) * s));
}

// (pq|rs)' = sum Q_ip Q_jq Q_kr Q_ls (ij|kl), term by term.
Vec reference_transform(const Vec& A, const Vec& Q, int N) {
  Vec out(A.size(), 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s <= r; ++s) {
          // Together with q <= p and s <= r this leaves one quadruple for each packed element, so
          // nothing is computed or written twice.
          if (test::packed_at(r, s) > test::packed_at(p, q)) continue;
          // Q is stored by columns, with the old function as row and the new one as column. All
          // N^4 old quadruples are summed, so no permutation weights are needed.
          double v = 0.0;
          for (int i = 0; i < N; ++i)
            for (int j = 0; j < N; ++j)
              for (int k = 0; k < N; ++k)
                for (int l = 0; l < N; ++l)
                  v += Q[i + N * p] * Q[j + N * q] * Q[k + N * r] * Q[l + N * s] *
                       A[super_index(i, j, k, l)];
          out[super_index(p, q, r, s)] = v;
        }
  return out;
}

// Sum over all N^4 quadruples of X_pqrs Y_pqrs for two supermatrices.
double full_dot(const Vec& X, const Vec& Y, int N) {
  double s = 0.0;
  // The sum is unrestricted, so a packed element counts once for each distinct ordering of its
  // indices: (00|00) once, (10|32) eight times.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int t = 0; t < N; ++t) s += X[super_index(p, q, r, t)] * Y[super_index(p, q, r, t)];
  return s;
}

TEST(NddoEriTransform, DenseExpansionAndTransform) {
  test::init_runtime(16, 8);
  const int N = 4;
  const Vec A = test::random_values(super_size(N), 1);
  Vec X(static_cast<std::size_t>(N) * N * N * N);
  nddo_eri_to_dense(X.data(), A.data(), N);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) ASSERT_EQ(X[q4(p, q, r, s, N)], A[super_index(p, q, r, s)]);
  Vec back(A.size(), 0.0);
  nddo_eri_from_dense(back.data(), X.data(), N);
  // Exact equality is meant: expansion and packing only move values, so there is no rounding to
  // allow for.
  EXPECT_EQ(back, A);

  Vec T = A;
  // The transform works in place. With the identity it must return A exactly, which also leaves T
  // ready as the input of the next transform.
  nddo_eri_transform(T.data(), test::dense_identity(N).data(), N);
  EXPECT_EQ(T, A);
  // A random Q is neither symmetric nor orthogonal, so swapping its rows and columns would change
  // the result.
  const Vec Q = test::random_values(static_cast<std::size_t>(N) * N, 2);
  nddo_eri_transform(T.data(), Q.data(), N);
  EXPECT_LT(test::dense_max_diff(T, reference_transform(A, Q, N)), 1e-13);
}

TEST(NddoEriTransform, DirectionalDerivative) {
  test::init_runtime(16, 8);
  const int N = 4;
  const Vec A = test::random_values(super_size(N), 3), Q = test::random_values(16, 4),
            dQ = test::random_values(16, 5), dA0 = test::random_values(super_size(N), 6);
  // dA = 0: the central difference along dQ.
  Vec T = A, dT(A.size(), 0.0);
  // dT enters as the derivative of the untransformed integrals, zero here, and leaves as that of
  // the transformed ones, while T is transformed in place.
  nddo_eri_transform_deriv(T.data(), dT.data(), Q.data(), dQ.data(), N);
  EXPECT_LT(test::dense_max_diff(T, reference_transform(A, Q, N)), 1e-13);
  // The truncation error goes as h squared, about 1e-10, and rounding as 1e-16 / h, about 1e-11,
  // both well below the 1e-8 allowed.
  const double h = 1e-5;
  Vec Qp = Q, Qm = Q;
  for (int k = 0; k < 16; ++k) {
    Qp[k] += h * dQ[k];
    Qm[k] -= h * dQ[k];
  }
  Vec Tp = A, Tm = A;
  nddo_eri_transform(Tp.data(), Qp.data(), N);
  nddo_eri_transform(Tm.data(), Qm.data(), N);
  for (std::size_t k = 0; k < T.size(); ++k) EXPECT_NEAR(dT[k], (Tp[k] - Tm[k]) / (2 * h), 1e-8);
  // dQ = 0: the transform of dA.
  Vec T2 = A, dA = dA0;
  const Vec zero(16, 0.0);
  nddo_eri_transform_deriv(T2.data(), dA.data(), Q.data(), zero.data(), N);
  EXPECT_LT(test::dense_max_diff(dA, reference_transform(dA0, Q, N)), 1e-13);
}

TEST(NddoEriTransform, ReverseDerivative) {
  test::init_runtime(32, 8);
  const int N = 4;
  const Vec A = test::random_values(super_size(N), 7), Q = test::random_values(16, 8),
            Gamma = test::random_values(super_size(N), 9);
  // G starts at 0.5 rather than 0 to show that the adjoint adds to what is there; Gao is replaced
  // in place.
  Vec Gao = Gamma, G(16, 0.5);
  nddo_eri_transform_adjoint(Gao.data(), A.data(), Q.data(), G.data(), N);
  // Gamma_ao is the back-transform with Q^T in place of Q.
  EXPECT_LT(test::dense_max_diff(Gao, reference_transform(Gamma, test::dense_transpose(Q, N, N), N)),
            1e-13);
  // sum G dQ equals sum Gamma dA' for every direction dQ.
  for (unsigned seed : {10u, 11u, 12u}) {
    const Vec dQ = test::random_values(16, seed);
    Vec T = A, dT(A.size(), 0.0);
    nddo_eri_transform_deriv(T.data(), dT.data(), Q.data(), dQ.data(), N);
    double reverse = 0.0;
    // The starting 0.5 is taken off so that only the adjoint's own contribution is compared.
    for (int k = 0; k < 16; ++k) reverse += (G[k] - 0.5) * dQ[k];
    // The gradient is defined for the sum over all quadruples; a plain dot product of the packed
    // arrays would weight the elements differently.
    const double forward = full_dot(Gamma, dT, N);
    EXPECT_NEAR(reverse, forward, 1e-11 * (1 + std::fabs(forward)));
  }
  // Q = 1: Gamma_ao = Gamma and G_ip = 4 sum_qrs A_iqrs Gamma_pqrs.
  Vec Gi = Gamma, G1(16, 0.0);
  nddo_eri_transform_adjoint(Gi.data(), A.data(), test::dense_identity(N).data(), G1.data(), N);
  EXPECT_EQ(Gi, Gamma);
  for (int i = 0; i < N; ++i)
    for (int p = 0; p < N; ++p) {
      // Q enters four times, and by the index symmetry of A and Gamma each place gives the same
      // sum at Q = 1, hence the factor 4.
      double s = 0.0;
      for (int q = 0; q < N; ++q)
        for (int r = 0; r < N; ++r)
          for (int t = 0; t < N; ++t) s += A[super_index(i, q, r, t)] * Gamma[super_index(p, q, r, t)];
      EXPECT_NEAR(G1[i + N * p], 4 * s, 1e-12);
    }
}

} // namespace
}  // namespace eri_transform_test
} // namespace talvero
