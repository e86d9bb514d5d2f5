/*
 * Writes matrices, histograms, index lists and strings of marked positions as plain text. In the
 * general matrix routines one integer m selects the storage: 0 for a lower triangle packed by
 * rows, positive for n x m stored by columns, negative for rows of -m contiguous elements.
 * layout_offset and row_length hold that convention, so loops that take their column bound from
 * row_length work for all three. The printing routines return at once unless run_state.master is
 * set, while out_format_matrix_rows appends to a string on whichever process calls it. Scratch
 * arrays come from mem and are handed back before the routine returns.
 */
#include "report/matrix_printers.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Element j of row i in the layout of m (n rows).
inline i64 layout_offset(i64 i, i64 j, i64 n, int m) {
  // The packed form needs j <= i: row 2, column 1 is element 2*3/2 + 1 = 4. With n = 3 stored by
  // columns, row 1, column 2 is 1 + 2*3 = 7; with m = -4, row 2, column 1 is 2*4 + 1 = 9.
  if (m == 0) return i * (i + 1) / 2 + j;
  if (m > 0) return i + j * n;
  return i * -static_cast<i64>(m) + j;
}

inline i64 row_length(i64 i, int m) {
  // A packed row ends at its diagonal element, which keeps the callers' loops inside the triangle.
  if (m == 0) return i + 1;
  return m > 0 ? m : -static_cast<i64>(m);
}

// Decimals of a value in a field of d+3: d below 10 in magnitude, one fewer
// per decade above, at least 1; zeros and non-finite values get d.
int value_precision(double x, int d) {
  // Must come first: the logarithm of zero or of an infinity is not finite and could not be
  // converted to int.
  if (x == 0 || !std::isfinite(x)) return d;
  // The cast truncates towards zero, so 250 gives e = 2. With d = 8 it gets 6 decimals, and
  // -250.000000 fills the field of 11 exactly.
  int e = static_cast<int>(std::log10(std::fabs(x)));
  if (e > -d) {
    if (e < 0) e = 0;
    return e < d ? d - e : 1;
  }
  return d;
}

inline int digits_or_default(int d) { return d <= 0 ? 8 : d; }

// Value of the column printers: width 10, 8 significant digits above 1 in
// magnitude, else 7 decimals.
void print_column_value(double x) {
  // The # flag keeps trailing zeros, so 12.5 appears as 12.500000. A magnitude of exactly 1 takes
  // the fixed form, as does a NaN, for which the comparison is false.
  if (std::fabs(x) > 1) std::printf(" %#*.*g", 10, 8, x);
  else std::printf(" %*.*lf", 10, 7, x);
}

// Value of the pair printer.
void print_pair_value(double x) {
  if (std::fabs(x) > 1) std::printf(" %#9.7g", x);
  else std::printf(" %9.6lf", x);
}

} // namespace

