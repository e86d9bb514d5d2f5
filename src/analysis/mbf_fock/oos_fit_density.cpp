// Derivatives of the fitted block model density by the fit's inputs.
#include "analysis/mbf_fock/oos_fit_density.hpp"

#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "analysis/mbf_fock/mbfx_model_products.hpp"
#include "analysis/mbf_fock/oos_rotation_solver.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Eigenvalue floor of the pseudo-inverse: 2^-40 of the largest, 2^-80 when
// the largest is below 2^-40.
constexpr double FLOOR_REL = 9.094947017729282e-13;
constexpr double FLOOR_ABS = 8.271806125530277e-25;

// hp = h floored; eigenvector k (V at k*len) scaled by |hp_k|^-1/2, so that
// V V^T is the floored pseudo-inverse.
void floor_and_scale(double* V, double* hp, const double* h, int len) {
  const double hmax = std::fabs(h[len - 1]);
  const double f = hmax < FLOOR_REL ? FLOOR_ABS : FLOOR_REL * hmax;
  for (int k = 0; k < len; ++k) hp[k] = std::fabs(h[k]) < f ? f : h[k];
  mat_scale_rows_pow(V, hp, len, len, 1);
}

// The response's work space on the master: J, V, the packed J^T J (later
// the pseudo-inverse), h, h', dx, U, T (also the unit vector while J is
// built) and dD.
struct ResponseWork {
  double *J, *V, *H, *h, *hp, *dx, *U, *T, *dD;
  void carve(double* base, i64 len, i64 count) {
    J = base;
    V = J + len * len;
    H = V + len * len;
    h = H + len * (len + 1) / 2;
    hp = h + len;
    dx = hp + len;
    U = dx + count * len;
    T = U + count * len;
    dD = T + (count > 0 ? count : 1) * len;
  }
  static i64 size(i64 len, i64 count, i64 N) {
    const i64 c = count > 0 ? count : 1;
    return 2 * len * len + len * (len + 1) / 2 + 2 * len + 3 * c * len + N * (N + 1) / 2;
  }
};

// Master: J and the right-hand sides U_k = dr/dM along G_k.
void response_system(ResponseWork& w, const double* R, const double* e, const double* G,
                     const double* M, const double* t, double n_total, const int* off, int nblk,
                     int count, int analytic, int flag, int len) {
  oos_fit_residual_jacobian(w.J, w.T, R, e, M, t, n_total, off, nblk, analytic, flag);
  const i64 NN = i64{off[nblk]} * (off[nblk] + 1) / 2;
  for (int k = 0; k < count; ++k) {
    double* U = w.U + i64{k} * len;
    if (t)
      oos_idem_residual_fock_jvp(U, R, e, M, G + k * NN, t, off, nblk, flag);
    else
      oos_idem_residual_total_fock_jvp(U, R, e, M, G + k * NN, off, n_total, nblk, flag);
  }
}

// Master: X_k = explicit response to G_k plus the density change along dx_k.
void response_densities(double* X, const ResponseWork& w, const double* R, const double* e,
                        const double* G, const double* M, const double* t, double n_total,
                        const int* off, int nblk, int count, int nrot, int len) {
  const int N = off[nblk];
  const i64 NN = i64{N} * (N + 1) / 2;
  for (int k = 0; k < count; ++k) {
    double* Xk = X + k * NN;
    const double* Gk = G + k * NN;
    const double* dx = w.dx + i64{k} * len;
    if (t) {
      mbfx_block_denominator_density(Xk, Gk, nullptr, R, e, off, nblk);
      mbfx_block_denominator_density_rotation_deriv(w.dD, M, t, R, e, dx, dx + nrot, off, nblk);
    } else {
      mbfx_block_denominator_density_global(Xk, Gk, R, e, off, nblk, 0.0, 0);
      mbfx_block_denominator_density_global_rotation_deriv(w.dD, M, R, e, dx, dx + nrot, n_total,
                                                           off, nblk);
    }
    vec_axpy(Xk, w.dD, NN, 1.0);
  }
}

} // namespace

