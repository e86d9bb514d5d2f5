// Tensor-based intermediates of the trace-target gradient and their
// difference check.
#include "analysis/mbf_fock/oos_trace_target_chain.hpp"

#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "analysis/mbf_fock/mbfx_model_products.hpp"
#include "analysis/mbf_fock/oos_fit_common.hpp"
#include "analysis/mbf_fock/oos_rotation_solver.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Length of a packed triangle of order n and also the offset of row n within a larger one: element
// (3, 1) lies at 6 + 1 = 7. The 64-bit argument keeps n * (n + 1) from overflowing an int.
i64 oos_trace_target_chain_tri(i64 n) { return n * (n + 1) / 2; }

// Runs before any array is taken or message sent. Every process tests the same sel and so reaches
// the stop together; the master alone prints, and flushes first so that the reason is out before
// the run ends.
void require_selector(int sel) {
  if (sel >= -5 && sel <= 2) return;
  if (run_state.master) {
    std::printf("\n trace target chain: selector %d is not one of -5 .. 2\n", sel);
    std::fflush(stdout);
  }
  run_stop_all();
}

// The building blocks on the master; the tensors only when asked for.
struct ChainArrays {
  int len = 0, nblk = 0, nrot = 0;
  // Lt has nblk values, gL, y and lambda len each; rt, Lxt and X are len x nblk, J and Lxx len x
  // len, all column-major, and P is a packed triangle. Outside the master they stay empty.
  std::vector<double> Lt, gL, rt, Lxt, J, Lxx, P, X, y, lambda;
  std::vector<double> Jx, Jt, Rtt; // per residual component k
  // Component k owns one contiguous slab in each tensor, and the 64-bit factor comes first so that
  // the whole product is 64-bit. With len = 3 and nblk = 2, component 1 starts at 9 in Jx, 6 in Jt
  // and 3 in Rtt.
  const double* Jx_k(int k) const { return Jx.data() + i64{k} * len * len; }
  const double* Jt_k(int k) const { return Jt.data() + i64{k} * len * nblk; }
  const double* Rtt_k(int k) const { return Rtt.data() + i64{k} * oos_trace_target_chain_tri(nblk); }
};

void first_order_blocks(ChainArrays& a, const double* R, const double* e, const double* M,
                        const double* t, const int* off, int nblk) {
  const int len = a.len;
  const i64 LB = i64{len} * nblk;
  a.Lt.assign(nblk, 0.0);
  a.gL.assign(len, 0.0);
  a.rt.assign(LB, 0.0);
  a.Lxt.assign(LB, 0.0);
  a.J.assign(i64{len} * len, 0.0);
  a.Lxx.assign(i64{len} * len, 0.0);
  oos_density_trace_slope(a.Lt.data(), R, e, M, off, nblk);
  // The gradient is written in two pieces, the nrot angle derivatives and, directly behind them,
  // the energy derivatives. Every parameter vector here is split this way, which is why the calls
  // pass both c and c + nrot.
  oos_density_dot_vjp_rot(a.gL.data(), a.gL.data() + a.nrot, R, e, M, M, t, off, nblk);
  // One buffer serves as the unit vector of the targets (nblk long) and then of the parameters
  // (len long), hence the larger size. Each pass has to put its 1 back to 0, or the next column
  // would be a derivative along a sum of directions.
  std::vector<double> u(std::max(len, nblk), 0.0);
  for (int h = 0; h < nblk; ++h) {
    u[h] = 1.0;
    // The closing 1 selects the residual in the functions' basis. It has to agree with the flag
    // used for J and the tensors, because their components k are multiplied and summed together.
    oos_idem_residual_trace_jvp(a.rt.data() + i64{h} * len, R, e, M, t, u.data(), off, nblk, 1);
    double* c = a.Lxt.data() + i64{h} * len;
    oos_density_trace_slope_vjp_rot(c, c + a.nrot, R, e, M, u.data(), off, nblk);
    u[h] = 0.0;
  }
  for (int j = 0; j < len; ++j) {
    u[j] = 1.0;
    oos_idem_residual_jvp_rot(a.J.data() + i64{j} * len, R, e, u.data(), u.data() + a.nrot, M,
                              t, off, nblk, 1);
    double* c = a.Lxx.data() + i64{j} * len;
    oos_density_energy_hvp_rot(c, c + a.nrot, R, e, u.data(), u.data() + a.nrot, M, t, off,
                               nblk);
    u[j] = 0.0;
  }
}

