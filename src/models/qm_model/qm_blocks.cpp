// Atom-block helpers.
#include "models/qm_model/qm_blocks.hpp"

#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Works on matrices whose functions are grouped by atom, with offsets giving each atom's first
// function and the total at the end. Packed symmetric matrices are addressed with row and column
// in either order, and one atom-pair block at a time is copied out as a dense column-major array
// for the norms and the cube. Both size that work array from the largest block found by the
// statistics routine. Dense diagonal blocks are instead stored one after another, the layout
// shared by the identity writer and the block printer.
std::size_t pidx(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

int size_of_blocks(const int* off, int i) { return off[i + 1] - off[i]; }

// The sub-matrix of the packed matrix with the rows of atom j and the
// columns of atom i, column-major.
void copy_block(double* x, const double* packed, const int* off, int j, int i) {
  const int nr = size_of_blocks(off, j), nc = size_of_blocks(off, i);
  for (int c = 0; c < nc; ++c)
    for (int r = 0; r < nr; ++r) x[r + nr * c] = packed[pidx(off[j] + r, off[i] + c)];
}

// Label table of the first 16 functions of an atom: l and m.
constexpr int LABEL_L[16] = {0, 1, 1, 1, 2, 2, 2, 2, 2, 3, 3, 3, 3, 3, 3, 3};
constexpr int LABEL_M[16] = {0, 0, 1, -1, 0, 1, -1, 2, -2, 0, 1, -1, 2, -2, 3, -3};

} // namespace

long long qm_block_size_stats(long long* sum, long long* half, int* largest, const int* offsets, int n) {
  long long s = 0;
  int big = 0;
  for (int i = 0; i < n; ++i) {
    const long long k = size_of_blocks(offsets, i);
    s += k * k;
    big = std::max(big, static_cast<int>(k));
  }
  // The squares hold offsets[n] diagonal elements in total, so half of the rest is the strict
  // triangles of the blocks. Blocks of 1 and 4 functions give s = 17 and h = (17 - 5)/2 = 6.
  const long long h = (s - offsets[n]) / 2;
  if (sum) *sum = s;
  if (half) *half = h;
  if (largest) *largest = big;
  return half ? h : s;
}

void qm_block_diag_sums(double* out, const double* packed, const int* offsets, int n) {
  for (int i = 0; i < n; ++i) {
    double s = 0;
    // The diagonal element k lies at k(k + 1)/2 + k = k(k + 3)/2, which is 0, 2, 5 for k = 0, 1,
    // 2.
    for (int k = offsets[i]; k < offsets[i + 1]; ++k) s += packed[static_cast<std::size_t>(k) * (k + 3) / 2];
    out[i] = s;
  }
}

void qm_block_pair_norms(double* out, const double* a, const double* b, const int* offsets, int n) {
  if (n <= 1) return;
  int big = 0;
  qm_block_size_stats(nullptr, nullptr, &big, offsets, n);
  std::vector<double> x(static_cast<std::size_t>(big) * big);
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      // The block is stored with its own row count and so fills the first m elements of x;
      // anything a larger block left behind them is not read.
      const int m = size_of_blocks(offsets, j) * size_of_blocks(offsets, i);
      double s = 0;
      for (const double* p : {a, b}) {
        // Either matrix may be null and then adds nothing to the sum.
        if (!p) continue;
        copy_block(x.data(), p, offsets, j, i);
        for (int k = 0; k < m; ++k) s += x[static_cast<std::size_t>(k)] * x[static_cast<std::size_t>(k)];
      }
      // The diagonal pairs have no place in this packing: (1, 0), (2, 0) and (2, 1) go to 0, 1 and
      // 2.
      out[i * (i - 1) / 2 + j] = s;
    }
}

void qm_block_identity(double* out, const int* offsets, int n) {
  for (int i = 0; i < n; ++i) {
    const int k = size_of_blocks(offsets, i);
    for (int c = 0; c < k; ++c)
      for (int r = 0; r < k; ++r) *out++ = r == c ? 1.0 : 0.0;
  }
}

