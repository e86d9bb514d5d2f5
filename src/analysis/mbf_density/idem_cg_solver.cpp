// Trace-projected conjugate gradients with the Hessian product of the
// idempotent density model, and the densities and responses built on them.
#include "analysis/mbf_density/idem_cg_solver.hpp"

#include "analysis/mbf_density/idem_support.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

using idem::i64;
using idem::packed_size;
using idem::remove_trace;

namespace {

// Master-side state of one solve; the five arrays are one block.
struct CgWork {
  double *R, *Q, *Pold, *P, *Z;
  double gn = 0.0, den = 0.0;
  bool stalled = false; // zero curvature or a non-finite value met
};

// Master, top of an iteration: the traceless residual, its norms and line;
// returns it, complemented when the solve ends here.
int cg_test(CgWork& w, int it, int n, i64 c, double tol) {
  if (w.stalled) return ~it;
  remove_trace(w.R, n);
  w.gn = std::sqrt(mat_trace_product(w.R, w.R, n, 0, 0));
  const double gm = vec_max_abs(w.R, c);
  std::printf("it=%4d: gn=%13.10lf gm=%12.10lf\n", it, w.gn, gm);
  if (!std::isfinite(w.gn)) {
    std::printf(" conjugate gradients: the residual is not finite at step %d; solve stopped\n",
                it);
    return ~it;
  }
  // An exactly zero residual is converged whatever tol says.
  if (gm <= tol || w.gn == 0.0) return ~it;
  return it;
}

// Master: the next direction P (unit trace norm) and its masked form Z.
void cg_direction(CgWork& w, int it, const double* W, int n, i64 c) {
  vec_copy(w.P, w.R, c);
  if (it > 0) vec_axpy(w.P, w.Pold, c, -mat_trace_product(w.P, w.Q, n, 0, 0) / w.den);
  vec_scale(w.P, c, 1.0 / w.gn);
  vec_mul(w.Z, w.P, W, c);
}

// Master, after Q = A Z + Z A: Q = H(P) projected, the step along P.
void cg_update(CgWork& w, double* X, int it, const double* W, int n, i64 c, double s) {
  vec_mul(w.Q, w.Q, W, c);
  vec_axpy(w.Z, w.P, c, -1.0);
  vec_axpy(w.Q, w.Z, c, -s);
  remove_trace(w.Q, n);
  w.den = mat_trace_product(w.P, w.Q, n, 0, 0);
  if (w.den == 0.0 || !std::isfinite(w.den)) {
    std::printf(" conjugate gradients: zero or non-finite curvature (%g) along the direction "
                "of step %d; solve stopped\n",
                w.den, it);
    w.stalled = true;
    return;
  }
  const double alpha = -mat_trace_product(w.P, w.R, n, 0, 0) / w.den;
  vec_axpy(X, w.P, c, alpha);
  vec_axpy(w.R, w.Q, c, alpha);
  vec_copy(w.Pold, w.P, c);
}

} // namespace

void oos_idem_cg_solve(double* X, const double* B, const double* A, const double* W, int n,
                       int maxit, double s, double tol) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* base = mem_take_doubles_master(5 * c);
  CgWork w{};
  if (master) {
    w.R = base;
    w.Q = w.R + c;
    w.Pold = w.Q + c;
    w.P = w.Pold + c;
    w.Z = w.P + c;
    vec_fill(X, c, 0.0);
    vec_copy(w.R, B, c);
  }
  int it = 0;
  while (it < maxit) {
    if (master) it = cg_test(w, it, n, c, tol);
    message(&it, 1, MSG_INT, 0, 'b');
    if (it < 0) break;
    if (master) cg_direction(w, it, W, n, c);
    mat_mult(A, w.Z, w.Q, n, n, n, 1.0, 0.0, 0, 0, 0);
    mat_mult(w.Z, A, w.Q, n, n, n, 1.0, 1.0, 0, 0, 0);
    if (master) cg_update(w, X, it, W, n, c, s);
    ++it;
  }
  if (master) std::fflush(stdout);
  mem_give_master(base);
}

void oos_idem_density_solve(double* Y, const double* F, const double* A, const double* W, int n,
                            int maxit, double N, double s, double tol) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* B = mem_take_doubles_master(c);
  if (master) {
    vec_copy(B, F, c);
    vec_axpy(B, A, c, 2.0 * N / n - 1.0);
    vec_mul(B, B, W, c);
  }
  oos_idem_cg_solve(Y, B, A, W, n, maxit, s, tol);
  if (master) mat_add_diag_scalar(Y, n, 0, N / n);
  mem_give_master(B);
}

namespace {

// Master: V = (Y - I/2)∘W.
void shifted_mask(double* V, const double* Y, const double* W, int n, i64 c) {
  vec_copy(V, Y, c);
  mat_add_diag_scalar(V, n, 0, -0.5);
  vec_mul(V, V, W, c);
}

} // namespace

void oos_idem_response_forward(const double* B, double* M, const double* Y, const double* A,
                               const double* W, int n, double s, double tol, int maxit) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* X = mem_take_doubles_master(2 * c);
  double* V = master ? X + c : nullptr;
  if (master) shifted_mask(V, Y, W, n, c);
  oos_idem_cg_solve(X, B, A, W, n, maxit, s, tol);
  if (master) vec_mul(X, X, W, c);
  mat_mult(X, V, M, n, n, n, 1.0, 0.0, 0, 0, 0);
  mat_mult(V, X, M, n, n, n, 1.0, 1.0, 0, 0, 0);
  mem_give_master(X);
}

void oos_idem_response_adjoint(double* M, const double* D, const double* Y, const double* A,
                               const double* W, int n, double s, double tol, int maxit) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* V = mem_take_doubles_master(2 * c);
  double* T = master ? V + c : nullptr;
  if (master) shifted_mask(V, Y, W, n, c);
  mat_mult(D, V, T, n, n, n, 1.0, 0.0, 0, 0, 0);
  mat_mult(V, D, T, n, n, n, 1.0, 1.0, 0, 0, 0);
  if (master) vec_mul(T, T, W, c);
  oos_idem_cg_solve(M, T, A, W, n, maxit, s, tol);
  mem_give_master(V);
}

void oos_idem_response(double* M1, double* M2, const double* Y, const double* A, const double* W,
                       int n, double s, double tol, int direction, int maxit) {
  if (direction >= 0)
    oos_idem_response_adjoint(M1, M2, Y, A, W, n, s, tol, maxit);
  else
    oos_idem_response_forward(M1, M2, Y, A, W, n, s, tol, maxit);
}

} // namespace talvero
