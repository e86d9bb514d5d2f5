// Screening, list algebra, gather/scatter and copy kernels of the local
// three-index steps.
#include "scf/local/local_block_kernels.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Reduces matrices to index lists of their significant parts, combines and inverts such lists, and
// moves the listed elements between full matrices and compact buffers. Lists sit in fixed-stride
// rows with separate counts and are built in ascending order, which the merge loops of the gather,
// add and copy routines rely on. A segment s covers functions off[s] to off[s + 1] - 1, and full
// matrices are stored by column. Symmetric matrices keep one triangle, so (2,1) and (1,2) both map
// to element 4.
i64 packed_block_kernels(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Compresses a row of flags into an ascending list; returns its length.
int compress(const char* flags, int n, int* list) {
  int c = 0;
  for (int j = 0; j < n; ++j)
    if (flags[j]) list[c++] = j;
  return c;
}

} // namespace

// Segments need not be adjacent: with off = 0, 2, 5, 6 and list = 0, 2 the result is 2 + 1 = 3. An
// empty list gives 0, and off must have an entry after the last listed segment.
int lri_listed_functions(const int* off, const int* list, int n) {
  int f = 0;
  for (int q = 0; q < n; ++q) f += off[list[q] + 1] - off[list[q]];
  return f;
}

// A column enters the list of segment s when its largest absolute element there reaches the
// threshold. Columns form the outer loop, so each list comes out ascending; lists needs k slots
// per segment. The comparison includes equality, so a zero threshold lists every column, even for
// an empty segment.
void lri_significant_columns(const double* C, const int* off, int* lists, int* counts, int nA,
                             int k, double threshold) {
  const i64 N = off[nA];
  std::fill_n(counts, nA, 0);
  for (int j = 0; j < k; ++j)
    for (int s = 0; s < nA; ++s) {
      double mx = 0.0;
      for (int n = off[s]; n < off[s + 1]; ++n) mx = std::max(mx, std::fabs(C[n + N * j]));
      if (mx >= threshold) lists[i64(s) * k + counts[s]++] = j;
    }
}

// The test uses the norm of the whole block, squared on both sides to avoid a root. It can keep a
// block that an element-wise test would drop: two elements of 0.8 give 1.28, which passes a
// threshold of 1.
void lri_significant_column_groups(const double* C, const int* off, const int* goff, int* lists,
                                   int* counts, int nA, double threshold, int nt) {
  const i64 N = off[nA];
  std::fill_n(counts, nA, 0);
  for (int g = 0; g < nt; ++g)
    for (int s = 0; s < nA; ++s) {
      double sum = 0.0;
      for (int j = goff[g]; j < goff[g + 1]; ++j)
        for (int n = off[s]; n < off[s + 1]; ++n) sum += C[n + N * j] * C[n + N * j];
      if (sum >= threshold * threshold) lists[i64(s) * nt + counts[s]++] = g;
    }
}

// Both triangles are visited, so an off-diagonal element that passes appears in the lists of both
// its indices.
void lri_significant_packed_entries(const double* P, int* lists, int* counts, int n,
                                    double threshold) {
  for (int i = 0; i < n; ++i) {
    int* l = lists + i64(i) * n;
    int c = 0;
    for (int j = 0; j < n; ++j)
      if (std::fabs(P[packed_block_kernels(i, j)]) >= threshold) l[c++] = j;
    // The terminator is written only when a slot is left. A full row of n entries has none, so
    // readers must rely on the count or stop at n.
    if (c < n) l[c] = -1;
    counts[i] = c;
  }
}

// Sums run over the full square block, so inside a diagonal block each off-diagonal element counts
// twice. The nseg slots per row hold the case where every block passes.
void lri_significant_packed_blocks(const double* P, const int* off, int* lists, int* counts,
                                   int nseg, double threshold) {
  for (int a = 0; a < nseg; ++a) {
    counts[a] = 0;
    for (int b = 0; b < nseg; ++b) {
      double sum = 0.0;
      for (int i = off[a]; i < off[a + 1]; ++i)
        for (int j = off[b]; j < off[b + 1]; ++j) sum += P[packed_block_kernels(i, j)] * P[packed_block_kernels(i, j)];
      if (sum >= threshold * threshold) lists[i64(a) * nseg + counts[a]++] = b;
    }
  }
}

