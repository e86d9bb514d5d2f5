#include "models/nddo_integrals/eri_transform.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cstdint>
#include <optional>

namespace talvero {

namespace {

using i64 = std::int64_t;

// dst (cols x rows) = src^T, src rows x cols column-major; blocked (a
// plain loop for the few elements of a pair of single functions).
inline __attribute__((always_inline)) void transpose_eri_transform(double* dst, const double* src,
                                                                   i64 rows, i64 cols) {
  if (rows * cols <= 16) {
    for (i64 c = 0; c < cols; ++c)
      for (i64 r = 0; r < rows; ++r) dst[c + cols * r] = src[r + rows * c];
    return;
  }
  constexpr i64 B = 32;
  for (i64 c0 = 0; c0 < cols; c0 += B)
    for (i64 r0 = 0; r0 < rows; r0 += B) {
      const i64 c1 = std::min(cols, c0 + B), r1 = std::min(rows, r0 + B);
      for (i64 c = c0; c < c1; ++c)
        for (i64 r = r0; r < r1; ++r) dst[c + cols * r] = src[r + rows * c];
    }
}

// The plain loop of first_index below for N functions (N a constant where
// the caller knows it, so that the short loops unroll; the sums keep their
// order).
template <int Fixed>
inline __attribute__((always_inline)) void first_index_loop(double* Y, const double* Q, bool ta,
                                                           const double* X, int n, double beta) {
  const int N = Fixed > 0 ? Fixed : n;
  const i64 rest = i64{N} * N * N;
  double q[64];
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < N; ++k) q[i * N + k] = ta ? Q[k + i64{N} * i] : Q[i + i64{N} * k];
  for (i64 r = 0; r < rest; ++r) {
    const double* x = X + r * N;
    double* y = Y + r * N;
    for (int i = 0; i < N; ++i) {
      double sum = 0.0;
      for (int k = 0; k < N; ++k) sum += q[i * N + k] * x[k];
      y[i] = beta == 0.0 ? sum : sum + beta * y[i];
    }
  }
}

// Y = op(Q) X + beta Y with X read as N x N^3 (op = transpose when ta).
// The few functions of an atom pair make short products: below 9 functions
// a plain loop, which the tiled kernel's packing would outweigh (a pair of
// single functions, as of two hydrogen atoms, and of one and four functions
// with their sizes fixed).
inline __attribute__((always_inline)) void first_index(double* Y, const double* Q, bool ta,
                                                      const double* X, int N, double beta) {
  if (N > 8) {
    const i64 rest = i64{N} * N * N;
    mat_mult_blocked(Q, X, Y, N, N, static_cast<int>(rest), 1.0, beta, ta ? -1 : 1, 1, 1);
    return;
  }
  switch (N) {
  case 2: first_index_loop<2>(Y, Q, ta, X, N, beta); return;
  case 5: first_index_loop<5>(Y, Q, ta, X, N, beta); return;
  default: first_index_loop<0>(Y, Q, ta, X, N, beta);
  }
}

// Work arrays of a transformation: on the stack for the few functions of
// most atom pairs (a pair of s atoms has 16 elements), else from the
// memory stack.
class TransformWork {
public:
  TransformWork(i64 n4, int count) {
    if (n4 * count > kLocal) heap_.emplace(n4 * count);
    base_ = heap_ ? heap_->data() : local_;
    n4_ = n4;
  }
  double* operator[](int k) { return base_ + k * n4_; }

private:
  static constexpr i64 kLocal = 4 * 256;
  double local_[kLocal];
  std::optional<MemDoubles> heap_;
  double* base_;
  i64 n4_;
};

// The packed place of every dense element (index 1 fastest) for two
// functions, in the order of mat_packed4_block_copy.
struct TwoFunctionSlots {
  int slot[16];
  TwoFunctionSlots() {
    const auto pair = [](int a, int b) {
      return a >= b ? a * (a + 1) / 2 + b : b * (b + 1) / 2 + a;
    };
    int t = 0;
    for (int i = 0; i < 2; ++i)
      for (int j = 0; j < 2; ++j)
        for (int k = 0; k < 2; ++k)
          for (int l = 0; l < 2; ++l) slot[t++] = pair(pair(i, j), pair(k, l));
  }
};
const TwoFunctionSlots two_function_slots;

} // namespace

