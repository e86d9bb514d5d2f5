// Density products over sparse neighbour blocks.
#include "models/qm_model/qm_sparse_products.hpp"

#include "models/qm_kernels/qm_cross_weights.hpp"
#include "models/qm_kernels/qm_tensor_images.hpp"

#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 tri(i64 n) { return n * (n + 1) / 2; }

int size_of_sparse_products(const int* off, int a) { return off[a + 1] - off[a]; }

// w_p D(r, c) over the pairs r >= c of a square row-major block.
void pair_weights(std::vector<double>& d, const double* block, int n) {
  d.resize(static_cast<std::size_t>(tri(n)));
  for (int r = 0, p = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c, ++p) d[static_cast<std::size_t>(p)] = (r == c ? 1.0 : 2.0) * block[r * n + c];
}

// Calls f(p, r, c) for the pairs r >= c of n functions.
template <class F>
void for_pairs(int n, F&& f) {
  for (int r = 0, p = 0; r < n; ++r)
    for (int c = 0; c <= r; ++c, ++p) f(p, r, c);
}

// Distinct images (ab|cd) of (mn|ls) under the eightfold symmetry, summed
// as value(a, c) value(b, d).
template <class V>
double image_sum(int m, int n, int l, int g, V&& value) {
  return qm_tensor_image_sum(m, n, l, g, [&](int a, int b, int c, int d) { return value(a, c) * value(b, d); });
}

// Mixed products: entry (i, i) [i1i1|i1i2]; entry (i, j) [i1i1|j1j2] then
// [j1j1|i1i2] (the layout of the mixed pair tensors).
// Each entry's block is written whole.
void coulomb_mixed(double** products, double** diag, double** cross, const int* off, const int* off2,
                   const qm_pair_pattern& p) {
  for (int i = 0; i < p.n; ++i) {
    const int ni = size_of_sparse_products(off, i), ni2 = size_of_sparse_products(off2, i);
    const double* Di = diag[i];
    auto di = [&](int r, int c) { return Di[r * ni + c]; };
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) {
      const int j = p.columns[e];
      if (j == i) {
        std::fill(products[e], products[e] + tri(ni) * ni * ni2, 0.0);
        qm_cross_add_coulomb(products[e], ni, di, cross[i], ni, ni2);
        continue;
      }
      const int nj = size_of_sparse_products(off, j), nj2 = size_of_sparse_products(off2, j);
      const double* Dj = diag[j];
      std::fill(products[e], products[e] + tri(ni) * nj * nj2 + tri(nj) * ni * ni2, 0.0);
      double* t = qm_cross_add_coulomb(products[e], ni, di, cross[j], nj, nj2);
      qm_cross_add_coulomb(t, nj, [&](int r, int c) { return Dj[r * nj + c]; }, cross[i], ni, ni2);
    }
  }
}

// The first entry of row `row` at or after `at` whose column is `col`, or
// -1 (at advances: rows are searched forward only).
int find_in_row(const qm_pair_pattern& p, int row, int col, int& at) {
  at = std::max(at, p.row_offsets[row]);
  while (at < p.row_offsets[row + 1] && p.columns[at] < col) ++at;
  return at < p.row_offsets[row + 1] && p.columns[at] == col ? at : -1;
}

void exchange_mixed(const qm_sparse_exchange_args& a) {
  const qm_pair_pattern &pd = a.density_pattern, &pp = a.product_pattern;
  const qm_pair_pattern& pm = a.mixed_pattern.columns ? a.mixed_pattern : a.density_pattern;
  const int* off = a.off;
  const int* off2 = a.off2;
  const double f = 2.0 * a.x;
  const bool partner = a.mode >= 2 || a.mode <= -2;
  std::vector<int> cursor(static_cast<std::size_t>(pp.n), 0);
  for (int i = 0; i < pp.n; ++i) {
    int d = pd.row_offsets[i], m = pm.row_offsets[i];
    const int ni = size_of_sparse_products(off, i), ni2 = size_of_sparse_products(off2, i);
    for (int e = pp.row_offsets[i]; e < pp.row_offsets[i + 1]; ++e) {
      const int j = pp.columns[e];
      if (find_in_row(pd, i, j, d) < 0 || find_in_row(pm, i, j, m) < 0) continue;
      const double* D = a.density[d];  // (i, j): r over i, c over j at r nj + c
      const double* Y = a.mixed[m];
      if (j == i) {
        qm_cross_add_exchange(a.products[e], ni, ni, ni2, [&](int r, int c) { return D[r * ni + c]; }, Y, f);
        continue;
      }
      const int nj = size_of_sparse_products(off, j), nj2 = size_of_sparse_products(off2, j);
      // The cross density of i's second set with j's first set: behind the
      // entry's own (j2, i1) part, or the first part of the entry (j, i).
      const double* Y1 = Y + static_cast<std::size_t>(ni) * nj2;
      if (partner) {
        const int mt = find_in_row(pm, j, i, cursor[static_cast<std::size_t>(j)]);
        if (mt < 0) {
          std::printf("\n QM sparse products: the mixed pattern has the pair (%d, %d) but not (%d, %d)\n", i + 1,
                      j + 1, j + 1, i + 1);
          run_abort();
        }
        Y1 = a.mixed[mt];
      }
      double* t = qm_cross_add_exchange(a.products[e], ni, nj, nj2, [&](int r, int c) { return D[r * nj + c]; }, Y, f);
      qm_cross_add_exchange(t, nj, ni, ni2, [&](int r, int c) { return D[c * nj + r]; }, Y1, f);
    }
  }
}

} // namespace

