// Density penalty objective: collective and block-by-block idempotency
// penalties, the block population penalty and the mode dispatch.
#include "analysis/mbf_density/eigfit_penalty.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Doubles as the packed length of an n-row lower triangle and as the start of row n, so element
// (i, j) with i >= j sits at tri(i) + j; (2, 1) is slot 3 + 1 = 4. The 64-bit product keeps large
// n from overflowing int.
i64 tri(int n) { return i64{n} * (n + 1) / 2; }

// Clears every element of the packed R between two different blocks.
void mask_off_blocks(double* R, const int* offsets, int count) {
  // Only the lower triangle is stored, so the columns left of a block's first function are all
  // that couple its rows to other blocks. With offsets 0, 2, 3 the row r = 2 loses slots 3 and 4
  // and keeps its diagonal, slot 5.
  for (int b = 0; b < count; ++b)
    for (int r = offsets[b]; r < offsets[b + 1]; ++r)
      for (int c = 0; c < offsets[b]; ++c) R[tri(r) + c] = 0.0;
}

// The packed gradient of the independent elements from the matrix gradient
// (lower triangle): off-diagonal elements doubled, diagonal kept.
void to_independent(double* G, int N) {
  // Halving the diagonal first lets one uniform doubling do the rest: a diagonal 3 goes 1.5, 3,
  // while an off-diagonal 3 becomes 6.
  mat_packed_scale_diag(G, N, 0.5);
  const i64 c = tri(N);
  for (i64 k = 0; k < c; ++k) G[k] *= 2.0;
}

void stop_on_mode(int mode) {
  if (run_state.master) {
    std::printf("\n Density penalty objective: mode %d is not one of 0, 1, 2, 3\n", mode);
    // Flushed before the stop so that the buffered message is not lost.
    std::fflush(stdout);
  }
  run_stop_all();
}

// ---- block by block ---------------------------------------------------------

struct BlockedPenalty {
  const int* offsets;
  int count, N, flag;
  double w;
  int size(int b) const { return offsets[b + 1] - offsets[b]; }
  // A diagonal block of P^2 keeps its full sum over m. With flag 1 and three blocks, the pair (0,
  // 2) keeps m = 0 and 2 and drops m = 1. The test is symmetric in a and b, which the weight 2 for
  // a < b relies on.
  bool admitted(int a, int b, int m) const { return flag == 0 || a == b || m == a || m == b; }
  // Yields a dense size(x) by size(y) copy, also for blocks above the diagonal (x < y), which the
  // packed triangle holds only as their mirror.
  void read(const double* P, double* buf, int x, int y) const {
    mat_block_copy(const_cast<double*>(P), buf, N, N, 0, offsets[x], offsets[y], size(x),
                   size(y), 1);
  }
};

// G (packed) += alpha C for the block (x, y) of a matrix gradient: the
// element (i, j) lands on the packed slot of the pair, so mirror elements
// of the full gradient add up (the derivative of an independent element).
void add_folded(double* G, const double* C, const BlockedPenalty& bp, int x, int y,
                double alpha) {
  const int r0 = bp.offsets[x], c0 = bp.offsets[y], nr = bp.size(x), nc = bp.size(y);
  for (int q = 0; q < nc; ++q)
    for (int p = 0; p < nr; ++p) {
      const int i = r0 + p, j = c0 + q;
      // In a 2 x 2 block at offset 0, C[1] and C[2] both land on slot 1, while each diagonal
      // element lands once. This folding already gives the independent-element factor, so
      // to_independent must not follow it.
      G[i >= j ? tri(i) + j : tri(j) + i] += alpha * C[p + i64{q} * nr];
    }
}

// C = X Y + beta C with X m by k and Y k by n; beta 0 starts a new result, beta 1 accumulates.
void gemm(const double* X, const double* Y, double* C, int m, int k, int n, double beta) {
  mat_mult_blocked(X, Y, C, m, k, n, 1.0, beta, 1, 1, 1);
}

