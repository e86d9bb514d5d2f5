/*
 * Builds and queries sparse atom-pair patterns stored as row offsets plus column lists. Products
 * collect the distinct columns of a row through a marker array and then sort them, while merge and
 * lookup walk two rows side by side and therefore rely on ascending columns. The product routines
 * run twice over one row_offsets array, which carries the row lengths from the count pass into the
 * fill pass, so both calls need the same patterns, map, seed and owners. The remaining functions
 * build a dense cut-off matrix and print patterns.
 */
#include "models/qm_large/qm_pattern_algebra.hpp"

#include "numeric/kernels/sorting.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

namespace talvero {

namespace {

int* take_ints(std::int64_t n) { return static_cast<int*>(mem(nullptr, 4 * (n > 0 ? n : 1), 1)); }
void pattern_give(void* p) { mem(p, 0, -1); }

// Exclusive prefix sum over n + 1 entries: counts become row starts and
// offsets[n] the total.
void counts_to_offsets(int* offsets, int n) {
  // Row lengths 2, 0, 3 become 0, 2, 2, 5. The last slot is taken as 0 whatever it holds, so it
  // needs no valid value on entry.
  int sum = 0;
  for (int i = 0; i <= n; ++i) {
    const int c = i < n ? offsets[i] : 0;
    offsets[i] = sum;
    sum += c;
  }
}

// Distinct values of one product row into list (markers all zero on entry
// and on return); seed entries first. Returns the list length.
int product_row(int* list, int* marker, const qm_pair_pattern& b, const qm_pair_pattern& a, const int* map,
                const qm_pair_pattern* seed, int i) {
  // The marker is indexed by the value itself, so values must lie in 0 .. n - 1. As each value
  // enters once, the list never exceeds the n ints reserved for it.
  int len = 0;
  auto add = [&](int v) {
    if (marker[v] == 0) {
      marker[v] = 1;
      list[len++] = v;
    }
  };
  if (seed != nullptr && seed->columns != nullptr)
    for (int e = seed->row_offsets[i]; e < seed->row_offsets[i + 1]; ++e) add(seed->columns[e]);
  for (int e = a.row_offsets[i]; e < a.row_offsets[i + 1]; ++e) {
    const int k = a.columns[e];
    for (int f = b.row_offsets[k]; f < b.row_offsets[k + 1]; ++f) add(map ? map[b.columns[f]] : b.columns[f]);
  }
  // Only the touched markers are cleared, so the cost follows the row length and not n, and the
  // next row finds the array zeroed again.
  for (int t = 0; t < len; ++t) marker[list[t]] = 0;
  return len;
}

// Count or fill of the rows selected by `mine` (all rows when null).
int product_pass(int* columns, int* row_offsets, const qm_pair_pattern& b, const qm_pair_pattern& a,
                 const int* map, const qm_pair_pattern* seed, const int* owners) {
  const int n = a.n;
  int* work = take_ints(3 * std::int64_t{n});
  int *marker = work, *list = work + n, *sort_work = work + 2 * n;
  std::memset(marker, 0, sizeof(int) * n);
  int total = 0;
  for (int i = 0; i < n; ++i) {
    const bool mine = owners == nullptr || owners[i] == run_state.rank;
    if (!mine) {
      // The zero length lets the sum over processes reproduce the owner's count. In the fill pass
      // a foreign row is left alone, as the caller has already zeroed it for the same reason.
      if (columns == nullptr) row_offsets[i] = 0;
      continue;
    }
    const int len = product_row(list, marker, b, a, map, seed, i);
    total += len;
    if (columns == nullptr) {
      row_offsets[i] = len;
    } else {
      int* row = columns + row_offsets[i];
      std::memcpy(row, list, sizeof(int) * len);
      // The list is in order of discovery, seed entries first; the sort sets up the ascending
      // order that merge and lookup depend on.
      vec_sort_int(row, sort_work, len);
    }
  }
  if (columns == nullptr && n >= 0) row_offsets[n] = 0;
  pattern_give(work);
  return total;
}

void print_line(std::string& line) {
  line += '\n';
  std::fputs(line.c_str(), stdout);
  line.clear();
}

} // namespace

void qm_cutoff_pair_matrix(int* out, const double* coordinates, const int* atomic_numbers,
                           const qmdata_rec* qmdata, int n) {
  if (n <= 0) return;
  int* entry = take_ints(n);
  for (int i = 0; i < n; ++i) {
    const int z = atomic_numbers[i];
    // The range test comes before the table access, so an atomic number outside the table ends in
    // the same message as an element without parameters.
    entry[i] = (z >= 0 && z <= QM_MAX_Z) ? qmdata->entry_of_z[z] : -1;
    if (entry[i] < 0) {
      std::printf("\n QM model: element %d of atom %d has no parameters in \"qmdata\"\n", z, i + 1);
      std::fflush(stdout);
      run_abort();
    }
  }
  const double* rb = qm_doubles(qmdata, QS_RB);
  for (int i = 0; i < n; ++i) {
    out[i * n + i] = 0;
    // Each pair is evaluated once for j < i and written to both halves, which makes the matrix
    // exactly symmetric.
    for (int j = 0; j < i; ++j) {
      const double* a = coordinates + 3 * i;
      const double* b = coordinates + 3 * j;
      const double dx = a[0] - b[0], dy = a[1] - b[1], dz = a[2] - b[2];
      const double r = std::sqrt(dx * dx + dy * dy + dz * dz);
      const int flag = r <= rb[qm_packed(entry[i], entry[j])] ? 1 : 0;
      out[i * n + j] = out[j * n + i] = flag;
    }
  }
  pattern_give(entry);
}

int qm_pattern_product(int* columns, int* row_offsets, const qm_pair_pattern& b, const qm_pair_pattern& a,
                       const int* map) {
  if (columns != nullptr) {
    // The offsets must exist before the columns can be cleared, as their last entry gives the
    // size. A second fill call on the same array would take offsets for lengths: 0, 2, 2, 5 would
    // turn into 0, 0, 2, 4.
    counts_to_offsets(row_offsets, a.n);
    std::memset(columns, 0, sizeof(int) * static_cast<std::size_t>(row_offsets[a.n]));
  }
  return product_pass(columns, row_offsets, b, a, map, nullptr, nullptr);
}

int qm_pattern_product_owned(int* columns, int* row_offsets, const qm_pair_pattern& b, const qm_pair_pattern& a,
                             const qm_pair_pattern& seed, const int* owners) {
  const int n = a.n;
  if (columns == nullptr) {
    int total = product_pass(nullptr, row_offsets, b, a, nullptr, &seed, owners);
    // Each row has one owner and zeros elsewhere, so summing yields its length. Process 0 receives
    // the sum and passes it on; all processes must make this call together.
    message(row_offsets, n, MSG_INT, 0, '+');
    message(row_offsets, n, MSG_INT, 0, 'b');
    message(&total, 1, MSG_INT, 0, '+');
    message(&total, 1, MSG_INT, 0, 'b');
    return total;
  }
  counts_to_offsets(row_offsets, n);
  // The total comes from the global offsets, because the pass below returns only the entries of
  // this process's own rows.
  int total = row_offsets[n];
  std::memset(columns, 0, sizeof(int) * static_cast<std::size_t>(total));
  product_pass(columns, row_offsets, b, a, nullptr, &seed, owners);
  // Every process writes its rows at their global positions in a zeroed array, so the sum joins
  // the rows without overlap.
  message(columns, total, MSG_INT, 0, '+');
  message(columns, total, MSG_INT, 0, 'b');
  return total;
}

void qm_pattern_transpose(int* out_rows, int* out_row_offsets, const qm_pair_pattern& p) {
  const int n = p.n;
  for (int j = 0; j <= n; ++j) out_row_offsets[j] = 0;
  // Counts are stored one slot up, so the prefix sum leaves the start of row j in slot j. Rows {1}
  // and {0, 1} give offsets 0, 1, 3; filling moves them to 1, 3, 3, and the shift at the end
  // restores 0, 1, 3. Since the rows i are scanned upwards, each output row comes out ascending.
  for (int e = p.row_offsets[0]; e < p.row_offsets[n]; ++e) ++out_row_offsets[p.columns[e] + 1];
  for (int j = 0; j < n; ++j) out_row_offsets[j + 1] += out_row_offsets[j];
  // out_row_offsets[j] is now the running position of column j.
  for (int i = 0; i < n; ++i)
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) out_rows[out_row_offsets[p.columns[e]]++] = i;
  // Every running position has reached the start of the next row.
  for (int j = n; j > 0; --j) out_row_offsets[j] = out_row_offsets[j - 1];
  out_row_offsets[0] = 0;
}

