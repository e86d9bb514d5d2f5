// A random integral tensor with the eight-fold permutational symmetry over a
// few shells, written by hand into stored integral records, and the explicit
// Coulomb and exchange contractions it should give.
#pragma once

#include "../estimate_test_support.hpp"
#include "integrals/eri/eri_record.hpp"
#include "molecule/basis_record.hpp"
#include "random_data.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <functional>
#include <random>
#include <vector>

namespace talvero::test {

// The struct does not enforce the symmetry. The two builders below do, by writing all eight images
// of a value, so readers may index in any order.
struct SymTensor {
  std::vector<int> first; // S + 1 shell offsets
  int N = 0;
  std::vector<double> T; // N^4, T[((p N + q) N + r) N + s] = (pq|rs)
  // The cast widens the whole product to std::size_t. In int, N^4 already overflows at N = 216.
  double operator()(int p, int q, int r, int s) const {
    return T[((std::size_t(p) * N + q) * N + r) * N + s];
  }
  // first must be filled before use: on an empty vector this gives -1.
  int S() const { return int(first.size()) - 1; }
  int nf(int s) const { return first[s + 1] - first[s]; }
};

// Sizes {1, 3} give first = {0, 1, 4} and N = 4. The same seed repeats the same tensor.
inline SymTensor make_sym_tensor(const std::vector<int>& sizes, unsigned seed) {
  SymTensor t;
  t.first.assign(1, 0);
  for (int n : sizes)
    t.first.push_back(t.first.back() + n);
  t.N = t.first.back();
  const int N = t.N;
  t.T.assign(std::size_t(N) * N * N * N, 0.0);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  // When indices coincide some of the eight images are one element, which simply receives the same
  // v again.
  auto set = [&](int p, int q, int r, int s, double v) {
    for (auto [a, b, c, d] :
         {std::array{p, q, r, s}, std::array{q, p, r, s}, std::array{p, q, s, r},
          std::array{q, p, s, r}, std::array{r, s, p, q}, std::array{s, r, p, q},
          std::array{r, s, q, p}, std::array{s, r, q, p}})
      t.T[((std::size_t(a) * N + b) * N + c) * N + d] = v;
  };
  // The bound on s stops (rs) from passing (pq), so one random number is drawn per independent
  // element: N = 2 has 16 elements but 6 draws.
  for (int p = 0; p < N; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r <= p; ++r)
        for (int s = 0; s <= (r < p ? r : q); ++s)
          set(p, q, r, s, u(rng));
  return t;
}

// Writes the canonical shell quartets (a >= b, c >= d, (cd) <= (ab)) whose
// running number passes keep(number) into the record, weighted.
inline void write_sym_record(const char* name, const SymTensor& t,
                             const std::function<bool(int)>& keep) {
  const int S = t.S();
  // maxnf^4 is the length of the longest block that can be appended below.
  int maxnf = 0;
  for (int s = 0; s < S; ++s)
    maxnf = std::max(maxnf, t.nf(s));
  eri_record_writer w;
  eri_record_create(&w, name, maxnf * maxnf * maxnf * maxnf, S, t.first.data(), 0, 0);
  std::vector<double> block;
  int number = 0;
  for (int a = 0; a < S; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= (c < a ? c : b); ++d) {
          // The number advances for rejected quartets too, so complementary keep functions split
          // one fixed numbering between records without gaps or repeats.
          if (!keep(number++))
            continue;
          // Eight times the weight is the number of distinct images of the shell quartet, so
          // adding all eight images of the weighted block counts each distinct one once. (aa|aa)
          // gets 1/8, (aa|cc) 1/4, and (ab|ab) with a > b 1/2.
          const double wgt =
              (a == b ? 0.5 : 1.0) * (c == d ? 0.5 : 1.0) * (a == c && b == d ? 0.5 : 1.0);
          block.clear();
          for (int ia = t.first[a]; ia < t.first[a + 1]; ++ia)
            for (int ib = t.first[b]; ib < t.first[b + 1]; ++ib)
              for (int ic = t.first[c]; ic < t.first[c + 1]; ++ic)
                for (int id = t.first[d]; id < t.first[d + 1]; ++id)
                  block.push_back(wgt * t(ia, ib, ic, id));
          eri_record_append(&w, a, b, c, d, block.data(), block.size());
        }
  eri_record_finish(&w);
  eri_record_release(&w);
}

// The full tensor of a basis from the independent quadrature reference.
inline SymTensor reference_tensor(const basis_rec* basis) {
  // Quadrature is slow, so it runs on canonical shell quartets alone. Where shells coincide, a
  // block holds several images of one element; the last write sets them all, which keeps the
  // tensor exactly symmetric.
  SymTensor t;
  t.first.assign(basis->shell_first, basis->shell_first + basis->nshell + 1);
  t.N = basis->nf;
  const int N = t.N, S = basis->nshell;
  const int* f = basis->shell_first;
  t.T.assign(std::size_t(N) * N * N * N, 0.0);
  const auto shells = reference_shells(basis);
  for (int a = 0; a < S; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c <= a; ++c)
        for (int d = 0; d <= (c < a ? c : b); ++d) {
          const auto v = eri_reference(shells[a], shells[b], shells[c], shells[d]);
          // x follows the element order of eri_reference, last index fastest, so the four loops
          // must keep this nesting.
          std::size_t x = 0;
          for (int ia = f[a]; ia < f[a + 1]; ++ia)
            for (int ib = f[b]; ib < f[b + 1]; ++ib)
              for (int ic = f[c]; ic < f[c + 1]; ++ic)
                for (int id = f[d]; id < f[d + 1]; ++id) {
                  const double val = v[x++];
                  for (auto [p, q, r, s] : {std::array{ia, ib, ic, id}, std::array{ib, ia, ic, id},
                                            std::array{ia, ib, id, ic}, std::array{ib, ia, id, ic},
                                            std::array{ic, id, ia, ib}, std::array{id, ic, ia, ib},
                                            std::array{ic, id, ib, ia}, std::array{id, ic, ib, ia}})
                    t.T[((std::size_t(p) * N + q) * N + r) * N + s] = val;
                }
        }
  return t;
}

// Either index order gives the same slot: (2, 1) and (1, 2) both map to 4.
inline std::int64_t tri_index(int p, int q) {
  return p >= q ? std::int64_t(p) * (p + 1) / 2 + q : std::int64_t(q) * (q + 1) / 2 + p;
}

inline std::vector<double> random_packed(int N, unsigned seed) {
  return random_vec(std::size_t(N) * (N + 1) / 2, seed);
}

// J[D]_pq = sum_rs (pq|rs) D_rs, K[D]_pq = sum_rs (pr|qs) D_rs, packed.
inline std::vector<double> coulomb_explicit(const SymTensor& t, const std::vector<double>& D) {
  // D must hold N(N + 1)/2 values. Since r and s cover the full square, a packed off-diagonal
  // element enters twice, without a factor 2 in D.
  std::vector<double> J(D.size(), 0.0);
  for (int p = 0; p < t.N; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < t.N; ++r)
        for (int s = 0; s < t.N; ++s)
          J[tri_index(p, q)] += t(p, q, r, s) * D[tri_index(r, s)];
  return J;
}

inline std::vector<double> exchange_explicit(const SymTensor& t, const std::vector<double>& D) {
  // K is symmetric because D is, so the lower triangle suffices here as well.
  std::vector<double> K(D.size(), 0.0);
  for (int p = 0; p < t.N; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < t.N; ++r)
        for (int s = 0; s < t.N; ++s)
          K[tri_index(p, q)] += t(p, r, q, s) * D[tri_index(r, s)];
  return K;
}

} // namespace talvero::test
