// Block energy of the packed-block model and its minimisers.
#include "analysis/mbf_fock/oos_block_energy.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "analysis/mbf_fock/mbfx_packed_model.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "analysis/mbf_fock/oos_packed_fit.hpp"
#include "analysis/mbf_fock/oos_packed_fit_blocks.hpp"
#include "analysis/mbf_fock/oos_packed_fit_grad.hpp"
#include "analysis/mbf_fock/oos_trust_step.hpp"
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

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Evaluates an energy of a packed symmetric matrix M and minimises it by conjugate gradients or by
// Newton steps. One evaluation refits the block matrices P to M, builds the density from both,
// adds the penalties and carries the density gradient back through the refit to a gradient in M.
// The work arrays are used on the master process, but all processes have to make the same sequence
// of evaluations and matrix products, so the master broadcasts the decisions that steer the loops.
i64 oos_block_energy_tri(i64 n) { return n * (n + 1) / 2; }

constexpr int inner_fit_maxit = 1024;
constexpr double line_first_step = 0.0009765625;   // 2^-10
constexpr double line_max_step = 0.125;
// Smallest curvature the secant step divides by. The inverse below is its exact reciprocal, so the
// two must change together.
constexpr double curvature_floor = 9.5367431640625e-7; // 2^-20
constexpr double curvature_floor_inverse = 1048576.0;  // 2^20
// The Newton loop has 1 / (2 * 2^-12) = 2048 and its half written out as numbers; another step
// needs other factors there.
constexpr double hessian_step = 0.000244140625;        // 2^-12
constexpr double newton_radius = 0.03125;

i64 parameter_count(const int* off, int nblk) {
  i64 len = 0;
  for (int b = 0; b < nblk; ++b) len += oos_block_energy_tri(off[b + 1] - off[b]);
  return len;
}

double clip(double s, double smax) { return std::max(-smax, std::min(smax, s)); }

} // namespace

void oos_block_energy_eval(double* E, double* G, const double* M, const double* F0, double* P,
                           const double* pw, double n_total, double w_idem, double w_dev,
                           double w_blk, double tol, const int* off, int second_order, int nblk) {
  oos_kron_require_offsets(off, nblk, "block energy");
  const int N = off[nblk];
  const i64 np = oos_block_energy_tri(N), len = parameter_count(off, nblk);
  const bool master = run_state.master != 0;

  // The refit comes first because the density and the block penalty below both read P and must
  // belong to this M.
  oos_kron_fit_solve(P, M, off, nblk, inner_fit_maxit, 0, n_total, tol);

  double* D = mem_take_doubles_master(5 * np + len);
  double* Q = master ? D + np : nullptr;
  double* S = master ? Q + np : nullptr;
  double* T = master ? S + np : nullptr;
  double* GD = master ? T + np : nullptr;
  double* g0 = master ? GD + np : nullptr;

  // Reference energy and its density gradient.
  double e = 0.0;
  run_master_only([&] {
    oos_packed_block_density(D, M, P, nullptr, off, nblk, n_total, 1);
    e = mat_trace_product(F0, D, N, 0, 0);
    vec_copy(GD, F0, np);
  });
  // Pair-weighted idempotency penalty w_idem Tr(Q (W o Q)), Q = D D - D.
  mat_mult(D, D, Q, N, N, N, 1.0, 0.0, 0, 0, 0);
  if (master) {
    vec_axpy(Q, D, np, -1.0);
    // S keeps the unweighted Q for the trace. Q carries the pair weights from here on, and the
    // second-order term relies on that.
    vec_copy(S, Q, np);
    mbfx_scale_block_pairs(Q, pw, off, 0, nblk);
    e += w_idem * mat_trace_product(S, Q, N, 0, 0);
  }
  mat_mult(Q, D, S, N, N, N, 1.0, 0.0, 0, 0, 0);
  mat_mult(D, Q, S, N, N, N, 1.0, 1.0, 0, 0, 0);
  if (master) {
    vec_axpy(S, Q, np, -1.0);
    // S is now Q D + D Q - Q with the weighted Q. For order one, weight 1 and D = 0.8, Q = -0.16
    // and S = -0.096, and 2 S = -0.192 is the derivative of (D^2 - D)^2.
    vec_axpy(GD, S, np, 2.0 * w_idem);
  }
  // Second-order term Tr(Q (W o T)) = -Tr(F0 S), T = F0 - F0 D - D F0.
  if (second_order != 0) {
    if (master) {
      e -= mat_trace_product(F0, S, N, 0, 0);
      vec_copy(T, F0, np);
    }
    mat_mult(F0, D, T, N, N, N, -1.0, 1.0, 0, 0, 0);
    mat_mult(D, F0, T, N, N, N, -1.0, 1.0, 0, 0, 0);
    // The gradient has two parts. Varying D in S at fixed Q gives -(F0 Q + Q F0), added here;
    // varying Q gives T D + D T - T with the weighted T, added below.
    mat_mult(F0, Q, GD, N, N, N, -1.0, 1.0, 0, 0, 0);
    mat_mult(Q, F0, GD, N, N, N, -1.0, 1.0, 0, 0, 0);
    if (master) {
      mbfx_scale_block_pairs(T, pw, off, 0, nblk);
      vec_axpy(GD, T, np, -1.0);
    }
    mat_mult(T, D, GD, N, N, N, 1.0, 1.0, 0, 0, 0);
    mat_mult(D, T, GD, N, N, N, 1.0, 1.0, 0, 0, 0);
  }
  if (master) oos_kron_block_penalty(&e, g0, P, off, nblk, w_blk);
  // Through the refit: the density gradient GD is the weight of Tr(D W).
  oos_kron_fit_matrix_grad(G, P, g0, GD, M, off, n_total, nblk);
  if (master) {
    // The deviation term depends on M directly, not through the refit, so its gradient is added
    // once the call above has filled G.
    vec_copy(S, M, np);
    vec_axpy(S, F0, np, -1.0);
    e += w_dev * mat_trace_product(S, S, N, 0, 0);
    vec_axpy(G, S, np, 2.0 * w_dev);
    *E = e;
  }
  mem_give_master(D);
}