// The penalty w sum over ordered block pairs (a, b) of ||R_ab||^2, visited
// as a <= b with weight 2 for a < b; dP null: value and gradient into f, G;
// dP given: the Hessian-vector product into G.
void blocked_penalty(double* f, double* G, const double* P, const double* dP,
                     const BlockedPenalty& bp) {
  // Scratch blocks are sized for the largest block, so any pair (a, b) or (a, m) fits.
  int nmax = 0;
  for (int b = 0; b < bp.count; ++b) nmax = bp.size(b) > nmax ? bp.size(b) : nmax;
  const i64 bs = i64{nmax} * nmax;
  MemDoubles work(8 * bs);
  double* R = work.data();
  double* dR = R + bs;
  double* Pam = dR + bs;
  double* Pmb = Pam + bs;
  double* dPam = Pmb + bs;
  double* dPmb = dPam + bs;
  double* T = dPmb + bs;
  const bool hv = dP != nullptr;
  double sum = 0.0;
  for (int b = 0; b < bp.count; ++b)
    for (int a = 0; a <= b; ++a) {
      const int na = bp.size(a), nb = bp.size(b);
      // Equal neighbouring offsets make an empty block, which contributes nothing.
      if (na < 1 || nb < 1) continue;
      const i64 nab = i64{na} * nb;
      const double c = a == b ? 1.0 : 2.0;
      // R_ab = sum over admitted m of P_am P_mb - P_ab, and its derivative.
      bp.read(P, R, a, b);
      // Starting from -P_ab lets each product below accumulate with beta 1.
      for (i64 k = 0; k < nab; ++k) R[k] = -R[k];
      if (hv) {
        bp.read(dP, dR, a, b);
        for (i64 k = 0; k < nab; ++k) dR[k] = -dR[k];
      }
      for (int m = 0; m < bp.count; ++m) {
        const int nm = bp.size(m);
        if (nm < 1 || !bp.admitted(a, b, m)) continue;
        bp.read(P, Pam, a, m);
        bp.read(P, Pmb, m, b);
        gemm(Pam, Pmb, R, na, nm, nb, 1.0);
        if (hv) {
          bp.read(dP, dPam, a, m);
          bp.read(dP, dPmb, m, b);
          // Product rule: d(P_am P_mb) = dP_am P_mb + P_am dP_mb.
          gemm(dPam, Pmb, dR, na, nm, nb, 1.0);
          gemm(Pam, dPmb, dR, na, nm, nb, 1.0);
        }
      }
      double rr = 0.0;
      for (i64 k = 0; k < nab; ++k) rr += R[k] * R[k];
      sum += c * bp.w * rr;
      // Matrix gradient 2cw [-R into (a, b); R P_bm into (a, m); P_ma R
      // into (m, b)], and its derivative along dP.
      const double s = 2.0 * c * bp.w;
      // A single 1 x 1 block with P = 2, w = 1 has R = 2 and s = 2: this line gives -4 and the
      // loop below adds 8 twice, so G = 12, the derivative of (P^2 - P)^2.
      add_folded(G, hv ? dR : R, bp, a, b, -s);
      // The same m must be admitted here as in the sum that built R_ab, or the gradient no longer
      // belongs to the value.
      for (int m = 0; m < bp.count; ++m) {
        const int nm = bp.size(m);
        if (nm < 1 || !bp.admitted(a, b, m)) continue;
        // The two buffers are reused with the index order swapped, because the gradient needs the
        // transposed factors and P is symmetric.
        bp.read(P, Pmb, b, m); // P_bm
        bp.read(P, Pam, m, a); // P_ma
        if (!hv) {
          gemm(R, Pmb, T, na, nb, nm, 0.0);
          add_folded(G, T, bp, a, m, s);
          gemm(Pam, R, T, nm, na, nb, 0.0);
          add_folded(G, T, bp, m, b, s);
        } else {
          bp.read(dP, dPmb, b, m);
          bp.read(dP, dPam, m, a);
          // The first product overwrites T and the second adds to it, giving d(R P_bm) = dR P_bm +
          // R dP_bm; R itself must therefore be built in the Hessian case too.
          gemm(dR, Pmb, T, na, nb, nm, 0.0);
          gemm(R, dPmb, T, na, nb, nm, 1.0);
          add_folded(G, T, bp, a, m, s);
          gemm(dPam, R, T, nm, na, nb, 0.0);
          gemm(Pam, dR, T, nm, na, nb, 1.0);
          add_folded(G, T, bp, m, b, s);
        }
      }
    }
  if (f != nullptr) *f += sum;
}

} // namespace

