// Small unblocked complex products: one pass per summation index, zero
// elements of the skipped factor left out, no work space.
#include "numeric/linear_algebra/complex_small_blocks.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// C (count doubles) = beta*C; beta == 0 writes zeros, beta == 1 leaves C.
inline void scale_doubles(double* C, i64 count, double beta) {
  if (beta == 0.0) {
    for (i64 i = 0; i < count; ++i) C[i] = 0.0;
  } else if (beta != 1.0) {
    for (i64 i = 0; i < count; ++i) C[i] *= beta;
  }
}

// Negative zero compares equal to zero and is skipped too, while a NaN part compares unequal and
// so takes part in the product.
inline bool is_zero(const double* z) { return z[0] == 0.0 && z[1] == 0.0; }

// Rows held on the stack by the column-pass form of a product.
constexpr int kSmallRows = 64;

} // namespace

void mat_cmult_real_right(const double* A, const double* B, double* C, int m, int k, int n,
                          double alpha_re, double alpha_im, double beta) {
  if (m < 1 || n < 1) return;
  // The count is in doubles, twice the number of complex elements. Scaling comes before the
  // accumulation, so C must not overlap A or B.
  scale_doubles(C, 2 * i64{m} * n, beta);
  for (i64 j = 0; j < n; ++j) {
    double* c = C + 2 * j * m;
    for (i64 l = 0; l < k; ++l) {
      const double* b = B + 2 * (l + j * k);
      if (is_zero(b)) continue;
      // alpha*b is formed once per element of B; as A is real, the inner loop then needs just two
      // multiplications per row.
      const double hr = alpha_re * b[0] - alpha_im * b[1];
      const double hi = alpha_re * b[1] + alpha_im * b[0];
      const double* a = A + l * m;
      for (i64 i = 0; i < m; ++i) {
        c[2 * i] += a[i] * hr;
        c[2 * i + 1] += a[i] * hi;
      }
    }
  }
}

void mat_cmult_conj_small(const double* A, const double* B, double* C, int m, int k, int n,
                          double alpha_re, double alpha_im, double beta) {
  if (m < 1 || n < 1) return;
  scale_doubles(C, 2 * i64{m} * n, beta);
  if (m <= kSmallRows) {
    // Rows of A^H with at most two nonzero factors (the spin-coupling
    // tables): those factors once, in increasing l, then one pass per column
    // of B and C, each element summed in registers. Every element takes the
    // same operations in the same order as the loops below, and zero factors
    // are skipped as there.
    int l0[kSmallRows], l1[kSmallRows], nt[kSmallRows];
    double h0[2 * kSmallRows], h1[2 * kSmallRows];
    bool fits = true;
    // This scan writes only the stack tables. C has been scaled but not yet added to, so giving up
    // at a third nonzero factor in a row leaves the general loops free to start from scratch.
    for (int i = 0; i < m && fits; ++i) {
      nt[i] = 0;
      for (int l = 0; l < k; ++l) {
        const double* a = A + 2 * (l + i64{i} * k);
        if (is_zero(a)) continue;
        if (nt[i] == 2) {
          fits = false;
          break;
        }
        // h = alpha*conj(a): for alpha = 2+i and a = 3+4i, hr = 2*3 + 1*4 = 10 and hi = 1*3 - 2*4
        // = -5.
        const double hr = alpha_re * a[0] + alpha_im * a[1];
        const double hi = alpha_im * a[0] - alpha_re * a[1];
        (nt[i] == 0 ? l0 : l1)[i] = 2 * l;
        double* h = nt[i] == 0 ? h0 : h1;
        h[2 * i] = hr;
        h[2 * i + 1] = hi;
        ++nt[i];
      }
    }
    if (fits) {
      for (i64 j = 0; j < n; ++j) {
        const double* b = B + 2 * j * k;
        double* c = C + 2 * j * m;
        for (int i = 0; i < m; ++i) {
          if (nt[i] == 0) continue;
          double cr = c[2 * i], ci = c[2 * i + 1];
          // l0 and l1 hold 2*l, an offset in doubles, so they are added to b directly. l1 and h1
          // are set just for rows with two factors and must not be read for the others.
          const double* b0 = b + l0[i];
          cr += h0[2 * i] * b0[0] - h0[2 * i + 1] * b0[1];
          ci += h0[2 * i] * b0[1] + h0[2 * i + 1] * b0[0];
          if (nt[i] == 2) {
            const double* b1 = b + l1[i];
            cr += h1[2 * i] * b1[0] - h1[2 * i + 1] * b1[1];
            ci += h1[2 * i] * b1[1] + h1[2 * i + 1] * b1[0];
          }
          c[2 * i] = cr;
          c[2 * i + 1] = ci;
        }
      }
      return;
    }
  }
  // Reached when m exceeds the stack tables or some row has more than two nonzero factors. Column
  // i of the stored A is row i of A^H, so its elements are contiguous in l.
  for (i64 i = 0; i < m; ++i) {
    for (i64 l = 0; l < k; ++l) {
      const double* a = A + 2 * (l + i * k);
      if (is_zero(a)) continue;
      // h = alpha*conj(a)
      const double hr = alpha_re * a[0] + alpha_im * a[1];
      const double hi = alpha_im * a[0] - alpha_re * a[1];
      for (i64 j = 0; j < n; ++j) {
        const double* b = B + 2 * (l + j * k);
        double* c = C + 2 * (i + j * m);
        c[0] += hr * b[0] - hi * b[1];
        c[1] += hr * b[1] + hi * b[0];
      }
    }
  }
}

