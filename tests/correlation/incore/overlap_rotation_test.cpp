// The rotation block of one orbital space (equal orthonormal sets,
// degenerate levels) and the rotation density as the derivative, by central
// differences, of an energy of the eigenvectors of F c = e S c with respect
// to F, and the energy-weighted matrix as its derivative with respect to S
// (the whole chain is checked on several processes in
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
    EXPECT_DOUBLE_EQ(W[n * (n + 1) / 2 + n], -0.5 - eps[n] * nd[n]);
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

// The densities of the chain for C2 the eigenvectors of F c = e S c,
// C1 = dE/dC of the energy above and n = dE/de, with the rotation weights
// z(a, i) = Y(a, i) / (2 (e_i - e_a)) of the occupied-virtual pairs.
struct Derivatives {
  Vec F, S, A, C, e, P, W, z;
};
Derivatives chain_densities() {
  Derivatives d;
  d.F = symmetric(61, 1.0);
  d.S = symmetric(62, 0.0);
  for (int i = 0; i < N; ++i) d.S[i * N + i] = 1.0;
  d.A = symmetric(63, 0.5);
  eigenpairs(d.F, d.S, d.C, d.e);
  Vec G(N * N, 0.0);  // dE/dc_k = 2 g_k A c_k
  for (int k = 0; k < N; ++k)
    for (int p = 0; p < N; ++p)
      for (int q = 0; q < N; ++q) G[k * N + p] += 2 * g[k] * d.A[p * N + q] * d.C[k * N + q];
  const i64 np = N * (N + 1) / 2;
  auto put = [](record_name<double> r, const Vec& x) {
    if (!rec_exists(r)) rec_alloc(r, 8 * i64(x.size()));
    rec_write_as(r, x.data(), i64(x.size()));
  };
  put(rec::test::C1, G);
  put(rec::test::C2, d.C);
  put(rec::test::t_eo, Vec(d.e.begin(), d.e.begin() + No));
  put(rec::test::t_ev, Vec(d.e.begin() + No, d.e.end()));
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
  d.P.resize(np);
  d.W.resize(np);
  d.z.resize((N - No) * No);
  rec_read_as(rec::test::P, d.P.data(), np);
  rec_read_as(rec::test::t_W, d.W.data(), np);
  rec_read_as(rec::test::Y1, d.z.data(), i64(d.z.size()));
  for (int a = 0; a < N - No; ++a)
    for (int i = 0; i < No; ++i) d.z[a + i * (N - No)] /= 2 * (d.e[i] - d.e[No + a]);
  return d;
}

// M (packed) += sum_ai x(a, i) (c_a c_i^T + c_i c_a^T).
void add_pair_rotations(Vec& M, const Derivatives& d, const Vec& x) {
  for (int a = 0; a < N - No; ++a)
    for (int i = 0; i < No; ++i)
      for (int mu = 0; mu < N; ++mu)
        for (int nu = 0; nu <= mu; ++nu)
          M[mu * (mu + 1) / 2 + nu] +=
              x[a + i * (N - No)] *
              (d.C[(No + a) * N + mu] * d.C[i * N + nu] + d.C[i * N + mu] * d.C[(No + a) * N + nu]);
}

// Packed M against central differences of the energy in the symmetric
// elements of F (which = 0) or S (which = 1).
void expect_derivative(const Derivatives& d, const Vec& M, int which) {
  const double step = 2e-5;
  for (int mu = 0; mu < N; ++mu)
    for (int nu = 0; nu <= mu; ++nu) {
      Vec Xp = which == 0 ? d.F : d.S, Xm = Xp;
      Xp[mu * N + nu] += step, Xm[mu * N + nu] -= step;
      if (mu != nu) Xp[nu * N + mu] += step, Xm[nu * N + mu] -= step;
      const double fd = which == 0 ? (energy(Xp, d.S, d.A) - energy(Xm, d.S, d.A)) / (2 * step)
                                   : (energy(d.F, Xp, d.A) - energy(d.F, Xm, d.A)) / (2 * step);
      EXPECT_NEAR(M[mu * (mu + 1) / 2 + nu] * (mu == nu ? 1.0 : 2.0), fd, 1e-8) << which << mu << nu;
    }
}

// P_AO, with the occupied-virtual rotations of Y over their energy gaps, is
// dE/dF.
TEST(OverlapRotation, DensityIsTheFockDerivativeOfTheOrbitalEnergy) {
  test::init_runtime(64, 32);
  const Derivatives d = chain_densities();
  Vec P = d.P;
  add_pair_rotations(P, d, d.z);
  expect_derivative(d, P, 0);
}

// W_AO, with the same rotations weighted by -e_i, is dE/dS at fixed F.
TEST(OverlapRotation, EnergyWeightedMatrixIsTheOverlapDerivative) {
  test::init_runtime(64, 32);
  const Derivatives d = chain_densities();
  Vec W = d.W, x = d.z;
  for (int a = 0; a < N - No; ++a)
    for (int i = 0; i < No; ++i) x[a + i * (N - No)] *= -d.e[i];
  add_pair_rotations(W, d, x);
  expect_derivative(d, W, 1);
}

} // namespace overlap_rotation_fd_test
