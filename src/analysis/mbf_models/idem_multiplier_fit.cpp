// Subspace Gauss-Newton fit of the idempotency multiplier.
#include "analysis/mbf_models/idem_multiplier_fit.hpp"

#include "analysis/mbf_models/idem_cg_solver.hpp"
#include "analysis/mbf_models/idem_lagrangian.hpp"
#include "analysis/mbf_models/idem_support.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

using idem::i64;
using idem::packed_size;

namespace {

// 1/32: the largest element of a step.
constexpr double kStepBound = 0.03125;
// A new basis vector whose squared norm after orthogonalisation is below
// this fraction of the residual's lies in the span of the basis.
constexpr double kSpanFraction = 8.077935669463161e-28; // 2^-90

// Corrects the packed matrix A on the master by repeated Gauss-Newton steps until the gradient of
// the idempotency residual is small. Each outer pass solves the density D for the current A, forms
// the residual Q and its gradient G, then grows an orthonormal basis b whose images z = K^2 b give
// a small projected problem; the bounded step X is added to A. The arrays live on the master,
// while the other processes make the same collective calls. A broadcast index, complemented by the
// master to stop, steers both loops. R alternates between the current residual and K^2 b_j.
struct FitWork {
  double *D, *Q, *G, *U3, *T4, *T5, *X, *R;
  double *b, *z, *rot, *S, *Sc, *Phi, *h, *g, *y, *gp, *d;
  FitWork(double* base, i64 c, i64 m) {
    double* p = base;
    auto take = [&p](i64 len) {
      double* q = p;
      p += len;
      return q;
    };
    // The lengths taken here must add up to size(). With c = 3 and m = 2 that is 24 + 18 + 6 + 4 +
    // 10 = 62 doubles. With c = m = 0, as on the other processes, every pointer equals base.
    D = take(c), Q = take(c), G = take(c), U3 = take(c), T4 = take(c), T5 = take(c);
    X = take(c), R = take(c);
    b = take(m * c), z = take(m * c), rot = take(m * c);
    S = take(packed_size(m)), Sc = take(packed_size(m)), Phi = take(m * m);
    h = take(m), g = take(m), y = take(m), gp = take(m), d = take(m);
  }
  static i64 size(i64 c, i64 m) { return 8 * c + 3 * m * c + 2 * packed_size(m) + m * m + 5 * m; }
};

void print_labelled(const char* label, const double* a, int rows, int layout) {
  std::printf("%s\n", label);
  out_print_matrix(a, rows, layout, 0);
}

// Master, outer step 3: the line and matrices; returns i, complemented at
// convergence (or when the residual is not finite, with a message).
bool idem_multiplier_fit_all_finite(const double* x, i64 c) {
  for (i64 k = 0; k < c; ++k)
    if (!std::isfinite(x[k])) return false;
  return true;
}

int outer_report(FitWork& w, const double* A, int i, int n, i64 c, double tol) {
  const double YY = mat_trace_product(w.Q, w.Q, n, 0, 0);
  const double Ym = vec_max_abs(w.Q, c), gm = vec_max_abs(w.G, c);
  std::printf("IT=%3d YY=%13.10lf Ym=%13.10lf gm=%13.10lf\n", i, YY, Ym, gm);
  print_labelled("D:", w.D, n, 0);
  print_labelled("Q:", w.Q, n, 0);
  print_labelled("G:", w.G, n, 0);
  // R starts as G, so the first basis vector is the normalised gradient.
  vec_copy(w.R, w.G, c);
  if (!idem_multiplier_fit_all_finite(A, c) || !idem_multiplier_fit_all_finite(w.Q, c) || !idem_multiplier_fit_all_finite(w.G, c)) {
    std::printf(" multiplier fit: the multiplier, the idempotency residual or its gradient is "
                "not finite at iteration %d; fit stopped\n",
                i);
    // ~i is negative for every i >= 0, including ~0 = -1, so a stop at iteration 0 can be told
    // from going on; plain negation would leave 0.
    return ~i;
  }
  // A zero gradient is stationary whatever tol says.
  if (gm <= tol || mat_trace_product(w.G, w.G, n, 0, 0) == 0.0) return ~i;
  return i;
}

// Master: b_j = R orthogonalised against b_0 ... b_{j-1} and normalised;
// false when nothing of R is left outside their span.
bool next_basis_vector(FitWork& w, int j, int n, i64 c) {
  double* u = w.b + j * c;
  vec_copy(u, w.R, c);
  // Each projection uses the u already reduced by the earlier vectors, not R, which keeps rounding
  // from spoiling the orthogonality (modified Gram-Schmidt).
  for (int k = 0; k < j; ++k) vec_axpy(u, w.b + k * c, c, -mat_trace_product(w.b + k * c, u, n, 0, 0));
  const double uu = mat_trace_product(u, u, n, 0, 0);
  const double rr = mat_trace_product(w.R, w.R, n, 0, 0);
  // The negated comparison also rejects a NaN norm. The fraction applies to squared norms, so
  // 2^-90 means a length ratio of 2^-45. On false, slot j holds an unnormalised vector that must
  // not be used.
  if (!(uu > kSpanFraction * rr)) return false;
  vec_scale(u, c, std::sqrt(1.0 / uu));
  return true;
}

// Master, inner step 5: the projected problem, the level-shifted step X
// and the residual R of (K^2 + mu) X = -G; returns j, complemented at
// convergence or when the basis cannot grow.
int subspace_step(FitWork& w, int j, int n, i64 c, int m, double tol) {
  const int o = j + 1;
  // R holds K^2 b_j at this point and must be saved in z before it is rebuilt below as the
  // residual.
  vec_copy(w.z + j * c, w.R, c);
  w.g[j] = mat_trace_product(w.b + j * c, w.G, n, 0, 0);
  // S is packed by rows, so vector j only appends its j + 1 entries: j = 2 fills entries 3, 4 and
  // 5. Rows from earlier inner steps stay valid because b and z do not change once stored.
  double* Srow = w.S + packed_size(j);
  for (int k = 0; k <= j; ++k) Srow[k] = mat_trace_product(w.b + k * c, w.z + j * c, n, 0, 0);
  vec_copy(w.Sc, w.S, packed_size(o));
  eig_jacobi(w.Sc, w.Phi, w.h, o, 0);
  for (int k = 0; k < o; ++k) w.gp[k] = vec_dot(w.Phi + i64{k} * o, w.g, o);
  mat_mult_blocked(w.b, w.Phi, w.rot, static_cast<int>(c), o, o, 1.0, 0.0, 1, 1, 1);
  double mu = 0.0;
  vec_trust_step_eigbasis(w.U3, w.d, w.gp, w.h, w.rot, &mu, kStepBound, static_cast<int>(c), o, 1);
  // Turns the step d from the eigenvector basis back into y = Phi d, the coefficients of b_0 ...
  // b_j. Eigenvector l starts at l * o, hence the stride.
  for (int k = 0; k < o; ++k) {
    double t = 0.0;
    for (int l = 0; l < o; ++l) t += w.Phi[i64{l} * o + k] * w.d[l];
    w.y[k] = t;
  }
  print_labelled("g:", w.g, 1, o);
  print_labelled("H:", w.S, o, 0);
  print_labelled("g:", w.gp, 1, o);
  print_labelled("d:", w.d, 1, o);
  print_labelled("h:", w.h, 1, o);
  print_labelled("C:", w.Phi, o, o);
  vec_copy(w.R, w.G, c);
  vec_fill(w.X, c, 0.0);
  for (int k = 0; k <= j; ++k) {
    // With z_k = K^2 b_k already stored, K^2 X costs no further response solve. Adding mu X after
    // the loop completes R = G + K^2 X + mu X.
    vec_axpy(w.R, w.z + k * c, c, w.y[k]);
    vec_axpy(w.X, w.b + k * c, c, w.y[k]);
  }
  vec_axpy(w.R, w.X, c, mu);
  const double x = vec_max_abs(w.X, c), r = vec_max_abs(w.R, c);
  std::printf("It=%3d: g=%13.10lf x=%13.10lf h=%13.10lf\n", j, r, x, mu);
  int jn = r <= tol / 4 ? ~j : j;
  print_labelled("X:", w.X, n, 0);
  print_labelled("G:", w.R, n, 0);
  // The basis is extended only while a slot is free. At j = m - 1 the index is returned unchanged
  // and the caller's loop ends by its own bound, with X kept.
  if (jn >= 0 && j + 1 < m && !next_basis_vector(w, j + 1, n, c)) {
    std::printf(" multiplier fit: the residual lies in the span of the %d basis vectors; the "
                "subspace step is kept\n",
                o);
    jn = ~j;
  }
  return jn;
}

// All processes, inner steps 2-4: R = K^2 b_j.
void apply_k_squared(FitWork& w, const double* A, const double* W, int j, int n, i64 c, int m,
                     double s, double tol_cg, bool master) {
  const double* u = master ? w.b + j * c : nullptr;
  oos_idem_response_adjoint(w.U3, u, w.D, A, W, n, s, tol_cg, m);
  double* T1 = mem_take_doubles_master(2 * c);
  double* T2 = master ? T1 + c : nullptr;
  if (master) {
    vec_mul(T1, w.D, W, c);
    vec_mul(T2, w.U3, W, c);
  }
  mat_mult(T1, T2, w.T4, n, n, n, 1.0, 0.0, 0, 0, 0);
  // T1 T2 + T2 T1 - T2 is the first-order change of T1 T1 - T1 when T1 moves by T2. The first
  // product overwrites T4, this one adds to it.
  mat_mult(T2, T1, w.T4, n, n, n, 1.0, 1.0, 0, 0, 0);
  if (master) vec_axpy(w.T4, T2, c, -1.0);
  mem_give_master(T1);
  oos_idem_constraint_adjoint(w.T4, w.T5, w.D, W, n);
  oos_idem_response_forward(w.T5, w.R, w.D, A, W, n, s, tol_cg, m);
}

} // namespace

