// The rotation block of one orbital space (equal orthonormal sets,
// degenerate levels) and the rotation density as the derivative, by central
// differences, of an energy of the eigenvectors of F c = e S c with respect
// to F (the whole chain is checked on several processes in
// overlap_rotation_mpi_test.cpp).
#include "correlation/incore/overlap_rotation.hpp"


#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace overlap_rotation_test {

using namespace talvero;
using Vec = std::vector<double>;
using i64 = std::int64_t;

TEST(OverlapRotation, EqualOrthonormalSetsAndDegenerateLevels) {
  const int m = 3;
  const double nd[] = {0.4, -0.2, 0.7}, eps[] = {-1.0, 0.5, 0.5};
  Vec O(m * m, 0.0), Z(6), W(6);
  for (int i = 0; i < m; ++i) O[i + i * m] = 1.0;
  icc_overlap_rotation_block(Z.data(), W.data(), O.data(), nd, eps, m, 1e-12);
  for (int n = 0; n < m; ++n) {
    EXPECT_EQ(Z[n * (n + 1) / 2 + n], nd[n]);
    EXPECT_DOUBLE_EQ(W[n * (n + 1) / 2 + n], -1.0 - eps[n] * nd[n]);
    for (int i = 0; i < n; ++i) EXPECT_EQ(Z[n * (n + 1) / 2 + i], 0.0);
  }
  // An antisymmetric overlap between degenerate levels 1 and 2 gives no
  // rotation (and no division); between levels 0 and 1 it does.
  O[2 + 1 * m] = 0.3, O[1 + 2 * m] = -0.3, O[1 + 0 * m] = 0.2;
  icc_overlap_rotation_block(Z.data(), W.data(), O.data(), nd, eps, m, 1e-12);
  EXPECT_EQ(Z[3 + 1], 0.0);
  EXPECT_DOUBLE_EQ(W[3 + 1], 0.0);
  EXPECT_DOUBLE_EQ(Z[1], 0.2 / (2.0 * (eps[0] - eps[1])));
}

} // namespace overlap_rotation_test

namespace overlap_rotation_fd_test {

using namespace talvero;
using Vec = std::vector<double>;
using i64 = std::int64_t;

constexpr int N = 4, No = 2;

// Eigenpairs of F c = e S c (columns of C, S-orthonormal, ascending e).
void eigenpairs(const Vec& F, const Vec& S, Vec& C, Vec& e) {
  Vec w, U;
  test::jacobi_eigen(S, N, w, &U);
  Vec X(N * N, 0.0), Fp(N * N, 0.0), V;
  for (int k = 0; k < N; ++k)
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) X[p * N + q] += U[p + k * N] * U[q + k * N] / std::sqrt(w[k]);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) Fp[p * N + q] += X[p * N + r] * F[r * N + s] * X[s * N + q];
  test::jacobi_eigen(Fp, N, e, &V);
  C.assign(N * N, 0.0);  // C[k * N + mu]: orbital k
  for (int k = 0; k < N; ++k)
    for (int mu = 0; mu < N; ++mu)
      for (int r = 0; r < N; ++r) C[k * N + mu] += X[mu * N + r] * V[r + k * N];
}

// E = sum_k g_k c_k^T A c_k + h_k e_k: independent of the eigenvector signs.
const double g[N] = {0.7, -0.4, 1.1, 0.3}, h[N] = {0.25, -0.6, 0.45, 0.8};
double energy(const Vec& F, const Vec& S, const Vec& A) {
  Vec C, e;
  eigenpairs(F, S, C, e);
  double E = 0.0;
  for (int k = 0; k < N; ++k) {
    E += h[k] * e[k];
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) E += g[k] * C[k * N + p] * A[p * N + q] * C[k * N + q];
  }
  return E;
}

Vec symmetric(unsigned seed, double diag) {
  const Vec r = test::random_values(N * N, seed, -0.3, 0.3);
  Vec M(N * N);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) M[i * N + j] = 0.5 * (r[i * N + j] + r[j * N + i]) + (i == j) * diag * (1 + i);
  return M;
}

// With C2 the eigenvectors of F c = e S c, C1 = dE/dC of an energy of the
// orbitals and n = dE/de, P_AO (plus the occupied-virtual rotations of Y
// over their energy gaps) is dE/dF, checked by central differences.
TEST(OverlapRotation, DensityIsTheFockDerivativeOfTheOrbitalEnergy) {
  test::init_runtime(64, 32);
  const Vec F = symmetric(61, 1.0), S = [] {
    Vec s = symmetric(62, 0.0);
    for (int i = 0; i < N; ++i) s[i * N + i] = 1.0;
    return s;
  }(), A = symmetric(63, 0.5);
  Vec C, e;
  eigenpairs(F, S, C, e);
  Vec G(N * N, 0.0);  // dE/dc_k = 2 g_k A c_k
  for (int k = 0; k < N; ++k)
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) G[k * N + p] += 2 * g[k] * A[p * N + q] * C[k * N + q];
  const i64 np = N * (N + 1) / 2;
  auto put = [](record_name<double> r, const Vec& x) {
    if (!rec_exists(r)) rec_alloc(r, 8 * i64(x.size()));
    rec_write_as(r, x.data(), i64(x.size()));
  };
  put(rec::test::C1, G);
  put(rec::test::C2, C);
  put(rec::test::t_eo, Vec(e.begin(), e.begin() + No));
  put(rec::test::t_ev, Vec(e.begin() + No, e.end()));
  put(rec::test::D1, Vec(h, h + No));
  put(rec::test::D2, Vec(h + No, h + N));
  put(rec::test::P, Vec(np, 0.0));
  put(rec::test::t_W, Vec(np, 0.0));
  put(rec::test::Y1, Vec((N - No) * No, 0.0));
  icc_overlap_rotation_densities({.p_ao = rec::test::P, .w_ao = rec::test::t_W,
                                  .c1 = rec::test::C1, .c2 = rec::test::C2, .y = rec::test::Y1,
                                  .n_o = rec::test::D1, .n_v = rec::test::D2,
                                  .eps_o = rec::test::t_eo, .eps_v = rec::test::t_ev, .eri = {},
                                  .g_ao = {}, .N = N,
                                  .nf = 0, .No = No});
  Vec P(np), Y((N - No) * No);
  rec_read_as(rec::test::P, P.data(), np);
  rec_read_as(rec::test::Y1, Y.data(), i64(Y.size()));
  for (int a = 0; a < N - No; ++a)
    for (int i = 0; i < No; ++i) {
      const double z = Y[a + i * (N - No)] / (2 * (e[i] - e[No + a]));
      for (int mu = 0; mu < N; ++mu)
        for (int nu = 0; nu <= mu; ++nu)
          P[mu * (mu + 1) / 2 + nu] += z * (C[(No + a) * N + mu] * C[i * N + nu] +
                                            C[i * N + mu] * C[(No + a) * N + nu]);
    }
  const double step = 2e-5;
  for (int mu = 0; mu < N; ++mu)
    for (int nu = 0; nu <= mu; ++nu) {
      Vec Fp = F, Fm = F;
      Fp[mu * N + nu] += step, Fm[mu * N + nu] -= step;
      if (mu != nu) Fp[nu * N + mu] += step, Fm[nu * N + mu] -= step;
      const double fd = (energy(Fp, S, A) - energy(Fm, S, A)) / (2 * step);
      EXPECT_NEAR(P[mu * (mu + 1) / 2 + nu] * (mu == nu ? 1.0 : 2.0), fd, 1e-8) << mu << nu;
    }
}

} // namespace overlap_rotation_fd_test
