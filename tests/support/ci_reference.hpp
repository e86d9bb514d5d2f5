// Plain references for determinant CI tests: random active integrals with
// the eightfold symmetry of real orbitals, and the Hamiltonian and S^2 built
// determinant by determinant by applying creation and annihilation operators
// to spin-orbital occupation bit strings (alpha orbital p is spin orbital p,
// beta orbital p is n + p; a determinant is its creators in ascending
// spin-orbital order).
#pragma once

#include "correlation/ci_full_space.hpp"
#include "correlation/ci_strings.hpp"

#include <cstdint>
#include <map>
#include <random>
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

} // namespace talvero::test
