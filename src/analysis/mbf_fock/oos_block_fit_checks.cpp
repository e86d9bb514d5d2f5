// Central-difference checks of the derivatives of the block fits.
#include "analysis/mbf_fock/oos_block_fit_checks.hpp"

#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "analysis/mbf_fock/mbfx_model_density.hpp"
#include "analysis/mbf_fock/mbfx_model_products.hpp"
#include "analysis/mbf_fock/mbfx_packed_model.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "analysis/mbf_fock/oos_block_energy.hpp"
#include "analysis/mbf_fock/oos_fit_common.hpp"
#include "analysis/mbf_fock/oos_fit_density.hpp"
#include "analysis/mbf_fock/oos_packed_fit.hpp"
#include "analysis/mbf_fock/oos_packed_fit_blocks.hpp"
#include "analysis/mbf_fock/oos_packed_fit_grad.hpp"
#include "analysis/mbf_fock/oos_rotation_solver.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kStep = 1.0 / 4096.0;        // 2^-12
constexpr double kResidualStep = 1.0 / 65536.0; // 2^-16
constexpr double kFitTol = 0x1p-40;
constexpr double kPackedFitTol = 0x1p-36;
constexpr int kFitMaxit = 1024;

i64 oos_block_fit_checks_tri(i64 n) { return n * (n + 1) / 2; }

// The factor that turns L+ - L- of a displaced packed entry into the
// full-matrix gradient.
double entry_factor(int r, int c) { return (r == c ? 0.5 : 0.25) * 4096.0; }

// The largest of m and |x| over n values; NaN once any value is NaN.
double max_keep_nan(double m, const double* x, i64 n) {
  if (std::isnan(m)) return m;
  const double v = oos_max_abs_or_nan(x, n);
  return std::isnan(v) ? v : std::max(m, v);
}

// Serial checks of the block-model fits: usable offsets and, when there is
// a block, per-block targets; otherwise a message and a stop.
void require_serial_fit_input(const int* off, int nblk, const double* t, const char* who) {
  int nrot = 0, len = 0;
  const char* why = nullptr;
  if (!oos_fit_parameter_counts(&nrot, &len, off, nblk))
    why = "block offsets must start at 0 and not decrease";
  else if (nblk > 0 && !t)
    why = "per-block trace targets are required";
  if (!why) return;
  std::printf("\n %s: %s\n", who, why);
  std::fflush(stdout);
  run_abort();
}

// Serial checks of the packed-block model: at least one block, offsets from
// 0 that never decrease, some functions.
void require_serial_packed_blocks(const int* off, int nblk, const char* who) {
  bool ok = nblk >= 1 && off != nullptr && off[0] == 0;
  for (int b = 0; ok && b < nblk; ++b) ok = off[b + 1] >= off[b];
  if (ok && off[nblk] > 0) return;
  std::printf("\n%s: unusable block offsets (%d blocks)\n", who, nblk);
  std::fflush(stdout);
  run_abort();
}

// The model density of the current fit for M: per-block targets t, or the
// total target n_total.
void fit_density(double* D, const double* M, const double* t, double n_total, const double* R,
                 const double* e, const int* off, int nblk) {
  if (t)
    mbfx_block_denominator_density(D, M, t, R, e, off, nblk);
  else
    mbfx_block_denominator_density_global(D, M, R, e, off, nblk, n_total, 1);
}

} // namespace

