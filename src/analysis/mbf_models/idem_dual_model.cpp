// Lagrangian, Hessian product, preconditioner, preconditioned solvers and
// density of the penalised density model.
#include "analysis/mbf_models/idem_dual_model.hpp"

#include "analysis/mbf_models/idem_support.hpp"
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

// Evaluates the penalised model with P = Y∘W, where E = tr(FP) - mu (tr P - N) + tr K(P^2 - P) +
// 1/2 tr (V∘Y)Y, and solves for its density. The gradient is linear in Y, and its linear part L is
// oos_dual_hessian_product. The preconditioned solver applies L on all processes while the master
// updates the vectors and broadcasts the step number, negative to stop. The density routines
// combine two such solves, one for F and one for the identity, to meet the trace N.
void oos_dual_lagrangian(double* E, double* G, const double* F, const double* Y, const double* K,
                         const double* W, double N, double mu, const double* V, int n) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* P = mem_take_doubles_master(2 * c);
  double* T = master ? P + c : nullptr;
  double e = 0.0;
  if (master) {
    vec_mul(P, Y, W, c);
    e = mat_trace_product(F, P, n, 0, 0);
    vec_copy(G, F, c);
    e -= mu * (mat_trace(P, n, 0) - N);
    mat_add_diag_scalar(G, n, 0, -mu);
  }
  // The products are entered by every process, which splits the master's work into blocks.
  mat_mult(P, P, T, n, n, n, 1.0, 0.0, 0, 0, 0);
  if (master) {
    vec_axpy(T, P, c, -1.0);
    e += mat_trace_product(K, T, n, 0, 0);
  }
  // Adds to the F - mu already stored in G, so that block has to run first.
  mat_mult(K, P, G, n, n, n, 1.0, 1.0, 0, 0, 0);
  mat_mult(P, K, G, n, n, n, 1.0, 1.0, 0, 0, 0);
  if (master) {
    vec_axpy(G, K, c, -1.0);
    vec_mul(G, G, W, c);
    // The V term joins G after the mask by W, as the penalty acts on Y itself. Y and K are still
    // read after G is written, so G must not overlap them.
    vec_mul(T, Y, V, c);
    e += 0.5 * mat_trace_product(T, Y, n, 0, 0);
    vec_axpy(G, T, c, 1.0);
    *E = e;
  }
  mem_give_master(P);
}

// R = W∘(KT + TK) + V∘X with T = W∘X. X is read again after R has been written, so the two must be
// different arrays.
void oos_dual_hessian_product(double* R, const double* X, const double* K, const double* W,
                              const double* V, int n) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* T = mem_take_doubles_master(c);
  if (master) vec_mul(T, X, W, c);
  mat_mult(K, T, R, n, n, n, 1.0, 0.0, 0, 0, 0);
  mat_mult(T, K, R, n, n, n, 1.0, 1.0, 0, 0, 0);
  if (master) {
    vec_mul(R, R, W, c);
    vec_mul(T, X, V, c);
    vec_axpy(R, T, c, 1.0);
  }
  mem_give_master(T);
}

// Divides by the Hessian that a diagonal K would give: element ij has the denominator (d_i + d_j)
// w^2 + V_ij. Returns how many denominators had to be replaced.
int oos_dual_precondition(double* Z, const double* R, const double* d, const double* W,
                          const double* V, int n, int flag) {
  int guarded = 0;
  auto weight = [&](int i) { return d[i] != 0.0 ? 0.5 / d[i] : 1.0; };
  double sigma = 0.0;
  if (flag != 0) {
    double num = 0.0, den = 0.0, plain = 0.0;
    for (int i = 0; i < n; ++i) {
      const double r = R[idem::idx(i, i)];
      num += weight(i) * r;
      den += weight(i);
      plain += r;
    }
    if (den != 0.0 && std::isfinite(num / den)) {
      // This shift makes the scaled diagonal sum to zero. For d = (1, 2) and a diagonal of (3, 1),
      // the weights are 0.5 and 0.25, sigma = 1.75/0.75 = 2.333, and Z gets 0.333 and -0.333.
      sigma = num / den;
    } else if (n > 0) {
      // Falls back to the plain mean, which need not cancel the trace after weighting.
      sigma = plain / n;
      ++guarded;
    }
  }
  for (int i = 0; i < n; ++i) {
    if (d[i] == 0.0) ++guarded;
    const i64 row = packed_size(i);
    for (int j = 0; j < i; ++j) {
      const double w = W[row + j];
      const double q = (d[i] + d[j]) * w * w + V[row + j];
      if (q != 0.0) {
        Z[row + j] = R[row + j] * w / q;
      } else {
        Z[row + j] = R[row + j] * w;
        // An element masked out by w = 0 gives Z = 0 and is not counted.
        if (w != 0.0) ++guarded;
      }
    }
    Z[row + i] = (R[row + i] - sigma) * weight(i);
  }
  return guarded;
}

