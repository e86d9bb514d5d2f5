// Matrix fit of the block model: the penalised energy of the model density
// as a function of the input matrix, its adjoint gradient, a Newton
// iteration with a difference Hessian, and the two difference checks.
#include "analysis/mbf_fock/oos_matrix_fit.hpp"

#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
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
#include "numeric/linear_algebra/traces.hpp"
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

constexpr double kOosMatrixFitStep = 1.0 / 4096.0; // 2^-12

// Length of a packed symmetric matrix of order n, and also the offset of row n in it: element
// (k,l) with l <= k sits at tri(k) + l, so (3,1) is entry 6 + 1 = 7. The argument is 64-bit
// because the Newton iteration also calls it with the packed length itself as the order.
i64 oos_matrix_fit_tri(i64 n) { return n * (n + 1) / 2; }

// The total-target solve has no analytic Jacobian: without per-block
// targets jac_mode must be positive. The master decides (the workers'
// target pointers need not be set), every process stops together.
void require_column_jacobian(const double* t, int jac_mode, const char* where) {
  // A worker leaves bad at 0 whatever its own t holds; the broadcast then replaces it with the
  // master's verdict, so no process goes on alone into a collective call.
  int bad = run_state.master && !t && jac_mode <= 0 ? 1 : 0;
  message(&bad, 1, MSG_INT, 0, 'b');
  if (!bad) return;
  if (run_state.master) {
    std::printf("\n %s: without per-block trace targets the Jacobian mode must be positive "
                "(got %d)\n",
                where, jac_mode);
    std::fflush(stdout);
  }
  run_stop_all();
}

} // namespace

// E = Tr(S D) + w1 Tr((D^2 - D)^2) + w2 Tr((M - S)^2) + w3 sum_i (e_i - 1/2)^2, with D the model
// density at the R and e refitted to M. G is the packed gradient by M per element of the full
// matrix, so an off-diagonal entry holds the derivative by one of its two mirror elements.
// Collective: the solve, the products and the adjoint run on every process, while E and G are set
// on the master.
void oos_matrix_fit_objective(double* E, double* G, const double* M, const double* S, double* R,
                              double* e, double n_total, double w1, double w2, double w3,
                              double tol, const int* off, int nblk, int jac_mode) {
  require_column_jacobian(nullptr, jac_mode, "matrix fit");
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  const int N = z.N;
  const i64 T = oos_matrix_fit_tri(N);
  // The refit comes first because both the density and the adjoint gradient below take R and e as
  // the solution belonging to this M.
  oos_newton_rotation_solve(R, e, M, nullptr, off, nblk, n_total, 0.0, tol, jac_mode, 1024, 0);

  double* work = mem_take_doubles_master(3 * T + N + 1);
  double* D = work;
  double* B = oos_at(D, T);
  double* W = oos_at(B, T);
  double* u = oos_at(W, T);
  double Ev = 0.0;
  const bool master = run_state.master != 0;
  if (master) {
    mbfx_block_denominator_density_global(D, M, R, e, off, nblk, n_total, 1);
    Ev = mat_trace_product(S, D, N, 0, 0);
    // W starts as S, the derivative of Tr(S D); the two products below add to it with factor 1 on
    // the old content.
    vec_copy(W, S, T);
  }
  // B = D^2 - D commutes with D: B D and D B are the same symmetric matrix.
  mat_mult(D, D, B, N, N, N, 1.0, 0.0, 0, 0, 0);
  if (master) {
    // B turns from D^2 into D^2 - D, which vanishes for an idempotent D. As B is symmetric, Tr(B
    // B) is the sum of its squared elements.
    vec_axpy(B, D, T, -1.0);
    Ev += w1 * mat_trace_product(B, B, N, 0, 0);
  }
  // The penalty's derivative is 2 w1 (B D + D B - B), collected in three steps. For a 1 x 1
  // density D = 0.9, B = -0.09 and the sum is 2 w1 (-0.162 + 0.09) = -0.144 w1, equal to 2 w1 B
  // (2D - 1).
  mat_mult(B, D, W, N, N, N, 2.0 * w1, 1.0, 0, 0, 0);
  mat_mult(D, B, W, N, N, N, 2.0 * w1, 1.0, 0, 0, 0);
  if (master) {
    vec_axpy(W, B, T, -2.0 * w1); // W = dE/dD of the first two terms
    // u holds e - 1/2 until its square has entered E; only then is it scaled to the derivative 2
    // w3 (e - 1/2), which the adjoint takes as the direct dependence on the orbital energies.
    for (int i = 0; i < N; ++i) u[i] = e[i] - 0.5;
    Ev += w3 * vec_dot(u, u, N);
    vec_scale(u, N, 2.0 * w3);
  }
  oos_adjoint_matrix_grad(G, R, e, u, W, M, n_total, nullptr, off, nblk, jac_mode);
  if (master) {
    // B is free again and now takes M - S. This term depends on M directly, without the fit, so
    // its gradient is added after the adjoint has filled G.
    vec_copy(B, M, T);
    vec_axpy(B, S, T, -1.0);
    Ev += w2 * mat_trace_product(B, B, N, 0, 0);
    vec_axpy(G, B, T, 2.0 * w2);
    *E = Ev;
  }
  mem_give_master(work);
}

