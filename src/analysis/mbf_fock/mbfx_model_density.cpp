// Block model density and idempotency residual with first derivatives.
#include "analysis/mbf_fock/mbfx_model_density.hpp"

#include "analysis/mbf_fock/mbfx_denominators.hpp"
#include "analysis/mbf_fock/mbfx_model_layout.hpp"
#include "analysis/mbf_fock/mbfx_rotations.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Size of a packed triangle of order p and also the index where its row p starts, so element (p,
// q) with q <= p sits at tri(p) + q. Order 3 takes 6 values and its row 2 starts at 3. The 64-bit
// argument keeps the product from overflowing int.
i64 tri(i64 p) { return p * (p + 1) / 2; }

using ModelBlocks = mbfx_model_blocks;

int block_size(const int* offs, int b) { return offs[b + 1] - offs[b]; }

// Dense block (rows of block j, columns of block i) of the packed F.
void read_block(double* buf, const double* F, const int* offs, int N, int j, int i) {
  // The final flag sets the direction of the copy: 1 reads packed into dense, 0 writes dense into
  // packed. With 1 the packed side is just read, which is why the const_cast is harmless here.
  mat_block_copy(const_cast<double*>(F), buf, N, N, 0, offs[j], offs[i], block_size(offs, j),
                 block_size(offs, i), 1);
}

// seg (packed, order nr) += alpha (X Y^T + Y X^T) for X, Y nr x nc.
void add_sym_rows(double* seg, const double* X, const double* Y, int nr, int nc, double alpha) {
  // Works column by column of X and Y and touches just the lower triangle. With X = Y and alpha
  // 0.5 the two terms merge into X X^T: for the column (1, 2) the segment gains 1, 2, 4. With
  // alpha 1 and Y a derivative of X it is the product rule for X X^T.
  for (i64 k = 0; k < nc; ++k) {
    const double* x = X + k * nr;
    const double* y = Y + k * nr;
    for (i64 p = 0; p < nr; ++p) {
      double* row = seg + tri(p);
      const double xp = alpha * x[p], yp = alpha * y[p];
      for (i64 q = 0; q <= p; ++q) row[q] += xp * y[q] + yp * x[q];
    }
  }
}

// seg (packed, order nc) += alpha (X^T Y + Y^T X) for X, Y nr x nc.
void add_sym_cols(double* seg, const double* X, const double* Y, int nr, int nc, double alpha) {
  // The counterpart of add_sym_rows for the other side of a pair block: each element comes from
  // dot products of whole columns, which lie contiguous in memory. X = Y with alpha 0.5 gives X^T
  // X.
  for (i64 p = 0; p < nc; ++p) {
    double* row = seg + tri(p);
    const double* xp = X + p * nr;
    const double* yp = Y + p * nr;
    for (i64 q = 0; q <= p; ++q)
      row[q] += alpha * (vec_dot(xp, Y + q * nr, nr) + vec_dot(yp, X + q * nr, nr));
  }
}

// C (nr x nc) = A B with A nr x nk and B nk x nc, dense; beta 0 or 1.
void dense_product(double* C, const double* A, const double* B, int nr, int nk, int nc,
                   double beta) {
  // Matrices are stored by columns, so column i of C is a sum of columns of A weighted by column i
  // of B. C must not overlap A or B, since it is written while they are still being read. With
  // beta 0 the old content of C is dropped, otherwise the product is added to it.
  for (i64 i = 0; i < nc; ++i) {
    double* col = C + i * nr;
    if (beta == 0.0) vec_fill(col, nr, 0.0);
    for (i64 k = 0; k < nk; ++k) vec_axpy(col, A + k * nr, nr, B[i * nk + k]);
  }
}

// Dense n x n copy of the packed weight segment of block b.
void unpack_weight(double* W, const double* w, const ModelBlocks& mb, int b, int n) {
  // The segment is a packed matrix of its own, of order n and starting at w + r[b], hence the zero
  // offsets. The copy gives both triangles, so W can be used in plain dense products.
  mat_block_copy(const_cast<double*>(w + mb.r[b]), W, n, n, 0, 0, 0, n, n, 1);
}

// M (nj x nb) = W_j X + X W_b, the weighted seed of a pair block.
void weighted_pair_seed(double* M, const double* Wj, const double* X, const double* Wb, int nj,
                        int nb) {
  // Block j of the residual holds X X^T and block b holds X^T X, so both weights act on the same
  // X. The first product clears M and the second adds to it; swapping the two beta values would
  // lose one term.
  dense_product(M, Wj, X, nj, nj, nb, 0.0);
  dense_product(M, X, Wb, nj, nb, nb, 1.0);
}

// Zero the segments of block b in the U and eps gradients.
void clear_block_gradient(double* GU, double* Ge, const ModelBlocks& mb, const int* offs, int b) {
  // Called at the head of each block's turn in an ascending loop. Block b then receives terms from
  // its own turn and from later blocks that pair with it, so clearing it at any later point would
  // erase finished contributions.
  const int n = block_size(offs, b);
  vec_fill(GU + mb.u[b], i64{n} * n, 0.0);
  vec_fill(Ge + offs[b], n, 0.0);
}

void add_identity(double* X, int n, double a) {
  for (i64 p = 0; p < n; ++p) X[p * n + p] += a;
}

double dense_trace(const double* X, int n) {
  double s = 0.0;
  for (i64 p = 0; p < n; ++p) s += X[p * n + p];
  return s;
}

void set_identity(double* X, int n) {
  vec_fill(X, i64{n} * n, 0.0);
  add_identity(X, n, 1.0);
}

// Delta_b = D_b(F_bb; c_b) - I/2 of the fixed-trace model, F_bb read into Fb.
void fixed_trace_delta(double* Delta, double* Fb, const double* U, const double* eps,
                       const double* F, const double* c, const int* offs, int b,
                       const ModelBlocks& mb, int t) {
  // Fb is an output too: it keeps the dense F_bb, which oos_idem_residual_vjp goes on to use. The
  // half identity is taken off because the residual is built as Delta^2 - I/4, which equals P^2 -
  // P for P = Delta + I/2.
  const int n = block_size(offs, b);
  read_block(Fb, F, offs, mb.N, b, b);
  mbfx_denominator_fixed_trace(Delta, Fb, U + mb.u[b], eps + offs[b], n, 1, c[b], t);
  add_identity(Delta, n, -0.5);
}

// Diagonal of every block segment halved.
void halve_diagonals(double* r, const ModelBlocks& mb, const int* offs, int nblk) {
  // After this, the packed dot product w . r equals half the full product <W, R> of the symmetric
  // matrices. For w = (2, 3, 4) and R = (1, 5, 6) the halved sum is 1 + 15 + 12 = 28 and the full
  // one 56. The gradient routines take their seeds from this, so it must run exactly once, after
  // the last contribution.
  for (int b = 0; b < nblk; ++b) mat_packed_scale_diag(r + mb.r[b], block_size(offs, b), 0.5);
}