// Row r receives the union of the lists of its segments. Segments listing 0, 3 and 1, 3 give 0, 1,
// 3: the flags remove the duplicate and restore ascending order.
void lri_row_union_lists(int* lists, int* counts, const int* seg_lists, const int* seg_counts,
                         const int* row_lists, const int* row_counts, int k, int nA, int nRows) {
  std::vector<char> flag(static_cast<std::size_t>(k));
  for (int r = 0; r < nRows; ++r) {
    std::fill(flag.begin(), flag.end(), 0);
    for (int q = 0; q < row_counts[r]; ++q) {
      const int s = row_lists[i64(r) * nA + q];
      for (int c = 0; c < seg_counts[s]; ++c) flag[seg_lists[i64(s) * k + c]] = 1;
    }
    counts[r] = compress(flag.data(), k, lists + i64(r) * k);
  }
}

// Target t receives the members of every item that names it. If item 0 has member 2 and targets 0
// and 1, and item 1 has member 0 and target 1, target 0 gets 2 and target 1 gets 0, 2. The buffer
// needs all nT * nM slots, even when the final lists are short.
void lri_invert_union_lists(int* buffer, int* counts, const int* members, const int* member_counts,
                            const int* targets, const int* target_counts, int nM, int nT,
                            int nItems) {
  // Flags in the buffer itself (one slot of nM per target), compressed in
  // place row by row: a compressed entry never overtakes its flag.
  std::fill_n(buffer, i64(nT) * nM, 0);
  for (int it = 0; it < nItems; ++it)
    for (int q = 0; q < target_counts[it]; ++q) {
      int* row = buffer + i64(targets[i64(it) * nT + q]) * nM;
      for (int c = 0; c < member_counts[it]; ++c) row[members[i64(it) * nM + c]] = 1;
    }
  for (int t = 0; t < nT; ++t) {
    int* row = buffer + i64(t) * nM;
    int c = 0;
    // Flags 0, 1, 1 become 1, 2, 1 with count 2. The tail still holds old flags, so only the first
    // counts[t] entries are valid.
    for (int m = 0; m < nM; ++m)
      if (row[m]) row[c++] = m;
    counts[t] = c;
  }
}

// Works in a separate buffer and copies just the valid entries, so slots of lists beyond each
// count keep their contents.
void lri_invert_union_lists_alloc(int* lists, int* counts, const int* members,
                                  const int* member_counts, const int* targets,
                                  const int* target_counts, int nM, int nT, int nItems) {
  std::vector<int> buffer(static_cast<std::size_t>(i64(nT) * nM));
  lri_invert_union_lists(buffer.data(), counts, members, member_counts, targets, target_counts,
                         nM, nT, nItems);
  for (int t = 0; t < nT; ++t)
    std::copy_n(buffer.data() + i64(t) * nM, counts[t], lists + i64(t) * nM);
}

// Gives each orbital the ascending segments of the rows that list it. Several rows of one segment
// set the same flag, so that segment appears once.
void lri_invert_row_segments(int* lists, int* counts, const int* row_orbitals,
                             const int* row_counts, const int* row_seg, int nRows, int nA,
                             int nocc) {
  std::vector<char> flag(static_cast<std::size_t>(i64(nocc) * nA), 0);
  for (int r = 0; r < nRows; ++r)
    for (int q = 0; q < row_counts[r]; ++q)
      flag[i64(row_orbitals[i64(r) * nocc + q]) * nA + row_seg[r]] = 1;
  for (int o = 0; o < nocc; ++o)
    counts[o] = compress(flag.data() + i64(o) * nA, nA, lists + i64(o) * nA);
}

// On entry ptr[0] must point to the buffer in both directions; the other pointers are derived from
// it. Segments of 2 and 3 functions with 4 and 1 listed columns put ptr[1] 8 elements on and need
// 11 in all. Scattering overwrites listed elements only, and must use the lists of the gather.
void lri_gather_scatter_row_blocks(double* A, double** ptr, const int* off, const int* lists,
                                   const int* counts, int nA, int w, int direction) {
  const i64 N = off[nA];
  double* at = ptr[0];
  for (int s = 0; s < nA; ++s) {
    ptr[s] = at;
    const int* l = lists + i64(s) * w;
    const int c = counts[s];
    for (int n = off[s]; n < off[s + 1]; ++n)
      for (int q = 0; q < c; ++q) {
        double& x = A[n + N * l[q]];
        double& y = at[i64(n - off[s]) * c + q];
        if (direction > 0) y = x;
        else x = y;
      }
    at += i64(off[s + 1] - off[s]) * c;
  }
}