// Gradient by M of L = Tr(D S) + c.e with R and e following M. Instead of refitting for each
// element of M, one multiplier vector lambda is found from J^T lambda = -dL/dx, and G is the
// explicit derivative at fixed R and e plus lambda times the residual's derivative by M. R and e
// must already solve the fit for this M.
void oos_adjoint_matrix_grad(double* G, const double* R, const double* e, const double* c,
                             const double* S, const double* M, double n_total, const double* t,
                             const int* off, int nblk, int jac_mode) {
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  const int len = z.len;
  if (len <= 0) return;
  const i64 L2 = i64{len} * len;
  // J and V take len^2 each, P is packed, and five vectors of len follow. The workers get null
  // pointers for all of them through oos_at.
  double* work = mem_take_doubles_master(2 * L2 + oos_matrix_fit_tri(len) + 5 * i64{len});
  double* J = work;
  double* V = oos_at(J, L2);
  double* P = oos_at(V, L2);
  double* h = oos_at(P, oos_matrix_fit_tri(len));
  double* hc = oos_at(h, len);
  double* d = oos_at(hc, len);
  double* lambda = oos_at(d, len);
  double* y = oos_at(lambda, len);
  const bool master = run_state.master != 0;
  // The same flag goes into the Jacobian and into the residual product at the end: lambda weights
  // residual components, so both must use one representation of the residual.
  const int flag = jac_mode != 0 ? 1 : 0;
  if (master) {
    // The analytic Jacobian exists for block targets alone. In the other branch y is mere scratch;
    // it gets its real content after the inverse is formed.
    if (jac_mode == 0 && t)
      oos_idem_residual_jacobian(J, R, e, M, t, off, nblk);
    else
      oos_residual_jacobian_columns(J, y, R, e, M, t, n_total, off, nblk, flag);
    // d is dL/dx in parameter order, rotation angles first and the N orbital energies from nrot
    // on; a given c therefore adds to the second part.
    if (t)
      oos_density_dot_vjp_rot(d, d + z.nrot, R, e, S, M, t, off, nblk);
    else
      oos_density_dot_total_vjp_rot(d, d + z.nrot, R, e, S, M, n_total, off, nblk);
    if (c) vec_axpy(d + z.nrot, c, z.N, 1.0);
  }
  // Outside the master test because it is collective. Eigenvalues of J^T J are squared singular
  // values of J, so the relative floor 2^-36 acts on singular values below 2^-18 of the largest
  // and keeps nearly singular directions from blowing up lambda.
  oos_regularized_normal_inverse(P, V, h, hc, J, len, 0x1p-36, 0x1p-36, 0x1p-72);
  if (master) {
    // Two products replace a solve with J^T. With a single parameter, J = 2 and d = 3 give P =
    // 1/4, y = -0.75 and lambda = -1.5 = -d/J.
    mat_vec_mult(P, d, y, len, len, 0, -1.0, 0.0);
    mat_vec_mult(J, y, lambda, len, len, 1, 1.0, 0.0); // lambda = -J^-T dL/dx
    if (t) {
      oos_density_response(G, S, R, e, off, nblk);
      oos_idem_residual_fock_vjp(G, M, lambda, R, e, t, off, nblk, flag);
    } else {
      oos_density_response_total(G, S, R, e, off, nblk);
      oos_idem_residual_total_fock_vjp(G, M, lambda, R, e, off, n_total, nblk, flag);
    }
  }
  mem_give_master(work);
}