// Pair (j, b): X = D_jb(F_jb) into X (the block of F into Fb).
void pair_response(double* X, double* Fb, const double* U, const double* eps, const double* F,
                   const int* offs, const ModelBlocks& mb, int j, int b, int t) {
  // The result has nj rows and nb columns. Fb still holds the F block on return, and the
  // derivative and adjoint calls that follow in the callers read it from there. Callers pass G in
  // place of F to get the response to a change, as the operator is linear in its operand.
  const int nj = block_size(offs, j), nb = block_size(offs, b);
  read_block(Fb, F, offs, mb.N, j, b);
  mbfx_apply_denominator(X, Fb, U + mb.u[j], U + mb.u[b], eps + offs[j], eps + offs[b], nj, nb, 1,
                         t);
}

// Total model: lambda = (a - sum tr(D_b(F_bb) + I/2)) / sum tr D_b(I), and
// along a direction (dU, deps) also dlambda (dU null: no direction).
struct TotalShift {
  // dlambda comes out as zero when no direction is given, so code that just needs the shift can
  // ignore it.
  double lambda = 0.0;
  double dlambda = 0.0;
};

TotalShift total_shift(const double* U, const double* eps, const double* dU, const double* deps,
                       const double* F, double a, const int* offs, int nblk, const ModelBlocks& mb,
                       int t) {
  // One shift serves all blocks, so g and h have to be summed over every block before any Delta
  // can be formed. This is what couples the blocks of the total model; with fixed traces each
  // diagonal block stands alone.
  double g = 0.0, h = 0.0, dg = 0.0, dh = 0.0;
  for (int b = 0; b < nblk; ++b) {
    const int n = block_size(offs, b);
    if (n <= 0) continue;
    const i64 nn = i64{n} * n;
    MemDoubles work(4 * nn);
    double* I = work.data();
    double* Fb = I + nn;
    double* Y = Fb + nn;
    double* dY = Y + nn;
    const double* Ub = U + mb.u[b];
    const double* eb = eps + offs[b];
    set_identity(I, n);
    read_block(Fb, F, offs, mb.N, b, b);
    mbfx_apply_denominator(Y, I, Ub, Ub, eb, eb, n, n, 1, t);
    g += dense_trace(Y, n);
    mbfx_apply_denominator(Y, Fb, Ub, Ub, eb, eb, n, n, 1, t);
    // The term 0.5 n is the trace of the I/2 that turns the operator's result into a density, so h
    // is the total trace at zero shift.
    h += dense_trace(Y, n) + 0.5 * n;
    if (dU) {
      const double* dUb = dU + mb.u[b];
      const double* deb = deps + offs[b];
      mbfx_apply_denominator_deriv(dY, I, Ub, Ub, eb, eb, dUb, dUb, deb, deb, n, n, t);
      dg += dense_trace(dY, n);
      mbfx_apply_denominator_deriv(dY, Fb, Ub, Ub, eb, eb, dUb, dUb, deb, deb, n, n, t);
      dh += dense_trace(dY, n);
    }
  }
  const double inv = mbfx_denominator_trace_inverse(g, "total-trace block model");
  TotalShift s;
  // Solves h + lambda g = a. With g = 2, h = 3 and a = 4 the shift is 0.5, and the trace becomes 3
  // + 0.5 * 2 = 4.
  s.lambda = (a - h) * inv;
  // Differentiating h + lambda g = a at constant a gives dh + dlambda g + lambda dg = 0, solved
  // here for dlambda. It uses the lambda of the line above, so the order matters.
  s.dlambda = -(dg * s.lambda + dh) * inv;
  return s;
}

// Delta_b of the total model, and with a direction its derivative.
void total_delta(double* Delta, double* dDelta, const double* U, const double* eps,
                 const double* dU, const double* deps, const double* F, const int* offs, int b,
                 const ModelBlocks& mb, const TotalShift& s, int t) {
  // Needs the shift from total_shift for the same U, eps, F and t; with dDelta the shift must also
  // have been made with the same direction, or dlambda does not belong to it.
  const int n = block_size(offs, b);
  const i64 nn = i64{n} * n;
  MemDoubles work(3 * nn);
  double* I = work.data();
  double* Fb = I + nn;
  double* Y = Fb + nn;
  const double* Ub = U + mb.u[b];
  const double* eb = eps + offs[b];
  set_identity(I, n);
  read_block(Fb, F, offs, mb.N, b, b);
  // Delta = D_b(F_bb + lambda I): the operator is linear in its operand.
  vec_copy(Y, Fb, nn);
  add_identity(Y, n, s.lambda);
  mbfx_apply_denominator(Delta, Y, Ub, Ub, eb, eb, n, n, 1, t);
  if (dDelta) {
    const double* dUb = dU + mb.u[b];
    const double* deb = deps + offs[b];
    mbfx_apply_denominator_deriv(dDelta, Y, Ub, Ub, eb, eb, dUb, dUb, deb, deb, n, n, t);
    mbfx_apply_denominator(Y, I, Ub, Ub, eb, eb, n, n, 1, t);
    vec_axpy(dDelta, Y, nn, s.dlambda);
  }
}

// Residual of either model: c per block, or the total shift when c is null.
void residual(double* r, const double* U, const double* eps, const double* F, const double* c,
              double a, const int* offs, int nblk, int t) {
  // Each segment ends as the diagonal block of (P - I/2)^2 - I/4 with its diagonal halved. Block b
  // takes Delta_b^2 from itself and one square from every pair it belongs to, so the off-diagonal
  // part of P enters without a full matrix being stored.
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  TotalShift s;
  // A null c selects the total model, and then a is the wanted total trace; with c given, a is not
  // read.
  if (!c) s = total_shift(U, eps, nullptr, nullptr, F, a, offs, nblk, mb, t);
  for (int b = 0; b < nblk; ++b) {
    const int nb = block_size(offs, b);
    double* rb = r + mb.r[b];
    // Zeroed at the start of the block's own turn. Segments of lower blocks were zeroed in earlier
    // turns and go on collecting X X^T from the pairs below.
    vec_fill(rb, tri(nb), 0.0);
    for (int j = 0; j < b; ++j) {
      const int nj = block_size(offs, j);
      if (nj <= 0 || nb <= 0) continue;
      const i64 sz = i64{nj} * nb;
      MemDoubles work(2 * sz);
      double* X = work.data();
      pair_response(X, X + sz, U, eps, F, offs, mb, j, b, t);
      // Pair (j, b) is visited once, with j < b, but feeds two segments: X X^T goes to block j and
      // X^T X to block b.
      add_sym_rows(r + mb.r[j], X, X, nj, nb, 0.5);
      add_sym_cols(rb, X, X, nj, nb, 0.5);
    }
    if (nb <= 0) continue;
    const i64 nn = i64{nb} * nb;
    MemDoubles work(2 * nn);
    double* Delta = work.data();
    if (c) {
      double* Fb = Delta + nn;
      fixed_trace_delta(Delta, Fb, U, eps, F, c, offs, b, mb, t);
    } else {
      total_delta(Delta, nullptr, U, eps, nullptr, nullptr, F, offs, b, mb, s, t);
    }
    add_sym_cols(rb, Delta, Delta, nb, nb, 0.5);
    // tri(p) + p is the packed diagonal, indices 0, 2, 5 and so on. For a single function with P =
    // 0.9, Delta is 0.4 and the element becomes 0.16 - 0.25 = -0.09, the same as P^2 - P.
    for (i64 p = 0; p < nb; ++p) rb[tri(p) + p] -= 0.25;
  }
  // Has to wait for the end of the block loop, since earlier segments receive pair terms until the
  // last block is done.
  halve_diagonals(r, mb, offs, nblk);
}

