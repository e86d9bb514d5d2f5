// Block-density penalty functional, its derivatives, the Newton fit, the
// finite-difference check and the driver.
#include "analysis/mbf_density/blockden_penalty_fit.hpp"

#include "analysis/mbf_density/blockden_reports.hpp"
#include "numeric/kernels/trust_steps.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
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
constexpr int kPenaltyMax = kBlockPenaltyMaxBlock;

// One block or block pair, column-major with leading dimension kPenaltyMax.
struct PenaltyBlock {
  // The stride is kPenaltyMax whatever the size of the block held. A smaller block fills only the
  // leading rows and columns and the rest keeps old values, so loops have to run over the true
  // sizes.
  double a[kPenaltyMax * kPenaltyMax];
  double& operator()(int r, int c) { return a[r + kPenaltyMax * c]; }
  double operator()(int r, int c) const { return a[r + kPenaltyMax * c]; }
};

// Index into the lower triangle stored by rows, for either order of i and j: (2,1) and (1,2) both
// give 3 + 1 = 4. The product is formed in 64 bits.
inline i64 penalty_pk(int i, int j) {
  return i >= j ? i64{i} * (i + 1) / 2 + j : i64{j} * (j + 1) / 2 + i;
}

// The first block with more functions than the work arrays hold, or -1.
int penalty_oversized_block(const int* off, int nblk) {
  for (int b = 0; b < nblk; ++b)
    if (off[b + 1] - off[b] > kPenaltyMax) return b;
  return -1;
}

// Prints why the blocks cannot be taken; false when they can.
bool penalty_input_fault(const int* off, int nblk) {
  if (nblk < 1) {
    if (run_state.master)
      std::printf("\n block penalty fit: %d atom blocks, at least one is needed\n", nblk);
    return true;
  }
  const int b = penalty_oversized_block(off, nblk);
  if (b < 0) return false;
  if (run_state.master)
    std::printf("\n block penalty fit: block %d has %d functions; the work arrays hold blocks of"
                " at most %d\n",
                b + 1, off[b + 1] - off[b], kPenaltyMax);
  return true;
}

// Serial routines: bad blocks end the run from this process.
void penalty_require_blocks(const int* off, int nblk) {
  if (!penalty_input_fault(off, nblk)) return;
  std::fflush(stdout);
  run_abort();
}

// Collective routines: every process sees the same blocks.
void penalty_require_blocks_all(const int* off, int nblk) {
  if (!penalty_input_fault(off, nblk)) return;
  std::fflush(stdout);
  run_stop_all();
}

// Block (k, A) of the packed S: rows of k, columns of A.
void penalty_load_block(PenaltyBlock& B, const double* S, const int* off, int k, int A) {
  const int mk = off[k + 1] - off[k], mA = off[A + 1] - off[A];
  // penalty_pk orders the indices, so a block above the diagonal is read as the transpose of its
  // stored partner, and a diagonal block comes out as a full symmetric square.
  for (int c = 0; c < mA; ++c)
    for (int r = 0; r < mk; ++r) B(r, c) = S[penalty_pk(off[k] + r, off[A] + c)];
}

// Block (k, A), k != A, of the packed G += f * B.
void penalty_add_block(double* G, const PenaltyBlock& B, const int* off, int k, int A, double f) {
  const int mk = off[k + 1] - off[k], mA = off[A + 1] - off[A];
  // A diagonal block would hit each of its off-diagonal elements twice, from (r, c) and (c, r),
  // hence k != A. Blocks (k, A) and (A, k) share storage, so the contributions of both visits to a
  // pair add up.
  for (int c = 0; c < mA; ++c)
    for (int r = 0; r < mk; ++r) G[penalty_pk(off[k] + r, off[A] + c)] += f * B(r, c);
}

// C (m x n) = op(A) op(B), op(A) m x k, op(B) k x n; ta / tb transpose.
void penalty_mul(PenaltyBlock& C, const PenaltyBlock& A, const PenaltyBlock& B, int m, int k, int n,
                 bool ta, bool tb) {
  // C has to be a different block from A and B, since it is written while they are still being
  // read.
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int l = 0; l < k; ++l) s += (ta ? A(l, i) : A(i, l)) * (tb ? B(j, l) : B(l, j));
      C(i, j) = s;
    }
}

