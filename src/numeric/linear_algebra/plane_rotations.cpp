// Plane rotations: the pair kernel, rotation tables over one or two vector
// sets, angle-driven forms, the distributed "Rotate" step, the rotation of
// one- and two-index quantities and Givens triangularisation.
//
// A plane rotation acts on each element position independently, so any
// schedule that gives every vector its rotations in the plain order, element
// by element, reproduces the plain result bit for bit. The table drivers walk
// the larger index in blocks of 6 target vectors and, for each source vector,
// sweep the block in element chunks that stay in L1; on processors with
// 256-bit registers each source element is held in a register through the
// whole block.
#include "numeric/linear_algebra/plane_rotations.hpp"

#include "numeric/kernels/cpu_features.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

constexpr int kTargetBlock = 6;   // target vectors per block
constexpr i64 kChunk = 512;       // elements per sweep (4 KiB of each vector)

// Rotation of disjoint (or at least 2 elements apart) ranges, two elements
// per step with all reads before the writes.
inline void rotate_pairs(double* x, double* y, i64 n, double s, double c) {
  i64 k = 0;
  for (; k + 1 < n; k += 2) {
    const double x0 = x[k], x1 = x[k + 1];
    const double y0 = y[k], y1 = y[k + 1];
    x[k] = c * x0 + s * y0;
    x[k + 1] = c * x1 + s * y1;
    y[k] = c * y0 - s * x0;
    y[k + 1] = c * y1 - s * x1;
  }
  if (k < n) {
    const double x0 = x[k], y0 = y[k];
    x[k] = c * x0 + s * y0;
    y[k] = c * y0 - s * x0;
  }
}

// Rotation one element at a time (x and y closer than two elements).
inline void rotate_serial(double* x, double* y, i64 n, double s, double c) {
  for (i64 k = 0; k < n; ++k) {
    const double x0 = x[k], y0 = y[k];
    x[k] = c * x0 + s * y0;
    y[k] = c * y0 - s * x0;
  }
}

// Rotates x against the count targets y[t] with pairs (s[t], c[t]), in
// target order for every element.
inline void rotate_against_portable(double* x, double* const* y, const double* s,
                                    const double* c, int count, i64 n) {
  for (i64 k0 = 0; k0 < n; k0 += kChunk) {
    const i64 len = std::min(kChunk, n - k0);
    for (int t = 0; t < count; ++t) rotate_pairs(x + k0, y[t] + k0, len, s[t], c[t]);
  }
}

#if defined(__x86_64__) && defined(__GNUC__) && !defined(__clang__)
typedef double v4d_plane_rotations __attribute__((vector_size(32)));

// The same rotations on four-lane vectors, eight elements at a time: each
// element of x stays in a register through all count targets (one load and
// one store of x instead of count), and every element sees the products,
// sums and differences of rotate_pairs in the same order, so the results
// are identical bit for bit. Elements k0 .. n-1; needs vectors at least 8
// elements apart.
[[gnu::target("avx")]] void rotate_against_v4(double* x, double* const* y, const double* s,
                                              const double* c, int count, i64 k0, i64 n) {
  using v4 = v4d_plane_rotations;
  i64 k = k0;
  for (; k + 8 <= n; k += 8) {
    v4 x0, x1;
    __builtin_memcpy(&x0, x + k, sizeof(v4));
    __builtin_memcpy(&x1, x + k + 4, sizeof(v4));
    for (int t = 0; t < count; ++t) {
      const v4 st = {s[t], s[t], s[t], s[t]};
      const v4 ct = {c[t], c[t], c[t], c[t]};
      double* yt = y[t] + k;
      v4 y0, y1;
      __builtin_memcpy(&y0, yt, sizeof(v4));
      __builtin_memcpy(&y1, yt + 4, sizeof(v4));
      const v4 nx0 = ct * x0 + st * y0;
      const v4 nx1 = ct * x1 + st * y1;
      y0 = ct * y0 - st * x0;
      y1 = ct * y1 - st * x1;
      __builtin_memcpy(yt, &y0, sizeof(v4));
      __builtin_memcpy(yt + 4, &y1, sizeof(v4));
      x0 = nx0;
      x1 = nx1;
    }
    __builtin_memcpy(x + k, &x0, sizeof(v4));
    __builtin_memcpy(x + k + 4, &x1, sizeof(v4));
  }
  for (; k < n; ++k) {
    double xk = x[k];
    for (int t = 0; t < count; ++t) {
      const double yk = y[t][k];
      const double nx = c[t] * xk + s[t] * yk;
      y[t][k] = c[t] * yk - s[t] * xk;
      xk = nx;
    }
    x[k] = xk;
  }
}

