// Box-sorted neighbour sweep, serial neighbour lists and point-set helpers.
#include "molecule/neighbour_lists.hpp"

#include "molecule/bonds_neighbours.hpp"
#include "numeric/kernels/index_search.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

// Largest box index kept: the edge is raised so that indices stay below it.
constexpr double kMaxBoxIndex = 1073741824.0; // 2^30

inline bool is_neighbour(const double* points, const double* radii, int i, int j) {
  const double dx = points[3 * i] - points[3 * j];
  const double dy = points[3 * i + 1] - points[3 * j + 1];
  const double dz = points[3 * i + 2] - points[3 * j + 2];
  const double r = radii[i] + radii[j];
  return dx * dx + dy * dy + dz * dz < r * r;
}

// Enters the pair in the lists of both points, so the sweep must meet each pair once. Without
// lists, positions holds counters; with lists, it holds the next free slot of each point.
inline void record_pair(int* lists, int* positions, int i, int j) {
  if (lists) {
    lists[positions[i]++] = j;
    lists[positions[j]++] = i;
  } else {
    ++positions[i];
    ++positions[j];
  }
}

inline void record_self(int* lists, int* positions, int i) {
  if (lists) lists[positions[i]++] = i;
  else ++positions[i];
}

// Box coordinate c (0 x, 1 y, 2 z) of the point at sorted position s.
inline int box_of(const int* boxes, const int* order, int s, int c) {
  return boxes[3 * order[s] + c];
}

// End of the run of sorted positions from s (< end) with equal coordinate c.
inline int run_end(const int* boxes, const int* order, int s, int end, int c) {
  // Works only where equal values of c are contiguous: z over the whole order, y inside one slab,
  // x inside one row.
  const int v = box_of(boxes, order, s, c);
  int e = s + 1;
  while (e < end && box_of(boxes, order, e, c) == v) ++e;
  return e;
}

// Pairs between two runs of coordinate c (rows of two slabs for c = 1,
// cells of two rows for c = 0) whose coordinates differ by at most one.
template <class Visit>
void walk_adjacent_runs(const int* boxes, const int* order, int p0, int p1, int q0, int q1, int c,
                        Visit visit) {
  // Both ranges ascend in c, so ia can only move forward. The inner loop uses its own j, because a
  // run of the first range may also adjoin the next run of the second. With runs 1, 2, 4 against
  // 3, 5, the 3 meets 2 and 4, and the 5 meets 4 again.
  int ia = p0;
  for (int jb = q0; jb < q1;) {
    const int je = run_end(boxes, order, jb, q1, c);
    const int vb = box_of(boxes, order, jb, c);
    while (ia < p1 && box_of(boxes, order, ia, c) < vb - 1) ia = run_end(boxes, order, ia, p1, c);
    for (int j = ia; j < p1 && box_of(boxes, order, j, c) <= vb + 1;) {
      const int e = run_end(boxes, order, j, p1, c);
      visit(j, e, jb, je);
      j = e;
    }
    jb = je;
  }
}

} // namespace

void vec_box_indices(int* boxes, const double* points, int n, double b) {
  if (n < 1) return;
  double lo[3], hi[3];
  vec_bounding_box(lo, hi, points, n);
  double extent = 0.0;
  for (int c = 0; c < 3; ++c) extent = std::fmax(extent, hi[c] - lo[c]);
  // A zero edge (all radii zero) would divide by zero, and a tiny one would
  // overflow the indices; a larger edge keeps all neighbours adjacent.
  const double floor_edge = extent > 0.0 ? extent / kMaxBoxIndex : 1.0;
  if (!(b >= floor_edge) || !std::isfinite(b)) b = floor_edge;
  const double inv = 1.0 / b;
  // The origin lies half an edge below the lowest point, so the scaled values are positive and
  // truncation acts as floor. With b = 2 and a lowest x of 1, the origin is 0: x = 1.9 falls in
  // box 0 and x = 2.1 in box 1.
  const double o[3] = {lo[0] - 0.5 * b, lo[1] - 0.5 * b, lo[2] - 0.5 * b};
  for (int i = 0; i < n; ++i)
    for (int c = 0; c < 3; ++c)
      boxes[3 * i + c] = static_cast<int>((points[3 * i + c] - o[c]) * inv);
}

int vec_compare_box_triples(const void* p, const void* q) {
  const int* a = static_cast<const int*>(p);
  const int* b = static_cast<const int*>(q);
  // z decides first, then y, then x. This order makes slabs, rows and boxes contiguous runs, on
  // which the whole sweep depends: (5,0,0) comes before (0,1,0), and that before (0,0,1).
  for (int c = 2; c >= 0; --c) {
    if (a[c] < b[c]) return -1;
    if (a[c] > b[c]) return 1;
  }
  return 0;
}