// C += f * op(A) op(B).
void penalty_mul_add(PenaltyBlock& C, const PenaltyBlock& A, const PenaltyBlock& B, int m, int k,
                     int n, bool ta, bool tb, double f) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int l = 0; l < k; ++l) s += (ta ? A(l, i) : A(i, l)) * (tb ? B(j, l) : B(l, j));
      C(i, j) += f * s;
    }
}

double penalty_dot(const PenaltyBlock& A, const PenaltyBlock& B, int m, int n) {
  double s = 0.0;
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) s += A(i, j) * B(i, j);
  return s;
}

void penalty_sub(PenaltyBlock& C, const PenaltyBlock& A, const PenaltyBlock& B, int m, int n) {
  for (int j = 0; j < n; ++j)
    for (int i = 0; i < m; ++i) C(i, j) = A(i, j) - B(i, j);
}

// P_A without the couplings: D_AA D_AA - D_AA.
void penalty_diag_defect(PenaltyBlock& P, const double* D, const int* off, int A, PenaltyBlock& t) {
  const int m = off[A + 1] - off[A];
  penalty_load_block(t, D, off, A, A);
  penalty_mul(P, t, t, m, m, m, false, false);
  for (int c = 0; c < m; ++c)
    for (int r = 0; r < m; ++r) P(r, c) -= t(r, c);
}

// Q_kA = (I/4 - D_kA^T D_kA)^2.
void penalty_coupling_weight(PenaltyBlock& Q, const double* D, const int* off, int k, int A,
                             PenaltyBlock& t, PenaltyBlock& u) {
  const int mk = off[k + 1] - off[k], mA = off[A + 1] - off[A];
  penalty_load_block(t, D, off, k, A);
  penalty_mul(u, t, t, mA, mk, mA, true, false);
  // For 1 x 1 blocks a coupling D_kA = 0.5 gives weight 0, while D_kA = 0 gives 0.25^2 = 0.0625.
  // Term 3 thus charges X for a coupling that D lacks and not for one of strength 0.5.
  for (int c = 0; c < mA; ++c)
    for (int r = 0; r < mA; ++r) u(r, c) = (r == c ? 0.25 : 0.0) - u(r, c);
  penalty_mul(Q, u, u, mA, mA, mA, false, false);
}

// Work arrays of one block A of the energy and the Hessian product.
struct PenaltyWork {
  // Scratch only: nothing in it carries over from one block A to the next. X and Y hold the loaded
  // pair, Dl is X - D, and Pd, Cd and Bd are the derivatives of P, C and B along Y.
  PenaltyBlock P, Pd, Q, X, Y, Dl, C, Cd, B, Bd, R, t, u;
};

} // namespace