void oos_residual_deriv_check(const double* R, const double* e, const double* M,
                              const double* t, const int* off, int nblk, int flag) {
  require_serial_fit_input(off, nblk, t, "residual derivative check");
  const OosFitSizes z = oos_fit_sizes(off, nblk);
  const int len = z.len;
  const i64 ns = i64{z.nX} + z.N;
  MemDoubles work(2 * ns + 4 * i64{len});
  double* s = work.data();
  double* ds = s + ns;
  double* r = ds + ns;
  double* rp = r + len;
  double* rm = rp + len;
  double* col = rm + len;
  double* sR = s;
  double* se = s + z.nX;

  double m = 0.0;
  if (nblk > 0) {
    vec_copy(sR, R, z.nX);
    vec_copy(se, e, z.N);
    oos_idem_residual(r, sR, se, M, t, off, nblk, flag);
    mbfx_print_packed_blocks(r, off, nblk);
    vec_fill(ds, ns, 0.0);
  }
  for (i64 i = 0; i < ns; ++i) {
    const double s0 = s[i];
    s[i] = s0 + kResidualStep;
    oos_idem_residual(rp, sR, se, M, t, off, nblk, flag);
    s[i] = s0 - kResidualStep;
    oos_idem_residual(rm, sR, se, M, t, off, nblk, flag);
    s[i] = s0;
    ds[i] = 1.0;
    oos_idem_residual_jvp(col, sR, se, ds, ds + z.nX, M, t, off, nblk, flag);
    ds[i] = 0.0;
    std::printf("%3d:\n", static_cast<int>(i + 1));
    out_print_matrix(col, 1, len, 0);
    for (int k = 0; k < len; ++k) rp[k] = col[k] - (rp[k] - rm[k]) * 32768.0;
    out_print_matrix(rp, 1, len, 0);
    m = max_keep_nan(m, rp, len);
  }
  std::printf("max = %12.10lf\n", m);
  std::fflush(stdout);
}

void oos_fit_density_response_check(double* R, double* e, const double* G, const double* M,
                                    const double* t, const int* off, double n_total, int nblk,
                                    int jac_mode) {
  // The solver's verdict on the input, shared, before any size is read.
  const bool master = run_state.master != 0;
  const int status = master ? oos_fit_setup_status(off, nblk, t, jac_mode <= 0 ? 1 : 0) : 0;
  oos_fit_stop_on_status(status, 1);
  const int N = oos_fit_sizes(off, nblk).N;
  const i64 T = oos_block_fit_checks_tri(N);
  double* work = mem_take_doubles_master(4 * T);
  double* X = work;
  double* Dp = oos_at(X, T);
  double* Dm = oos_at(Dp, T);
  double* Mc = oos_at(Dm, T);
  // The displaced input lives in the master's copy; the other processes
  // pass M on (their operands are not read).
  const double* Mw = master ? Mc : M;
  auto refit = [&](const double* A) {
    oos_newton_rotation_solve(R, e, A, t, off, nblk, n_total, 0.0, kFitTol, jac_mode, kFitMaxit,
                              0);
  };

  refit(M);
  oos_fit_density_response(X, R, e, G, M, t, n_total, off, nblk, 1, jac_mode);
  for (int side = 0; side < 2; ++side) {
    if (master) {
      vec_copy(Mc, M, T);
      vec_axpy(Mc, G, T, side == 0 ? kStep : -kStep);
    }
    refit(Mw);
    if (master) fit_density(side == 0 ? Dp : Dm, Mc, t, n_total, R, e, off, nblk);
  }
  if (master) {
    for (i64 k = 0; k < T; ++k) Dp[k] = (Dp[k] - Dm[k]) * 2048.0;
    oos_print_labelled("Dx:", X, N, 0);
    oos_print_labelled("D1:", Dp, N, 0);
    vec_axpy(X, Dp, T, -1.0);
    std::printf("diff: max = %6.0e\n", oos_max_abs_or_nan(X, T));
    out_print_matrix(X, N, 0, 0);
    std::fflush(stdout);
  }
  refit(M);
  mem_give_master(work);
}