bool use_rotate_v4() { return cpu_has_avx(); }
#else
void rotate_against_v4(double*, double* const*, const double*, const double*, int, i64, i64) {}
bool use_rotate_v4() { return false; }
#endif

const bool rotate_v4 = use_rotate_v4();

inline void rotate_against(double* x, double* const* y, const double* s, const double* c,
                           int count, i64 n) {
  if (rotate_v4 && n >= 8) {
    for (i64 k0 = 0; k0 < n; k0 += kChunk)
      rotate_against_v4(x, y, s, c, count, k0, std::min(k0 + kChunk, n));
  } else {
    rotate_against_portable(x, y, s, c, count, n);
  }
}

// rotate_sets with the wide kernel: a block's rotations are tabled first,
// then every element chunk takes all source vectors in turn, so the block's
// target chunks stay in L1 throughout. Each element sees the rotations in
// the same order as in rotate_sets.
template <class PairFn>
void rotate_sets_v4(double* X, double* Y, i64 n, int d, int nt, bool one_set, PairFn pair) {
  constexpr int B = kTargetBlock;
  const int rows = one_set ? nt : d;
  std::vector<double> table(static_cast<std::size_t>(2 * B) * static_cast<std::size_t>(rows));
  std::vector<int> first(static_cast<std::size_t>(rows));
  double* targets[B];
  for (int jb = one_set ? 1 : 0; jb < nt; jb += B) {
    const int je = std::min(jb + B, nt);
    const int iend = one_set ? je - 1 : d;
    for (int j = jb; j < je; ++j) targets[j - jb] = Y + static_cast<i64>(j) * n;
    for (int i = 0; i < iend; ++i) {
      const int j0 = one_set ? std::max(jb, i + 1) : jb;
      first[static_cast<std::size_t>(i)] = j0;
      double* si = table.data() + static_cast<std::size_t>(2 * B) * static_cast<std::size_t>(i);
      for (int j = j0; j < je; ++j) pair(i, j, si[j - j0], si[B + j - j0]);
    }
    for (i64 k0 = 0; k0 < n; k0 += kChunk) {
      const i64 k1 = std::min(k0 + kChunk, n);
      for (int i = 0; i < iend; ++i) {
        const int j0 = first[static_cast<std::size_t>(i)];
        const double* si = table.data() + static_cast<std::size_t>(2 * B) * static_cast<std::size_t>(i);
        rotate_against_v4(X + static_cast<i64>(i) * n, targets + (j0 - jb), si, si + B, je - j0,
                          k0, k1);
      }
    }
  }
}