// Term 1 ties the diagonal blocks of X to those of D; terms 2 to 5 depend on X only through the
// couplings X_kA between different blocks. G is overwritten and holds derivatives with respect to
// the stored packed elements, where an off-diagonal one stands for two equal matrix entries. The
// Newton fit and the finite-difference check both rely on that convention.
void oos_block_penalty_energy(double* E, double* G, const double* X, const double* D,
                              const int* off, const double* w, int nblk) {
  penalty_require_blocks(off, nblk);
  const int n = off[nblk];
  vec_fill(G, i64{n} * (n + 1) / 2, 0.0);
  PenaltyWork wk;
  double e = 0.0;
  for (int A = 0; A < nblk; ++A) {
    const int a = off[A], mA = off[A + 1] - a;
    // Term 1, over the stored elements of the diagonal block.
    for (int i = a; i < a + mA; ++i)
      for (int j = a; j <= i; ++j) {
        const double d = X[penalty_pk(i, j)] - D[penalty_pk(i, j)];
        e += 0.5 * w[0] * (i == j ? d * d : 2.0 * d * d);
        // Assigning is enough, as the later terms write only off-diagonal blocks. With w[0] = 1
        // and d = 0.1 an off-diagonal element adds 0.01 to e and gets 0.2 in G; a diagonal one
        // adds 0.005, and its 0.2 becomes 0.1 in the final scaling.
        G[penalty_pk(i, j)] = 2.0 * w[0] * d;
      }
    // Term 2.
    penalty_diag_defect(wk.P, D, off, A, wk.t);
    // P_A has to be complete before the gradient loop, since each X_kA P_A uses the whole sum. For
    // X = D with D D = D it is zero, the couplings making up exactly what D_AA lacks in
    // idempotency.
    for (int k = 0; k < nblk; ++k) {
      if (k == A) continue;
      const int mk = off[k + 1] - off[k];
      penalty_load_block(wk.X, X, off, k, A);
      penalty_mul_add(wk.P, wk.X, wk.X, mA, mk, mA, true, false, 1.0);
    }
    e += 0.25 * w[1] * penalty_dot(wk.P, wk.P, mA, mA);
    for (int k = 0; k < nblk; ++k) {
      if (k == A) continue;
      const int mk = off[k + 1] - off[k];
      penalty_load_block(wk.X, X, off, k, A);
      penalty_mul(wk.R, wk.X, wk.P, mk, mA, mA, false, false);
      penalty_add_block(G, wk.R, off, k, A, w[1]);
    }
    // Term 3.
    for (int k = 0; k < nblk; ++k) {
      if (k == A) continue;
      const int mk = off[k + 1] - off[k];
      // Q_kA depends on D alone, so the term is quadratic in X. Each pair is visited from both
      // sides, because Q_kA and Q_Ak are different matrices, possibly of different order.
      penalty_coupling_weight(wk.Q, D, off, k, A, wk.t, wk.u);
      penalty_load_block(wk.X, X, off, k, A);
      penalty_mul(wk.R, wk.X, wk.Q, mk, mA, mA, false, false);
      e += 0.5 * w[2] * penalty_dot(wk.R, wk.X, mk, mA);
      penalty_add_block(G, wk.R, off, k, A, w[2]);
    }
    // Term 4.
    for (int k = 0; k < A; ++k) {
      // The trace of (X^T X)^2 is the same seen from A or from k, so a pair is counted once, with
      // k < A.
      const int mk = off[k + 1] - off[k];
      penalty_load_block(wk.X, X, off, k, A);
      penalty_mul(wk.C, wk.X, wk.X, mA, mk, mA, true, false);
      e += 0.25 * w[3] * penalty_dot(wk.C, wk.C, mA, mA);
      penalty_mul(wk.R, wk.X, wk.C, mk, mA, mA, false, false);
      penalty_add_block(G, wk.R, off, k, A, w[3]);
    }
    // Term 5.
    for (int k = 0; k < nblk; ++k) {
      if (k == A) continue;
      const int mk = off[k + 1] - off[k];
      penalty_load_block(wk.X, X, off, k, A);
      penalty_load_block(wk.t, D, off, k, A);
      penalty_sub(wk.Dl, wk.X, wk.t, mk, mA);
      penalty_mul(wk.C, wk.X, wk.X, mA, mk, mA, true, false);
      penalty_mul(wk.B, wk.Dl, wk.Dl, mA, mk, mA, true, false);
      // This vanishes both where X equals D and where X is zero, so a coupling can stay or
      // disappear without cost here. For 1 x 1 blocks with X = 0.4 and D = 0.5, C = 0.16 and B =
      // 0.01 give 0.0004 w[4] for each of the two visits.
      e += 0.25 * w[4] * penalty_dot(wk.C, wk.B, mA, mA);
      penalty_mul(wk.R, wk.X, wk.B, mk, mA, mA, false, false);
      penalty_mul_add(wk.R, wk.Dl, wk.C, mk, mA, mA, false, false, 1.0);
      // The product rule gives X B from one factor and Dl C from the other, each with 2 * 0.25 =
      // 0.5.
      penalty_add_block(G, wk.R, off, k, A, 0.5 * w[4]);
    }
  }
  mat_packed_scale_diag(G, n, 0.5);
  *E = e;
}

