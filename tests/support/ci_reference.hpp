// Plain references for determinant CI tests: random active integrals with
// the eightfold symmetry of real orbitals, and the Hamiltonian and S^2 built
// determinant by determinant by applying creation and annihilation operators
// to spin-orbital occupation bit strings (alpha orbital p is spin orbital p,
// beta orbital p is n + p; a determinant is its creators in ascending
// spin-orbital order).
#pragma once

#include "correlation/ci/ci_full_space.hpp"
#include "correlation/ci/ci_strings.hpp"

#include <cstdint>
#include <map>
#include <random>
#include <utility>
#include <vector>

namespace talvero::test {

struct ActiveIntegrals {
  int n = 0;
  std::vector<double> h, g; // packed, packed twice
  std::vector<double> full; // (pq|rs) at ((p n + q) n + r) n + s
  std::vector<double> h1;   // square
};

inline int ci_pack(int i, int j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// g(pq|rs) = sum_k A_k(p,q) A_k(r,s) (A_k symmetric) plus a positive diagonal
// shift on h that keeps orbital energies ordered.
inline ActiveIntegrals random_active_integrals(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.3, 0.3);
  ActiveIntegrals x;
  x.n = n;
  const int rank = 4;
  std::vector<double> A(static_cast<std::size_t>(rank) * n * n);
  for (int k = 0; k < rank; ++k)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) A[(k * n + p) * n + q] = A[(k * n + q) * n + p] = u(gen);
  x.full.assign(static_cast<std::size_t>(n) * n * n * n, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          double v = 0.0;
          for (int k = 0; k < rank; ++k) v += A[(k * n + p) * n + q] * A[(k * n + r) * n + s];
          x.full[((p * n + q) * n + r) * n + s] = v;
        }
  x.h1.assign(static_cast<std::size_t>(n) * n, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      const double v = u(gen) + (p == q ? -2.0 + 0.4 * p : 0.0);
      x.h1[p * n + q] = x.h1[q * n + p] = v;
    }
  const int v2 = n * (n + 1) / 2;
  x.h.resize(v2);
  x.g.resize(static_cast<std::size_t>(v2) * (v2 + 1) / 2);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      x.h[ci_pack(p, q)] = x.h1[p * n + q];
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s)
          x.g[ci_pack(ci_pack(p, q), ci_pack(r, s))] = x.full[((p * n + q) * n + r) * n + s];
    }
  return x;
}

// Determinant bit strings in the index order of the full space.
struct DeterminantBasis {
  int n = 0;
  std::vector<std::uint64_t> bits;
  std::map<std::uint64_t, int> index;
};

inline DeterminantBasis determinant_basis(int na, int nb, int n) {
  const std::int64_t F = dci_full_string_count(n, na) * dci_full_string_count(n, nb);
  std::vector<int> list(static_cast<std::size_t>(F * (na + nb)) + 1);
  dci_full_determinant_list(list.data(), na, nb, n);
  DeterminantBasis b;
  b.n = n;
  for (std::int64_t I = 0; I < F; ++I) {
    std::uint64_t x = 0;
    for (int k = 0; k < na; ++k) x |= std::uint64_t{1} << list[I * (na + nb) + k];
    for (int k = 0; k < nb; ++k) x |= std::uint64_t{1} << (n + list[I * (na + nb) + na + k]);
    b.bits.push_back(x);
    b.index[x] = static_cast<int>(I);
  }
  return b;
}

// a_q (create = false) or a+_q on x; false when the result vanishes.
inline bool apply_op(std::uint64_t& x, int q, bool create, double& sign) {
  const std::uint64_t m = std::uint64_t{1} << q;
  if (((x & m) != 0) == create) return false;
  if (__builtin_popcountll(x & (m - 1)) % 2) sign = -sign;
  x ^= m;
  return true;
}

// Dense F x F matrix (row-major) of H.
inline std::vector<double> reference_hamiltonian(const ActiveIntegrals& I, const DeterminantBasis& b) {
  const int n = I.n;
  const std::size_t F = b.bits.size();
  std::vector<double> H(F * F, 0.0);
  for (std::size_t J = 0; J < F; ++J) {
    for (int s1 = 0; s1 < 2; ++s1)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) {
          std::uint64_t x = b.bits[J];
          double sg = 1.0;
          if (!apply_op(x, q + s1 * n, false, sg) || !apply_op(x, p + s1 * n, true, sg)) continue;
          H[b.index.at(x) * F + J] += sg * I.h1[p * n + q];
        }
    for (int s1 = 0; s1 < 2; ++s1)
      for (int s2 = 0; s2 < 2; ++s2)
        for (int p = 0; p < n; ++p)
          for (int q = 0; q < n; ++q)
            for (int r = 0; r < n; ++r)
              for (int s = 0; s < n; ++s) {
                std::uint64_t x = b.bits[J];
                double sg = 1.0;
                if (!apply_op(x, q + s1 * n, false, sg) || !apply_op(x, s + s2 * n, false, sg) ||
                    !apply_op(x, r + s2 * n, true, sg) || !apply_op(x, p + s1 * n, true, sg))
                  continue;
                H[b.index.at(x) * F + J] += 0.5 * sg * I.full[((p * n + q) * n + r) * n + s];
              }
  }
  return H;
}

// Dense F x F matrix of S^2 = S- S+ + Sz^2 + Sz.
inline std::vector<double> reference_spin_square(const DeterminantBasis& b, int na, int nb) {
  const int n = b.n;
  const std::size_t F = b.bits.size();
  std::vector<double> S(F * F, 0.0);
  const double sz = 0.5 * (na - nb);
  for (std::size_t J = 0; J < F; ++J) {
    S[J * F + J] += sz * sz + sz;
    // S- S+ = sum_pq a+_pb a_pa a+_qa a_qb
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        std::uint64_t x = b.bits[J];
        double sg = 1.0;
        if (!apply_op(x, q + n, false, sg) || !apply_op(x, q, true, sg) ||
            !apply_op(x, p, false, sg) || !apply_op(x, p + n, true, sg))
          continue;
        S[b.index.at(x) * F + J] += sg;
      }
  }
  return S;
}

