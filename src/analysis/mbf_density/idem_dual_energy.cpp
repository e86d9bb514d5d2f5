// Dual energy of the penalised density model in its three forms and in the
// parametrisation K = S S + f I.
#include "analysis/mbf_density/idem_dual_energy.hpp"

#include "analysis/mbf_density/idem_dual_model.hpp"
#include "analysis/mbf_density/idem_support.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

using idem::i64;
using idem::packed_size;

namespace {

// All processes, given Delta_W in D (master): G = I/4 - Delta_W^2.
void closing_gradient(double* G, const double* D, int n) {
  mat_mult(D, D, G, n, n, n, -1.0, 0.0, 0, 0, 0);
  if (run_state.master) mat_add_diag_scalar(G, n, 0, 0.25);
}

// Master, given Delta (trace N - n/2) in D: E = -½<Delta∘V, Delta> -
// <F, Delta_W> - ½ Tr F, and D becomes Delta_W; B is scratch.
double delta_energy(double* D, double* B, const double* F, const double* W, const double* V,
                    int n, i64 c) {
  vec_mul(B, D, V, c);
  double e = -0.5 * mat_trace_product(B, D, n, 0, 0);
  vec_mul(D, D, W, c);
  e -= mat_trace_product(F, D, n, 0, 0) + 0.5 * mat_trace(F, n, 0);
  return e;
}

} // namespace

void oos_dual_energy(double* E, double* G, const double* F, const double* K, const double* W,
                     const double* V, double N, double tol, int n, int maxit) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* D = mem_take_doubles_master(2 * c);
  double* B = master ? D + c : nullptr;
  const double shift = n > 0 ? N / n - 0.5 : 0.0;
  if (master) {
    // B = F∘W + shift L(I): the gradient at (N/n) I, so that Delta =
    // shift I + X with X traceless. L(I)_ij = W_ij K_ij (W_ii + W_jj) +
    // V_ii on the diagonal; with W_ii = 1 and V_ii = 0 this is
    // W∘(F + (2N/n - 1) K).
    for (int i = 0; i < n; ++i) {
      const double wi = W[idem::idx(i, i)];
      for (int j = 0; j <= i; ++j) {
        const i64 p = idem::idx(i, j);
        double l = W[p] * K[p] * (wi + W[idem::idx(j, j)]);
        if (i == j) l += V[p];
        B[p] = F[p] * W[p] + shift * l;
      }
    }
  }
  oos_dual_pcg_solve_traceless(D, B, K, W, V, n, tol, 1, maxit);
  double e = 0.0;
  if (master) {
    mat_add_diag_scalar(D, n, 0, shift);
    e = delta_energy(D, B, F, W, V, n, c);
  }
  closing_gradient(G, D, n);
  if (master) *E = e + mat_trace_product(G, K, n, 0, 0);
  mem_give_master(D);
}

void oos_dual_energy_sq(double* E, double* G, const double* F, const double* S, const double* W,
                        const double* V, double N, double f, double tol, int n, int maxit) {
  if (f < 0.0) {
    oos_dual_energy(E, G, F, S, W, V, N, tol, n, maxit);
    return;
  }
  const i64 c = packed_size(n);
  double* K = mem_take_doubles_master(2 * c);
  double* GK = run_state.master ? K + c : nullptr;
  mat_mult(S, S, K, n, n, n, 1.0, 0.0, 0, 0, 0);
  if (run_state.master) mat_add_diag_scalar(K, n, 0, f);
  oos_dual_energy(E, GK, F, K, W, V, N, tol, n, maxit);
  mat_mult(GK, S, G, n, n, n, 1.0, 0.0, 0, 0, 0);
  mat_mult(S, GK, G, n, n, n, 1.0, 1.0, 0, 0, 0);
  mem_give_master(K);
}

void oos_dual_energy_direct(double* E, double* G, const double* F, const double* K,
                            const double* W, const double* V, double N, double tol, int n,
                            int maxit) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* D = mem_take_doubles_master(3 * c);
  double* Y2 = master ? D + c : nullptr;
  double* B = master ? Y2 + c : nullptr;
  if (master) {
    vec_fill(B, c, 0.0);
    mat_add_diag_scalar(B, n, 0, 1.0);
  }
  oos_dual_pcg_solve(Y2, B, K, W, V, n, tol, maxit);
  double m = 0.0;
  if (master) {
    m = mat_trace(Y2, n, 0);
    vec_mul(B, F, W, c);
  }
  oos_dual_pcg_solve(D, B, K, W, V, n, tol, maxit);
  double e = 0.0;
  if (master) {
    const double x = (0.5 * n + mat_trace(D, n, 0) - N) / m;
    if (m == 0.0 || !std::isfinite(x)) {
      std::printf("\n dual energy: the trace does not respond to its multiplier (trace of the "
                  "identity response %g); no density of trace %g\n",
                  m, N);
      std::fflush(stdout);
      run_abort();
    }
    vec_axpy(D, Y2, c, -x);
    e = delta_energy(D, B, F, W, V, n, c);
  }
  closing_gradient(G, D, n);
  if (master) *E = e + mat_trace_product(G, K, n, 0, 0);
  mem_give_master(D);
}

void oos_dual_energy_mu(double* E, double* G, double* g_mu, const double* F, const double* K,
                        const double* W, double mu, double N, double tol, const double* V, int n,
                        int maxit) {
  const bool master = run_state.master != 0;
  const i64 c = packed_size(n);
  double* D = mem_take_doubles_master(2 * c);
  double* B = master ? D + c : nullptr;
  if (master) {
    vec_mul(B, F, W, c);
    mat_add_diag_scalar(B, n, 0, -mu);
  }
  oos_dual_pcg_solve(D, B, K, W, V, n, tol, maxit);
  double e = 0.0;
  if (master) {
    // The constant -½ Tr F makes E equal the direct form at the mu that
    // meets the trace.
    e = -0.5 * mat_trace_product(B, D, n, 0, 0) - 0.5 * mat_trace(F, n, 0) +
        0.25 * mat_trace(K, n, 0) + mu * (0.5 * n - N);
    vec_mul(D, D, W, c);
  }
  closing_gradient(G, D, n);
  if (master) {
    *E = e;
    *g_mu = 0.5 * n + mat_trace(D, n, 0) - N;
  }
  mem_give_master(D);
}

} // namespace talvero