// Derivative of the residual of either model along (dU, deps).
void residual_jvp(double* dr, const double* U, const double* eps, const double* dU,
                  const double* deps, const double* F, const double* c, double a,
                  const int* offs, int nblk, int t) {
  // Follows residual term by term with each square replaced by its product rule. The constant -I/4
  // drops out, and the final halving of the diagonals stays because it is linear.
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  TotalShift s;
  if (!c) s = total_shift(U, eps, dU, deps, F, a, offs, nblk, mb, t);
  for (int b = 0; b < nblk; ++b) {
    const int nb = block_size(offs, b);
    double* rb = dr + mb.r[b];
    vec_fill(rb, tri(nb), 0.0);
    for (int j = 0; j < b; ++j) {
      const int nj = block_size(offs, j);
      if (nj <= 0 || nb <= 0) continue;
      const i64 sz = i64{nj} * nb;
      MemDoubles work(3 * sz);
      double* X = work.data();
      double* Fb = X + sz;
      double* dX = Fb + sz;
      pair_response(X, Fb, U, eps, F, offs, mb, j, b, t);
      mbfx_apply_denominator_deriv(dX, Fb, U + mb.u[j], U + mb.u[b], eps + offs[j], eps + offs[b],
                                   dU + mb.u[j], dU + mb.u[b], deps + offs[j], deps + offs[b], nj,
                                   nb, t);
      // The weight is 1 here against 0.5 in residual: dX X^T + X dX^T needs both terms in full,
      // while there the two equal terms make up one square.
      add_sym_rows(dr + mb.r[j], dX, X, nj, nb, 1.0);
      add_sym_cols(rb, dX, X, nj, nb, 1.0);
    }
    if (nb <= 0) continue;
    const i64 nn = i64{nb} * nb;
    MemDoubles work(3 * nn);
    double* Delta = work.data();
    double* dDelta = Delta + nn;
    if (c) {
      double* Fb = dDelta + nn;
      read_block(Fb, F, offs, mb.N, b, b);
      // Gives the density block and its derivative in one call. Just the value is shifted by I/2,
      // as a constant has no derivative.
      mbfx_fixed_trace_response_deriv(Delta, dDelta, Fb, U + mb.u[b], eps + offs[b], dU + mb.u[b],
                                      c[b], deps + offs[b], nb, t);
      add_identity(Delta, nb, -0.5);
    } else {
      total_delta(Delta, dDelta, U, eps, dU, deps, F, offs, b, mb, s, t);
    }
    add_sym_cols(rb, dDelta, Delta, nb, nb, 1.0);
  }
  halve_diagonals(dr, mb, offs, nblk);
}

// dU_b = U_b K(dtheta_b) for every block, into a buffer of the U layout.
void rotation_direction(double* dU, const double* U, const double* dtheta, const int* offs,
                        int nblk) {
  mbfx_block_apply_antisym(dU, U, dtheta, offs, nblk);
}

// Gradient by the block rotation angles from the one by U, formed by vjp
// into a buffer of the U layout.
template <class Vjp>
void rotation_vjp(double* Gtheta, const double* U, const int* offs, int nblk, Vjp&& vjp) {
  // The scratch buffer is not zeroed here, so vjp has to set every segment itself. The two
  // gradients passed in do so: they clear a block before adding to it.
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  MemDoubles GU(mb.nU);
  vjp(GU.data());
  mbfx_block_antisym_product(Gtheta, GU.data(), U, offs, nblk);
}

// Derivative along the block rotation dtheta: jvp along dU = U K(dtheta).
template <class Jvp>
void rotation_jvp(const double* U, const double* dtheta, const int* offs, int nblk, Jvp&& jvp) {
  // The angles enter through U alone, so turning dtheta into dU once makes the derivative along U
  // serve for rotations too. jvp gets a const pointer and must not keep it, as the buffer ends
  // with this call.
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  MemDoubles dU(mb.nU);
  rotation_direction(dU.data(), U, dtheta, offs, nblk);
  jvp(static_cast<const double*>(dU.data()));
}

// Identity-response sums of the total model for a change G of F:
// g = sum tr D_b(I), h = sum tr(D_b(F_bb) + I/2), k = sum tr D_b(G_bb),
// q1 = sum <D_b(I), W_b D_b(F_bb)>, q2 = sum <D_b(I), W_b D_b(I)> (w given).
struct OperandSums {
  // Sums whose argument was null stay at zero: k without G, q1 and q2 without w. The change of F
  // uses g, h and k, the gradient by F uses g, h, q1 and q2.
  double g = 0.0, h = 0.0, k = 0.0, q1 = 0.0, q2 = 0.0;
};

OperandSums operand_sums(const double* U, const double* eps, const double* F, const double* G,
                         const double* w, const int* offs, int nblk, const ModelBlocks& mb,
                         int t) {
  OperandSums s;
  for (int b = 0; b < nblk; ++b) {
    const int n = block_size(offs, b);
    if (n <= 0) continue;
    const i64 nn = i64{n} * n;
    MemDoubles work(5 * nn);
    double* I = work.data();
    double* B = I + nn;
    double* Y1 = B + nn;
    double* Y = Y1 + nn;
    double* M = Y + nn;
    const double* Ub = U + mb.u[b];
    const double* eb = eps + offs[b];
    set_identity(I, n);
    // Y1, the response to the identity, must survive to the end of the block because g, q1 and q2
    // all use it. B holds F_bb, G_bb and W_b in turn, and M is scratch for the last two.
    mbfx_apply_denominator(Y1, I, Ub, Ub, eb, eb, n, n, 1, t);
    s.g += dense_trace(Y1, n);
    read_block(B, F, offs, mb.N, b, b);
    mbfx_apply_denominator(Y, B, Ub, Ub, eb, eb, n, n, 1, t);
    s.h += dense_trace(Y, n) + 0.5 * n;
    if (G) {
      read_block(B, G, offs, mb.N, b, b);
      mbfx_apply_denominator(M, B, Ub, Ub, eb, eb, n, n, 1, t);
      s.k += dense_trace(M, n);
    }
    if (w) {
      unpack_weight(B, w, mb, b, n);
      dense_product(M, B, Y, n, n, n, 0.0);
      s.q1 += vec_dot(Y1, M, nn);
      dense_product(M, B, Y1, n, n, n, 0.0);
      s.q2 += vec_dot(Y1, M, nn);
    }
  }
  return s;
}

