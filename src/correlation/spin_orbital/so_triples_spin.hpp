// The spin structure of the triples kernels: with the spins of the spin
// orbitals known (so_dims noa, nva) and every operand vanishing exactly
// where spin is not conserved, a triples product is zero at every tuple
// whose virtual and occupied indices hold different numbers of alpha spin
// orbitals, and the kernels visit only the tuples that conserve spin.
#pragma once

#include "correlation/spin_orbital/so_records.hpp"

#include <array>
#include <initializer_list>
#include <vector>

namespace talvero {

// True when the spins are known and the array (sizes of its indices fastest
// first, the first `left` of them on one side) vanishes exactly wherever its
// left and right indices hold different numbers of alpha spin orbitals.
// kinds names the range of each index, 'o' or 'v' (at most six).
bool so_spin_exact(const double* A, const char* kinds, int left, so_dims d);

// so_spin_exact for a triples array (antisymmetric, zero at a repeated
// index, as the triples kernels take it): the elements a < b < c, i < j < k
// stand for all their orderings, so only those are tested.
bool so_t3_spin_exact(const double* X, so_dims d);

// so_spin_exact of each (array, kinds) pair, split at the middle of kinds,
// with so_t3_spin_exact for kinds "vvvooo" (a null array counts as exact).
bool so_spin_exact_all(std::initializer_list<std::pair<const double*, const char*>> arrays,
                       so_dims d);

// sum_k x[k] y[k] over n >= 0 elements, in four partial sums.
inline double so_dot(const double* x, const double* y, int n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  int k = 0;
  for (; k + 3 < n; k += 4) {
    s0 += x[k] * y[k];
    s1 += x[k + 1] * y[k + 1];
    s2 += x[k + 2] * y[k + 2];
    s3 += x[k + 3] * y[k + 3];
  }
  for (; k < n; ++k) s0 += x[k] * y[k];
  return (s0 + s1) + (s2 + s3);
}

// The nonzero terms of sums over occupied indices whose operand is read
// with large strides: per column p of a coefficient array K, the entries
// (m, n, w) that sum_k w X[sm m + sn n] takes. Zeros of K (spin) are left
// out, so fewer elements far apart in memory are read.
struct so_sparse_columns {
  std::vector<std::int64_t> start;  // column p: entries start[p] to start[p+1]
  std::vector<int> m, n;
  std::vector<double> w;
  // sum over the entries of column p of w X[sm m + sn n].
  double apply(const double* X, std::int64_t p, std::int64_t sm, std::int64_t sn) const {
    double s = 0.0;
    for (std::int64_t e = start[std::size_t(p)]; e < start[std::size_t(p) + 1]; ++e)
      s += w[std::size_t(e)] * X[sm * m[std::size_t(e)] + sn * n[std::size_t(e)]];
    return s;
  }
};

// The terms of sum_m K(m,p) x(m) for K(m,p) at m + N p (n of the entries 0).
so_sparse_columns so_vector_columns(const double* K, int N, std::int64_t columns);

// The terms of sum_mn K(m,n,p) x(m,n) for K(m,n,p) at m + N (n + N p),
// antisymmetric in (m, n), against an x antisymmetric in (m, n): the pairs
// m < n with the weight 2 K(m,n,p).
so_sparse_columns so_pair_columns(const double* K, int N, std::int64_t columns);

// Zero at every element of a triples array with a repeated virtual or
// occupied index, in one pass along memory.
void so_t3_zero_repeated(double* T3, so_dims d);

// The range [lo, hi) of a virtual index e that a spin-conserving array
// element holds when e must be alpha as many times as `alpha` says (1: the
// alpha range, 0: the beta range, otherwise empty); the whole range when
// spin is false.
struct so_virtual_range {
  int lo = 0, hi = 0;
  so_virtual_range(bool spin, int alpha, so_dims d) : hi(d.nv) {
    if (!spin) return;
    if (alpha == 1)
      hi = d.nva;
    else if (alpha == 0)
      lo = d.nva;
    else
      hi = 0;
  }
  int size() const { return hi - lo; }
};

// The index triples p < q < r of a range of n spin orbitals (the first na
// alpha), grouped by their number of alpha spin orbitals (0 to 3), in the
// order r outermost, p innermost within a group.
struct so_triple_lists {
  std::vector<std::array<int, 3>> by_alpha[4];
  so_triple_lists(int n, int na);
};

// Calls f(a, b, c, i, j, k) for every tuple a < b < c, i < j < k; with
// spin true only for those that conserve spin. k outermost.
template <class F> void so_for_distinct_tuples(so_dims d, bool spin, F&& f) {
  if (!spin) {
    for (int k = 0; k < d.no; ++k)
      for (int j = 0; j < k; ++j)
        for (int i = 0; i < j; ++i)
          for (int c = 0; c < d.nv; ++c)
            for (int b = 0; b < c; ++b)
              for (int a = 0; a < b; ++a) f(a, b, c, i, j, k);
    return;
  }
  const so_triple_lists v(d.nv, d.nva);
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < j; ++i) {
        const int alpha = (i < d.noa) + (j < d.noa) + (k < d.noa);
        for (const std::array<int, 3>& t : v.by_alpha[alpha]) f(t[0], t[1], t[2], i, j, k);
      }
}

} // namespace talvero
