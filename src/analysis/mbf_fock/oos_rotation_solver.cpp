// Gauss-Newton fit of the block rotations and orbital energies.
#include "analysis/mbf_fock/oos_rotation_solver.hpp"

#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "analysis/mbf_fock/mbfx_model_jacobians.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "analysis/mbf_fock/oos_trust_step.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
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

// The work space of one call (one memory-stack block); the floor-mode
// substitutes s_i follow the shared Gauss-Newton pieces.
struct SolverWork : oos_gauss_newton_work {
  double* s = nullptr;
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

// H = J^T J and its eigenpairs (every process in the collective form). The
// serial form runs the same Householder decomposition on the caller alone:
// at the orders of molecules of tens of atoms (len in the hundreds) Jacobi
// sweeps take several times longer per iteration.
void hessian_eigen(const SolverProblem& p, const SolverForm& form, SolverWork* w) {
  const int len = p.len;
  if (form.collective) {
    oos_normal_matrix_eigen(w ? *w : oos_gauss_newton_work{}, len);
  } else {
    mat_mult_blocked(w->J, w->J, w->H, len, len, len, 1.0, 0.0, -1, 1, 0);
    eig_sym(w->H, w->V, w->h, len);
  }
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
  bool finite = true;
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
      // A residual that is not finite (a vanishing energy sum) must never
      // pass the test on its largest component, which NaN does not reach:
      // the fit ends unconverged, the parameters stay as they are.
      finite = std::isfinite(E);
      if (!finite) {
        std::printf(" block model fit: the residual is not finite at iteration %d\n", it);
        std::fflush(stdout);
      }
    }
    if (it < 0) {
      // Converged in the previous iteration, unless the last step led to a
      // residual that is not finite.
      if (w && !finite) it = p.maxit;
      if (form.collective) message(&it, 1, MSG_INT, 0, 'b');
      break;
    }
    if (w) {
      if (finite) {
        jacobian(p, form, *w);
        mat_vec_mult(w->J, w->r, w->g, p.len, p.len, -1, 1.0, 0.0);
      } else {
        // The other processes are in the collective eigen-solve already:
        // give it a harmless matrix.
        vec_fill(w->J, i64{p.len} * p.len, 0.0);
        vec_fill(w->g, p.len, 0.0);
      }
    }
    hessian_eigen(p, form, w);
    if (w) {
      mat_vec_mult(w->V, w->g, w->gp, p.len, p.len, -1, 1.0, 0.0);
      oos_newton_rotation_step(w->step, w->d, w->hp, w->gp, w->h, w->V, p.len);
      if (!finite) {
        it = p.maxit - 1; // ends the loop below: not converged
      } else {
        // -(k+2) here becomes -(k+1) below, the number of the final line;
        // the same rule in both forms, so that a fit converged at iteration
        // 0 ends with line -1 instead of starting over at 0.
        if (p.tol >= gmax) it = -it - 2;
        if (p.print > 0 && (it < 0 || it + 1 == p.maxit)) oos_gauss_newton_dump(*w, p.len);
        apply_step(p, *w);
      }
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
    base = mem_take_doubles(oos_gauss_newton_size(p.len, p.N));
    static_cast<oos_gauss_newton_work&>(work) = oos_gauss_newton_carve(base, p.len);
    work.s = work.extra;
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

void oos_floored_trust_step(double* step, double* d, double* hp, const double* gp,
                            const double* h, const double* V, int len, double radius) {
  if (len < 1) return;
  const double hmax = std::fabs(h[len - 1]);
  const double o = hmax < 1.0 ? EIGEN_FLOOR : EIGEN_FLOOR * hmax;
  for (int k = 0; k < len; ++k) hp[k] = std::fabs(h[k]) < o ? o : h[k];
  vec_trust_step_eigbasis(step, d, gp, hp, V, nullptr, radius, len, len, 1);
}

void oos_newton_rotation_step(double* step, double* d, double* hp, const double* gp,
                              const double* h, const double* V, int len) {
  oos_floored_trust_step(step, d, hp, gp, h, V, len, TRUST_RADIUS);
}

void oos_gauss_newton_print(const double* gp, const double* d, const double* h, const double* V,
                            int len) {
  std::printf("g:\n");
  out_print_matrix(gp, 1, len, 0);
  std::printf("d:\n");
  out_print_matrix(d, 1, len, 0);
  std::printf("h:\n");
  out_print_matrix(h, 1, len, 0);
  std::printf("C:\n");
  out_print_matrix(V, len, len, 0);
  std::fflush(stdout);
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
