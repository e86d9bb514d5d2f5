// LDL^T factorisation of packed symmetric matrices and tridiagonal solves.
//
// All factorisation variants (blocked, row, column, distributed) form every
// column update a_ij -= sum_k L_jk u_ik with the same dot-product kernel, and
// scale the finished row in the same order, so they produce identical
// factors.
#include "numeric/linear_algebra/ldlt.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/packed_matrix.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

// Start of packed row i.
inline i64 row_start(i64 i) { return i * (i + 1) / 2; }

// Four-lane dot product: the n mod 4 leading terms go to lane 0, then lane q
// takes the terms at offsets = q (mod 4); result (s0 + s1) + (s2 + s3).
inline double dot4_ldlt(const double* x, const double* y, i64 n) {
  double s0 = 0.0, s1 = 0.0, s2 = 0.0, s3 = 0.0;
  const i64 r = n & 3;
  for (i64 k = 0; k < r; ++k) s0 += x[k] * y[k];
  for (i64 k = r; k < n; k += 4) {
    s0 += x[k] * y[k];
    s1 += x[k + 1] * y[k + 1];
    s2 += x[k + 2] * y[k + 2];
    s3 += x[k + 3] * y[k + 3];
  }
  return (s0 + s1) + (s2 + s3);
}

// Two dots of x against y0 and y1 in one pass over x; each equals dot4.
inline void dot4_pair(const double* x, const double* y0, const double* y1, i64 n, double& r0,
                      double& r1) {
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
  const i64 r = n & 3;
  for (i64 k = 0; k < r; ++k) {
    a0 += x[k] * y0[k];
    b0 += x[k] * y1[k];
  }
  for (i64 k = r; k < n; k += 4) {
    const double x0 = x[k], x1 = x[k + 1], x2 = x[k + 2], x3 = x[k + 3];
    a0 += x0 * y0[k];
    a1 += x1 * y0[k + 1];
    a2 += x2 * y0[k + 2];
    a3 += x3 * y0[k + 3];
    b0 += x0 * y1[k];
    b1 += x1 * y1[k + 1];
    b2 += x2 * y1[k + 2];
    b3 += x3 * y1[k + 3];
  }
  r0 = (a0 + a1) + (a2 + a3);
  r1 = (b0 + b1) + (b2 + b3);
}

// Four dots of x against y[0..3] in one pass over x; each equals dot4.
inline void dot4_quad(const double* x, double* const* y, i64 n, double* r) {
  const double* y0 = y[0];
  const double* y1 = y[1];
  const double* y2 = y[2];
  const double* y3 = y[3];
  double a0 = 0.0, a1 = 0.0, a2 = 0.0, a3 = 0.0;
  double b0 = 0.0, b1 = 0.0, b2 = 0.0, b3 = 0.0;
  double c0 = 0.0, c1 = 0.0, c2 = 0.0, c3 = 0.0;
  double d0 = 0.0, d1 = 0.0, d2 = 0.0, d3 = 0.0;
  const i64 rem = n & 3;
  for (i64 k = 0; k < rem; ++k) {
    a0 += x[k] * y0[k];
    b0 += x[k] * y1[k];
    c0 += x[k] * y2[k];
    d0 += x[k] * y3[k];
  }
  for (i64 k = rem; k < n; k += 4) {
    const double x0 = x[k], x1 = x[k + 1], x2 = x[k + 2], x3 = x[k + 3];
    a0 += x0 * y0[k];
    a1 += x1 * y0[k + 1];
    a2 += x2 * y0[k + 2];
    a3 += x3 * y0[k + 3];
    b0 += x0 * y1[k];
    b1 += x1 * y1[k + 1];
    b2 += x2 * y1[k + 2];
    b3 += x3 * y1[k + 3];
    c0 += x0 * y2[k];
    c1 += x1 * y2[k + 1];
    c2 += x2 * y2[k + 2];
    c3 += x3 * y2[k + 3];
    d0 += x0 * y3[k];
    d1 += x1 * y3[k + 1];
    d2 += x2 * y3[k + 2];
    d3 += x3 * y3[k + 3];
  }
  r[0] = (a0 + a1) + (a2 + a3);
  r[1] = (b0 + b1) + (b2 + b3);
  r[2] = (c0 + c1) + (c2 + c3);
  r[3] = (d0 + d1) + (d2 + d3);
}