namespace {

// R is the residual B + L(X) and Q = L(P); den and Q of one step are used to conjugate the next
// direction.
struct PcgWork {
  double *R, *Q, *Pold, *P, *d;
  double den = 0.0;
  bool stalled = false;
};

// Master, top of an iteration: the residual test and line, then (when the
// solve goes on) the next normalised direction P. Returns it, complemented
// when the solve ends here.
int pcg_top(PcgWork& w, int it, const double* W, const double* V, int n, i64 c, double tol,
            int flag, int maxit) {
  // ~it is negative even for step 0, where it is -1, so the sign alone tells the caller to stop.
  if (w.stalled) return ~it;
  if (flag != 0) remove_trace(w.R, n);
  const double gn = std::sqrt(mat_trace_product(w.R, w.R, n, 0, 0));
  const double gm = vec_max_abs(w.R, c);
  if (gm <= tol || gn == 0.0) it = ~it;
  if (it <= 0 || it + 1 == maxit) std::printf("it=%4d: gn=%16.13lf gm=%16.13lf\n", it, gn, gm);
  if (it < 0) return it;
  if (!std::isfinite(gn)) {
    std::printf(" preconditioned conjugate gradients: the residual is not finite at step %d; "
                "solve stopped\n",
                it);
    return ~it;
  }
  const int guarded = oos_dual_precondition(w.P, w.R, w.d, W, V, n, flag);
  if (guarded > 0 && it == 0)
    std::printf(" preconditioned conjugate gradients: %d zero preconditioner denominators "
                "(zero diagonal elements of the multiplier); those elements are left unscaled\n",
                guarded);
  // Q and den still belong to the previous direction, so this makes P.L(Pold) = 0.
  if (it > 0) vec_axpy(w.P, w.Pold, c, -mat_trace_product(w.P, w.Q, n, 0, 0) / w.den);
  if (flag != 0) remove_trace(w.P, n);
  const double pp = mat_trace_product(w.P, w.P, n, 0, 0);
  // Written as a negation so that NaN is caught as well.
  if (!(pp > 0.0) || !std::isfinite(pp)) {
    std::printf(" preconditioned conjugate gradients: the preconditioned residual is zero or "
                "not finite at step %d; solve stopped\n",
                it);
    return ~it;
  }
  vec_scale(w.P, c, 1.0 / std::sqrt(pp));
  return it;
}

// Master, after Q = L(P): the step along P.
void pcg_update(PcgWork& w, double* X, int it, int n, i64 c, int flag) {
  if (flag != 0) remove_trace(w.Q, n);
  w.den = mat_trace_product(w.P, w.Q, n, 0, 0);
  if (w.den == 0.0 || !std::isfinite(w.den)) {
    std::printf(" preconditioned conjugate gradients: zero or non-finite curvature (%g) along "
                "the direction of step %d; solve stopped\n",
                w.den, it);
    // The next pcg_top ends the solve; X and R keep their last values.
    w.stalled = true;
    return;
  }
  // Minimises along P; the minus sign goes with a residual B + L(X). R is updated from Q, which
  // saves a second product.
  const double alpha = -mat_trace_product(w.P, w.R, n, 0, 0) / w.den;
  vec_axpy(X, w.P, c, alpha);
  vec_axpy(w.R, w.Q, c, alpha);
  vec_copy(w.Pold, w.P, c);
}

} // namespace

