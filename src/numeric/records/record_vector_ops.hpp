// Vector operations on named records of the scratch store: the operand
// ranges are read into work space from the memory stack, combined with the
// vector kernels and written back. Offsets and counts are in elements (8
// bytes real, 16 bytes complex); a negative offset continues at the record's
// current position. The whole range moves in one piece, so the caller sizes
// n to the free memory. Failures of the store or the stack stop the run.
#pragma once

namespace talvero {

// dst[off_d .. off_d+n-1] = a*A[off_a ..] + b*B[off_b ..] (doubles). A is not
// read when a == 0 (either sign), B not when b == 0; such a name may be null.
// Both operands are read before dst is written, so dst may be A or B.
void vec_rec_axpby(const char* dst, const char* a_name, const char* b_name, int off_d, int off_a,
                   int off_b, double a, double b, int n);

// The same for n complex (re, im) elements with real factors; a == 1 copies
// A's range without multiplying.
void vec_rec_caxpby(const char* dst, const char* a_name, const char* b_name, int off_d, int off_a,
                    int off_b, double a, double b, int n);

// *out = dot product of A[off_a .. off_a+n-1] and B[off_b ..] (doubles).
void vec_rec_dot(const char* a_name, const char* b_name, double* out, int off_a, int off_b, int n);

// *out = largest |A[off ..]| over n doubles (0 when n < 1).
void vec_rec_max_abs(const char* a_name, double* out, int off, int n);

} // namespace talvero