// The slope has to fall to an eighth of its starting size, or to gthr if that is smaller: with
// gthr = 0.001, a slope of -0.08 gives 0.001 and one of -0.004 gives 0.0005. A negative gthr
// counts as zero.
double oos_cg_line_tolerance(double gd, double gthr) {
  return std::max(0.0, std::min(0.125 * std::fabs(gd), gthr));
}

// With a = 0.02, b = -0.1 and c = 0.04 the fallback gives -0.02 / 0.04 = -0.5. A non-finite
// quotient becomes 0, which restarts from the plain gradient.
double oos_cg_beta(double a, double b, double c) {
  const double beta = -a / (b > 0.0 ? b : c);
  return std::isfinite(beta) ? beta : 0.0;
}

void oos_cg_secant_step(double* s, double* hs, double gd, double gd_prev, double alpha,
                        double alpha_prev) {
  // A zero last step gives no secant: it counts as zero curvature.
  const double da = alpha - alpha_prev;
  // Taking the absolute value below keeps the step opposite to the slope even where the curvature
  // is negative. Slopes 0.05 at alpha = 0 and 0.02 at alpha = -0.01 give h = 3 and s = -0.00667.
  // At or below the floor the step is -2^20 gd, cut to at most 0.125 in size.
  const double h = da != 0.0 ? (gd - gd_prev) / da : 0.0;
  *hs = std::fabs(h);
  if (*hs > curvature_floor) {
    *s = -gd / *hs;
  } else {
    *s = -curvature_floor_inverse * gd;
    *hs = curvature_floor;
  }
  *s = clip(*s, line_max_step);
}

