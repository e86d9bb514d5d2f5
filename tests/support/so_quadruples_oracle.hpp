// A second-quantised determinant oracle for the spin-orbital quadruples
// kernels: a random Fock matrix and antisymmetrised integrals <pq||rs> over
// No occupied and Nv virtual spin orbitals (real-orbital symmetries), the
// normal-ordered Hamiltonian H_N = H - E_ref applied to states held as sums
// over occupation bit strings, and the excited determinants
// |abc..,ijk..> = a+ b+ c+ .. k j i |ref> that the family's excitation
// arrays (stored in full, weighted 1/(p! q!)) stand for.
#pragma once

#include "spin_orbital_reference.hpp"

#include <bit>
#include <cstdint>
#include <initializer_list>
#include <iterator>
#include <map>
#include <random>
#include <vector>

namespace talvero::test::so {

using DetState = std::map<std::uint64_t, double>;

struct DetHamiltonian {
  int no = 0, nv = 0, n = 0;
  std::vector<double> F, A; // n x n and n^4, first index fastest
  double f(int p, int q) const { return F[std::size_t(p) + std::size_t(n) * q]; }
  double a(int p, int q, int r, int s) const {
    return A[std::size_t(p) + std::size_t(n) * (q + std::size_t(n) * (r + std::size_t(n) * s))];
  }
  // The blocks of the family, virtual orbital a being spin orbital no + a.
  System blocks() const {
    return system_from(no, nv, [&](int p, int q) { return f(p, q); },
                       [&](int p, int q, int r, int s) { return a(p, q, r, s); });
  }
};

// Occupied diagonal in [-2, -1], virtual in [1, 2], symmetric off-diagonal
// Fock elements up to offdiag; integrals scale times random ones with the
// symmetries of antisymmetrised integrals over real orbitals.
inline DetHamiltonian random_det_hamiltonian(int no, int nv, unsigned seed, double offdiag = 0.1,
                                             double scale = 0.3) {
  DetHamiltonian h;
  h.no = no;
  h.nv = nv;
  h.n = no + nv;
  const int n = h.n;
  std::mt19937_64 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  h.F.assign(std::size_t(n) * n, 0.0);
  for (int p = 0; p < n; ++p) {
    h.F[std::size_t(p) * (n + 1)] = p < no ? -1.5 + 0.5 * u(rng) : 1.5 + 0.5 * u(rng);
    for (int q = 0; q < p; ++q) h.F[p + std::size_t(n) * q] = h.F[q + std::size_t(n) * p] = offdiag * u(rng);
  }
  std::vector<double> g(std::size_t(n) * n * n * n);
  for (double& x : g) x = u(rng);
  auto G = [&](int p, int q, int r, int s) {
    return g[std::size_t(p) + std::size_t(n) * (q + std::size_t(n) * (r + std::size_t(n) * s))];
  };
  auto anti = [&](int p, int q, int r, int s) {
    return G(p, q, r, s) - G(p, q, s, r) - G(q, p, r, s) + G(q, p, s, r);
  };
  h.A.assign(g.size(), 0.0);
  for (int s = 0; s < n; ++s)
    for (int r = 0; r < n; ++r)
      for (int q = 0; q < n; ++q)
        for (int p = 0; p < n; ++p)
          h.A[std::size_t(p) + std::size_t(n) * (q + std::size_t(n) * (r + std::size_t(n) * s))] =
              0.125 * scale * (anti(p, q, r, s) + anti(r, s, p, q));
  return h;
}

// Applies p+ (create) or p to det; false when the result vanishes. The sign
// counts the occupied orbitals below p.
inline bool det_apply(std::uint64_t& det, int p, bool create, double& sign) {
  const std::uint64_t bit = std::uint64_t{1} << p;
  if (create == ((det & bit) != 0)) return false;
  if (std::popcount(det & (bit - 1)) % 2) sign = -sign;
  det ^= bit;
  return true;
}

// c times the operator string (ops.back() applied first) on every
// determinant of in, added into out.
inline void det_add_string(DetState& out, const DetState& in, double c,
                           std::initializer_list<std::pair<int, bool>> ops) {
  if (c == 0.0) return;
  for (const auto& [det, x] : in) {
    std::uint64_t d = det;
    double sign = 1.0;
    bool alive = true;
    for (auto it = std::rbegin(ops); it != std::rend(ops) && alive; ++it)
      alive = det_apply(d, it->first, it->second, sign);
    if (alive) out[d] += c * sign * x;
  }
}

inline std::uint64_t det_reference(const DetHamiltonian& h) {
  return (std::uint64_t{1} << h.no) - 1;
}

// |v.., o..> = v[0]+ v[1]+ .. o[n-1] .. o[0] |ref>, virtual indices counted
// from 0 (spin orbital no + a).
inline DetState det_excited(const DetHamiltonian& h, const int* v, const int* o, int rank) {
  std::uint64_t d = det_reference(h);
  double sign = 1.0;
  for (int k = 0; k < rank; ++k) det_apply(d, o[k], false, sign);
  for (int k = rank - 1; k >= 0; --k) det_apply(d, h.no + v[k], true, sign);
  return {{d, sign}};
}

// H_N |in> with H = sum h_pq p+ q + 1/4 sum <pq||rs> p+ q+ s r, h_pq = F_pq -
// sum_i <pi||qi> and E_ref = sum_i F_ii - 1/2 sum_ij <ij||ij>.
inline DetState det_apply_hn(const DetHamiltonian& h, const DetState& in) {
  const int n = h.n;
  double eref = 0.0;
  for (int i = 0; i < h.no; ++i) {
    eref += h.f(i, i);
    for (int j = 0; j < h.no; ++j) eref -= 0.5 * h.a(i, j, i, j);
  }
  DetState out;
  for (const auto& [det, x] : in) out[det] -= eref * x;
  for (int q = 0; q < n; ++q)
    for (int p = 0; p < n; ++p) {
      double hpq = h.f(p, q);
      for (int i = 0; i < h.no; ++i) hpq -= h.a(p, i, q, i);
      det_add_string(out, in, hpq, {{p, true}, {q, false}});
    }
  for (int s = 0; s < n; ++s)
    for (int r = 0; r < n; ++r)
      for (int q = 0; q < n; ++q)
        for (int p = 0; p < n; ++p)
          det_add_string(out, in, 0.25 * h.a(p, q, r, s), {{p, true}, {q, true}, {s, false}, {r, false}});
  return out;
}

// <phi|psi> for a single-determinant phi.
inline double det_overlap(const DetState& phi, const DetState& psi) {
  double s = 0.0;
  for (const auto& [det, x] : phi) {
    const auto it = psi.find(det);
    if (it != psi.end()) s += x * it->second;
  }
  return s;
}

} // namespace talvero::test::so
