#include "models/qm_large/qm_pattern_range_step.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstddef>

namespace talvero {

namespace {

constexpr double DIAGONAL_SHIFT = 9.094947017729282e-13;  // 2^-40
constexpr double EIGENVALUE_CUT = 5.960464477539063e-8;   // 2^-24

inline std::size_t packed(int i, int j) {
  return i >= j ? static_cast<std::size_t>(i) * (i + 1) / 2 + j : static_cast<std::size_t>(j) * (j + 1) / 2 + i;
}

// y = M v for the packed symmetric M.
void packed_times(double* y, const double* M, const double* v, int n) {
  for (int i = 0; i < n; ++i) {
    double sum = 0;
    for (int j = 0; j < n; ++j) sum += M[packed(i, j)] * v[j];
    y[i] = sum;
  }
}

// X (packed) = the pseudo-inverse of B = M S M + a M + 2^-40 I: the sum of
// v_k v_k^T / lambda_k over the eigenvalues of magnitude 2^-24 or more.
// work: n*n doubles (dense S M, then the eigenvectors); n doubles lambda.
void range_pseudo_inverse(double* X, const double* M, const double* s, double a, int n, double* dense,
                          double* lambda) {
  // dense(i, j) = s_i M_ij, then B_ij = sum_k M_ik s_k M_kj.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) dense[static_cast<std::size_t>(i) * n + j] = s[i] * M[packed(i, j)];
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double sum = 0;
      for (int k = 0; k < n; ++k) sum += dense[static_cast<std::size_t>(k) * n + i] * M[packed(k, j)];
      X[packed(i, j)] = sum + a * M[packed(i, j)] + (i == j ? DIAGONAL_SHIFT : 0.0);
    }
  eig_jacobi(X, dense, lambda, n, 0);
  for (std::size_t t = 0; t < static_cast<std::size_t>(n) * (n + 1) / 2; ++t) X[t] = 0;
  for (int k = 0; k < n; ++k) {
    if (!(std::fabs(lambda[k]) >= EIGENVALUE_CUT)) continue;
    const double* v = dense + static_cast<std::size_t>(k) * n;
    const double inv = 1.0 / lambda[k];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) X[packed(i, j)] += v[i] * v[j] * inv;
  }
}

// z = -X M u (t: n doubles of work).
void range_solve(double* z, const double* X, const double* M, const double* u, int n, double* t) {
  packed_times(t, M, u, n);
  packed_times(z, X, t, n);
  for (int i = 0; i < n; ++i) z[i] = -z[i];
}

// G += sym(u, v) = (u v^T + v u^T)/2, scaled by f.
void add_sym(double* G, const double* u, const double* v, double f, int n) {
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) G[packed(i, j)] += 0.5 * f * (u[i] * v[j] + v[i] * u[j]);
}

} // namespace

void qm_range_step(double* x, const double* p, const double* q, const double* s, const double* M, int n,
                   double a) {
  if (n < 1) return;
  const std::int64_t nn = std::int64_t{n} * n;
  MemDoubles X(nn / 2 + n), dense(nn), vec(4 * std::int64_t{n});
  double *d = vec.data(), *t = d + n, *z = t + n, *lambda = z + n;
  range_pseudo_inverse(X.data(), M, s, a, n, dense.data(), lambda);
  for (int i = 0; i < n; ++i) d[i] = s[i] * p[i] + q[i];
  range_solve(z, X.data(), M, d, n, t);
  packed_times(t, M, z, n);
  for (int i = 0; i < n; ++i) x[i] = p[i] + t[i];
}

void qm_range_step_matrix(double* G, const double* h, const double* p, const double* q, const double* s,
                          const double* M, double a, int n) {
  if (n < 1) return;
  const std::int64_t nn = std::int64_t{n} * n;
  MemDoubles X(nn / 2 + n), dense(nn), vec(8 * std::int64_t{n});
  double *d = vec.data(), *t = d + n, *z = t + n, *w = z + n, *smz = w + n, *smw = smz + n, *lambda = smw + n;
  range_pseudo_inverse(X.data(), M, s, a, n, dense.data(), lambda);
  for (int i = 0; i < n; ++i) d[i] = s[i] * p[i] + q[i];
  range_solve(z, X.data(), M, d, n, t);
  range_solve(w, X.data(), M, h, n, t);
  packed_times(smz, M, z, n);
  packed_times(smw, M, w, n);
  for (int i = 0; i < n; ++i) {
    smz[i] *= s[i];
    smw[i] *= s[i];
  }
  for (std::size_t k = 0; k < static_cast<std::size_t>(n) * (n + 1) / 2; ++k) G[k] = 0;
  add_sym(G, h, z, 1.0, n);
  add_sym(G, w, d, 1.0, n);
  add_sym(G, w, smz, 1.0, n);
  add_sym(G, z, smw, 1.0, n);
  add_sym(G, w, z, a, n);
}

} // namespace talvero
