// Tuple kernels of the excitation-level CI against a slow reference: the
// Hamiltonian of random spin-orbital integrals applied by second
// quantization to explicit determinants (occupation bit masks), with the
// determinant phases of a+(a_0)..a+(a_k-1) a(i_k-1)..a(i_0) |ref>.
#include "correlation/xci/xci_tuple_kernels.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdint>
#include <map>
#include <random>
#include <vector>

namespace talvero {
namespace xci_tuple_kernels_test {
namespace {

using i64 = std::int64_t;

// Index of an ordered pair p > q in the strict lower triangle: pr(1, 0) = 0 and pr(3, 2) = 3 + 2 =
// 5. With p <= q the value collides with other pairs, so the loops below call it only with the
// larger index first.
i64 pr(int p, int q) { return i64{p} * (p - 1) / 2 + q; }
// Index into a packed symmetric matrix with its diagonal. The larger argument is taken as the row,
// so both orders hit the same slot: pk(1, 2) = pk(2, 1) = 3 + 1 = 4.
i64 pk(i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; }

// Orbitals 0..no-1 are occupied in the reference and no..N-1 are virtual; the block builder and
// the determinant list both depend on this split.
struct Model {
  int no, nv, N;
  std::vector<double> h, g; // h[p][q], g = (pq|rs) with 8-fold symmetry
  // Antisymmetrized integral <pq||rs> = (pr|qs) - (ps|qr). It changes sign when p and q or r and s
  // are swapped, and vanishes for p == q or r == s, which is why the pair blocks can store strict
  // pairs only.
  double anti(int p, int q, int r, int s) const {
    auto G = [&](int a, int b, int c, int d) { return g[((a * N + b) * N + c) * N + d]; };
    return G(p, r, q, s) - G(p, s, q, r);
  }
};

Model random_model(int no, int nv, unsigned seed) {
  Model m{no, nv, no + nv, {}, {}};
  const int N = m.N;
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  m.h.assign(N * N, 0.0);
  // Adding p to the diagonal spreads the one-electron energies, while the random part stays within
  // 0.5 of zero.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q) m.h[p * N + q] = m.h[q * N + p] = u(rng) + (p == q ? p : 0.0);
  m.g.assign(N * N * N * N, 0.0);
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s <= r; ++s) {
          // Only pair ranks pq >= rs draw a number, so each symmetry class gets a single value.
          if (p * (p + 1) / 2 + q < r * (r + 1) / 2 + s) continue;
          const double x = 0.2 * u(rng);
          // Two orders of (p,q) times two of (r,s), each also stored with bra and ket exchanged,
          // give the eight equivalent positions. Repeated indices just rewrite the same value.
          for (auto [a, b] : {std::pair{p, q}, {q, p}})
            for (auto [c, d] : {std::pair{r, s}, {s, r}}) {
              m.g[((a * N + b) * N + c) * N + d] = x;
              m.g[((c * N + d) * N + a) * N + b] = x;
            }
        }
  return m;
}

struct Blocks {
  std::vector<double> foo, fvv, fov, woooo, woovv, wovov, wvvvv, wooov, wvvov;
};

Blocks blocks_of(const Model& m) {
  const int no = m.no, nv = m.nv;
  // U and V count strict occupied and virtual pairs, t the occupied-virtual products. U is 0 for a
  // single occupied orbital and V is 0 for a single virtual one, leaving the blocks over them
  // empty.
  const i64 U = i64{no} * (no - 1) / 2, V = i64{nv} * (nv - 1) / 2, t = i64{no} * nv;
  // Fock element of the reference: the bare one-electron term plus the interaction with each
  // occupied orbital k.
  auto F = [&](int p, int q) {
    double f = m.h[p * m.N + q];
    for (int k = 0; k < no; ++k) f += m.anti(p, k, q, k);
    return f;
  };
  Blocks b;
  b.foo.assign(no * (no + 1) / 2, 0);
  b.fvv.assign(nv * (nv + 1) / 2, 0);
  b.fov.assign(t, 0);
  b.woooo.assign(U * (U + 1) / 2, 0);
  b.woovv.assign(U * V, 0);
  b.wovov.assign(t * (t + 1) / 2, 0);
  b.wvvvv.assign(V * (V + 1) / 2, 0);
  b.wooov.assign(t * U, 0);
  b.wvvov.assign(t * V, 0);
  for (int i = 0; i < no; ++i)
    for (int j = 0; j <= i; ++j) b.foo[pk(i, j)] = F(i, j);
  for (int a = 0; a < nv; ++a)
    for (int c = 0; c <= a; ++c) b.fvv[pk(a, c)] = F(no + a, no + c);
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) b.fov[i * nv + a] = F(i, no + a);
  for (int i = 0; i < no; ++i)
    for (int j = 0; j < i; ++j) {
      // Both (ij,kl) and (kl,ij) reach the same packed slot. The integrals are real and symmetric
      // under bra-ket exchange, so the second write repeats the first value.
      for (int k = 0; k < no; ++k)
        for (int l = 0; l < k; ++l) b.woooo[pk(pr(i, j), pr(k, l))] = m.anti(i, j, k, l);
      for (int a = 0; a < nv; ++a)
        for (int c = 0; c < a; ++c) b.woovv[pr(i, j) * V + pr(a, c)] = m.anti(i, j, no + a, no + c);
      // The occupied-virtual index k * nv + a is the row and the strict pair ij the column; wvvov
      // below follows the same pattern with virtual pairs as columns.
      for (int k = 0; k < no; ++k)
        for (int a = 0; a < nv; ++a) b.wooov[(k * nv + a) * U + pr(i, j)] = m.anti(i, j, k, no + a);
    }
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) {
      // The element is <aj||ic>. Exchanging (i,a) with (j,c) leaves it unchanged, which makes the
      // triangular packing over the compound index valid.
      for (int j = 0; j < no; ++j)
        for (int c = 0; c < nv; ++c)
          b.wovov[pk(i * nv + a, j * nv + c)] = m.anti(no + a, j, i, no + c);
      for (int c = 0; c < nv; ++c)
        for (int d = 0; d < c; ++d)
          b.wvvov[(i * nv + a) * V + pr(c, d)] = m.anti(no + c, no + d, i, no + a);
    }
  for (int a = 0; a < nv; ++a)
    for (int c = 0; c < a; ++c)
      for (int d = 0; d < nv; ++d)
        for (int e = 0; e < d; ++e)
          b.wvvvv[pk(pr(a, c), pr(d, e))] = m.anti(no + a, no + c, no + d, no + e);
  return b;
}

