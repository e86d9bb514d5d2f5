// Trace-target fit of the block model: the reduced energy of the targets,
// its adjoint gradient and Hessian, the Newton iteration over a target
// parametrisation and the difference check.
#include "analysis/mbf_fock/oos_trace_target_fit.hpp"

#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "analysis/mbf_fock/mbfx_model_jacobians.hpp"
#include "analysis/mbf_fock/mbfx_model_products.hpp"
#include "analysis/mbf_fock/oos_fit_common.hpp"
#include "analysis/mbf_fock/oos_rotation_solver.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Also the offset of row n in packed storage, where (b, h) with b >= h lies at tri(b) + h.
i64 oos_trace_target_fit_tri(i64 n) { return n * (n + 1) / 2; }

void print_labelled(const char* label, const double* a, int n, int m) {
  std::printf("%s\n", label);
  out_print_matrix(a, n, m, 0);
}

// Work space of the reduced objective on the master.
struct TraceTargetWork {
  double* J;      // len x len
  double* V;      // eigenvectors of J^T J
  double* P;      // packed regularised inverse of J^T J
  double* h;      // eigenvalues
  double* hc;     // floored eigenvalues
  double* y;      // -P grad_x L
  double* lambda; // J y
  double* gL;     // grad_x L
  double* Lxt;    // len x nblk: d(grad_x L)/dt
  double* rt;     // len x nblk: dr/dt
  double* A;      // len x nblk: J^T r_t, then d2L/dx2 X, then (lambda.r_xx) X
  double* X;      // len x nblk: dx*/dt
  double* u;      // len: unit directions
};

// First-order arrays: r_t, L_xt and J (master).
void first_order_arrays(const TraceTargetWork& w, const double* R, const double* e,
                        const double* M, const double* t, const int* off, int nblk, int jac_mode,
                        const OosFitSizes& z) {
  const i64 len = z.len;
  // The mode also fixes the basis of the residual. J and r_t have to come from the same branch
  // because they meet in J^T r_t, and lambda = J y is later contracted with derivatives of r.
  if (jac_mode == 0) {
    oos_idem_residual_trace_jacobian(w.rt, R, e, M, t, off, nblk);
    oos_density_trace_slope_jacobian(w.Lxt, R, e, M, off, nblk);
    oos_idem_residual_jacobian(w.J, R, e, M, t, off, nblk);
    return;
  }
  vec_fill(w.u, nblk, 0.0);
  for (int h = 0; h < nblk; ++h) {
    w.u[h] = 1.0;
    oos_idem_residual_trace_jvp(w.rt + h * len, R, e, M, t, w.u, off, nblk, 1);
    double* c = w.Lxt + h * len;
    oos_density_trace_slope_vjp_rot(c, c + z.nrot, R, e, M, w.u, off, nblk);
    w.u[h] = 0.0;
  }
  // w.u changes from unit target vector to scratch for the unit parameter vectors, which is
  // possible because the loop above is finished with it.
  oos_residual_jacobian_columns(w.J, w.u, R, e, M, t, 0.0, off, nblk, 1);
}

// Ht(h, b) and Ht(b, h) += s_b for b != h, Ht(h, h) += 2 s_h.
void add_row_and_column(double* Ht, const double* s, int h, int nblk) {
  for (int b = 0; b < nblk; ++b) {
    // The larger index selects the packed row. For nblk = 3 and h = 1 the values s go to positions
    // 1, 2 and 4, that is (1, 0), (1, 1) and (2, 1). The diagonal is met in one call only, so it
    // takes both halves of W^T X + X^T W there.
    const i64 at = b > h ? oos_trace_target_fit_tri(b) + h : oos_trace_target_fit_tri(h) + b;
    Ht[at] += b == h ? 2.0 * s[b] : s[b];
  }
}