// For every residual component k (unit multiplier w = e_k): Jx[k] =
// d2r_k/dx2, Jt[k] = d2r_k/(dx dt), Rtt[k] = d2r_k/dt2 (packed).
void second_order_tensors(ChainArrays& a, const double* R, const double* e, const double* M,
                          const double* t, const int* off, int nblk) {
  const int len = a.len;
  // Storage grows with the cube of len: 200 parameters need 8 million doubles, 64 MB, for Jx
  // alone.
  a.Jx.assign(i64{len} * len * len, 0.0);
  a.Jt.assign(i64{len} * len * nblk, 0.0);
  a.Rtt.assign(i64{len} * oos_trace_target_chain_tri(nblk), 0.0);
  std::vector<double> w(len, 0.0), u(std::max(len, nblk), 0.0);
  for (int k = 0; k < len; ++k) {
    w[k] = 1.0;
    double* Jx = a.Jx.data() + i64{k} * len * len;
    for (int l = 0; l < len; ++l) {
      u[l] = 1.0;
      double* c = Jx + i64{l} * len;
      // With w = e_k the contraction w . r is just r_k, so its Hessian times the unit vector l is
      // column l of d2r_k/dx2.
      oos_idem_residual_hvp_rot(c, c + a.nrot, R, e, u.data(), u.data() + a.nrot, w.data(), M, t,
                                off, nblk, 1);
      u[l] = 0.0;
    }
    double* Jt = a.Jt.data() + i64{k} * len * nblk;
    for (int h = 0; h < nblk; ++h) {
      u[h] = 1.0;
      double* c = Jt + i64{h} * len;
      oos_trace_slope_vjp_rot(c, c + a.nrot, R, e, w.data(), M, t, u.data(), off, nblk, 1);
      u[h] = 0.0;
    }
    oos_trace_curvature(a.Rtt.data() + i64{k} * oos_trace_target_chain_tri(nblk), w.data(), R, e, off, nblk, 1);
    w[k] = 0.0;
  }
}

// X, y and lambda from P (master).
void adjoint_blocks(ChainArrays& a, int nblk) {
  // Needs J, rt, gL and P in place. As P is symmetric, grad_x L . X = -grad_x L^T P J^T r_t = y^T
  // J^T r_t = lambda^T r_t, which is why the gradient can use lambda instead of X.
  const int len = a.len;
  std::vector<double> A(i64{len} * nblk);
  a.X.assign(i64{len} * nblk, 0.0);
  a.y.assign(len, 0.0);
  a.lambda.assign(len, 0.0);
  // In these products -1 marks a full factor used transposed, 1 a full one as stored and 0 a
  // packed symmetric one; the last flag describes the result in the same way.
  mat_mult_blocked(a.J.data(), a.rt.data(), A.data(), len, len, nblk, 1.0, 0.0, -1, 1, 1);
  mat_mult_blocked(a.P.data(), A.data(), a.X.data(), len, len, nblk, -1.0, 0.0, 0, 1, 1);
  mat_vec_mult(a.P.data(), a.gL.data(), a.y.data(), len, len, 0, -1.0, 0.0);
  mat_vec_mult(a.J.data(), a.y.data(), a.lambda.data(), len, len, 1, 1.0, 0.0);
}

// T_k = dJ_k./dt along the solution: Jt[k] (+ Jx[k] X when total), len x
// nblk.
void row_derivative(std::vector<double>& T, const ChainArrays& a, int k, bool total) {
  const int len = a.len;
  // Starts from the derivative at fixed x; the product below then adds to it (factor 1 on the old
  // contents) the change of row k caused by x moving with t. Jx[k] is a symmetric second
  // derivative, so its index order does not matter.
  T.assign(a.Jt_k(k), a.Jt_k(k) + i64{len} * a.nblk);
  if (total)
    mat_mult_blocked(a.Jx_k(k), a.X.data(), T.data(), len, len, a.nblk, 1.0, 1.0, 1, 1, 1);
}

