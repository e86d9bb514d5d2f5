// Spline tabulation and iterative-subspace summary.
#include "numeric/kernels/iterate_reports.hpp"

#include "numeric/kernels/splines.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
// Bound on a squared length, so vectors shorter than 1e-10 are dropped; it is absolute, not
// relative to the input.
constexpr double kDropNorm2 = 1e-20;

double dot(const double* a, const double* b, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i) s += a[i] * b[i];
  return s;
}

// Orthogonalises v (and its carried companion w, when given) against the
// basis vectors so far and appends it normalised; false when dropped.
bool append(std::vector<double>& basis, std::vector<double>& carried, std::vector<double> v,
            std::vector<double> w, int len, bool carry) {
  // This test also covers len = 0, where the dot product is 0, and so has to stay ahead of the
  // division by len below.
  if (dot(v.data(), v.data(), len) < kDropNorm2) return false;
  const int m = static_cast<int>(basis.size() / len);
  for (int k = 0; k < m; ++k) {
    // The coefficient is taken from v as already reduced by the earlier vectors, which loses less
    // orthogonality to rounding than using the original v.
    const double c = dot(basis.data() + static_cast<i64>(k) * len, v.data(), len);
    for (int i = 0; i < len; ++i) v[i] -= c * basis[static_cast<i64>(k) * len + i];
    if (carry && k < static_cast<int>(carried.size() / len))
      for (int i = 0; i < len; ++i) w[i] -= c * carried[static_cast<i64>(k) * len + i];
  }
  // A second test is needed after the projection: a v that lies in the span of the basis has only
  // rounding noise left, and scaling that up would add a meaningless direction.
  const double n2 = dot(v.data(), v.data(), len);
  if (n2 < kDropNorm2) return false;
  const double s = 1.0 / std::sqrt(n2);
  for (double& a : v) a *= s;
  basis.insert(basis.end(), v.begin(), v.end());
  if (carry) {
    // w gets the factor of v, not its own norm, so it remains the same linear combination of the
    // inputs as the new basis vector.
    for (double& a : w) a *= s;
    carried.insert(carried.end(), w.begin(), w.end());
  }
  return true;
}

} // namespace

void out_tabulate_spline(double* xs, double* ys, const double* knot_x, const double* knot_y, int n,
                         int nknots, double c) {
  double* y2 = mem_take_doubles(nknots + 1);
  spf_spline_second_derivs(knot_x, knot_y, y2, nknots - 1);
  for (int i = 0; i < n; ++i) {
    // The points run evenly from -c to c: n = 5 and c = 2 give -2, -1, 0, 1, 2. n must be at least
    // 2, as n = 1 would divide 0 by 0.
    xs[i] = (2 * i + 1 - n) * c / (n - 1);
    ys[i] = spf_spline_value(knot_x, knot_y, y2, nknots - 1, xs[i]);
  }
  mem(y2, 0, -1);
}

void out_print_iterative_subspace(const double* x, const double* g, const double* e, int len,
                                  int count) {
  std::vector<double> basis, carried;
  for (int i = 1; i < count; ++i) {
    std::vector<double> dx(len), dg(len);
    for (int k = 0; k < len; ++k) {
      dx[k] = x[static_cast<i64>(i) * len + k] - x[static_cast<i64>(i - 1) * len + k];
      dg[k] = g[static_cast<i64>(i) * len + k] - g[static_cast<i64>(i - 1) * len + k];
    }
    // A dropped step adds to neither array, so column k of carried still belongs to basis vector
    // k.
    append(basis, carried, dx, dg, len, true);
  }
  // Counted before the gradients join the basis, since these bring no carried partner; the first
  // nd basis vectors are the ones from steps.
  const int nd = static_cast<int>(carried.size() / (len > 0 ? len : 1));
  for (int i = 0; i < count; ++i)
    append(basis, carried, std::vector<double>(g + static_cast<i64>(i) * len,
                                               g + static_cast<i64>(i + 1) * len),
           {}, len, false);
  const int m = len > 0 ? static_cast<int>(basis.size() / len) : 0;
  // Projections: steps from the first iterate, gradients, carried differences.
  std::vector<double> steps(static_cast<std::size_t>(len) * count);
  for (int i = 0; i < count; ++i)
    for (int k = 0; k < len; ++k)
      steps[static_cast<i64>(i) * len + k] = x[static_cast<i64>(i) * len + k] - x[k];
  // The extra element keeps the buffers non-empty when m, nd or count is 0.
  std::vector<double> pd(static_cast<std::size_t>(m) * count + 1), pg(pd.size()),
      ph(static_cast<std::size_t>(m) * nd + 1);
  if (m > 0 && count > 0) {
    // Forms basis^T times steps, m x count by columns, so the part of iterate i along basis vector
    // k is at i * m + k, as the print loops below read it.
    mat_mult_blocked(basis.data(), steps.data(), pd.data(), m, len, count, 1.0, 0.0, -1, 1, 1);
    mat_mult_blocked(basis.data(), g, pg.data(), m, len, count, 1.0, 0.0, -1, 1, 1);
  }
  // For a quadratic function the carried vectors are the Hessian times the step directions, so
  // this is the Hessian projected on the basis. A step (3, 4) with gradient change (6, 24) gives
  // the direction (0.6, 0.8), the carried vector (1.2, 4.8) and the entry 4.56.
  if (m > 0 && nd > 0)
    mat_mult_blocked(basis.data(), carried.data(), ph.data(), m, len, nd, 1.0, 0.0, -1, 1, 1);
  std::printf(" Iterative Subspace:\n E:");
  // Energies are printed relative to the first iterate, so small changes are not lost in the five
  // decimals behind a large total.
  for (int i = 0; i < count; ++i) std::printf(" %8.5lf", e[i] - e[0]);
  std::printf("\n");
  for (int k = 0; k < m; ++k) {
    std::printf(" d:");
    for (int i = 0; i < count; ++i) std::printf(" %8.5lf", pd[static_cast<i64>(i) * m + k]);
    std::printf("\n");
  }
  for (int k = 0; k < m; ++k) {
    std::printf(" g:");
    for (int i = 0; i < count; ++i) std::printf(" %8.5lf", pg[static_cast<i64>(i) * m + k]);
    std::printf("\n");
  }
  std::printf("H:\n");
  out_print_matrix(ph.data(), m, nd, 0);
  std::fflush(stdout);
}

} // namespace talvero
