// Direct density solve of the idempotent model through the eigenvectors of
// its explicit Hessian, the density's derivative in the multiplier, and the
// Gauss-Newton iteration on the multiplier.
#include "analysis/mbf_models/idem_direct.hpp"

#include "analysis/mbf_models/idem_lagrangian.hpp"
#include "analysis/mbf_models/idem_support.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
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

// Eigenvalues at most this fraction of the largest magnitude count as zero.
constexpr double kZeroEigen = 9.094947017729282e-13; // 2^-40
// Floor of the Gauss-Newton eigenvalues and the step bound.
constexpr double kNewtonFloor = 0.00390625; // 2^-8
constexpr double kNewtonStep = 0.0625;      // 1/16

// Doubles of the work space: the packed Hessian, its eigenvectors and
// eigenvalues and three vectors, plus two dense c x c arrays for the
// derivative.
i64 direct_doubles(i64 c, bool deriv) { return packed_size(c) + c * c + 4 * c + (deriv ? 2 * c * c : 0); }
// The Newton iteration's own arrays.
i64 newton_doubles(i64 c) { return packed_size(c) + 2 * c * c + 7 * c; }

// Every process: stops the run with a message when `doubles` (beyond what
// is already taken) do not fit in the master's memory stack.
void require_memory(i64 doubles, int n, const char* what) {
  const bool master = run_state.master != 0;
  int fits = 1;
  if (master) {
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    const i64 need = doubles * 8 + 64 * 8; // blocks are rounded up to the alignment
    if (need > left) {
      fits = 0;
      const i64 mib = i64{1} << 20;
      std::printf("\n %s: the explicit Hessian route at n = %d (c = n(n+1)/2 = %lld) needs "
                  "%lld MiB of work space, only %lld MiB are left; give `$system memory=` at "
                  "least %lld MiB more, or use the conjugate-gradient solvers\n",
                  what, n, static_cast<long long>(packed_size(n)),
                  static_cast<long long>((need + mib - 1) / mib),
                  static_cast<long long>(left / mib),
                  static_cast<long long>((need - left + mib - 1) / mib));
      std::fflush(stdout);
    }
  }
  message(&fits, 1, MSG_INT, 0, 'b');
  if (!fits) run_stop_all();
}

// Master: r_k = 1/e_k, or 0 for an eigenvalue that counts as zero (with a
// line saying how many); with absolute != 0 the magnitudes |e_k| are used.
void inverse_eigenvalues(double* r, const double* e, i64 c, bool absolute, const char* what) {
  double top = 0.0;
  for (i64 k = 0; k < c; ++k) top = std::fmax(top, std::fabs(e[k]));
  int dropped = 0;
  for (i64 k = 0; k < c; ++k) {
    const double v = absolute ? std::fabs(e[k]) : e[k];
    if (std::fabs(v) <= kZeroEigen * top) {
      r[k] = 0.0;
      ++dropped;
    } else {
      r[k] = 1.0 / v;
    }
  }
  if (dropped > 0)
    std::printf(" %s: %d of %lld Hessian eigenvalues are zero; their directions are left out\n",
                what, dropped, static_cast<long long>(c));
}

// Master: out = -sum_k v_k (v_k.x) r_k; x is used as scratch.
void eigen_solve(double* out, double* x, const double* V, const double* r, i64 c) {
  for (i64 k = 0; k < c; ++k) out[k] = vec_dot(V + k * c, x, c) * r[k];
  vec_copy(x, out, c);
  vec_fill(out, c, 0.0);
  for (i64 k = 0; k < c; ++k)
    if (x[k] != 0.0) vec_axpy(out, V + k * c, c, -x[k]);
}

// Master: the trace multiplier x = (n/2 + Tr t_F - N)/Tr t_I; stops the run
// when the trace does not respond (Tr t_I = 0).
double trace_multiplier(const double* tI, const double* tF, int n, double N, const char* what) {
  const double m = mat_trace(tI, n, 0);
  const double x = (0.5 * n + mat_trace(tF, n, 0) - N) / m;
  if (m == 0.0 || !std::isfinite(x)) {
    if (m == 0.0)
      std::printf("\n %s: the trace of the density does not respond to its multiplier (trace "
                  "of the identity response 0); no density of trace %g\n",
                  what, N);
    else
      std::printf("\n %s: the density is not finite (a non-finite Fock matrix, multiplier or "
                  "weight)\n",
                  what);
    std::fflush(stdout);
    run_abort();
  }
  return x;
}

// Master: Y = tF + I/2 - x tI, off-diagonal elements halved.
void assemble_density(double* Y, const double* tF, const double* tI, double x, int n, i64 c) {
  vec_copy(Y, tF, c);
  mat_add_diag_scalar(Y, n, 0, 0.5);
  vec_axpy(Y, tI, c, -x);
  idem::halve_off_diagonal(Y, n);
}