// The second-order terms of the constraint (master): Ht += lambda.r_tt +
// W^T X + X^T W (W = lambda.r_xt), and A = (lambda.r_xx) X.
void constraint_second_order(double* Ht, const TraceTargetWork& w, const double* R,
                             const double* e, const double* M, const double* t, const int* off,
                             int nblk, int jac_mode, const OosFitSizes& z) {
  const int len = z.len;
  const int flag = jac_mode != 0 ? 1 : 0;
  oos_trace_curvature(Ht, w.lambda, R, e, off, nblk, flag);
  if (jac_mode == 0) {
    MemDoubles work(i64{len} * nblk + oos_trace_target_fit_tri(len));
    double* W = work.data();
    double* K = W + i64{len} * nblk;
    oos_trace_slope_jacobian(W, R, e, w.lambda, M, t, off, nblk);
    // Neither product is symmetric alone, but their sum is, so both have to be accumulated before
    // the packed Ht is meaningful.
    mat_mult_blocked(W, w.X, Ht, nblk, len, nblk, 1.0, 1.0, -1, 1, 0);
    mat_mult_blocked(w.X, W, Ht, nblk, len, nblk, 1.0, 1.0, -1, 1, 0);
    oos_idem_residual_hessian(K, R, e, w.lambda, M, t, off, nblk);
    mat_mult_blocked(K, w.X, w.A, len, len, nblk, 1.0, 0.0, 0, 1, 1);
    return;
  }
  MemDoubles s(nblk);
  for (int h = 0; h < nblk; ++h) {
    const double* Xh = w.X + i64{h} * len;
    // s is column h of W^T X, obtained as a derivative along X_h without forming W.
    oos_trace_slope_jvp_rot(s.data(), R, e, Xh, Xh + z.nrot, w.lambda, M, t, off, nblk, flag);
    add_row_and_column(Ht, s.data(), h, nblk);
  }
  for (int h = 0; h < nblk; ++h) {
    const double* Xh = w.X + i64{h} * len;
    double* Ah = w.A + i64{h} * len;
    // Replaces A, so the earlier contents must already have been multiplied into Ht by the caller.
    oos_idem_residual_hvp_rot(Ah, Ah + z.nrot, R, e, Xh, Xh + z.nrot, w.lambda, M, t, off, nblk,
                              flag);
  }
}

} // namespace

// With X = -P J^T r_t, y = -P grad_x L and lambda = J y, the gradient is L_t + r_t^T lambda, which
// needs no X. The Hessian does need X: it adds L_tx X and its transpose, X^T L_xx X and the
// second-order terms of the residual weighted by lambda. R and e are expected to solve the block
// model for the given t.
void oos_trace_target_objective(double* E, double* Gt, double* Ht, const double* R,
                                const double* e, const double* M, const double* t,
                                const int* off, int nblk, int jac_mode) {
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  const int len = z.len;
  // An empty model has energy 0; Gt and Ht are left untouched. All processes return here together,
  // before any message.
  if (len <= 0) {
    if (run_state.master) *E = 0.0;
    return;
  }
  const i64 L2 = i64{len} * len, LB = i64{len} * nblk;
  double* work = mem_take_doubles_master(2 * L2 + oos_trace_target_fit_tri(len) + 6 * i64{len} + 5 * LB);
  // The braces set every pointer to null, and they stay null on a process that received no work
  // space, so the collective calls below can be given the same expressions everywhere.
  TraceTargetWork w{};
  if (work) {
    w.J = work;
    w.V = w.J + L2;
    w.P = w.V + L2;
    w.h = w.P + oos_trace_target_fit_tri(len);
    w.hc = w.h + len;
    w.y = w.hc + len;
    w.lambda = w.y + len;
    w.gL = w.lambda + len;
    w.u = w.gL + len;
    w.Lxt = w.u + len;
    w.rt = w.Lxt + LB;
    w.A = w.rt + LB;
    w.X = w.A + LB;
  }
  const bool master = run_state.master != 0;
  const int flag = jac_mode != 0 ? 1 : 0;
  if (master) {
    oos_model_density_dot(E, R, e, M, M, t, off, nblk);
    oos_density_dot_vjp_rot(w.gL, w.gL + z.nrot, R, e, M, M, t, off, nblk);
    first_order_arrays(w, R, e, M, t, off, nblk, jac_mode, z);
  }
  oos_regularized_normal_inverse(w.P, w.V, w.h, w.hc, w.J, len, 0x1p-40, 0x1p-40, 0x1p-80);
  if (master) {
    oos_density_trace_slope(Gt, R, e, M, off, nblk);
    mat_vec_mult(w.P, w.gL, w.y, len, len, 0, -1.0, 0.0);
    mat_vec_mult(w.J, w.y, w.lambda, len, len, 1, 1.0, 0.0);
    // Adds r_t^T lambda onto the L_t already in Gt, so the slope has to be written first and
    // lambda has to be complete.
    oos_trace_slope(Gt, w.lambda, R, e, M, t, off, nblk, flag);
  }
  // Whether Ht is wanted is decided by the master's pointer alone. The answer is broadcast because
  // the mat_mult calls below are entered by all processes, and a process taking another branch
  // would leave them waiting.
  int want = master && Ht ? 1 : 0;
  message(&want, 1, MSG_INT, 0, 'b');
  if (want) {
    // A is used three times, and each content has to be consumed before the next is written: J^T
    // r_t goes into X, L_xx X into the first X^T A, and (lambda . r_xx) X into the last one.
    mat_mult(w.J, w.rt, w.A, len, len, nblk, 1.0, 0.0, -1, 1, 1);
    mat_mult(w.P, w.A, w.X, len, len, nblk, -1.0, 0.0, 0, 1, 1);
    // beta = 0 clears whatever Ht held; everything after this adds to it.
    mat_mult(w.Lxt, w.X, Ht, nblk, len, nblk, 1.0, 0.0, -1, 1, 0);
    mat_mult(w.X, w.Lxt, Ht, nblk, len, nblk, 1.0, 1.0, -1, 1, 0);
    if (master)
      for (int h = 0; h < nblk; ++h) {
        const double* Xh = w.X + i64{h} * len;
        double* Ah = w.A + i64{h} * len;
        oos_density_energy_hvp_rot(Ah, Ah + z.nrot, R, e, Xh, Xh + z.nrot, M, t, off, nblk);
      }
    mat_mult(w.X, w.A, Ht, nblk, len, nblk, 1.0, 1.0, -1, 1, 0);
    if (master) constraint_second_order(Ht, w, R, e, M, t, off, nblk, jac_mode, z);
    mat_mult(w.X, w.A, Ht, nblk, len, nblk, 1.0, 1.0, -1, 1, 0);
  }
  mem_give_master(work);
}

