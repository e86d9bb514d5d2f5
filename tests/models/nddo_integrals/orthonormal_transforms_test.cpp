// Moves between the NDDO functions and the orthonormal basis against dense
// references: C^T H C, the reference density C^-1 (N/2) C^-T, the
// back-transformed density and its return through C^-1 = C^T S, and the
// derivative G = dE/dC of both terms against central differences in C.
#include "models/nddo_integrals/orthonormal_transforms.hpp"
#include "models/nddo_integrals/orthonormalise.hpp"

#include "dense_reference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace orthonormal_transforms_test {
namespace {

using test::DenseMat;
using test::dense_mul;
using test::dense_to_packed;
using test::packed_to_dense;

struct Basis {
  int n;
  std::vector<double> S;  // packed
  DenseMat Sd, C;
};

Basis orthonormal_basis(int n_o, int n_v, unsigned seed) {
  Basis b;
  b.n = n_o + n_v;
  b.Sd = test::random_positive_definite(b.n, seed);
  b.S = dense_to_packed(b.Sd, b.n);
  b.C.resize(static_cast<std::size_t>(b.n) * b.n);
  nddo_orthonormalise_sets(b.C.data(), b.S.data(), n_o, n_v);
  return b;
}

// Q^T A Q of the dense symmetric A.
DenseMat congruence(const DenseMat& A, const DenseMat& Q, int n) {
  return dense_mul(Q, dense_mul(A, Q, n, n, n), n, n, n, true);
}

TEST(NddoOrthonormalTransforms, IntoTheOrthonormalBasis) {
  test::init_runtime(8, 8);
  const int n = 7;
  const Basis b = orthonormal_basis(4, 3, 1);
  const auto H = test::random_symmetric(n, 2);
  const std::vector<double> occ = {2, 1, 1, 0.5, 0, 0, 0};
  std::vector<double> Hp(H.size()), R0(H.size());
  nddo_to_orthonormal_basis(Hp.data(), R0.data(), b.S.data(), H.data(), occ.data(), b.C.data(), n);
  EXPECT_LT(test::dense_max_diff(Hp, dense_to_packed(congruence(packed_to_dense(H, n), b.C, n), n)),
            1e-13);
  // R0 = C^-1 (N/2) C^-T.
  const DenseMat Ci = test::dense_inverse(b.C, n);
  DenseMat half(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i) half[test::dense_at(i, i, n)] = occ[i] / 2;
  const DenseMat ref = dense_mul(Ci, dense_mul(half, Ci, n, n, n, false, true), n, n, n);
  EXPECT_LT(test::dense_max_diff(R0, dense_to_packed(ref, n)), 1e-12);
  // An orthonormal S (C = 1): H' = H, R0 = N/2.
  const std::vector<double> one = dense_to_packed(test::dense_identity(n), n);
  const DenseMat I = test::dense_identity(n);
  nddo_to_orthonormal_basis(Hp.data(), R0.data(), one.data(), H.data(), occ.data(), I.data(), n);
  EXPECT_EQ(Hp, H);
  EXPECT_EQ(R0, dense_to_packed(half, n));
  // The congruence transform.
  std::vector<double> A = H;
  nddo_congruence_transform(A.data(), I.data(), n);
  EXPECT_EQ(A, H);
  const DenseMat Q = test::random_values(static_cast<std::size_t>(n) * n, 3);
  nddo_congruence_transform(A.data(), Q.data(), n);
  EXPECT_LT(test::dense_max_diff(A, dense_to_packed(congruence(packed_to_dense(H, n), Q, n), n)),
            1e-13);
}

TEST(NddoOrthonormalTransforms, BackFromTheOrthonormalBasisWithTheGradient) {
  test::init_runtime(8, 8);
  const int n = 6;
  const Basis b = orthonormal_basis(3, 3, 11);
  const auto P = test::random_symmetric(n, 12), O = test::random_symmetric(n, 13),
             Z = test::random_symmetric(n, 14);
  // R = C^-1 A C^-T for a fixed A.
  const DenseMat A = packed_to_dense(test::random_symmetric(n, 15), n);
  auto reference_density = [&](const DenseMat& C) {
    const DenseMat Ci = test::dense_inverse(C, n);
    return dense_mul(Ci, dense_mul(A, Ci, n, n, n, false, true), n, n, n);
  };
  const auto R = dense_to_packed(reference_density(b.C), n);
  std::vector<double> Pao(P.size());
  DenseMat G(b.C.size());
  nddo_from_orthonormal_basis(Pao.data(), b.S.data(), O.data(), G.data(), b.C.data(), P.data(),
                              R.data(), Z.data(), n);
  const DenseMat Pd = packed_to_dense(P, n), Od = packed_to_dense(O, n), Zd = packed_to_dense(Z, n);
  const DenseMat CPCt = dense_mul(b.C, dense_mul(Pd, b.C, n, n, n, false, true), n, n, n);
  EXPECT_LT(test::dense_max_diff(Pao, dense_to_packed(CPCt, n)), 1e-13);
  // Back with C^-1 = C^T S.
  const DenseMat CtS = dense_mul(b.C, b.Sd, n, n, n, true);
  const DenseMat back = dense_mul(CtS, dense_mul(packed_to_dense(Pao, n), CtS, n, n, n, false, true),
                                  n, n, n);
  EXPECT_LT(test::dense_max_diff(back, Pd), 1e-12);
  // G = dE/dC for E = tr(P C^T O C) - tr(Z R(C)).
  auto energy = [&](const DenseMat& C) {
    const DenseMat T = dense_mul(Pd, congruence(Od, C, n), n, n, n);
    const DenseMat U = dense_mul(Zd, reference_density(C), n, n, n);
    double e = 0.0;
    for (int i = 0; i < n; ++i) e += T[test::dense_at(i, i, n)] - U[test::dense_at(i, i, n)];
    return e;
  };
  const double h = 1e-5;
  for (std::size_t k = 0; k < G.size(); ++k) {
    DenseMat Cp = b.C, Cm = b.C;
    Cp[k] += h;
    Cm[k] -= h;
    EXPECT_NEAR(G[k], (energy(Cp) - energy(Cm)) / (2 * h), 1e-7) << k;
  }
  // The in-place back-transform: P <- C P C^T and G += 2 H C P.
  std::vector<double> Pw = P;
  DenseMat G2(G.size(), 1.0);
  nddo_back_transform_grad(Pw.data(), O.data(), b.C.data(), G2.data(), n);
  EXPECT_LT(test::dense_max_diff(Pw, Pao), 1e-13);
  const DenseMat OCP = dense_mul(Od, dense_mul(b.C, Pd, n, n, n), n, n, n);
  for (std::size_t k = 0; k < G2.size(); ++k) EXPECT_NEAR(G2[k], 1.0 + 2 * OCP[k], 1e-13);
}

} // namespace
}  // namespace orthonormal_transforms_test
} // namespace talvero