// List entries name column groups here, so a buffer row is as long as their summed function
// counts. Listed groups of 1 and 3 functions give rows of 4, the second group at columns 1 to 3.
void lri_gather_scatter_shell_blocks(double* A, double** ptr, const int* off, const int* goff,
                                     const int* lists, const int* counts, int nA, int w,
                                     int direction) {
  const i64 N = off[nA];
  double* at = ptr[0];
  for (int s = 0; s < nA; ++s) {
    ptr[s] = at;
    const int* l = lists + i64(s) * w;
    const int cols = lri_listed_functions(goff, l, counts[s]);
    for (int n = off[s]; n < off[s + 1]; ++n) {
      int col = 0;
      for (int q = 0; q < counts[s]; ++q)
        for (int j = goff[l[q]]; j < goff[l[q] + 1]; ++j, ++col) {
          double& x = A[n + N * j];
          double& y = at[i64(n - off[s]) * cols + col];
          if (direction > 0) y = x;
          else x = y;
        }
    }
    at += i64(off[s + 1] - off[s]) * cols;
  }
}

// A pair listed from both sides has two buffer slots but one packed element. Scattering assigns
// rather than adds, so the row with the larger index, visited last, decides the value.
void lri_gather_scatter_packed_rows(double* P, double** ptr, const int* lists, const int* counts,
                                    int n, int direction) {
  double* at = ptr[0];
  for (int i = 0; i < n; ++i) {
    ptr[i] = at;
    for (int q = 0; q < counts[i]; ++q) {
      double& x = P[packed_block_kernels(i, lists[i64(i) * n + q])];
      if (direction > 0) at[q] = x;
      else x = at[q];
    }
    at += counts[i];
  }
}

namespace {

// Walks the gathered coefficient buffers of the nseg row segments against
// the nT targets (target index fastest in the block): visit(x, e) for block
// entry e, x the buffer element of its target in the row segment's list or
// null where that list lacks the target.
template <class Visit>
void walk_coefficient_columns(double* const* ptr, const int* off, const int* lists,
                              const int* counts, const int* targets, const int* segments, int nT,
                              int nseg, int w, Visit&& visit) {
  i64 row = 0;
  for (int b = 0; b < nseg; ++b) {
    const int s = segments[b], c = counts[s], len = off[s + 1] - off[s];
    const int* l = lists + i64(s) * w;
    // j is not reset between targets, which makes this a single merge pass and requires both lists
    // to ascend. For list 1, 4, 7 and targets 4, 5, 7 it finds position 1, nothing, then position
    // 2.
    for (int t = 0, j = 0; t < nT; ++t) {
      for (; j < c && l[j] < targets[t]; ++j) {
      }
      const bool found = j < c && l[j] == targets[t];
      for (int r = 0; r < len; ++r)
        visit(found ? ptr[s] + (i64(r) * c + j) : nullptr, (row + r) * nT + t);
    }
    row += len;
  }
}

// The same with target groups (goff): each group stands for the columns of
// its functions.
template <class Visit>
void walk_coefficient_groups(double* const* ptr, const int* goff, const int* off,
                             const int* lists, const int* counts, const int* groups,
                             const int* segments, int nG, int nseg, int w, Visit&& visit) {
  const i64 width = lri_listed_functions(goff, groups, nG);
  i64 row = 0;
  for (int b = 0; b < nseg; ++b) {
    const int s = segments[b], c = counts[s], len = off[s + 1] - off[s];
    const int* l = lists + i64(s) * w;
    const i64 cols = lri_listed_functions(goff, l, c); // row length of the gathered block
    i64 col = 0, at = 0;                      // column in the block, column in the gathered row
    for (int g = 0, j = 0; g < nG; ++g) {
      // Skipped groups still occupy columns in the gathered row, so at moves past their functions.
      // With group sizes 2, 3, 1 all listed and targets 1, 2, at is 2 and then 5.
      for (; j < c && l[j] < groups[g]; ++j) at += goff[l[j] + 1] - goff[l[j]];
      const bool found = j < c && l[j] == groups[g];
      const int size = goff[groups[g] + 1] - goff[groups[g]];
      for (int r = 0; r < len; ++r)
        for (int q = 0; q < size; ++q)
          visit(found ? ptr[s] + (r * cols + at + q) : nullptr, (row + r) * width + col + q);
      // The block column advances for missing groups too, so the block layout depends on the
      // requested groups alone.
      col += size;
    }
    row += len;
  }
}

} // namespace

