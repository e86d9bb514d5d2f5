// Block-structured denominator densities.
#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"

#include "analysis/mbf_fock/mbfx_denominators.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {
namespace {

using i64 = long;

// Where each block's matrices and values start.
struct BlockWalk {
  // Borrowed, not copied: the offsets must outlive the walk.
  const int* offs;
  int nblk;
  int n;
  int nmax = 0;
  i64 total_sq = 0; // sum of n_b^2
  // With nblk <= 0 the offsets are not read and nmax stays 0, which the density routines take as
  // nothing to do. Block sizes 2, 3, 1 give nmax = 3 and total_sq = 14.
  explicit BlockWalk(const int* o, int nb) : offs(o), nblk(nb), n(nb > 0 ? o[nb] : 0) {
    for (int b = 0; b < nblk; ++b) {
      const int m = size(b);
      nmax = m > nmax ? m : nmax;
      total_sq += i64{m} * m;
    }
  }
  int size(int b) const { return offs[b + 1] - offs[b]; }
  int first(int b) const { return offs[b]; }
  // Start of block b in a block matrix set (sum of n_a^2 over a < b).
  i64 square_start(int b) const {
    // Summed afresh on each call, so callers keep the result in a local where they need it
    // repeatedly. Sizes 2, 3, 1 put the block matrices at 0, 4 and 13. The products are formed in
    // i64 because squares of block sizes can outgrow an int.
    i64 s = 0;
    for (int a = 0; a < b; ++a) s += i64{size(a)} * size(a);
    return s;
  }
};

// Dense copy of block (j, b) of a packed matrix, or write it back.
void gather(const double* S, double* buf, const BlockWalk& w, int j, int b) {
  // The last argument picks the direction, 1 to read the block into buf and 0 to write it back.
  // One routine serves both, which is why the const is cast away here although S is only read.
  mat_block_copy(const_cast<double*>(S), buf, w.n, w.n, 0, w.first(j), w.first(b), w.size(j),
                 w.size(b), 1);
}
void scatter(double* S, double* buf, const BlockWalk& w, int j, int b) {
  mat_block_copy(S, buf, w.n, w.n, 0, w.first(j), w.first(b), w.size(j), w.size(b), 0);
}

double trace(const double* X, int n) {
  double t = 0.0;
  for (int j = 0; j < n; ++j) t += X[j + i64{j} * n];
  return t;
}
void set_identity(double* X, int n, double d) {
  for (i64 k = 0; k < i64{n} * n; ++k) X[k] = 0.0;
  for (int j = 0; j < n; ++j) X[j + i64{j} * n] = d;
}

// Per-block target: Nvec[b], or n_b/2 for the traceless form (the I/2 is
// then taken off again by the caller where it matters).
double block_target(const double* Nvec, const BlockWalk& w, int b) {
  // A block of 4 functions without its own number gets 2.0. The derivative and adjoint routines
  // can use this value directly, since the constant I/2 drops out of any derivative.
  return Nvec ? Nvec[b] : 0.5 * w.size(b);
}

// Pair weight and shift of the block pair (b, j), b > j.
void pair_scaling(const double* Wp, const double* Up, int b, int j, double* wt, double* u) {
  // The triangle includes the diagonal, so pair (2, 1) is entry 4; the diagonal entries are not
  // used, as callers pass b > j. Without Wp the shift is ignored too, which leaves the plain
  // denominator with weight 1 and shift 0.
  const i64 k = i64{b} * (b + 1) / 2 + j;
  *wt = Wp ? Wp[k] : 1.0;
  *u = (Wp && Up) ? Up[k] : 0.0;
}

// Pair block (j, b) of the density: P_jb = D_jb(Q_jb), through the buffers A, X.
void pair_density(double* P, double* X, double* A, const double* Q, const double* R,
                  const double* e, const BlockWalk& w, int j, int b) {
  // An off-diagonal block has no share in the trace, so no shift enters here and each pair can be
  // handled on its own. R is indexed by sums of squared block sizes, e by function offsets.
  gather(Q, A, w, j, b);
  mbfx_apply_denominator(X, A, R + w.square_start(j), R + w.square_start(b), e + w.first(j),
                         e + w.first(b), w.size(j), w.size(b), 1, 1);
  scatter(P, X, w, j, b);
}

// Derivative of the pair block (j, b) along (dR, de), through A and dX.
void pair_density_deriv(double* dP, double* dX, double* A, const double* Q, const double* R,
                        const double* e, const double* dR, const double* de, const BlockWalk& w,
                        int j, int b) {
  // Q is held fixed: only the changes of the two block transforms and of their eigenvalues enter.
  // The block of dP is overwritten, not added to.
  const i64 sj = w.square_start(j), sb = w.square_start(b);
  gather(Q, A, w, j, b);
  mbfx_apply_denominator_deriv(dX, A, R + sj, R + sb, e + w.first(j), e + w.first(b), dR + sj,
                               dR + sb, de + w.first(j), de + w.first(b), w.size(j), w.size(b),
                               1);
  scatter(dP, dX, w, j, b);
}

// W = D_b(I) and its derivative dW along (dRb, deb); I is set to the identity.
void identity_response_deriv(double* W, double* dW, double* I, const double* Rb,
                             const double* eb, const double* dRb, const double* deb, int nb) {
  set_identity(I, nb, 1.0);
  mbfx_apply_denominator(W, I, Rb, Rb, eb, eb, nb, nb, 1, 1);
  mbfx_apply_denominator_deriv(dW, I, Rb, Rb, eb, eb, dRb, dRb, deb, deb, nb, nb, 1);
}

// Blocks (j, b) of Q and G into A and B.
void gather_pair(double* A, double* B, const double* Q, const double* G, const BlockWalk& w,
                 int j, int b) {
  gather(Q, A, w, j, b);
  gather(G, B, w, j, b);
}

// Eigenbasis responses of block b with derivatives: (S, dS) of the identity
// (set into I) and (X, dX) of Q_bb (gathered into A).
void eigenbasis_block_responses(double* S, double* dS, double* X, double* dX, double* I,
                                double* A, const double* Q, const double* eb, const double* deb,
                                const BlockWalk& w, int b) {
  // Only eigenvalues vary in this form; there is no transform R. The scale 1 and shift 0 give the
  // unweighted denominator that diagonal blocks use. On return A holds Q_bb and is free for reuse.
  const int nb = w.size(b);
  set_identity(I, nb, 1.0);
  mbfx_divide_denominator_with_deriv(S, dS, I, eb, eb, deb, 1.0, 0.0, deb, nb, nb);
  gather(Q, A, w, b, b);
  mbfx_divide_denominator_with_deriv(X, dX, A, eb, eb, deb, 1.0, 0.0, deb, nb, nb);
}

} // namespace

