// Gauss-Newton fit of the block rotations and orbital energies.
#include "analysis/mbf_fock/oos_rotation_solver.hpp"

#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "analysis/mbf_fock/mbfx_model_jacobians.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Largest component of a step.
constexpr double TRUST_RADIUS = 0.015625;
// Floor of the eigenvalues of J^T J: 2^-32, relative to the largest once it
// exceeds 1.
constexpr double EIGEN_FLOOR = 2.3283064365386963e-10;

// How one call runs: on every process (collective kernels and the broadcast
// of the counter) or on the caller alone, with which Jacobian and in which
// basis the residual is expressed (1 the functions', 0 the block eigenbases).
struct SolverForm {
  bool collective = false;
  bool analytic = false;
  int flag = 0;
};

// The problem, as the master sees it.
struct SolverProblem {
  double* R;
  double* e;
  const double* M;
  const double* t;
  const int* off;
  int nblk;
  double n_total, e_floor, tol;
  int maxit, print;
  int N = 0, nrot = 0, len = 0;
};

// The work space of one call: one memory-stack block.
struct SolverWork {
  double *r, *J, *V, *H, *h, *g, *step, *gp, *d, *hp, *s;
  void carve(double* base, i64 len) {
    r = base;
    J = r + len;
    V = J + len * len;
    H = V + len * len;
    h = H + len * (len + 1) / 2;
    g = h + len;
    step = g + len;
    gp = step + len;
    d = gp + len;
    hp = d + len;
    s = hp + len;
  }
  static i64 size(i64 len, i64 N) { return 2 * len * len + len * (len + 1) / 2 + 7 * len + N; }
};

// Floor mode: substitutes s_i with e_i = sqrt(s_i^2 + e_floor^2); energies
// at or below the floor are raised to it with s_i = 0.
void floor_substitutes(SolverProblem& p, SolverWork& w) {
  if (p.e_floor <= 0.0) return;
  const double f2 = p.e_floor * p.e_floor;
  for (int i = 0; i < p.N; ++i) {
    if (p.e[i] > p.e_floor) {
      w.s[i] = std::sqrt(p.e[i] * p.e[i] - f2);
    } else {
      w.s[i] = 0.0;
      p.e[i] = p.e_floor;
    }
  }
}

void residual(const SolverProblem& p, const SolverForm& form, double* r) {
  if (p.t)
    oos_idem_residual(r, p.R, p.e, p.M, p.t, p.off, p.nblk, form.flag);
  else
    oos_idem_residual_total(r, p.R, p.e, p.M, p.off, p.nblk, p.n_total, form.flag);
}

// J, with the energy columns in floor mode taken by the substitutes
// (de_i/ds_i = s_i/e_i). The step array is free until the step is formed.
void jacobian(const SolverProblem& p, const SolverForm& form, SolverWork& w) {
  oos_fit_residual_jacobian(w.J, w.step, p.R, p.e, p.M, p.t, p.n_total, p.off, p.nblk,
                            form.analytic, form.flag);
  if (p.e_floor > 0.0) {
    for (int i = 0; i < p.N; ++i)
      vec_scale(w.J + i64{p.nrot + i} * p.len, p.len, w.s[i] / p.e[i]);
  }
}

// H = J^T J and its eigenpairs (every process in the collective form).
void hessian_eigen(const SolverProblem& p, const SolverForm& form, SolverWork* w) {
  const int len = p.len;
  if (form.collective) {
    mat_mult(w ? w->J : nullptr, w ? w->J : nullptr, w ? w->H : nullptr, len, len, len, 1.0, 0.0,
             -1, 1, 0);
    eig_sym_mpi(w ? w->H : nullptr, w ? w->V : nullptr, w ? w->h : nullptr, len);
  } else {
    mat_mult_blocked(w->J, w->J, w->H, len, len, len, 1.0, 0.0, -1, 1, 0);
    eig_jacobi(w->H, w->V, w->h, len, 0);
  }
}

void print_dump(const SolverWork& w, int len) {
  std::printf("g:\n");
  out_print_matrix(w.gp, 1, len, 0);
  std::printf("d:\n");
  out_print_matrix(w.d, 1, len, 0);
  std::printf("h:\n");
  out_print_matrix(w.h, 1, len, 0);
  std::printf("C:\n");
  out_print_matrix(w.V, len, len, 0);
  std::fflush(stdout);
}

// Rotations by the first nrot step components, energies (or their floor
// substitutes) moved by the rest.
void apply_step(SolverProblem& p, const SolverWork& w) {
  mbfx_apply_block_rotations(p.R, w.step, p.off, p.nblk);
  const double* de = w.step + p.nrot;
  if (p.e_floor > 0.0) {
    const double f2 = p.e_floor * p.e_floor;
    for (int i = 0; i < p.N; ++i) {
      w.s[i] += de[i];
      p.e[i] = std::sqrt(w.s[i] * w.s[i] + f2);
    }
  } else {
    vec_axpy(p.e, de, p.N, 1.0);
  }
}