// Master: Y <- (Y∘W)^2 - Y∘W, T scratch.
void masked_residual(double* Y, double* T, const double* W, int n, i64 c) {
  vec_mul(Y, Y, W, c);
  mat_mult_blocked(Y, Y, T, n, n, n, 1.0, 0.0, 0, 0, 0);
  vec_axpy(T, Y, c, -1.0);
  vec_copy(Y, T, c);
}

void set_identity(double* t, int n, i64 c) {
  vec_fill(t, c, 0.0);
  mat_add_diag_scalar(t, n, 0, 1.0);
}

} // namespace

void oos_idem_density_direct(double* Y, double* mu, const double* F, const double* A,
                             const double* W, int n, double N, double s, int flag) {
  const char* what = "direct density";
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  require_memory(direct_doubles(c, false), n, what);
  double* H = mem_take_doubles_master(direct_doubles(c, false));
  double *V = nullptr, *e = nullptr, *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
  if (master) {
    V = H + packed_size(c);
    e = V + c * c;
    t1 = e + c, t2 = t1 + c, t3 = t2 + c;
    oos_idem_hessian_matrix(H, A, W, n, s);
  }
  eig_sym_mpi(H, V, e, static_cast<int>(c));
  // The master's while the others wait: its stop ends every process.
  run_master_only([&] {
    inverse_eigenvalues(e, e, c, false, what);
    set_identity(t1, n, c);
    eigen_solve(t3, t1, V, e, c);
    vec_mul(t1, F, W, c);
    eigen_solve(t2, t1, V, e, c);
    const double x = trace_multiplier(t3, t2, n, N, what);
    assemble_density(Y, t2, t3, x, n, c);
    *mu = x;
    if (flag != 0) masked_residual(Y, t1, W, n, c);
    std::fflush(stdout);
    mem(H, 0, -1);
  });
}

void oos_idem_density_direct_deriv(double* Y, double* dY, const double* F, const double* A,
                                   const double* W, int n, double N, double s, int flag) {
  const char* what = "direct density derivative";
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  const int ci = static_cast<int>(c);
  require_memory(direct_doubles(c, true), n, what);
  double* H = mem_take_doubles_master(direct_doubles(c, true));
  double *V = nullptr, *e = nullptr, *t1 = nullptr, *t2 = nullptr, *t3 = nullptr;
  double *M1 = nullptr, *M2 = nullptr;
  if (master) {
    V = H + packed_size(c);
    e = V + c * c;
    t1 = e + c, t2 = t1 + c, t3 = t2 + c;
    M1 = t3 + c;
    M2 = M1 + c * c;
    oos_idem_hessian_matrix(H, A, W, n, s);
  }
  eig_sym_mpi(H, V, e, ci);
  // H' = sum_k v_k v_k^T / |e_k| into the storage of H.
  if (master) {
    inverse_eigenvalues(e, e, c, true, what);
    for (i64 k = 0; k < c; ++k) vec_scale(V + k * c, c, std::sqrt(e[k]));
  }
  mat_mult(V, V, H, ci, ci, ci, 1.0, 0.0, 1, -1, 0);
  double x = 0.0;
  if (master) {
    set_identity(t1, n, c);
    mat_vec_mult(H, t1, t2, ci, 0, 0, -1.0, 0.0);
    vec_mul(t1, F, W, c);
    mat_vec_mult(H, t1, t3, ci, 0, 0, -1.0, 0.0);
    x = trace_multiplier(t2, t3, n, N, what);
    assemble_density(Y, t3, t2, x, n, c);
    oos_idem_multiplier_kernel_matrix(V, t2, W, n, 0.0);
  }
  mat_mult(H, V, M1, ci, ci, ci, -1.0, 0.0, 0, 1, 1);
  if (master) oos_idem_multiplier_kernel_matrix(V, t3, W, n, 0.0);
  mat_mult(H, V, M2, ci, ci, ci, -1.0, 0.0, 0, 1, 1);
  if (!master) return;
  const double m = mat_trace(t2, n, 0);
  double* T3 = t1;
  double* T1 = e;
  if (flag != 0) vec_mul(T3, Y, W, c);
  for (i64 a = 0; a < c; ++a) {
    double* d = dY + a * c;
    const double* m1 = M1 + a * c;
    const double* m2 = M2 + a * c;
    const double dx = (mat_trace(m2, n, 0) - x * mat_trace(m1, n, 0)) / m;
    vec_copy(d, m2, c);
    vec_axpy(d, m1, c, -x);
    vec_axpy(d, t2, c, -dx);
    idem::halve_off_diagonal(d, n);
    if (flag != 0) {
      vec_mul(T1, d, W, c);
      mat_mult_blocked(T3, T1, d, n, n, n, 1.0, 0.0, 0, 0, 0);
      mat_mult_blocked(T1, T3, d, n, n, n, 1.0, 1.0, 0, 0, 0);
      vec_axpy(d, T1, c, -1.0);
    }
  }
  if (flag != 0) masked_residual(Y, t1, W, n, c);
  std::fflush(stdout);
  mem(H, 0, -1);
}

