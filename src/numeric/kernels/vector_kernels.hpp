// Leaf kernels over contiguous double and int arrays. A count below 1 does
// nothing (or gives 0) unless stated; every kernel runs in increasing
// element order, so an output may alias an input.
#pragma once

#include <cstdint>

namespace talvero {

using i64 = std::int64_t;

// Real kernels.
void vec_fill(double* x, i64 n, double value);
void vec_copy(void* dst, const void* src, i64 n); // n 8-byte words
void vec_axpy(double* y, const double* x, i64 n, double a);
void vec_add(double* y, const double* x, int n);
void vec_add_scalar(double* x, int n, double a);
void vec_mul_add(double* z, const double* x, const double* y, i64 n);
void vec_axpy_strided(double* y, const double* x, int incy, int incx, int n, double a);
void vec_scatter_axpy(double* y, const double* x, const int* idx, int n, double a);
void vec_div_shifted(double* z, const double* x, const double* y, i64 n, double shift);
double vec_dot(const double* x, const double* y, i64 n);
// The dot product as if summed in twice the working precision (error-free
// products and sums, their errors added at the end): where the terms
// cancel, as in a product with an explicit inverse, the result is that of
// the exact sum rounded once or nearly so, and the rounding of the plain
// sum no longer turns changes in the last bits of x into changes many
// orders of magnitude larger.
double vec_dot_compensated(const double* x, const double* y, i64 n);
double vec_dot3(const double* x, const double* y, const double* z, int n);
double vec_dot_pad4(const double* x, const double* y, int n);
void vec_dots_accumulate(double* out, const double* A, const double* B, int len, int count);
void vec_sum_block_products(double* z, const double* x, const double* y, int len, int n);
double vec_max_abs(const double* x, i64 n);
// Whether every one of the n values is a finite number.
bool vec_all_finite(const double* x, i64 n);
void vec_gather(void* dst, const void* src, const int* idx, int n);  // 8-byte words
void vec_scatter(void* dst, const void* src, const int* idx, int n); // 8-byte words
void vec_gather_segments(void* dst, const void* src, const int* off, const int* list, int n);
void vec_scatter_segments(void* dst, const void* src, const int* off, const int* list, int n);
void vec_gather_segments_axpy(double* dst, const double* src, const int* off, const int* list, int n,
                              double a);
void vec_scatter_segments_axpy(double* dst, const double* src, const int* off, const int* list,
                               int n, double a);
int vec_segment_total(const int* off, const int* list, int n);
int vec_segment_max(const int* off, const int* list, int n);

// Int kernels.
void vec_fill_int(int* p, int value, int n);
void vec_copy_int(int* dst, const int* src, int n);
void vec_int_add(int* dst, const int* src, int n);
int vec_sum_int(const int* p, int n);
int vec_sum_int_indexed(const int* v, const int* idx, int n);
void vec_iota_int(int* p, int start, int n);

// Small helpers shared with the matrix layer.
// x[i] *= a; a == 0 (either sign) writes zeros without reading x.
void vec_scale(double* x, i64 n, double a);
// Sum from first to last element; 0 for n < 1.
double vec_sum(const double* x, i64 n);
// Largest Euclidean norm over consecutive blocks of b elements of an
// n-vector (b < 2: the largest |x_i|).
double vec_max_block_norm(const double* x, i64 n, i64 b);

} // namespace talvero