void vec_pairs_between_boxes(int* lists, int* positions, const double* points, const double* radii,
                             const int* boxes, const int* order, int p0, int p1, int q0, int q1,
                             int self, int a, int b) {
  for (int sj = q0; sj < q1; ++sj) {
    // Divides the work into b shares by sorted position. A pair belongs to the share of its point
    // in the second range, so running a = 0 to b - 1 covers each pair once.
    if (sj % b != a) continue;
    const int j = order[sj];
    for (int sk = p0; sk < p1; ++sk) {
      const int k = order[sk];
      if (is_neighbour(points, radii, k, j)) record_pair(lists, positions, k, j);
    }
  }
}

void vec_pairs_within_box(int* lists, int* positions, const double* points, const double* radii,
                          const int* boxes, const int* order, int s0, int s1, int self, int a,
                          int b) {
  for (int sj = s0; sj < s1; ++sj) {
    if (sj % b != a) continue;
    const int j = order[sj];
    // Stopping below sj gives each pair of the box once and leaves out the point itself, which is
    // entered separately on request.
    for (int sk = s0; sk < sj; ++sk) {
      const int k = order[sk];
      if (is_neighbour(points, radii, k, j)) record_pair(lists, positions, k, j);
    }
    if (self) record_self(lists, positions, j);
  }
}

void vec_pairs_between_rows(int* lists, int* positions, const double* points, const double* radii,
                            const int* boxes, const int* order, int p0, int p1, int q0, int q1,
                            int self, int a, int b) {
  // The two rows are different, so a box is paired with the boxes at x - 1, x and x + 1 of the
  // other row without meeting any pair twice.
  walk_adjacent_runs(boxes, order, p0, p1, q0, q1, 0, [&](int c0, int c1, int d0, int d1) {
    vec_pairs_between_boxes(lists, positions, points, radii, boxes, order, c0, c1, d0, d1, self, a,
                            b);
  });
}

void vec_pairs_within_row(int* lists, int* positions, const double* points, const double* radii,
                          const int* boxes, const int* order, int s0, int s1, int self, int a,
                          int b) {
  int prev0 = -1, prev1 = -1;
  for (int c0 = s0; c0 < s1;) {
    const int c1 = run_end(boxes, order, c0, s1, 0);
    // Boxes ascend in x and empty ones are absent, so only the preceding run can be adjacent. In a
    // row with boxes 2, 3 and 5, box 3 is paired with 2, but 5 is not paired with 3.
    if (prev0 >= 0 && box_of(boxes, order, prev0, 0) == box_of(boxes, order, c0, 0) - 1)
      vec_pairs_between_boxes(lists, positions, points, radii, boxes, order, prev0, prev1, c0, c1,
                              self, a, b);
    vec_pairs_within_box(lists, positions, points, radii, boxes, order, c0, c1, self, a, b);
    prev0 = c0;
    prev1 = c1;
    c0 = c1;
  }
}

void vec_pairs_between_slabs(int* lists, int* positions, const double* points, const double* radii,
                             const int* boxes, const int* order, int p0, int p1, int q0, int q1,
                             int self, int a, int b) {
  // Matches rows whose y differs by at most one; the row routine then does the same in x, so a box
  // sees up to nine boxes of the preceding slab.
  walk_adjacent_runs(boxes, order, p0, p1, q0, q1, 1, [&](int r0, int r1, int t0, int t1) {
    vec_pairs_between_rows(lists, positions, points, radii, boxes, order, r0, r1, t0, t1, self, a,
                           b);
  });
}

void vec_pairs_within_slab(int* lists, int* positions, const double* points, const double* radii,
                           const int* boxes, const int* order, int s0, int s1, int self, int a,
                           int b) {
  int prev0 = -1, prev1 = -1;
  for (int r0 = s0; r0 < s1;) {
    const int r1 = run_end(boxes, order, r0, s1, 1);
    // Looks back only. The row above would find the same pairs again when its own turn comes.
    if (prev0 >= 0 && box_of(boxes, order, prev0, 1) == box_of(boxes, order, r0, 1) - 1)
      vec_pairs_between_rows(lists, positions, points, radii, boxes, order, prev0, prev1, r0, r1,
                             self, a, b);
    vec_pairs_within_row(lists, positions, points, radii, boxes, order, r0, r1, self, a, b);
    prev0 = r0;
    prev1 = r1;
    r0 = r1;
  }
}