// The iteration shared by both forms; w is null on the processes other
// than the master of a collective call, which follow the broadcast counter.
// Returns the final counter: negative after convergence.
int iterate(SolverProblem& p, const SolverForm& form, SolverWork* w) {
  int it = 0;
  double gmax = 0.0;
  while (it < p.maxit) {
    if (w) {
      floor_substitutes(p, *w);
      residual(p, form, w->r);
      const double E = 0.5 * vec_dot(w->r, w->r, p.len);
      gmax = vec_max_abs(w->r, p.len);
      if (p.print >= 0) {
        std::printf(" It=%4d: E=%16.12lf g=%13.10lf\n", it, E, gmax);
        std::fflush(stdout);
      }
    }
    if (it < 0) break; // converged in the previous iteration
    if (w) {
      jacobian(p, form, *w);
      mat_vec_mult(w->J, w->r, w->g, p.len, p.len, -1, 1.0, 0.0);
    }
    hessian_eigen(p, form, w);
    if (w) {
      mat_vec_mult(w->V, w->g, w->gp, p.len, p.len, -1, 1.0, 0.0);
      oos_newton_rotation_step(w->step, w->d, w->hp, w->gp, w->h, w->V, p.len);
      // -(k+2) here becomes -(k+1) below, the number of the final line; the
      // same rule in both forms, so that a fit converged at iteration 0
      // ends with line -1 instead of starting over at 0.
      if (p.tol >= gmax) it = -it - 2;
      if (p.print > 0 && (it < 0 || it + 1 == p.maxit)) print_dump(*w, p.len);
      apply_step(p, *w);
    }
    if (form.collective) message(&it, 1, MSG_INT, 0, 'b');
    ++it;
  }
  return it;
}

// Set-up, iteration and release for both forms.
int solve(SolverProblem& p, const SolverForm& form) {
  if (p.maxit <= 0) return 1;
  const bool master = !form.collective || run_state.master;
  const int status = master ? oos_fit_setup_status(p.off, p.nblk, p.t, form.analytic) : 0;
  oos_fit_stop_on_status(status, form.collective);
  // Valid on every process now: the offsets are the same everywhere.
  oos_fit_parameter_counts(&p.nrot, &p.len, p.off, p.nblk);
  p.N = p.off[p.nblk];
  SolverWork work{};
  double* base = nullptr;
  if (master) {
    base = mem_take_doubles(SolverWork::size(p.len, p.N));
    work.carve(base, p.len);
  }
  const int it = iterate(p, form, master ? &work : nullptr);
  if (base) mem(base, 0, -1);
  return it < 0 ? 0 : 1;
}

} // namespace

bool oos_fit_parameter_counts(int* nrot, int* len, const int* off, int nblk) {
  if (nblk < 0 || !off || off[0] != 0) return false;
  i64 n_rot = 0;
  for (int b = 0; b < nblk; ++b) {
    const i64 n = off[b + 1] - off[b];
    if (n < 0) return false;
    n_rot += n * (n - 1) / 2;
  }
  *nrot = static_cast<int>(n_rot);
  *len = static_cast<int>(n_rot + off[nblk]);
  return true;
}

int oos_fit_setup_status(const int* off, int nblk, const double* t, int analytic) {
  int nrot = 0, len = 0;
  if (!oos_fit_parameter_counts(&nrot, &len, off, nblk)) {
    std::printf("\n block model fit: block offsets must start at 0 and not decrease\n");
    return 1;
  }
  if (analytic && !t) {
    std::printf("\n block model fit: the analytic Jacobian needs per-block trace targets\n");
    return 1;
  }
  return 0;
}

void oos_fit_stop_on_status(int status, int collective) {
  if (collective) message(&status, 1, MSG_INT, 0, 'b');
  if (status == 0) return;
  std::fflush(stdout);
  if (collective) run_stop_all();
  run_abort();
}

void oos_fit_residual_jacobian(double* J, double* u, const double* R, const double* e,
                               const double* M, const double* t, double n_total, const int* off,
                               int nblk, int analytic, int flag) {
  int nrot = 0, len = 0;
  oos_fit_parameter_counts(&nrot, &len, off, nblk);
  if (analytic) {
    oos_idem_residual_jacobian(J, R, e, M, t, off, nblk);
    return;
  }
  std::fill_n(u, len, 0.0);
  for (int j = 0; j < len; ++j) {
    u[j] = 1.0;
    double* col = J + i64{j} * len;
    if (t)
      oos_idem_residual_jvp_rot(col, R, e, u, u + nrot, M, t, off, nblk, flag);
    else
      oos_idem_residual_total_jvp_rot(col, R, e, u, u + nrot, M, n_total, off, nblk, flag);
    u[j] = 0.0;
  }
}

void oos_newton_rotation_step(double* step, double* d, double* hp, const double* gp,
                              const double* h, const double* V, int len) {
  if (len < 1) return;
  const double hmax = std::fabs(h[len - 1]);
  const double o = hmax < 1.0 ? EIGEN_FLOOR : EIGEN_FLOOR * hmax;
  for (int k = 0; k < len; ++k) hp[k] = std::fabs(h[k]) < o ? o : h[k];
  vec_trust_step_eigbasis(step, d, gp, hp, V, nullptr, TRUST_RADIUS, len, len, 1);
}

int oos_newton_rotation_solve(double* R, double* e, const double* M, const double* t,
                              const int* off, int nblk, double n_total, double e_floor, double tol,
                              int jac_mode, int maxit, int print) {
  SolverProblem p{R, e, M, t, off, nblk, n_total, e_floor, tol, maxit, print};
  SolverForm form;
  form.collective = true;
  form.analytic = jac_mode <= 0;
  form.flag = jac_mode > 0 ? 1 : 0;
  return solve(p, form);
}

int oos_newton_rotation_solve_serial(double* R, double* e, const double* M, const double* t,
                                     const int* off, int nblk, double n_total, double e_floor,
                                     double tol, int maxit, int print) {
  SolverProblem p{R, e, M, t, off, nblk, n_total, e_floor, tol, maxit, print};
  SolverForm form;
  form.analytic = t != nullptr;
  form.flag = 0;
  return solve(p, form);
}

} // namespace talvero