// Second quantization on (mask, sign); sign 0 is the null vector.
struct Det {
  std::uint32_t mask;
  double sign;
};
// Removing orbital q costs a factor -1 for each occupied orbital below it. From mask 0111, q = 1
// has one below and flips the sign, while q = 2 has two and keeps it. An empty orbital gives the
// null vector.
Det annihilate(Det d, int q) {
  if (!d.sign || !(d.mask >> q & 1u)) return {0, 0.0};
  const int below = std::popcount(d.mask & ((1u << q) - 1u));
  return {d.mask & ~(1u << q), (below & 1) ? -d.sign : d.sign};
}
// Same sign rule as annihilate, but here an already occupied orbital gives the null vector.
Det create(Det d, int q) {
  if (!d.sign || (d.mask >> q & 1u)) return {0, 0.0};
  const int below = std::popcount(d.mask & ((1u << q) - 1u));
  return {d.mask | (1u << q), (below & 1) ? -d.sign : d.sign};
}

// H |D> as a map mask -> amplitude.
std::map<std::uint32_t, double> apply_h(const Model& m, Det d) {
  std::map<std::uint32_t, double> out;
  const int N = m.N;
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q) {
      // One-electron part: the operator on the right acts first, so q is emptied before p is
      // filled. That order also lets p == q count occupied orbitals.
      const Det e = create(annihilate(d, q), p);
      if (e.sign) out[e.mask] += e.sign * m.h[p * N + q];
    }
  for (int p = 0; p < N; ++p)
    for (int q = 0; q < N; ++q)
      for (int r = 0; r < N; ++r)
        for (int s = 0; s < N; ++s) {
          // Applies a+_p a+_q a_s a_r, starting with r. Reversing either pair flips the sign of
          // the operator string and of the integral together, so the four orderings add up equally
          // and the factor 0.25 counts each distinct term once.
          const Det e = create(create(annihilate(annihilate(d, r), s), q), p);
          if (e.sign) out[e.mask] += 0.25 * e.sign * m.anti(p, q, r, s);
        }
  return out;
}