void nddo_eri_to_dense(double* X, const double* A, int N) {
  if (N == 2) {
    for (int t = 0; t < 16; ++t) X[t] = A[two_function_slots.slot[t]];
    return;
  }
  mat_packed4_block_copy(const_cast<double*>(A), X, 0, 0, 0, 0, N, N, N, N, 1);
}

void nddo_eri_from_dense(double* A, const double* X, int N) {
  if (N == 2) {
    // In the copy's order: of a symmetry class the last element remains.
    for (int t = 0; t < 16; ++t) A[two_function_slots.slot[t]] = X[t];
    return;
  }
  mat_packed4_block_copy(A, const_cast<double*>(X), 0, 0, 0, 0, N, N, N, N, 0);
}

void nddo_eri_transform(double* A, const double* Q, int N) {
  if (N < 1) return;
  const i64 n4 = i64{N} * N * N * N, n3 = i64{N} * N * N;
  TransformWork w(n4, 2);
  double *X = w[0], *Y = w[1];
  nddo_eri_to_dense(X, A, N);
  for (int pass = 0; pass < 4; ++pass) {
    first_index(Y, Q, true, X, N, 0.0);
    transpose_eri_transform(X, Y, N, n3);
  }
  nddo_eri_from_dense(A, X, N);
}

void nddo_eri_transform_deriv(double* A, double* dA, const double* Q, const double* dQ, int N) {
  if (N < 1) return;
  const i64 n4 = i64{N} * N * N * N, n3 = i64{N} * N * N;
  TransformWork w(n4, 4);
  double *X = w[0], *dX = w[1], *Y = w[2], *dY = w[3];
  nddo_eri_to_dense(X, A, N);
  nddo_eri_to_dense(dX, dA, N);
  for (int pass = 0; pass < 4; ++pass) {
    first_index(Y, Q, true, X, N, 0.0);
    first_index(dY, dQ, true, X, N, 0.0);
    first_index(dY, Q, true, dX, N, 1.0);
    transpose_eri_transform(X, Y, N, n3);
    transpose_eri_transform(dX, dY, N, n3);
  }
  nddo_eri_from_dense(A, X, N);
  nddo_eri_from_dense(dA, dX, N);
}

void nddo_eri_transform_adjoint(double* Gamma, const double* A, const double* Q, double* G,
                                int N) {
  if (N < 1) return;
  const i64 n4 = i64{N} * N * N * N, n3 = i64{N} * N * N;
  MemDoubles work(6 * n4);
  double* slot[5];
  for (int k = 0; k < 5; ++k) slot[k] = work.data() + k * n4;
  double* Z = work.data() + 5 * n4;
  // slot k: Gamma with k indices back-transformed, those moved to the end.
  nddo_eri_to_dense(slot[0], Gamma, N);
  for (int k = 0; k < 4; ++k) {
    first_index(Z, Q, false, slot[k], N, 0.0);
    transpose_eri_transform(slot[k + 1], Z, N, n3);
  }
  nddo_eri_from_dense(Gamma, slot[4], N);
  // Z: A with its last index brought to the front (the free index of the
  // term that differentiates the last transformed index).
  nddo_eri_to_dense(slot[4], A, N);
  transpose_eri_transform(Z, slot[4], n3, N);
  for (int k = 3; k >= 0; --k) {
    // G += Z slot_k^T (N x N^3 times N^3 x N).
    mat_mult_blocked(Z, slot[k], G, N, static_cast<int>(n3), N, 1.0, 1.0, 1, -1, 1);
    if (k == 0) break;
    // Contract Z's free index with Q, then bring its last index to the
    // front: the free index of the next term.
    first_index(slot[4], Q, true, Z, N, 0.0);
    transpose_eri_transform(Z, slot[4], n3, N);
  }
}

} // namespace talvero