// Common driver. One set (Y == X): pairs (i, j), i < j < d, plain order j
// outer, i inner. Two sets: pairs (x_i, y_j), i < d, j < nt. pair(i, j, s, c)
// supplies the rotation of a pair.
template <class PairFn>
void rotate_sets(double* X, double* Y, i64 n, int d, int nt, bool one_set, PairFn pair) {
  if (rotate_v4 && n >= 8) {
    rotate_sets_v4(X, Y, n, d, nt, one_set, pair);
    return;
  }
  double* targets[kTargetBlock];
  double s[kTargetBlock], c[kTargetBlock];
  for (int jb = one_set ? 1 : 0; jb < nt; jb += kTargetBlock) {
    const int je = std::min(jb + kTargetBlock, nt);
    const int iend = one_set ? je - 1 : d;
    for (int i = 0; i < iend; ++i) {
      const int j0 = one_set ? std::max(jb, i + 1) : jb;
      int count = 0;
      for (int j = j0; j < je; ++j, ++count) {
        targets[count] = Y + static_cast<i64>(j) * n;
        pair(i, j, s[count], c[count]);
      }
      rotate_against(X + static_cast<i64>(i) * n, targets, s, c, count, n);
    }
  }
}

// Table index of pair (i, j).
inline i64 pair_index_plane_rotations(bool one_set, int d, int i, int j) {
  return one_set ? static_cast<i64>(j) * (j - 1) / 2 + i : static_cast<i64>(d) * j + i;
}

// X (n x k column-major view of total = n*k values) <- (X U)^T, using W.
void transform_last_index(double* X, double* W, i64 total, int k, const double* U) {
  if (total <= 0 || k <= 0) return;
  const i64 M = total / k;
  mat_mult_blocked(X, U, W, static_cast<int>(M), k, k, 1.0, 0.0, 1, 1, 1);
  // X(a, b) = W(b, a): X is k x M, W is M x k; tiles of 32 x 32.
  constexpr i64 kTile = 32;
  for (i64 b0 = 0; b0 < M; b0 += kTile) {
    const i64 b1 = std::min(b0 + kTile, M);
    for (i64 a0 = 0; a0 < k; a0 += kTile) {
      const i64 a1 = std::min<i64>(a0 + kTile, k);
      for (i64 b = b0; b < b1; ++b)
        for (i64 a = a0; a < a1; ++a) X[a + b * k] = W[b + a * M];
    }
  }
}

// U (n x n) = identity rotated by the n(n-1)/2 angles (pairs (sin, cos)).
void rotation_from_angles(double* U, double* table, const double* theta, int n) {
  const i64 nn = n;
  vec_fill(U, nn * nn, 0.0);
  mat_add_diag_scalar(U, n, 1, 1.0);
  const i64 e = nn * (nn - 1) / 2;
  for (i64 q = 0; q < e; ++q) {
    table[2 * q] = std::sin(theta[q]);
    table[2 * q + 1] = std::cos(theta[q]);
  }
  vec_rotate_blocked(U, U, table, n, n, n);
}

} // namespace

void vec_plane_rotate(double* x, double* y, int n, double s, double c) {
  if (n <= 0) return;
  const auto ax = reinterpret_cast<std::uintptr_t>(x);
  const auto ay = reinterpret_cast<std::uintptr_t>(y);
  const std::uintptr_t gap = ax > ay ? ax - ay : ay - ax;
  if (rotate_v4 && n >= 8 && gap >= 8 * sizeof(double)) rotate_against_v4(x, &y, &s, &c, 1, 0, n);
  else if (gap >= 16) rotate_pairs(x, y, n, s, c);
  else rotate_serial(x, y, n, s, c);
}

void vec_rotate_blocked(double* X, double* Y, const double* T, int n, int d, int c) {
  if (d <= 0 || c <= 0) return;
  const bool one = X == Y;
  rotate_sets(X, Y, n, d, one ? d : c, one, [&](int i, int j, double& s, double& co) {
    const i64 q = pair_index_plane_rotations(one, d, i, j);
    s = T[2 * q];
    co = T[2 * q + 1];
  });
}

void vec_rotate_blocked_angles(double* X, double* Y, const double* theta, int n, int d, int c) {
  if (d <= 0 || c <= 0) return;
  const bool one = X == Y;
  rotate_sets(X, Y, n, d, one ? d : c, one, [&](int i, int j, double& s, double& co) {
    const double t = theta[pair_index_plane_rotations(one, d, i, j)];
    s = -std::sin(t);
    co = std::cos(t);
  });
}

