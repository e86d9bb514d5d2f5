// Transformation steps: one input and one output slice in memory at a time;
// each slice is one tiled product (or one per packed block, taken directly
// in packed storage).
#include "correlation/cc_kernels/transform_steps.hpp"

#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/timers.hpp"

namespace talvero {

using cck::i64;
using cck::mm;
using cck::slices;

namespace {

// The cast comes before the multiplication, so the product is formed in 64 bits: N = 50000 gives
// N(N + 1) = 2500050000, beyond a 32-bit int.
i64 packed(int N) { return i64(N) * (N + 1) / 2; }

// The forward pattern: the coefficient block (N x width) broadcast, the
// output record created or checked, and f(in slice, out slice, CX) for every
// own dealt index.
template <class F>
void forward(const char* out, const char* in, const char* coef, int N, int first, int width,
             i64 s_in, i64 s_out, i64 extra, int n, F f) {
  rec_alloc(out, 8 * drec_local_count(n) * s_out);
  // One buffer is cut into coefficients, input slice, output slice and scratch. y is not cleared
  // between indices, so f has to fill the whole slice; the callers do so with beta = 0 products or
  // with row blocks that together cover it.
  MemDoubles buf(i64(N) * width + s_in + s_out + extra);
  double* C = buf.data();
  double* x = C + i64(N) * width;
  double* y = x + s_in;
  double* t = y + s_out;
  // Stands ahead of the ownership test because the broadcast is collective: a process that owns no
  // index must still take part. The offset counts elements, so N * first skips the earlier
  // columns.
  cck::read_broadcast(coef, C, i64(N) * width, i64(N) * first);
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    slices{in, s_in, n}.read(i, x);
    f(x, y, C, t);
    slices{out, s_out, n}.write(i, y);
  }
}

// The back-transformation pattern: the accumulator block (R x width, at
// element R * first of X) on the master, zeros elsewhere; f(A slice,
// B slice, acc, work) for every own dealt index; summed onto the master.
template <class F>
void backward(const char* A, const char* B, const char* X, i64 R, int first, int width, i64 sa,
              i64 sb, i64 extra, int n, F f) {
  const i64 h = R * width;
  MemDoubles buf(h + sa + sb + extra);
  double* acc = buf.data();
  double* a = acc + h;
  double* b = a + sa;
  double* t = b + sb;
  // Only the master starts from the stored block; if the others did too, the sum would count it
  // once per process. With 5 stored and contributions 1 and 2 on two processes, the master reaches
  // 6, the other 2, and the sum is 8.
  if (run_state.master) rec_read(X, 8 * R * first, acc, 8 * h);
  else vec_fill(acc, h, 0.0);
  for (int i = 0; i < n; ++i) {
    if (!drec_owns(i)) continue;
    // Both slices are read again for each index, so f may change its copy of a in place, as
    // dcc_backtransform_unpacked_index does.
    slices{A, sa, n}.read(i, a);
    slices{B, sb, n}.read(i, b);
    f(a, b, acc, t);
  }
  // Outside the loop, so that a process without own indices still joins the collective sum with
  // its zeros. The master's block is complete only after this, hence the write comes last.
  cck::reduce(acc, h, 0);
  if (run_state.master) rec_write(X, 8 * R * first, acc, 8 * h);
}

} // namespace

void dcc_transform_first_index_blocks(const char* out, const char* in, const char* coef, int N,
                                      int first, int b, int w, int m, int n) {
  const i64 cols = i64(w) * m;
  forward(out, in, coef, N, first, b, N * cols, b * cols, 0, n,
          [&](const double* x, double* y, const double* C, double*) {
            // The m blocks lie side by side and the coefficients act from the left, so one product
            // handles them as a single N x (w m) matrix: w = 3, m = 2 gives 6 columns.
            mm(C, x, y, b, N, cols, 1.0, 0.0, -1, 1, 1);
          });
}

void dcc_transform_last_index(const char* out, const char* in, const char* coef, int N, int first,
                              int a, int m, int n) {
  const i64 N2 = i64(N) * N, Na = i64(N) * a;
  forward(out, in, coef, N, first, a, N2 * m, Na * m, 0, n,
          [&](const double* x, double* y, const double* C, double*) {
            // With the coefficients on the right the blocks cannot be merged into one product, so
            // each j has its own. For N = 10, a = 3, block j = 2 is read at element 200 and
            // written at 60.
            for (int j = 0; j < m; ++j) mm(x + j * N2, C, y + j * Na, N, N, a, 1.0, 0.0, 1, 1, 1);
          });
}