// Newton iteration on the packed entries of M. Each full pass needs 2T + 1 objective evaluations,
// each with its own refit, T = N(N+1)/2: 21 for N = 4. Returns 0 when the largest gradient entry
// fell below gtol, otherwise 1. With maxit = 1 it evaluates and tests the gradient but leaves M as
// it is.
int oos_matrix_fit_newton(double* M, const double* S, double* R, double* e, const int* off,
                          int nblk, double n_total, double w1, double w2, double w3, double tol,
                          double gtol, int jac_mode, int maxit) {
  if (maxit <= 0) return 1;
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  const int N = z.N;
  const int T = static_cast<int>(oos_matrix_fit_tri(N));
  double* work = mem_take_doubles_master(oos_matrix_fit_tri(T) + 7 * i64{T} + i64{T} * T);
  double* G = work;
  double* Gp = oos_at(G, T);
  double* Gm = oos_at(Gp, T);
  double* h = oos_at(Gm, T);
  double* step = oos_at(h, T);
  double* gq = oos_at(step, T);
  double* d = oos_at(gq, T);
  double* H = oos_at(d, T);
  double* C = oos_at(H, oos_matrix_fit_tri(T)); // difference columns, then the eigenvectors
  const bool master = run_state.master != 0;
  int it = 0, converged = 0;
  double E = 0.0, gmax = 0.0;
  for (;;) {
    oos_matrix_fit_objective(&E, G, M, S, R, e, n_total, w1, w2, w3, tol, off, nblk, jac_mode);
    if (master) {
      oos_print_fit_blocks(R, e, off, nblk);
      gmax = vec_max_abs(G, T);
      std::printf("\nIT=%3d: E = %16.10lf g = %12.10lf\n", it, E, gmax);
      std::fflush(stdout);
      oos_print_labelled("g:", G, N, 0);
      // Setting it to maxit is the stop signal: the broadcast below carries it to the workers,
      // which cannot see E or G.
      if (!std::isfinite(E) || !vec_all_finite(G, T)) {
        std::printf("\n matrix fit: the energy or gradient is not finite; iteration stopped\n");
        converged = 0;
        it = maxit;
      } else if (maxit == 1) {
        converged = gtol > gmax ? 1 : 0;
        it = -1;
      }
      std::fflush(stdout);
    }
    message(&it, 1, MSG_INT, 0, 'b');
    if (it < 0 || it >= maxit) break;

    // All processes walk the same loops since every objective call is collective; the displacement
    // itself happens on the master, which holds M.
    for (int k = 0; k < N; ++k)
      for (int l = 0; l <= k; ++l) {
        const i64 j = oos_matrix_fit_tri(k) + l;
        const double m0 = master ? M[j] : 0.0;
        if (master) M[j] = m0 + kOosMatrixFitStep;
        oos_matrix_fit_objective(&E, Gp, M, S, R, e, n_total, w1, w2, w3, tol, off, nblk,
                                 jac_mode);
        if (master) M[j] = m0 - kOosMatrixFitStep;
        oos_matrix_fit_objective(&E, Gm, M, S, R, e, n_total, w1, w2, w3, tol, off, nblk,
                                 jac_mode);
        if (master) {
          M[j] = m0;
          // A central difference divides by 2h, a factor of 2048. An off-diagonal packed entry
          // moves two mirror elements at once, hence 1024 for the derivative by one of them. As G
          // follows the same convention, the columns form a symmetric matrix up to difference
          // error.
          const double f = l == k ? 2048.0 : 1024.0;
          double* col = C + j * T;
          for (int p = 0; p < T; ++p) col[p] = (Gp[p] - Gm[p]) * f;
        }
      }
    // The columns are packed into H first, because the eigensolver writes the eigenvectors over C.
    if (master) mat_block_copy(H, C, T, T, 0, 0, 0, T, T, 0);
    eig_sym_mpi(H, C, h, T);
    if (master) {
      mat_vec_mult(C, G, gq, T, T, -1, 1.0, 0.0);
      vec_trust_step_eigbasis(step, d, gq, h, C, nullptr, 0.03125, T, T, 1);
      oos_print_labelled("g:", gq, 1, T);
      oos_print_labelled("d:", d, 1, T);
      oos_print_labelled("h:", h, 1, T);
      oos_print_labelled("C:", C, T, T);
      if (!vec_all_finite(step, T)) {
        std::printf("\n matrix fit: the Newton step is not finite; iteration stopped\n");
        converged = 0;
        it = maxit;
      } else {
        // Diagonal entries move by the full step, off-diagonal ones by half.
        mat_packed_scale_diag(step, N, 2.0);
        // H and G are per full element, so an off-diagonal packed entry has twice the gradient
        // and, with itself, four times the curvature; its Newton step is thus half the solved one.
        // The doubled diagonal and the common factor 0.5 do this: a solved 0.02 moves a diagonal
        // entry by 0.02, an off-diagonal one by 0.01.
        vec_axpy(M, step, T, 0.5);
        // gmax belongs to M before this step. A negative it marks convergence yet passes the test
        // below, so the loop runs the objective once more, refitting R and e to the final M, and
        // then leaves: convergence at it = 3 shows up as a last line with IT = -3. Pass 0 uses -1,
        // since -0 would not be negative.
        if (gtol > gmax) {
          converged = 1;
          it = it == 0 ? -1 : -it;
        } else {
          ++it;
        }
      }
      std::fflush(stdout);
    }
    // The master alone knows gmax: the decision to go on is shared here.
    message(&it, 1, MSG_INT, 0, 'b');
    if (it >= maxit) break;
  }
  // Workers still hold 0 here; the broadcast gives every process the same return value.
  message(&converged, 1, MSG_INT, 0, 'b');
  mem_give_master(work);
  return converged ? 0 : 1;
}