namespace {

struct IdemDirectNewtonWork {
  double *M, *U, *Jr, *Y, *G, *gp, *e, *ep, *d, *step;
};

// Master: the residual's measures and line, the gradient G = 2 Jh^T Y (Jh:
// Jr with the rows of diagonal positions halved) and, in Jr, the rows
// scaled by sqrt(1/2) there, so that 2 Jr'^T Jr' = 2 Jh^T Jr. Returns
// max|Y|, or NaN when the residual is not finite.
double newton_gradient(IdemDirectNewtonWork& w, int k, int n, i64 c) {
  const double YY = mat_trace_product(w.Y, w.Y, n, 0, 0);
  const double Ym = vec_max_abs(w.Y, c);
  const double r = std::sqrt(0.5);
  for (i64 a = 0; a < c; ++a) {
    double* col = w.Jr + a * c;
    for (int i = 0; i < n; ++i) col[idem::idx(i, i)] *= r;
  }
  vec_copy(w.step, w.Y, c);
  for (int i = 0; i < n; ++i) w.step[idem::idx(i, i)] *= r;
  for (i64 a = 0; a < c; ++a) w.G[a] = 2.0 * vec_dot(w.Jr + a * c, w.step, c);
  const double gm = vec_max_abs(w.G, c);
  std::printf("IT=%3d YY=%13.10lf Ym=%13.10lf gm=%13.10lf\n", k, YY, Ym, gm);
  std::printf("Y:\n");
  out_print_matrix(w.Y, n, 0, 0);
  std::printf("G:\n");
  out_print_matrix(w.G, static_cast<int>(c), 0, 0);
  std::fflush(stdout);
  if (!std::isfinite(YY) || !std::isfinite(gm)) {
    std::printf(" multiplier Newton iteration: the residual is not finite at iteration %d; "
                "iteration stopped\n",
                k);
    return std::nan("");
  }
  return Ym;
}

// Master: the trust step in the eigenbasis of the Gauss-Newton matrix,
// added to A as a matrix.
void newton_step(IdemDirectNewtonWork& w, double* A, int n, i64 c) {
  const int ci = static_cast<int>(c);
  for (i64 k = 0; k < c; ++k) {
    w.gp[k] = vec_dot(w.U + k * c, w.G, c);
    w.ep[k] = std::fmax(w.e[k], kNewtonFloor);
  }
  vec_trust_step_eigbasis(w.step, w.d, w.gp, w.ep, w.U, nullptr, kNewtonStep, ci, ci, 1);
  std::printf("g:\n");
  out_print_matrix(w.gp, 1, ci, 0);
  std::printf("d:\n");
  out_print_matrix(w.d, 1, ci, 0);
  std::printf("h:\n");
  out_print_matrix(w.e, 1, ci, 0);
  std::printf("C:\n");
  out_print_matrix(w.U, ci, ci, 0);
  std::fflush(stdout);
  idem::halve_off_diagonal(w.step, n);
  vec_axpy(A, w.step, c, 1.0);
}

} // namespace

void oos_idem_multiplier_newton(double* A, const double* F, const double* W, int n, int maxit,
                                double N, double s, double tol) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  const int ci = static_cast<int>(c);
  require_memory(newton_doubles(c) + direct_doubles(c, true), n, "multiplier Newton iteration");
  double* base = mem_take_doubles_master(newton_doubles(c));
  IdemDirectNewtonWork w{};
  if (master) {
    w.M = base;
    w.U = w.M + packed_size(c);
    w.Jr = w.U + c * c;
    w.Y = w.Jr + c * c;
    w.G = w.Y + c, w.gp = w.G + c, w.e = w.gp + c, w.ep = w.e + c, w.d = w.ep + c;
    w.step = w.d + c;
  }
  for (int k = 0; k < maxit; ++k) {
    oos_idem_density_direct_deriv(w.Y, w.Jr, F, A, W, n, N, s, 1);
    double Ym = 0.0;
    int halt = k < 0 ? 1 : 0;
    if (master) {
      Ym = newton_gradient(w, k, n, c);
      if (std::isnan(Ym)) halt = 1;
    }
    message(&halt, 1, MSG_INT, 0, 'b');
    if (halt) break;
    mat_mult(w.Jr, w.Jr, w.M, ci, ci, ci, 2.0, 0.0, -1, 1, 0);
    eig_sym_mpi(w.M, w.U, w.e, ci);
    if (master) {
      newton_step(w, A, n, c);
      if (Ym <= tol) k = -2 - k;
    }
    message(&k, 1, MSG_INT, 0, 'b');
  }
  mem_give_master(base);
}

} // namespace talvero