// Looking back covers half of the 26 surrounding boxes: one in the same row, three in the
// preceding row and nine in the preceding slab. Symmetric recording supplies the other half. On
// entry, positions must hold zeros for counting or the list starts for filling.
void vec_pairs_boxed_sweep(int* lists, int* positions, const double* points, const double* radii,
                           const int* boxes, const int* order, int n, int self, int a, int b) {
  int prev0 = -1, prev1 = -1;
  for (int s0 = 0; s0 < n;) {
    const int s1 = run_end(boxes, order, s0, n, 2);
    if (prev0 >= 0 && box_of(boxes, order, prev0, 2) == box_of(boxes, order, s0, 2) - 1)
      vec_pairs_between_slabs(lists, positions, points, radii, boxes, order, prev0, prev1, s0, s1,
                              self, a, b);
    vec_pairs_within_slab(lists, positions, points, radii, boxes, order, s0, s1, self, a, b);
    prev0 = s0;
    prev1 = s1;
    s0 = s1;
  }
}

// Called twice with the same points, radii and self: first with null indices to obtain the offsets
// and the total, then with room for that total and the unchanged offsets.
int vec_neighbour_lists_boxed(int* indices, int* offsets, const double* points, const double* radii,
                              int n, int self) {
  if (n < 1) {
    offsets[0] = 0;
    return 0;
  }
  // One block serves three arrays: 3n box coordinates, n sorted positions and n entries of work
  // space.
  int* boxes = static_cast<int*>(mem(nullptr, 5 * static_cast<i64>(n) * 4, 1));
  int* order = boxes + 3 * static_cast<i64>(n);
  int* work = order + n;
  // Twice the largest radius is at least the sum of any two radii, so neighbours lie at most one
  // box apart on each axis.
  const double b = 2.0 * vec_max_abs(radii, n);
  vec_box_indices(boxes, points, n, b);
  vec_iota_int(order, 0, n);
  // Only the index array is permuted; the box triples stay in point order and are reached through
  // order.
  vec_sort_index_cmp(boxes, order, work, vec_compare_box_triples, 12, n);
  if (!indices) {
    vec_fill_int(offsets, 0, n + 1);
    vec_pairs_boxed_sweep(nullptr, offsets, points, radii, boxes, order, n, self, 0, 1);
    // Turns counts into starts: counts 2, 1, 2 become offsets 0, 2, 3, 5.
    int sum = 0;
    for (int i = 0; i < n; ++i) {
      const int c = offsets[i];
      offsets[i] = sum;
      sum += c;
    }
    offsets[n] = sum;
  } else {
    vec_pairs_boxed_sweep(indices, offsets, points, radii, boxes, order, n, self, 0, 1);
    // Each offset now stands at the end of its list: shift back to starts.
    for (int i = n - 1; i >= 0; --i) offsets[i + 1] = offsets[i];
    offsets[0] = 0;
    // The sweep enters neighbours in box order; sorting makes each list independent of it. A list
    // has at most n entries, so the work array suffices.
    for (int i = 0; i < n; ++i)
      vec_sort_int(indices + offsets[i], work, offsets[i + 1] - offsets[i]);
  }
  const int total = offsets[n];
  mem(boxes, 0, -1);
  return total;
}

// Builds the lists by the boxed sweep and by mol_neighbour_list_pairs, times both and prints the
// points whose lists disagree. The timers are called on every process, while the master alone
// builds and compares.
void vec_test_neighbour_lists(const double* points, const double* radii, int n) {
  const bool master = run_state.master != 0;
  int* off1 = nullptr;
  int* off2 = nullptr;
  int* list1 = nullptr;
  int* list2 = nullptr;
  int total1 = 0, total2 = 0;
  const i64 nn = n > 0 ? n : 0;
  if (master) {
    off1 = static_cast<int*>(mem(nullptr, 2 * (nn + 1) * 4, 1));
    off2 = off1 + nn + 1;
  }
  timer_op("krr", '0');
  timer_op("krr", '-');
  if (master) total1 = vec_neighbour_lists_boxed(nullptr, off1, points, radii, n, 1);
  timer_op("krr", '+');
  timer_op("krr", 'r');
  if (master) list1 = static_cast<int*>(mem(nullptr, (static_cast<i64>(total1) + 1) * 4, 1));
  timer_op("krr", '0');
  timer_op("krr", '-');
  if (master) vec_neighbour_lists_boxed(list1, off1, points, radii, n, 1);
  timer_op("krr", '+');
  timer_op("krr", 'r');

  timer_op("krr1", '0');
  timer_op("krr1", '-');
  if (master) total2 = mol_neighbour_list_pairs(nullptr, off2, points, radii, n);
  timer_op("krr1", '+');
  timer_op("krr1", 'r');
  if (master) list2 = static_cast<int*>(mem(nullptr, (static_cast<i64>(total2) + 1) * 4, 1));
  timer_op("krr1", '0');
  timer_op("krr1", '-');
  if (master) mol_neighbour_list_pairs(list2, off2, points, radii, n);
  timer_op("krr1", '+');
  timer_op("krr1", 'r');

  if (!master) return;
  std::printf("L=%d,%d NN=%d\n", total1, total2, static_cast<int>(nn * (nn + 1) / 2));
  // A list differs when its length or any entry within the boxed list does.
  for (int j = 0; j < n; ++j) {
    const int len1 = off1[j + 1] - off1[j];
    const int len2 = off2[j + 1] - off2[j];
    // Unequal lengths already settle the result and keep the entry loop from running, so k stays
    // within both lists.
    bool differ = len1 != len2;
    for (int k = 0; k < len1 && !differ; ++k) differ = list1[off1[j] + k] != list2[off2[j] + k];
    if (differ) std::printf("j=%4d n=%4d,%4d\n", j + 1, len1, len2);
  }
  mem(off1, 0, -1);
}