// Each diagonal block fixes its own trace, so blocks do not depend on each other and one pass is
// enough. Two buffers of the largest block size are reused throughout. If there are no functions
// at all, P is left untouched.
void mbfx_block_denominator_density(double* P, const double* Q, const double* Nvec,
                                    const double* R, const double* e, const int* offs, int nblk) {
  const BlockWalk w(offs, nblk);
  if (w.nmax <= 0) return;
  const i64 nn = i64{w.nmax} * w.nmax;
  MemDoubles work(2 * nn);
  double* A = work.data();
  double* X = A + nn;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    const double* Rb = R + w.square_start(b);
    const double* eb = e + w.first(b);
    for (int j = 0; j < b; ++j) {
      pair_density(P, X, A, Q, R, e, w, j, b);
    }
    // An empty block has no trace to fix. The pair loop above may still run for it, over blocks
    // without elements.
    if (nb == 0) continue;
    gather(Q, A, w, b, b);
    if (Nvec)
      mbfx_denominator_fixed_trace(X, A, Rb, eb, nb, 1, Nvec[b], 1);
    else
      mbfx_denominator_zero_trace(X, A, Rb, eb, nb, 1);
    scatter(P, X, w, b, b);
  }
}

// One shift mu serves all diagonal blocks, so a first pass has to sum the traces over every block
// before the second can write any of them. The response is linear, D(Q + mu I) = D(Q) + mu D(I),
// so mu follows from a single division. With mode 0 the target is trace 0 and N is ignored;
// otherwise I/2 is added and the trace is N. Returns mu, or 0 for an empty basis.
double mbfx_block_denominator_density_global(double* P, const double* Q, const double* R,
                                             const double* e, const int* offs, int nblk, double N,
                                             int mode) {
  const BlockWalk w(offs, nblk);
  if (w.nmax <= 0) return 0.0;
  const i64 nn = i64{w.nmax} * w.nmax;
  MemDoubles work(3 * nn);
  double* A = work.data();
  double* X = A + nn;
  double* W = X + nn;
  double t = 0.0, s = 0.0;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    if (nb == 0) continue;
    const double* Rb = R + w.square_start(b);
    const double* eb = e + w.first(b);
    set_identity(W, nb, 1.0);
    // Input and output are the same buffer, so the identity is gone afterwards and has to be set
    // again for each block and in each pass.
    mbfx_apply_denominator(W, W, Rb, Rb, eb, eb, nb, nb, 1, 1);
    t += trace(W, nb);
    gather(Q, A, w, b, b);
    mbfx_apply_denominator(X, A, Rb, Rb, eb, eb, nb, nb, 1, 1);
    s += trace(X, nb) + (mode ? 0.5 * nb : 0.0);
  }
  const double inv = mbfx_denominator_trace_inverse(t, "block density with one shift");
  // Solves s + mu t = N. For 3 functions with tr D(Q) = -0.3, s = 1.2; with t = -2 and N = 1, mu =
  // 0.1 and the trace becomes 1.2 - 0.2 = 1.
  const double mu = (mode ? N - s : -s) * inv;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    const double* Rb = R + w.square_start(b);
    const double* eb = e + w.first(b);
    for (int j = 0; j < b; ++j) {
      pair_density(P, X, A, Q, R, e, w, j, b);
    }
    if (nb == 0) continue;
    // Computed a second time because the buffers hold one block at a time; storing the first pass
    // would take memory for all blocks.
    set_identity(W, nb, 1.0);
    mbfx_apply_denominator(W, W, Rb, Rb, eb, eb, nb, nb, 1, 1);
    gather(Q, A, w, b, b);
    mbfx_apply_denominator(X, A, Rb, Rb, eb, eb, nb, nb, 1, 1);
    for (i64 k = 0; k < i64{nb} * nb; ++k) X[k] += mu * W[k];
    if (mode)
      for (int i = 0; i < nb; ++i) X[i + i64{i} * nb] += 0.5;
    scatter(P, X, w, b, b);
  }
  return mu;
}