// Derivative of the residual along F -> F + G for either model.
void residual_fock_jvp(double* dr, const double* U, const double* eps, const double* F,
                       const double* G, const double* c, double a, const int* offs, int nblk,
                       int t) {
  // For fixed U and eps the pair response is linear in F, so its derivative is the same operator
  // applied to G. F itself is still needed, because the residual is quadratic in the response.
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  double lambda = 0.0, dlambda = 0.0;
  if (!c) {
    const OperandSums s = operand_sums(U, eps, F, G, nullptr, offs, nblk, mb, t);
    const double inv = mbfx_denominator_trace_inverse(s.g, "total-trace block model");
    lambda = (a - s.h) * inv;
    // g does not depend on F, so the derivative of lambda = (a - h) / g is just -k / g, with k the
    // trace of the unshifted response to G.
    dlambda = -s.k * inv;
  }
  for (int b = 0; b < nblk; ++b) {
    const int nb = block_size(offs, b);
    double* rb = dr + mb.r[b];
    vec_fill(rb, tri(nb), 0.0);
    if (nb <= 0) continue;
    for (int j = 0; j < b; ++j) {
      const int nj = block_size(offs, j);
      if (nj <= 0) continue;
      const i64 sz = i64{nj} * nb;
      MemDoubles work(4 * sz);
      double* X = work.data();
      double* Fb = X + sz;
      double* Y = Fb + sz;
      double* Gb = Y + sz;
      pair_response(X, Fb, U, eps, F, offs, mb, j, b, t);
      pair_response(Y, Gb, U, eps, G, offs, mb, j, b, t);
      // X Y^T + Y X^T with weight 1 is the derivative of X X^T when X moves by Y; the next call
      // does the same for X^T X.
      add_sym_rows(dr + mb.r[j], X, Y, nj, nb, 1.0);
      add_sym_cols(rb, X, Y, nj, nb, 1.0);
    }
    const i64 nn = i64{nb} * nb;
    MemDoubles work(4 * nn);
    double* Delta = work.data();
    double* Y = Delta + nn;
    double* Fb = Y + nn;
    double* Gb = Fb + nn;
    const double* Ub = U + mb.u[b];
    const double* eb = eps + offs[b];
    read_block(Fb, F, offs, mb.N, b, b);
    read_block(Gb, G, offs, mb.N, b, b);
    if (c) {
      mbfx_denominator_fixed_trace(Delta, Fb, Ub, eb, nb, 1, c[b], t);
      add_identity(Delta, nb, -0.5);
      // The target c_b does not move with F, so the change of the block has zero trace: this takes
      // the place of the dlambda shift used by the other model.
      mbfx_denominator_zero_trace(Y, Gb, Ub, eb, nb, t);
    } else {
      add_identity(Fb, nb, lambda);
      mbfx_apply_denominator(Delta, Fb, Ub, Ub, eb, eb, nb, nb, 1, t);
      // Gb is turned into the change of the whole operand, G_bb + dlambda I, and one application
      // then gives the complete derivative of Delta.
      add_identity(Gb, nb, dlambda);
      mbfx_apply_denominator(Y, Gb, Ub, Ub, eb, eb, nb, nb, 1, t);
    }
    add_sym_cols(rb, Delta, Y, nb, nb, 1.0);
  }
  halve_diagonals(dr, mb, offs, nblk);
}

// GF += gradient of w . r by F for either model.
void residual_fock_vjp(double* GF, const double* F, const double* w, const double* U,
                       const double* eps, const double* c, double a, const int* offs, int nblk,
                       int t) {
  // GF is packed like F but stands for a full symmetric gradient: the change of w . r is <GF, dF>
  // over all N x N elements. The routine adds to GF, so the caller decides what it starts from.
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  double lambda = 0.0, mu = 0.0;
  if (!c) {
    const OperandSums s = operand_sums(U, eps, F, nullptr, w, offs, nblk, mb, t);
    const double inv = mbfx_denominator_trace_inverse(s.g, "total-trace block model");
    lambda = (a - s.h) * inv;
    // Carries the dependence of lambda on F. A change dlambda alters w . r by (q1 + lambda q2)
    // dlambda, and dlambda is -1/g times the sum of tr D_b(dF_bb), so mu is the factor left in
    // front of that trace.
    mu = -(s.q2 * lambda + s.q1) * inv;
  }
  for (int b = 0; b < nblk; ++b) {
    const int nb = block_size(offs, b);
    if (nb <= 0) continue;
    const i64 nn = i64{nb} * nb;
    MemDoubles wb(nn);
    unpack_weight(wb.data(), w, mb, b, nb);
    for (int j = 0; j < b; ++j) {
      const int nj = block_size(offs, j);
      if (nj <= 0) continue;
      const i64 sz = i64{nj} * nb;
      MemDoubles work(4 * sz + i64{nj} * nj);
      double* X = work.data();
      double* Fb = X + sz;
      double* M = Fb + sz;
      double* Y = M + sz;
      double* Wj = Y + sz;
      unpack_weight(Wj, w, mb, j, nj);
      pair_response(X, Fb, U, eps, F, offs, mb, j, b, t);
      weighted_pair_seed(M, Wj, X, wb.data(), nj, nb);
      // A block off the diagonal counts twice in the full product <GF, dF>, once for each
      // triangle, so it gets half the seed. Diagonal blocks already hold both triangles and are
      // not scaled this way.
      vec_scale(M, sz, 0.5);
      // The two flags are swapped against pair_response, 1, t there and t, 1 here: this is the
      // transposed operator, which moves the seed from the response back to the operand.
      mbfx_apply_denominator(Y, M, U + mb.u[j], U + mb.u[b], eps + offs[j], eps + offs[b], nj, nb,
                             t, 1);
      // The block copy overwrites its target, so adding to GF takes a read, a sum and a write. Fb
      // can serve as the buffer because the F block is no longer needed.
      mat_block_copy(GF, Fb, mb.N, mb.N, 0, offs[j], offs[b], nj, nb, 1);
      vec_axpy(Fb, Y, sz, 1.0);
      mat_block_copy(GF, Fb, mb.N, mb.N, 0, offs[j], offs[b], nj, nb, 0);
    }
    MemDoubles work(4 * nn);
    double* Delta = work.data();
    double* Fb = Delta + nn;
    double* M = Fb + nn;
    double* Y = M + nn;
    const double* Ub = U + mb.u[b];
    const double* eb = eps + offs[b];
    read_block(Fb, F, offs, mb.N, b, b);
    if (c) {
      mbfx_denominator_fixed_trace(Delta, Fb, Ub, eb, nb, 1, c[b], t);
      add_identity(Delta, nb, -0.5);
    } else {
      add_identity(Fb, nb, lambda);
      mbfx_apply_denominator(Delta, Fb, Ub, Ub, eb, eb, nb, nb, 1, t);
    }
    // M = (W Delta + Delta W)/2 for symmetric W and Delta.
    dense_product(M, wb.data(), Delta, nb, nb, nb, 0.0);
    // The product W Delta is not symmetric in general. Its transpose is Delta W, so averaging
    // mirrored elements, 3 and 5 becoming 4 and 4, gives the half sum; the diagonal needs no
    // change. The mirrored elements of the result later share one place in the packed GF.
    for (i64 q = 0; q < nb; ++q)
      for (i64 p = 0; p < q; ++p) {
        const double v = 0.5 * (M[q * nb + p] + M[p * nb + q]);
        M[q * nb + p] = M[p * nb + q] = v;
      }
    if (c) {
      mbfx_denominator_zero_trace_adjoint(Y, M, Ub, eb, nb, t);
    } else {
      add_identity(M, nb, mu);
      mbfx_apply_denominator(Y, M, Ub, Ub, eb, eb, nb, nb, t, 1);
    }
    mat_block_copy(GF, Fb, mb.N, mb.N, 0, offs[b], offs[b], nb, nb, 1);
    vec_axpy(Fb, Y, nn, 1.0);
    mat_block_copy(GF, Fb, mb.N, mb.N, 0, offs[b], offs[b], nb, nb, 0);
  }
}

