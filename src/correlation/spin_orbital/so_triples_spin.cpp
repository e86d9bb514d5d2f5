// Spin-conservation tests of operands and the spin-conserving triples.
#include "correlation/spin_orbital/so_triples_spin.hpp"

#include "correlation/spin_orbital/so_triples.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace talvero {

// Unknown spins (a negative noa or nva) and a rank outside 1 to 6 also give false, so false does
// not always mean that a forbidden element was found. The comparison has no tolerance: a rounding
// residue or a NaN in a forbidden place fails the test, while -0.0 passes.
bool so_spin_exact(const double* A, const char* kinds, int left, so_dims d) {
  if (d.noa < 0 || d.nva < 0 || d.noa > d.no || d.nva > d.nv) return false;
  const int rank = int(std::strlen(kinds));
  if (rank < 1 || rank > 6) return false;
  int n[6], na[6], sign[6];
  for (int k = 0; k < rank; ++k) {
    n[k] = kinds[k] == 'o' ? d.no : d.nv;
    na[k] = kinds[k] == 'o' ? d.noa : d.nva;
    sign[k] = k < left ? 1 : -1;
    if (n[k] == 0) return true;
  }
  // Odometer over the indices after the first; the first runs over its
  // alpha range [0, na) and its beta range [na, n) as contiguous blocks.
  int idx[6] = {0, 0, 0, 0, 0, 0};
  std::int64_t base = 0;
  const std::int64_t n0 = n[0];
  for (;;) {
    int balance = 0;
    // Alpha count of the left indices minus that of the right ones, without the first index. For
    // kinds "vvoo" with left 2, an alpha second index and occupied indices alpha and beta give 1 -
    // 1 = 0: the alpha block of the first index must then vanish, and its beta block is free.
    for (int k = 1; k < rank; ++k) balance += idx[k] < na[k] ? sign[k] : 0;
    // balance + sign[0] (first index alpha) or balance (beta) must be zero.
    if (balance + sign[0] != 0)
      for (int p = 0; p < na[0]; ++p)
        if (A[base + p] != 0.0) return false;
    if (balance != 0)
      for (int p = na[0]; p < n[0]; ++p)
        if (A[base + p] != 0.0) return false;
    base += n0;
    // Index 1 runs fastest among the remaining ones, so base grows by n0 in step with the carries.
    // With rank 1 there is nothing to advance and the scan ends after one column.
    int k = 1;
    while (k < rank && ++idx[k] == n[k]) idx[k++] = 0;
    if (k == rank) return true;
  }
}

bool so_t3_spin_exact(const double* X, so_dims d) {
  if (d.noa < 0 || d.nva < 0 || d.noa > d.no || d.nva > d.nv) return false;
  const so_t3_index t(d);
  const so_triple_lists v(d.nv, d.nva);
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < k; ++j)
      for (int i = 0; i < j; ++i) {
        const int alpha = (i < d.noa) + (j < d.noa) + (k < d.noa);
        for (int n = 0; n < 4; ++n)
          if (n != alpha)
            for (const std::array<int, 3>& a : v.by_alpha[n])
              if (X[t.at(a[0], a[1], a[2], i, j, k)] != 0.0) return false;
      }
  return true;
}

bool so_spin_exact_all(std::initializer_list<std::pair<const double*, const char*>> arrays,
                       so_dims d) {
  for (const auto& [A, kinds] : arrays) {
    if (!A) continue;
    const bool exact = std::strcmp(kinds, "vvvooo") == 0
                           ? so_t3_spin_exact(A, d)
                           : so_spin_exact(A, kinds, int(std::strlen(kinds)) / 2, d);
    if (!exact) return false;
  }
  return true;
}

so_sparse_columns so_vector_columns(const double* K, int N, std::int64_t columns) {
  so_sparse_columns c;
  c.start.push_back(0);
  for (std::int64_t p = 0; p < columns; ++p) {
    for (int m = 0; m < N; ++m) {
      const double k = K[m + std::int64_t(N) * p];
      if (k == 0.0) continue;
      c.m.push_back(m);
      // A zero n drops the sn term in apply, which then reads X[sm m] whatever sn is.
      c.n.push_back(0);
      c.w.push_back(k);
    }
    c.start.push_back(std::int64_t(c.w.size()));
  }
  return c;
}

so_sparse_columns so_pair_columns(const double* K, int N, std::int64_t columns) {
  so_sparse_columns c;
  c.start.push_back(0);
  const std::int64_t NN = std::int64_t(N) * N;
  for (std::int64_t p = 0; p < columns; ++p) {
    for (int n = 0; n < N; ++n)
      for (int m = 0; m < n; ++m) {
        const double k = K[m + std::int64_t(N) * n + NN * p];
        if (k == 0.0) continue;
        c.m.push_back(m);
        c.n.push_back(n);
        // Exchanging m and n flips the sign of both K and x, so (m, n) and (n, m) add the same
        // product and the diagonal adds nothing. A K of 0.5 is stored as 1.0.
        c.w.push_back(2 * k);
      }
    c.start.push_back(std::int64_t(c.w.size()));
  }
  return c;
}

void so_t3_zero_repeated(double* T3, so_dims d) {
  const so_t3_index t(d);
  const int no = d.no, nv = d.nv;
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i) {
        double* S = T3 + t.at(0, 0, 0, i, j, k);
        if (i == j || j == k || i == k) {
          std::fill(S, S + t.VVV, 0.0);
          continue;
        }
        for (int c = 0; c < nv; ++c)
          for (int b = 0; b < nv; ++b) {
            // A row holds a for fixed b and c, so b equal to c clears it whole and otherwise just
            // a = b and a = c are cleared.
            double* row = S + t.V * b + t.VV * c;
            if (b == c) {
              std::fill(row, row + nv, 0.0);
            } else {
              row[b] = 0.0;
              row[c] = 0.0;
            }
          }
      }
}

so_triple_lists::so_triple_lists(int n, int na) {
  // With n = 4 and na = 2, (0,1,2) and (0,1,3) go to group 2, (0,2,3) and (1,2,3) to group 1, and
  // groups 0 and 3 stay empty.
  for (int r = 0; r < n; ++r)
    for (int q = 0; q < r; ++q)
      for (int p = 0; p < q; ++p) by_alpha[(p < na) + (q < na) + (r < na)].push_back({p, q, r});
}

} // namespace talvero
