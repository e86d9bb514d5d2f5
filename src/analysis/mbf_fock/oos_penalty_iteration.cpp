// Idempotency-penalised refits of the block model.
#include "analysis/mbf_fock/oos_penalty_iteration.hpp"

#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "analysis/mbf_fock/oos_fit_density.hpp"
#include "analysis/mbf_fock/oos_rotation_solver.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// The master's seven packed matrices; all null on the other processes.
struct PenaltyWork {
  double *Fp = nullptr, *Q = nullptr, *G = nullptr, *Gs = nullptr, *Y = nullptr, *X = nullptr,
         *Z = nullptr;
  void carve(double* base, i64 NN) {
    Fp = base;
    Q = Fp + NN;
    G = Q + NN;
    Gs = G + NN;
    Y = Gs + NN;
    X = Y + NN;
    Z = X + NN;
  }
};

// C (+)= A B + B A for packed symmetric A, B (collective; the lower
// triangles of the two products add up to that of the symmetric sum).
void add_anticommutator(double* C, const double* A, const double* B, int N, double beta) {
  mat_mult(A, B, C, N, N, N, 1.0, beta, 0, 0, 0);
  mat_mult(B, A, C, N, N, N, 1.0, 1.0, 0, 0, 0);
}

void print_labelled(const char* label, const double* P, int N) {
  std::printf("%s\n", label);
  out_print_matrix(P, N, 0, 0);
}

} // namespace

void oos_idempotency_penalty_iterate(double* D, double* A, const double* F, const double* t,
                                     double* R, double* e, double n_total, double w0, double tol,
                                     const int* off, int nblk, int jac_mode, int niter) {
  if (niter <= 0) return;
  const bool master = run_state.master != 0;
  const int status = master ? oos_fit_setup_status(off, nblk, nullptr, 0) : 0;
  oos_fit_stop_on_status(status, 1);
  const int N = off[nblk];
  const i64 NN = i64{N} * (N + 1) / 2;
  PenaltyWork w;
  double* base = nullptr;
  if (master) {
    base = mem_take_doubles(7 * NN);
    w.carve(base, NN);
  }
  for (int k = 0; k < niter; ++k) {
    // Refit to F + A and the density of the fit.
    if (master) {
      vec_copy(w.Fp, F, NN);
      vec_axpy(w.Fp, A, NN, 1.0);
    }
    oos_newton_rotation_solve(R, e, w.Fp, t, off, nblk, n_total, 0.0, tol, jac_mode, 1024, 1);
    run_master_only([&] {
      if (t)
        mbfx_block_denominator_density(D, w.Fp, t, R, e, off, nblk);
      else
        mbfx_block_denominator_density_global(D, w.Fp, R, e, off, nblk, n_total, 1);
    });
    // Q = D D - D and the fixed-point residual G = w0 (Q D + D Q - Q) - A.
    mat_mult(D, D, w.Q, N, N, N, 1.0, 0.0, 0, 0, 0);
    if (master) vec_axpy(w.Q, D, NN, -1.0);
    add_anticommutator(w.G, w.Q, D, N, 0.0);
    if (master) {
      vec_axpy(w.G, w.Q, NN, -1.0);
      print_labelled("A:", A, N);
      print_labelled("D:", D, N);
      print_labelled("Q:", w.Q, N);
      print_labelled("G:", w.G, N);
      vec_scale(w.G, NN, w0);
      vec_axpy(w.G, A, NN, -1.0);
      std::printf("gg = %12.8lf\n", mat_trace_product(w.G, w.G, N, 0, 0));
      print_labelled("G:", w.G, N);
      std::fflush(stdout);
      vec_copy(w.Gs, w.G, NN);
    }
    // X: the change of D when A moves along Gs; Z the change of Q, Y that
    // of the residual.
    oos_fit_density_response(w.X, R, e, w.Gs, w.Fp, t, n_total, off, nblk, 1, jac_mode);
    add_anticommutator(w.Z, D, w.X, N, 0.0);
    if (master) vec_axpy(w.Z, w.X, NN, -1.0);
    add_anticommutator(w.Y, w.Q, w.X, N, 0.0);
    add_anticommutator(w.Y, w.Z, D, N, 1.0);
    if (master) {
      vec_axpy(w.Y, w.Z, NN, -1.0);
      vec_scale(w.Y, NN, w0);
      vec_axpy(w.Y, w.Gs, NN, -1.0);
      // The step s minimises |G + s Y|; a zero Y (w0 = 0 or an exactly
      // vanishing residual) leaves A unchanged.
      const double gy = mat_trace_product(w.G, w.Y, N, 0, 0);
      const double yy = mat_trace_product(w.Y, w.Y, N, 0, 0);
      const double s = yy > 0.0 ? -gy / yy : 0.0;
      print_labelled("Y:", w.Y, N);
      std::printf("gy = %12.8lf\nyy = %12.8lf\ns  = %12.8lf\n", gy, yy, s);
      std::fflush(stdout);
      vec_axpy(A, w.Gs, NN, s);
    }
  }
  if (base) mem(base, 0, -1);
}

} // namespace talvero