// Compares G with central differences of E for each packed entry and prints, from the same
// displaced runs, the matching row of the difference Hessian.
void oos_matrix_fit_gradient_check(double* M, const double* S, double* R, double* e,
                                   const int* off, int nblk, double n_total, double w1, double w2,
                                   double w3, double tol, int jac_mode) {
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  const int N = z.N;
  const int T = static_cast<int>(oos_matrix_fit_tri(N));
  double* work = mem_take_doubles_master(4 * i64{T});
  double* G = work;
  double* Gp = oos_at(G, T);
  double* Gm = oos_at(Gp, T);
  double* Gn = oos_at(Gm, T);
  const bool master = run_state.master != 0;
  double E = 0.0, Ep = 0.0, Em = 0.0;
  oos_matrix_fit_objective(&E, G, M, S, R, e, n_total, w1, w2, w3, tol, off, nblk, jac_mode);
  if (master) {
    oos_print_labelled("G:", G, N, 0);
    std::fflush(stdout);
  }
  for (int k = 0; k < N; ++k)
    for (int l = 0; l <= k; ++l) {
      const i64 j = oos_matrix_fit_tri(k) + l;
      const double m0 = master ? M[j] : 0.0;
      if (master) M[j] = m0 + kOosMatrixFitStep;
      oos_matrix_fit_objective(&Ep, Gp, M, S, R, e, n_total, w1, w2, w3, tol, off, nblk,
                               jac_mode);
      if (master) M[j] = m0 - kOosMatrixFitStep;
      oos_matrix_fit_objective(&Em, Gm, M, S, R, e, n_total, w1, w2, w3, tol, off, nblk,
                               jac_mode);
      if (!master) continue;
      // Restored from the saved value, as adding the step back could leave a rounding error in M.
      M[j] = m0;
      // s * 4096 is 1/(2h) on the diagonal and half that elsewhere. For E = Tr(S M) an
      // off-diagonal displacement changes E by 4 h S_kl between the two sides, and 4/4096 * 1024
      // returns S_kl.
      const double s = l == k ? 0.5 : 0.25;
      Gn[j] = (Ep - Em) * s * 4096.0;
      std::printf("G(%2d,%2d) = %12.8lf (%12.8lf)\n", l + 1, k + 1, G[j], G[j] - Gn[j]);
      for (int p = 0; p < T; ++p) Gp[p] = (Gp[p] - Gm[p]) * 4096.0 * s;
      std::printf("H: ");
      out_print_matrix(Gp, 1, T, 0);
      std::fflush(stdout);
    }
  if (master) {
    // Comes last because it overwrites G with the differences.
    oos_print_difference_check("Gn:", G, Gn, N);
  }
  mem_give_master(work);
}