void vec_bounding_box(double* lo, double* hi, const double* points, int n) {
  if (n <= 0) {
    for (int c = 0; c < 3; ++c) lo[c] = hi[c] = 0.0;
    return;
  }
  for (int c = 0; c < 3; ++c) lo[c] = hi[c] = points[c];
  for (int i = 1; i < n; ++i)
    for (int c = 0; c < 3; ++c) {
      const double x = points[3 * i + c];
      if (x < lo[c]) lo[c] = x;
      if (x > hi[c]) hi[c] = x;
    }
}

int vec_box_grid_dims(int* dims, const double* lo, const double* hi, double h) {
  const double inv = 1.0 / h;
  // Adding one before truncation gives at least one cell per axis, even for a flat extent: 5.0
  // with h = 2 gives 3.5, hence 3 cells.
  for (int c = 0; c < 3; ++c) dims[c] = static_cast<int>((hi[c] - lo[c]) * inv + 1.0);
  return dims[0] * dims[1] * dims[2];
}

// A counting sort. The first pass counts each cell one slot ahead, the running sum turns counts
// into starts, and the second pass uses the starts as cursors. Points are taken in ascending
// order, so they stay ascending within a cell.
void vec_cell_lists(int* indices, int* offsets, const int* dims, const double* points,
                    const double* origin, int n, double h) {
  const int ncell = dims[0] * dims[1] * dims[2];
  vec_fill_int(offsets, 0, ncell + 1);
  if (n <= 0) return;
  const double inv = 1.0 / h;
  // Clamped on both sides: a point below the origin goes to cell 0 of that
  // axis, one on or beyond the far edge to the last cell.
  auto cell_of = [&](int i) {
    int idx[3];
    for (int c = 0; c < 3; ++c) {
      // The added quarter moves the cell borders down, so cell 0 ends 0.75 h above the origin.
      // With h = 2 and three cells, a point 5.8 above it gives 3.15 and is held in cell 2.
      const double t = (points[3 * i + c] - origin[c]) * inv + 0.25;
      const int top = dims[c] - 1;
      idx[c] = !(t >= 0.0) ? 0 : (t >= static_cast<double>(top) ? top : static_cast<int>(t));
    }
    return idx[0] + dims[0] * (idx[1] + dims[1] * idx[2]);
  };
  for (int i = 0; i < n; ++i) ++offsets[cell_of(i) + 1];
  for (int c = 0; c < ncell; ++c) offsets[c + 1] += offsets[c];
  for (int i = 0; i < n; ++i) indices[offsets[cell_of(i)]++] = i;
  // The cursors have reached the ends of their cells, which are the starts of the next ones. Cells
  // 1, 0, 1 for three points give starts 0, 1, 3, then cursors 1, 3, 3, and the shift brings back
  // 0, 1, 3.
  for (int c = ncell - 1; c >= 0; --c) offsets[c + 1] = offsets[c];
  offsets[0] = 0;
}

int vec_nearest_point(double* dist, const double* p, const double* points, int n) {
  // An empty set returns index 0 and distance 0, the same as a hit on point 0, so callers must
  // check n themselves.
  if (n <= 0) {
    if (dist) *dist = 0.0;
    return 0;
  }
  int best = 0;
  double best_d2 = 0.0;
  for (int i = 0; i < n; ++i) {
    const double dx = points[3 * i] - p[0];
    const double dy = points[3 * i + 1] - p[1];
    const double dz = points[3 * i + 2] - p[2];
    const double d2 = dx * dx + dy * dy + dz * dz;
    // The first point is taken unconditionally to give a starting distance. Among points at equal
    // distance the last one wins.
    if (i == 0 || d2 <= best_d2) {
      best = i;
      best_d2 = d2;
    }
  }
  if (dist) *dist = std::sqrt(best_d2);
  return best;
}

} // namespace talvero