void oos_kron_fit_matrix_grad_check(double* P, const double* g0, const double* W,
                                    const double* M, const int* off, int nblk, double n_total) {
  oos_kron_require_offsets(off, nblk, "packed-block fit gradient check");
  const bool master = run_state.master != 0;
  const int N = off[nblk];
  const i64 T = oos_block_fit_checks_tri(N);
  double* work = mem_take_doubles_master(4 * T);
  double* Ga = work;
  double* Gn = oos_at(Ga, T);
  double* D = oos_at(Gn, T);
  double* Mc = oos_at(D, T);
  const double* Mw = master ? Mc : M;
  auto refit = [&](const double* A) {
    oos_kron_fit_solve(P, A, off, nblk, kFitMaxit, 0, n_total, kPackedFitTol);
  };

  refit(M);
  oos_kron_fit_matrix_grad(Ga, P, g0, W, M, off, n_total, nblk);
  if (master) {
    oos_print_labelled("D:", Ga, N, 0);
    std::fflush(stdout);
    vec_copy(Mc, M, T);
  }
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 q = oos_block_fit_checks_tri(i) + j;
      double L[2] = {0.0, 0.0};
      for (int side = 0; side < 2; ++side) {
        if (master) Mc[q] = M[q] + (side == 0 ? kStep : -kStep);
        refit(Mw);
        if (master) {
          oos_packed_block_density(D, Mc, P, nullptr, off, nblk, n_total, 1);
          L[side] = mat_trace_product(W, D, N, 0, 0);
        }
      }
      if (!master) continue;
      Mc[q] = M[q];
      Gn[q] = (L[0] - L[1]) * entry_factor(i, j);
      std::printf("D(%2d,%2d) = %12.8lf (%12.8lf)\n", j + 1, i + 1, Ga[q], Ga[q] - Gn[q]);
      std::fflush(stdout);
    }
  refit(M);
  if (master) {
    oos_print_difference_check("Dn:", Ga, Gn, N);
  }
  mem_give_master(work);
}

void oos_kron_density_dot_param_grad_check(const double* P, const double* W, const double* M,
                                           const int* off, int nblk, double n_total) {
  require_serial_packed_blocks(off, nblk, "packed-block density gradient check");
  const oos_kron_layout lay = oos_kron_make_layout(off, nblk);
  const i64 len = lay.len;
  const int N = off[nblk];
  MemDoubles work(3 * len + oos_block_fit_checks_tri(N));
  double* g = work.data(); // ga, then gn: the len x 2 matrix printed last
  double* gn = g + len;
  double* Pc = gn + len;
  double* D = Pc + len;

  oos_kron_density_dot_param_grad(g, P, W, M, off, nblk, n_total);
  vec_copy(Pc, P, len);
  for (i64 i = 0; i < len; ++i) {
    double L[2] = {0.0, 0.0};
    for (int side = 0; side < 2; ++side) {
      Pc[i] = P[i] + (side == 0 ? kStep : -kStep);
      oos_packed_block_density(D, M, Pc, nullptr, off, nblk, n_total, 1);
      L[side] = mat_trace_product(W, D, N, 0, 0);
    }
    Pc[i] = P[i];
    gn[i] = (L[0] - L[1]) * 0.5 * 4096.0;
    std::printf("fa(%3d) = %13.10lf (%13.10lf)\n", static_cast<int>(i + 1), g[i], g[i] - gn[i]);
  }
  oos_print_labelled("g,gn:", g, static_cast<int>(len), 2);
  std::fflush(stdout);
}