// Response of the model density to G, either model, both transforms.
void density_response(double* Yout, const double* G, const double* U, const double* eps,
                      const int* offs, int nblk, bool total) {
  // Linear in G and independent of F and of the target traces. Yout is packed and its blocks are
  // overwritten, not added to; the loop over j < b and the diagonal block together cover the whole
  // triangle.
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  double shift = 0.0;
  if (total) {
    double g = 0.0, q = 0.0;
    for (int b = 0; b < nblk; ++b) {
      const int n = block_size(offs, b);
      if (n <= 0) continue;
      const i64 nn = i64{n} * n;
      MemDoubles work(3 * nn);
      double* I = work.data();
      double* Y1 = I + nn;
      double* Gb = Y1 + nn;
      set_identity(I, n);
      mbfx_apply_denominator(Y1, I, U + mb.u[b], U + mb.u[b], eps + offs[b], eps + offs[b], n, n,
                             1, 1);
      g += dense_trace(Y1, n);
      read_block(Gb, G, offs, mb.N, b, b);
      // With equal flags the operator is its own transpose, so <D_b(I), G_bb> equals tr D_b(G_bb).
      // This saves applying the operator to G just for the trace.
      q += vec_dot(Y1, Gb, nn);
    }
    // Chosen so that the response has zero total trace: q + shift g = 0. For q = 3 and g = 2 the
    // shift is -1.5.
    shift = -q * mbfx_denominator_trace_inverse(g, "total-trace block model");
  }
  for (int b = 0; b < nblk; ++b) {
    const int nb = block_size(offs, b);
    if (nb <= 0) continue;
    for (int j = 0; j < b; ++j) {
      const int nj = block_size(offs, j);
      if (nj <= 0) continue;
      const i64 sz = i64{nj} * nb;
      MemDoubles work(2 * sz);
      double* X = work.data();
      pair_response(X, X + sz, U, eps, G, offs, mb, j, b, 1);
      mat_block_copy(Yout, X, mb.N, mb.N, 0, offs[j], offs[b], nj, nb, 0);
    }
    const i64 nn = i64{nb} * nb;
    MemDoubles work(2 * nn);
    double* Gb = work.data();
    double* Y = Gb + nn;
    const double* Ub = U + mb.u[b];
    const double* eb = eps + offs[b];
    read_block(Gb, G, offs, mb.N, b, b);
    if (total) {
      // The shift is added to the operand and not to the result, since a change of lambda acts
      // through the operator. Single blocks may gain or lose trace; just their sum is held.
      add_identity(Gb, nb, shift);
      mbfx_apply_denominator(Y, Gb, Ub, Ub, eb, eb, nb, nb, 1, 1);
    } else {
      mbfx_denominator_zero_trace_adjoint(Y, Gb, Ub, eb, nb, 1);
    }
    mat_block_copy(Yout, Y, mb.N, mb.N, 0, offs[b], offs[b], nb, nb, 0);
  }
}

// Block b's Delta_b = P_bb - I/2 (target c_b; skipped when Delta is null),
// Zhat_b and W_b (skipped when W is null), n_b x n_b each.
void target_block(double* Delta, double* Z, double* W, const double* U, const double* eps,
                  const double* F, const double* c, const double* w, const int* offs, int b,
                  const ModelBlocks& mb, int t) {
  const int n = block_size(offs, b);
  const double* Ub = U + mb.u[b];
  const double* eb = eps + offs[b];
  // F and c are read for Delta alone and w for W alone, so callers that pass a null output may
  // pass null for the matching inputs. Z needs neither.
  if (Delta) {
    MemDoubles Fb(i64{n} * n);
    fixed_trace_delta(Delta, Fb.data(), U, eps, F, c, offs, b, mb, t);
  }
  mbfx_unit_trace_response(Z, Ub, eb, n, t);
  if (W) unpack_weight(W, w, mb, b, n);
}

// The residual derivative by c_b, scaled by sigma_b, into the segment seg.
void trace_residual_block(double* seg, const double* U, const double* eps, const double* F,
                          const double* c, double sigma, const int* offs, int b,
                          const ModelBlocks& mb, int t) {
  // Zhat_b is the derivative of Delta_b by c_b, so the square gives Zhat Delta + Delta Zhat. The
  // product is added to seg, which must be zero on entry because the halving of the diagonal below
  // acts on everything the segment holds.
  const int n = block_size(offs, b);
  const i64 nn = i64{n} * n;
  MemDoubles work(2 * nn);
  double* Delta = work.data();
  double* Z = Delta + nn;
  target_block(Delta, Z, nullptr, U, eps, F, c, nullptr, offs, b, mb, t);
  vec_scale(Z, nn, sigma);
  add_sym_cols(seg, Z, Delta, n, n, 1.0);
  mat_packed_scale_diag(seg, n, 0.5);
}

} // namespace

// Running sums of n^2, n(n+1)/2 and n(n-1)/2 for the U, residual and rotation-angle segments, each
// with one closing entry that is the total. Offsets 0, 2, 5 give u = 0, 4, 13, r = 0, 3, 9 and th
// = 0, 1, 4, with N = 5 and d = 4 + 5 = 9. An empty block gets segments of length zero. N is the
// order of F, which holds when offs starts at 0.
mbfx_model_blocks::mbfx_model_blocks(const int* offs, int nblk)
    : u(nblk + 1), r(nblk + 1), th(nblk + 1) {
  for (int b = 0; b < nblk; ++b) {
    const i64 n = offs[b + 1] - offs[b];
    u[b + 1] = u[b] + n * n;
    r[b + 1] = r[b] + tri(n);
    th[b + 1] = th[b] + n * (n - 1) / 2;
  }
  nU = u[nblk];
  nr = r[nblk];
  nth = th[nblk];
  N = offs[nblk];
  d = nth + N;
}