void mat_cmult_small(const double* A, const double* B, double* C, int m, int k, int n,
                     double alpha_re, double alpha_im, double beta) {
  if (m < 1 || n < 1) return;
  scale_doubles(C, 2 * i64{m} * n, beta);
  // With l outermost, each column of A is scanned in storage order, and a zero element there saves
  // a whole sweep over the n columns of C.
  for (i64 l = 0; l < k; ++l) {
    for (i64 i = 0; i < m; ++i) {
      const double* a = A + 2 * (i + l * m);
      if (is_zero(a)) continue;
      const double hr = alpha_re * a[0] - alpha_im * a[1];
      const double hi = alpha_re * a[1] + alpha_im * a[0];
      for (i64 j = 0; j < n; ++j) {
        const double* b = B + 2 * (l + j * k);
        double* c = C + 2 * (i + j * m);
        c[0] += hr * b[0] - hi * b[1];
        c[1] += hr * b[1] + hi * b[0];
      }
    }
  }
}

void mat_cmult_real_part(const double* A, const double* B, double* C, int m, int k, int n,
                         double alpha_re, double alpha_im, double beta) {
  if (m < 1 || n < 1) return;
  // C is real here, so it has m*n doubles and its columns are m apart, without the factor 2 used
  // for the complex operands.
  scale_doubles(C, i64{m} * n, beta);
  for (i64 l = 0; l < k; ++l) {
    const double* a = A + 2 * l * m;
    for (i64 j = 0; j < n; ++j) {
      // Element (l, j) of B^H is the conjugate of stored element (j, l), hence the stride n along
      // l.
      const double* b = B + 2 * (j + l * n);
      if (is_zero(b)) continue;
      const double hr = alpha_re * b[0] + alpha_im * b[1];
      const double hi = alpha_im * b[0] - alpha_re * b[1];
      double* c = C + j * m;
      // The real part of a*h with h = alpha*conj(b); the imaginary part is not formed. For alpha =
      // 1, a = 1+2i and b = 3+4i, h is 3-4i and the element grows by 1*3 - 2*(-4) = 11.
      for (i64 i = 0; i < m; ++i) c[i] += a[2 * i] * hr - a[2 * i + 1] * hi;
    }
  }
}

void mat_cmult_conj_right(const double* A, const double* B, double* C, int m, int k, int n,
                          double alpha_re, double alpha_im, double beta) {
  if (m < 1 || n < 1) return;
  scale_doubles(C, 2 * i64{m} * n, beta);
  for (i64 l = 0; l < k; ++l) {
    const double* a = A + 2 * l * m;
    for (i64 j = 0; j < n; ++j) {
      const double* b = B + 2 * (j + l * n);
      if (is_zero(b)) continue;
      // h = alpha*conj(b) is computed once, then added as a multiple of column l of A to column j
      // of C. Running j inside l reads the stored B column by column.
      const double hr = alpha_re * b[0] + alpha_im * b[1];
      const double hi = alpha_im * b[0] - alpha_re * b[1];
      double* c = C + 2 * j * m;
      for (i64 i = 0; i < m; ++i) {
        const double ar = a[2 * i], ai = a[2 * i + 1];
        c[2 * i] += ar * hr - ai * hi;
        c[2 * i + 1] += ar * hi + ai * hr;
      }
    }
  }
}

double vec_cdot_real(const double* x, const double* y, int n) {
  double s = 0.0;
  // The imaginary part of the inner product is dropped, so swapping x and y gives the same sum.
  // Terms are added one after another, without the grouping by four of vec_cdotc, so the last bits
  // may differ from its real part.
  for (i64 k = 0; k < n; ++k) s += x[2 * k] * y[2 * k] + x[2 * k + 1] * y[2 * k + 1];
  return s;
}

} // namespace talvero
