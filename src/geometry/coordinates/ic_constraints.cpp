// Internal-coordinate constraints on a Cartesian geometry: Gauss-Newton
// corrections onto the constraint surface (optionally to its point nearest
// the start, optionally holding x . e), the tangent projection of vectors,
// and three variants of the solve.
#include "geometry/coordinates/ic_constraints.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "geometry/coordinates/ic_solvers.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "molecule/geometry_helpers.hpp"
#include "numeric/kernels/vector_kernels.hpp"

namespace talvero {
namespace {

using Vec = std::vector<double>;

double dot_constraints(const double* x, const double* y, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    s += x[i] * y[i];
  return s;
}

// Largest displacement of a single atom: (3,4,0, 1,0,0) gives 5. Unlike a largest component, it
// does not depend on the orientation of the axes.
double max_block_norm_constraints(const double* x, int n) {
  double m = 0.0;
  for (int i = 0; i + 2 < n; i += 3)
    m = std::max(m, std::sqrt(x[i] * x[i] + x[i + 1] * x[i + 1] + x[i + 2] * x[i + 2]));
  return m;
}

// The constrained coordinates at x: values and first (and second)
// derivatives.
struct Evaluation {
  // Per coordinate, B holds 12 numbers (four atoms times three components) and D2 the 78 = 12 * 13
  // / 2 of a packed symmetric matrix. Each call of at overwrites the previous evaluation.
  Vec q, B, D2;
  void at(const double* x, const int* list, int L, bool second) {
    q.assign(L, 0.0);
    B.assign(12 * static_cast<std::size_t>(L), 0.0);
    D2.assign(second ? 78 * static_cast<std::size_t>(L) : 0, 0.0);
    ic_evaluate(q.data(), B.data(), second ? D2.data() : nullptr, x, list);
  }
};

// Residual q - targets with torsions wrapped.
Vec residual(const Vec& q, const double* targets, const int* list, int L) {
  Vec dq(L);
  for (int k = 0; k < L; ++k)
    dq[k] = q[k] - targets[k];
  // A torsion at 179 degrees with target -179 differs by 358 before wrapping and by -2 after it;
  // unwrapped, the step would drive it almost a full turn.
  mol_wrap_torsions(dq.data(), list);
  return dq;
}

// out = B^T y (+ y_e e) over the list (and e).
Vec bt_times(const Vec& B, const Vec& y, const double* e, const int* list, int n, int L) {
  // With e, y must have L + 1 entries, the last being the multiplier of e.
  Vec out(n, 0.0);
  ic_bmatrix_multiply(B.data(), out.data(), const_cast<double*>(y.data()), list, 1);
  if (e)
    for (int i = 0; i < n; ++i)
      out[i] += y[L] * e[i];
  return out;
}

// The part of the Cartesian vector m that leaves the constraints unchanged.
Vec tangent_part(const Vec& m, const Vec& B, const double* e, const int* list, int n, int L,
                 double tol) {
  // Solves (B B^T) y = B m and subtracts B^T y from m. With e, the system gains one row, so the
  // result is also orthogonal to e.
  Vec r(L + (e ? 1 : 0), 0.0), y(r.size());
  ic_bmatrix_multiply(B.data(), const_cast<double*>(m.data()), r.data(), list, 0);
  if (e)
    r[L] = dot_constraints(m.data(), e, n);
  ic_solve_bbt(y.data(), r.data(), e, B.data(), list, n, tol, L, L + (e ? 1 : 0));
  const Vec by = bt_times(B, y, e, list, n, L);
  Vec t(n);
  for (int i = 0; i < n; ++i)
    t[i] = m[i] - by[i];
  return t;
}

} // namespace

// Each step combines a correction onto the surface with, if closest is set, the removal of the
// tangential part of x - x0. At the nearest point that part vanishes, since the displacement is
// then a combination of the constraint gradients. If the steps run out, x keeps the last iterate.
int opt_constraint_solve(double* x, const double* e, const double* targets, const int* list, int n,
                         int L, double tol, int closest, int max_steps) {
  const double c0 = e ? dot_constraints(x, e, n) : 0.0;
  const Vec x0(x, x + n);
  const int extra = e ? 1 : 0;
  Evaluation ev;
  for (int step = 0; step < max_steps; ++step) {
    ev.at(x, list, L, false);
    Vec m(n);
    for (int i = 0; i < n; ++i)
      m[i] = x[i] - x0[i];
    const double p = max_block_norm_constraints(m.data(), n);
    Vec mt;
    double dp = 0.0;
    if (closest) {
      mt = tangent_part(m, ev.B, e, list, n, L, tol / 4);
      dp = max_block_norm_constraints(mt.data(), n);
    }
    Vec dq = residual(ev.q, targets, list, L);
    // This residual takes position L, matching the multiplier y[L] in bt_times.
    if (e)
      dq.push_back(dot_constraints(x, e, n) - c0);
    const double dr = vec_max_abs(dq.data(), L + extra);
    Vec y(L + extra, 0.0);
    ic_solve_bbt(y.data(), dq.data(), e, ev.B.data(), list, n, tol / 4, L, L + extra);
    Vec h = bt_times(ev.B, y, e, list, n, L);
    // For one constraint with gradient (1,0,0), residual 0.2 and x - x0 = (0.5,0.3,0), the
    // correction is (-0.2,0,0), the tangential part (0,0.3,0) and the step (-0.2,-0.3,0).
    for (int i = 0; i < n; ++i)
      h[i] = -h[i] - (closest ? mt[i] : 0.0);
    const double dx = max_block_norm_constraints(h.data(), n);
    for (int i = 0; i < n; ++i)
      x[i] += h[i];
    if (closest)
      std::printf("iter=%d: p=%12.10lf dp=%12.10lf dr=%12.10lf dx=%12.10lf\n", step, p, dp, dr, dx);
    else
      std::printf("iter=%d: p=%12.10lf dr=%12.10lf dx=%12.10lf\n", step, p, dr, dx);
    std::fflush(stdout);
    // dr belongs to the geometry before the step and dx to the step just taken. The two parts of h
    // are orthogonal, so a small dx also means a small tangential part.
    if (dr < tol && dx < tol)
      return 0;
  }
  return 1;
}

// Works in place with derivatives taken at x, so moving along the result still changes curved
// coordinates to second order.
int opt_constraint_project(double* v, const double* x, const int* list, int n, int L, double tol) {
  Evaluation ev;
  ev.at(x, list, L, false);
  Vec r(L, 0.0), y(L, 0.0);
  ic_bmatrix_multiply(ev.B.data(), v, r.data(), list, 0);
  ic_solve_bbt(y.data(), r.data(), nullptr, ev.B.data(), list, n, tol, L, L);
  const Vec by = bt_times(ev.B, y, nullptr, list, n, L);
  for (int i = 0; i < n; ++i)
    v[i] -= by[i];
  return 0;
}

// Both loops are limited by max_steps, so the number of evaluations can reach its square.
int opt_constraint_solve_alternating(double* x, const double* targets, const int* list, int n,
                                     int L, int max_steps, double tol) {
  const Vec x0(x, x + n);
  Evaluation ev;
  for (int outer = 0; outer < max_steps; ++outer) {
    // Plain corrections onto the surface.
    for (int step = 0; step < max_steps; ++step) {
      ev.at(x, list, L, false);
      double p = 0.0;
      for (int a = 0; a + 2 < n; a += 3)
        p = std::max(p, std::hypot(x[a] - x0[a], x[a + 1] - x0[a + 1], x[a + 2] - x0[a + 2]));
      const Vec dq = residual(ev.q, targets, list, L);
      const double dr = vec_max_abs(dq.data(), L);
      Vec y(L, 0.0);
      ic_solve_bbt(y.data(), dq.data(), nullptr, ev.B.data(), list, n, tol / 16, L, L);
      const Vec h = bt_times(ev.B, y, nullptr, list, n, L);
      const double dx = max_block_norm_constraints(h.data(), n);
      for (int i = 0; i < n; ++i)
        x[i] -= h[i];
      std::printf("iter=%d: p=%12.10lf dr=%12.10lf dx=%12.10lf\n", step, p, dr, dx);
      if (dr < tol / 4 && dx < tol / 4)
        break;
    }
    // Back along the surface towards the start.
    Vec F(n);
    for (int i = 0; i < n; ++i)
      F[i] = x[i] - x0[i];
    // F becomes the tangential part of the displacement. Subtracting it moves x towards the start
    // but off a curved surface by a second-order amount, which the next round of corrections
    // removes.
    opt_constraint_project(F.data(), x, list, n, L, tol);
    const double g = max_block_norm_constraints(F.data(), n);
    std::printf("iter=%d: g=%12.10lf\n", outer, g);
    std::fflush(stdout);
    // Tested before the pull back, so x is returned as the corrections left it.
    if (g <= tol)
      return 0;
    for (int i = 0; i < n; ++i)
      x[i] -= F[i];
  }
  return 1;
}

// Solves for the geometry and the multipliers together. The second derivatives are needed because
// the curvature of the constraints, weighted by lambda, enters the Hessian of the Lagrangian.
int opt_constraint_solve_newton(double* x, const double* targets, const int* list, int n, int L,
                                int max_steps, double tol) {
  const Vec x0(x, x + n);
  Vec lambda(L, 0.0);
  Evaluation ev;
  for (int step = 0; step < max_steps; ++step) {
    ev.at(x, list, L, true);
    // Gradient of the Lagrangian 1/2 |x - x0|^2 + lambda . (q - targets).
    Vec m(n);
    for (int i = 0; i < n; ++i)
      m[i] = x[i] - x0[i];
    // At the first step x equals x0 and lambda is zero, so bx vanishes and the residual alone
    // drives the step.
    const Vec blam = bt_times(ev.B, lambda, nullptr, list, n, L);
    Vec bx(n);
    for (int i = 0; i < n; ++i)
      bx[i] = -(m[i] + blam[i]);
    Vec bq = residual(ev.q, targets, list, L);
    const double r1 = vec_max_abs(bq.data(), L);
    // Used for the printed r2 only; convergence is judged by the sizes of both steps.
    const Vec mt = tangent_part(m, ev.B, nullptr, list, n, L, tol / 4);
    const double r2 = max_block_norm_constraints(mt.data(), n);
    for (double& v : bq)
      v = -v;
    Vec dx(n), dl(L);
    ic_solve_newton_system(dx.data(), dl.data(), bx.data(), bq.data(), lambda.data(), ev.B.data(),
                           tol / 4, ev.D2.data(), list, n, L, L + n);
    for (int i = 0; i < n; ++i)
      x[i] += dx[i];
    for (int k = 0; k < L; ++k)
      lambda[k] += dl[k];
    const double d1 = max_block_norm_constraints(dx.data(), n), d2 = vec_max_abs(dl.data(), L);
    std::printf("iter=%d: r=%12.10lf,%12.10lf d=%12.10lf,%12.10lf\n", step, r1, r2, d1, d2);
    std::fflush(stdout);
    if (d1 <= tol && d2 <= tol)
      return 0;
  }
  return 1;
}

// Steps are combinations of the constraint gradients at the entry geometry, so the total
// displacement stays in their span while the residual and ev.B follow the current x.
int opt_constraint_solve_frozen(double* x, const double* targets, const int* list, int n, int L,
                                int max_steps, double tol) {
  Evaluation start, ev;
  start.at(x, list, L, false);
  for (int step = 0; step < max_steps; ++step) {
    ev.at(x, list, L, false);
    const Vec dq = residual(ev.q, targets, list, L);
    const double dr = vec_max_abs(dq.data(), L);
    Vec y(L, 0.0);
    // The mixed matrix pairs current with entry derivatives, because the step runs along start.B
    // while the coordinates respond through ev.B.
    ic_solve_bbt_mixed(y.data(), dq.data(), ev.B.data(), start.B.data(), list, n, tol / 4, L, L);
    Vec h = bt_times(start.B, y, nullptr, list, n, L);
    double dx = max_block_norm_constraints(h.data(), n);
    // Caps the largest atomic move at 1.0: a step with dx = 2.5 is scaled by 0.4. The capped dx of
    // 1.0 then enters the test, so with a tol below 1 a shortened step cannot end the loop.
    const double scale = dx > 1.0 ? 1.0 / dx : 1.0;
    dx = std::min(dx, 1.0);
    for (int i = 0; i < n; ++i)
      x[i] -= scale * h[i];
    std::printf("iter=%d: dr=%12.10lf dx=%12.10lf\n", step, dr, dx);
    std::fflush(stdout);
    if (dr < tol && dx < tol)
      return 0;
  }
  return 1;
}

} // namespace talvero
