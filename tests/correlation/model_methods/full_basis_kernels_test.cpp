// The full-basis kernels against their definitions: the adjoints of the
// four-index transformation and of the Coulomb and exchange contractions
// give the same scalar as the forward kernels, and blocks that share their
// last coefficient set come out of one pass as they do one at a time; the
// coefficient derivatives
// of the triple product and of the transformation agree with central
// differences; the identity
// transformation reproduces the integrals in both orders.
#include "correlation/model_methods/full_basis_kernels.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvero {
namespace full_basis_kernels_test {

using i64 = std::int64_t;
using Vec = std::vector<double>;

double dot(const Vec& x, const Vec& y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
  return s;
}

Vec symmetric(int n, unsigned seed) {
  Vec A = test::random_vec(std::size_t(n) * n, seed);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) A[i * n + j] = A[j * n + i];
  return A;
}

TEST(FullBasisKernels, FourIndexTransformAndItsAdjointGiveOneScalar) {
  test::init_runtime(16, 16);
  const int n = 5, d1 = 2, d2 = 3, d3 = 4, d4 = 2;
  const test::SymTensor V = test::make_sym_tensor({2, 3}, 7);
  const Vec C1 = test::random_vec(d1 * n, 1), C2 = test::random_vec(d2 * n, 2),
            C3 = test::random_vec(d3 * n, 3), C4 = test::random_vec(d4 * n, 4);
  const Vec T = test::random_vec(d1 * d2 * d3 * d4, 5);
  for (int flags : {0, 1, 2, 3}) {
    SCOPED_TRACE(flags);
    Vec U(T.size(), 0.0), P(V.T.size(), 0.0);
    mcm_transform_4index(U.data(), V.T.data(), C1.data(), C2.data(), C3.data(), C4.data(), n, d1,
                         d2, d3, d4, flags, 0);
    mcm_back_transform_4index(T.data(), P.data(), C1.data(), C2.data(), C3.data(), C4.data(), n,
                              d1, d2, d3, d4, flags);
    EXPECT_NEAR(dot(P, V.T), dot(T, U), 1e-12);
    // Bit 2 leaves P unsymmetrised; the eight-fold mean taken afterwards
    // gives the same P.
    Vec Pu(V.T.size(), 0.0);
    mcm_back_transform_4index(T.data(), Pu.data(), C1.data(), C2.data(), C3.data(), C4.data(), n,
                              d1, d2, d3, d4, flags | 4);
    mcm_symmetrise_eightfold(Pu.data(), n);
    for (std::size_t e = 0; e < P.size(); ++e) EXPECT_NEAR(Pu[e], P[e], 1e-14);
    // The element [0][1][2][0] against its sum over the four functions.
    auto W = [&](int p, int q, int r, int s) {
      return V(p, q, r, s) - ((flags & 1) ? V(p, s, r, q) : 0.0);
    };
    const int i4 = 0, i3 = 1, i2 = 2, i1 = 0;
    double e = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q)
        for (int r = 0; r < n; ++r)
          for (int s = 0; s < n; ++s) {
            const double c23 = (flags & 2) ? C3[i3 * n + q] * C2[i2 * n + r]
                                           : C2[i2 * n + q] * C3[i3 * n + r];
            e += W(p, q, r, s) * C4[i4 * n + p] * c23 * C1[i1 * n + s];
          }
    EXPECT_NEAR(U[((i4 * d3 + i3) * d2 + i2) * d1 + i1], e, 1e-12);
    // Blocks sharing C4 in one pass: the same values as one at a time.
    Vec U2(T.size(), 1.0), X(std::size_t(d3 * d1 * d1 * d4), 1.0), Xs(X.size(), 0.0);
    mcm_transform_4index(Xs.data(), V.T.data(), C3.data(), C1.data(), C1.data(), C4.data(), n,
                         d3, d1, d1, d4, flags, 0);
    const mcm_transform_target both[2] = {{U2.data(), C1.data(), C2.data(), C3.data(), d1, d2, d3},
                                          {X.data(), C3.data(), C1.data(), C1.data(), d3, d1, d1}};
    mcm_transform_4index_shared(both, V.T.data(), C4.data(), n, d4, flags);
    for (std::size_t k = 0; k < U.size(); ++k) EXPECT_NEAR(U2[k], U[k], 1e-13);
    for (std::size_t k = 0; k < X.size(); ++k) EXPECT_NEAR(X[k], Xs[k], 1e-13);
    // The adjoint's result has the symmetry of the integrals.
    EXPECT_NEAR(P[((1 * n + 3) * n + 4) * n + 0], P[((0 * n + 4) * n + 3) * n + 1], 1e-14);
  }
}

