/*
 * Minimises the masked objective by Newton steps on a dense Hessian. Each iteration rescales the
 * coefficient rows, picks the parameter list, evaluates value and gradient, builds the Hessian
 * from one directional derivative per parameter, diagonalises it and takes a bounded step in the
 * eigenbasis. The list idx ties the short parameter vectors to the full coefficient and centroid
 * arrays. The arrays live on the master, while the other processes run the same loop, enter the
 * same collective calls and leave it on a broadcast counter.
 */
#include "analysis/mbf_orbitals/mbfx_masked_hessian.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_objective.hpp"
#include "analysis/mbf_orbitals/mbfx_masked_solvers.hpp"
#include "analysis/mbf_orbitals/mbfx_pivot_indices.hpp"

#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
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

namespace mbfx_masked_newton_impl {

using i64 = std::int64_t;

// The radius stays the same throughout a run: no step is rejected or rescaled according to how f
// changed.
constexpr double kNewtonRadius = 0.0625;
constexpr double kNewtonStepTol = 1e-6;
constexpr double kEigenFloor = 1e-6;

// The master's arrays of one solver run.
struct NewtonWork {
  double* H;  // dense Hessian, column p at p*np; then the eigenvectors
  double* P;  // packed Hessian
  double* h;  // eigenvalues
  double* G;  // full gradient (coefficients, then centroids)
  double* e;  // unit direction, full size
  double* y;  // product, full size
  double* g;  // gradient at the parameters
  double* gq; // gradient in the eigenbasis
  double* dq; // step in the eigenbasis
  double* x;  // step of the parameters
  int* idx;   // parameter list
};

// Scales every row of B to unit length (rows of norm 0 stay).
void normalise_rows(double* B, int n, int m) {
  for (int i = 0; i < m; ++i) {
    double* r = B + i64{i} * n;
    const double c = vec_dot(r, r, n);
    if (c > 0.0) vec_scale(r, n, 1.0 / std::sqrt(c));
  }
}

// Master: stops every process (which wait in the broadcast) with the need
// when the work space does not fit; nothing when it does.
void check_memory(long long np, int n, int m) {
  int refuse = 0;
  if (run_state.master) {
    std::int64_t left = 0;
    mem(&left, 0, 'm');
    const double need = mbfx_masked_newton_bytes(np, n, m);
    if (need > static_cast<double>(left)) {
      std::printf("\n masked orbital fit: the Newton solver's Hessian of order %lld needs"
                  " %.0f MB of work space, the memory stack has %.0f MB left\n",
                  np, need / 1048576.0, static_cast<double>(left) / 1048576.0);
      std::fflush(stdout);
      refuse = 1;
    }
  }
  message(&refuse, 1, MSG_INT, 0, 'b');
  if (refuse) run_stop_all();
}

} // namespace mbfx_masked_newton_impl

// Mirrors the allocation in mbfx_masked_fit_newton (two matrices, five vectors of np, three of
// full size, the int list, and 256 bytes that cover rounding), so the two must change together.
// Counting in double avoids integer overflow. For np = 1000 the matrices alone take 8 (1000000 +
// 500500) = 12004000 bytes.
double mbfx_masked_newton_bytes(long long np, int n, int m) {
  const double N = static_cast<double>(n) * m + 3.0 * m;
  const double p = static_cast<double>(np);
  return 8.0 * (p * p + p * (p + 1) / 2 + 5 * p + 3 * N) + 4.0 * p + 256.0;
}