// out (len x nblk): row k, column h = sum_j (T_k)_jh z_j, i.e. (dJ z)/dt.
void derivative_times(std::vector<double>& out, const ChainArrays& a, const double* z,
                      bool total) {
  const int len = a.len;
  out.assign(i64{len} * a.nblk, 0.0);
  std::vector<double> T;
  for (int k = 0; k < len; ++k) {
    row_derivative(T, a, k, total);
    for (int h = 0; h < a.nblk; ++h)
      out[k + i64{h} * len] = vec_dot(T.data() + i64{h} * len, z, len);
  }
}

// out (len x nblk) = sum_k z_k T_k, i.e. (dJ^T z)/dt.
void derivative_transposed_times(std::vector<double>& out, const ChainArrays& a, const double* z,
                                 bool total) {
  const int len = a.len;
  out.assign(i64{len} * a.nblk, 0.0);
  std::vector<double> T;
  for (int k = 0; k < len; ++k) {
    row_derivative(T, a, k, total);
    // Here z weights whole rows of J, so the complete T_k is scaled by z_k and accumulated; out
    // must therefore start from zero.
    vec_axpy(out.data(), T.data(), i64{len} * a.nblk, z[k]);
  }
}

// dy/dt = -P (L_xt + L_xx X + J^T (dJ y) + dJ^T lambda), and dlambda/dt =
// J dy/dt + dJ y (len x nblk each).
void multiplier_derivatives(std::vector<double>& dy, std::vector<double>& dl,
                            const ChainArrays& a) {
  const int len = a.len, nblk = a.nblk;
  const i64 LB = i64{len} * nblk;
  // Differentiating y = -P grad_x L uses dP = -P d(J^T J) P, the rule for an exact inverse; with J
  // y = lambda this leaves the two terms in dJ. The copy of L_xt starts the right-hand side, and
  // the rest is added to it.
  std::vector<double> dJy, dJtl, rhs(a.Lxt);
  derivative_times(dJy, a, a.y.data(), true);
  derivative_transposed_times(dJtl, a, a.lambda.data(), true);
  mat_mult_blocked(a.Lxx.data(), a.X.data(), rhs.data(), len, len, nblk, 1.0, 1.0, 1, 1, 1);
  mat_mult_blocked(a.J.data(), dJy.data(), rhs.data(), len, len, nblk, 1.0, 1.0, -1, 1, 1);
  vec_axpy(rhs.data(), dJtl.data(), LB, 1.0);
  dy.assign(LB, 0.0);
  mat_mult_blocked(a.P.data(), rhs.data(), dy.data(), len, len, nblk, -1.0, 0.0, 0, 1, 1);
  // dl takes dJ y first because the next product adds J dy onto it, and dy is complete only at
  // this point.
  dl = dJy;
  mat_mult_blocked(a.J.data(), dy.data(), dl.data(), len, len, nblk, 1.0, 1.0, 1, 1, 1);
}

// Adds the dense form of the packed nblk x nblk S, times f, to V.
void add_packed(double* V, const double* S, int nblk, double f) {
  // Running over all pairs writes a stored off-diagonal value to both triangles. For nblk = 3,
  // S[4] is element (2, 1) and goes to V[5] and V[7], while a diagonal element is added once.
  for (int h = 0; h < nblk; ++h)
    for (int b = 0; b < nblk; ++b) V[b + i64{h} * nblk] += f * S[b > h ? oos_trace_target_chain_tri(b) + h : oos_trace_target_chain_tri(h) + b];
}