namespace {

// Tr(S D) of the model density at the current solution (master).
double model_density_dot(double* D, const double* S, const double* M, const double* t,
                         double n_total, const double* R, const double* e, const int* off,
                         int nblk, int N) {
  if (t)
    mbfx_block_denominator_density(D, M, t, R, e, off, nblk);
  else
    mbfx_block_denominator_density_global(D, M, R, e, off, nblk, n_total, 1);
  return mat_trace_product(S, D, N, 0, 0);
}

} // namespace

// Checks the adjoint against differences of Tr(S D), refitting R and e at each displaced M so that
// the differences contain the response of the fit, as the adjoint does.
void oos_adjoint_matrix_grad_check(double* R, double* e, const double* c, const double* S,
                                   double* M, const double* t, double n_total, const int* off,
                                   int nblk, int jac_mode) {
  require_column_jacobian(t, jac_mode, "adjoint gradient check");
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  const int N = z.N;
  const i64 T = oos_matrix_fit_tri(N);
  double* work = mem_take_doubles_master(3 * T);
  double* Da = work;
  double* Dn = oos_at(Da, T);
  double* D = oos_at(Dn, T);
  const bool master = run_state.master != 0;
  auto solve = [&] {
    oos_newton_rotation_solve(R, e, M, t, off, nblk, n_total, 0.0, 0x1p-36, jac_mode, 1024, 0);
  };
  solve();
  oos_adjoint_matrix_grad(Da, R, e, c, S, M, n_total, t, off, nblk, jac_mode);
  if (master) {
    oos_print_labelled("D:", Da, N, 0);
    std::fflush(stdout);
  }
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 k = oos_matrix_fit_tri(i) + j;
      const double m0 = master ? M[k] : 0.0;
      double v[2] = {0.0, 0.0};
      for (int side = 0; side < 2; ++side) {
        if (master) M[k] = side == 0 ? m0 + kOosMatrixFitStep : m0 - kOosMatrixFitStep;
        // Collective, so it stands outside the master tests; the density and its trace need the
        // master alone.
        solve();
        if (master) v[side] = model_density_dot(D, S, M, t, n_total, R, e, off, nblk, N);
      }
      if (!master) continue;
      M[k] = m0;
      Dn[k] = (v[0] - v[1]) * (i == j ? 0.5 : 0.25) * 4096.0;
      std::printf("D(%2d,%2d) = %12.8lf (%12.8lf)\n", j + 1, i + 1, Da[k], Da[k] - Dn[k]);
      std::fflush(stdout);
    }
  // R and e still belong to the last displaced matrix; this refits them to the restored M before
  // returning.
  solve();
  if (master) {
    oos_print_difference_check("Dn:", Da, Dn, N);
  }
  mem_give_master(work);
}

} // namespace talvero