void oos_fit_density_dot_adjoint_check(double* R, double* e, const double* S, const double* M,
                                       const double* t, const int* off, int nblk) {
  require_serial_fit_input(off, nblk, t, "fit density adjoint check");
  const int N = oos_fit_sizes(off, nblk).N;
  const i64 T = oos_block_fit_checks_tri(N);
  MemDoubles work(2 * T + 2 * i64{nblk});
  double* GM = work.data();
  double* Mc = GM + T;
  double* gt = Mc + T;
  double* tc = gt + nblk;
  auto refit = [&](const double* A, const double* c) {
    oos_newton_rotation_solve_serial(R, e, A, c, off, nblk, 0.0, 0.0, kFitTol, kFitMaxit, 0);
  };
  // Tr(D S) of the fit redone for the input (A, c).
  auto dot_after_refit = [&](const double* A, const double* c) {
    refit(A, c);
    double L = 0.0;
    if (nblk > 0) oos_model_density_dot(&L, R, e, S, A, c, off, nblk);
    return L;
  };

  refit(M, t);
  if (nblk > 0) {
    oos_fit_density_dot_adjoint(GM, gt, R, e, S, M, t, off, nblk);
    vec_copy(tc, t, nblk);
  }
  vec_copy(Mc, M, T);
  for (int b = 0; b < nblk; ++b) {
    tc[b] = t[b] + kStep;
    const double Lp = dot_after_refit(M, tc);
    tc[b] = t[b] - kStep;
    const double Lm = dot_after_refit(M, tc);
    tc[b] = t[b];
    std::printf("u(%2d) = %12.8lf (%12.8lf)\n", b + 1, gt[b], gt[b] - (Lp - Lm) * 0.5 * 4096.0);
    std::fflush(stdout);
  }
  refit(M, t);
  if (nblk > 0) oos_print_labelled("D:", GM, N, 0);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 q = oos_block_fit_checks_tri(i) + j;
      Mc[q] = M[q] + kStep;
      const double Lp = dot_after_refit(Mc, t);
      Mc[q] = M[q] - kStep;
      const double Lm = dot_after_refit(Mc, t);
      Mc[q] = M[q];
      std::printf("D(%2d,%2d) = %12.8lf (%12.8lf)\n", j + 1, i + 1, GM[q],
                  GM[q] - (Lp - Lm) * entry_factor(i, j));
      std::fflush(stdout);
    }
  refit(M, t);
  std::fflush(stdout);
}

void oos_block_energy_grad_check(const double* M, const double* F0, double* P, const double* pw,
                                 const int* off, int second_order, double n_total, double w_idem,
                                 double w_dev, double w_blk, double tol, int nblk) {
  oos_kron_require_offsets(off, nblk, "block energy gradient check");
  const bool master = run_state.master != 0;
  const int N = off[nblk];
  const int T = static_cast<int>(oos_block_fit_checks_tri(N));
  double* work = mem_take_doubles_master(5 * i64{T});
  double* G = work;
  double* Gp = oos_at(G, T);
  double* Gm = oos_at(Gp, T);
  double* Gn = oos_at(Gm, T);
  double* Mc = oos_at(Gn, T);
  const double* Mw = master ? Mc : M;
  auto eval = [&](double* E, double* g, const double* A) {
    oos_block_energy_eval(E, g, A, F0, P, pw, n_total, w_idem, w_dev, w_blk, tol, off,
                          second_order, nblk);
  };

  double E = 0.0, Ep = 0.0, Em = 0.0;
  eval(&E, G, M);
  if (master) {
    std::printf("E = %18.12lf\n", E);
    oos_print_labelled("G:", G, N, 0);
    std::fflush(stdout);
    vec_copy(Mc, M, T);
  }
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 q = oos_block_fit_checks_tri(i) + j;
      if (master) Mc[q] = M[q] + kStep;
      eval(&Ep, Gp, Mw);
      if (master) Mc[q] = M[q] - kStep;
      eval(&Em, Gm, Mw);
      if (!master) continue;
      Mc[q] = M[q];
      const double f = entry_factor(i, j);
      Gn[q] = (Ep - Em) * f;
      std::printf("G(%2d,%2d) = %12.8lf (%12.8lf)\n", j + 1, i + 1, G[q], G[q] - Gn[q]);
      for (int p = 0; p < T; ++p) Gp[p] = (Gp[p] - Gm[p]) * f;
      std::printf("H: ");
      out_print_matrix(Gp, 1, T, 0);
      std::fflush(stdout);
    }
  if (master) {
    oos_print_difference_check("Gn:", G, Gn, N);
  }
  mem_give_master(work);
}

} // namespace talvero
