// Constrained Gauss-Newton fit of the orbital values and the check of its
// callbacks.
#include "analysis/mbf_fock/oos_gauss_newton.hpp"

#include "analysis/mbf_fock/mbfx_shell_constraints.hpp"
#include "analysis/mbf_fock/oos_orbital_value.hpp"
#include "analysis/mbf_fock/oos_rotation_solver.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The residual and its derivatives, chosen by the presence of the targets J.
struct GnModel {
  const double* P;
  const double* A;
  const double* B;
  const double* J;
  const int* offs;
  double a;
  int nblk;
  void residual(double* r, const double* x) const {
    if (J != nullptr)
      oos_diag_residual_targets(r, x, P, J, offs, nblk);
    else
      oos_diag_residual(r, x, P, A, B, offs, a, nblk);
  }
  void jvp(double* out, const double* x, const double* v) const {
    if (J != nullptr)
      oos_diag_residual_jvp_targets(out, x, v, P, J, offs, nblk);
    else
      oos_diag_residual_jvp(out, x, v, P, A, B, a, offs, nblk);
  }
  void vjp(double* out, const double* x, const double* v) const {
    if (J != nullptr)
      oos_diag_residual_vjp_targets(out, x, v, P, J, offs, nblk);
    else
      oos_diag_residual_vjp(out, x, v, P, A, B, a, offs, nblk);
  }
};

struct GnOptions {
  double b, tol, radius;
  int ctype, maxit, print;
  bool size_line; // print the size line at every print level
};

// Work space of the master, one block from the memory stack.
struct GnWork {
  double *r, *v, *s, *T, *K, *U, *H, *lam, *g, *w, *gp, *d, *h, *p;
  GnWork(double* base, int N, int L) {
    const i64 n = N, l = L;
    r = base;
    v = r + n;
    s = v + n;
    T = s + n;
    K = T + n * l;
    U = K + l * l;
    H = U + l * l;
    lam = H + l * (l + 1) / 2;
    g = lam + l;
    w = g + l;
    gp = w + l;
    d = gp + l;
    h = d + l;
    p = h + l;
  }
  static i64 size(int N, int L) {
    const i64 n = N, l = L;
    return n * l + 3 * n + 2 * l * l + l * (l + 1) / 2 + 7 * l;
  }
};

// Every process: the sizes must describe a basis, and shell averaging needs
// blocks of (L+1)^2 functions.
void check_fit_input(const int* offs, int nblk, int ctype) {
  const int N = nblk > 0 ? offs[nblk] : 0;
  const char* fault = nullptr;
  if (nblk < 1 || N < 1) {
    fault = "no atom blocks or no basis functions to fit";
  } else if (ctype == 2) {
    std::vector<int> so(static_cast<std::size_t>(N) + 1);
    if (mbfx_shell_offsets(so.data(), offs, nblk) < 0)
      fault = "shell averaging needs blocks of (L+1)^2 functions";
  }
  if (fault == nullptr) return;
  if (run_state.master) {
    std::printf("\n Gauss-Newton fit of the orbital values: %s (%d blocks, %d functions)\n",
                fault, nblk, N);
    std::fflush(stdout);
  }
  run_stop_all();
}

// The lower bound: s_k = sqrt(x_k^2 - b^2) above b, else s_k = 0 and x_k = b.
void apply_bound(double* x, double* s, int N, double b) {
  for (int k = 0; k < N; ++k) {
    if (x[k] > b) {
      s[k] = std::sqrt(x[k] * x[k] - b * b);
    } else {
      s[k] = 0.0;
      x[k] = b;
    }
  }
}

// Master, top of a pass: the reduced residual g = T^T r, E = g.g/2 and the
// iteration line; returns max |g_i|.
double reduced_residual(GnWork& wk, const GnModel& md, const double* x, int N, int L, int it,
                        int print) {
  md.residual(wk.r, x);
  double gmax = 0.0;
  for (int i = 0; i < L; ++i) {
    wk.g[i] = vec_dot(wk.T + i64{i} * N, wk.r, N);
    gmax = std::fmax(gmax, std::fabs(wk.g[i]));
  }
  const double E = 0.5 * vec_dot(wk.g, wk.g, L);
  if (!std::isfinite(E)) {
    std::printf("\n Gauss-Newton fit of the orbital values: the residual is not finite at "
                "iteration %d (a denominator of the model is zero or negative)\n",
                it);
    std::fflush(stdout);
    run_abort();
  }
  if (print >= 0) {
    std::printf(" It=%4d: E=%16.12lf g=%13.10lf\n", it, E, gmax);
    std::fflush(stdout);
  }
  return gmax;
}

// Master: K (column i = T^T J dx/ds T_i; dx/ds = s_k/x_k per function k when
// bounded) and w = K^T g.
void reduced_jacobian(GnWork& wk, const GnModel& md, const double* x, int N, int L, double b) {
  for (int i = 0; i < L; ++i) {
    const double* Ti = wk.T + i64{i} * N;
    for (int k = 0; k < N; ++k) wk.v[k] = b > 0.0 ? Ti[k] * (wk.s[k] / x[k]) : Ti[k];
    md.jvp(wk.r, x, wk.v);
    double* Ki = wk.K + i64{i} * L;
    for (int l = 0; l < L; ++l) Ki[l] = vec_dot(wk.T + i64{l} * N, wk.r, N);
  }
  for (int i = 0; i < L; ++i) wk.w[i] = vec_dot(wk.K + i64{i} * L, wk.g, L);
}

