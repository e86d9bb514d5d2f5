/*
 * Approximates a molecule's Hamiltonian and gradient by a weighted sum over all atom subsets up to
 * the expansion order. For each subset, Subset gathers coordinates, element blocks and global
 * function positions and hands them to the subset routines. Hamiltonian and gradient take their
 * weights from nddo_mbe_weight, which keeps them consistent, and a negative mode switches both to
 * the exchange-correlation routines.
 */
#include "models/nddo_gaussian/many_body.hpp"

#include "models/nddo_gaussian/gauss_sets.hpp"
#include "models/nddo_gaussian/subset_hamiltonian.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Only the upper limit is tested; orders below 1 act as 1 in the weight and the Hamiltonian.
void check_order(int k) {
  if (k <= 4) return;
  char text[160];
  std::snprintf(text, sizeof text,
                "many-body expansion of order %d over atom subsets: orders 1 to 4 are built;"
                " give nr orders of 2 to 4 in the data file's $nddo group",
                k);
  run_not_available_alone(text);
}

// Global first o and v function and the o and v counts of every atom.
struct GlobalLayout {
  std::vector<int> first_o, first_v, n_o, n_v;
  int N1 = 0, N2 = 0;
};

GlobalLayout global_layout(const nddo_mbe_args& a) {
  GlobalLayout g;
  for (int i = 0; i < a.n; ++i) {
    g.n_o.push_back(nddo_gauss_set{a.atoms[i], 0}.count());
    g.n_v.push_back(a.vlimit >= 1 ? nddo_gauss_set{a.atoms[i], 1}.count() : 0);
    g.first_o.push_back(g.N1);
    g.N1 += g.n_o.back();
  }
  for (int i = 0; i < a.n; ++i) {
    // N1 must be final before this loop, since the v functions follow all o functions. With o
    // counts 4, 1 and v counts 4, 0, first_v is 5, 9.
    g.first_v.push_back(g.N1 + g.N2);
    g.N2 += g.n_v[static_cast<std::size_t>(i)];
  }
  return g;
}

// One subset (atoms idx[0] < ... < idx[m-1]) gathered for the subset routines.
struct Subset {
  std::vector<double> coords;
  std::vector<const nddo_atom_type_rec*> atoms;
  std::vector<int> starts, counts;
  nddo_subset_args args;
  Subset(const nddo_mbe_args& a, const GlobalLayout& g, const int* idx, int m)
      : starts(static_cast<std::size_t>(2 * m)), counts(static_cast<std::size_t>(2 * m)) {
    for (int s = 0; s < m; ++s) {
      const auto i = static_cast<std::size_t>(idx[s]);
      coords.insert(coords.end(), a.coords + 3 * i, a.coords + 3 * i + 3);
      atoms.push_back(a.atoms[i]);
      starts[static_cast<std::size_t>(s)] = g.first_o[i];
      starts[static_cast<std::size_t>(m + s)] = g.first_v[i];
      counts[static_cast<std::size_t>(s)] = g.n_o[i];
      counts[static_cast<std::size_t>(m + s)] = g.n_v[i];
    }
    // args points into this object's own vectors, so the pointers are taken after the last
    // push_back, and a copied Subset would still point into its source.
    args.coords = coords.data();
    args.atoms = atoms.data();
    args.functional = a.functional;
    args.tol = a.tol;
    args.starts = starts.data();
    args.counts = counts.data();
    args.m = m;
    args.k = a.vlimit;
    args.shift = a.mode > 0 ? 1 : 0;
  }
};

// Every subset of m atoms in increasing atom order, the highest atom
// varying slowest: (0,1), (0,2), (1,2), (0,3), ...
template <class Fn>
void for_each_subset(int n, int m, const Fn& fn) {
  int idx[4] = {0, 0, 0, 0};
  auto level = [&](auto&& self, int pos, int hi) -> void {
    // Starting at pos leaves room for the lower indices, and passing i as their limit keeps them
    // below it. With n < m, fn is not called.
    for (int i = pos; i < hi; ++i) {
      idx[pos] = i;
      if (pos == 0) fn(idx);
      else self(self, pos - 1, i);
    }
  };
  level(level, m - 1, n);
}

} // namespace

double nddo_mbe_weight(int k, int n, int s) {
  k = std::max(k, 1);
  if (s < 1 || s > k || s > 4) return 0.0;
  // The inclusion-exclusion coefficient of a subset of s atoms when all
  // subsets of up to k atoms are kept: C(n - s - 1, k - s) (-1)^(k - s).
  double w = 1.0;
  // For n = 5, k = 2 pairs weigh 1 and single atoms -3, so an atom in four pairs counts 4 - 3 = 1
  // time. For k >= n the full set weighs 1 and smaller ones meet a zero factor at j = n - s.
  for (int j = 1; j <= k - s; ++j) w *= static_cast<double>(s + j - n) / j;
  return w;
}

void nddo_mbe_hamiltonian(double* E, double* F, double* T, const nddo_mbe_args& a) {
  check_order(a.k);
  const GlobalLayout g = global_layout(a);
  // Packed pairs, then packed pairs of pairs: N = 5 gives nh = 15 and nr = 120.
  const i64 N = g.N1 + g.N2, nh = N * (N + 1) / 2, nr = nh * (nh + 1) / 2;
  if (a.mode >= 0) {
    if (E) *E = 0.0;
    if (F) std::fill(F, F + nh, 0.0);
    if (T) std::fill(T, T + nr, 0.0);
  }
  const int top = std::clamp(a.k, 1, 4);
  for (int m = 1; m <= top; ++m) {
    const double w = nddo_mbe_weight(a.k, a.n, m);
    for_each_subset(a.n, m, [&](const int* idx) {
      const Subset sub(a, g, idx, m);
      if (a.mode >= 0) nddo_subset_hamiltonian(E, F, T, sub.args, w);
      else nddo_subset_xc_terms(E, F, T, sub.args, w);
    });
  }
}

void nddo_mbe_gradient(const double* P, const double* G, double* grad, const nddo_mbe_args& a) {
  check_order(a.k);
  // A lone atom's energy does not depend on its position, so the sum starts at pairs.
  if (a.k <= 1) return;
  const GlobalLayout g = global_layout(a);
  std::vector<double> local(12);
  for (int m = 2; m <= a.k; ++m) {
    const double w = nddo_mbe_weight(a.k, a.n, m);
    for_each_subset(a.n, m, [&](const int* idx) {
      const Subset sub(a, g, idx, m);
      if (a.mode >= 0) nddo_subset_gradient(P, G, local.data(), sub.args);
      else nddo_subset_xc_gradient(P, G, local.data(), sub.args);
      // The weight is applied here because the subset gradient routines do not take it. Local atom
      // s is global atom idx[s].
      for (int s = 0; s < m; ++s)
        for (int c = 0; c < 3; ++c) grad[3 * idx[s] + c] += w * local[static_cast<std::size_t>(3 * s + c)];
    });
  }
}

} // namespace talvero