// Derivative of the energy's gradient along the packed direction Y, found by applying the product
// rule to each gradient expression. Any change to a term of the energy needs its counterpart here,
// with the same halved diagonal. The result is linear in Y, so a unit vector yields one Hessian
// column.
void oos_block_penalty_hessvec(double* HY, const double* Y, const double* X, const double* D,
                               const int* off, const double* w, int nblk) {
  penalty_require_blocks(off, nblk);
  const int n = off[nblk];
  vec_fill(HY, i64{n} * (n + 1) / 2, 0.0);
  PenaltyWork wk;
  for (int A = 0; A < nblk; ++A) {
    const int a = off[A], mA = off[A + 1] - a;
    for (int i = a; i < a + mA; ++i)
      for (int j = a; j <= i; ++j) HY[penalty_pk(i, j)] = 2.0 * w[0] * Y[penalty_pk(i, j)];
    // Term 2: P_A and its derivative P'_A.
    penalty_diag_defect(wk.P, D, off, A, wk.t);
    // The D_AA part of P_A is fixed, so P'_A starts from zero and collects only Y^T X + X^T Y from
    // the couplings.
    for (int c = 0; c < mA; ++c)
      for (int r = 0; r < mA; ++r) wk.Pd(r, c) = 0.0;
    for (int k = 0; k < nblk; ++k) {
      if (k == A) continue;
      const int mk = off[k + 1] - off[k];
      penalty_load_block(wk.X, X, off, k, A);
      penalty_load_block(wk.Y, Y, off, k, A);
      penalty_mul_add(wk.P, wk.X, wk.X, mA, mk, mA, true, false, 1.0);
      penalty_mul_add(wk.Pd, wk.Y, wk.X, mA, mk, mA, true, false, 1.0);
      penalty_mul_add(wk.Pd, wk.X, wk.Y, mA, mk, mA, true, false, 1.0);
    }
    for (int k = 0; k < nblk; ++k) {
      if (k == A) continue;
      const int mk = off[k + 1] - off[k];
      penalty_load_block(wk.X, X, off, k, A);
      penalty_load_block(wk.Y, Y, off, k, A);
      penalty_mul(wk.R, wk.Y, wk.P, mk, mA, mA, false, false);
      penalty_mul_add(wk.R, wk.X, wk.Pd, mk, mA, mA, false, false, 1.0);
      penalty_add_block(HY, wk.R, off, k, A, w[1]);
    }
    // Term 3.
    for (int k = 0; k < nblk; ++k) {
      if (k == A) continue;
      const int mk = off[k + 1] - off[k];
      penalty_coupling_weight(wk.Q, D, off, k, A, wk.t, wk.u);
      penalty_load_block(wk.Y, Y, off, k, A);
      // The weight does not depend on X, so this is the gradient expression with Y in place of X.
      penalty_mul(wk.R, wk.Y, wk.Q, mk, mA, mA, false, false);
      penalty_add_block(HY, wk.R, off, k, A, w[2]);
    }
    // Term 4.
    for (int k = 0; k < A; ++k) {
      const int mk = off[k + 1] - off[k];
      penalty_load_block(wk.X, X, off, k, A);
      penalty_load_block(wk.Y, Y, off, k, A);
      penalty_mul(wk.C, wk.X, wk.X, mA, mk, mA, true, false);
      penalty_mul(wk.Cd, wk.Y, wk.X, mA, mk, mA, true, false);
      penalty_mul_add(wk.Cd, wk.X, wk.Y, mA, mk, mA, true, false, 1.0);
      penalty_mul(wk.R, wk.Y, wk.C, mk, mA, mA, false, false);
      penalty_mul_add(wk.R, wk.X, wk.Cd, mk, mA, mA, false, false, 1.0);
      penalty_add_block(HY, wk.R, off, k, A, w[3]);
    }
    // Term 5.
    for (int k = 0; k < nblk; ++k) {
      if (k == A) continue;
      const int mk = off[k + 1] - off[k];
      penalty_load_block(wk.X, X, off, k, A);
      penalty_load_block(wk.Y, Y, off, k, A);
      penalty_load_block(wk.t, D, off, k, A);
      penalty_sub(wk.Dl, wk.X, wk.t, mk, mA);
      penalty_mul(wk.C, wk.X, wk.X, mA, mk, mA, true, false);
      penalty_mul(wk.Cd, wk.Y, wk.X, mA, mk, mA, true, false);
      penalty_mul_add(wk.Cd, wk.X, wk.Y, mA, mk, mA, true, false, 1.0);
      penalty_mul(wk.B, wk.Dl, wk.Dl, mA, mk, mA, true, false);
      // With D fixed the derivative of Dl is Y itself, so B' = Y^T Dl + Dl^T Y, and R gathers four
      // products instead of the gradient's two.
      penalty_mul(wk.Bd, wk.Y, wk.Dl, mA, mk, mA, true, false);
      penalty_mul_add(wk.Bd, wk.Dl, wk.Y, mA, mk, mA, true, false, 1.0);
      penalty_mul(wk.R, wk.Y, wk.B, mk, mA, mA, false, false);
      penalty_mul_add(wk.R, wk.X, wk.Bd, mk, mA, mA, false, false, 1.0);
      penalty_mul_add(wk.R, wk.Y, wk.C, mk, mA, mA, false, false, 1.0);
      penalty_mul_add(wk.R, wk.Dl, wk.Cd, mk, mA, mA, false, false, 1.0);
      penalty_add_block(HY, wk.R, off, k, A, 0.5 * w[4]);
    }
  }
  mat_packed_scale_diag(HY, n, 0.5);
}