// Master: g' = U^T w, the floored eigenvalues h, and the level-shifted step
// d (eigenbasis) and p = U d (constraint space) within the radius.
void eigenbasis_step(GnWork& wk, int L, double radius) {
  for (int k = 0; k < L; ++k) wk.gp[k] = vec_dot(wk.U + i64{k} * L, wk.w, L);
  oos_floored_trust_step(wk.p, wk.d, wk.h, wk.gp, wk.lam, wk.U, L, radius);
}

void print_final(const GnWork& wk, int L) { oos_gauss_newton_print(wk.gp, wk.d, wk.lam, wk.U, L); }

// Master: x += T p, or s += T p and x = sqrt(s^2 + b^2) when bounded.
void update(GnWork& wk, double* x, int N, int L, double b) {
  double* t = b > 0.0 ? wk.s : x;
  for (int i = 0; i < L; ++i) vec_axpy(t, wk.T + i64{i} * N, N, wk.p[i]);
  if (b > 0.0)
    for (int k = 0; k < N; ++k) x[k] = std::sqrt(wk.s[k] * wk.s[k] + b * b);
}

int gauss_newton(double* x, const GnModel& md, const GnOptions& op) {
  check_fit_input(md.offs, md.nblk, op.ctype);
  const int N = md.offs[md.nblk];
  const int L = mbfx_shell_average_constraints(nullptr, nullptr, md.offs, md.nblk, op.ctype);
  const bool master = run_state.master != 0;
  double* base = nullptr;
  GnWork wk(nullptr, 0, 0);
  run_master_only([&] {
    if (op.print >= 0 || op.size_line) {
      std::printf("N=%d L=%d\n", N, L);
      std::fflush(stdout);
    }
    base = mem_take_doubles(GnWork::size(N, L));
    wk = GnWork(base, N, L);
    mbfx_shell_average_constraints(wk.T, x, md.offs, md.nblk, op.ctype);
  });
  int it = 0;
  while (it < op.maxit) {
    double gmax = 0.0;
    // The master's residual while the others wait: its stop ends every
    // process.
    run_master_only([&] {
      if (op.b > 0.0) apply_bound(x, wk.s, N, op.b);
      gmax = reduced_residual(wk, md, x, N, L, it, op.print);
      if (it >= 0) reduced_jacobian(wk, md, x, N, L, op.b);
    });
    if (it < 0) break;
    mat_mult(wk.K, wk.K, wk.H, L, L, L, 1.0, 0.0, -1, 1, 0);
    eig_sym_mpi(wk.H, wk.U, wk.lam, L);
    if (master) {
      eigenbasis_step(wk, L, op.radius);
      if (gmax <= op.tol) it = -2 - it;
      if ((it < 0 || it + 1 == op.maxit) && op.print > 0) print_final(wk, L);
      update(wk, x, N, L, op.b);
    }
    message(&it, 1, MSG_INT, 0, 'b');
    ++it;
  }
  if (master) mem(base, 0, -1);
  return it >= 0 ? 1 : 0;
}

} // namespace

int oos_gauss_newton_fit(double* x, const double* P, const double* A, const double* B,
                         const double* J, const int* offs, double a, double b, double tol,
                         int nblk, int ctype, int maxit, int print) {
  const GnModel md{P, A, B, J, offs, a, nblk};
  return gauss_newton(x, md, {b, tol, 0.0625, ctype, maxit, print, false});
}

int oos_gauss_newton_fit_fine(const void* /*unused*/, double* x, const double* P,
                              const double* A, const double* B, const double* J, double a,
                              double b, double tol, const int* offs, int nblk, int ctype,
                              int maxit, int print) {
  const GnModel md{P, A, B, J, offs, a, nblk};
  return gauss_newton(x, md, {b, tol, 0.015625, ctype, maxit, print, true});
}

void oos_check_jacobian_transpose(const double* x, const double* P, const double* A,
                                  const double* B, const double* J, const int* offs, double a,
                                  int nblk) {
  if (nblk < 1 || offs[nblk] < 1) return;
  const int N = offs[nblk];
  const GnModel md{P, A, B, J, offs, a, nblk};
  const i64 nn = i64{N} * N;
  MemDoubles work(2 * nn + N);
  double* M1 = work.data();
  double* M2 = M1 + nn;
  double* e = M2 + nn;
  vec_fill(e, N, 0.0);
  for (int k = 0; k < N; ++k) {
    e[k] = 1.0;
    md.jvp(M1 + i64{k} * N, x, e);
    md.vjp(M2 + i64{k} * N, x, e);
    e[k] = 0.0;
  }
  // The labels go with the matrices, which only the master prints.
  const bool master = run_state.master != 0;
  if (master) std::printf("G:\n");
  out_print_matrix(M1, N, N, 0);
  if (master) std::printf("G:\n");
  out_print_matrix(M2, N, N, 0);
  mat_transpose_combine(M1, M2, N, 1.0, -1.0);
  if (master) std::printf("max=%5.0e\n", vec_max_abs(M1, nn));
  out_print_matrix(M1, N, N, 0);
  std::fflush(stdout);
}

} // namespace talvero
