// Bond lists and neighbour lists of points with radii.
#include "molecule/bonds_neighbours.hpp"

#include "molecule/neighbour_lists.hpp"
#include "numeric/kernels/index_search.hpp"
#include "numeric/kernels/small_utilities.hpp"
#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Builds connectivity in two forms: fixed-width bond rows grown pair by pair, and compressed
// neighbour lists made by a counting call followed by a filling call. mol_connect stores each new
// bond in both atoms' rows, and its later stages read those rows to find common neighbours and
// fragments, so the order of the stages matters. In the neighbour builders offsets first carries
// counts or writing positions and ends as row starts, so the filling call must receive it as the
// counting call left it. The last two functions size a box of cells and sort points into it.
constexpr double kBondFactor = 0.3; // scale of the harmonic-mean term

double distance_bonds_neighbours(const double* coords, int k, int l) {
  const double dx = coords[3 * k] - coords[3 * l];
  const double dy = coords[3 * k + 1] - coords[3 * l + 1];
  const double dz = coords[3 * k + 2] - coords[3 * l + 2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

int occurrences(const int* row, int count, int atom) {
  int m = 0;
  for (int s = 0; s < count; ++s) m += row[s] == atom;
  return m;
}

// Adds the bond k-l after the capacity check.
void add_bond(int* lists, int* counts, int c, int k, int l) {
  // Both rows are checked before either is written, so a bond is never stored on one side only.
  if (counts[k] >= c || counts[l] >= c) {
    std::puts(" too many bonds.");
    run_abort();
  }
  lists[static_cast<long>(k) * c + counts[k]++] = l;
  lists[static_cast<long>(l) * c + counts[l]++] = k;
}

// Mutual-presence test of the bond k-l: 2 when both lists hold it, 0 when
// neither does; a bond known to one side only stops the run.
int bond_presence(const int* lists, const int* counts, int c, int k, int l) {
  // One hit in each row gives 2. The rows may already hold bonds on entry, and this test keeps
  // them from being added again.
  const int m = occurrences(lists + static_cast<long>(l) * c, counts[l], k) +
                occurrences(lists + static_cast<long>(k) * c, counts[k], l);
  if (m == 1) {
    std::puts("connect?");
    run_abort();
  }
  return m;
}

// Reads the rows as they stand, so in the second pass a hydrogen bond added earlier also counts as
// a link and can rule out a later pair.
bool common_neighbour(const int* lists, const int* counts, int c, int k, int l) {
  const int* rk = lists + static_cast<long>(k) * c;
  const int* rl = lists + static_cast<long>(l) * c;
  for (int s = 0; s < counts[k]; ++s)
    if (occurrences(rl, counts[l], rk[s]) > 0) return true;
  return false;
}

} // namespace

void mol_connect(int* lists, int* counts, const double* coords, const int* Z, int N, int c) {
  // Covalent bonds, then hydrogen bonds between atoms with no common neighbour.
  for (int pass = 0; pass < 2; ++pass) {
    const int covalent = pass == 0 ? 1 : 0;
    for (int k = 1; k < N; ++k)
      for (int l = 0; l < k; ++l) {
        const double limit = spf_bond_threshold(Z[l], Z[k], covalent, kBondFactor);
        if (!covalent && limit <= 0.0) continue; // no hydrogen bond for this pair
        if (distance_bonds_neighbours(coords, k, l) > limit) continue;
        if (bond_presence(lists, counts, c, k, l) == 2) continue;
        if (!covalent && common_neighbour(lists, counts, c, k, l)) continue;
        add_bond(lists, counts, c, k, l);
      }
  }
  // A single atom has nothing to join, and the label vector below needs a valid size.
  if (N < 2) return;

  // Connected components, numbered in order of their lowest atom.
  std::vector<int> comp(N, -1);
  int ncomp = 0;
  for (int a = 0; a < N; ++a) {
    if (comp[a] >= 0) continue;
    comp[a] = ncomp;
    // Sweeps repeat until no label changes, because an atom labelled after its turn has to wait.
    // With bonds 0-2, 2-1 and 1-3, the first sweep labels 2 and 1, the second labels 3, and the
    // third finds nothing.
    for (bool grew = true; grew;) {
      grew = false;
      for (int i = 0; i < N; ++i) {
        if (comp[i] != ncomp) continue;
        const int* row = lists + static_cast<long>(i) * c;
        for (int s = 0; s < counts[i]; ++s)
          if (comp[row[s]] < 0) comp[row[s]] = ncomp, grew = true;
      }
    }
    ++ncomp;
  }

  // Join the components through their closest pairs.
  while (ncomp > 1) {
    // Distances of 1e10 or more, and NaN, never win; bk then stays -1 and the loop ends before it
    // is used as an index.
    double best = 1e10;
    int bk = -1, bl = -1;
    for (int k = 1; k < N; ++k)
      for (int l = 0; l < k; ++l) {
        if (comp[k] == comp[l]) continue;
        const double d = distance_bonds_neighbours(coords, k, l);
        if (d < best) best = d, bk = k, bl = l;
      }
    if (bk < 0) break; // nothing closer than the search start
    const int ck = comp[bk], cl = comp[bl];
    // Joining may add several bonds: with a closest pair at 4.0, all pairs across the two
    // fragments up to 5.2 are bonded. No presence test is needed, since atoms of different
    // components share no bond.
    const double limit = 1.3 * best;
    for (int k = 1; k < N; ++k)
      for (int l = 0; l < k; ++l) {
        const bool across = (comp[k] == ck && comp[l] == cl) || (comp[k] == cl && comp[l] == ck);
        if (across && distance_bonds_neighbours(coords, k, l) <= limit) add_bond(lists, counts, c, k, l);
      }
    // Relabelling waits until all bonds of this round are added, because the test for pairs across
    // the gap needs both old labels. Each round removes one component.
    for (int i = 0; i < N; ++i)
      if (comp[i] == ck) comp[i] = cl;
    --ncomp;
  }
}

int mol_neighbour_list_pairs(int* entries, int* offsets, const double* coords, const double* radii,
                             int N) {
  auto neighbours = [&](int i, int j) {
    const double dx = coords[3 * i] - coords[3 * j];
    const double dy = coords[3 * i + 1] - coords[3 * j + 1];
    const double dz = coords[3 * i + 2] - coords[3 * j + 2];
    const double r = radii[i] + radii[j];
    // Comparing squares avoids the root, but relies on radius sums that are not negative.
    return dx * dx + dy * dy + dz * dz <= r * r;
  };
  if (N < 1) {
    if (entries) offsets[0] = 0;
    return 0;
  }
  if (!entries) {
    vec_fill_int(offsets, 0, N);
    // Point 0 counts itself here because the loop starts at 1; the other points add themselves
    // after their inner loop.
    offsets[0] = 1;
    int total = 1;
    for (int i = 1; i < N; ++i) {
      for (int j = 0; j < i; ++j)
        if (neighbours(i, j)) ++offsets[i], ++offsets[j], total += 2;
      ++offsets[i];
      ++total;
    }
    return total;
  }
  // Turns counts into row starts: for a chain of three points, 2, 3, 2 become 0, 2, 5 with the
  // total 7 in offsets[N].
  int sum = 0;
  for (int i = 0; i < N; ++i) {
    const int cnt = offsets[i];
    offsets[i] = sum;
    sum += cnt;
  }
  offsets[N] = sum;
  entries[offsets[0]++] = 0;
  // Row i receives its lower neighbours, then i, then higher points as their turns come, so rows
  // are ascending without a sort.
  for (int i = 1; i < N; ++i) {
    for (int j = 0; j < i; ++j)
      if (neighbours(i, j)) {
        entries[offsets[i]++] = j;
        entries[offsets[j]++] = i;
      }
    entries[offsets[i]++] = i;
  }
  // Filling moved each offset to the start of the next row (2, 5, 7 in the chain), so shifting by
  // one restores 0, 2, 5. Going downwards reads each value before it is overwritten.
  for (int i = N - 1; i > 0; --i) offsets[i] = offsets[i - 1];
  offsets[0] = 0;
  return sum;
}

int mol_neighbour_list_cells(int* entries, int* offsets, const double* coords, const double* radii,
                             int N, int self) {
  if (N < 1) {
    offsets[0] = 0;
    return 0;
  }
  const int P = run_state.nproc, rank = run_state.rank;
  const bool master = run_state.master != 0;
  const i64 n = N;
  // Work: box triples (3N), sorted order (N), sort work or positions (N).
  int* boxes = static_cast<int*>(mem(nullptr, 5 * n * 4, 1));
  int* order = boxes + 3 * n;
  int* work = order + n;
  if (master) {
    // Twice the largest radius is at least any R_i + R_j, so it bounds the distance between
    // neighbours.
    vec_box_indices(boxes, coords, N, 2.0 * vec_max_abs(radii, n));
    vec_iota_int(order, 0, N);
    vec_sort_index_cmp(boxes, order, work, vec_compare_box_triples, 12, N);
  }
  // One message of 4N ints covers the triples and the order, which lie side by side.
  message(boxes, 4 * N, MSG_INT, 0, 'b');

  int total = 0;
  if (!entries) {
    // One row of N+1 counts per process, summed onto the master, which turns
    // them into each process's writing positions.
    const i64 row = n + 1;
    int* table = static_cast<int*>(mem(nullptr, P * row * 4, 1));
    // Each process fills only its own row; the zeros elsewhere let the sum merge the rows
    // unchanged.
    vec_fill_int(table, 0, static_cast<int>(P * row));
    int* own = table + rank * row;
    vec_pairs_boxed_sweep(nullptr, own, coords, radii, boxes, order, N, self, rank, P);
    message(table, static_cast<int>(P * row), MSG_INT, 0, '+');
    if (master) {
      int global = 0;
      // Each point's slots are divided among processes in rank order. With counts 2 and 1 for
      // point 0 and 1 and 3 for point 1, two processes start at 0 and 2, then at 3 and 4; the
      // total is 7.
      for (i64 i = 0; i < n; ++i) {
        int pos = global;
        for (int p = 0; p < P; ++p) {
          const int cnt = table[p * row + i];
          table[p * row + i] = pos;
          pos += cnt;
        }
        global = pos;
      }
      for (int p = 0; p < P; ++p) table[p * row + n] = global;
    }
    message(table, static_cast<int>(P * row), MSG_INT, 0, 'b');
    // own lies in the work memory, so it is copied out before the release.
    vec_copy_int(offsets, own, N + 1);
    total = offsets[N];
    mem(boxes, 0, -1);
    return total;
  }

  total = offsets[N];
  // Slots written by other processes must be zero here, because the lists are merged by summation.
  vec_fill_int(entries, 0, total);
  // The sweep gets a copy of the positions, so offsets stays intact for the exchange below.
  vec_copy_int(work, offsets, N);
  vec_pairs_boxed_sweep(entries, work, coords, radii, boxes, order, N, self, rank, P);
  // The master's writing positions are the global offsets.
  message(offsets, N + 1, MSG_INT, 0, 'b');
  message(entries, total, MSG_INT, 0, '+');
  // Entries within a row are grouped by process, so they need sorting; work is free again and
  // serves as scratch.
  if (master)
    for (int i = 0; i < N; ++i)
      vec_sort_int(entries + offsets[i], work, offsets[i + 1] - offsets[i]);
  message(entries, total, MSG_INT, 0, 'b');
  mem(boxes, 0, -1);
  return total;
}

void mol_cell_box(double* origin, int* counts, const double* points, int n, double size) {
  double lo[3], hi[3];
  vec_bounding_box(lo, hi, points, n);
  for (int c = 0; c < 3; ++c) {
    // A span of 2.85 with size 1 gives int(3.95) = 3 cells and a margin of 0.075 at each end;
    // coincident points give one cell.
    counts[c] = static_cast<int>((hi[c] - lo[c]) / size + 1.1);
    origin[c] = 0.5 * (hi[c] + lo[c]) - 0.5 * counts[c] * size;
  }
}

void mol_cell_assign(int* cell, int* by_cell, int* cell_offsets, int* work, const double* points,
                     const double* origin, double size, const int* counts, int n) {
  const int ncell = counts[0] * counts[1] * counts[2];
  vec_fill_int(work, 0, ncell);
  for (int i = 0; i < n; ++i) {
    int idx[3];
    for (int c = 0; c < 3; ++c) {
      // The box has a margin of at least 0.05 size on each side; the clamp
      // only guards against rounding.
      const double t = (points[3 * i + c] - origin[c]) / size;
      // The negated test also sends NaN to cell 0, and the upper test comes before the cast, so
      // only values in range are converted.
      idx[c] = !(t >= 0.0) ? 0 : (t >= counts[c] - 1 ? counts[c] - 1 : static_cast<int>(t));
    }
    cell[i] = idx[0] + counts[0] * (idx[1] + counts[1] * idx[2]);
    ++work[cell[i]];
  }
  cell_offsets[0] = 0;
  // work changes from counts to writing positions: counts 2, 0, 1 give offsets 0, 2, 2, 3 and
  // positions 0, 2, 2.
  for (int c = 0; c < ncell; ++c) {
    cell_offsets[c + 1] = cell_offsets[c] + work[c];
    work[c] = cell_offsets[c];
  }
  // Taking points in index order keeps each cell's list ascending.
  for (int i = 0; i < n; ++i) by_cell[work[cell[i]]++] = i;
}

} // namespace talvero