void selected_value(double* u, const ChainArrays& a, int sel) {
  const int len = a.len, nblk = a.nblk;
  // The all-ones probe turns a matrix into a vector of row or column sums, so that a single
  // nblk-column derivative can check it.
  std::vector<double> m(len, 1.0);
  switch (sel) {
  case -5: vec_copy(u, a.lambda.data(), len); break;
  case -4: vec_copy(u, a.y.data(), len); break;
  case -3:
    std::fill(m.begin(), m.begin() + a.nrot, 0.0);
    mat_vec_mult(a.J.data(), m.data(), u, len, len, 1, 1.0, 0.0);
    break;
  case -2: mat_vec_mult(a.J.data(), m.data(), u, len, len, 1, 1.0, 0.0); break;
  case -1: vec_copy(u, a.gL.data(), len); break;
  case 0:
    vec_copy(u, a.Lt.data(), nblk);
    mat_vec_mult(a.rt.data(), a.lambda.data(), u, nblk, len, -1, 1.0, 1.0);
    break;
  // Selectors 1 and 2 share this value and differ in the derivative alone, where 2 also lets x
  // follow the targets.
  default: mat_vec_mult(a.rt.data(), m.data(), u, nblk, len, -1, 1.0, 0.0); break;
  }
}

void selected_derivative(double* V, const ChainArrays& a, int sel) {
  const int len = a.len, nblk = a.nblk;
  const i64 LB = i64{len} * nblk;
  std::vector<double> m(len, 1.0), dy, dl, W;
  switch (sel) {
  case -5:
  case -4:
    multiplier_derivatives(dy, dl, a);
    vec_copy(V, sel == -5 ? dl.data() : dy.data(), LB);
    break;
  case -3:
  case -2:
    if (sel == -3) std::fill(m.begin(), m.begin() + a.nrot, 0.0);
    // The last argument separates the two cases: -3 includes the motion of x with t, -2 keeps x
    // fixed.
    derivative_times(W, a, m.data(), sel == -3);
    vec_copy(V, W.data(), LB);
    break;
  case -1:
    vec_copy(V, a.Lxt.data(), LB);
    mat_mult_blocked(a.Lxx.data(), a.X.data(), V, len, len, nblk, 1.0, 1.0, 1, 1, 1);
    break;
  case 0: {
    // Product rule on L_t + r_t^T lambda: L_tx X, r_t^T dlambda, and lambda contracted with r_tx X
    // and with r_tt. L_t is computed without t, so it adds nothing at fixed x. W must use the
    // fixed-x form, since the motion of x enters through the product with X.
    multiplier_derivatives(dy, dl, a);
    derivative_transposed_times(W, a, a.lambda.data(), false); // lambda . Jt
    mat_mult_blocked(a.Lxt.data(), a.X.data(), V, nblk, len, nblk, 1.0, 0.0, -1, 1, 1);
    mat_mult_blocked(a.rt.data(), dl.data(), V, nblk, len, nblk, 1.0, 1.0, -1, 1, 1);
    mat_mult_blocked(W.data(), a.X.data(), V, nblk, len, nblk, 1.0, 1.0, -1, 1, 1);
    for (int k = 0; k < len; ++k) add_packed(V, a.Rtt_k(k), nblk, a.lambda[k]);
    break;
  }
  default:
    // add_packed accumulates, so V has to be cleared first.
    vec_fill(V, i64{nblk} * nblk, 0.0);
    for (int k = 0; k < len; ++k) add_packed(V, a.Rtt_k(k), nblk, 1.0);
    if (sel == 2) {
      derivative_transposed_times(W, a, m.data(), false); // sum_k Jt[k]
      mat_mult_blocked(W.data(), a.X.data(), V, nblk, len, nblk, 1.0, 1.0, -1, 1, 1);
    }
    break;
  }
}

} // namespace