void vec_rotate_by_angles(double* X, double* Y, const double* theta, int n, int nx, int ny) {
  if (nx <= 0 || ny <= 0) return;
  // Plain order i outer, j inner; blocking j keeps every vector's sequence.
  rotate_sets(X, Y, n, nx, ny, false, [&](int i, int j, double& s, double& co) {
    const double t = theta[static_cast<i64>(ny) * i + j];
    s = std::sin(t);
    co = std::cos(t);
  });
}

int mat_rotate_chunk_rows(int n, int nproc, int* f, int* h) {
  if (n < 1 || nproc < 1) {
    *f = *h = 0;
    return 0;
  }
  *f = (n + nproc - 1) / nproc;
  *h = (*f + 127) / 128;
  return (*f + *h - 1) / *h;
}

void mat_rotate_by_angles(double* A, double* B, const double* theta, int n, int d, int c) {
  // n < 1 leaves nothing to rotate (and would give an empty chunk plan).
  if (d <= 0 || c <= 0 || n <= 0) return;
  timer_op("Rotate", '-');
  const int P = run_state.nproc;
  const int me = run_state.rank;
  const bool master = run_state.master != 0;

  int one_flag = master && A == B ? 1 : 0;
  message(&one_flag, 1, MSG_INT, 0, 'b');
  const bool one = one_flag != 0;
  const i64 e = one ? static_cast<i64>(d) * (d - 1) / 2 : static_cast<i64>(d) * c;
  const i64 c2 = one ? 0 : c;
  int f, h;
  i64 l = mat_rotate_chunk_rows(n, P, &f, &h);

  auto* table = static_cast<double*>(mem(nullptr, (2 * e + d * l + c2 * l) * 8, 1));
  double* bx = table + 2 * e;
  double* by = bx + d * l;
  if (master) {
    for (i64 q = 0; q < e; ++q) {
      table[2 * q] = -std::sin(theta[q]);
      table[2 * q + 1] = std::cos(theta[q]);
    }
  }
  message(table, static_cast<int>(2 * e), MSG_DOUBLE, 0, 'b');

  auto rows_from = [&](i64 start) { return std::max<i64>(0, std::min<i64>(n - start, l)); };
  auto get = [&](i64 start, i64 rows) {
    mat_block_copy(A, bx, n, d, 1, static_cast<int>(start), 0, static_cast<int>(rows), d, 1);
    if (!one)
      mat_block_copy(B, by, n, c, 1, static_cast<int>(start), 0, static_cast<int>(rows), c, 1);
  };
  auto put = [&](i64 start, i64 rows) {
    mat_block_copy(A, bx, n, d, 1, static_cast<int>(start), 0, static_cast<int>(rows), d, 0);
    if (!one)
      mat_block_copy(B, by, n, c, 1, static_cast<int>(start), 0, static_cast<int>(rows), c, 0);
  };
  auto exchange = [&](i64 rows, int peer, int op) {
    message(bx, static_cast<int>(d * rows), MSG_DOUBLE, peer, op);
    if (!one) message(by, static_cast<int>(c * rows), MSG_DOUBLE, peer, op);
  };

  i64 o = 0;
  while (o < n) {
    const i64 t = std::min<i64>(n - o, l);
    l = t;
    // Hand out the workers' chunks, one after another.
    i64 my_rows = 0;
    i64 start = o + t;
    for (int w = 1; w < P; ++w) {
      const i64 rows = rows_from(start);
      if (master) {
        get(start, rows);
        exchange(rows, w, 's');
      } else if (me == w) {
        exchange(rows, 0, 'r');
        my_rows = rows;
      }
      start += rows;
    }
    if (master) {
      get(o, t);
      my_rows = t;
    }
    vec_rotate_blocked(bx, one ? bx : by, table, static_cast<int>(my_rows), d, one ? d : c);
    // Collect: the master's own chunk, then each worker's in turn.
    if (master) {
      put(o, t);
      i64 s2 = o + t;
      for (int w = 1; w < P; ++w) {
        const i64 rows = rows_from(s2);
        exchange(rows, w, 'r');
        put(s2, rows);
        s2 += rows;
      }
    } else {
      exchange(my_rows, 0, 's');
    }
    o = start;
  }

  mem(table, 0, -1);
  timer_op("Rotate", '+');
}