// Finishes row i (all its column updates applied): L_ik = u_ik / D_k and
// D_i = a_ii - sum_k L_ik u_ik, with the pivots read from D[k].
inline void finish_row(double* row, const double* D, i64 i) {
  double xii = row[i];
  for (i64 k = 0; k < i; ++k) {
    const double x = row[k];
    row[k] = x / D[k];
    xii -= row[k] * x;
  }
  row[i] = xii;
}

// Finishes packed row i of A, the pivots on A's diagonal.
inline void finish_packed_row(double* A, i64 i) {
  double* row = A + row_start(i);
  double xii = row[i];
  for (i64 k = 0; k < i; ++k) {
    const double x = row[k];
    row[k] = x / A[row_start(k) + k];
    xii -= row[k] * x;
  }
  row[i] = xii;
}

} // namespace

// -------------------------------------------------------------- factorisation

void mat_packed_ldlt(double* A, int n) {
  if (n <= 1) return;
  constexpr i64 kBlock = 8;
  for (i64 b = 1; b < n; b += kBlock) {
    const i64 e = std::min<i64>(b + kBlock, n);
    // Panel: columns 1 .. b-1 of the block's rows, each finished row j read
    // once for the whole block (rows taken four at a time).
    if (b > 1) {
      for (i64 j = 1; j < b; ++j) {
        const double* rj = A + row_start(j);
        i64 i = b;
        for (; i + 3 < e; i += 4) {
          double* r[4] = {A + row_start(i), A + row_start(i + 1), A + row_start(i + 2),
                          A + row_start(i + 3)};
          double sum[4];
          dot4_quad(rj, r, j, sum);
          for (int q = 0; q < 4; ++q) r[q][j] -= sum[q];
        }
        for (; i + 1 < e; i += 2) {
          double* r0 = A + row_start(i);
          double* r1 = A + row_start(i + 1);
          double s0, s1;
          dot4_pair(rj, r0, r1, j, s0, s1);
          r0[j] -= s0;
          r1[j] -= s1;
        }
        if (i < e) {
          double* r0 = A + row_start(i);
          r0[j] -= dot4_ldlt(rj, r0, j);
        }
      }
    }
    // In-block columns, then the row's scaling, one row at a time.
    for (i64 i = b; i < e; ++i) {
      double* ri = A + row_start(i);
      for (i64 j = std::max<i64>(b, 1); j < i; ++j) ri[j] -= dot4_ldlt(A + row_start(j), ri, j);
      finish_packed_row(A, i);
    }
  }
}

void mat_packed_ldlt_rows(double* A, int n) {
  if (n <= 1) return;
  for (i64 i = 1; i < n; ++i) {
    double* ri = A + row_start(i);
    for (i64 j = 1; j < i; ++j) ri[j] -= dot4_ldlt(A + row_start(j), ri, j);
    finish_packed_row(A, i);
  }
}

void mat_packed_ldlt_cols(double* A, int n) {
  if (n <= 1) return;
  for (i64 i = 1; i < n; ++i) {
    finish_packed_row(A, i);
    // Column i of every later row, now that row i holds L_i.
    const double* li = A + row_start(i);
    for (i64 g = i + 1; g < n; ++g) {
      double* rg = A + row_start(g);
      rg[i] -= dot4_ldlt(li, rg, i);
    }
  }
}