int qm_pattern_merge(int* out_columns, int* out_row_offsets, const qm_pair_pattern& a, const qm_pair_pattern& b,
                     int union_flag) {
  const int n = a.n;
  int total = 0;
  for (int i = 0; i < n; ++i) {
    out_row_offsets[i] = total;
    int x = a.row_offsets[i], xe = a.row_offsets[i + 1], y = b.row_offsets[i], ye = b.row_offsets[i + 1];
    // Counting and filling share this one path, so the total of a pass without out_columns is
    // exactly the space the filling pass uses.
    auto put = [&](int c) {
      if (out_columns) out_columns[total] = c;
      ++total;
    };
    // The smaller column advances, which finds every match only if both rows ascend. Rows {1, 4}
    // and {2, 4} give 1, 2, 4 as union and 4 as intersection.
    while (x < xe && y < ye) {
      const int cx = a.columns[x], cy = b.columns[y];
      if (cx == cy) {
        put(cx);
        ++x, ++y;
      } else if (cx < cy) {
        if (union_flag) put(cx);
        ++x;
      } else {
        if (union_flag) put(cy);
        ++y;
      }
    }
    // At most one of the two rows has entries left here; they belong to the union but cannot be in
    // the intersection.
    if (union_flag) {
      for (; x < xe; ++x) put(a.columns[x]);
      for (; y < ye; ++y) put(b.columns[y]);
    }
  }
  if (n >= 0) out_row_offsets[n] = total;
  return total;
}

