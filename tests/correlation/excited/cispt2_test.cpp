// CISPT2 over a random Hamiltonian of five orbitals: the bit-determinant
// Slater-Condon elements equal those of the determinant CI engine's
// Hamiltonian matrix, and the CIS energies and second-order corrections
// equal a slow reference built from that independent matrix (singles block
// diagonalised, sigma of the CIS state over every double and triple); the
// model embedded in more orbitals than one occupation word gives the same.
#include "correlation/excited/cispt2.hpp"

#include "correlation/ci/ci_full_space.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace cispt2_test {
namespace {

using i64 = std::int64_t;
using u64 = std::uint64_t;

i64 P(int i, int j) { return i >= j ? i64(i) * (i + 1) / 2 + j : i64(j) * (j + 1) / 2 + i; }

long binom(int n, int k) {
  if (k < 0 || k > n) return 0;
  long r = 1;
  for (int i = 0; i < k; ++i) r = r * (n - i) / (i + 1);
  return r;
}

// Colexicographic rank of a string (sum of C(p_k, k + 1)).
long rank(u64 s) {
  long r = 0;
  int k = 0;
  for (; s; s &= s - 1, ++k) r += binom(std::countr_zero(s), k + 1);
  return r;
}

struct Model {
  int m = 5, na = 2, nb = 2;
  std::vector<double> h, g, hp, gp;
  Model() {
    std::mt19937 gen(3);
    std::uniform_real_distribution<double> u(-0.3, 0.3);
    h.assign(m * m, 0.0);
    for (int p = 0; p < m; ++p)
      for (int q = 0; q <= p; ++q) h[p * m + q] = h[q * m + p] = u(gen) + (p == q ? 0.8 * p - 1.5 : 0.0);
    const int v = m * (m + 1) / 2;
    gp.assign(v * (v + 1) / 2, 0.0);
    for (int a = 0; a < v; ++a)
      for (int b = 0; b <= a; ++b) gp[P(a, b)] = u(gen) + (a == b ? 0.6 : 0.0);
    g.assign(m * m * m * m, 0.0);
    for (int p = 0; p < m; ++p)
      for (int q = 0; q < m; ++q)
        for (int r = 0; r < m; ++r)
          for (int s = 0; s < m; ++s) g[((p * m + q) * m + r) * m + s] = gp[P(P(p, q), P(r, s))];
    hp.assign(v, 0.0);
    for (int p = 0; p < m; ++p)
      for (int q = 0; q <= p; ++q) hp[P(p, q)] = h[p * m + q];
  }
};

TEST(Cispt2, SlaterCondonElementsEqualTheEngineMatrix) {
  test::init_runtime(16, 16);
  const Model md;
  const int m = md.m;
  const long Fa = binom(m, md.na), Fb = binom(m, md.nb), F = Fa * Fb;
  std::vector<double> He(F * (F + 1) / 2, 0.0);
  dci_full_hamiltonian_matrix(He.data(), md.hp.data(), md.gp.data(), 0, md.na, md.nb, m);
  // The same matrix from bit determinants in the engine's index order.
  std::vector<dci_bit_determinant> dets(F);
  for (u64 a = 0; a < (u64{1} << m); ++a)
    for (u64 b = 0; b < (u64{1} << m); ++b)
      if (std::popcount(a) == md.na && std::popcount(b) == md.nb) dets[rank(a) + Fa * rank(b)] = {a, b};
  std::vector<double> Hb(He.size());
  for (long I = 0; I < F; ++I)
    for (long J = 0; J <= I; ++J)
      Hb[P(I, J)] = I == J ? dci_bit_diagonal(dets[I], md.h.data(), md.g.data(), m)
                           : dci_bit_matrix_element(dets[I], dets[J], md.h.data(), md.g.data(), m);
  for (std::size_t k = 0; k < He.size(); ++k) EXPECT_NEAR(Hb[k], He[k], 1e-12) << k;
}

TEST(Cispt2, AgainstSlowReferenceFromTheEngineMatrix) {
  test::init_runtime(16, 16);
  const Model md;
  const int m = md.m, ns = 3;
  std::vector<mcscf_cispt2_state> r;
  test::capture_stdout([&] {
    r = mcscf_cispt2_energy(md.h.data(), md.g.data(), 0.25, md.na, md.nb, m, ns);
  });
  ASSERT_EQ(r.size(), 3u);

  const long Fa = binom(m, md.na), Fb = binom(m, md.nb), F = Fa * Fb;
  std::vector<double> He(F * (F + 1) / 2, 0.0);
  dci_full_hamiltonian_matrix(He.data(), md.hp.data(), md.gp.data(), 0, md.na, md.nb, m);
  auto H = [&](long I, long J) { return He[P(I, J)]; };
  const u64 ra = (u64{1} << md.na) - 1, rb = (u64{1} << md.nb) - 1;
  const long ref = rank(ra) + Fa * rank(rb);
  const double e_ref = H(ref, ref);
  // Singles block of the engine matrix, minus the reference energy.
  std::vector<long> singles, level(F, 0);
  std::vector<u64> sa(F), sb(F);
  for (u64 a = 0; a < (u64{1} << m); ++a)
    for (u64 b = 0; b < (u64{1} << m); ++b)
      if (std::popcount(a) == md.na && std::popcount(b) == md.nb) {
        const long I = rank(a) + Fa * rank(b);
        sa[I] = a;
        sb[I] = b;
        level[I] = std::popcount(a & ~ra) + std::popcount(b & ~rb);
        if (level[I] == 1) singles.push_back(I);
      }
  const int S = static_cast<int>(singles.size());
  std::vector<double> A(S * (S + 1) / 2), V(S * S), w(S);
  for (int i = 0; i < S; ++i)
    for (int j = 0; j <= i; ++j)
      A[P(i, j)] = H(singles[i], singles[j]) - (i == j ? e_ref : 0.0);
  eig_sym(A.data(), V.data(), w.data(), S);
  // Reference orbital energies of each spin.
  auto G = [&](int p, int q, int s, int t) { return md.g[((p * m + q) * m + s) * m + t]; };
  std::vector<double> fa(m), fb(m);
  for (int p = 0; p < m; ++p) {
    fa[p] = fb[p] = md.h[p * m + p];
    for (int k = 0; k < md.na; ++k) fa[p] += G(p, p, k, k) - G(p, k, k, p), fb[p] += G(p, p, k, k);
    for (int k = 0; k < md.nb; ++k) fb[p] += G(p, p, k, k) - G(p, k, k, p), fa[p] += G(p, p, k, k);
  }
  for (int k = 0; k < ns; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(r[k].w, w[k], 1e-12);
    double e2 = 0.0;
    for (long I = 0; I < F; ++I) {
      if (level[I] != 2 && level[I] != 3) continue;
      double sigma = 0.0;
      for (int j = 0; j < S; ++j) sigma += H(I, singles[j]) * V[k * S + j];
      double d = -r[k].w;
      for (int p = 0; p < m; ++p) {
        const u64 bit = u64{1} << p;
        d += ((sa[I] & bit) ? fa[p] : 0.0) - ((ra & bit) ? fa[p] : 0.0);
        d += ((sb[I] & bit) ? fb[p] : 0.0) - ((rb & bit) ? fb[p] : 0.0);
      }
      e2 -= sigma * sigma / d;
    }
    EXPECT_NEAR(r[k].e2, e2, 1e-11);
    EXPECT_NEAR(r[k].e, 0.25 + e_ref + r[k].w + r[k].e2, 1e-12);
    // Three electrons of one spin cannot be excited from two: no aaa, bbb.
    EXPECT_EQ(r[k].classes[3], 0.0);
    EXPECT_EQ(r[k].classes[4], 0.0);
  }
}

// More orbitals than one occupation word holds: the model's orbitals placed
// at 0, 1, 62, 63 and 64 of 65 (its virtual orbitals across the word
// boundary), the other 60 uncoupled (no integrals, high diagonal): the lowest
// states and their corrections are the model's.
TEST(Cispt2, SecondOccupationWordGivesTheSameStates) {
  test::init_runtime(16, 16);
  const Model md;
  const int m = md.m, M = 65, ns = 3;
  const int at[5] = {0, 1, 62, 63, 64};
  std::vector<double> h(std::size_t(M) * M, 0.0), g(std::size_t(M) * M * M * M, 0.0);
  for (int p = 0; p < M; ++p) h[std::size_t(p) * M + p] = 50.0 + 0.01 * p;
  for (int p = 0; p < m; ++p)
    for (int q = 0; q < m; ++q) {
      h[std::size_t(at[p]) * M + at[q]] = md.h[p * m + q];
      for (int r = 0; r < m; ++r)
        for (int s = 0; s < m; ++s)
          g[((std::size_t(at[p]) * M + at[q]) * M + at[r]) * M + at[s]] =
              md.g[((p * m + q) * m + r) * m + s];
    }
  std::vector<mcscf_cispt2_state> small, wide;
  test::capture_stdout([&] {
    small = mcscf_cispt2_energy(md.h.data(), md.g.data(), 0.25, md.na, md.nb, m, ns);
    wide = mcscf_cispt2_energy(h.data(), g.data(), 0.25, md.na, md.nb, M, ns);
  });
  ASSERT_EQ(wide.size(), small.size());
  for (int k = 0; k < ns; ++k) {
    SCOPED_TRACE(k);
    EXPECT_NEAR(wide[k].w, small[k].w, 1e-12);
    for (int c = 0; c < 7; ++c) EXPECT_NEAR(wide[k].classes[c], small[k].classes[c], 1e-12);
    EXPECT_NEAR(wide[k].e, small[k].e, 1e-12);
  }
}

} // namespace
}  // namespace cispt2_test
} // namespace talvero