void qm_block_cube(double* out, const double* in, const int* offsets, int n) {
  int big = 0;
  qm_block_size_stats(nullptr, nullptr, &big, offsets, n);
  const std::size_t b = static_cast<std::size_t>(big);
  std::vector<double> x(b * b), t(b * b), r(b * b);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      const int nr = size_of_blocks(offsets, j), nc = size_of_blocks(offsets, i);
      // The block is copied out before anything is written, and no packed element belongs to two
      // atom pairs, which is what allows out and in to be the same matrix.
      copy_block(x.data(), in, offsets, j, i);
      // T = X X^T (nr x nr), R = T X.
      for (int p = 0; p < nr; ++p)
        for (int q = 0; q < nr; ++q) {
          double s = 0;
          for (int k = 0; k < nc; ++k) s += x[p + nr * k] * x[q + nr * k];
          t[p + nr * q] = s;
        }
      for (int c = 0; c < nc; ++c)
        for (int p = 0; p < nr; ++p) {
          double s = 0;
          for (int q = 0; q < nr; ++q) s += t[p + nr * q] * x[q + nr * c];
          r[p + nr * c] = s;
        }
      // For j == i the loop covers the full square and writes each off-diagonal place twice. The
      // block and its cube are symmetric there, so both writes carry the same value up to
      // rounding.
      for (int c = 0; c < nc; ++c)
        for (int p = 0; p < nr; ++p) out[pidx(offsets[j] + p, offsets[i] + c)] = r[p + nr * c];
    }
}

void qm_print_blocks(const double* blocks, const double* vector, const int* offsets, int n) {
  std::size_t at = 0;
  for (int i = 0; i < n; ++i) {
    const int k = size_of_blocks(offsets, i);
    if (vector) {
      std::printf("a(%2d):\n", i + 1);
      out_print_matrix(vector + offsets[i], 1, k, 0);
    }
    if (blocks) {
      std::printf("c(%2d):\n", i + 1);
      out_print_matrix(blocks + at, k, k, 0);
    }
    // Block sizes differ, so the next start is a running sum: after blocks of 1 and 4 functions it
    // is 17.
    at += static_cast<std::size_t>(k) * k;
  }
}

void qm_print_orbitals(const double* c, const double* e, const int* offsets, int stride, int norb,
                       int occupied, int singly, int natoms) {
  std::printf("\n          e:");
  for (int k = 0; k < norb; ++k) std::printf(" %8.5lf", e[k]);
  std::printf("\n   i at l  m");
  for (int k = 1; k <= norb; ++k) {
    char mark = ' ';
    // The index k counts from 1. With occupied = 3 and singly = 2, orbital 3 is marked o, 4 and 5
    // are marked s and 6 is marked v; the others stay blank.
    if (k == occupied) mark = 'o';
    else if (k > occupied && k <= occupied + singly) mark = 's';
    else if (k == occupied + singly + 1) mark = 'v';
    std::printf("    %3d %c", k, mark);
  }
  std::printf("\n");
  for (int a = 0; a < natoms; ++a)
    for (int f = 0; f < size_of_blocks(offsets, a); ++f) {
      // The label tables end after l = 3, since 1 + 3 + 5 + 7 = 16; later functions are printed
      // with l = -1 and m = 0.
      const int g = offsets[a] + f, l = f < 16 ? LABEL_L[f] : -1, m = f < 16 ? LABEL_M[f] : 0;
      std::printf(" %3d %2d %d", g + 1, a + 1, l);
      // Zero takes the other branch because the sign flag would print it as +0.
      if (m != 0) std::printf(" %+2d", m);
      else std::printf(" %2d", m);
      for (int k = 0; k < norb; ++k) std::printf(" %8.5lf", c[static_cast<std::size_t>(k) * stride + g]);
      std::printf("\n");
    }
  std::fflush(stdout);
}

} // namespace talvero