// Determinants of levels 0..K in block order.
std::vector<Det> level_determinants(int no, int nv, int K) {
  std::vector<Det> dets;
  const std::uint32_t ref = (1u << no) - 1u;
  for (int k = 0; k <= K; ++k) {
    std::vector<std::vector<int>> occ, vir;
    for (std::uint32_t x = 0; x < (1u << no); ++x)
      if (std::popcount(x) == k) {
        std::vector<int> t;
        for (int b = 0; b < no; ++b)
          if (x >> b & 1u) t.push_back(b);
        occ.push_back(t);
      }
    for (std::uint32_t x = 0; x < (1u << nv); ++x)
      if (std::popcount(x) == k) {
        std::vector<int> t;
        for (int b = 0; b < nv; ++b)
          if (x >> b & 1u) t.push_back(b);
        vir.push_back(t);
      }
    // Tuples are sorted by the library's own rank, so positions in this list agree with the
    // positions the kernels use in their vectors.
    auto by_rank = [](std::vector<std::vector<int>>& ts) {
      std::sort(ts.begin(), ts.end(), [](const auto& x, const auto& y) {
        return xci_tuple_rank(x.data(), static_cast<int>(x.size())) <
               xci_tuple_rank(y.data(), static_cast<int>(y.size()));
      });
    };
    by_rank(occ);
    by_rank(vir);
    // The occupied tuple is the slow index and the virtual tuple the fast one within a level.
    for (const auto& I : occ)
      for (const auto& A : vir) {
        Det d{ref, 1.0};
        // Annihilators run from i_0 upward and creators from the last virtual down, matching the
        // operator string read from right to left. For no = 2, I = {0}, A = {0}: mask 11 becomes
        // 10 with sign +, then 110 with sign -, because orbital 1 lies below the created one.
        for (int i : I) d = annihilate(d, i);
        for (int u = k - 1; u >= 0; --u) d = create(d, no + A[u]);
        dets.push_back(d);
      }
  }
  return dets;
}

struct Shape {
  int no, nv;
};

TEST(XciTupleKernels, SigmaEqualsExplicitHamiltonianAtEveryLevel) {
  // The shapes include one occupied orbital and one virtual orbital, where a pair block is empty.
  // With K = min(no, nv) the levels span every determinant with no particles, so H never leads out
  // of the space; {3, 3} gives 1 + 9 + 9 + 1 = 20.
  for (const Shape s : {Shape{1, 3}, Shape{2, 2}, Shape{3, 3}, Shape{4, 3}, Shape{3, 5},
                        Shape{5, 4}, Shape{4, 1}}) {
    const int no = s.no, nv = s.nv, K = std::min(no, nv);
    const Model m = random_model(no, nv, 7u + no * 10u + nv);
    const Blocks b = blocks_of(m);
    const std::vector<Det> dets = level_determinants(no, nv, K);
    // Prefix sums: start[k] is the offset of level k and start[K + 1] the total. For {2, 2} they
    // are 0, 1, 5, 6.
    std::vector<i64> start(K + 2, 0);
    for (int k = 0; k <= K; ++k) start[k + 1] = start[k] + xci_level_size(no, nv, k);
    ASSERT_EQ(static_cast<i64>(dets.size()), start[K + 1]);
    const std::vector<double> v = test::random_vec(dets.size(), 3u + no);

    // Reference: (H - E0) v over the level space.
    std::map<std::uint32_t, double> hv;
    for (std::size_t x = 0; x < dets.size(); ++x)
      for (auto [mask, amp] : apply_h(m, dets[x])) hv[mask] += amp * v[x]; // amp carries the phase
    // Reference energy <ref|H|ref>; the kernels work with H minus this constant.
    const double e0 = apply_h(m, {(1u << no) - 1u, 1.0})[(1u << no) - 1u];

    std::vector<double> sigma(dets.size(), 0.0);
    // All contributions to level k are summed into the same slice sk, so each kernel has to add to
    // its output. The guards on k keep the neighbouring slices inside v.
    for (int k = 0; k <= K; ++k) {
      double* sk = sigma.data() + start[k];
      const double* vk = v.data() + start[k];
      xci_level_sigma_foo(sk, b.foo.data(), vk, no, nv, k);
      xci_level_sigma_fvv(sk, b.fvv.data(), vk, no, nv, k);
      xci_level_sigma_oooo(sk, b.woooo.data(), vk, no, nv, k);
      xci_level_sigma_vvvv(sk, b.wvvvv.data(), vk, no, nv, k);
      xci_level_sigma_ovov(sk, b.wovov.data(), vk, no, nv, k);
      if (k >= 1) {
        const double* vl = v.data() + start[k - 1];
        xci_level_sigma_fov_from_lower(sk, b.fov.data(), vl, no, nv, k);
        xci_level_sigma_ooov_from_lower(sk, b.wooov.data(), vl, no, nv, k);
        xci_level_sigma_vvov_from_lower(sk, b.wvvov.data(), vl, no, nv, k);
      }
      if (k >= 2)
        xci_level_sigma_oovv_from_lower2(sk, b.woovv.data(), v.data() + start[k - 2], no, nv, k);
      if (k < K) {
        const double* vu = v.data() + start[k + 1];
        // The last argument is the higher of the two coupled levels: k + 1 here, where the source
        // lies above the target, but k in the calls from below.
        xci_level_sigma_fov_from_upper(sk, b.fov.data(), vu, no, nv, k + 1);
        xci_level_sigma_ooov_from_upper(sk, b.wooov.data(), vu, no, nv, k + 1);
        xci_level_sigma_vvov_from_upper(sk, b.wvvov.data(), vu, no, nv, k + 1);
      }
      if (k + 2 <= K)
        xci_level_sigma_oovv_from_upper2(sk, b.woovv.data(), v.data() + start[k + 2], no, nv,
                                         k + 2);
    }
    for (std::size_t x = 0; x < dets.size(); ++x) {
      // hv is indexed by bare masks, while sigma refers to determinants with a phase, so the
      // projection multiplies by that phase once more.
      const double expect = dets[x].sign * hv[dets[x].mask] - e0 * v[x];
      ASSERT_NEAR(sigma[x], expect, 1e-11) << "no=" << no << " nv=" << nv << " element " << x;
    }
  }
}