void dcc_transform_packed_blocks(const char* out, const char* in, const char* coef, int N,
                                 int first, int m, int a, int n) {
  const i64 Np = packed(N), Na = i64(N) * a;
  forward(out, in, coef, N, first, a, Np * m, Na * m, Na, n,
          [&](const double* x, double* y, const double* C, double* t) {
            for (int j = 0; j < m; ++j) {
              // The 0 flag marks the left factor as packed symmetric. The result goes to t first
              // because its rows are not contiguous in the output slice.
              mm(x + j * Np, C, t, N, N, a, 1.0, 0.0, 0, 1, 1);
              // Columns of y are N m long, and block j fills rows j N onwards of each. For N = 3,
              // m = 2, the element x = 1, j = 1, nu = 0 lands at 1 * 6 + 3 = 9.
              cck::put_rows(t, i64(N) * m, i64(j) * N, N, a, y);
            }
          });
}

void dcc_transform_packed_blocks_inner(const char* out, const char* in, const char* coef, int N,
                                       int first, int a, int m, int n) {
  const i64 Np = packed(N), Na = i64(N) * a;
  forward(out, in, coef, N, first, a, Np * m, Na * m, 0, n,
          [&](const double* x, double* y, const double* C, double*) {
            // Each N x a result is contiguous in this layout, so the product writes straight into
            // y and no scratch is requested.
            for (int j = 0; j < m; ++j) mm(x + j * Np, C, y + j * Na, N, N, a, 1.0, 0.0, 0, 1, 1);
          });
}

void dcc_transform_second_index_from_packed(const char* out, const char* in, const char* coef,
                                            int N, int first, int a, int n) {
  dcc_transform_packed_blocks(out, in, coef, N, first, N, a, n);
}

void dcc_transform_unpacked_index(const char* out, const char* in, const char* coef, int N,
                                  int first, int b, int n) {
  const i64 Np = packed(N);
  forward(out, in, coef, N, first, b, Np * N, Np * b, 0, n,
          [&](const double* x, double* y, const double* C, double*) {
            // The pair index is only a row label here, so the input is passed as a plain Np x N
            // matrix (flag 1), not as packed blocks (flag 0).
            mm(x, C, y, Np, N, b, 1.0, 0.0, 1, 1, 1);
          });
}

void dcc_backtransform_step(const char* A, const char* B, const char* X, int d, int first, int f,
                            int g, int m, int n) {
  const i64 cols = i64(g) * m;
  backward(A, B, X, d, first, f, f * cols, d * cols, 0, n,
           [&](const double* a, const double* b, double* acc, double*) {
             // The summed indices g and j together form the columns of both slices, so one product
             // over g m columns already contains the sum over blocks. beta = 1 keeps what earlier
             // indices added to acc.
             mm(b, a, acc, d, cols, f, 1.0, 1.0, 1, -1, 1);
           });
}

void dcc_backtransform_last_index(const char* D, const char* In, const char* X, int N, int first,
                                  int a, int m, int n) {
  const i64 N2 = i64(N) * N, Na = i64(N) * a;
  backward(D, In, X, N, first, a, Na * m, N2 * m, 0, n,
           [&](const double* d, const double* s, double* acc, double*) {
             // In_j is transposed because it need not be symmetric: the forward step contracts its
             // column index with the coefficients, so that index must become the row of X.
             for (int j = 0; j < m; ++j) mm(s + j * N2, d + j * Na, acc, N, N, a, 1.0, 1.0, -1, 1, 1);
           });
}

void dcc_backtransform_packed_blocks(const char* D, const char* In, const char* X, int N,
                                     int first, int m, int a, int n) {
  const i64 Np = packed(N), Na = i64(N) * a;
  backward(D, In, X, N, first, a, Na * m, Np * m, Na, n,
           [&](const double* d, const double* s, double* acc, double* t) {
             for (int j = 0; j < m; ++j) {
               // Undoes the row interleaving of dcc_transform_packed_blocks: rows j N to j N + N -
               // 1 are gathered into the contiguous N x a block that the product needs.
               cck::cut_rows(d, i64(N) * m, i64(j) * N, N, a, t);
               mm(s + j * Np, t, acc, N, N, a, 1.0, 1.0, 0, 1, 1);
             }
           });
}

