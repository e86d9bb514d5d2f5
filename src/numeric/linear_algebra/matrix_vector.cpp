/*
 * Applies matrix-vector products, rank-one updates and diagonal scalings in place, on dense arrays
 * or on a symmetric matrix kept as its packed lower triangle. Packed routines walk row p as a
 * contiguous run of p + 1 values, so each mirror pair is stored and updated once. Longer runs go
 * to the vector kernels, and the remaining loops work directly on the arrays. No state is kept
 * between calls; results go to the caller's arrays.
 */
#include "numeric/linear_algebra/matrix_vector.hpp"

#include "numeric/kernels/vector_kernels.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

inline i64 tri_matrix_vector(i64 p) { return p * (p + 1) / 2; }

// Packed position of (p, q), p >= q.
inline i64 pk_matrix_vector(i64 p, i64 q) { return tri_matrix_vector(p) + q; }

} // namespace

void mat_vec_mult(const double* A, const double* x, double* y, int m, int n, int code,
                  double alpha, double beta) {
  vec_scale(y, m, beta);
  if (code == 0) {
    for (i64 p = 0; p < m; ++p) {
      const double* row = A + tri_matrix_vector(p);
      // The dot product covers columns 0..p. The axpy adds the mirror elements above the diagonal
      // and stops at p, since a length of p + 1 would count the diagonal twice. x must not overlap
      // y, because x is still read after y has changed.
      y[p] += alpha * vec_dot(row, x, p + 1);
      vec_axpy(y, row, p, alpha * x[p]);
    }
  } else if (code > 0) {
    for (i64 q = 0; q < n; ++q) vec_axpy(y, A + q * m, m, alpha * x[q]);
  } else {
    for (i64 p = 0; p < m; ++p) y[p] += alpha * vec_dot(A + p * n, x, n);
  }
}

// Code 0 adds the symmetrized product alpha/2 * (x*y' + y*x'), which is alpha*x*x' when x equals
// y; it takes its order from m and ignores n. Codes other than 0, 1 and -1 leave C untouched, beta
// included.
void mat_rank_update(double* C, const double* x, const double* y, int m, int n, int code,
                     double alpha, double beta) {
  const bool scale = beta != 1.0;
  if (code == 0) {
    const double half = alpha / 2;
    for (i64 p = 0; p < m; ++p) {
      double* row = C + tri_matrix_vector(p);
      if (scale) vec_scale(row, p + 1, beta);
      vec_axpy(row, x, p + 1, half * y[p]);
      vec_axpy(row, y, p + 1, half * x[p]);
    }
  } else if (code == 1) {
    for (i64 q = 0; q < n; ++q) {
      double* col = C + q * m;
      if (scale) vec_scale(col, m, beta);
      vec_axpy(col, x, m, alpha * y[q]);
    }
  } else if (code == -1) {
    for (i64 p = 0; p < m; ++p) {
      double* run = C + p * n;
      if (scale) vec_scale(run, n, beta);
      vec_axpy(run, y, n, alpha * x[p]);
    }
  }
}

void mat_packed_scale_outer(double* A, const double* v, int n) {
  for (i64 p = 0; p < n; ++p) {
    double* row = A + tri_matrix_vector(p);
    const double vp = v[p];
    for (i64 q = 0; q <= p; ++q) row[q] *= v[q] * vp;
  }
}

// Overwrites v with the inverse square roots of the diagonal, which must be positive, then scales
// to a unit diagonal up to rounding. Diagonal 4, 9 with off-diagonal 3 gives v = 1/2, 1/3 and
// off-diagonal 0.5.
void mat_packed_normalize(double* A, double* v, int n) {
  for (i64 p = 0; p < n; ++p) v[p] = std::sqrt(1.0 / A[pk_matrix_vector(p, p)]);
  mat_packed_scale_outer(A, v, n);
}

void mat_packed_scale_diag(double* P, int n, double a) {
  for (i64 p = 0; p < n; ++p) P[pk_matrix_vector(p, p)] *= a;
}

void vec_mul(double* z, const double* x, const double* y, std::int64_t n) {
  for (i64 i = 0; i < n; ++i) z[i] = x[i] * y[i];
}