void oos_fit_density_response(double* X, const double* R, const double* e, const double* G,
                              const double* M, const double* t, double n_total, const int* off,
                              int nblk, int count, int jac_mode) {
  const bool master = run_state.master != 0;
  const int analytic = jac_mode <= 0 && t ? 1 : 0;
  const int flag = jac_mode > 0 ? 1 : 0;
  const int status = master ? oos_fit_setup_status(off, nblk, t, analytic) : 0;
  oos_fit_stop_on_status(status, 1);
  int nrot = 0, len = 0;
  oos_fit_parameter_counts(&nrot, &len, off, nblk);
  if (count <= 0 || len <= 0) return;
  const int N = off[nblk];
  ResponseWork w{};
  double* base = nullptr;
  if (master) {
    base = mem_take_doubles(ResponseWork::size(len, count, N));
    w.carve(base, len, count);
    response_system(w, R, e, G, M, t, n_total, off, nblk, count, analytic, flag, len);
  }
  // Every process: J^T J, its eigenpairs, the floored pseudo-inverse P
  // (in the place of J^T J), T = J^T U and dx = -P T.
  mat_mult(w.J, w.J, w.H, len, len, len, 1.0, 0.0, -1, 1, 0);
  eig_sym_mpi(w.H, w.V, w.h, len);
  if (master) floor_and_scale(w.V, w.hp, w.h, len);
  mat_mult(w.V, w.V, w.H, len, len, len, 1.0, 0.0, 1, -1, 0);
  mat_mult(w.J, w.U, w.T, len, len, count, 1.0, 0.0, -1, 1, 1);
  mat_mult(w.H, w.T, w.dx, len, len, count, -1.0, 0.0, 0, 1, 1);
  if (master) {
    response_densities(X, w, R, e, G, M, t, n_total, off, nblk, count, nrot, len);
    mem(base, 0, -1);
  }
}

void oos_fit_density_dot_adjoint(double* GM, double* gt, const double* R, const double* e,
                                 const double* S, const double* M, const double* t,
                                 const int* off, int nblk) {
  oos_fit_stop_on_status(oos_fit_setup_status(off, nblk, t, 1), 0);
  int nrot = 0, len = 0;
  oos_fit_parameter_counts(&nrot, &len, off, nblk);
  if (len <= 0) return;
  MemDoubles work(2 * i64{len} * len + i64{len} * (len + 1) / 2 + 5 * i64{len});
  double* J = work.data();
  double* V = J + i64{len} * len;
  double* P = V + i64{len} * len;
  double* h = P + i64{len} * (len + 1) / 2;
  double* hp = h + len;
  double* g = hp + len;
  double* y = g + len;
  double* lambda = y + len;
  // Parameter gradient of L at fixed M and t, J and the pseudo-inverse of
  // J^T J.
  oos_density_dot_vjp_rot(g, g + nrot, R, e, S, M, t, off, nblk);
  oos_fit_residual_jacobian(J, y, R, e, M, t, 0.0, off, nblk, 1, 0);
  mat_mult_blocked(J, J, P, len, len, len, 1.0, 0.0, -1, 1, 0);
  eig_jacobi(P, V, h, len, 0);
  floor_and_scale(V, hp, h, len);
  mat_mult_blocked(V, V, P, len, len, len, 1.0, 0.0, 1, -1, 0);
  // Explicit parts, then the residual's dependence weighted by the
  // multipliers lambda = J y, y = -P g.
  oos_density_trace_slope(gt, R, e, S, off, nblk);
  oos_density_response(GM, S, R, e, off, nblk);
  mat_vec_mult(P, g, y, len, len, 0, -1.0, 0.0);
  mat_vec_mult(J, y, lambda, len, len, 1, 1.0, 0.0);
  oos_trace_slope(gt, lambda, R, e, M, t, off, nblk, 0);
  oos_idem_residual_fock_vjp(GM, M, lambda, R, e, t, off, nblk, 0);
}

} // namespace talvero