// Solves L(X) = -B from X = 0; note the sign. With flag != 0 residuals and directions are kept
// traceless. Reaching maxit leaves the current X without an error.
void oos_dual_pcg_solve_traceless(double* X, const double* B, const double* K, const double* W,
                                  const double* V, int n, double tol, int flag, int maxit) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* base = mem_take_doubles_master(4 * c + n);
  PcgWork w{};
  if (master) {
    w.R = base;
    w.Q = w.R + c;
    w.Pold = w.Q + c;
    w.P = w.Pold + c;
    w.d = w.P + c;
    vec_fill(X, c, 0.0);
    vec_copy(w.R, B, c);
    mat_get_diag(K, w.d, 0, n, 0);
  }
  int it = 0;
  while (it < maxit) {
    if (master) it = pcg_top(w, it, W, V, n, c, tol, flag, maxit);
    // All processes take the master's it, so they agree on leaving before the collective product.
    message(&it, 1, MSG_INT, 0, 'b');
    if (it < 0) break;
    oos_dual_hessian_product(w.Q, w.P, K, W, V, n);
    if (master) pcg_update(w, X, it, n, c, flag);
    ++it;
  }
  if (master) std::fflush(stdout);
  mem_give_master(base);
}

void oos_dual_pcg_solve(double* X, const double* B, const double* K, const double* W,
                        const double* V, int n, double tol, int maxit) {
  oos_dual_pcg_solve_traceless(X, B, K, W, V, n, tol, 0, maxit);
}

// Y = I/2 + Y_F - x Y_I, where Y_F and Y_I solve L(Y) = -F∘W and L(Y) = -I. I/2 balances the -K
// term of the gradient where W has a unit and V a zero diagonal.
void oos_dual_density(double* Y, double* mu, const double* F, const double* K, const double* W,
                      const double* V, double N, double tol, int n, int maxit) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* B = mem_take_doubles_master(2 * c);
  double* Y2 = master ? B + c : nullptr;
  if (master) vec_mul(B, F, W, c);
  oos_dual_pcg_solve(Y, B, K, W, V, n, tol, maxit);
  if (master) {
    vec_fill(B, c, 0.0);
    mat_add_diag_scalar(B, n, 0, 1.0);
  }
  oos_dual_pcg_solve(Y2, B, K, W, V, n, tol, maxit);
  run_master_only([&] {
    const double m = mat_trace(Y2, n, 0);
    // Chosen so that the trace becomes N: n = 4, N = 2, tr Y = -0.3 and m = -1.5 give x = 0.2, and
    // 2 - 0.3 + 0.3 = 2.
    const double x = (0.5 * n + mat_trace(Y, n, 0) - N) / m;
    if (m == 0.0 || !std::isfinite(x)) {
      std::printf("\n penalised density: the trace does not respond to its multiplier (trace "
                  "of the identity response %g); no density of trace %g\n",
                  m, N);
      std::fflush(stdout);
      run_abort();
    }
    // mu may be null when the caller does not want the multiplier.
    if (mu != nullptr) *mu = x;
    vec_axpy(Y, Y2, c, -x);
    mat_add_diag_scalar(Y, n, 0, 0.5);
  });
  mem_give_master(B);
}

void oos_dual_density_shifted(double* Y, double* mu, const double* F, const double* K,
                              const double* W, const double* V, double N, double f, double tol,
                              int n, int maxit) {
  if (f < 0.0) {
    oos_dual_density(Y, mu, F, K, W, V, N, tol, n, maxit);
    return;
  }
  double* T = mem_take_doubles_master(packed_size(n));
  mat_mult(K, K, T, n, n, n, 1.0, 0.0, 0, 0, 0);
  if (run_state.master) mat_add_diag_scalar(T, n, 0, f);
  oos_dual_density(Y, mu, F, T, W, V, N, tol, n, maxit);
  mem_give_master(T);
}

} // namespace talvero