void oos_block_energy_cg_minimize(double* M, const double* F0, double* P, const double* pw,
                                  const int* off, int second_order, double n_total,
                                  double w_idem, double w_dev, double w_blk, double tol,
                                  double gthr, int nblk, int nouter, int ninner) {
  oos_kron_require_offsets(off, nblk, "block energy minimiser");
  const i64 m = oos_block_energy_tri(off[nblk]);
  const bool master = run_state.master != 0;
  double* G = mem_take_doubles_master(7 * m);
  double* Gp = master ? G + m : nullptr;
  double* Mc = master ? Gp + m : nullptr;
  double* Mp = master ? Mc + m : nullptr;
  double* d = master ? Mp + m : nullptr;
  double* y = master ? d + m : nullptr;
  double* z = master ? y + m : nullptr;
  if (master) vec_copy(Mc, M, m);
  const double c1 = std::max(1.0, w_idem);
  double E = 0.0, alpha = 0.0, alpha_prev = 0.0, gd = 0.0, gd_prev = 0.0, tolL = 0.0;
  bool converged = false;
  for (int k = 0; k < nouter && !converged; ++k) {
    for (int i = 0; i < ninner; ++i) {
      // A new line starts where the last one stopped: the inner loop leaves before it moves Mc
      // again, so E and G are still current.
      if (i > 0 || k == 0)
        oos_block_energy_eval(&E, G, Mc, F0, P, pw, n_total, w_idem, w_dev, w_blk, tol, off,
                              second_order, nblk);
      int status = 0;
      if (master) {
        const double gmax = vec_max_abs(G, m);
        status = gmax <= gthr ? 2 : 0;
        std::printf("IT=%4d,%d: E=%15.10lf g=%13.10lf%s\n", k, i, E, gmax,
                    status == 2 ? " *" : "");
        std::fflush(stdout);
      }
      message(&status, 1, MSG_INT, 0, 'b');
      if (status == 2) {
        converged = true;
        break;
      }
      double s = 0.0;
      if (master) {
        double hs = 0.0;
        if (i == 0) {
          vec_copy(d, G, m);
          if (k > 0) {
            // Hestenes-Stiefel direction, Polak-Ribiere denominator when the
            // curvature along the last line is not positive.
            vec_copy(y, Mc, m);
            vec_axpy(y, Mp, m, -1.0);
            vec_copy(z, G, m);
            vec_axpy(z, Gp, m, -1.0);
            const double a = vec_dot(d, z, m), b = vec_dot(y, z, m), c = vec_dot(Gp, Gp, m);
            std::printf("dy=%20.15lf %20.15lf\n", b, c);
            vec_axpy(d, y, m, oos_cg_beta(a, b, c));
            const double dmax = vec_max_abs(d, m);
            // With its largest element at 1, d makes the step length a bound on the change of each
            // element. The first line uses the gradient unscaled.
            if (dmax > 0.0) vec_scale(d, m, 1.0 / dmax);
          }
          // Saved only after y and z are formed, since these need the start of the previous line.
          vec_copy(Mp, Mc, m);
          vec_copy(Gp, G, m);
          gd = vec_dot(d, G, m);
          tolL = oos_cg_line_tolerance(gd, gthr);
          alpha = 0.0;
          hs = c1;
          // c1 serves as the curvature until a secant exists. With gd = 0.01 and c1 = 1 the step
          // -0.01 is cut to -2^-10.
          s = clip(-gd / c1, line_first_step);
        } else {
          gd = vec_dot(d, G, m);
          oos_cg_secant_step(&s, &hs, gd, gd_prev, alpha, alpha_prev);
        }
        status = std::fabs(gd) <= tolL ? 1 : 0;
        std::printf("gs=%11.8lf hs=%12.8lf ds=%11.8lf%s\n", gd, hs, s, status == 1 ? " *" : "");
        std::fflush(stdout);
      }
      message(&status, 1, MSG_INT, 0, 'b');
      if ((status == 1 && i > 0) || i + 1 == ninner) break;
      if (master) {
        vec_axpy(Mc, d, m, s);
        alpha_prev = alpha;
        alpha += s;
        gd_prev = gd;
      }
    }
  }
  if (master) vec_copy(M, Mc, m);
  mem_give_master(G);
}

