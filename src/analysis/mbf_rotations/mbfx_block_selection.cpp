// Block selections, coupling masks and sub-matrices over atom blocks.
#include "analysis/mbf_rotations/mbfx_block_selection.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 bsel_packed_index(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// s(A, B) for B < A: row k of block A against the columns of block B, which
// precede it in packed storage and are contiguous there.
double bsel_pair_sumsq(const double* F, const int* r, int A, int B) {
  double s = 0.0;
  for (int k = r[A]; k < r[A + 1]; ++k) {
    const double* row = F + i64{k} * (k + 1) / 2;
    for (int l = r[B]; l < r[B + 1]; ++l) s += row[l] * row[l];
  }
  return s;
}

// The coupling verdict of the pair (A, B), B <= A: a block with itself is
// always coupled (when it has functions); other pairs when x^2 < s(A, B).
bool bsel_coupled(const double* F, const int* r, int A, int B, double x) {
  // The empty-block test comes first, so an empty block is not even coupled to itself. The
  // comparison below is strict and uses x squared: at x = 0.5 a single element of 0.5 gives 0.25
  // and does not couple, and at x = 0 an all-zero pair stays uncoupled.
  if (r[A + 1] <= r[A] || r[B + 1] <= r[B]) return false;
  if (A == B) return true;
  return x * x < bsel_pair_sumsq(F, r, A, B);
}

} // namespace

void mbfx_block_coupling_mask(int* table, const double* F, const int* r, int nblk, double x) {
  for (int A = 0; A < nblk; ++A)
    for (int B = 0; B <= A; ++B) {
      const int flag = bsel_coupled(F, r, A, B, x) ? 1 : 0;
      // Each pair is evaluated once and recorded from both sides: functions of A get the flag in
      // column B, functions of B get it in column A. Zeros are written too, so the table needs no
      // clearing beforehand.
      for (int k = r[A]; k < r[A + 1]; ++k) table[i64{k} * nblk + B] = flag;
      if (A != B)
        for (int l = r[B]; l < r[B + 1]; ++l) table[i64{l} * nblk + A] = flag;
    }
}

void mbfx_function_coupling_mask(double* out, const double* F, const int* r, int nblk, double x) {
  // Without blocks there is no valid r[nblk] to take N from when nblk is negative.
  if (nblk < 1) return;
  const i64 N = r[nblk];
  for (int A = 0; A < nblk; ++A)
    for (int B = 0; B <= A; ++B) {
      const double flag = bsel_coupled(F, r, A, B, x) ? 1.0 : 0.0;
      for (int k = r[A]; k < r[A + 1]; ++k)
        for (int l = r[B]; l < r[B + 1]; ++l) {
          // Writing both mirror places keeps the full matrix symmetric although only pairs with B
          // <= A are visited.
          out[k * N + l] = flag;
          out[l * N + k] = flag;
        }
    }
}

void mbfx_vector_block_mask(double* out, const double* X, const int* r, int nblk, int M,
                            double x) {
  if (M <= 0 || nblk <= 0) return;
  const i64 N = r[nblk];
  for (int i = 0; i < M; ++i)
    for (int b = 0; b < nblk; ++b) {
      const double* seg = X + i * N + r[b];
      double w = 0.0;
      for (int k = 0; k < r[b + 1] - r[b]; ++k) w += seg[k] * seg[k];
      // Strict comparison, so a segment that is entirely zero gives 0.0 even when x is 0.
      const double flag = x * x < w ? 1.0 : 0.0;
      for (int k = r[b]; k < r[b + 1]; ++k) out[i * N + k] = flag;
    }
}

int mbfx_classify_rows(int* cls, const int* rows, int m, int n) {
  if (n <= 0) return 0;
  // -1 marks a row without a class; later passes skip every row that already has one.
  for (int i = 0; i < n; ++i) cls[i] = -1;
  // Rows of no length compare equal, so m <= 0 puts all n rows into class 0 and the result is 1.
  const int len = m > 0 ? m : 0;
  int c = 0;
  for (int i = 0; i < n; ++i) {
    if (cls[i] >= 0) continue;
    cls[i] = c;
    const int* ri = rows + i64{i} * len;
    // Rows before i are already classed, so only later ones are compared. Rows a, b, a, c, b get
    // classes 0, 1, 0, 2, 1.
    for (int j = i + 1; j < n; ++j) {
      if (cls[j] >= 0) continue;
      const int* rj = rows + i64{j} * len;
      bool same = true;
      for (int q = 0; q < len && same; ++q) same = ri[q] == rj[q];
      if (same) cls[j] = c;
    }
    ++c;
  }
  return c;
}