void out_print_matrix(const double* a, int n, int m, int d) {
  if (!run_state.master) return;
  d = digits_or_default(d);
  for (i64 i = 0; i < n; ++i) {
    const i64 len = row_length(i, m);
    for (i64 j = 0; j < len; ++j) {
      const double x = a[layout_offset(i, j, n, m)];
      // The width is only a minimum: once the decimals are down to 1, larger values widen the
      // field and shift the rest of the row.
      std::printf(" %*.*lf", d + 3, value_precision(x, d), x);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

// The half-open range [first_row, last_row) is clipped to the existing rows, so a range outside
// the matrix adds nothing. The text is appended to, not cleared, so adjacent ranges can be built
// up into one matrix.
void out_format_matrix_rows(std::string& text, const double* a, int n, int m, int d,
                            int first_row, int last_row) {
  d = digits_or_default(d);
  char field[400];
  for (i64 i = std::max(first_row, 0); i < std::min(last_row, n); ++i) {
    const i64 len = row_length(i, m);
    for (i64 j = 0; j < len; ++j) {
      const double x = a[layout_offset(i, j, n, m)];
      const int k = std::snprintf(field, sizeof field, " %*.*lf", d + 3, value_precision(x, d), x);
      // snprintf returns the length it wanted, or a negative value on error. The clamp limits the
      // append to characters that are really in the buffer, at most 399.
      text.append(field, static_cast<std::size_t>(std::clamp(k, 0, static_cast<int>(sizeof field) - 1)));
    }
    text += '\n';
  }
}

void out_print_int_matrix(const int* a, int n, int m, int w) {
  if (!run_state.master) return;
  if (w <= 0) w = 6;
  for (i64 i = 0; i < n; ++i) {
    const i64 len = row_length(i, m);
    for (i64 j = 0; j < len; ++j) std::printf(" %*d", w, a[layout_offset(i, j, n, m)]);
    std::printf("\n");
  }
  std::fflush(stdout);
}

void out_print_index_row(int first, int count, int d) {
  if (!run_state.master) return;
  // Same width as a matrix field for the same d (default 8 + 3 = 11), so the labels stand over the
  // columns of out_print_matrix.
  const int width = d <= 0 ? 11 : d + 3;
  for (int k = 0; k < count; ++k) std::printf(" %*d", width, first + k);
  std::printf("\n");
  std::fflush(stdout);
}

// Entry 0 of each mark list is never tested; the cursors start at entry 1 and move on only when
// the index equals the current mark. Marks must therefore be strictly ascending: with {0, 2, 2, 5}
// the cursor stays on the second 2 and row 5 gets no rule. A list also needs one more entry after
// the last mark that is reached, because the cursor then reads it.
void out_print_partitioned_matrix(const double* a, const int* rowmarks, const int* colmarks,
                                  int n, int m, int d) {
  if (!run_state.master) return;
  d = digits_or_default(d);
  // Missing lists: one mark at the row (column) count, then a mark that is
  // never reached, so that a reached mark 0 (packed layout) is not followed
  // by a read past the list.
  const int default_rows[3] = {0, n, INT_MAX};
  const int default_cols[3] = {0, m, INT_MAX};
  if (!rowmarks) rowmarks = default_rows;
  if (!colmarks) colmarks = default_cols;
  int next_row = 1;
  for (i64 i = 0; i < n; ++i) {
    if (i == rowmarks[next_row]) {
      ++next_row;
      // In the packed layout the rule has i cells, the length of the row above it. Each cell is
      // one separator plus d + 3 dashes, matching a printed value, so '+' falls in line with '|'.
      const i64 cols = m == 0 ? i : (m > 0 ? m : -static_cast<i64>(m));
      int next_col = 1;
      for (i64 j = 0; j < cols; ++j) {
        if (j == colmarks[next_col]) {
          ++next_col;
          std::putchar('+');
        } else {
          std::putchar('-');
        }
        for (int t = 0; t < d + 3; ++t) std::putchar('-');
      }
      std::printf("\n");
    }
    const i64 len = row_length(i, m);
    // The column cursor restarts for each row, since each row scans the marks from the beginning.
    int next_col = 1;
    for (i64 j = 0; j < len; ++j) {
      if (j == colmarks[next_col]) {
        ++next_col;
        std::putchar('|');
      } else {
        std::putchar(' ');
      }
      const double x = a[layout_offset(i, j, n, m)];
      std::printf("%*.*lf", d + 3, value_precision(x, d), x);
    }
    std::printf("\n");
  }
  std::fflush(stdout);
}

void out_print_sparsity(const double* a, int n, int m, double threshold) {
  if (!run_state.master) return;
  int above = 0, below = 0;
  for (i64 i = 0; i < n; ++i) {
    std::putchar('|');
    const i64 len = row_length(i, m);
    for (i64 j = 0; j < len; ++j) {
      // Written as a negated <= so that a NaN counts as above the threshold and shows as a star.
      if (!(std::fabs(a[layout_offset(i, j, n, m)]) <= threshold)) {
        std::putchar('*');
        ++above;
      } else {
        std::putchar(' ');
        ++below;
      }
    }
    std::printf("|\n");
    // The two counts run on from row to row, so the last line printed holds the totals for the
    // whole matrix.
    std::printf(" n=%d,%d\n", above, below);
  }
}

void out_print_columns(const double* c, const double* values, int len, int ncol) {
  if (!run_state.master) return;
  for (int b = 0; b < ncol; b += 5) {
    const int end = b + 5 < ncol ? b + 5 : ncol;
    // Eight digits and three spaces make 11 characters, the same as a blank plus a value of width
    // 10.
    for (int k = b; k < end; ++k) std::printf("%*d   ", 8, k + 1);
    std::printf("\n");
    if (values) {
      for (int k = b; k < end; ++k) print_column_value(values[k]);
      // puts adds its own newline, so this ends the line of values and leaves a blank one.
      std::puts("\n");
    }
    for (i64 l = 0; l < len; ++l) {
      for (int k = b; k < end; ++k) print_column_value(c[static_cast<i64>(k) * len + l]);
      std::printf("\n");
    }
    std::printf("\n");
  }
}

void out_print_column_pairs(const double* p, const double* q, const double* values, int len,
                            int ncol) {
  if (!run_state.master) return;
  for (int b = 0; b < ncol; b += 4) {
    const int end = b + 4 < ncol ? b + 4 : ncol;
    // Each column takes 20 characters here, in the values line (5 + 10 + 5) and in the rows (two
    // numbers of 10).
    for (int k = b; k < end; ++k) std::printf("      %6d        ", k + 1);
    std::printf("\n");
    if (values) {
      for (int k = b; k < end; ++k) {
        std::printf("     ");
        print_pair_value(values[k]);
        std::printf("     ");
      }
      std::puts("\n");
    }
    for (i64 l = 0; l < len; ++l) {
      for (int k = b; k < end; ++k) {
        const i64 at = static_cast<i64>(k) * len + l;
        print_pair_value(p[at]);
        print_pair_value(q[at]);
      }
      std::printf("\n");
    }
    std::printf("\n");
  }
}

// Counts the elements of each vector by decade: row k holds magnitudes above 10^-(k+1) and up to
// 10^-k. For 0.05, -log10 is 1.3, so it is counted in the row labelled 0.1. The first row also
// takes everything above 1, the last also everything smaller and exact zeros.
void out_print_magnitude_histogram(const double* v, int len, int nvec) {
  if (!run_state.master) return;
  const int nv = nvec > 0 ? nvec : 0;
  auto* count = static_cast<int*>(mem(nullptr, static_cast<i64>(10) * nv * 4, 1));
  for (i64 t = 0; t < static_cast<i64>(10) * nv; ++t) count[t] = 0;
  for (i64 j = 0; j < nv; ++j) {
    const double* x = v + j * len;
    for (i64 i = 0; i < len; ++i) {
      int bin = 9;
      if (x[i] != 0) {
        const double t = std::floor(-std::log10(std::fabs(x[i])));
        // Clamped while still a double, because an infinity cannot be converted to int; fmax turns
        // a NaN into 0, so it lands in the first bin.
        bin = static_cast<int>(std::fmin(std::fmax(t, 0.0), 9.0));
      }
      ++count[j * 10 + bin];
    }
  }
  for (int k = 0; k < 10; ++k) {
    std::printf(" %11.9lf", std::pow(10.0, -k));
    for (i64 j = 0; j < nv; ++j) std::printf(" %10d", count[j * 10 + k]);
    std::printf("\n");
  }
  mem(count, 0, -1);
  std::fflush(stdout);
}

void out_print_log2_histogram(const double* a, int len, int ncol, int nbins) {
  if (!run_state.master) return;
  if (len < 1 || ncol < 1 || nbins < 1) return;
  const i64 total = static_cast<i64>(len) * ncol;
  double big = 0;
  for (i64 t = 0; t < total; ++t)
    if (std::fabs(a[t]) > big) big = std::fabs(a[t]);
  // Nothing to bin for an all-zero matrix; an infinite magnitude has no
  // finite binary exponent either.
  if (big == 0 || !std::isfinite(big)) return;
  // Bins are counted from the largest magnitude. For big = 6, m0 is -3 and the top label 3; an
  // element 1.5 gives -1 - (-3) = 2, the row labelled 1. A label e thus covers magnitudes above
  // 2^(e-1) up to 2^e, except that the last row also collects all smaller values and zeros.
  const double m0 = std::floor(-std::log2(big));
  auto* count = static_cast<int*>(mem(nullptr, static_cast<i64>(nbins) * ncol * 4, 1));
  for (i64 t = 0; t < static_cast<i64>(nbins) * ncol; ++t) count[t] = 0;
  for (i64 c = 0; c < ncol; ++c) {
    const double* x = a + c * len;
    for (i64 i = 0; i < len; ++i) {
      int bin = nbins - 1;
      if (x[i] != 0) {
        const double t = std::floor(-std::log2(std::fabs(x[i]))) - m0;
        bin = static_cast<int>(std::fmin(std::fmax(t, 0.0), nbins - 1.0));
      }
      ++count[c * nbins + bin];
    }
  }
  int largest = 0;
  for (i64 t = 0; t < static_cast<i64>(nbins) * ncol; ++t)
    if (count[t] > largest) largest = count[t];
  int width = 1;
  // Number of digits in the largest count, so 120 gives width 3 and the columns stay aligned.
  for (int v = largest; v >= 10 && width < 10; v /= 10) ++width;
  const int top = -static_cast<int>(m0);
  for (int i = 0; i < nbins; ++i) {
    std::printf(" %3d", top - i);
    for (i64 c = 0; c < ncol; ++c) std::printf(" %*d", width, count[c * nbins + i]);
    std::printf("\n");
  }
  mem(count, 0, -1);
  std::fflush(stdout);
}

// Row i owns the entries start[i-1] up to but not including start[i], so start needs nrow + 1
// elements. Equal neighbours give a row with only its label. Stored indices count from 0 and are
// printed from 1.
void out_print_index_lists(const int* idx, const int* start, int nrow, int w) {
  if (!run_state.master) return;
  for (int i = 1; i <= nrow; ++i) {
    std::printf("%*d :", w, i);
    for (int j = start[i - 1]; j < start[i]; ++j) std::printf(" %*d", w, idx[j] + 1);
    std::printf("\n");
  }
}

void out_print_int_pattern(const int* a, int n, int m) {
  if (!run_state.master) return;
  for (i64 i = 0; i < n; ++i) {
    for (i64 j = 0; j < m; ++j) std::putchar(a[i + j * n] == 0 ? '.' : '*');
    std::printf("\n");
  }
}

namespace {

// Prints one " '%s'" line per string; mark(line, i) sets the characters of
// string i. Positions outside the line are ignored.
template <class Mark>
void print_strings(int len, int nstr, Mark mark) {
  if (len < 0) len = 0;
  auto* line = static_cast<char*>(mem(nullptr, static_cast<i64>(len) + 1, 1));
  for (int i = 0; i < nstr; ++i) {
    // The buffer is shared by all strings, so it is blanked before each one to remove the previous
    // marks.
    for (int t = 0; t < len; ++t) line[t] = ' ';
    line[len] = '\0';
    mark(line, i);
    std::printf(" '%s'\n", line);
  }
  mem(line, 0, -1);
  std::fflush(stdout);
}

} // namespace

// String i begins at pos + i * len whatever its count, so the stride between strings is fixed and
// only the first cnt[i] entries are read.
void out_print_occupation_strings(const int* pos, const int* cnt, int len, int nstr) {
  if (!run_state.master) return;
  print_strings(len, nstr, [&](char* line, int i) {
    const int* p = pos + static_cast<i64>(i) * len;
    for (int t = 0; t < cnt[i]; ++t)
      if (p[t] >= 0 && p[t] < len) line[p[t]] = '*';
  });
}

// A repeated position toggles: the first occurrence sets '*', the second '?', a third '*' again.
// Each string has its own list, so the lists may differ in length.
void out_print_marked_strings(const int* const* lists, const int* cnt, int len, int nstr) {
  if (!run_state.master) return;
  print_strings(len, nstr, [&](char* line, int i) {
    const int* p = lists[i];
    for (int t = 0; t < cnt[i]; ++t)
      if (p[t] >= 0 && p[t] < len) line[p[t]] = line[p[t]] == '*' ? '?' : '*';
  });
}

// Walks the unique elements with i >= j, k >= l and pair kl <= ij, each stored as two consecutive
// doubles. For i = 1, j = 0, k = 1, l = 0 both pair indices are 1, so e = 2 and a[4], a[5] are
// printed. Indices appear in the order l k j i, counted from 0.
void out_print_packed4_pairs(const double* a, int n) {
  if (!run_state.master) return;
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j) {
      const i64 ij = i * (i + 1) / 2 + j;
      for (i64 k = 0; k <= i; ++k)
        for (i64 l = 0; l <= k; ++l) {
          const i64 kl = k * (k + 1) / 2 + l;
          // Can only trigger when k equals i, the last k, so leaving the inner loop ends the whole
          // scan for this ij.
          if (kl > ij) break;
          const i64 e = ij * (ij + 1) / 2 + kl;
          std::printf("%2d %2d %2d %2d %12.8lf %12.8lf\n", static_cast<int>(l),
                      static_cast<int>(k), static_cast<int>(j), static_cast<int>(i), a[2 * e],
                      a[2 * e + 1]);
        }
    }
}

void out_print_packed_pair_blocks(const double* a, int n, int nblock) {
  if (!run_state.master) return;
  const i64 size = static_cast<i64>(n) * (n + 1) / 2;
  for (i64 b = 0; b < nblock; ++b)
    for (i64 j = 0; j < n; ++j)
      for (i64 k = 0; k <= j; ++k) {
        // Each block is a packed triangle of two-double elements. With n = 3 a block has 6
        // elements, so b = 1, j = 2, k = 1 is element 6 + 3 + 1 = 10, at a[20] and a[21].
        const i64 e = b * size + j * (j + 1) / 2 + k;
        std::printf("%2d %2d %2d %12.8lf %12.8lf\n", static_cast<int>(k), static_cast<int>(j),
                    static_cast<int>(b), a[2 * e], a[2 * e + 1]);
      }
}

} // namespace talvero
