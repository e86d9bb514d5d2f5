// Coupling links, coupling groups, group eigenvectors and greedy pairing.
#include "analysis/mbf_density/sparse_orb_coupling.hpp"

#include "numeric/kernels/sorting.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numeric>
#include <vector>

namespace talvero {
namespace socoup {

using i64 = std::int64_t;

// Either index order gives the same element: (2,1) and (1,2) both map to 2*3/2 + 1 = 4. The cast
// comes before the product, which would overflow an int from i = 46341 on.
inline i64 pk(int i, int j) {
  return i >= j ? static_cast<i64>(i) * (i + 1) / 2 + j : static_cast<i64>(j) * (j + 1) / 2 + i;
}

// Block of every function 0 .. n-1 (blocks taken while off[b] < n).
std::vector<int> function_blocks(const int* off, int n) {
  std::vector<int> blk(static_cast<std::size_t>(n), 0);
  // No block count is needed, but off must reach n. For off = {0, 2, 5} and n = 5 the result is 0
  // 0 1 1 1.
  for (int b = 0; off[b] < n; ++b)
    for (int k = off[b]; k < off[b + 1] && k < n; ++k) blk[static_cast<std::size_t>(k)] = b;
  return blk;
}

} // namespace socoup

// Meant for two passes: with links, loff or order null it just counts, and the returned count
// sizes links for the filling pass. loff takes n + 1 ints, order n. The threshold is set per
// column, so j may link to k without k linking to j.
int oos_coupling_links(const double* A, int* links, int* loff, int* order, const int* off,
                       int nblk, double f, double b) {
  const int n = off[nblk];
  const bool fill = links && loff && order;
  std::vector<double> key(static_cast<std::size_t>(n)), x(static_cast<std::size_t>(n));
  std::vector<double> g(static_cast<std::size_t>(n), 0.0);
  std::vector<int> idx(static_cast<std::size_t>(n)), work(static_cast<std::size_t>(n));
  int count = 0;
  for (int blk = 0; blk < nblk; ++blk) {
    const int lo = off[blk], hi = off[blk + 1];
    for (int j = lo; j < hi; ++j) {
      // Couplings inside the function's own block are zeroed, so they cannot set the largest value
      // x1.
      for (int k = 0; k < n; ++k) x[k] = (k >= lo && k < hi) ? 0.0 : A[socoup::pk(k, j)];
      // The sign is turned so that the sort puts the strongest coupling first.
      for (int k = 0; k < n; ++k) key[k] = -std::fabs(x[k]);
      vec_sort_index_double(key.data(), idx.data(), work.data(), n);
      const double x1 = std::fabs(x[idx[0]]);
      // A link must reach the fraction f of the strongest coupling and also the floor b. With f =
      // 0.2 and b = 0.05, x1 = 0.5 gives t = 0.1, so 0.12 stays and 0.08 goes; x1 = 0.1 gives t =
      // 0.05.
      const double t = std::max(f * x1, b);
      // With t = 0 zeros pass the test as well; the number of functions outside the block then
      // ends the scan.
      const int kmax = n - (hi - lo);
      int nk = 0;
      while (nk < kmax && std::fabs(x[idx[nk]]) >= t) ++nk;
      // Negative strength, so the ascending sort below starts with the most strongly coupled
      // functions and leaves those without links at the end.
      g[j] = nk > 0 ? -x1 : 0.0;
      if (fill) {
        loff[j] = count;
        for (int r = 0; r < nk; ++r) links[count + r] = idx[r];
      }
      count += nk;
    }
  }
  if (fill) {
    loff[n] = count;
    std::iota(order, order + n, 0);
    // The stable sort keeps functions of equal strength in index order, which makes the group
    // seeds reproducible.
    std::stable_sort(order, order + n, [&g](int a, int c) { return g[a] < g[c]; });
  }
  return count;
}

void oos_coupling_links_print(const double* A, const int* links, const int* loff,
                              const int* order, int n) {
  for (int r = 0; r < n; ++r) {
    const int j = order[r];
    std::printf("%3d : %8.4lf :", j + 1, A[socoup::pk(j, j)]);
    for (int l = loff[j]; l < loff[j + 1]; ++l)
      std::printf(" %3d %7.4lf", links[l] + 1, A[socoup::pk(links[l], j)]);
    std::printf("\n");
  }
}

// Each group grows breadth first from the next unassigned function in order. Links are followed in
// their stored direction only, so the seed matters: if a links to b but not b to a, starting at a
// gives {a, b}, while starting at b gives {b} and later {a}. goff needs room for n + 1 ints.
int oos_coupling_groups(int* members, int* goff, const int* links, const int* loff,
                        const int* order, int n) {
  // Both lists are checked before they serve as indices into assigned and loff.
  for (int r = 0; r < n; ++r)
    if (order[r] < 0 || order[r] >= n) return -1;
  for (int l = 0; l < loff[n]; ++l)
    if (links[l] < 0 || links[l] >= n) return -1;
  std::vector<char> assigned(static_cast<std::size_t>(n), 0);
  int ngroups = 0, pos = 0;
  for (int r = 0; r < n; ++r) {
    const int first = order[r];
    if (assigned[first]) continue;
    goff[ngroups++] = pos;
    assigned[first] = 1;
    members[pos++] = first;
    // members doubles as the queue: pos grows inside the loop, so functions just added are visited
    // too.
    for (int q = goff[ngroups - 1]; q < pos; ++q) {
      const int fq = members[q];
      for (int l = loff[fq]; l < loff[fq + 1]; ++l) {
        const int k = links[l];
        if (assigned[k]) continue;
        assigned[k] = 1;
        members[pos++] = k;
      }
    }
  }
  if (pos != n) return -1; // the link order was not a permutation
  goff[ngroups] = n;
  return ngroups;
}

// W receives the s x s eigenvector blocks of the groups back to back, while eigenvalues follow the
// member positions. Groups of 2 and 3 functions start at W + 0 and W + 4 and fill 13 doubles.
void oos_group_eigen(const double* A, double* W, double* eigenvalues, const int* members,
                     const int* goff, int ngroups) {
  int smax = 0;
  for (int g = 0; g < ngroups; ++g) smax = std::max(smax, goff[g + 1] - goff[g]);
  // Sized for the largest group and refilled for each one.
  std::vector<double> sub(static_cast<std::size_t>(smax) * (smax + 1) / 2);
  socoup::i64 woff = 0;
  for (int g = 0; g < ngroups; ++g) {
    const int s = goff[g + 1] - goff[g];
    mat_packed_gather_sub(sub.data(), A, members + goff[g], s);
    eig_jacobi(sub.data(), W + woff, eigenvalues + goff[g], s, 0);
    woff += static_cast<socoup::i64>(s) * s;
  }
}

namespace socoup {

// Where each member position's eigenvector lies: its group's start in W,
// the group size and the vector within the group.
struct GroupVectorMap {
  // Must follow the layout that oos_group_eigen writes. With groups of 2 and 3, position 3 has
  // wstart 4, size 3 and within 1, so its vector begins at W + 4 + 1*3 = W + 7.
  std::vector<i64> wstart;
  std::vector<int> size, within;
  GroupVectorMap(const int* goff, int ngroups) {
    const int n = goff[ngroups];
    wstart.resize(static_cast<std::size_t>(n));
    size.resize(static_cast<std::size_t>(n));
    within.resize(static_cast<std::size_t>(n));
    i64 w = 0;
    for (int g = 0; g < ngroups; ++g) {
      const int s = goff[g + 1] - goff[g];
      for (int q = 0; q < s; ++q) {
        wstart[goff[g] + q] = w;
        size[goff[g] + q] = s;
        within[goff[g] + q] = q;
      }
      w += static_cast<i64>(s) * s;
    }
  }
};

} // namespace socoup

// Column c of V is the group eigenvector at position sorted[c], expanded in the block vectors U.
// sorted holds member positions, not function numbers. U stores one square matrix per block, back
// to back, a vector at a time.
void oos_group_vectors_transform(double* V, const double* U, const double* W, const int* off,
                                 const int* members, const int* goff, const int* sorted,
                                 int ngroups) {
  const int n = goff[ngroups];
  // The loop below adds into V, and rows of blocks without a member in the group must stay zero.
  std::fill(V, V + static_cast<socoup::i64>(n) * n, 0.0);
  const std::vector<int> blk = socoup::function_blocks(off, n);
  std::vector<socoup::i64> uoff;
  socoup::i64 u = 0;
  for (int b = 0; off[b] < n; ++b) {
    uoff.push_back(u);
    u += static_cast<socoup::i64>(off[b + 1] - off[b]) * (off[b + 1] - off[b]);
  }
  const socoup::GroupVectorMap map(goff, ngroups);
  for (int c = 0; c < n; ++c) {
    const int pos = sorted[c];
    const int s = map.size[pos];
    const int first = pos - map.within[pos];
    const double* w = W + map.wstart[pos] + static_cast<socoup::i64>(map.within[pos]) * s;
    double* v = V + static_cast<socoup::i64>(c) * n;
    for (int q = 0; q < s; ++q) {
      const int f = members[first + q];
      const int b = blk[f], mb = off[b + 1] - off[b];
      const double* col = U + uoff[b] + static_cast<socoup::i64>(f - off[b]) * mb;
      // Members of the same block add into the same rows, hence the sum.
      for (int r = 0; r < mb; ++r) v[off[b] + r] += w[q] * col[r];
    }
  }
}

// The same columns as oos_group_vectors_transform but without U, so the coefficients stay in the
// basis of the grouped functions. Plain assignment is enough because a function occurs once among
// the members.
void oos_group_vectors_scatter(double* V, const double* W, const int* members, const int* goff,
                               const int* sorted, int ngroups) {
  const int n = goff[ngroups];
  std::fill(V, V + static_cast<socoup::i64>(n) * n, 0.0);
  const socoup::GroupVectorMap map(goff, ngroups);
  for (int c = 0; c < n; ++c) {
    const int pos = sorted[c];
    const int s = map.size[pos];
    const int first = pos - map.within[pos];
    const double* w = W + map.wstart[pos] + static_cast<socoup::i64>(map.within[pos]) * s;
    double* v = V + static_cast<socoup::i64>(c) * n;
    for (int q = 0; q < s; ++q) v[members[first + q]] = w[q];
  }
}

// For j < i, cell i*n + j gets the lower and j*n + i the higher eigenvalue of the 2 x 2 matrix of
// the pair; the diagonal keeps A. Diagonal 0 and 3 with coupling 2 give -1 and 4, so E = {0, 4,
// -1, 3}. Returns the number of pairs without a rotation angle.
int oos_pair_eigenvalue_table(double* E, const double* A, int n) {
  if (n < 1) return 0;
  const socoup::i64 nn = n;
  int nflat = 0;
  E[0] = A[0];
  for (int i = 1; i < n; ++i) {
    const double aii = A[socoup::pk(i, i)];
    for (int j = 0; j < i; ++j) {
      double app = A[socoup::pk(j, j)], aqq = aii;
      const double apq = A[socoup::pk(i, j)];
      const double d = app - aqq;
      double lo = 0.0, hi = 0.0;
      if (d * d + 4.0 * apq * apq == 0.0) {
        // No rotation angle: the sub-matrix is (numerically) a multiple of
        // the identity.
        lo = std::min(app, aqq) - std::fabs(apq);
        hi = std::max(app, aqq) + std::fabs(apq);
        ++nflat;
      } else {
        double s = 0.0, c = 1.0;
        eig_jacobi_2x2(s, c, app, aqq, apq);
        lo = std::min(app, aqq);
        hi = std::max(app, aqq);
      }
      E[i * nn + j] = lo;
      E[j * nn + i] = hi;
    }
    E[i * nn + i] = aii;
  }
  return nflat;
}

// sorted lists the cells of E in order of preference. A pair is fixed at its first cell and
// recorded again at the mirrored one, so it fills two of the n slots; a diagonal cell leaves a
// function single and fills one. For E = {0, 4, -1, 3} in ascending order, cell 2 pairs 0 with 1,
// cells 0 and 3 are refused, and cell 1 takes the second slot.
void oos_greedy_pairing(const double* E, int* pairs, const int* sorted, int n) {
  if (n < 1) return;
  const socoup::i64 nn = static_cast<socoup::i64>(n) * n;
  std::vector<int> partner(static_cast<std::size_t>(n), -1);
  int np = 0;
  for (socoup::i64 t = 0; t < nn && np < n; ++t) {
    const socoup::i64 k = sorted[t];
    if (k < 0 || k >= nn) continue;
    const int r = static_cast<int>(k % n), q = static_cast<int>(k / n);
    if (partner[r] < 0 && partner[q] < 0) {
      partner[r] = q;
      partner[q] = r;
    } else if (!(r != q && partner[r] == q && partner[q] == r)) {
      continue;
    }
    std::printf(" ij = %3d,%3d  e = %9.6lf\n", r + 1, q + 1, E[k]);
    pairs[2 * np] = r;
    pairs[2 * np + 1] = q;
    ++np;
  }
}

// Overwrites both triangles within each block and spares the diagonal. It has to run after the
// table is filled and before its cells are sorted, or the value has no effect on the pairing.
void oos_fill_block_offdiag(double* E, const int* off, int nblk, double value) {
  const socoup::i64 n = off[nblk];
  for (int b = 0; b < nblk; ++b)
    for (int i = off[b]; i < off[b + 1]; ++i)
      for (int j = off[b]; j < off[b + 1]; ++j)
        if (i != j) E[i * n + j] = value;
}

} // namespace talvero