// sum over all ordered indices of h_pq D1_pq + (pq|rs) D2_pqrs for packed
// densities (D1 by pair, D2 by pairs of pairs).
inline double density_energy(const ActiveIntegrals& I, const double* D1, const double* D2) {
  const int n = I.n;
  double e = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      e += I.h1[p * n + q] * D1[ci_pack(p, q)];
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s)
          e += I.full[((p * n + q) * n + r) * n + s] * D2[ci_pack(ci_pack(p, q), ci_pack(r, s))];
    }
  return e;
}

// The level-truncated space of largest total level K as bit strings: for
// each position its full-space determinant and the sign between the two
// phase conventions, and the position of each bit string.
struct LevelBasis {
  int na = 0, nb = 0, n = 0, K = 0;
  std::vector<std::uint64_t> bits;
  std::vector<double> sign;
  std::map<std::uint64_t, int> position;
  dci_level_tables_rec tables;
};

inline LevelBasis level_basis(int na, int nb, int n, int K) {
  LevelBasis L;
  L.na = na;
  L.nb = nb;
  L.n = n;
  L.K = K;
  L.tables = dci_level_space_tables(na, nb, n, K);
  const DeterminantBasis b = determinant_basis(na, nb, n);
  const dci_level_space_map m = dci_level_to_full_map(na, nb, n, K);
  for (std::size_t k = 0; k < m.full_index.size(); ++k) {
    L.bits.push_back(b.bits[static_cast<std::size_t>(m.full_index[k])]);
    L.sign.push_back(m.sign[k]);
    L.position[L.bits.back()] = static_cast<int>(k);
  }
  return L;
}

// <J| N[ops] |I> over bit strings, N[] ordering the quasi-particle creators
// (creation of an empty, annihilation of an occupied reference spin orbital)
// to the left with the sign of the reordering. ops are (spin orbital,
// create) in written order. Returns false when the result vanishes.
inline bool normal_ordered_apply(std::uint64_t& x, double& sign, const std::vector<std::pair<int, bool>>& ops,
                                 std::uint64_t reference) {
  std::vector<std::pair<int, bool>> left, right;
  int swaps = 0;
  for (const auto& op : ops) {
    const bool occ = (reference >> op.first) & 1;
    const bool creator = op.second ? !occ : occ;
    if (creator) {
      swaps += static_cast<int>(right.size());
      left.push_back(op);
    } else {
      right.push_back(op);
    }
  }
  if (swaps % 2) sign = -sign;
  left.insert(left.end(), right.begin(), right.end());
  for (auto it = left.rbegin(); it != left.rend(); ++it)
    if (!apply_op(x, it->first, it->second, sign)) return false;
  return true;
}

// Normal-ordered sums (one-particle slot: g'(r,s) + g'(s,r); two-particle
// slot: half the sum of the spin-summed G'(rs,tu) over the quadruples that
// share it) over the determinant pairs (J in bra block, I in ket block) with
// weight w(J, I), determinant by determinant.
struct NormalSums {
  std::vector<double> a, b, two;
};

template <class W>
NormalSums normal_ordered_sums(const LevelBasis& L, int pp, int qq, int p, int q, W w) {
  const int n = L.n, g = n * (n + 1) / 2;
  NormalSums out{std::vector<double>(g, 0.0), std::vector<double>(g, 0.0),
                 std::vector<double>(static_cast<std::size_t>(g) * (g + 1) / 2, 0.0)};
  const int* A = L.tables.alpha_count();
  const int* B = L.tables.beta_count();
  const int c0 = L.tables.offset(p, q), cn = A[p] * B[q];
  const int r0 = L.tables.offset(pp, qq), rn = A[pp] * B[qq];
  std::uint64_t ref = 0;
  for (int i = 0; i < L.na; ++i) ref |= std::uint64_t{1} << i;
  for (int i = 0; i < L.nb; ++i) ref |= std::uint64_t{1} << (n + i);
  auto target = [&](std::uint64_t x, double& sg) {
    auto it = L.position.find(x);
    if (it == L.position.end() || it->second < r0 || it->second >= r0 + rn) return -1;
    sg *= L.sign[it->second];
    return it->second;
  };
  for (int I = c0; I < c0 + cn; ++I)
    for (int s1 = 0; s1 < 2; ++s1)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) {
          std::uint64_t x = L.bits[I];
          double sg = L.sign[I];
          if (normal_ordered_apply(x, sg, {{r + s1 * n, true}, {s + s1 * n, false}}, ref)) {
            const int J = target(x, sg);
            if (J >= 0) (s1 ? out.b : out.a)[ci_pack(r, s)] += w(J, I) * sg;
          }
          for (int s2 = 0; s2 < 2; ++s2)
            for (int t = 0; t < n; ++t)
              for (int u = 0; u < n; ++u) {
                std::uint64_t y = L.bits[I];
                double sy = L.sign[I];
                if (!normal_ordered_apply(
                        y, sy, {{r + s1 * n, true}, {t + s2 * n, true}, {u + s2 * n, false}, {s + s1 * n, false}},
                        ref))
                  continue;
                const int J2 = target(y, sy);
                if (J2 >= 0) out.two[ci_pack(ci_pack(r, s), ci_pack(t, u))] += 0.5 * w(J2, I) * sy;
              }
        }
  return out;
}

} // namespace talvero::test