// Pair blocks do not depend on the targets and Delta_b depends on its own c_b alone, so segment b
// takes sigma_b times one block derivative and no sum over blocks is needed. dr is overwritten,
// not added to.
void oos_idem_residual_trace_jvp(double* dr, const double* U, const double* eps, const double* F,
                                 const double* c, const double* sigma, const int* offs, int nblk,
                                 int t) {
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  for (int b = 0; b < nblk; ++b) {
    const int n = block_size(offs, b);
    vec_fill(dr + mb.r[b], tri(n), 0.0);
    if (n > 0) trace_residual_block(dr + mb.r[b], U, eps, F, c, sigma[b], offs, b, mb, t);
  }
}

// Jc is stored by columns, nr values for each target. Column b is zero outside the segment of
// block b: for offsets 0, 2, 5 with nr = 9, the second column fills elements 12 to 17. The
// transform flag is fixed at 0.
void oos_idem_residual_trace_jacobian(double* Jc, const double* U, const double* eps,
                                      const double* F, const double* c, const int* offs,
                                      int nblk) {
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  vec_fill(Jc, nblk * mb.nr, 0.0);
  for (int b = 0; b < nblk; ++b)
    if (block_size(offs, b) > 0)
      trace_residual_block(Jc + b * mb.nr + mb.r[b], U, eps, F, c, 1.0, offs, b, mb, 0);
}

// Derivative of w . r by each c_b, added to s. The halved diagonals make w . r equal to half of
// <W, Delta^2> plus terms without c, and since W, Delta and Zhat are symmetric its derivative is
// <W Delta, Zhat>.
void oos_trace_slope(double* s, const double* w, const double* U, const double* eps,
                     const double* F, const double* c, const int* offs, int nblk, int t) {
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  for (int b = 0; b < nblk; ++b) {
    const int n = block_size(offs, b);
    if (n <= 0) continue;
    const i64 nn = i64{n} * n;
    MemDoubles work(4 * nn);
    double* Delta = work.data();
    double* Z = Delta + nn;
    double* W = Z + nn;
    double* M = W + nn;
    target_block(Delta, Z, W, U, eps, F, c, w, offs, b, mb, t);
    dense_product(M, W, Delta, n, n, n, 0.0);
    s[b] += vec_dot(M, Z, nn);
  }
}

namespace {

// <W_b Zhat_b, Zhat_b> of block b.
double trace_curvature_block(const double* w, const double* U, const double* eps,
                             const int* offs, int b, const ModelBlocks& mb, int t) {
  // Delta_b is linear in c_b and Zhat_b does not contain c_b, so the second derivative of w . r is
  // this product alone. Neither F nor the target is needed, hence the null pointers.
  const int n = block_size(offs, b);
  const i64 nn = i64{n} * n;
  MemDoubles work(3 * nn);
  double* Z = work.data();
  double* W = Z + nn;
  double* M = W + nn;
  target_block(nullptr, Z, W, U, eps, nullptr, nullptr, w, offs, b, mb, t);
  dense_product(M, W, Z, n, n, n, 0.0);
  return vec_dot(M, Z, nn);
}

} // namespace

// The matrix of second derivatives by the targets is diagonal, so applying it to sigma is a
// product block by block. The result is added to s.
void oos_trace_curvature_jvp(double* s, const double* w, const double* U, const double* eps,
                             const double* sigma, const int* offs, int nblk, int t) {
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  for (int b = 0; b < nblk; ++b)
    if (block_size(offs, b) > 0) s[b] += sigma[b] * trace_curvature_block(w, U, eps, offs, b, mb, t);
}

// b (b + 3) / 2 is the packed index of diagonal element b, that is 0, 2, 5, 9. Elements off the
// diagonal are left as they are, since targets of different blocks do not mix. The terms are added
// to Hc.
void oos_trace_curvature(double* Hc, const double* w, const double* U, const double* eps,
                         const int* offs, int nblk, int t) {
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  for (int b = 0; b < nblk; ++b)
    if (block_size(offs, b) > 0)
      Hc[i64{b} * (b + 3) / 2] += trace_curvature_block(w, U, eps, offs, b, mb, t);
}

// Gradient by U and eps of the sum of sigma_b <W Delta, Zhat>. GU and Ge are overwritten, in
// contrast to s in oos_trace_slope, and empty blocks are passed over.
void oos_trace_slope_vjp(double* GU, double* Ge, const double* U, const double* eps,
                         const double* w, const double* F, const double* c, const double* sigma,
                         const int* offs, int nblk, int t) {
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  for (int b = 0; b < nblk; ++b) {
    const int n = block_size(offs, b);
    clear_block_gradient(GU, Ge, mb, offs, b);
    if (n <= 0) continue;
    const i64 nn = i64{n} * n;
    MemDoubles work(6 * nn);
    double* Delta = work.data();
    double* Z = Delta + nn;
    double* W = Z + nn;
    double* M1 = W + nn;
    double* M2 = M1 + nn;
    double* Fb = M2 + nn;
    target_block(Delta, Z, W, U, eps, F, c, w, offs, b, mb, t);
    // sigma enters each of the two terms once. Scaling Zhat puts it into M2, while M1 is formed
    // from the unscaled Delta and its adjoint call receives sigma_b as an argument; scaling M1 as
    // well would count it twice.
    vec_scale(Z, nn, sigma[b]);
    dense_product(M1, W, Delta, n, n, n, 0.0);
    dense_product(M2, W, Z, n, n, n, 0.0);
    // d<W Delta, Zhat> = <W Zhat, dDelta> + <Delta W, dZhat>: crossed seeds.
    read_block(Fb, F, offs, mb.N, b, b);
    const double* Ub = U + mb.u[b];
    const double* eb = eps + offs[b];
    mbfx_fixed_trace_response_adjoint(GU + mb.u[b], Ge + offs[b], M2, Fb, Ub, eb, c[b], n, t);
    mbfx_unit_trace_response_adjoint(GU + mb.u[b], Ge + offs[b], M1, Ub, eb, n, sigma[b], t);
  }
}

// Just the U part is turned into angles. Ge is written directly by the inner gradient, as eps does
// not depend on the rotation.
void oos_trace_slope_vjp_rot(double* Gtheta, double* Ge, const double* U, const double* eps,
                             const double* w, const double* F, const double* c,
                             const double* sigma, const int* offs, int nblk, int t) {
  rotation_vjp(Gtheta, U, offs, nblk, [&](double* GU) {
    oos_trace_slope_vjp(GU, Ge, U, eps, w, F, c, sigma, offs, nblk, t);
  });
}

