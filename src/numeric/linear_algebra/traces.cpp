#include "numeric/linear_algebra/traces.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 tri_traces(i64 p) { return p * (p + 1) / 2; }

// Tr(A B), A and B packed: off-diagonal products plus half the diagonal
// products, row by row in one sum, doubled at the end.
double trace_packed_packed(const double* A, const double* B, i64 n) {
  double s = 0.0;
  for (i64 p = 0; p < n; ++p) {
    const double* a = A + tri_traces(p);
    const double* b = B + tri_traces(p);
    for (i64 q = 0; q < p; ++q) s += a[q] * b[q];
    s += 0.5 * (a[p] * b[p]);
  }
  return 2.0 * s;
}

// Tr(A B), A packed, B dense: per row p, sum_{q<p} A(p,q)(B(p,q) + B(q,p)),
// then A(p,p) B(p,p), then the row into the total.
double trace_packed_dense(const double* A, const double* B, i64 n) {
  double total = 0.0;
  for (i64 p = 0; p < n; ++p) {
    const double* a = A + tri_traces(p);
    const double* bcol = B + p * n; // B(., p)
    double row = 0.0;
    for (i64 q = 0; q < p; ++q) row += a[q] * (B[p + q * n] + bcol[q]);
    total += row + a[p] * bcol[p];
  }
  return total;
}

// Tr(A B), both dense: sum_p sum_q B(p,q) A(q,p), each inner sum over q.
double trace_dense_dense(const double* A, const double* B, i64 n) {
  double total = 0.0;
  for (i64 p = 0; p < n; ++p) {
    const double* acol = A + p * n; // A(., p)
    double row = 0.0;
    for (i64 q = 0; q < n; ++q) row += B[p + q * n] * acol[q];
    total += row;
  }
  return total;
}

} // namespace

void mat_transpose_combine(double* A, const double* B, int n, double b, double c) {
  const i64 N = n;
  const bool keep = b != 0.0;
  for (i64 p = 0; p < N; ++p) {
    double* acol = A + p * N; // A(., p)
    const double* bcol = B + p * N;
    for (i64 q = 0; q <= p; ++q) {
      // Every value of the pair is read before either slot is written, so B
      // may be A.
      const double bpq = B[p + q * N];
      const double bqp = bcol[q];
      if (keep) {
        const double aqp = acol[q];
        const double apq = A[p + q * N];
        acol[q] = b * aqp + c * bpq;
        A[p + q * N] = b * apq + c * bqp;
      } else {
        acol[q] = c * bpq;
        A[p + q * N] = c * bqp;
      }
    }
  }
}

double mat_trace(const double* A, int n, int full) {
  double s = 0.0;
  if (full != 0) {
    for (i64 p = 0; p < n; ++p) s += A[p * (static_cast<i64>(n) + 1)];
  } else {
    for (i64 p = 0; p < n; ++p) s += A[p * (p + 3) / 2];
  }
  return s;
}

double mat_trace_product(const double* A, const double* B, int n, int codeA, int codeB) {
  if (n <= 0) return 0.0;
  if (codeA == 0 && codeB == 0) return trace_packed_packed(A, B, n);
  if (codeA == 0 && codeB == 1) return trace_packed_dense(A, B, n);
  if (codeA == 1 && codeB == 1) return trace_dense_dense(A, B, n);
  return 0.0;
}

void mat_rec_trace_products(const char* recA, const char* recB, double* out, int k, int count,
                            int n) {
  if (!run_state.master || count <= 0) return;
  if (n <= 0) {
    std::fill(out, out + count, 0.0);
    return;
  }
  const i64 s = tri_traces(n);
  const i64 bytes = s * static_cast<i64>(sizeof(double));
  auto* a = static_cast<double*>(mem(nullptr, 2 * bytes, 1));
  double* b = a + s;
  rec_read(recA, static_cast<i64>(k) * bytes, a, bytes);
  for (int i = 0; i < count; ++i) {
    rec_read(recB, static_cast<i64>(i) * bytes, b, bytes);
    out[i] = mat_trace_product(a, b, n, 0, 0);
  }
  mem(a, 0, -1);
}

} // namespace talvero