void qm_coulomb_sparse_density_products(double** products, double** diag, double** mixed_diag, const int* off,
                                        const int* off2, const qm_pair_pattern& p, int mixed) {
  if (mixed) {
    coulomb_mixed(products, diag, mixed_diag, off, off2, p);
    return;
  }
  std::vector<double> di, dj;
  for (int i = 0; i < p.n; ++i) {
    const int ni = size_of_sparse_products(off, i);
    pair_weights(di, diag[i], ni);
    const i64 ti = tri(ni);
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) {
      const int j = p.columns[e];
      double* t = products[e];
      if (j == i) {
        for (i64 a = 0, at = 0; a < ti; ++a)
          for (i64 b = 0; b <= a; ++b, ++at)
            t[at] = (a == b ? 0.5 : 1.0) * di[static_cast<std::size_t>(a)] * di[static_cast<std::size_t>(b)];
      } else {
        pair_weights(dj, diag[j], size_of_sparse_products(off, j));
        const i64 tj = tri(size_of_sparse_products(off, j));
        for (i64 a = 0; a < tj; ++a)
          for (i64 b = 0; b < ti; ++b)
            t[a * ti + b] = dj[static_cast<std::size_t>(a)] * di[static_cast<std::size_t>(b)];
      }
    }
  }
}

void qm_exchange_sparse_density_products(const qm_sparse_exchange_args& a) {
  if (a.mode != 0) {
    exchange_mixed(a);
    return;
  }
  const qm_pair_pattern &pd = a.density_pattern, &pp = a.product_pattern;
  for (int i = 0; i < pp.n; ++i) {
    int d = pd.row_offsets[i];
    const int ni = size_of_sparse_products(a.off, i);
    for (int e = pp.row_offsets[i]; e < pp.row_offsets[i + 1]; ++e) {
      const int j = pp.columns[e];
      while (d < pd.row_offsets[i + 1] && pd.columns[d] < j) ++d;
      if (d >= pd.row_offsets[i + 1] || pd.columns[d] != j) continue;
      const int nj = size_of_sparse_products(a.off, j);
      // Block of entry (i, j): element (r over i, c over j) at r nj + c.
      const double* D = a.density[d];
      double* t = a.products[e];
      if (j == i) {
        auto v = [&](int r, int c) { return D[r * ni + c]; };
        i64 at = 0;
        for_pairs(ni, [&](int pa, int r1, int c1) {
          for_pairs(ni, [&](int pb, int r2, int c2) {
            if (pb <= pa) t[at + pb] += 0.5 * a.x * image_sum(r1, c1, r2, c2, v);
          });
          at += pa + 1;
        });
      } else {
        // Functions of j tagged by bit 16; the pair (r of j, c of i) or
        // its mirror reads the entry's block.
        constexpr int J = 1 << 16;
        auto v = [&](int u, int w) {
          if ((u & J) && !(w & J)) return D[w * nj + (u & ~J)];
          if ((w & J) && !(u & J)) return D[u * nj + (w & ~J)];
          return 0.0;  // same-atom products do not enter this block
        };
        const i64 ti = tri(ni);
        for_pairs(nj, [&](int pa, int r1, int c1) {
          for_pairs(ni, [&](int pb, int r2, int c2) {
            t[pa * ti + pb] += 0.5 * a.x * image_sum(r1 | J, c1 | J, r2, c2, v);
          });
        });
      }
    }
  }
}

} // namespace talvero