TEST(XciTupleKernels, LevelDenominatorMatchesTheLayoutUpdates) {
  const int no = 5, nv = 6;
  const Model m = random_model(no, nv, 11u);
  const Blocks b = blocks_of(m);
  std::vector<double> eo(no), ev(nv);
  // The specialised routines take orbital energies, the general one the packed Fock blocks;
  // copying the diagonals gives both the same denominators.
  for (int i = 0; i < no; ++i) eo[i] = b.foo[pk(i, i)];
  for (int a = 0; a < nv; ++a) ev[a] = b.fvv[pk(a, a)];
  for (int k = 1; k <= 3; ++k) {
    const i64 n = xci_level_size(no, nv, k);
    const std::vector<double> R = test::random_vec(n, 5u + k);
    // Both vectors start from the same nonzero value, so a routine that overwrites instead of
    // updating would differ from one that adds.
    std::vector<double> x(n, 0.25), y(n, 0.25);
    xci_level_denominator_update(x.data(), R.data(), b.foo.data(), b.fvv.data(), no, nv, 0.0, k);
    if (k == 1) xci_singles_denominator_update(y.data(), R.data(), eo.data(), ev.data(), no, nv);
    if (k == 2) xci_doubles_denominator_update(y.data(), R.data(), eo.data(), ev.data(), no, nv);
    if (k == 3) xci_triples_denominator_update(y.data(), R.data(), eo.data(), ev.data(), no, nv);
    for (i64 u = 0; u < n; ++u) ASSERT_NEAR(x[u], y[u], 1e-12) << k << " " << u;
  }
}

TEST(XciTupleKernels, QuadruplesFromComplementaryPairs) {
  // Four occupied and four virtual orbitals give six pairs each and exactly one quadruple, hence
  // the single element in Q.
  const int no = 4, nv = 4, V = 6;
  std::vector<double> D(6 * V, 0.0), Q(1, 0.0);
  // Pairs 10 and 32, at indices 0 and 5, together cover orbitals 0 to 3 once, so products of these
  // four entries are the only nonzero contributions.
  const i64 p10 = pr(1, 0), p32 = pr(3, 2);
  D[p10 * V + p10] = 0.3;
  D[p32 * V + p32] = -0.7;
  D[p10 * V + p32] = 0.11;
  D[p32 * V + p10] = 0.5;
  xci_quadruples_from_doubles_product(Q.data(), D.data(), no, nv);
  // Each product appears twice, once for each order of its factors: -0.42 + 0.11 = -0.31.
  EXPECT_NEAR(Q[0], 2 * 0.3 * -0.7 + 2 * 0.11 * 0.5, 1e-15);
  std::vector<double> Q3(1, 0.0);
  xci_quadruples_from_doubles_product(Q3.data(), D.data(), 3, 4); // no quadruples
  EXPECT_EQ(Q3[0], 0.0);
}

} // namespace
}  // namespace xci_tuple_kernels_test
} // namespace talvero