// Newton iteration in v with t = t0 + S v, S packed symmetric. The chain rule gives S Gt for the
// gradient and S Ht S for the Hessian. Returns 0 when converged and 1 otherwise, including maxit
// <= 0, where the loop is not entered.
int oos_trace_target_newton(double* R, double* e, const double* M, double* t, const double* t0,
                            const double* S, double gtol, double* v, const int* off, int nblk,
                            int jac_mode, int maxit) {
  const int n = nblk > 0 ? nblk : 0;
  const i64 nn = i64{n} * n;
  double* work = mem_take_doubles_master(6 * i64{n} + 2 * oos_trace_target_fit_tri(n) + 2 * nn + 1);
  double* Gt = work;
  double* gv = oos_at(Gt, n);
  double* h = oos_at(gv, n);
  double* hc = oos_at(h, n);
  double* d = oos_at(hc, n);
  double* step = oos_at(d, n);
  double* Ht = oos_at(step, n);
  double* Hv = oos_at(Ht, oos_trace_target_fit_tri(n));
  double* B = oos_at(Hv, oos_trace_target_fit_tri(n));
  double* V = oos_at(B, nn);
  const bool master = run_state.master != 0;
  int it = 0, converged = 0;
  double E = 0.0;
  while (it < maxit) {
    if (master) {
      vec_copy(t, t0, n);
      mat_vec_mult(S, v, t, n, n, 0, 1.0, 1.0);
    }
    // The inner fit is solved 2^16 times tighter than gtol, because the adjoint gradient presumes
    // a solved model: gtol = 2^-10 asks for 2^-26. R and e carry over as the starting point of the
    // next solve, and print = -1 suppresses its iteration lines.
    oos_newton_rotation_solve(R, e, M, t, off, nblk, 0.0, 0.0, gtol * 0x1p-16, jac_mode, 1024, -1);
    oos_trace_target_objective(&E, Gt, Ht, R, e, M, t, off, nblk, jac_mode);
    double gmax = 0.0;
    int bad = 0;
    if (master) {
      mat_vec_mult(S, Gt, gv, n, n, 0, 1.0, 0.0);
      mat_mult_blocked(Ht, S, B, n, n, n, 1.0, 0.0, 0, 0, 1);
      mat_mult_blocked(S, B, Hv, n, n, n, 1.0, 0.0, 0, 1, 0);
      gmax = vec_max_abs(gv, n);
      std::printf("It=%3d: E=%16.12lf g=%13.10lf\n", it, E, gmax);
      bad = std::isfinite(E) && vec_all_finite(gv, n) && vec_all_finite(Hv, oos_trace_target_fit_tri(n)) ? 0 : 1;
      // On the closing pass, where it is negative, no message is given since that pass decides
      // nothing.
      if (bad && it >= 0) std::printf("\n trace target fit: the gradient or Hessian is not finite\n");
      std::fflush(stdout);
    }
    // The closing pass ends here, after t, R, e and the printed energy have been brought to the
    // final v. All processes share it, so they leave together without the broadcast below.
    if (it < 0) break;
    message(&bad, 1, MSG_INT, 0, 'b');
    if (bad) {
      converged = 0;
      break;
    }
    eig_sym_mpi(Hv, V, h, n);
    if (master) {
      mat_vec_mult(V, gv, d, n, n, -1, 1.0, 0.0); // g' in d until the step
      const double hmax = n > 0 ? std::fabs(h[n - 1]) : 0.0;
      const double c = hmax < 1.0 ? 0x1p-24 : 0x1p-24 * hmax;
      // Only eigenvalues close to zero are replaced, and by a positive floor; larger negative ones
      // keep their sign. With h[n - 1] = 4 the floor is 2^-22, about 2.4e-7: -1e-9 becomes 2.4e-7
      // and -0.5 stays.
      for (int k = 0; k < n; ++k) hc[k] = std::fabs(h[k]) < c ? c : h[k];
      // The step routine writes d, while g' is its input and is printed afterwards, so g' needs
      // storage of its own.
      double* gq = Gt; // Gt is not needed any more in this iteration
      vec_copy(gq, d, n);
      vec_trust_step_eigbasis(step, d, gq, hc, V, nullptr, 0.125, n, n, 1);
      if (!vec_all_finite(step, n)) {
        std::printf("\n trace target fit: the Newton step is not finite; iteration stopped\n");
        converged = 0;
        // Setting it to maxit ends the loop on every process after the broadcast and also keeps
        // the non-finite step out of v.
        it = maxit;
      } else if (gtol >= gmax) {
        // Marks convergence so that one more pass follows: at it = 3 this gives -5, the increment
        // makes it -4, and the loop runs again, prints It= -4 and stops. Being below maxit, it
        // still lets the step into v.
        it = -2 - it;
        converged = 1;
      }
      print_labelled("g:", gq, 1, n);
      print_labelled("d:", d, 1, n);
      print_labelled("h:", h, 1, n);
      print_labelled("C:", V, n, n);
      std::fflush(stdout);
      if (it < maxit) vec_axpy(v, step, n, 1.0);
    }
    // Only the master has changed it, and the loop condition has to come out the same on all
    // processes.
    message(&it, 1, MSG_INT, 0, 'b');
    ++it;
  }
  message(&converged, 1, MSG_INT, 0, 'b');
  mem_give_master(work);
  return converged ? 0 : 1;
}