void oos_trace_target_chain_derivs(double* u, double* V, const double* R, const double* e,
                                   const double* M, const double* t, const int* off, int nblk,
                                   int sel) {
  require_selector(sel);
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  // Without parameters nothing is written to u or V. The sizes come from off and nblk, which are
  // the same everywhere, so all processes leave here together.
  if (z.len <= 0) return;
  const bool master = run_state.master != 0;
  ChainArrays a;
  a.len = z.len;
  a.nblk = nblk;
  a.nrot = z.nrot;
  std::vector<double> Vw, h, hc;
  if (master) {
    first_order_blocks(a, R, e, M, t, off, nblk);
    if (V) second_order_tensors(a, R, e, M, t, off, nblk);
    a.P.assign(oos_trace_target_chain_tri(z.len), 0.0);
    Vw.assign(i64{z.len} * z.len, 0.0);
    h.assign(z.len, 0.0);
    hc.assign(z.len, 0.0);
  }
  // Every process has to reach this call, so the master's work is split around it: J must be ready
  // before, and P is available to the adjoint blocks after. The others hold no arrays and pass
  // null.
  oos_regularized_normal_inverse(master ? a.P.data() : nullptr, master ? Vw.data() : nullptr,
                                 master ? h.data() : nullptr, master ? hc.data() : nullptr,
                                 master ? a.J.data() : nullptr, z.len, 0x1p-24, 1.0, 0x1p-24);
  if (!master) return;
  adjoint_blocks(a, nblk);
  selected_value(u, a, sel);
  if (V) selected_derivative(V, a, sel);
}

void oos_trace_target_chain_value(double* u, const double* R, const double* e, const double* M,
                                  const double* t, const int* off, int nblk, int sel) {
  oos_trace_target_chain_derivs(u, nullptr, R, e, M, t, off, nblk, sel);
}

void oos_trace_target_chain_check(double* R, double* e, const double* M, double* t,
                                  const int* off, int nblk, int sel, int resolve) {
  require_selector(sel);
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  const int n = nblk > 0 ? nblk : 0;
  const int d = sel < 0 ? z.len : n;
  // Three vectors of length d and the d x n matrix V; the extra element keeps the request above
  // zero when d is 0.
  double* work = mem_take_doubles_master(3 * i64{d} + i64{n} * d + 1);
  double* u = work;
  double* up = oos_at(u, d);
  double* um = oos_at(up, d);
  double* V = oos_at(um, d);
  const bool master = run_state.master != 0;
  auto solve = [&] {
    // Mode 1 solves with the residual in the functions' basis, the basis in which the derivatives
    // are formed. R and e are updated in place, so a displaced solve starts from the preceding
    // solution.
    oos_newton_rotation_solve(R, e, M, t, off, nblk, 0.0, 0.0, 0x1p-20, 1, 1024, 0);
  };
  solve();
  oos_trace_target_chain_derivs(u, V, R, e, M, t, off, nblk, sel);
  if (master) {
    std::printf("u:\n");
    out_print_matrix(u, d, 1, 0);
    std::printf("v:\n");
    out_print_matrix(V, d, n, 0);
    std::fflush(stdout);
  }
  double worst = 0.0;
  for (int i = 0; i < n; ++i) {
    const double t0 = master ? t[i] : 0.0;
    if (master) t[i] = t0 + 0x1p-12;
    if (resolve) solve();
    oos_trace_target_chain_value(up, R, e, M, t, off, nblk, sel);
    if (master) t[i] = t0 - 0x1p-12;
    if (resolve) solve();
    oos_trace_target_chain_value(um, R, e, M, t, off, nblk, sel);
    // The other processes may skip the rest only after both solves and both evaluations, which
    // they have to join.
    if (!master) continue;
    t[i] = t0;
    const double* Vi = V + i64{i} * d;
    std::printf("v:");
    out_print_matrix(Vi, 1, d, 0);
    // Central difference over a total displacement of 2 * 2^-12 = 2^-11, hence the factor 2048: a
    // change of 0.001 in u stands for a derivative of 2.048. up is overwritten with the deviation.
    for (int k = 0; k < d; ++k) up[k] = Vi[k] - (up[k] - um[k]) * 2048.0;
    std::printf("  ");
    out_print_matrix(up, 1, d, 0);
    const double m = oos_max_abs_or_nan(up, d);
    // The argument order matters: std::max returns its first argument when the comparison is
    // false, so a NaN already in worst survives later finite values.
    worst = std::isnan(m) ? m : std::max(worst, m); // a NaN stays
    std::fflush(stdout);
  }
  if (master) {
    std::printf("max = %10.8lf\n", worst);
    std::fflush(stdout);
  }
  mem_give_master(work);
}

} // namespace talvero