void oos_idem_multiplier_fit(double* A, const double* F, const double* W, int n, int maxit, int m,
                             double N, double s, double tol, double tol_cg) {
  const bool master = run_state.master != 0;
  if (m < 1) {
    if (master)
      std::printf("\n multiplier fit: the subspace needs at least one vector (m = %d)\n", m);
    std::fflush(stdout);
    run_stop_all();
  }
  const i64 c = packed_size(n);
  double* base = mem_take_doubles_master(FitWork::size(c, m));
  FitWork w(base, master ? c : 0, master ? m : 0);
  for (int i = 0; i < maxit; ++i) {
    oos_idem_density_solve(w.D, F, A, W, n, m, N, s, tol_cg);
    oos_idem_residual(w.Q, w.D, W, n);
    oos_idem_constraint_adjoint(w.Q, w.G, w.D, W, n);
    oos_idem_response_forward(w.G, w.G, w.D, A, W, n, s, tol_cg, m);
    if (master) {
      i = outer_report(w, A, i, n, c, tol);
      std::fflush(stdout);
    }
    // Only the master ran the convergence test, so its verdict is sent before anyone may break;
    // all processes then leave in the same pass and their collective calls stay matched.
    message(&i, 1, MSG_INT, 0, 'b');
    if (i < 0) break;
    // The result is not tested: nothing is projected out for j = 0, and outer_report has already
    // stopped on a zero gradient.
    if (master) next_basis_vector(w, 0, n, c);
    for (int j = 0; j < m; ++j) {
      apply_k_squared(w, A, W, j, n, c, m, s, tol_cg, master);
      if (master) {
        j = subspace_step(w, j, n, c, m, tol);
        std::fflush(stdout);
      }
      message(&j, 1, MSG_INT, 0, 'b');
      if (j < 0) break;
    }
    // X holds the latest step whether the inner loop converged, stalled or used all m vectors. If
    // maxit runs out, A includes a step for which no density was solved.
    if (master) vec_axpy(A, w.X, c, 1.0);
  }
  mem_give_master(base);
}

} // namespace talvero