void qm_pattern_lookup(int* out, const qm_pair_pattern& a, const int* b_attributes, const qm_pair_pattern& b) {
  for (int i = 0; i < a.n; ++i) {
    // The position in b only moves forward within a row, so one sweep serves all entries of a's
    // row. This needs ascending columns in both patterns.
    int y = b.row_offsets[i];
    const int ye = b.row_offsets[i + 1];
    for (int x = a.row_offsets[i]; x < a.row_offsets[i + 1]; ++x) {
      const int c = a.columns[x];
      while (y < ye && b.columns[y] < c) ++y;
      if (y < ye && b.columns[y] == c) {
        out[x] = b_attributes[y];
        ++y;
      } else {
        out[x] = -1;
      }
    }
  }
}

void qm_pattern_group_lookup(int* out, const qm_pair_pattern& a, const int* b_attributes, const qm_pair_pattern& b,
                             const int* map, int b_columns_size) {
  // The row of group g is spread over a dense array indexed by group column, so each entry of a
  // needs a single access and b's rows need not be sorted. Every mapped column must be below
  // b_columns_size.
  int* work = take_ints(b_columns_size);
  for (int k = 0; k < b_columns_size; ++k) work[k] = -1;
  for (int i = 0; i < a.n; ++i) {
    const int g = map[i];
    for (int e = b.row_offsets[g]; e < b.row_offsets[g + 1]; ++e) work[b.columns[e]] = b_attributes[e];
    for (int e = a.row_offsets[i]; e < a.row_offsets[i + 1]; ++e) out[e] = work[map[a.columns[e]]];
    // Resetting just the entries of this row restores -1 everywhere, so the next atom sees no
    // attributes of another group.
    for (int e = b.row_offsets[g]; e < b.row_offsets[g + 1]; ++e) work[b.columns[e]] = -1;
  }
  pattern_give(work);
}