// Derivative of the per-block form along (dR, de) with Q and the block traces held fixed. The
// unnamed argument is not used, and the rotation variant passes null for it. dP is overwritten.
void mbfx_block_denominator_density_deriv(double* dP, const double* Q, const double* Nvec,
                                          const double* R, const double* e, const double* dR,
                                          const double* /*x*/, const double* de, const int* offs,
                                          int nblk) {
  const BlockWalk w(offs, nblk);
  if (w.nmax <= 0) return;
  const i64 nn = i64{w.nmax} * w.nmax;
  MemDoubles work(3 * nn);
  double* A = work.data();
  double* X = A + nn;
  double* dX = X + nn;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    const i64 sb = w.square_start(b);
    const double* eb = e + w.first(b);
    for (int j = 0; j < b; ++j) {
      pair_density_deriv(dP, dX, A, Q, R, e, dR, de, w, j, b);
    }
    if (nb == 0) continue;
    gather(Q, A, w, b, b);
    // X receives the undifferentiated response as a by-product; only dX is written back.
    mbfx_fixed_trace_response_deriv(X, dX, A, R + sb, eb, dR + sb, block_target(Nvec, w, b),
                                    de + w.first(b), nb, 1);
    scatter(dP, dX, w, b, b);
  }
}

void mbfx_block_denominator_density_rotation_deriv(double* dP, const double* Q, const double* Nvec,
                                                   const double* R, const double* e,
                                                   const double* K, const double* de,
                                                   const int* offs, int nblk) {
  const BlockWalk w(offs, nblk);
  // K generates a rotation within each block, and the matching change of R is formed here in the
  // same block layout as R, total_sq values. The general derivative then does the rest.
  MemDoubles dR(w.total_sq);
  mbfx_block_apply_antisym(dR.data(), R, K, offs, nblk);
  mbfx_block_denominator_density_deriv(dP, Q, Nvec, R, e, dR.data(), nullptr, de, offs, nblk);
}