void oos_trace_target_objective_check(double* R, double* e, const double* M, double* t,
                                      const int* off, int nblk, int jac_mode) {
  const int n = nblk > 0 ? nblk : 0;
  double* work = mem_take_doubles_master(oos_trace_target_fit_tri(n) + 4 * i64{n} + 1);
  double* Ht = work;
  double* Gt = oos_at(Ht, oos_trace_target_fit_tri(n));
  double* Gp = oos_at(Gt, n);
  double* Gm = oos_at(Gp, n);
  double* row = oos_at(Gm, n);
  const bool master = run_state.master != 0;
  auto solve = [&] {
    // A much tighter tolerance than the displacement of 2^-12 is needed, since the differences
    // below multiply any leftover solver error by 2048.
    oos_newton_rotation_solve(R, e, M, t, off, nblk, 0.0, 0.0, 0x1p-40, jac_mode, 1024, 0);
  };
  double E = 0.0, Ep = 0.0, Em = 0.0;
  solve();
  oos_trace_target_objective(&E, Gt, Ht, R, e, M, t, off, nblk, jac_mode);
  if (master) {
    std::printf("E = %15.10lf\n", E);
    print_labelled("u:", Gt, n, 1);
    print_labelled("v:", Ht, n, 0);
    std::fflush(stdout);
  }
  for (int i = 0; i < n; ++i) {
    const double t0 = master ? t[i] : 0.0;
    if (master) t[i] = t0 + 0x1p-12;
    solve();
    // The null Ht skips the Hessian: the energies and gradients at the two displaced targets are
    // enough, the first checking Gt and the second Ht.
    oos_trace_target_objective(&Ep, Gp, nullptr, R, e, M, t, off, nblk, jac_mode);
    if (master) t[i] = t0 - 0x1p-12;
    solve();
    oos_trace_target_objective(&Em, Gm, nullptr, R, e, M, t, off, nblk, jac_mode);
    // Skipping is possible only from here on, after the collective solves and evaluations for both
    // displacements.
    if (!master) continue;
    t[i] = t0;
    std::printf("u(%2d) = %12.8lf (%12.8lf)\n", i + 1, Gt[i], Gt[i] - (Ep - Em) * 0.5 * 4096.0);
    // Expands row i of the packed Ht to n plain values, so that it can be compared entry by entry
    // with the difference of the two gradients.
    mat_block_copy(Ht, row, n, n, 0, i, 0, 1, n, 1);
    std::printf("v:");
    out_print_matrix(row, 1, n, 0);
    for (int b = 0; b < n; ++b) row[b] -= (Gp[b] - Gm[b]) * 2048.0;
    std::printf("  ");
    out_print_matrix(row, 1, n, 0);
    std::fflush(stdout);
  }
  mem_give_master(work);
}

} // namespace talvero