void mat_packed_ldlt_mpi(double* A, int n) {
  if (n <= 0) return;
  const i64 P = run_state.nproc;
  const i64 me = run_state.rank;
  double* local = mat_packed_rows_scatter_mpi(A, n);
  auto* D = static_cast<double*>(mem(nullptr, 2 * static_cast<i64>(n) * 8, 1));
  double* buf = D + n;

  if (run_state.master) D[0] = local[0];
  message(D, 1, MSG_DOUBLE, 0, 'b');

  // Local row t is global row t*P + me; it starts at t((t-1)P + 2me + 2)/2.
  auto local_row = [&](i64 t) { return local + t * ((t - 1) * P + 2 * me + 2) / 2; };
  const i64 nloc = (P + n - 1 - me) / P;

  for (i64 i = 1; i < n; ++i) {
    const i64 owner = i % P;
    double* row;
    if (owner == me) {
      row = local_row(i / P);
      finish_row(row, D, i);
    } else {
      row = buf;
    }
    message(row, static_cast<int>(i + 1), MSG_DOUBLE, static_cast<int>(owner), 'b');
    D[i] = row[i];
    // Column i of the own rows after row i.
    for (i64 t = i / P + (me <= owner ? 1 : 0); t < nloc; ++t) {
      double* rg = local_row(t);
      rg[i] -= dot4_ldlt(row, rg, i);
    }
  }

  mat_packed_rows_gather_mpi(A, local, n);
  mem(D, 0, -1);
  mem(local, 0, -1);
}

// ---------------------------------------------------------------------- solves

namespace {

// Forward substitution with the unit lower triangle: x_j -= sum_k L_jk x_k.
inline void forward_unit(const double* F, double* x, i64 n) {
  for (i64 j = 1; j < n; ++j) x[j] -= dot4_ldlt(F + row_start(j), x, j);
}

// Backward substitution with L^T: x_k -= x_l L_lk for k < l, l = n-1 .. 1.
inline void backward_unit(const double* F, double* x, i64 n) {
  for (i64 l = n - 1; l >= 1; --l) {
    const double xl = x[l];
    const double* rl = F + row_start(l);
    for (i64 k = 0; k < l; ++k) x[k] -= xl * rl[k];
  }
}

} // namespace

void mat_packed_ldlt_mpi2(const double* F, double* X, int n, int m) {
  if (n <= 0) return;
  const int P = run_state.nproc;
  const int me = run_state.rank;
  const i64 nn = n;
  const int base = m > 0 ? m / P : 0;
  const int extra = m > 0 ? m % P : 0;
  auto count_of = [&](int p) { return m > 0 ? (P + m - 1 - p) / P : 0; };
  auto first_of = [&](int p) { return p * base + std::min(p, extra); };
  const int cnt = count_of(me);

  // Deal the right-hand sides: the master keeps block 0 in place.
  double* Xl;
  double* buf;
  void* block;
  if (run_state.master) {
    for (int p = 1; p < P; ++p)
      message(X + first_of(p) * nn, static_cast<int>(count_of(p) * nn), MSG_DOUBLE, p, 's');
    block = mem(nullptr, nn * 8, 1);
    Xl = X;
    buf = static_cast<double*>(block);
  } else {
    block = mem(nullptr, (cnt + 1) * nn * 8, 1);
    Xl = static_cast<double*>(block);
    buf = Xl + cnt * nn;
    message(Xl, static_cast<int>(cnt * nn), MSG_DOUBLE, 0, 'r');
  }

  // Forward: row i of L from the master.
  for (i64 i = 1; i < n; ++i) {
    const double* row = run_state.master ? F + row_start(i) : buf;
    message(const_cast<double*>(row), static_cast<int>(i), MSG_DOUBLE, 0, 'b');
    for (int v = 0; v < cnt; ++v) {
      double* x = Xl + v * nn;
      x[i] -= dot4_ldlt(row, x, i);
    }
  }
  // Scaling by the reciprocal pivots.
  if (run_state.master)
    for (i64 k = 0; k < n; ++k) buf[k] = 1.0 / F[row_start(k) + k];
  message(buf, n, MSG_DOUBLE, 0, 'b');
  for (int v = 0; v < cnt; ++v) {
    double* x = Xl + v * nn;
    for (i64 k = 0; k < n; ++k) x[k] *= buf[k];
  }
  // Backward.
  for (i64 i = n - 1; i >= 1; --i) {
    const double* row = run_state.master ? F + row_start(i) : buf;
    message(const_cast<double*>(row), static_cast<int>(i), MSG_DOUBLE, 0, 'b');
    for (int v = 0; v < cnt; ++v) {
      double* x = Xl + v * nn;
      const double xi = x[i];
      for (i64 k = 0; k < i; ++k) x[k] -= xi * row[k];
    }
  }

  // Collect the blocks in process order.
  if (run_state.master) {
    for (int p = 1; p < P; ++p)
      message(X + first_of(p) * nn, static_cast<int>(count_of(p) * nn), MSG_DOUBLE, p, 'r');
  } else {
    message(Xl, static_cast<int>(cnt * nn), MSG_DOUBLE, 0, 's');
  }
  mem(block, 0, -1);
}