// Each iteration builds the full Hessian from L products, diagonalises it and adds a trust-radius
// step to X in place. The master does the serial work, while every process enters the eigensolver
// and the broadcast, the others with null pointers for the parts carved out below.
void oos_block_penalty_newton(double* X, const double* D, const int* off, const double* w,
                              int nblk, int maxit, double tol, double radius) {
  penalty_require_blocks_all(off, nblk);
  const int n = off[nblk];
  const int L = n * (n + 1) / 2;
  const i64 LL = i64{L} * L, Lp = i64{L} * (L + 1) / 2;
  const bool master = run_state.master != 0;
  // One allocation holds the packed Hessian, a full matrix and six vectors. It grows as n^4: n =
  // 10 gives L = 55 and 1540 + 3025 + 330 = 4895 doubles.
  double* Hp = mem_take_doubles_master(Lp + LL + 6 * i64{L});
  double* V = master ? Hp + Lp : nullptr;
  double* G = master ? V + LL : nullptr;
  double* ej = master ? G + L : nullptr;
  double* gt = master ? ej + L : nullptr;
  double* d = master ? gt + L : nullptr;
  double* step = master ? d + L : nullptr;
  double* h = master ? step + L : nullptr;
  int it = 0;
  while (it < maxit) {
    double gmax = 0.0;
    run_master_only([&] {
      double E = 0.0;
      oos_block_penalty_energy(&E, G, X, D, off, w, nblk);
      gmax = vec_max_abs(G, L);
      std::printf("It=%3d: E=%15.12lf g=%13.10lf\n", it, E, gmax);
      std::fflush(stdout);
    });
    // A negative count marks convergence: this pass was there only to print the energy and
    // gradient after the last step.
    if (it < 0) break;
    if (master) {
      // Dense Hessian columns in V, packed into Hp.
      vec_fill(ej, L, 0.0);
      for (int j = 0; j < L; ++j) {
        ej[j] = 1.0;
        // V holds the dense Hessian only until it is packed; the eigensolver then fills it with
        // the eigenvectors.
        oos_block_penalty_hessvec(V + i64{j} * L, ej, X, D, off, w, nblk);
        ej[j] = 0.0;
      }
      mat_block_copy(Hp, V, L, L, 0, 0, 0, L, L, 0);
    }
    eig_sym_mpi(Hp, V, h, L);
    if (master) {
      for (int k = 0; k < L; ++k) gt[k] = vec_dot(V + i64{k} * L, G, L);
      vec_trust_step_eigbasis(step, d, gt, h, V, nullptr, radius, L, L, 1);
      std::printf("g:\n");
      out_print_matrix(gt, 1, L, 6);
      std::printf("d:\n");
      out_print_matrix(d, 1, L, 6);
      std::printf("h:\n");
      out_print_matrix(h, 1, L, 6);
      std::printf("C:\n");
      out_print_matrix(V, L, L, 6);
      vec_axpy(X, step, L, 1.0);
      // The step is taken even when the gradient is already within tol. Converging at it = 3 gives
      // -5, then -4 after the increment, so the loop is entered once more to print and leave. The
      // offset of 2 keeps it = 0 negative too, ending at -1; with 1 it would return to 0 and start
      // again.
      if (gmax <= tol) it = -2 - it;
    }
    // Without the broadcast the processes would disagree on when to leave, and the next collective
    // call would lack partners.
    message(&it, 1, MSG_INT, 0, 'b');
    ++it;
  }
  mem_give_master(Hp);
}

