/*
 * Computes linear combinations, dot products and largest magnitudes over ranges of stored records.
 * Each routine clamps its count, takes one block from the memory stack, reads its operands into
 * it, applies the vector kernels and releases the block. The combining routines write back only
 * after their reads are done; the reducing ones hand a single number to the caller. Nothing is
 * kept between calls except the records and their current positions.
 */
#include "numeric/records/record_vector_ops.hpp"

#include "numeric/kernels/complex_vector.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Byte offset of element off of the given size; a negative offset stays
// negative, which the store reads as "continue at the current position".
i64 byte_offset(int off, i64 element) { return static_cast<i64>(off) * element; }

// A negative count acts as 0, as in the vector kernels.
i64 count_record_vector_ops(int n) { return n > 0 ? n : 0; }


} // namespace

void vec_rec_axpby(const char* dst, const char* a_name, const char* b_name, int off_d, int off_a,
                   int off_b, double a, double b, int n) {
  const i64 nn = count_record_vector_ops(n);
  double* w1 = mem_take_doubles(2 * nn);
  // Second half of the same block, so the one release of w1 at the end covers both operands.
  double* w2 = w1 + nn;
  if (a == 0.0) {
    // The axpy below adds into w1, so w1 needs defined zeros when A is skipped.
    vec_fill(w1, nn, 0.0);
  } else {
    rec_read(a_name, byte_offset(off_a, 8), w1, nn * 8);
    vec_scale(w1, nn, a);
  }
  if (b != 0.0) {
    rec_read(b_name, byte_offset(off_b, 8), w2, nn * 8);
    vec_axpy(w1, w2, nn, b);
  }
  rec_write(dst, byte_offset(off_d, 8), w1, nn * 8);
  mem(w1, 0, -1);
}

void vec_rec_caxpby(const char* dst, const char* a_name, const char* b_name, int off_d, int off_a,
                    int off_b, double a, double b, int n) {
  const i64 nn = count_record_vector_ops(n);
  // A complex element takes two doubles: n = 10 takes 40 doubles, w2 starts at double 20 and each
  // read moves 160 bytes.
  double* w1 = mem_take_doubles(4 * nn);
  double* w2 = w1 + 2 * nn;
  if (a == 0.0) {
    vec_cfill(w1, static_cast<int>(nn), 0.0, 0.0);
  } else {
    rec_read(a_name, byte_offset(off_a, 16), w1, nn * 16);
    vec_cscale(w1, static_cast<int>(nn), a, 0.0);
  }
  if (b != 0.0) {
    rec_read(b_name, byte_offset(off_b, 16), w2, nn * 16);
    vec_caxpy(w1, w2, static_cast<int>(nn), b, 0.0);
  }
  rec_write(dst, byte_offset(off_d, 16), w1, nn * 16);
  mem(w1, 0, -1);
}

void vec_rec_dot(const char* a_name, const char* b_name, double* out, int off_a, int off_b, int n) {
  const i64 nn = count_record_vector_ops(n);
  double* w1 = mem_take_doubles(2 * nn);
  double* w2 = w1 + nn;
  rec_read(a_name, byte_offset(off_a, 8), w1, nn * 8);
  rec_read(b_name, byte_offset(off_b, 8), w2, nn * 8);
  *out = vec_dot(w1, w2, nn);
  mem(w1, 0, -1);
}

void vec_rec_max_abs(const char* a_name, double* out, int off, int n) {
  const i64 nn = count_record_vector_ops(n);
  double* w = mem_take_doubles(nn);
  rec_read(a_name, byte_offset(off, 8), w, nn * 8);
  *out = vec_max_abs(w, nn);
  mem(w, 0, -1);
}

} // namespace talvero