void dcc_backtransform_packed_blocks_inner(const char* D, const char* In, const char* X, int N,
                                           int first, int a, int m, int n) {
  const i64 Np = packed(N), Na = i64(N) * a;
  backward(D, In, X, N, first, a, Na * m, Np * m, 0, n,
           [&](const double* d, const double* s, double* acc, double*) {
             for (int j = 0; j < m; ++j) mm(s + j * Np, d + j * Na, acc, N, N, a, 1.0, 1.0, 0, 1, 1);
           });
}

void dcc_backtransform_second_index_from_packed(const char* D, const char* In, const char* X,
                                                int N, int first, int a, int n) {
  dcc_backtransform_packed_blocks(D, In, X, N, first, N, a, n);
}

void dcc_backtransform_unpacked_index(const char* D, const char* In, const char* X, int N,
                                      int first, int b, int n) {
  const i64 Np = packed(N);
  backward(D, In, X, N, first, b, Np * b, Np * N, 0, n,
           [&](double* d, const double* s, double* acc, double*) {
             // A packed column holds each off-diagonal pair once, while the full sum needs it
             // twice. Halving the diagonal and then scaling by 2 gives weights 1, 2, 1 to the
             // pairs 00, 10, 11 of N = 2. Only the slice in memory changes, not the record D.
             for (int c = 0; c < b; ++c) mat_packed_scale_diag(d + c * Np, N, 0.5);
             mm(s, d, acc, N, Np, b, 2.0, 1.0, -1, 1, 1);
           });
}

void dcc_subtract_block_products(const char* A, const char* B, const char* X, int a, int first,
                                 int c, int d, int m, int n) {
  const i64 cd = i64(c) * d, ac = i64(a) * c;
  backward(A, B, X, a, first, d, cd * m, ac * m, 0, n,
           [&](const double* x, const double* y, double* acc, double*) {
             // The factors swap places: y holds the a x c blocks of B and stands on the left, x
             // the c x d blocks of A. alpha = -1 makes this a subtraction from the stored X.
             for (int j = 0; j < m; ++j) mm(y + j * ac, x + j * cd, acc, a, c, d, -1.0, 1.0, 1, 1, 1);
           });
}

void dcc_transform_block_record(const char* dst, const char* mat, const char* src, int a, int b,
                                int c) {
  constexpr const char* timer = "Integral Transformation";
  timer_op(timer, '-');
  const i64 ab = i64(a) * b, ac = i64(a) * c;
  MemDoubles buf(i64(b) * c + ab + ac);
  double* M = buf.data();
  double* in = M + i64(b) * c;
  double* out = in + ab;
  cck::read_broadcast(mat, M, i64(b) * c);
  std::int32_t n = 0;
  rec_read(src, 0, &n, 4);
  // Checked before n sizes the table and the reads; dst has room for b blocks only, so a larger
  // count would run past it.
  if (n < 0 || n > b) {
    std::printf("\n%d: block record '%s' holds %d blocks (at most %d)\n", run_state.rank, src, int(n), b);
    run_abort();
  }
  // Count and entries sit in one array so that the whole header is copied with a single write.
  // With n = 0 it is the count alone and the block loop does nothing.
  std::vector<std::int32_t> table(static_cast<std::size_t>(n) + 1);
  table[0] = n;
  rec_read(src, 4, table.data() + 1, 4 * i64(n));
  // Offsets are in bytes and the header is not padded. For n = 3, a = 2, b = 5, c = 4 it takes 16
  // bytes, so block 2 is read at 16 + 8 * 2 * 10 = 176 and written at 16 + 8 * 2 * 8 = 144.
  const i64 head = 4 + 4 * i64(n);
  rec_alloc(dst, head + 8 * i64(b) * ac);
  rec_write(dst, 0, table.data(), head);
  for (i64 k = 0; k < n; ++k) {
    rec_read(src, head + 8 * k * ab, in, 8 * ab);
    mm(in, M, out, a, b, c, 1.0, 0.0, 1, 1, 1);
    rec_write(dst, head + 8 * k * ac, out, 8 * ac);
  }
  timer_op(timer, '+');
}

} // namespace talvero
