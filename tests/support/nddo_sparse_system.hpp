// A small system of the sparse NDDO path with its dense reference: atoms on
// a line, random metric and core matrices coupling neighbouring atoms,
// positive Coulomb-like two-electron integrals held in the near- and
// far-pair slabs of the neighbour lists (an integral held in several blocks
// counts once: its later copies are 0), and the dense energy of the
// density-difference model in the Loewdin basis (dense Jacobi rotations).
// Slow and obvious on purpose.
#pragma once

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "models/nddo_sparse/sparse_kernels.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <span>
#include <vector>

namespace talvero::test {

struct NddoSparseSystem {
  using Vec = std::vector<double>;
  Vec xyz;
  std::vector<int> F;
  nddo_pair_lists lists;
  int n = 0;
  Vec S, H, occ, G;                      // dense S, H (column-major), occupations, four-index G
  std::vector<Vec> near_of, far_of;      // per atom i: its near- and far-pair slab values
  Vec packedS, packedH;

  std::size_t g4(int a, int b, int c, int d) const {
    return ((static_cast<std::size_t>(a) * n + b) * n + c) * n + d;
  }
  int atom(int f) const {
    int a = 0;
    while (F[a + 1] <= f) ++a;
    return a;
  }
  // The slab of the atoms one process owns, ascending.
  Vec slab(const std::vector<Vec>& of, std::span<const int> owners, int rank) const {
    Vec s;
    for (std::size_t i = 0; i < of.size(); ++i)
      if (owners[i] == rank) s.insert(s.end(), of[i].begin(), of[i].end());
    return s;
  }
};

// Atoms with nf functions each at spacing bohr along x; neighbours within
// cut bohr; occupations occ (one per function).
inline NddoSparseSystem nddo_sparse_system(const std::vector<int>& nf, double spacing, double cut,
                                           std::vector<double> occ, unsigned seed = 17) {
  using Vec = std::vector<double>;
  NddoSparseSystem s;
  const int N = static_cast<int>(nf.size());
  for (int i = 0; i < N; ++i)
    for (double c : {spacing * i, 0.0, 0.0}) s.xyz.push_back(c);
  s.F.assign(N + 1, 0);
  for (int i = 0; i < N; ++i) s.F[i + 1] = s.F[i] + nf[i];
  s.n = s.F[N];
  const int n = s.n;
  s.lists = nddo_pair_list_build(s.xyz, cut);
  auto near = [&](int f, int g) { return std::fabs(spacing * (s.atom(f) - s.atom(g))) <= cut; };
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1, 1);
  s.S.assign(static_cast<std::size_t>(n) * n, 0.0);
  s.H = s.S;
  for (int r = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c) {
      const double sv = r == c ? 1.0 : near(r, c) ? 0.15 * u(gen) : 0.0;
      const double hv = r == c ? -1.5 + 0.4 * r : near(r, c) ? 0.2 * u(gen) : 0.0;
      s.S[r + c * n] = s.S[c + r * n] = sv;
      s.H[r + c * n] = s.H[c + r * n] = hv;
    }
  s.occ = std::move(occ);
  s.packedS = dense_to_packed(s.S, n);
  s.packedH = dense_to_packed(s.H, n);
  s.G.assign(static_cast<std::size_t>(n) * n * n * n, 0.0);
  s.near_of.assign(N, {});
  s.far_of.assign(N, {});
  std::set<std::array<int, 4>> seen;
  auto put = [&](int a, int b, int c, int d, Vec& slab) {
    std::array<int, 4> key = {std::max(a, b), std::min(a, b), std::max(c, d), std::min(c, d)};
    if (key[0] * (key[0] + 1) / 2 + key[1] < key[2] * (key[2] + 1) / 2 + key[3])
      key = {key[2], key[3], key[0], key[1]};
    double v = 0;
    if (seen.insert(key).second) {
      v = 0.3 / (1.0 + 0.5 * std::fabs(s.xyz[3 * s.atom(a)] - s.xyz[3 * s.atom(c)])) * (a == b ? 1.0 : 0.3) *
          (c == d ? 1.0 : 0.3) * (1.0 + 0.1 * u(gen));
      for (auto [i, j, k, l] : {std::array<int, 4>{a, b, c, d}, {b, a, c, d}, {a, b, d, c}, {b, a, d, c},
                                {c, d, a, b}, {d, c, a, b}, {c, d, b, a}, {d, c, b, a}})
        s.G[s.g4(i, j, k, l)] = v;
    }
    slab.push_back(v);
  };
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < s.lists.L[i]; ++k) {
      const int j = s.lists.list(i)[k];
      std::vector<int> U;
      if (j != i)
        for (int f = s.F[j]; f < s.F[j + 1]; ++f) U.push_back(f);
      for (int f = s.F[i]; f < s.F[i + 1]; ++f) U.push_back(f);
      std::vector<std::pair<int, int>> pr;
      for (std::size_t a = 0; a < U.size(); ++a)
        for (std::size_t b = 0; b <= a; ++b) pr.emplace_back(U[a], U[b]);
      for (std::size_t ab = 0; ab < pr.size(); ++ab)
        for (std::size_t cd = 0; cd <= ab; ++cd)
          put(pr[ab].first, pr[ab].second, pr[cd].first, pr[cd].second, s.near_of[i]);
    }
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < i; ++k) {
      if (std::fabs(spacing * (i - k)) <= cut) continue;
      for (int a = s.F[i]; a < s.F[i + 1]; ++a)
        for (int b = s.F[i]; b <= a; ++b)
          for (int c = s.F[k]; c < s.F[k + 1]; ++c)
            for (int d = s.F[k]; d <= c; ++d) put(a, b, c, d, s.far_of[i]);
    }
  return s;
}

