/*
 * Works in two phases: it first reserves room for the entries each operand could keep, then marks
 * the real survivors and squeezes out the rest. A row of Y gets room when its target row is
 * non-empty, and a row of X when such a Y row refers to it. The marks turn into provisional row
 * starts, the main loop writes survivors at their original position within the row, and compact
 * closes the gaps and rewrites the row starts.
 */
#include "models/qm_large/qm_pattern_prune.hpp"

#include "runtime/memory_stack.hpp"

#include <cstring>

namespace talvero {

namespace {

// Marks become row starts: a marked row adds its operand row length.
int marks_to_offsets(int* marks, const qm_pair_pattern& operand, int n) {
  // Marks {1, 0, 1, 0} with operand rows of length 2, 3 and 1 become {0, 2, 2, 3}; each mark is
  // read before its slot is overwritten.
  int total = 0;
  for (int r = 0; r <= n; ++r) {
    const bool marked = marks[r] != 0;
    marks[r] = total;
    if (marked && r < n) total += operand.row_offsets[r + 1] - operand.row_offsets[r];
  }
  return total;
}

// Drops the slots whose column is -1, row by row, keeping the order.
void compact(int* columns, int* ids, int* offsets, int n) {
  int kept = 0;
  for (int r = 0; r < n; ++r) {
    // Both bounds are read before offsets[r] changes, and offsets[r + 1] still holds the
    // provisional start.
    const int start = offsets[r], end = offsets[r + 1];
    offsets[r] = kept;
    for (int s = start; s < end; ++s)
      if (columns[s] != -1) {
        columns[kept] = columns[s];
        ids[kept] = ids[s];
        ++kept;
      }
  }
  offsets[n] = kept;
}

} // namespace

void qm_prune_product_patterns(int** out_x_columns, int** out_y_columns, int** out_x_ids, int** out_y_ids,
                               int** out_x_row_ptr, int** out_y_row_ptr, const qm_pair_pattern& x,
                               const qm_pair_pattern& y, const int* x_ids, const int* y_ids,
                               const qm_pair_pattern& target) {
  const int n = target.n;
  int* pointers = static_cast<int*>(mem(nullptr, 8 * (std::int64_t{n} + 1), 1));
  int* xoff = pointers;          // column marks, then X row pointers
  int* yoff = pointers + n + 1;  // row marks, then Y row pointers
  std::memset(pointers, 0, sizeof(int) * 2 * (static_cast<std::size_t>(n) + 1));
  for (int i = 0; i < n; ++i) {
    if (target.row_offsets[i + 1] == target.row_offsets[i]) continue;
    yoff[i] = 1;
    for (int e = y.row_offsets[i]; e < y.row_offsets[i + 1]; ++e) xoff[y.columns[e]] = 1;
  }
  const int tx = marks_to_offsets(xoff, x, n);
  const int ty = marks_to_offsets(yoff, y, n);

  const std::int64_t block = 2 * std::int64_t{tx} + 2 * std::int64_t{ty};
  int* arrays = static_cast<int*>(mem(nullptr, 4 * (block > 0 ? block : 1), 1));
  int *xc = arrays, *xi = arrays + tx, *yc = arrays + 2 * std::int64_t{tx}, *yi = yc + ty;
  int* work = static_cast<int*>(mem(nullptr, 4 * (n > 0 ? std::int64_t{n} : 1), 1));
  for (int s = 0; s < tx; ++s) xc[s] = -1;
  for (int s = 0; s < ty; ++s) yc[s] = -1;
  std::memset(work, 0, sizeof(int) * static_cast<std::size_t>(n));

  for (int i = 0; i < n; ++i) {
    const int t0 = target.row_offsets[i], t1 = target.row_offsets[i + 1];
    if (t0 == t1) continue;
    for (int t = t0; t < t1; ++t) work[target.columns[t]] = 1;
    for (int e = y.row_offsets[i]; e < y.row_offsets[i + 1]; ++e) {
      const int k = y.columns[e];
      for (int f = x.row_offsets[k]; f < x.row_offsets[k + 1]; ++f) {
        const int m = x.columns[f];
        if (!work[m]) continue;
        // The slot depends only on the entry itself, so an entry reached through several target
        // elements is written again with the same values, not duplicated.
        const int xs = xoff[k] + (f - x.row_offsets[k]);
        xc[xs] = m;
        xi[xs] = x_ids[f];
        const int ys = yoff[i] + (e - y.row_offsets[i]);
        yc[ys] = k;
        yi[ys] = y_ids[e];
      }
    }
    // Clears only the columns set for this row, leaving work all zero for the next one.
    for (int t = t0; t < t1; ++t) work[target.columns[t]] = 0;
  }
  // The row starts shrink here but the four arrays keep their addresses, so unused space can
  // follow the survivors in each.
  compact(xc, xi, xoff, n);
  compact(yc, yi, yoff, n);
  mem(work, 0, -1);

  *out_x_columns = xc;
  *out_y_columns = yc;
  *out_x_ids = xi;
  *out_y_ids = yi;
  *out_x_row_ptr = xoff;
  *out_y_row_ptr = yoff;
}

} // namespace talvero