void oos_block_energy_newton_minimize(double* M, const double* F0, double* P, const double* pw,
                                      const int* off, int second_order, double n_total,
                                      double w_idem, double w_dev, double w_blk, double tol,
                                      double gthr, int nblk, int maxit) {
  if (maxit <= 0) return;
  oos_kron_require_offsets(off, nblk, "block energy minimiser");
  const int N = off[nblk];
  const i64 m = oos_block_energy_tri(N);
  const int mi = static_cast<int>(m);
  const bool master = run_state.master != 0;
  // The square array grows with the fourth power of N: N = 10 gives m = 55, 3025 doubles there,
  // and 2 * 55 + 1 = 111 evaluations in a full iteration.
  double* G = mem_take_doubles_master(7 * m + oos_block_energy_tri(m) + m * m);
  oos_gauss_newton_work w; // the step arrays, for the common dump
  double* Gplus = nullptr;
  double* Gminus = nullptr;
  if (master) {
    Gplus = G + m;
    Gminus = Gplus + m;
    w.h = Gminus + m;
    w.gp = w.h + m;
    w.d = w.gp + m;
    w.step = w.d + m;
    w.H = w.step + m;
    w.V = w.H + oos_block_energy_tri(m);
  }
  const auto eval = [&](double* e, double* g) {
    oos_block_energy_eval(e, g, M, F0, P, pw, n_total, w_idem, w_dev, w_blk, tol, off,
                          second_order, nblk);
  };
  double E = 0.0, Ed = 0.0;
  int it = 0;
  while (it < maxit) {
    eval(&E, G);
    double gmax = 0.0;
    if (master) {
      mbfx_print_packed_blocks(P, off, nblk);
      gmax = vec_max_abs(G, m);
      std::printf("\nIT=%3d: E = %16.10lf g = %12.10lf\n", it, E, gmax);
      std::fflush(stdout);
      std::printf("g:\n");
      out_print_matrix(G, N, 0, 0);
      std::fflush(stdout);
      // With a single iteration allowed, the energy and gradient are printed and M stays as given.
      if (maxit == 1) it = -1;
    }
    message(&it, 1, MSG_INT, 0, 'b');
    if (it < 0) break;
    // Hessian columns by central differences of the gradient; a packed
    // off-diagonal entry moves both mirror elements, hence half the factor.
    for (int r = 0; r < N; ++r)
      for (int c = 0; c <= r; ++c) {
        const i64 q = oos_block_energy_tri(r) + c;
        double v = 0.0;
        if (master) {
          v = M[q];
          M[q] = v + hessian_step;
        }
        eval(&Ed, Gplus);
        if (master) M[q] = v - hessian_step;
        eval(&Ed, Gminus);
        if (master) {
          M[q] = v;
          double* col = w.V + q * m;
          vec_copy(col, Gplus, m);
          vec_axpy(col, Gminus, m, -1.0);
          // The central difference divides by 2 * 2^-12. Since G holds derivatives by single
          // matrix elements, halving the off-diagonal columns also makes the Hessian symmetric, as
          // the eigensolver needs.
          vec_scale(col, m, c == r ? 2048.0 : 1024.0);
        }
      }
    // Every column must be packed into H before the eigenvectors overwrite V.
    if (master) mat_block_copy(w.H, w.V, mi, mi, 0, 0, 0, mi, mi, 0);
    eig_sym_mpi(w.H, w.V, w.h, mi);
    if (master) {
      mat_vec_mult(w.V, G, w.gp, mi, mi, -1, 1.0, 0.0);
      vec_trust_step_eigbasis(w.step, w.d, w.gp, w.h, w.V, nullptr, newton_radius, mi, mi, 1);
      oos_gauss_newton_dump(w, mi);
      // Diagonal entries move by the full step, off-diagonal ones by half.
      mat_packed_scale_diag(w.step, N, 2.0);
      // Undoes the halved Hessian columns: the unknown solved for an off-diagonal entry is twice
      // its packed change.
      vec_axpy(M, w.step, m, 0.5);
      // The step is taken even on convergence. A negative counter lets the loop evaluate and print
      // once more at the new M and then leave; zero cannot carry a sign, so it becomes -1.
      if (gthr > gmax)
        it = it == 0 ? -1 : -it;
      else
        ++it;
    }
    // The counter decides the loop on every process.
    message(&it, 1, MSG_INT, 0, 'b');
  }
  mem_give_master(G);
}

} // namespace talvero