void mat_rotate_records_by_angles(const char* angle_rec, const char* vec_rec, int n, int k1,
                                  int k2, int d, int c) {
  if (d <= 0 || c <= 0 || n <= 0) return;
  const i64 nn = n;
  double* theta = nullptr;
  double* first = nullptr;  // c vectors from k2
  double* second = nullptr; // d vectors from k1
  if (run_state.master) {
    theta = static_cast<double*>(mem(nullptr, (static_cast<i64>(c) * d + nn * (c + d)) * 8, 1));
    second = theta + static_cast<i64>(c) * d;
    first = second + nn * d;
    rec_read(angle_rec, 0, theta, static_cast<i64>(c) * d * 8);
    rec_read(vec_rec, 8 * nn * k1, second, 8 * nn * d);
    rec_read(vec_rec, 8 * nn * k2, first, 8 * nn * c);
  }
  mat_rotate_by_angles(first, second, theta, n, c, d);
  if (run_state.master) {
    rec_write(vec_rec, 8 * nn * k1, second, 8 * nn * d);
    rec_write(vec_rec, 8 * nn * k2, first, 8 * nn * c);
    mem(theta, 0, -1);
  }
}

void mat_rotate_tensors_by_angles(double* P, double* Q, double* R, double* S,
                                  const double* thetaA, const double* thetaB, int nA, int nB) {
  const i64 a = std::max(nA, 0), b = std::max(nB, 0);
  const i64 big = a * a * b * b;
  auto* W = static_cast<double*>(
      mem(nullptr, (big + a * a + b * b + a * (a - 1) + b * (b - 1)) * 8, 1));
  double* UA = W + big;
  double* UB = UA + a * a;
  double* tabA = UB + b * b;
  double* tabB = tabA + a * (a - 1);
  if (a > 0) rotation_from_angles(UA, tabA, thetaA, nA);
  if (b > 0) rotation_from_angles(UB, tabB, thetaB, nB);

  // Each step transforms the last index and moves it to the front.
  transform_last_index(P, W, a * a, nA, UA);
  transform_last_index(P, W, a * a, nA, UA);
  transform_last_index(Q, W, b * b, nB, UB);
  transform_last_index(Q, W, b * b, nB, UB);
  transform_last_index(R, W, big, nA, UA); // R(nB, nA, nB, nA)
  transform_last_index(R, W, big, nB, UB);
  transform_last_index(R, W, big, nA, UA);
  transform_last_index(R, W, big, nB, UB);
  transform_last_index(S, W, big, nA, UA); // S(nB, nB, nA, nA)
  transform_last_index(S, W, big, nA, UA);
  transform_last_index(S, W, big, nB, UB);
  transform_last_index(S, W, big, nB, UB);
  mem(W, 0, -1);
}

void mat_givens_triangularize(double* A, double* B, int m, int n) {
  const i64 mm = m, nn = n;
  for (i64 i = 0; i < mm; ++i) {
    for (i64 j = i + 1; j < nn; ++j) {
      const double a = A[i + i * mm];
      const double b = A[i + j * mm];
      const double e = a * a + b * b;
      if (e == 0.0) continue;
      const double r = std::sqrt(1.0 / e);
      vec_plane_rotate(A + i * mm, A + j * mm, m, b * r, a * r);
      if (B) vec_plane_rotate(B + i * nn, B + j * nn, n, b * r, a * r);
    }
  }
}

} // namespace talvero