void oos_idempotency_penalty_value_grad(double* f, double* G, const double* P, const double* Q,
                                        const int* offsets, int flag, int count, double w) {
  const bool master = run_state.master != 0;
  // Every process leaves here before any collective call, so none is left waiting; G is not
  // written.
  if (count < 1) {
    if (master) *f = 0.0;
    return;
  }
  const int N = offsets[count];
  const i64 c = tri(N);
  double* R = mem_take_doubles_master(c);
  if (master) {
    if (Q != nullptr) {
      *f = mat_trace_product(Q, P, N, 0, 0);
      // Q enters as a plain matrix gradient; to_independent doubles its off-diagonal elements at
      // the end together with the penalty's.
      for (i64 k = 0; k < c; ++k) G[k] = Q[k];
    } else {
      *f = 0.0;
      for (i64 k = 0; k < c; ++k) G[k] = 0.0;
    }
  }
  mat_mult(P, P, R, N, N, N, 1.0, 0.0, 0, 0, 0);
  if (master) {
    for (i64 k = 0; k < c; ++k) R[k] -= P[k];
    if (flag) mask_off_blocks(R, offsets, count);
    *f += w * mat_trace_product(R, R, N, 0, 0);
    // The matrix gradient of w ||R||^2 is 2w (R P + P R - R). This is the -R part; it uses the
    // masked R, as the value does.
    for (i64 k = 0; k < c; ++k) G[k] -= 2.0 * w * R[k];
  }
  // The lower triangles of R P and P R add up to that of the symmetric sum.
  mat_mult(R, P, G, N, N, N, 2.0 * w, 1.0, 0, 0, 0);
  mat_mult(P, R, G, N, N, N, 2.0 * w, 1.0, 0, 0, 0);
  // Must come once, after both products have been added.
  if (master) to_independent(G, N);
  mem_give_master(R);
}

void oos_idempotency_penalty_hessvec(double* HV, const double* dP, const double* P,
                                     const int* offsets, int flag, int count, double w) {
  if (count < 1) return;
  const bool master = run_state.master != 0;
  const int N = offsets[count];
  const i64 c = tri(N);
  // R and dR share one allocation, so the single release of R at the end covers both.
  double* R = mem_take_doubles_master(2 * c);
  double* dR = master ? R + c : nullptr;
  mat_mult(P, P, R, N, N, N, 1.0, 0.0, 0, 0, 0);
  // dR = P dP + dP P - dP, the derivative of R along dP.
  mat_mult(P, dP, dR, N, N, N, 1.0, 0.0, 0, 0, 0);
  mat_mult(dP, P, dR, N, N, N, 1.0, 1.0, 0, 0, 0);
  if (master) {
    for (i64 k = 0; k < c; ++k) {
      R[k] -= P[k];
      dR[k] -= dP[k];
    }
    if (flag) {
      mask_off_blocks(R, offsets, count);
      // The mask is linear, so the derivative of the masked R is the masked dR.
      mask_off_blocks(dR, offsets, count);
    }
    // Assignment discards the old HV. The four products below then add the derivative of R P + P
    // R; Tr(QP) is linear and leaves no term.
    for (i64 k = 0; k < c; ++k) HV[k] = -2.0 * w * dR[k];
  }
  mat_mult(dR, P, HV, N, N, N, 2.0 * w, 1.0, 0, 0, 0);
  mat_mult(P, dR, HV, N, N, N, 2.0 * w, 1.0, 0, 0, 0);
  mat_mult(R, dP, HV, N, N, N, 2.0 * w, 1.0, 0, 0, 0);
  mat_mult(dP, R, HV, N, N, N, 2.0 * w, 1.0, 0, 0, 0);
  if (master) to_independent(HV, N);
  mem_give_master(R);
}

