/*
 * Builds a one-spin density matrix from H by iterated polynomial steps instead of diagonalisation,
 * on distributed sparse blocks. qm_purify_density bounds the spectrum of H by Gershgorin sums,
 * maps H linearly to a start density with the right trace, and then repeats P <- R P + S P^2 + U
 * P^3 until its energy measure stops falling or the steps run out. Scalars are decided on rank 0
 * and broadcast, so that the processes take the same step and leave the loop together. P, P2 and
 * Psave are the caller's buffers, reused from step to step.
 */
#include "models/qm_large/qm_purify_density.hpp"

#include "analysis/mbf_fock/oos_sparse_reductions.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

// Coefficients of one step P <- R P + S P^2 + U P^3 and the stop flag,
// decided on the master.
struct step_decision {
  double R = 0.0, S = 3.0, U = -2.0, c = 0.5;
};

// Both branches keep the trace at t1 and map 0 to 0 and 1 to 1; at c = 0.5 they meet in McWeeny's
// step. Eigenvalues 0.8 and 0.4 give t1 = 1.2, t2 = 0.8 and t3 = 0.576, so c = 0.56, S = 2.786 and
// U = -1.786, and S t2 + U t3 is again 1.2.
step_decision step_coefficients(double t1, double t2, double t3) {
  step_decision d;
  if (t2 == t1) return d;  // idempotent in trace: McWeeny's step
  d.c = (t2 - t3) / (t1 - t2);
  if (d.c <= 0.5) {
    d.R = (1.0 - 2.0 * d.c) / (1.0 - d.c);
    d.S = (1.0 + d.c) / (1.0 - d.c);
    d.U = -1.0 / (1.0 - d.c);
  } else {
    d.R = 0.0;
    d.S = (1.0 + d.c) / d.c;
    d.U = -1.0 / d.c;
  }
  return d;
}

// The scale lambda of the start density (lambda/N)(mu I - H) + (Ne/N) I:
// the largest that keeps its spectrum inside [0, 1]. A bound that meets mu
// (H a multiple of the identity on that side) sets no limit; with neither
// limited the start is (Ne/N) I.
double start_scale(double fmin, double fmax, double mu, int ne, int n) {
  // With ne = 1, n = 4, mu = 0 and bounds -2 and 2 the limits are 1/2 and 3/2; lambda = 1/2 then
  // maps the bounds of H to 1/2 and 0.
  double lambda = std::numeric_limits<double>::infinity();
  if (fmax - mu > 0.0) lambda = std::min(lambda, ne / (fmax - mu));
  if (mu - fmin > 0.0) lambda = std::min(lambda, (n - ne) / (mu - fmin));
  return std::isfinite(lambda) ? lambda : 0.0;
}

void share(double* v, int count) { message(v, count, MSG_DOUBLE, 0, 'b'); }

// W += f A B for the symmetric operands of the purification: A on the
// pattern of `a_on_dd` (dd, else d), B on d, W on `w_on_dd`; on atom or on
// group blocks.
void product(const qm_purify_args& a, double** A, bool a_on_dd, double** B, double** W, bool w_on_dd, double f) {
  const int* off = a.offsets;
  if (!a.grouped) {
    const qm_distributed_matrix Am{A, a_on_dd ? a.dd_local : a.d_local, a_on_dd ? a.dd_global : a.d_global,
                                   a_on_dd ? a.dd_owners : a.d_owners};
    const qm_distributed_matrix Bm{B, a.d_local, a.d_global, a.d_owners};
    qm_sparse_multiply(Am, Bm, W, w_on_dd ? a.dd_local : a.d_local, off, off, off, f, 0, 0, a.plans);
    return;
  }
  auto operand = [&](double** blocks, bool on_dd) {
    qm_grouped_operand o;
    o.blocks = blocks;
    o.atom_local = on_dd ? a.dd_local : a.d_local;
    o.group_local = on_dd ? a.gdd_local : a.gd_local;
    o.group_global = on_dd ? a.gdd_global : a.gd_global;
    o.group_owners = on_dd ? a.gdd_owners : a.gd_owners;
    o.orientation = 0;
    return o;
  };
  qm_sparse_multiply_grouped(operand(A, a_on_dd), operand(B, false), operand(W, w_on_dd), off, off, off, f,
                             a.grouping);
}

} // namespace

void qm_gershgorin_rows(double* lower, double* upper, double** S, const int* offsets, const qm_pair_pattern& p) {
  for (int i = 0; i < p.n; ++i)
    for (int e = p.row_offsets[i]; e < p.row_offsets[i + 1]; ++e) {
      const int j = p.columns[e], ni = offsets[i + 1] - offsets[i], nj = offsets[j + 1] - offsets[j];
      for (int a = 0; a < ni; ++a)
        for (int b = 0; b < nj; ++b) {
          const int k = offsets[i] + a, l = offsets[j] + b;
          const double x = S[e][static_cast<i64>(a) * nj + b];
          if (j == i && l == k) {
            lower[k] += x;
            upper[k] += x;
          } else if (j != i || l < k) {
            // An off-diagonal element widens the interval of its row and of its column, so the
            // pattern may hold a block pair in one order only; from a diagonal block just the
            // lower triangle is taken.
            const double ax = std::fabs(x);
            lower[k] -= ax;
            lower[l] -= ax;
            upper[k] += ax;
            upper[l] += ax;
          }
        }
    }
}