// Takes 2L + 1 energies and L Hessian products, all at a copy of X. The Hessian columns are
// compared with differences of the analytic gradient, so they mean something only where the
// gradient itself agrees with the energy differences.
void oos_block_penalty_check(const double* X, const double* D, const int* off, const double* w,
                             int nblk) {
  penalty_require_blocks(off, nblk);
  const int n = off[nblk];
  const int L = n * (n + 1) / 2;
  constexpr double h = 1.52587890625e-05; // 2^-16
  constexpr double inv2h = 32768.0;
  MemDoubles work(5 * i64{L});
  double* Xw = work.data();
  double* G = Xw + L;
  double* Gp = G + L;
  double* Gm = Gp + L;
  double* Hc = Gm + L;
  vec_copy(Xw, X, L);
  double E = 0.0, Ep = 0.0, Em = 0.0;
  oos_block_penalty_energy(&E, G, Xw, D, off, w, nblk);
  std::printf("E=%12.8lf\n", E);
  double gdev = 0.0, hdev = 0.0;
  for (int b = 0; b < n; ++b)
    for (int i = 0; i <= b; ++i) {
      const i64 q = penalty_pk(b, i);
      const double x0 = Xw[q];
      Xw[q] = x0 + h;
      oos_block_penalty_energy(&Ep, Gp, Xw, D, off, w, nblk);
      Xw[q] = x0 - h;
      oos_block_penalty_energy(&Em, Gm, Xw, D, off, w, nblk);
      // The saved value is put back, since (x0 + h) - h need not round to x0 and the later columns
      // assume an unchanged point.
      Xw[q] = x0;
      const double dg = G[q] - (Ep - Em) * inv2h;
      std::printf("G(%2d,%2d) = %12.8lf (%12.8lf)\n", i + 1, b + 1, G[q], dg);
      gdev = std::fmax(gdev, std::fabs(dg));
      // Numeric column into Gp, analytic into Hc, their difference into Gm.
      for (int k = 0; k < L; ++k) Gp[k] = (Gp[k] - Gm[k]) * inv2h;
      // Gm is free once the numeric column is in Gp: it carries the unit direction first and the
      // difference afterwards.
      vec_fill(Gm, L, 0.0);
      Gm[q] = 1.0;
      oos_block_penalty_hessvec(Hc, Gm, Xw, D, off, w, nblk);
      for (int k = 0; k < L; ++k) Gm[k] = Hc[k] - Gp[k];
      const double dh = vec_max_abs(Gm, L);
      hdev = std::fmax(hdev, dh);
      std::printf("max=%5.0e\n", dh);
      out_print_matrix(Hc, 1, L, 0);
      out_print_matrix(Gm, 1, L, 0);
    }
  std::printf("max=%5.0e,%5.0e\n", gdev, hdev);
  std::fflush(stdout);
}