// Loewdin basis of the system's metric.
struct NddoSparseDense {
  using Vec = std::vector<double>;
  int n = 0;
  Vec U, lam, Sh, Smh, Pref, HL;
};

inline NddoSparseDense nddo_sparse_loewdin(const NddoSparseSystem& s) {
  using Vec = std::vector<double>;
  NddoSparseDense d;
  const int n = d.n = s.n;
  jacobi_eigen(s.S, n, d.lam, &d.U);
  auto power = [&](double e) {
    Vec D(static_cast<std::size_t>(n) * n, 0.0);
    for (int k = 0; k < n; ++k) D[k + k * n] = std::pow(d.lam[k], e);
    return dense_mul(dense_mul(d.U, D, n, n, n), d.U, n, n, n, false, true);
  };
  d.Sh = power(0.5);
  d.Smh = power(-0.5);
  Vec O(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k) O[k + k * n] = 0.5 * s.occ[k];
  d.Pref = dense_mul(dense_mul(d.Sh, O, n, n, n), d.Sh, n, n, n);
  d.HL = dense_mul(dense_mul(d.Smh, s.H, n, n, n), d.Smh, n, n, n);
  return d;
}

// Energy of orbitals C (column-major, Loewdin basis) with nb doubly and
// na - nb singly occupied; the alpha Fock matrix when asked.
inline double nddo_sparse_dense_energy(const NddoSparseSystem& s, const NddoSparseDense& d,
                                       const std::vector<double>& C, int na, int nb, double E0,
                                       std::vector<double>* Fa_out = nullptr) {
  using Vec = std::vector<double>;
  const int n = s.n;
  Vec Pa(static_cast<std::size_t>(n) * n, 0.0), Pb = Pa;
  for (int k = 0; k < na; ++k)
    for (int r = 0; r < n; ++r)
      for (int c = 0; c < n; ++c) {
        const double x = C[r + k * n] * C[c + k * n];
        Pa[r + c * n] += x;
        if (k < nb) Pb[r + c * n] += x;
      }
  for (std::size_t k = 0; k < Pa.size(); ++k) {
    Pa[k] -= d.Pref[k];
    Pb[k] -= d.Pref[k];
  }
  Vec Fa = d.HL, Fb = d.HL;
  for (int m = 0; m < n; ++m)
    for (int v = 0; v < n; ++v)
      for (int l = 0; l < n; ++l)
        for (int t = 0; t < n; ++t) {
          const double j = s.G[s.g4(m, v, l, t)] * (Pa[l + t * n] + Pb[l + t * n]);
          Fa[m + v * n] += j - s.G[s.g4(m, l, v, t)] * Pa[l + t * n];
          Fb[m + v * n] += j - s.G[s.g4(m, l, v, t)] * Pb[l + t * n];
        }
  double E = E0;
  for (std::size_t k = 0; k < Pa.size(); ++k)
    E += 0.5 * ((d.HL[k] + Fa[k]) * Pa[k] + (d.HL[k] + Fb[k]) * Pb[k]) + 2 * d.HL[k] * d.Pref[k];
  if (Fa_out) *Fa_out = Fa;
  return E;
}

// Closed-shell Roothaan iterations from the core guess: the converged
// energy, orbitals (C0 the start) and orbital energies.
struct NddoSparseDenseScf {
  double energy = 0;
  std::vector<double> C0, C, w;
};
inline NddoSparseDenseScf nddo_sparse_dense_scf(const NddoSparseSystem& s, const NddoSparseDense& d, int No,
                                                double E0) {
  NddoSparseDenseScf r;
  jacobi_eigen(d.HL, s.n, r.w, &r.C);
  r.C0 = r.C;
  double Eold = 1;
  for (int it = 0; it < 200 && std::fabs(r.energy - Eold) > 1e-14; ++it) {
    Eold = r.energy;
    std::vector<double> Fa;
    r.energy = nddo_sparse_dense_energy(s, d, r.C, No, No, E0, &Fa);
    jacobi_eigen(Fa, s.n, r.w, &r.C);
  }
  return r;
}

} // namespace talvero::test