// Differentiates the one-shift density in its I/2 form, again in two passes: the shift and its
// derivative need the traces of all blocks first. N and Q are constants, and there is no traceless
// variant here.
void mbfx_block_denominator_density_global_deriv(double* dP, const double* Q, const double* R,
                                                 const double* e, const double* dR,
                                                 const double* de, double N, const int* offs,
                                                 int nblk) {
  const BlockWalk w(offs, nblk);
  if (w.nmax <= 0) return;
  const i64 nn = i64{w.nmax} * w.nmax;
  MemDoubles work(6 * nn);
  double* A = work.data();
  double* I = A + nn;
  double* W = I + nn;
  double* dW = W + nn;
  double* X = dW + nn;
  double* dX = X + nn;
  double t = 0.0, dt = 0.0, s = 0.0, ds = 0.0;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    if (nb == 0) continue;
    const i64 sb = w.square_start(b);
    const double* eb = e + w.first(b);
    const double* deb = de + w.first(b);
    identity_response_deriv(W, dW, I, R + sb, eb, dR + sb, deb, nb);
    gather(Q, A, w, b, b);
    mbfx_apply_denominator(X, A, R + sb, R + sb, eb, eb, nb, nb, 1, 1);
    mbfx_apply_denominator_deriv(dX, A, R + sb, R + sb, eb, eb, dR + sb, dR + sb, deb, deb, nb,
                                 nb, 1);
    t += trace(W, nb);
    dt += trace(dW, nb);
    s += trace(X, nb) + 0.5 * nb;
    ds += trace(dX, nb);
  }
  const double inv = mbfx_denominator_trace_inverse(t, "block density with one shift");
  const double mu = (N - s) * inv;
  // From s + mu t = N with N constant: ds + dmu t + mu dt = 0. With t = -2, mu = 0.1, dt = 0.5 and
  // ds = 0.03, dmu = 0.04, and the sum 0.03 - 0.08 + 0.05 vanishes, so the trace does not change.
  const double dmu = -(dt * mu + ds) * inv;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    const i64 sb = w.square_start(b);
    const double* eb = e + w.first(b);
    const double* deb = de + w.first(b);
    for (int j = 0; j < b; ++j) {
      pair_density_deriv(dP, dX, A, Q, R, e, dR, de, w, j, b);
    }
    if (nb == 0) continue;
    identity_response_deriv(W, dW, I, R + sb, eb, dR + sb, deb, nb);
    gather(Q, A, w, b, b);
    mbfx_apply_denominator_deriv(dX, A, R + sb, R + sb, eb, eb, dR + sb, dR + sb, deb, deb, nb,
                                 nb, 1);
    // Product rule on mu D(I): the shift changes and so does the response to it. Dropping either
    // term would let the total trace drift.
    for (i64 k = 0; k < i64{nb} * nb; ++k) dX[k] += dmu * W[k] + mu * dW[k];
    scatter(dP, dX, w, b, b);
  }
}

void mbfx_block_denominator_density_global_rotation_deriv(double* dP, const double* Q,
                                                          const double* R, const double* e,
                                                          const double* K, const double* de,
                                                          double N, const int* offs, int nblk) {
  const BlockWalk w(offs, nblk);
  MemDoubles dR(w.total_sq);
  mbfx_block_apply_antisym(dR.data(), R, K, offs, nblk);
  mbfx_block_denominator_density_global_deriv(dP, Q, R, e, dR.data(), de, N, offs, nblk);
}