// P = (A + I/4)^2 for a packed symmetric A of order m. A is first copied into a full square, so P
// may be the same array. With A = -D_kA^T D_kA the result equals the weight formed in
// penalty_coupling_weight. An order above kPenaltyMax ends the run, and m < 1 writes nothing.
void oos_packed_shift_square(double* P, const double* A, int m) {
  if (m > kPenaltyMax) {
    std::printf("\n packed shift square: order %d; the work array holds at most %d\n", m,
                kPenaltyMax);
    std::fflush(stdout);
    run_abort();
  }
  if (m < 1) return;
  PenaltyBlock S, T;
  for (int c = 0; c < m; ++c)
    for (int r = 0; r < m; ++r) S(r, c) = A[penalty_pk(r, c)] + (r == c ? 0.25 : 0.0);
  penalty_mul(T, S, S, m, m, m, false, false);
  for (int r = 0; r < m; ++r)
    for (int c = 0; c <= r; ++c) P[penalty_pk(r, c)] = T(r, c);
}

// Builds D from the first No eigenvectors of H and then either fits X to it or, with sub nonzero,
// only checks the derivatives. H and p are read on the master alone only in part: p sets the
// weights of terms 3 to 5 on every process, so each one needs it.
void oos_block_penalty_fit(const double* H, const int* off, const double* p, int No, int nblk,
                           int sub) {
  penalty_require_blocks_all(off, nblk);
  const int n = off[nblk];
  if (No < 0 || No > n) {
    if (run_state.master) {
      std::printf("\n block penalty fit: %d occupied orbitals of %d functions; it needs"
                  " 0 <= No <= n\n",
                  No, n);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  const double w[5] = {1.0, 1.0, p[0], p[1], p[2]};
  const bool master = run_state.master != 0;
  const i64 len = i64{n} * (n + 1) / 2;
  double* X = mem_take_doubles_master(2 * len + i64{n} * n + n);
  double* D = master ? X + len : nullptr;
  double* V = master ? D + len : nullptr;
  double* e = master ? V + i64{n} * n : nullptr;
  if (master) {
    std::printf(" N = %d  w = %12.8lf, %12.8lf, %12.8lf, %12.8lf, %12.8lf\n", n, w[0], w[1], w[2],
                w[3], w[4]);
    std::fflush(stdout);
    vec_copy(X, H, len);
  }
  eig_sym_mpi(X, V, e, n);
  if (No > 0) {
    // The eigenvectors are orthonormal, so this product of the first No columns with their
    // transpose is idempotent; No = n gives the unit matrix. No = 0 has no columns to multiply and
    // takes D = 0 instead.
    mat_mult(V, V, D, n, No, n, 1.0, 0.0, 1, -1, 0);
  } else if (master) {
    vec_fill(D, len, 0.0);
  }
  if (master) {
    std::printf("H:\n");
    out_print_matrix(H, n, 0, 6);
    std::printf("e:\n");
    out_print_matrix(e, 1, n, 6);
    std::printf("C:\n");
    out_print_matrix(V, n, n, 6);
    std::printf("D:\n");
    out_print_matrix(D, n, 0, 6);
    vec_copy(X, D, len);
  }
  if (sub != 0) {
    run_master_only([&] {
      // At X = D terms 1, 2 and 5 vanish together with their gradients, which would leave little
      // to compare; -H is generally not such a point.
      for (i64 k = 0; k < len; ++k) X[k] = -H[k];
      oos_block_penalty_check(X, D, off, w, nblk);
    });
  } else {
    // Starts from X = D and takes at most 64 steps, with gradient tolerance 2^-24 and trust radius
    // 2^-6.
    oos_block_penalty_newton(X, D, off, w, nblk, 64, 5.960464477539063e-8, 0.015625);
    if (master) {
      std::printf("D0:\n");
      out_print_matrix(D, n, 0, 6);
      oos_block_bond_compare(X, D, off, nblk);
    }
  }
  mem_give_master(X);
}

} // namespace talvero