TEST(FullBasisKernels, CoefficientDerivativesOfTheTransformAgreeWithDifferences) {
  test::init_runtime(16, 16);
  const int n = 4, d1 = 2, d2 = 1, d3 = 3, d4 = 2;
  const test::SymTensor V = test::make_sym_tensor({1, 3}, 17);
  std::vector<Vec> C = {test::random_vec(d1 * n, 41), test::random_vec(d2 * n, 42),
                        test::random_vec(d3 * n, 43), test::random_vec(d4 * n, 44)};
  const Vec T = test::random_vec(d1 * d2 * d3 * d4, 45);
  for (int flags : {0, 1, 2, 3}) {
    SCOPED_TRACE(flags);
    auto energy = [&]() {
      Vec U(T.size());
      mcm_transform_4index(U.data(), V.T.data(), C[0].data(), C[1].data(), C[2].data(),
                           C[3].data(), n, d1, d2, d3, d4, flags, 0);
      return dot(T, U);
    };
    std::vector<Vec> G = {Vec(d1 * n, 0.0), Vec(d2 * n, 0.0), Vec(d3 * n, 0.0), Vec(d4 * n, 0.0)};
    mcm_transform_4index_gradient(T.data(), V.T.data(), C[0].data(), C[1].data(), C[2].data(),
                                  C[3].data(), G[0].data(), G[1].data(), G[2].data(),
                                  G[3].data(), n, d1, d2, d3, d4, flags);
    // E is linear in each coefficient set: central differences are exact
    // up to rounding.
    const double h = 1e-3;
    for (int k = 0; k < 4; ++k)
      for (std::size_t x = 0; x < C[k].size(); ++x) {
        const double c0 = C[k][x];
        C[k][x] = c0 + h;
        const double ep = energy();
        C[k][x] = c0 - h;
        const double em = energy();
        C[k][x] = c0;
        EXPECT_NEAR(G[k][x], (ep - em) / (2 * h), 1e-10) << k << " " << x;
      }
  }
}

TEST(FullBasisKernels, IdentityTransformReproducesTheIntegrals) {
  test::init_runtime(16, 16);
  const int n = 4;
  const test::SymTensor V = test::make_sym_tensor({1, 3}, 11);
  Vec I(n * n, 0.0);
  for (int k = 0; k < n; ++k) I[k * n + k] = 1.0;
  Vec chem(V.T.size()), phys(V.T.size());
  mcm_transform_4index(chem.data(), V.T.data(), I.data(), I.data(), I.data(), I.data(), n, n, n,
                       n, n, 2, 0);
  mcm_transform_4index(phys.data(), V.T.data(), I.data(), I.data(), I.data(), I.data(), n, n, n,
                       n, n, 0, 0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          EXPECT_EQ(chem[((p * n + q) * n + r) * n + s], V(p, q, r, s));
          EXPECT_EQ(phys[((p * n + q) * n + r) * n + s], V(p, r, q, s));
        }
}

TEST(FullBasisKernels, DensityKernelsAreTheAdjointsOfCoulombAndExchange) {
  const int n = 5;
  const test::SymTensor V = test::make_sym_tensor({2, 1, 2}, 13);
  const Vec D1 = symmetric(n, 21), D2 = symmetric(n, 22);
  Vec J(n * n, 0.0), K(n * n, 0.0), PJ(V.T.size(), 0.0), PK(V.T.size(), 0.0);
  mcm_coulomb_contract(J.data(), D1.data(), V.T.data(), n, 0.7);
  mcm_exchange_contract(K.data(), D1.data(), V.T.data(), n, 0.7);
  mcm_coulomb_density_add(D1.data(), D2.data(), PJ.data(), n, 0.7);
  mcm_exchange_density_add(D1.data(), D2.data(), PK.data(), n, 0.7);
  EXPECT_NEAR(dot(PJ, V.T), dot(D2, J), 1e-12);
  EXPECT_NEAR(dot(PK, V.T), dot(D2, K), 1e-12);
  // Against the explicit sums: J = sum D (kl|ij), K = -sum (il|kj) D.
  double j01 = 0.0, k01 = 0.0;
  for (int k = 0; k < n; ++k)
    for (int l = 0; l < n; ++l) {
      j01 += D1[k * n + l] * V(k, l, 0, 1);
      k01 -= V(0, l, k, 1) * D1[k * n + l];
    }
  EXPECT_NEAR(J[1], 0.7 * j01, 1e-13);
  EXPECT_NEAR(K[1], 0.7 * k01, 1e-13);
  EXPECT_NEAR(J[1], J[n], 1e-13);
  EXPECT_NEAR(K[1], K[n], 1e-13);
}

TEST(FullBasisKernels, TripleProductDerivativesAgreeWithDifferences) {
  const int a = 4, b = 3, c = 2;
  const Vec X = test::random_vec(c * b, 31), M = test::random_vec(a * a, 32);
  Vec A = test::random_vec(b * a, 33), B = test::random_vec(c * a, 34);
  // E = sum X . (B M A^T).
  auto energy = [&]() {
    Vec P(c * b);
    mcm_matrix_triple_product(P.data(), M.data(), A.data(), B.data(), a, b, c, 0);
    return dot(X, P);
  };
  Vec GA(b * a, 0.0), GB(c * a, 0.0);
  mcm_triple_product_gradient(X.data(), M.data(), A.data(), B.data(), GA.data(), GB.data(), a, b,
                              c);
  const double h = 1e-4;
  for (auto [arg, grad] : {std::pair{&A, &GA}, std::pair{&B, &GB}})
    for (std::size_t k = 0; k < arg->size(); ++k) {
      const double x0 = (*arg)[k];
      (*arg)[k] = x0 + h;
      const double ep = energy();
      (*arg)[k] = x0 - h;
      const double em = energy();
      (*arg)[k] = x0;
      EXPECT_NEAR((*grad)[k], (ep - em) / (2 * h), 1e-9) << k;
    }
  // The derivative with respect to a symmetric M: the symmetrised product.
  Vec GM(a * a, 0.0);
  mcm_symmetric_product_add(X.data(), GM.data(), A.data(), B.data(), a, b, c);
  const Vec dM = symmetric(a, 35);
  Vec P1(c * b);
  mcm_matrix_triple_product(P1.data(), dM.data(), A.data(), B.data(), a, b, c, 0);
  EXPECT_NEAR(dot(GM, dM), dot(X, P1), 1e-12);
  EXPECT_EQ(GM[1], GM[a]);
}

} // namespace full_basis_kernels_test
} // namespace talvero