void mat_packed_ldlt_solve(const double* F, double* X, const double* B, int w, int m) {
  if (w == 0 || m <= 0) return;
  const i64 n = w > 0 ? w : -static_cast<i64>(w);
  for (i64 v = 0; v < m; ++v) {
    double* x = X + v * n;
    if (X != B) vec_copy(x, B + v * n, n);
    forward_unit(F, x, n);
    if (w > 0) {
      for (i64 k = 0; k < n; ++k) x[k] /= F[row_start(k) + k];
      backward_unit(F, x, n);
    } else {
      for (i64 k = 0; k < n; ++k) x[k] /= std::sqrt(F[row_start(k) + k]);
    }
  }
}

// ----------------------------------------------------------- tridiagonal

void mat_tridiag_solve(const double* d, const double* e, double* X, int n, int m, double s) {
  if (n <= 0 || m <= 0) return;
  const i64 nn = n;
  auto* r = static_cast<double*>(mem(nullptr, 2 * nn * 8, 1));
  double* l = r + nn; // l[1 .. n-1]; l[0] unused
  auto reciprocal = [](double p) { return p == 0.0 ? 1e25 : 1.0 / p; };
  r[0] = reciprocal(d[0] + s);
  l[0] = 0.0;
  for (i64 i = 1; i < nn; ++i) {
    l[i] = r[i - 1] * e[i];
    r[i] = reciprocal(d[i] + s - l[i] * e[i]);
  }
  for (i64 v = 0; v < m; ++v) {
    double* x = X + v * nn;
    for (i64 i = 1; i < nn; ++i) x[i] -= l[i] * x[i - 1];
    for (i64 i = 0; i < nn; ++i) x[i] *= r[i];
    for (i64 i = nn - 1; i >= 1; --i) x[i - 1] -= l[i] * x[i];
  }
  mem(r, 0, -1);
}

void mat_tridiag_solve_refined(const double* d, const double* e, double* X, int n, int m,
                               double s) {
  if (n <= 0 || m <= 0) return;
  const i64 nn = n;
  const i64 total = nn * m;
  auto* W = static_cast<double*>(mem(nullptr, total * 8, 1));
  vec_copy(W, X, total);
  mat_tridiag_solve(d, e, X, n, m, s);
  // W = T X - B with the unshifted T.
  for (i64 v = 0; v < m; ++v) {
    double* w = W + v * nn;
    vec_scale(w, nn, -1.0);
    mat_tridiag_mult_add(d, e, X + v * nn, w, n);
  }
  mat_tridiag_solve(d, e, W, n, m, s);
  vec_axpy(X, W, total, -1.0);
  mem(W, 0, -1);
}

void mat_tridiag_mult_add(const double* d, const double* e, const double* x, double* y, int n) {
  if (n <= 0) return;
  if (n == 1) {
    y[0] += d[0] * x[0];
    return;
  }
  const i64 last = n - 1;
  y[0] += d[0] * x[0] + e[1] * x[1];
  for (i64 i = 1; i < last; ++i) y[i] += e[i] * x[i - 1] + d[i] * x[i] + e[i + 1] * x[i + 1];
  y[last] += e[last] * x[last - 1] + d[last] * x[last];
}

} // namespace talvero
