// Leaf kernels over complex vectors. A complex vector of n elements is 2n
// doubles, element k being (re, im) at (2k, 2k+1). Counts are ints; a count
// below 1 does nothing (or gives 0). Kernels run in increasing element order,
// so an output may alias an input with the result of the plain forward loop.
//
// Complex products are formed as (ar*br - ai*bi, ar*bi + ai*br); when either
// part of that is NaN the product is recomputed with the C Annex G rules for
// infinities (an infinite factor times a nonzero factor is an infinity, not
// NaN). Real factors multiply both parts directly.
#pragma once

#include <complex>

namespace talvero {

// Annex G recomputation of a product whose plain form gave a NaN part.
std::complex<double> cmul_recompute(double ar, double ai, double br, double bi);

// (ar + i ai)(br + i bi) under the rule above.
inline std::complex<double> cmul(double ar, double ai, double br, double bi) {
  const double x = ar * br - ai * bi;
  const double y = ar * bi + ai * br;
  if (x != x || y != y) [[unlikely]]
    return cmul_recompute(ar, ai, br, bi);
  return {x, y};
}

// z[k] = (re, im).
void vec_cfill(double* z, int n, double re, double im);
// dst[k] = src[k], forward order.
void vec_ccopy(double* dst, const double* src, int n);
// Flips the sign bit of every imaginary part (NaN payloads kept).
void vec_conj(double* z, int n);
// z[k] *= (ar, ai); (0, 0) zero-fills without reading z, (1, 0) leaves z.
void vec_cscale(double* z, int n, double ar, double ai);
// y[k] += (ar, ai)*x[k]; no shortcut for a zero scalar.
void vec_caxpy(double* y, const double* x, int n, double ar, double ai);
// y[k] += a*x[k] with a real a (a real axpy over 2n doubles).
void vec_caxpy_real(double* y, const double* x, int n, double a);
// Sum of conj(x[k])*y[k] (the first argument conjugated).
std::complex<double> vec_cdotc(const double* x, const double* y, int n);
// Sum of x[k]*y[k].
std::complex<double> vec_cdotu(const double* x, const double* y, int n);
// Sum of x[k]*z[k] with a real x.
std::complex<double> vec_rcdot(const double* x, const double* z, int n);
// Largest hypot(re, im); 0 for n < 1.
double vec_cmax_abs(const double* z, int n);
// Position of the first element with the largest re^2 + im^2 (0 when all
// are zero or n < 1).
int vec_cindex_max_abs(const double* z, int n);
// dst[k] = (src[k], 0), from the last element down (dst may be src).
void vec_real_to_complex(double* dst, const double* src, int n);
// dst[k] = re(z[k]), upward (dst may be z).
void vec_complex_to_real(double* dst, const double* z, int n);
// dst[k] = x[k]*z[k] with real x.
void vec_cmul_real(double* dst, const double* z, const double* x, int n);
// dst[k] = x[k]*y[k].
void vec_cmul_elementwise(double* dst, const double* x, const double* y, int n);
// With s = (sr, si), c = (cr, ci), simultaneously x[k] = c*x[k] + s*y[k] and
// y[k] = c*y[k] - conj(s)*x[k]; a real c (ci == 0) scales directly.
void vec_crot(double* x, double* y, int n, double sr, double si, double cr, double ci);
// For i < n and s = list[i]: dst[off[s] .. off[s+1]-1] (complex elements)
// receive the next consecutive src elements; empty segments are skipped.
void vec_cscatter_segments(double* dst, const double* src, const int* off, const int* list, int n);

} // namespace talvero