void mbfx_packed_submatrix(const double* F, double* out, const int* r, const int* sel, int nblk) {
  int start_i = 0;
  for (int i = 0; i < nblk; ++i) {
    if (!sel[i]) continue;
    const int ni = r[i + 1] - r[i];
    for (int t = 0; t < ni; ++t) {
      // Selected blocks keep their order, so a lower-triangle element stays in the lower triangle
      // and each row is copied in straight runs. With r = {0, 2, 5, 6} and blocks 0 and 2
      // selected, function 5 becomes row 2: F[15], F[16] and F[20] go to out[3], out[4] and
      // out[5].
      const i64 row = start_i + t;
      double* orow = out + row * (row + 1) / 2;
      const double* frow = F + i64{r[i] + t} * (r[i] + t + 1) / 2;
      int start_j = 0;
      for (int j = 0; j < i; ++j) {
        if (!sel[j]) continue;
        const int nj = r[j + 1] - r[j];
        for (int u = 0; u < nj; ++u) orow[start_j + u] = frow[r[j] + u];
        start_j += nj;
      }
      // Within the block's own diagonal part the row ends at the diagonal, u = t.
      for (int u = 0; u <= t; ++u) orow[start_i + u] = frow[r[i] + u];
    }
    start_i += ni;
  }
}

void mbfx_rect_submatrix(const double* F, double* out, const int* r, const int* rowsel,
                         const int* colsel, int nblk) {
  const i64 a = mbfx_selected_size(r, rowsel, nblk);
  i64 col = 0;
  for (int q = 0; q < nblk; ++q) {
    if (!colsel[q]) continue;
    for (int h = r[q]; h < r[q + 1]; ++h, ++col) {
      const double* hrow = F + i64{h} * (h + 1) / 2;
      i64 c = 0;
      for (int s = 0; s < nblk; ++s) {
        if (!rowsel[s]) continue;
        const int ns = r[s + 1] - r[s];
        double* o = out + c + a * col;
        // Packed row h holds columns 0 to h only. A block ending at or before h is read as one
        // run; a block that reaches past h, including one that contains h, needs the symmetric
        // index for each element. For block 3..5 and h = 4, element (5, 4) lies in row 5.
        if (r[s + 1] - 1 <= h) {
          for (int t = 0; t < ns; ++t) o[t] = hrow[r[s] + t]; // run of packed row h
        } else {
          for (int t = 0; t < ns; ++t) o[t] = F[bsel_packed_index(r[s] + t, h)];
        }
        c += ns;
      }
    }
  }
}

void mbfx_selected_gather(double* full, double* compact, const int* r, const int* sel,
                          const int* labels, int label, int nblk, int count, int direction) {
  if (nblk <= 0) return;
  const i64 N = r[nblk];
  // The compact position is never reset between vectors, so copying back needs the same sel,
  // labels and label as copying out. Copying back leaves unselected blocks and vectors with other
  // labels untouched.
  i64 at = 0;
  for (int i = 0; i < count; ++i) {
    if (labels[i] != label) continue;
    double* v = full + i * N;
    for (int b = 0; b < nblk; ++b) {
      if (!sel[b]) continue;
      for (int k = r[b]; k < r[b + 1]; ++k, ++at) {
        if (direction != 0)
          compact[at] = v[k];
        else
          v[k] = compact[at];
      }
    }
  }
}

int mbfx_selected_size(const int* r, const int* sel, int nblk) {
  int s = 0;
  for (int b = 0; b < nblk; ++b)
    if (sel[b]) s += r[b + 1] - r[b];
  return s;
}

int mbfx_int_arrays_differ(const int* a, const int* b, int n) {
  for (int i = 0; i < n; ++i)
    if (a[i] != b[i]) return 1;
  return 0;
}

void mbfx_int_and(int* out, const int* a, const int* b, int n) {
  // Bitwise, not logical: flags 1 and 2 combine to 0, so both arrays should mark a selection with
  // the same bit.
  for (int i = 0; i < n; ++i) out[i] = a[i] & b[i];
}

void mbfx_int_andnot(int* out, const int* a, const int* b, int n) {
  // Clears in a just the bits set in b: 1 with 1 gives 0, while 1 with 2 stays 1.
  for (int i = 0; i < n; ++i) out[i] = a[i] & ~b[i];
}

int mbfx_int_count(const int* a, int value, int n) {
  int c = 0;
  // Counts exact matches; with value 1, a flag stored as 2 is not counted.
  for (int i = 0; i < n; ++i) c += a[i] == value ? 1 : 0;
  return c;
}

} // namespace talvero