// Forward counterpart of oos_trace_slope_vjp, with one number for each block. Here s is
// overwritten, and an empty block gets 0.
void oos_trace_slope_jvp(double* s, const double* U, const double* eps, const double* dU,
                         const double* deps, const double* w, const double* F, const double* c,
                         const int* offs, int nblk, int t) {
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  for (int b = 0; b < nblk; ++b) {
    const int n = block_size(offs, b);
    s[b] = 0.0;
    if (n <= 0) continue;
    const i64 nn = i64{n} * n;
    MemDoubles work(6 * nn);
    double* P = work.data();
    double* dP = P + nn;
    double* W = dP + nn;
    double* M1 = W + nn;
    double* M2 = M1 + nn;
    double* Fb = M2 + nn;
    const double* Ub = U + mb.u[b];
    const double* eb = eps + offs[b];
    const double* dUb = dU + mb.u[b];
    const double* deb = deps + offs[b];
    read_block(Fb, F, offs, mb.N, b, b);
    mbfx_fixed_trace_response_deriv(P, dP, Fb, Ub, eb, dUb, c[b], deb, n, t);
    // P becomes Delta before M1 is formed. dP is left alone because the subtracted half identity
    // is constant.
    add_identity(P, n, -0.5);
    unpack_weight(W, w, mb, b, n);
    dense_product(M1, W, P, n, n, n, 0.0);
    dense_product(M2, W, dP, n, n, n, 0.0);
    double v1 = 0.0, v2 = 0.0;
    // v2 is <W dP, Zhat>, where the density moves, and v1 is <W Delta, dZhat>, where the
    // unit-trace response moves. Their sum is the derivative of <W Delta, Zhat> at fixed weights.
    mbfx_unit_trace_response_dot(&v2, M2, Ub, eb, n, t);
    mbfx_unit_trace_response_dot_deriv(&v1, M1, Ub, eb, dUb, deb, n, t);
    s[b] = v1 + v2;
  }
}

void oos_trace_slope_jvp_rot(double* s, const double* U, const double* eps, const double* dtheta,
                             const double* deps, const double* w, const double* F,
                             const double* c, const int* offs, int nblk, int t) {
  rotation_jvp(U, dtheta, offs, nblk, [&](const double* dU) {
    oos_trace_slope_jvp(s, U, eps, dU, deps, w, F, c, offs, nblk, t);
  });
}

// The 0.0 fills the place of the total trace, which is not read when targets are given.
void oos_idem_residual_fock_jvp(double* dr, const double* U, const double* eps, const double* F,
                                const double* G, const double* c, const int* offs, int nblk,
                                int t) {
  residual_fock_jvp(dr, U, eps, F, G, c, 0.0, offs, nblk, t);
}

// The null pointer in the place of the targets selects the total model. Here a stands before nblk,
// while oos_idem_residual_total takes it after; int and double convert into each other silently,
// so a swapped pair still compiles.
void oos_idem_residual_total_fock_jvp(double* dr, const double* U, const double* eps,
                                      const double* F, const double* G, const int* offs, double a,
                                      int nblk, int t) {
  residual_fock_jvp(dr, U, eps, F, G, nullptr, a, offs, nblk, t);
}

void oos_idem_residual_fock_vjp(double* GF, const double* F, const double* w, const double* U,
                                const double* eps, const double* c, const int* offs, int nblk,
                                int t) {
  residual_fock_vjp(GF, F, w, U, eps, c, 0.0, offs, nblk, t);
}

void oos_idem_residual_total_fock_vjp(double* GF, const double* F, const double* w,
                                      const double* U, const double* eps, const int* offs,
                                      double a, int nblk, int t) {
  residual_fock_vjp(GF, F, w, U, eps, nullptr, a, offs, nblk, t);
}

void oos_density_response(double* Y, const double* G, const double* U, const double* eps,
                          const int* offs, int nblk) {
  density_response(Y, G, U, eps, offs, nblk, false);
}

void oos_density_response_total(double* Y, const double* G, const double* U, const double* eps,
                                const int* offs, int nblk) {
  density_response(Y, G, U, eps, offs, nblk, true);
}

void oos_idem_residual(double* r, const double* U, const double* eps, const double* F,
                       const double* c, const int* offs, int nblk, int t) {
  residual(r, U, eps, F, c, 0.0, offs, nblk, t);
}

void oos_idem_residual_total(double* r, const double* U, const double* eps, const double* F,
                             const int* offs, int nblk, double a, int t) {
  residual(r, U, eps, F, nullptr, a, offs, nblk, t);
}

// Gradient of w . r by U and eps for fixed targets. The shared pair blocks make one turn of the
// loop write to two blocks: pair (j, b) adds to the segments of j, cleared in an earlier turn, and
// of b, cleared just now.
void oos_idem_residual_vjp(double* GU, double* Ge, const double* U, const double* eps,
                           const double* w, const double* F, const double* c, const int* offs,
                           int nblk, int t) {
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  for (int b = 0; b < nblk; ++b) {
    const int nb = block_size(offs, b);
    clear_block_gradient(GU, Ge, mb, offs, b);
    if (nb <= 0) continue;
    const i64 nn = i64{nb} * nb;
    MemDoubles wb(nn);
    unpack_weight(wb.data(), w, mb, b, nb);
    for (int j = 0; j < b; ++j) {
      const int nj = block_size(offs, j);
      if (nj <= 0) continue;
      const i64 sz = i64{nj} * nb;
      MemDoubles work(3 * sz + i64{nj} * nj);
      double* X = work.data();
      double* Fb = X + sz;
      double* M = Fb + sz;
      double* Wj = M + sz;
      unpack_weight(Wj, w, mb, j, nj);
      pair_response(X, Fb, U, eps, F, offs, mb, j, b, t);
      // d(w . r) = <W_j X + X W_b, dX>.
      weighted_pair_seed(M, Wj, X, wb.data(), nj, nb);
      // The gradient of <M, D_jb(F_jb; 1, t)> is that of <F_jb, D_jb(M; t, 1)>.
      mbfx_apply_denominator_adjoint(GU + mb.u[j], GU + mb.u[b], Ge + offs[j], Ge + offs[b], M, Fb,
                                     U + mb.u[j], U + mb.u[b], eps + offs[j], eps + offs[b], nj,
                                     nb, t);
    }
    MemDoubles work(3 * nn);
    double* Delta = work.data();
    double* Fb = Delta + nn;
    double* M = Fb + nn;
    // Leaves F_bb in Fb for the adjoint call below, so the block is read once.
    fixed_trace_delta(Delta, Fb, U, eps, F, c, offs, b, mb, t);
    // M is used without being made symmetric: Delta and its changes are symmetric, and against a
    // symmetric change W Delta gives the same product as (W Delta + Delta W)/2.
    dense_product(M, wb.data(), Delta, nb, nb, nb, 0.0);
    mbfx_fixed_trace_response_adjoint(GU + mb.u[b], Ge + offs[b], M, Fb, U + mb.u[b],
                                      eps + offs[b], c[b], nb, t);
  }
}

void oos_idem_residual_vjp_rot(double* Gtheta, double* Ge, const double* U, const double* eps,
                               const double* w, const double* F, const double* c, const int* offs,
                               int nblk, int t) {
  rotation_vjp(Gtheta, U, offs, nblk, [&](double* GU) {
    oos_idem_residual_vjp(GU, Ge, U, eps, w, F, c, offs, nblk, t);
  });
}

