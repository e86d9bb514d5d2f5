// The AO densities of a CI singles transition at fixed orbital coefficients:
// the coupling E = sum_ai Dvo(a, i) (C'v^T F C'o)(a, i), F = h + 2J - K of
// the reference density C'o C'o^T and C' the coefficients orthonormalised in
// the metric S, differentiated by central differences in every element pair
// of h and of S (the integrals of a random tensor with the eightfold
// symmetry, contracted here by explicit sums): D2 and W are those
// derivatives; D0 is the reference density and D1 the pair partner.
#include "correlation/coupled_cluster/cis_solvers.hpp"

#include "../../integrals/eri/stored_jk_test_support.hpp"
#include "random_data.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero::cis_tests {
namespace cis0_ao_densities_test {
namespace {

using Vec = std::vector<double>;
using test::tri_index;

constexpr int Nc = 1, No = 2;

// C (m x k) = A (m x l) B (l x k), column-major.
Vec mul(const Vec& A, const Vec& B, int m, int l, int k) {
  Vec C(std::size_t(m) * k, 0.0);
  for (int j = 0; j < k; ++j)
    for (int p = 0; p < l; ++p)
      for (int i = 0; i < m; ++i) C[i + std::size_t(m) * j] += A[i + std::size_t(m) * p] * B[p + std::size_t(l) * j];
  return C;
}
Vec transpose(const Vec& A, int m, int k) {
  Vec T(A.size());
  for (int j = 0; j < k; ++j)
    for (int i = 0; i < m; ++i) T[j + std::size_t(k) * i] = A[i + std::size_t(m) * j];
  return T;
}
Vec packed(const Vec& M, int n) {
  Vec p(std::size_t(n) * (n + 1) / 2);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y <= x; ++y) p[tri_index(x, y)] = 0.5 * (M[x + std::size_t(n) * y] + M[y + std::size_t(n) * x]);
  return p;
}
Vec square(const Vec& p, int n) {
  Vec M(std::size_t(n) * n);
  for (int x = 0; x < n; ++x)
    for (int y = 0; y < n; ++y) M[x + std::size_t(n) * y] = p[tri_index(x, y)];
  return M;
}

struct Model {
  test::SymTensor t = test::make_sym_tensor({1, 2, 1, 1, 1}, 17);
  int N = t.N;
  Vec h, C, Dvo;
  Model() {
    for (double& x : t.T) x *= 0.2;
    h = test::random_values(std::size_t(N) * (N + 1) / 2, 18);
    // Orthonormal coefficients: Gram-Schmidt of a random matrix.
    C = test::random_values(std::size_t(N) * N, 19);
    for (int k = 0; k < N; ++k) {
      double* c = C.data() + std::size_t(N) * k;
      for (int j = 0; j < k; ++j) {
        const double* q = C.data() + std::size_t(N) * j;
        double d = 0.0;
        for (int i = 0; i < N; ++i) d += q[i] * c[i];
        for (int i = 0; i < N; ++i) c[i] -= d * q[i];
      }
      double n2 = 0.0;
      for (int i = 0; i < N; ++i) n2 += c[i] * c[i];
      for (int i = 0; i < N; ++i) c[i] /= std::sqrt(n2);
    }
    Dvo = test::random_values(std::size_t(N - Nc - No) * No, 20);
  }
  // Coefficients orthonormalised to first order in S = 1 + dS, their
  // reference density and the Fock matrix (packed).
  Vec coefficients(const Vec& dS) const {
    const Vec M = mul(transpose(C, N, N), mul(square(dS, N), C, N, N, N), N, N, N);
    Vec X(std::size_t(N) * N, 0.0);
    for (int k = 0; k < N; ++k) X[k + std::size_t(N) * k] = 1.0;
    for (std::size_t k = 0; k < X.size(); ++k) X[k] -= 0.5 * M[k];
    return mul(C, X, N, N, N);
  }
  Vec reference_density(const Vec& K) const {
    const Vec Ko(K.begin(), K.begin() + std::size_t(N) * (Nc + No));
    return packed(mul(Ko, transpose(Ko, N, Nc + No), N, Nc + No, N), N);
  }
  Vec fock(const Vec& hh, const Vec& K) const {
    const Vec D0 = reference_density(K);
    const Vec J = test::coulomb_explicit(t, D0), X = test::exchange_explicit(t, D0);
    Vec F = hh;
    for (std::size_t k = 0; k < F.size(); ++k) F[k] += 2.0 * J[k] - X[k];
    return F;
  }
  double coupling(const Vec& hh, const Vec& dS) const {
    const Vec K = coefficients(dS);
    const Vec F = square(fock(hh, K), N);
    const int v = N - Nc - No;
    const Vec Cv(K.begin() + std::size_t(N) * (Nc + No), K.end());
    const Vec Co(K.begin() + std::size_t(N) * Nc, K.begin() + std::size_t(N) * (Nc + No));
    const Vec B = mul(transpose(Cv, N, v), mul(F, Co, N, N, No), v, N, No);
    double e = 0.0;
    for (std::size_t k = 0; k < B.size(); ++k) e += Dvo[k] * B[k];
    return e;
  }
};

TEST(Cis0AoDensities, TheDerivativesOfTheCouplingByTheCoreHamiltonianAndTheMetric) {
  test::init_runtime(16, 16);
  const Model m;
  const int N = m.N;
  const std::size_t np = std::size_t(N) * (N + 1) / 2;
  namespace r = rec::test;
  test::write_sym_record(r::t_eri, m.t, [](int) { return true; });
  rec_write(r::t_C, 0, m.C.data(), 8 * std::int64_t(m.C.size()));
  rec_write(r::t_D, 0, m.Dvo.data(), 8 * std::int64_t(m.Dvo.size()));
  const Vec zero(np, 0.0), F = m.fock(m.h, m.C);
  rec_write(r::t_F, 0, F.data(), 8 * std::int64_t(np));
  const char* out[] = {r::t_S, r::t_W, r::t_X, r::t_Y, r::t_Z};
  for (const char* name : out) rec_alloc(name, 8 * std::int64_t(np));
  dcc_cis0_ao_density_records a;
  a.D2 = r::t_S;
  a.W = r::t_W;
  a.Dvo = r::t_D;
  a.coef = r::t_C;
  a.D0 = r::t_X;
  a.D1 = r::t_Y;
  a.fock = r::t_F;
  a.F1 = r::t_Z;
  a.eri = r::t_eri;
  dcc_cis0_ao_densities(a, N, Nc, No);
  Vec D2(np), W(np), D0(np), D1(np);
  rec_read(r::t_S, 0, D2.data(), 8 * std::int64_t(np));
  rec_read(r::t_W, 0, W.data(), 8 * std::int64_t(np));
  rec_read(r::t_X, 0, D0.data(), 8 * std::int64_t(np));
  rec_read(r::t_Y, 0, D1.data(), 8 * std::int64_t(np));
  const Vec Dref = m.reference_density(m.C);
  const double h = 1e-5;
  double largest = 0.0;
  for (int x = 0; x < N; ++x)
    for (int y = 0; y <= x; ++y) {
      const std::size_t e = tri_index(x, y);
      // A symmetric move of the pair (both elements when x != y).
      Vec step = zero;
      step[e] = h;
      Vec hp = m.h, hm = m.h;
      hp[e] += h, hm[e] -= h;
      const double pair = x == y ? 1.0 : 2.0;
      const double dh = (m.coupling(hp, zero) - m.coupling(hm, zero)) / (2 * h);
      Vec sm = zero;
      sm[e] = -h;
      const double ds = (m.coupling(m.h, step) - m.coupling(m.h, sm)) / (2 * h);
      EXPECT_NEAR(pair * D2[e], dh, 1e-8) << x << "," << y;
      EXPECT_NEAR(pair * W[e], ds, 1e-7) << x << "," << y;
      EXPECT_NEAR(D0[e], Dref[e], 1e-13);
      EXPECT_NEAR(D1[e], 0.5 * D2[e] + 0.5 * Dref[e], 1e-13);
      largest = std::max(largest, std::fabs(ds));
    }
  EXPECT_GT(largest, 1e-2);
  for (int k = 4; k >= 0; --k) rec_free(out[k]);
  for (const char* name : {r::t_F, r::t_D, r::t_C, r::t_eri}) rec_free(name);
}

} // namespace
} // namespace cis0_ao_densities_test
} // namespace talvero::cis_tests