void qm_print_pattern_rows(const qm_pair_pattern& p) {
  for (int i = 0; i < p.n; ++i) {
    std::printf(" %3d :", i + 1);
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) std::printf(" %3d", p.columns[e] + 1);
    std::printf("\n");
  }
  std::fflush(stdout);
}

void qm_print_pattern_owners(const qm_pair_pattern& p, const int* attributes) {
  for (int i = 0; i < p.n; ++i) {
    std::printf(" %3d :", i + 1);
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) {
      if (attributes[e] < 0) std::printf(" %3d:-", p.columns[e] + 1);
      else std::printf(" %3d:%1d", p.columns[e] + 1, attributes[e]);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

void qm_print_pattern_map(const int* attributes, const qm_pair_pattern& p) {
  for (int i = 0; i < p.n; ++i) {
    int e = p.row_offsets[i];
    const int end = p.row_offsets[i + 1];
    for (int k = 0; k < p.n; ++k) {
      // The entry index advances only on a match, so the columns must ascend; an entry out of
      // order would block the rest of its row.
      if (e < end && p.columns[e] == k) std::printf("%3d", attributes[e++]);
      else std::printf("   ");
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

void qm_print_pattern_picture(const qm_pair_pattern& p, int width) {
  std::string line;
  for (int i = 0; i < p.n; ++i) {
    std::string body(static_cast<std::size_t>(width > 0 ? width : 0), ' ');
    char close = '|';
    bool before = false;
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) {
      const int c = p.columns[e];
      if (c < 0) before = true;
      else if (c >= width) close = '>';
      else body[c] = '*';
    }
    // Set after the stars, so the mark for negative columns replaces a star in column 0. With
    // width 0 there is no character to mark.
    if (before && width > 0) body[0] = '<';
    line = '|' + body + close;
    print_line(line);
  }
  std::fflush(stdout);
}

void qm_print_pattern_groups(const qm_pair_pattern& p, const int* order, const int* group_offsets, int groups) {
  const int n = p.n;
  const int chars = n + groups + 1;  // the two bars and the g - 1 separators
  // The position array inverts order, so order has to list every atom of the pattern, and
  // group_offsets must start at 0 without a shift.
  int* position = take_ints(n);
  int* group_of_position = take_ints(n);
  for (int k = 0; k < groups; ++k)
    for (int t = group_offsets[k]; t < group_offsets[k + 1]; ++t) {
      position[order[t]] = t;
      group_of_position[t] = k;
    }
  auto separator = [&]() {
    std::string line(static_cast<std::size_t>(chars), '-');
    line[0] = '+';
    line[chars - 1] = '+';
    // With 5 atoms and offsets 0, 3, 5 a line has 5 + 2 + 1 = 8 characters: bars at 0 and 7, and
    // the separator at 3 + 1 = 4.
    for (int m = 1; m < groups; ++m) line[group_offsets[m] + m] = '+';
    print_line(line);
  };
  for (int k = 0; k < groups; ++k) {
    separator();
    for (int t = group_offsets[k]; t < group_offsets[k + 1]; ++t) {
      std::string line(static_cast<std::size_t>(chars), ' ');
      line[0] = '|';
      line[chars - 1] = '|';
      for (int m = 1; m < groups; ++m) line[group_offsets[m] + m] = '|';
      const int atom = order[t];
      for (int e = p.row_offsets[atom]; e < p.row_offsets[atom + 1]; ++e) {
        const int at = position[p.columns[e]];
        // One column is added for the left bar and one for each separator passed. In the 5-atom
        // case positions 0 to 2 land in columns 1 to 3, and positions 3 and 4 in columns 5 and 6,
        // so no bar is overwritten.
        line[at + group_of_position[at] + 1] = '#';
      }
      print_line(line);
    }
  }
  separator();
  std::fflush(stdout);
  pattern_give(position);
}

} // namespace talvero
