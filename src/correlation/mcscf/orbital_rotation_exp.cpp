// exp(K) of an antisymmetric K: with K K = V diag(lambda) V^T (lambda <= 0),
// exp(K) = sum_k (c_k v_k + s_k K v_k) v_k^T, c = cos x, s = sin(x)/x,
// x = |lambda|^(1/2) (series values near zero, hyperbolic ones for a
// positive lambda of rounding).
#include "correlation/mcscf/orbital_rotation_exp.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {

using i64 = std::int64_t;

void corr_exp_antisymmetric(const double* K, double* U, int n) {
  if (n < 1) return;
  // S = K K (symmetric), packed; K column-major: K(i, j) = K[i + j n].
  std::vector<double> S(i64{n} * (n + 1) / 2), V(i64{n} * n), lam(n), W(i64{n} * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = 0.0;
      for (int l = 0; l < n; ++l) s += K[i + i64{l} * n] * K[l + i64{j} * n];
      S[i64{i} * (i + 1) / 2 + j] = s;
    }
  eig_sym(S.data(), V.data(), lam.data(), n);
  for (int k = 0; k < n; ++k) {
    const double* v = &V[i64{k} * n];
    double* w = &W[i64{k} * n];
    for (int i = 0; i < n; ++i) {
      double s = 0.0;
      for (int l = 0; l < n; ++l) s += K[i + i64{l} * n] * v[l];
      w[i] = s;
    }
    const double l = lam[k], x = std::sqrt(std::fabs(l));
    double c, s;
    if (std::fabs(l) <= 1e-8) {
      c = 1.0 + l / 2.0;
      s = 1.0 + l / 6.0;
    } else if (l < 0.0) {
      c = std::cos(x);
      s = std::sin(x) / x;
    } else {
      c = std::cosh(x);
      s = std::sinh(x) / x;
    }
    for (int i = 0; i < n; ++i) w[i] = s * w[i] + c * v[i];
  }
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double u = 0.0;
      for (int k = 0; k < n; ++k) u += W[i64{k} * n + i] * V[i64{k} * n + j];
      U[i + i64{j} * n] = u;
    }
}

void corr_rotate_orbitals_exp(record_name<double> out, record_name<double> reference, record_name<double> b21,
                              record_name<double> b31, record_name<double> b32, int n, int m1, int m2, int m3) {
  if (!run_state.master) return;
  const i64 nn = i64{n} * n;
  std::vector<double> K(nn, 0.0), U(nn), R(nn), RU(nn, 0.0);
  // Block (rows from r0, columns from c0) of rows x cols, row-major.
  auto place = [&](const char* name, int r0, int rows, int c0, int cols) {
    if (name == nullptr || rows < 1 || cols < 1) return;
    std::vector<double> B(i64{rows} * cols);
    rec_read(name, 0, B.data(), 8 * i64{rows} * cols);
    for (int r = 0; r < rows; ++r)
      for (int c = 0; c < cols; ++c) {
        const double b = B[i64{r} * cols + c];
        K[(r0 + r) + i64{c0 + c} * n] = b;
        K[(c0 + c) + i64{r0 + r} * n] = -b;
      }
  };
  place(b21, m1, m2, 0, m1);
  place(b31, m1 + m2, m3, 0, m1);
  place(b32, m1 + m2, m3, m1, m2);
  corr_exp_antisymmetric(K.data(), U.data(), n);
  rec_read(reference, 0, R.data(), 8 * nn);
  for (int j = 0; j < n; ++j)
    for (int k = 0; k < n; ++k) {
      const double u = U[k + i64{j} * n];
      for (int i = 0; i < n; ++i) RU[i + i64{j} * n] += R[i + i64{k} * n] * u;
    }
  rec_write(out, 0, RU.data(), 8 * nn);
}

} // namespace talvero