// Derivative of the gradient from oos_idem_residual_vjp along (dU, deps), with w, F and c held
// fixed. Every gradient term has a seed and a response that both move, so each pair and each
// diagonal block yields two contributions. GU and Ge are overwritten.
void oos_idem_residual_hvp(double* GU, double* Ge, const double* U, const double* eps,
                           const double* dU, const double* deps, const double* w, const double* F,
                           const double* c, const int* offs, int nblk, int t) {
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  for (int b = 0; b < nblk; ++b) {
    const int nb = block_size(offs, b);
    clear_block_gradient(GU, Ge, mb, offs, b);
    if (nb <= 0) continue;
    const i64 nn = i64{nb} * nb;
    MemDoubles wb(nn);
    unpack_weight(wb.data(), w, mb, b, nb);
    for (int j = 0; j < b; ++j) {
      const int nj = block_size(offs, j);
      if (nj <= 0) continue;
      const i64 sz = i64{nj} * nb;
      MemDoubles work(5 * sz + i64{nj} * nj);
      double* X = work.data();
      double* Fb = X + sz;
      double* dX = Fb + sz;
      double* M1 = dX + sz;
      double* M2 = M1 + sz;
      double* Wj = M2 + sz;
      unpack_weight(Wj, w, mb, j, nj);
      const double *Uj = U + mb.u[j], *Ub = U + mb.u[b], *ej = eps + offs[j], *eb = eps + offs[b];
      const double *dUj = dU + mb.u[j], *dUb = dU + mb.u[b];
      const double *dej = deps + offs[j], *deb = deps + offs[b];
      pair_response(X, Fb, U, eps, F, offs, mb, j, b, t);
      mbfx_apply_denominator_deriv(dX, Fb, Uj, Ub, ej, eb, dUj, dUb, dej, deb, nj, nb, t);
      weighted_pair_seed(M1, Wj, X, wb.data(), nj, nb);
      // The weights are constant, so the change of the seed is the same expression with dX in
      // place of X.
      weighted_pair_seed(M2, Wj, dX, wb.data(), nj, nb);
      // d/ds of the gradient of <M1, X>: the moving seed M2 paired with X
      // (transposed form, as in the first derivative) and M1 paired with dX.
      mbfx_apply_denominator_adjoint(GU + mb.u[j], GU + mb.u[b], Ge + offs[j], Ge + offs[b], M2,
                                     Fb, Uj, Ub, ej, eb, nj, nb, t);
      mbfx_apply_denominator_deriv_adjoint(GU + mb.u[j], GU + mb.u[b], Ge + offs[j], Ge + offs[b],
                                           M1, Fb, Uj, Ub, ej, eb, dUj, dUb, dej, deb, nj, nb, t);
    }
    MemDoubles work(5 * nn);
    double* P = work.data();
    double* dP = P + nn;
    double* Fb = dP + nn;
    double* M1 = Fb + nn;
    double* M2 = M1 + nn;
    const double* Ub = U + mb.u[b];
    const double* eb = eps + offs[b];
    const double* dUb = dU + mb.u[b];
    const double* deb = deps + offs[b];
    read_block(Fb, F, offs, mb.N, b, b);
    mbfx_fixed_trace_response_deriv(P, dP, Fb, Ub, eb, dUb, c[b], deb, nb, t);
    add_identity(P, nb, -0.5);
    dense_product(M1, wb.data(), P, nb, nb, nb, 0.0);
    dense_product(M2, wb.data(), dP, nb, nb, nb, 0.0);
    // <M2, P> + <M1, dP>: M2 = W dP is the moving seed of P, M1 = W Delta
    // the seed of dP.
    mbfx_fixed_trace_deriv_adjoint(GU + mb.u[b], Ge + offs[b], M1, M2, Fb, Ub, c[b], eb, dUb, deb,
                                   nb, t);
  }
}

// U depends on the angles to second order as well, so the curvature by angles needs the first
// gradient GU0 beside its derivative GU1; GU1 alone would miss the term from the changing
// direction of rotation. dU has to be formed first, as the second-derivative call runs along it.
void oos_idem_residual_hvp_rot(double* Htheta, double* He, const double* U, const double* eps,
                               const double* dtheta, const double* deps, const double* w,
                               const double* F, const double* c, const int* offs, int nblk,
                               int t) {
  if (nblk <= 0) return;
  const ModelBlocks mb(offs, nblk);
  MemDoubles work(3 * mb.nU + mb.N);
  double* GU0 = work.data();
  double* GU1 = GU0 + mb.nU;
  double* dU = GU1 + mb.nU;
  // The first gradient also writes its part by eps. It is not used afterwards, but the call needs
  // N values of room for it.
  double* Ge0 = dU + mb.nU;
  rotation_direction(dU, U, dtheta, offs, nblk);
  oos_idem_residual_vjp(GU0, Ge0, U, eps, w, F, c, offs, nblk, t);
  oos_idem_residual_hvp(GU1, He, U, eps, dU, deps, w, F, c, offs, nblk, t);
  mbfx_block_rotation_hessvec(Htheta, GU0, GU1, U, dU, dtheta, offs, nblk);
}

void oos_idem_residual_jvp(double* dr, const double* U, const double* eps, const double* dU,
                           const double* deps, const double* F, const double* c, const int* offs,
                           int nblk, int t) {
  residual_jvp(dr, U, eps, dU, deps, F, c, 0.0, offs, nblk, t);
}

// Calls the shared routine inside the callback, while the dU buffer of rotation_jvp is still
// alive. deps goes through unchanged, so a rotation and a change of eps can be taken together.
void oos_idem_residual_jvp_rot(double* dr, const double* U, const double* eps,
                               const double* dtheta, const double* deps, const double* F,
                               const double* c, const int* offs, int nblk, int t) {
  rotation_jvp(U, dtheta, offs, nblk, [&](const double* dU) {
    residual_jvp(dr, U, eps, dU, deps, F, c, 0.0, offs, nblk, t);
  });
}

// Differs from the version with targets in that dlambda couples the blocks: a change of U or eps
// in one block alters the shift, and through it Delta in every other block that is not empty.
void oos_idem_residual_total_jvp(double* dr, const double* U, const double* eps, const double* dU,
                                 const double* deps, const double* F, double a, const int* offs,
                                 int nblk, int t) {
  residual_jvp(dr, U, eps, dU, deps, F, nullptr, a, offs, nblk, t);
}

// The total trace a stays constant along the direction; the change of the shift that keeps it so
// is worked out inside residual_jvp from the same dU and deps.
void oos_idem_residual_total_jvp_rot(double* dr, const double* U, const double* eps,
                                     const double* dtheta, const double* deps, const double* F,
                                     double a, const int* offs, int nblk, int t) {
  rotation_jvp(U, dtheta, offs, nblk, [&](const double* dU) {
    residual_jvp(dr, U, eps, dU, deps, F, nullptr, a, offs, nblk, t);
  });
}

} // namespace talvero