// Reverse of the density derivative: given weights G on the density, collects the gradients with
// respect to R and e. Block b receives contributions from its own turn and, as the partner j, from
// the turn of every later block, so the gradient calls must add to gR and ge.
void mbfx_block_denominator_density_adjoint(const double* G, const double* Q, const double* Nvec,
                                            double* gR, double* ge, const double* R,
                                            const double* e, const int* offs, int nblk) {
  const BlockWalk w(offs, nblk);
  if (w.nmax <= 0) return;
  const i64 nn = i64{w.nmax} * w.nmax;
  MemDoubles work(2 * nn);
  double* A = work.data();
  double* B = A + nn;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    const i64 sb = w.square_start(b);
    // Clearing block b at the start of its own turn is early enough, because earlier turns touch
    // only blocks below b. Moving it later would wipe the pair contributions.
    for (i64 k = 0; k < i64{nb} * nb; ++k) gR[sb + k] = 0.0;
    for (int i = 0; i < nb; ++i) ge[w.first(b) + i] = 0.0;
    for (int j = 0; j < b; ++j) {
      const int nj = w.size(j);
      const i64 sj = w.square_start(j);
      gather_pair(A, B, Q, G, w, j, b);
      for (i64 k = 0; k < i64{nj} * nb; ++k) B[k] *= 2.0; // the block counts twice
      mbfx_apply_denominator_adjoint(gR + sj, gR + sb, ge + w.first(j), ge + w.first(b), A, B,
                                     R + sj, R + sb, e + w.first(j), e + w.first(b), nj, nb, 1);
    }
    if (nb == 0) continue;
    gather_pair(A, B, Q, G, w, b, b);
    // The weights come before Q here, while the pair call above takes Q first. Both are double
    // pointers, so a swap would compile unnoticed.
    mbfx_fixed_trace_response_adjoint(gR + sb, ge + w.first(b), B, A, R + sb, e + w.first(b),
                                      block_target(Nvec, w, b), nb, 1);
  }
}

// Takes the weights on the density derivative, not on the density, back to R and e along the fixed
// direction (dR, de). Unlike the first-order adjoint, it does not clear gR and ge, so they must
// hold defined values on entry.
void mbfx_block_denominator_density_deriv_adjoint(const double* G, const double* Q,
                                                  const double* Nvec, double* gR, double* ge,
                                                  const double* R, const double* e,
                                                  const double* dR, const double* de,
                                                  const int* offs, int nblk) {
  const BlockWalk w(offs, nblk);
  if (w.nmax <= 0) return;
  const i64 nn = i64{w.nmax} * w.nmax;
  MemDoubles work(3 * nn);
  double* A = work.data();
  double* B = A + nn;
  double* Z = B + nn;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    const i64 sb = w.square_start(b);
    const int fb = w.first(b);
    for (int j = 0; j < b; ++j) {
      const int nj = w.size(j);
      const i64 sj = w.square_start(j);
      const int fj = w.first(j);
      gather_pair(A, B, Q, G, w, j, b);
      // Only block (j, b) is visited while its mirror (b, j) carries the same weight: an element
      // 0.3 of G enters as 0.6. The diagonal block is gathered in full and is not doubled.
      for (i64 k = 0; k < i64{nj} * nb; ++k) B[k] *= 2.0;
      mbfx_apply_denominator_deriv_adjoint(gR + sj, gR + sb, ge + fj, ge + fb, B, A, R + sj,
                                           R + sb, e + fj, e + fb, dR + sj, dR + sb, de + fj,
                                           de + fb, nj, nb, 1);
    }
    if (nb == 0) continue;
    gather_pair(A, B, Q, G, w, b, b);
    for (i64 k = 0; k < i64{nb} * nb; ++k) Z[k] = 0.0; // no weight on P itself
    mbfx_fixed_trace_deriv_adjoint(gR + sb, ge + fb, B, Z, A, R + sb, block_target(Nvec, w, b),
                                   e + fb, dR + sb, de + fb, nb, 1);
  }
}