void qm_gershgorin_bounds(double* fmin, double* fmax, double** S, const int* offsets, const qm_pair_pattern& p) {
  const int N = offsets[p.n];
  std::vector<double> lower(static_cast<std::size_t>(N), 0.0), upper(static_cast<std::size_t>(N), 0.0);
  qm_gershgorin_rows(lower.data(), upper.data(), S, offsets, p);
  // A row's elements may be spread over several processes, so the partial sums are added up before
  // the minimum and maximum are taken.
  message(lower.data(), N, MSG_DOUBLE, 0, '+');
  message(upper.data(), N, MSG_DOUBLE, 0, '+');
  double b[2] = {0.0, 0.0};
  if (run_state.rank == 0 && N > 0) {
    b[0] = *std::min_element(lower.begin(), lower.end());
    b[1] = *std::max_element(upper.begin(), upper.end());
  }
  share(b, 2);
  *fmin = b[0];
  *fmax = b[1];
}

void qm_purify_density(const qm_purify_args& a) {
  const int ne = a.electrons, N = a.functions;
  if (ne < 0 || ne > N) {
    if (run_state.rank == 0) {
      std::printf("\n QM model, large-system SCF: a density of %d electrons of one spin in %d"
                  " functions (0 to %d)\n",
                  ne, N, N);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  const int* off = a.offsets;
  const qm_distributed_matrix H{a.H, a.d_local, a.d_global, a.d_owners};
  const qm_distributed_matrix P2{a.P2, a.dd_local, a.dd_global, a.dd_owners};
  const qm_pair_pattern& d = a.d_local;
  const qm_pair_pattern& dd = a.dd_local;
  // Relies on the blocks lying in one contiguous run from m[0], which is not touched when the size
  // is 0.
  auto zero = [](double** m, i64 size) {
    if (size > 0) std::fill(m[0], m[0] + size, 0.0);
  };

  double fmin = 0.0, fmax = 0.0, t = 0.0;
  qm_gershgorin_bounds(&fmin, &fmax, a.H, off, d);
  oos_sparse_block_trace(&t, a.H, off, d.columns, d.row_offsets, d.n);
  double coef[2] = {0.0, 0.0};
  if (run_state.rank == 0) {
    const double mu = N > 0 ? t / N : 0.0;
    const double lambda = start_scale(fmin, fmax, mu, ne, N);
    // Start density -(lambda/N) H + ((lambda mu + ne)/N) I; since mu is the trace of H over N, its
    // trace is ne for any lambda.
    coef[0] = N > 0 ? -lambda / N : 0.0;
    coef[1] = N > 0 ? (lambda * mu + ne) / N : 0.0;
    if (a.print) {
      std::printf("fmin=%13.10lf fmax=%13.10lf fn=%13.10lf\n", fmin, fmax, mu);
      std::fflush(stdout);
    }
  }
  share(coef, 2);
  zero(a.P, a.size_p);
  qm_sparse_add_distributed(a.P, H, off, off, d, coef[0], 0);
  qm_sparse_shift_diag(a.P, off, d, coef[1]);

  double previous = 0.0;
  for (int step = 0; step < a.max_steps; ++step) {
    zero(a.P2, a.size_p2);
    product(a, a.P, false, a.P, a.P2, true, 1.0);
    double t1 = 0.0, t2 = 0.0, t3 = 0.0, t4 = 0.0, e = 0.0;
    oos_sparse_block_trace(&t1, a.P, off, d.columns, d.row_offsets, d.n);
    oos_sparse_block_sumsq(&t2, a.P, off, d.columns, d.row_offsets, d.n);
    qm_sparse_dot_distributed(&t3, a.P, P2, off, off, d, 0);
    oos_sparse_block_sumsq(&t4, a.P2, off, dd.columns, dd.row_offsets, dd.n);
    qm_sparse_dot_distributed(&e, a.P, H, off, off, d, 0);
    int stop = 0;
    step_decision c;
    if (run_state.rank == 0) {
      // For symmetric P, and up to what the patterns cut off, Q is the trace of (P - P^2)^2. It
      // vanishes for an idempotent P, so E is the trace of P H plus a penalty with weight p0.
      const double Q = t2 - 2.0 * t3 + t4, E = a.p0 * Q + e;
      stop = step > 0 && E >= previous;
      c = step_coefficients(t1, t2, t3);
      if (a.print) {
        std::printf("it=%2d: E=%16.10lf Q=%15.10lf dN=%14.10lf", step, E, Q, 3.0 * t2 - 2.0 * t3 - ne);
        if (stop) std::printf(" *\n");
        else std::printf(" c=%13.10lf\n", c.c);
        std::fflush(stdout);
      }
      previous = E;
    }
    message(&stop, 1, MSG_INT, 0, 'b');
    if (stop) {
      // The last step did not lower E, so the density from before it is returned. When max_steps
      // runs out instead, P is left as the last step made it.
      if (a.size_p > 0) std::copy(a.Psave[0], a.Psave[0] + a.size_p, a.P[0]);
      return;
    }
    double rsu[3] = {c.R, c.S, c.U};
    share(rsu, 3);
    if (a.size_p > 0) {
      // The old P must be saved before it is scaled: the product below reads it from Psave while
      // adding U P^3 into P.
      std::copy(a.P[0], a.P[0] + a.size_p, a.Psave[0]);
      for (i64 k = 0; k < a.size_p; ++k) a.P[0][k] = rsu[0] == 0.0 ? 0.0 : rsu[0] * a.P[0][k];
    }
    product(a, a.P2, true, a.Psave, a.P, false, rsu[2]);
    qm_sparse_add_distributed(a.P, P2, off, off, d, rsu[1], 0);
  }
}

} // namespace talvero