// Screened-out columns become zeros, so the block is dense and out needs no clearing beforehand.
void lri_gather_coefficient_columns(double* out, double* const* ptr, const int* off,
                                    const int* lists, const int* counts, const int* targets,
                                    const int* segments, int nT, int nseg, int w) {
  walk_coefficient_columns(ptr, off, lists, counts, targets, segments, nT, nseg, w,
                           [out](const double* x, i64 e) { out[e] = x ? *x : 0.0; });
}

void lri_gather_coefficient_groups(double* out, double* const* ptr, const int* goff,
                                   const int* off, const int* lists, const int* counts,
                                   const int* groups, const int* segments, int nG, int nseg, int w) {
  walk_coefficient_groups(ptr, goff, off, lists, counts, groups, segments, nG, nseg, w,
                          [out](const double* x, i64 e) { out[e] = x ? *x : 0.0; });
}

// Reverse of the gather, but accumulating: block entries whose target is not in the segment's list
// are dropped, since the buffer has no place for them.
void ri_add_coefficient_columns(const double* block, double* const* ptr, const int* off,
                                const int* lists, const int* counts, const int* targets,
                                const int* segments, int nT, int nseg, int w) {
  walk_coefficient_columns(ptr, off, lists, counts, targets, segments, nT, nseg, w,
                           [block](double* x, i64 e) { if (x) *x += block[e]; });
}

void ri_add_coefficient_groups(const double* block, double* const* ptr, const int* goff,
                               const int* off, const int* lists, const int* counts,
                               const int* groups, const int* segments, int nG, int nseg, int w) {
  walk_coefficient_groups(ptr, goff, off, lists, counts, groups, segments, nG, nseg, w,
                          [block](double* x, i64 e) { if (x) *x += block[e]; });
}

// Both lists must ascend. With segment sizes 2, 3, 1, dlist 0, 2 and slist 1, 2, only segment 2 is
// common: one element goes from src + 3 to dst + 2. Destination segments absent from the source
// keep their values.
void lri_copy_common_segments(double* dst, const double* src, const int* off, const int* dlist,
                              const int* slist, int nd, int ns) {
  i64 d_at = 0, s_at = 0;
  for (int a = 0, b = 0; b < ns; ++b) {
    const int s = slist[b], len = off[s + 1] - off[s];
    for (; a < nd && dlist[a] < s; ++a) d_at += off[dlist[a] + 1] - off[dlist[a]];
    if (a < nd && dlist[a] == s) std::copy_n(src + s_at, len, dst + d_at);
    s_at += len;
  }
}

// Applies the segment copy to each column of the A segments common to both sides. The column
// strides are the listed B function counts of each side, so the two blocks may differ in height.
void lri_copy_common_blocks(double* dst, const double* src, const int* offB, const int* offA,
                            const int* dB, const int* dA, const int* sB, const int* sA, int ndB,
                            int ndA, int nsB, int nsA) {
  const i64 mdB = lri_listed_functions(offB, dB, ndB), msB = lri_listed_functions(offB, sB, nsB);
  i64 d_col = 0, s_col = 0;
  for (int a = 0, pa = 0; a < nsA; ++a) {
    const int sa = sA[a], la = offA[sa + 1] - offA[sa];
    for (; pa < ndA && dA[pa] < sa; ++pa) d_col += offA[dA[pa] + 1] - offA[dA[pa]];
    if (pa < ndA && dA[pa] == sa)
      for (int c = 0; c < la; ++c)
        lri_copy_common_segments(dst + mdB * (d_col + c), src + msB * (s_col + c), offB, dB, sB,
                                 ndB, nsB);
    s_col += la;
  }
}

} // namespace talvero