// v[j] follows the fastest index, so every run of a values uses the whole of v. With B the scaled
// values are added to C; with a null B, C itself is scaled.
void mat_scale_columns(double* C, const double* B, const double* v, int a, int count) {
  if (a < 1) return;
  for (i64 i = 0; i < count; ++i) {
    double* c = C + i * a;
    if (B) {
      const double* b = B + i * a;
      for (i64 j = 0; j < a; ++j) c[j] += b[j] * v[j];
    } else {
      for (i64 j = 0; j < a; ++j) c[j] *= v[j];
    }
  }
}

void mat_scale_rows(double* C, const double* B, const double* v, int a, int count) {
  if (a <= 0 || count <= 0) return;
  for (i64 i = 0; i < count; ++i) {
    double* c = C + i * a;
    const double f = v[i];
    if (B) {
      const double* b = B + i * a;
      for (i64 j = 0; j < a; ++j) c[j] += b[j] * f;
    } else {
      for (i64 j = 0; j < a; ++j) c[j] *= f;
    }
  }
}

void mat_scale_rows_pow(double* M, const double* v, int a, int count, int mode) {
  for (i64 i = 0; i < count; ++i) {
    const double x = v[i];
    double f;
    // For x = 16, modes 0, 1, 2, -1, -2 give 1/16, 1/4, 1/2, 4, 2. Only mode 0 and the default
    // keep the sign of x.
    switch (mode) {
    case 0: f = 1.0 / x; break;
    case 1: f = std::sqrt(1.0 / std::fabs(x)); break;
    case 2: f = std::sqrt(std::sqrt(1.0 / std::fabs(x))); break;
    case -1: f = std::sqrt(std::fabs(x)); break;
    case -2: f = std::sqrt(std::sqrt(std::fabs(x))); break;
    default: f = x; break;
    }
    vec_scale(M + i * a, a, f);
  }
}

void scale_rows_columns(double* M, const double* v, int count, int n, int mode) {
  if (mode == 0) {
    for (i64 p = 0; p < n; ++p) {
      double* row = M + tri_matrix_vector(p);
      const double vp = v[p];
      // Factors are sums, so a diagonal element is multiplied by 2*v[p].
      for (i64 q = 0; q <= p; ++q) row[q] *= vp + v[q];
    }
  } else if (mode == 1) {
    mat_scale_rows(M, nullptr, v, count, n);
  } else if (mode == -1) {
    mat_scale_columns(M, nullptr, v, count, n);
  }
}

void mat_hessian_add_block_sym(double* H, const double* S, int i, int j, double a) {
  // S(r, s), r >= s, at r(r+1)/2 + s.
  auto s_at = [S](int r, int s) { return r >= s ? S[r * (r + 1) / 2 + s] : S[s * (s + 1) / 2 + r]; };
  if (i == j) {
    const i64 base = 3 * static_cast<i64>(i);
    for (int r = 0; r < 3; ++r)
      for (int s = 0; s <= r; ++s) H[pk_matrix_vector(base + r, base + s)] += a * s_at(r, s);
    return;
  }
  // The larger index supplies the rows, keeping the target in the stored triangle; S is symmetric,
  // so swapping i and j needs no transpose.
  const i64 hi = 3 * static_cast<i64>(i > j ? i : j);
  const i64 lo = 3 * static_cast<i64>(i > j ? j : i);
  for (int r = 0; r < 3; ++r)
    for (int s = 0; s < 3; ++s) H[pk_matrix_vector(hi + r, lo + s)] += a * s_at(r, s);
}

void mat_hessian_add_block(double* H, const double* B, int i, int j, double a) {
  const i64 bi = 3 * static_cast<i64>(i);
  const i64 bj = 3 * static_cast<i64>(j);
  if (i == j) {
    for (int r = 0; r < 3; ++r) {
      // A diagonal block receives a*(B + B'), hence the doubled diagonal.
      H[pk_matrix_vector(bi + r, bi + r)] += 2 * a * B[r + 3 * r];
      for (int s = 0; s < r; ++s) H[pk_matrix_vector(bi + r, bi + s)] += a * (B[r + 3 * s] + B[s + 3 * r]);
    }
    return;
  }
  for (int s = 0; s < 3; ++s)
    for (int r = 0; r < 3; ++r) {
      const double t = a * B[r + 3 * s];
      // For i < j the block is stored transposed: i = 0, j = 1, r = 2, s = 0 adds a*B[2] at row 3,
      // column 2, slot 6 + 2 = 8.
      if (i > j) H[pk_matrix_vector(bi + r, bj + s)] += t;
      else H[pk_matrix_vector(bj + s, bi + r)] += t;
    }
}

} // namespace talvero