void mbfx_block_eigenbasis_fixed_trace(double* P, const double* Q, const double* Nvec,
                                       const double* e, const int* offs, int nblk) {
  // The per-block form has no fallback target, so a missing Nvec stops the run. The message is
  // flushed first so that it is not lost in the buffer.
  if (!Nvec) {
    std::printf("\n block eigenbasis density: no per-block particle numbers given\n");
    std::fflush(stdout);
    run_abort();
  }
  const BlockWalk w(offs, nblk);
  if (w.nmax <= 0) return;
  const i64 nn = i64{w.nmax} * w.nmax;
  MemDoubles work(2 * nn);
  double* A = work.data();
  double* X = A + nn;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    for (int j = 0; j < b; ++j) {
      const int nj = w.size(j);
      gather(Q, A, w, j, b);
      mbfx_divide_scaled_denominator(X, A, e + w.first(j), e + w.first(b), nj, nb, 1.0, 0.0);
      // The density is minus the quotient, a sign that the division routine leaves to its callers.
      for (i64 k = 0; k < i64{nj} * nb; ++k) X[k] = -X[k];
      scatter(P, X, w, j, b);
    }
    if (nb == 0) continue;
    gather(Q, A, w, b, b);
    mbfx_eigenbasis_fixed_trace(X, A, e + w.first(b), nb, Nvec[b]);
    scatter(P, X, w, b, b);
  }
}

// One-shift density in the eigenbasis, with optional weights and shifts on the off-diagonal pairs.
// The first pass finds mu from the diagonal blocks alone, since only they carry trace; the second
// writes all blocks. Mode 0 gives trace 0, any other mode trace N with I/2 added, and a negative
// mode also changes the pair prefactor.
void mbfx_block_denominator_fixed_trace(double* P, const double* Q, const double* e,
                                        const double* Wp, const double* Up, const int* offs,
                                        double N, int nblk, int mode) {
  const BlockWalk w(offs, nblk);
  if (w.nmax <= 0) return;
  const i64 nn = i64{w.nmax} * w.nmax;
  MemDoubles work(2 * nn);
  double* A = work.data();
  double* X = A + nn;
  double c = 0.0, t = 0.0;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    if (nb == 0) continue;
    const double* eb = e + w.first(b);
    gather(Q, A, w, b, b);
    mbfx_divide_scaled_denominator(X, A, eb, eb, nb, nb, 1.0, 0.0);
    double sb = 0.0;
    // The trace of the divided identity, written out directly. An eigenvalue of exactly 0 would
    // make this term infinite.
    for (int i = 0; i < nb; ++i) sb += 1.0 / (eb[i] + eb[i]);
    c += (mode ? 0.5 * nb : 0.0) - trace(X, nb);
    t -= sb;
  }
  const double inv = mbfx_denominator_trace_inverse(t, "block eigenbasis density");
  // Solves c + mu t = N. For one block with e = (0.5, 1) and diagonal Q = (0.2, 0.4): t = -1.5, c
  // = 1 - 0.4 = 0.6, and N = 1.2 gives mu = -0.4. The diagonal of P is then 0.7 and 0.5, which
  // sums to 1.2.
  const double mu = (mode ? N - c : -c) * inv;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    const double* eb = e + w.first(b);
    for (int j = 0; j < b; ++j) {
      const int nj = w.size(j);
      double wt, u;
      pair_scaling(Wp, Up, b, j, &wt, &u);
      // The denominator gets wt^2 and u in both cases; only the prefactor differs. With wt = 0.5
      // and u = 0.1 it is -0.5 for mode >= 0 and -0.35 for a negative mode. A zero weight may give
      // -0.0, which still compares equal to 0 below.
      const double s = mode >= 0 ? -wt : (wt != 0.0 ? -(wt * wt + u) : 0.0);
      if (s == 0.0) {
        // a switched-off pair: zero, whatever its (possibly vanishing) denominator
        for (i64 k = 0; k < i64{nj} * nb; ++k) X[k] = 0.0;
      } else {
        gather(Q, A, w, j, b);
        mbfx_divide_scaled_denominator(X, A, e + w.first(j), eb, nj, nb, wt * wt, u);
        for (i64 k = 0; k < i64{nj} * nb; ++k) X[k] *= s;
      }
      scatter(P, X, w, j, b);
    }
    if (nb == 0) continue;
    gather(Q, A, w, b, b);
    // Adding mu to Q before the division equals adding mu times the divided identity afterwards,
    // and needs no third buffer.
    for (int i = 0; i < nb; ++i) A[i + i64{i} * nb] += mu;
    mbfx_divide_scaled_denominator(X, A, eb, eb, nb, nb, 1.0, 0.0);
    for (i64 k = 0; k < i64{nb} * nb; ++k) X[k] = -X[k];
    if (mode)
      for (int i = 0; i < nb; ++i) X[i + i64{i} * nb] += 0.5;
    scatter(P, X, w, b, b);
  }
}