void oos_idempotency_penalty_value_grad_blocked(double* f, double* G, const double* P,
                                                const double* Q, const int* offsets, int flag,
                                                int count, double w) {
  *f = 0.0;
  if (count < 1) return;
  const int N = offsets[count];
  const i64 c = tri(N);
  if (Q != nullptr) {
    *f = mat_trace_product(Q, P, N, 0, 0);
    // Off-diagonal elements are doubled here because the folded penalty terms added afterwards are
    // already in independent-element form.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j) G[tri(i) + j] = (i == j ? 1.0 : 2.0) * Q[tri(i) + j];
  } else {
    for (i64 k = 0; k < c; ++k) G[k] = 0.0;
  }
  const BlockedPenalty bp{offsets, count, N, flag != 0 ? 1 : 0, w};
  blocked_penalty(f, G, P, nullptr, bp);
}

void oos_idempotency_penalty_hessvec_blocked(double* HV, const double* dP, const double* P,
                                             const double* /*Q*/, const int* offsets, int flag,
                                             int count, double w) {
  if (count < 1) return;
  const int N = offsets[count];
  const i64 c = tri(N);
  // blocked_penalty only adds to its output, so it has to start from zero.
  for (i64 k = 0; k < c; ++k) HV[k] = 0.0;
  const BlockedPenalty bp{offsets, count, N, flag != 0 ? 1 : 0, w};
  blocked_penalty(nullptr, HV, P, dP, bp);
}

void oos_block_population_penalty(double* f, double* G, const double* P, const double* q,
                                  const int* offsets, int count, double wq) {
  for (int b = 0; b < count; ++b) {
    // Diagonals 0.9 and 0.8 with q_b = 2 and wq = 10 give r = -0.3: f grows by 0.9 and both
    // diagonal slots of G by -6. A diagonal element has no mirror, hence no further doubling.
    double r = -q[b];
    for (int i = offsets[b]; i < offsets[b + 1]; ++i) r += P[tri(i) + i];
    *f += wq * r * r;
    for (int i = offsets[b]; i < offsets[b + 1]; ++i) G[tri(i) + i] += 2.0 * wq * r;
  }
}

void oos_block_population_penalty_hessvec(double* HV, const double* dP, const int* offsets,
                                          int count, double wq) {
  // The target q_b is constant and drops out. Every diagonal element of a block gets the same
  // value, even where its own dP is zero.
  for (int b = 0; b < count; ++b) {
    double t = 0.0;
    for (int i = offsets[b]; i < offsets[b + 1]; ++i) t += dP[tri(i) + i];
    for (int i = offsets[b]; i < offsets[b + 1]; ++i) HV[tri(i) + i] += 2.0 * wq * t;
  }
}

void oos_density_penalty_value_grad(double* f, double* G, const double* P, const double* Q,
                                    const double* q, const int* offsets, int mode, int count,
                                    double w, double wq) {
  if (mode < 0 || mode > 3) stop_on_mode(mode);
  // Modes 0 and 1 serve directly as the flag, and modes 2 and 3 become it after subtracting 2.
  if (mode < 2) {
    oos_idempotency_penalty_value_grad(f, G, P, Q, offsets, mode, count, w);
  } else {
    if (!run_state.master) return;
    oos_idempotency_penalty_value_grad_blocked(f, G, P, Q, offsets, mode - 2, count, w);
  }
  // Runs last because it adds to f and G, which the calls above initialise. Without a positive wq,
  // q is never read.
  if (run_state.master && wq > 0.0) oos_block_population_penalty(f, G, P, q, offsets, count, wq);
}

void oos_density_penalty_hessvec(double* HV, const double* dP, const double* P, const double* Q,
                                 const double* /*q*/, const int* offsets, int mode, int count,
                                 double w, double wq) {
  if (mode < 0 || mode > 3) stop_on_mode(mode);
  if (mode < 2) {
    oos_idempotency_penalty_hessvec(HV, dP, P, offsets, mode, count, w);
  } else {
    if (!run_state.master) return;
    oos_idempotency_penalty_hessvec_blocked(HV, dP, P, Q, offsets, mode - 2, count, w);
  }
  // Added after the idempotency part, which overwrites HV.
  if (run_state.master && wq > 0.0)
    oos_block_population_penalty_hessvec(HV, dP, offsets, count, wq);
}

} // namespace talvero
