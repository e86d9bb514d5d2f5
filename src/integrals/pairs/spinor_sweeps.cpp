/*
 * Adds real-weighted complex blocks into blocks of the same shape, the weight depending on which j
 * two of the spinor indices fall in. Each sweep cuts its block into contiguous runs over which the
 * product of the two coefficients is constant and passes them to one axpy helper, which drops runs
 * of zero weight. Run lengths and offsets count doubles, so they are twice the number of complex
 * elements.
 */
#include "integrals/pairs/spinor_sweeps.hpp"

#include "integrals/eri/eri_kernels.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline void axpy(double* y, const double* x, double w, i64 n) {
  // A zero weight leaves y as it is and x unread.
  if (w == 0.0) return;
  int2e_axpy(y, x, n, w);
}

} // namespace

void gint_spinor_axpy_3i(double* Y, const double* X, int a, int b, int c, double d_minus,
                         double d_plus, double o_minus, double o_plus) {
  const int ni = 4 * c + 2, nj = 4 * b + 2;
  const i64 nk = 2 * i64{2 * a + 1}; // doubles of one k row
  for (int i = 0; i < ni; ++i) {
    // For c = 1 there are six i, the first two with o_minus; for c = 0 both i take o_plus.
    const double o = i < 2 * c ? o_minus : o_plus;
    for (int j = 0; j < nj; ++j) {
      const i64 at = (i64{i} * nj + j) * nk;
      axpy(Y + at, X + at, o * (j < 2 * b ? d_minus : d_plus), nk);
    }
  }
}

void gint_spinor_axpy_4i_lead(double* Y, const double* X, int a, int b, int c, int d,
                              double e_minus, double e_plus, double g_minus, double g_plus) {
  // If both weights of one index are zero, so is every product, and the sweep can be skipped.
  if (e_minus == 0.0 && e_plus == 0.0) return;
  if (g_minus == 0.0 && g_plus == 0.0) return;
  const i64 rows = i64{4 * c + 2} * (4 * d + 2);
  const int nj = 4 * b + 2;
  // For a = 1 a run over k is 24 doubles: the first 8 take e_minus, the other 16 e_plus.
  const i64 inner = 2 * i64{8 * a + 4}, split = 2 * i64{4 * a}; // doubles
  for (i64 r = 0; r < rows; ++r)
    for (int j = 0; j < nj; ++j) {
      const double g = j < 2 * b ? g_minus : g_plus;
      const i64 o = (r * nj + j) * inner;
      axpy(Y + o, X + o, g * e_minus, split);
      axpy(Y + o + split, X + o + split, g * e_plus, inner - split);
    }
}

void gint_spinor_axpy_4i_trail(double* Y, const double* X, int a, int b, int c, int d,
                               double e_minus, double e_plus, double g_minus, double g_plus) {
  const int ni = 4 * d + 2, nj = 4 * c + 2;
  const i64 slab = 2 * i64{8 * a + 4} * (4 * b + 2); // doubles
  // One weight for every spinor (the j take the same coefficients): one
  // pass over the block, each element formed as slab by slab.
  if ((e_minus == e_plus || c == 0) && (g_minus == g_plus || d == 0)) {
    // With c or d zero the matching j- range is empty, so its minus coefficient belongs to no
    // element and the plus one must be taken.
    axpy(Y, X, (d == 0 ? g_plus : g_minus) * (c == 0 ? e_plus : e_minus), ni * nj * slab);
    return;
  }
  for (int i = 0; i < ni; ++i) {
    const double g = i < 2 * d ? g_minus : g_plus;
    for (int j = 0; j < nj; ++j) {
      const i64 o = (i64{i} * nj + j) * slab;
      axpy(Y + o, X + o, g * (j < 2 * c ? e_minus : e_plus), slab);
    }
  }
}

void gint_spinor_axpy_pair(double* Y, const double* X, long long rows, int c, int d,
                           double e_minus, double e_plus, double g_minus, double g_plus) {
  if (e_minus == 0.0 && e_plus == 0.0) return;
  if (g_minus == 0.0 && g_plus == 0.0) return;
  const int nj = 4 * c + 2;
  // d = 1 gives a width of 12 doubles with the split at 4.
  const i64 width = 2 * i64{4 * d + 2}, split = 2 * i64{2 * d}; // doubles
  // The same weight for both j (or no j- spinors): one pass per row or over
  // all rows, each element formed as segment by segment.
  if (e_minus == e_plus || d == 0) {
    if (g_minus == g_plus || c == 0) {
      // e_plus holds in both cases that lead here: it equals e_minus, or it is the only one in
      // use.
      axpy(Y, X, (c == 0 ? g_plus : g_minus) * e_plus, rows * nj * width);
      return;
    }
    for (i64 r = 0; r < rows; ++r)
      for (int j = 0; j < nj; ++j) {
        const i64 o = (r * nj + j) * width;
        axpy(Y + o, X + o, (j < 2 * c ? g_minus : g_plus) * e_plus, width);
      }
    return;
  }
  for (i64 r = 0; r < rows; ++r)
    for (int j = 0; j < nj; ++j) {
      const double g = j < 2 * c ? g_minus : g_plus;
      const i64 o = (r * nj + j) * width;
      axpy(Y + o, X + o, g * e_minus, split);
      axpy(Y + o + split, X + o + split, g * e_plus, width - split);
    }
}

} // namespace talvero