// Adds the derivative along de to dP instead of overwriting it, so whatever dP holds on entry
// remains in the sum and the caller must have set it. It follows the form with trace N and the
// pair prefactor -wt.
void mbfx_block_denominator_fixed_trace_deriv(double* dP, const double* Q, const double* e,
                                              const double* de, const double* Wp,
                                              const double* Up, double N, const int* offs,
                                              int nblk) {
  const BlockWalk w(offs, nblk);
  if (w.nmax <= 0) return;
  const i64 nn = i64{w.nmax} * w.nmax;
  MemDoubles work(6 * nn);
  double* A = work.data();
  double* X = A + nn;
  double* dX = X + nn;
  double* I = dX + nn;
  double* S = I + nn;
  double* dS = S + nn;
  double c = 0.0, dc = 0.0, t = 0.0, dt = 0.0;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    if (nb == 0) continue;
    const double* eb = e + w.first(b);
    const double* deb = de + w.first(b);
    eigenbasis_block_responses(S, dS, X, dX, I, A, Q, eb, deb, w, b);
    t -= trace(S, nb);
    dt -= trace(dS, nb);
    c += 0.5 * nb - trace(X, nb);
    dc -= trace(dX, nb);
  }
  const double inv = mbfx_denominator_trace_inverse(t, "block eigenbasis density");
  const double mu = (N - c) * inv;
  // From c + mu t = N: dc + dmu t + mu dt = 0. Here t and dt already carry the minus sign of the
  // density.
  const double dmu = -(dc + mu * dt) * inv;
  for (int b = 0; b < nblk; ++b) {
    const int nb = w.size(b);
    const double* eb = e + w.first(b);
    const double* deb = de + w.first(b);
    for (int j = 0; j < b; ++j) {
      const int nj = w.size(j);
      double wt, u;
      pair_scaling(Wp, Up, b, j, &wt, &u);
      gather(dP, X, w, j, b);
      // A pair of weight 0 has a constant zero density, so it adds nothing and its denominator,
      // which may vanish, is never formed.
      if (wt != 0.0) {
        gather(Q, A, w, j, b);
        // The quotient overwrites A and is not needed again; only dX is used. Note the argument
        // order: the scale and shift stand between the two eigenvalue derivatives.
        mbfx_divide_denominator_with_deriv(A, dX, A, e + w.first(j), eb, de + w.first(j),
                                           wt * wt, u, deb, nj, nb);
        for (i64 k = 0; k < i64{nj} * nb; ++k) X[k] -= wt * dX[k];
      }
      scatter(dP, X, w, j, b);
    }
    if (nb == 0) continue;
    eigenbasis_block_responses(S, dS, X, dX, I, A, Q, eb, deb, w, b);
    // A held Q_bb for the call above, so dP may be loaded into it only now; the other order would
    // destroy it.
    gather(dP, A, w, b, b);
    for (i64 k = 0; k < i64{nb} * nb; ++k) A[k] -= dX[k] + dmu * S[k] + mu * dS[k];
    scatter(dP, A, w, b, b);
  }
}

} // namespace talvero
