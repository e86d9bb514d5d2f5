// The fit works on the m x m normal matrix M = T W T^T (T(a, i) the inverse
// distance of centre a and point i), diagonalised by Jacobi rotations.
#include "analysis/charges/point_charge_fit.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Relative size below which an eigenvalue of the normal matrix counts as
// zero.
constexpr double kSingular = 1e-12;

// A point on a centre gets nothing from that centre.
double inverse_distance(const double* p, const double* r) {
  const double dx = p[0] - r[0], dy = p[1] - r[1], dz = p[2] - r[2];
  const double d2 = dx * dx + dy * dy + dz * dz;
  return d2 > 0.0 ? 1.0 / std::sqrt(d2) : 0.0;
}

} // namespace

void prop_fit_point_charges(double* residual, const double* v, const double* points,
                            const double* w, const double* centres, double* q, int n, int m) {
  if (m <= 0) {
    std::printf("sum=%10.7lf\n", 0.0);
    if (residual)
      for (int i = 0; i < n; ++i) residual[i] = v[i];
    return;
  }
  const i64 mm = m;
  // T row-major by centre; WT the weighted copy.
  std::vector<double> T(mm * n), WT(mm * n);
  for (int a = 0; a < m; ++a)
    for (int i = 0; i < n; ++i) {
      const double t = inverse_distance(points + 3 * static_cast<i64>(i), centres + 3 * a);
      T[a * static_cast<i64>(n) + i] = t;
      WT[a * static_cast<i64>(n) + i] = w[i] * t;
    }
  std::vector<double> b(m, 0.0), M(mm * (mm + 1) / 2, 0.0);
  for (int a = 0; a < m; ++a) {
    const double* wa = WT.data() + a * static_cast<i64>(n);
    for (int i = 0; i < n; ++i) b[a] += wa[i] * v[i];
    for (int c = 0; c <= a; ++c) {
      const double* tc = T.data() + c * static_cast<i64>(n);
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += wa[i] * tc[i];
      M[a * (a + 1) / 2 + c] = s;
    }
  }
  std::vector<double> X(mm * mm), e(m), g(m, 0.0), h(m, 0.0);
  eig_jacobi(M.data(), X.data(), e.data(), m, 0);
  const double top = std::fabs(e[m - 1]);
  for (int k = 0; k < m; ++k) {
    const double* x = X.data() + k * mm;
    for (int a = 0; a < m; ++a) g[k] += x[a] * b[a];
    h[k] = e[k] > kSingular * top ? g[k] / e[k] : 0.0;
  }
  for (int a = 0; a < m; ++a) {
    double s = 0.0;
    for (int k = 0; k < m; ++k) s += X[k * mm + a] * h[k];
    q[a] = s;
  }
  std::printf("a:\n");
  out_print_matrix(e.data(), 1, m, 0);
  std::printf("g:\n");
  out_print_matrix(g.data(), 1, m, 0);
  std::printf("q:\n");
  out_print_matrix(h.data(), 1, m, 0);
  // Eigenvector k is row k of the printed matrix.
  std::vector<double> C(mm * mm);
  for (int k = 0; k < m; ++k)
    for (int a = 0; a < m; ++a) C[a * mm + k] = X[k * mm + a];
  std::printf("C:\n");
  out_print_matrix(C.data(), m, m, 0);
  std::printf("q:\n");
  out_print_matrix(q, m, 1, 0);
  double sum = 0.0;
  for (int a = 0; a < m; ++a) sum += q[a];
  std::printf("sum=%10.7lf\n", sum);
  if (residual)
    for (int i = 0; i < n; ++i) {
      double u = 0.0;
      for (int a = 0; a < m; ++a) u += q[a] * T[a * static_cast<i64>(n) + i];
      residual[i] = v[i] - u;
    }
}

} // namespace talvero