// Returns 0 once the step falls to the tolerance, and 1 when maxit runs out, when an orbital is
// masked out entirely or when there is nothing to do. B and b are updated in place on the master;
// with flag 0 the centroids stay fixed.
int mbfx_masked_fit_newton(const double* F, double* B, double* b, const double* R,
                           const int* offs, int nblk, double a, double d, double wE, double wf,
                           double ws, double wc, double wr, double wq, int m, int flag,
                           int maxit) {
  using namespace mbfx_masked_newton_impl;
  if (maxit <= 0 || m < 1) return 1;
  const int n = offs[nblk];
  const i64 nm = i64{n} * m;
  const i64 N = nm + 3 * i64{m};
  // One coefficient per row is held because f does not change when a row is scaled; that direction
  // would give the Hessian a zero eigenvalue.
  const long long npl = static_cast<long long>(m) * (n - 1) + (flag ? 3LL * m : 0LL);
  check_memory(npl, n, m);
  // The narrowing has to follow the check: an np beyond the int range would need more bytes for H
  // than the 64-bit count of free memory can express.
  const int np = static_cast<int>(npl);
  const bool master = run_state.master;
  NewtonWork w{};
  double* base = nullptr;
  if (master) {
    base = mem_take_doubles(i64{np} * np + i64{np} * (np + 1) / 2 + 5 * i64{np} + 3 * N +
                            (np + 1) / 2 + 1);
    w.H = base;
    w.P = w.H + i64{np} * np;
    w.h = w.P + i64{np} * (np + 1) / 2;
    w.G = w.h + np;
    w.e = w.G + N;
    w.y = w.e + N;
    w.g = w.y + N;
    w.gq = w.g + np;
    w.dq = w.gq + np;
    w.x = w.dq + np;
    w.idx = reinterpret_cast<int*>(w.x + np);
    // e has to be zero between products, since each Hessian column sets a single entry and clears
    // it again.
    std::fill_n(w.e, N, 0.0);
    std::fill_n(w.G + nm, 3 * m, 0.0);
  }
  int status = 1;
  for (int k = 0; k < maxit; ++k) {
    double f = 0.0;
    int counter = k;
    if (master) {
      normalise_rows(B, n, m);
      mbfx_pivot_free_indices(w.idx, B, n, m);
      // With n = 4 and m = 2 the coefficients fill entries 0 to 5 of the list, and the centroids
      // take entries 6 to 11, which point at 8 to 13 of the full arrays.
      if (flag)
        for (int c = 0; c < 3 * m; ++c) w.idx[m * (n - 1) + c] = static_cast<int>(nm) + c;
    }
    const int masked_out = mbfx_masked_objective(&f, w.G, flag && master ? w.G + nm : nullptr,
                                                 F, B, b, a, d, wE, wf, ws, wc, wr, wq, R,
                                                 offs, nblk, m);
    if (master && masked_out > 0) {
      std::printf("\n masked orbital fit: %d orbitals have every coefficient masked out;"
                  " the Newton solver stops\n",
                  masked_out);
      std::fflush(stdout);
      // The count is known on the master alone, so the stop travels in the counter: -2 here, -1 on
      // convergence, otherwise k.
      counter = -2;
    }
    message(&counter, 1, MSG_INT, 0, 'b');
    if (counter < 0) break;
    // Hessian column by column from unit directions at the parameters.
    for (int p = 0; p < np; ++p) {
      if (master) w.e[w.idx[p]] = 1.0;
      mbfx_masked_objective_hvp(w.y, flag && master ? w.y + nm : nullptr, F, B, w.e, b, a, d,
                                wE, wf, ws, wc, wr, wq, flag && master ? w.e + nm : nullptr, R,
                                offs, nblk, m);
      if (master) {
        w.e[w.idx[p]] = 0.0;
        for (int q = 0; q < np; ++q) w.H[i64{p} * np + q] = w.y[w.idx[q]];
      }
    }
    if (master) {
      for (int p = 0; p < np; ++p) w.g[p] = w.G[w.idx[p]];
      // Averaging the two halves removes rounding differences between columns that should agree.
      // Element (2, 1) lands at 2*3/2 + 1 = 4.
      for (int i = 0; i < np; ++i)
        for (int j = 0; j <= i; ++j)
          w.P[i64{i} * (i + 1) / 2 + j] =
              0.5 * (w.H[i + i64{j} * np] + w.H[j + i64{i} * np]);
      std::printf("\nIt=%2d: f=%16.12lf g=%13.10lf\n", k, f, np > 0 ? vec_max_abs(w.g, np) : 0.0);
      std::fflush(stdout);
    }
    // The eigenvectors overwrite the dense Hessian in H, so P must be complete before this call.
    if (np > 0) eig_sym_mpi(w.P, w.H, w.h, np);
    if (master) {
      if (np > 0) mat_vec_mult(w.H, w.g, w.gq, np, np, -1, 1.0, 0.0);
      std::printf("g:\n");
      out_print_matrix(w.gq, 1, np, 0);
      // Keeps near-zero curvature out of the step. The sign is dropped as well: -5e-7 becomes
      // +1e-6, while -0.5 passes unchanged. The printed eigenvalues are the ones after this
      // change.
      for (int q = 0; q < np; ++q)
        if (std::fabs(w.h[q]) < kEigenFloor) w.h[q] = kEigenFloor;
      vec_trust_step_diag(w.dq, w.gq, w.h, nullptr, nullptr, np, kNewtonRadius);
      if (np > 0) mat_vec_mult(w.H, w.dq, w.x, np, np, 1, 1.0, 0.0);
      std::printf("d:\n");
      out_print_matrix(w.dq, 1, np, 0);
      std::printf("h:\n");
      out_print_matrix(w.h, 1, np, 0);
      std::printf("C:\n");
      out_print_matrix(w.H, np, np, 0);
      std::fflush(stdout);
      // Convergence is judged on the largest change of a parameter, not on the gradient, and a
      // step that passes the test is not applied.
      if ((np > 0 ? vec_max_abs(w.x, np) : 0.0) <= kNewtonStepTol) counter = -1;
    }
    message(&counter, 1, MSG_INT, 0, 'b');
    if (counter < 0) {
      status = 0;
      break;
    }
    if (master)
      for (int p = 0; p < np; ++p) {
        // Indices below nm address B directly; the rest address b after subtracting nm.
        const int j = w.idx[p];
        if (j < nm)
          B[j] += w.x[p];
        else
          b[j - nm] += w.x[p];
      }
  }
  if (base) mem(base, 0, -1);
  return status;
}

} // namespace talvero
