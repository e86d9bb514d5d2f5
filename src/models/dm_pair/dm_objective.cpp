// The DM objective in both layouts and its derivatives.
#include "models/dm_pair/dm_objective.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm_pair/dm_block_square.hpp"
#include "models/dm_pair/dm_blocks.hpp"
#include "models/dm_pair/dm_blocks_ph.hpp"
#include "models/dm_pair/dm_fit_terms.hpp"
#include "models/dm_pair/dm_population.hpp"
#include "models/dm_pair/dm_switch_vector.hpp"
#include "numeric/kernels/small_utilities.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {
namespace {

// The packed lower triangle runs row by row, entry (i, j) at i(i+1)/2 + j, which puts the diagonal
// at 0, 2, 5 and 9 of the ten values.
constexpr int kDmObjectiveDiag[4] = {0, 2, 5, 9};

// Tr(A B) of two packed symmetric 4 x 4 blocks.
double trace_product(const double* A, const double* B) {
  // All entries are counted twice, then the diagonal once less, since an off-diagonal entry stands
  // for two of the full matrix. Two all-ones blocks give 20 - 4 = 16, the full 4 x 4 trace.
  double s = 0;
  for (int m = 0; m < 10; ++m) s += 2.0 * A[m] * B[m];
  for (int k : kDmObjectiveDiag) s -= A[k] * B[k];
  return s;
}

// Sizes of one evaluation.
struct DmObjectiveSizes {
  // b counts flagged atoms, P the pair variables, Lb the values in one block vector and L the
  // whole variable vector, which is also the row length of the cross matrices.
  int b, P, Lb, L;
};
DmObjectiveSizes sizes(const dm_objective_context& c, int layout) {
  DmObjectiveSizes s;
  s.b = dm_count_nonzero(c.flags, c.n);
  s.P = dm_pair_count(c.n, s.b, layout);
  // Ten values per flagged atom and one per plain atom: n = 3 with b = 2 gives 3 + 18 = 21. L must
  // agree with dm_variable_count, by which stage_start sizes x.
  s.Lb = c.n + 9 * s.b;
  s.L = s.P + (c.e ? s.Lb : 0);
  return s;
}

dm_fit_context fit_context(const dm_objective_context& c) {
  return {c.S, c.R, c.w + c.n, c.fit_weights, c.flags, c.n};
}

// X = B(c) + Y(V) in the atom-hybrid layout.
void combined_blocks(double* X, const double* x, const dm_objective_context& c, int P) {
  // The square term adds onto the blocks already in X, so the pair part comes first. With e = 0
  // there is no V behind x + P and X is B alone.
  dm_blocks(X, x, c.R, c.flags, c.n);
  if (c.e) dm_block_square(X, x + P, c.z, c.flags, c.n, c.e);
}
// X1 = dB[v_c] + dY[v_V].
void combined_blocks_dir(double* X1, const double* x, const double* v,
                         const dm_objective_context& c, int P) {
  dm_blocks_dcoord(X1, x, v, c.R, c.flags, c.n);
  if (c.e) dm_block_square_dir(X1, x + P, v + P, c.z, c.flags, c.n, c.e);
}

// K = 2 w J row by row (3n rows of Lb), off-diagonal entries doubled.
void weighted_rows(double* K, const double* J, const dm_objective_context& c, int Lb,
                   bool doubled) {
  // dm_block_sq_grad is linear in its block argument, so a row J_k comes out as 2 w J_k.
  for (int k = 0; k < 3 * c.n; ++k)
    dm_block_sq_grad(K + static_cast<long>(k) * Lb, J + static_cast<long>(k) * Lb, c.w, c.flags,
                     c.n);
  // A plain dot product sees each packed off-diagonal entry once, so rows meant for vec_dot are
  // doubled. Rows handed to the block gradient routines stay undoubled, like the W vectors those
  // routines take elsewhere.
  if (doubled) dm_blocks_offdiag_double(K, c.flags, c.n, 3 * c.n);
}

} // namespace

int dm_variable_count(const int* flags, int n, int layout, int e) {
  const int b = dm_count_nonzero(flags, n);
  return dm_pair_count(n, b, layout) + (e ? n + 9 * b : 0);
}

void dm_block_sq_sum(double* value, const double* Y, const double* w, const int* flags, int n) {
  // o walks the block vector in atom order, by ten for a flagged atom and by one for a plain one;
  // a wrong flag would shift the blocks of all later atoms.
  for (int a = 0, o = 0; a < n; ++a) {
    if (flags[a]) {
      *value += w[a] * trace_product(Y + o, Y + o);
      o += 10;
    } else {
      *value += w[a] * Y[o] * Y[o];
      o += 1;
    }
  }
}

void dm_block_sq_grad(double* G, const double* Y, const double* w, const int* flags, int n) {
  for (int a = 0, o = 0; a < n; ++a) {
    const int len = flags[a] ? 10 : 1;
    // Diagonal and off-diagonal entries get the same factor; the double count of the trace is left
    // to the routine that contracts G. Being linear, this also turns a change dY into dG.
    for (int m = 0; m < len; ++m) G[o + m] = 2.0 * w[a] * Y[o + m];
    o += len;
  }
}

void dm_block_sq_line(double* sums, const double* X, const double* w, const int* flags, int n) {
  for (int a = 0, o = 0; a < n; ++a) {
    const double wa = w[a];
    double t00, t10, t20, t11, t21, t22;
    if (flags[a]) {
      const double *X0 = X + o, *X1 = X0 + 10, *X2 = X0 + 20;
      t00 = trace_product(X0, X0), t10 = trace_product(X1, X0), t20 = trace_product(X2, X0);
      t11 = trace_product(X1, X1), t21 = trace_product(X2, X1), t22 = trace_product(X2, X2);
      o += 30;
    } else {
      const double x0 = X[o], x1 = X[o + 1], x2 = X[o + 2];
      t00 = x0 * x0, t10 = x1 * x0, t20 = x2 * x0, t11 = x1 * x1, t21 = x2 * x1, t22 = x2 * x2;
      o += 3;
    }
    // The square of X(s) is t00 + 2 s t10 + s^2 (t20 + t11) + s^3 t21 + s^4/4 t22, and derivative
    // k at s = 0 is k! times the coefficient of s^k. A plain atom with X0 = X1 = X2 = 1 and weight
    // 1 adds 1, 2, 4, 6, 6.
    sums[0] += wa * t00;
    sums[1] += 2.0 * wa * t10;
    sums[2] += 2.0 * wa * (t20 + t11);
    sums[3] += 6.0 * wa * t21;
    sums[4] += 6.0 * wa * t22;
  }
}

void dm_blocks_offdiag_double(double* blocks, const int* flags, int n, int m) {
  long o = 0;
  for (int r = 0; r < m; ++r)
    for (int a = 0; a < n; ++a) {
      if (!flags[a]) {
        o += 1;
        continue;
      }
      // Halving the diagonal first lets the next loop double all ten entries: a diagonal 3 goes to
      // 1.5 and back to 3, an off-diagonal 3 becomes 6.
      for (int k : kDmObjectiveDiag) blocks[o + k] *= 0.5;
      for (int k = 0; k < 10; ++k) blocks[o + k] *= 2.0;
      o += 10;
    }
}

void dm_objective_ph(double* F, double* g, const double* x, const dm_objective_context& c) {
  const DmObjectiveSizes s = sizes(c, 1);
  *F = 0;
  // The terms below add up in F and g, so both have to start at zero.
  vec_fill(g, s.L, 0.0);
  dm_fit_energy_ph(F, g, x, fit_context(c));
  dm_block_pop_energy(F, g + s.P, x + s.P, c.z, c.flags, c.n, c.a1, c.a2, c.e);
  MemDoubles Y(s.Lb), G(s.Lb);
  dm_blocks_ph(Y.data(), x, c.R, c.flags, c.n);
  if (c.e) dm_block_square(Y.data(), x + s.P, c.z, c.flags, c.n, c.e);
  dm_block_sq_sum(F, Y.data(), c.w, c.flags, c.n);
  // The square couples pair and atom variables through the summed blocks, so a single G = 2 w Y is
  // carried back through both parts, to c with the derivatives of B and to V with those of the
  // block square.
  dm_block_sq_grad(G.data(), Y.data(), c.w, c.flags, c.n);
  dm_blocks_coord_grad_ph(G.data(), g, x, c.R, c.flags, c.n);
  if (c.e) dm_block_square_grad(G.data(), g + s.P, x + s.P, c.z, c.flags, c.n, c.e);
}

void dm_hessvec_ph(double* h, const double* x, const double* v, const dm_objective_context& c) {
  const DmObjectiveSizes s = sizes(c, 1);
  vec_fill(h, s.L, 0.0);
  dm_fit_coord_hessvec_ph(h, x, v, fit_context(c));
  dm_block_pop_hessvec(h + s.P, x + s.P, v + s.P, c.z, c.flags, c.n, c.a1, c.a2, c.e);
  MemDoubles Y(s.Lb), dY(s.Lb), G(s.Lb), dG(s.Lb);
  dm_blocks_ph(Y.data(), x, c.R, c.flags, c.n);
  dm_blocks_dcoord_ph(dY.data(), x, v, c.R, c.flags, c.n);
  if (c.e) {
    dm_block_square(Y.data(), x + s.P, c.z, c.flags, c.n, c.e);
    dm_block_square_dir(dY.data(), x + s.P, v + s.P, c.z, c.flags, c.n, c.e);
  }
  // The block gradient is G times dX/dx, so its change along v has two parts: dG with the first
  // derivatives at x, and G with the change of those derivatives along v. Swapping G and dG in the
  // calls below would break the product rule.
  dm_block_sq_grad(G.data(), Y.data(), c.w, c.flags, c.n);
  dm_block_sq_grad(dG.data(), dY.data(), c.w, c.flags, c.n);
  dm_blocks_coord_grad_ph(dG.data(), h, x, c.R, c.flags, c.n);
  dm_blocks_coord_hessvec_ph(G.data(), h, x, v, c.R, c.flags, c.n);
  if (c.e) {
    dm_block_square_grad(dG.data(), h + s.P, x + s.P, c.z, c.flags, c.n, c.e);
    // The block square is quadratic in V, so the change of its first derivative takes the step v +
    // P but not the point x + P.
    dm_block_square_grad_dir(G.data(), h + s.P, v + s.P, c.z, c.flags, c.n, c.e);
  }
}

void dm_objective_ah(double* F, double* g, const double* x, const dm_objective_context& c) {
  const DmObjectiveSizes s = sizes(c, 0);
  *F = 0;
  vec_fill(g, s.L, 0.0);
  dm_fit_energy(F, g, x, fit_context(c));
  dm_block_pop_energy(F, g + s.P, x + s.P, c.z, c.flags, c.n, c.a1, c.a2, c.e);
  MemDoubles X(s.Lb), W(s.Lb);
  combined_blocks(X.data(), x, c, s.P);
  dm_block_sq_sum(F, X.data(), c.w, c.flags, c.n);
  dm_block_sq_grad(W.data(), X.data(), c.w, c.flags, c.n);
  dm_blocks_coord_grad(W.data(), g, x, c.R, c.flags, c.n);
  if (c.e) dm_block_square_grad(W.data(), g + s.P, x + s.P, c.z, c.flags, c.n, c.e);
}

void dm_hessvec_ah(double* h, const double* x, const double* v, const dm_objective_context& c) {
  const DmObjectiveSizes s = sizes(c, 0);
  vec_fill(h, s.L, 0.0);
  dm_fit_coord_hessvec(h, x, v, fit_context(c));
  dm_block_pop_hessvec(h + s.P, x + s.P, v + s.P, c.z, c.flags, c.n, c.a1, c.a2, c.e);
  MemDoubles X(s.Lb), X1(s.Lb), W(s.Lb), W1(s.Lb);
  combined_blocks(X.data(), x, c, s.P);
  combined_blocks_dir(X1.data(), x, v, c, s.P);
  dm_block_sq_grad(W.data(), X.data(), c.w, c.flags, c.n);
  dm_block_sq_grad(W1.data(), X1.data(), c.w, c.flags, c.n);
  // As in dm_hessvec_ph, the changed weights W1 go with first derivatives and the unchanged W with
  // second ones.
  dm_blocks_coord_grad(W1.data(), h, x, c.R, c.flags, c.n);
  dm_blocks_coord_hessvec(W.data(), h, x, v, c.R, c.flags, c.n);
  if (c.e) {
    dm_block_square_grad(W1.data(), h + s.P, x + s.P, c.z, c.flags, c.n, c.e);
    dm_block_square_grad_dir(W.data(), h + s.P, v + s.P, c.z, c.flags, c.n, c.e);
  }
}

void dm_objective_third(double* h, const double* x, const double* d1, const double* d2,
                        const dm_objective_context& c) {
  const DmObjectiveSizes s = sizes(c, 0);
  vec_fill(h, s.L, 0.0);
  dm_fit_coord_third(h, x, d1, d2, fit_context(c));
  MemDoubles X0(s.Lb), X1(s.Lb), X2(s.Lb), X12(s.Lb), W0(s.Lb), W1(s.Lb), W2(s.Lb), W12(s.Lb);
  combined_blocks(X0.data(), x, c, s.P);
  combined_blocks_dir(X1.data(), x, d1, c, s.P);
  combined_blocks_dir(X2.data(), x, d2, c, s.P);
  // X12 is the mixed second derivative of X along d1 and d2. B depends on c alone and Y on V
  // alone, so the two parts are simply added.
  dm_blocks_d2coord(X12.data(), x, d1, d2, c.R, c.flags, c.n);
  if (c.e) dm_block_square_dir2(X12.data(), d1 + s.P, d2 + s.P, nullptr, c.flags, c.n, c.e);
  dm_block_sq_grad(W0.data(), X0.data(), c.w, c.flags, c.n);
  dm_block_sq_grad(W1.data(), X1.data(), c.w, c.flags, c.n);
  dm_block_sq_grad(W2.data(), X2.data(), c.w, c.flags, c.n);
  dm_block_sq_grad(W12.data(), X12.data(), c.w, c.flags, c.n);
  // The gradient W dX/dx is differentiated along d1 and d2: both steps fall on W, one on each
  // factor in two ways, or both on dX/dx. So W1 pairs with d2 and W2 with d1; pairing W1 with d1
  // would use one direction twice.
  dm_blocks_coord_grad(W12.data(), h, x, c.R, c.flags, c.n);
  dm_blocks_coord_hessvec(W1.data(), h, x, d2, c.R, c.flags, c.n);
  dm_blocks_coord_hessvec(W2.data(), h, x, d1, c.R, c.flags, c.n);
  dm_blocks_coord_third(W0.data(), h, x, d1, d2, c.R, c.flags, c.n);
  if (c.e) {
    // The block square is quadratic in V: no third derivative of its own.
    dm_block_square_grad(W12.data(), h + s.P, x + s.P, c.z, c.flags, c.n, c.e);
    dm_block_square_grad_dir(W1.data(), h + s.P, d2 + s.P, c.z, c.flags, c.n, c.e);
    dm_block_square_grad_dir(W2.data(), h + s.P, d1 + s.P, c.z, c.flags, c.n, c.e);
  }
}

void dm_objective_grad_dcoord(double* g, const double* v, const double* x,
                              const dm_objective_context& c) {
  const DmObjectiveSizes s = sizes(c, 0);
  dm_fit_grad_dcoord(g, v, x, fit_context(c));
  MemDoubles X(s.Lb), X1(s.Lb), W(s.Lb), W1(s.Lb);
  combined_blocks(X.data(), x, c, s.P);
  combined_blocks_dir(X1.data(), x, v, c, s.P);
  dm_block_sq_grad(W.data(), X.data(), c.w, c.flags, c.n);
  dm_block_sq_grad(W1.data(), X1.data(), c.w, c.flags, c.n);
  // The block term of v . dF/dx is the sum of 2 w Tr(X X1), so the position derivative of X is
  // weighted by W1 and that of X1 by W. Y takes no positions and enters through the weights only.
  dm_blocks_grad(g, W1.data(), x, c.R, c.flags, c.n);
  dm_blocks_grad_dcoord(g, W.data(), v, x, c.R, c.flags, c.n);
}

void dm_objective_hess(double* H, const double* v, const double* x,
                       const dm_objective_context& c) {
  const DmObjectiveSizes s = sizes(c, 0);
  const int n3 = 3 * c.n;
  dm_fit_hess(H, v, x, fit_context(c));
  MemDoubles X(s.Lb), X1(s.Lb), W(s.Lb), W1(s.Lb);
  // One block vector per Cartesian coordinate, so storage grows with the square of the atom count:
  // n = 3 with b = 2 needs 9 rows of 21, or 189 values, in each matrix.
  MemDoubles J(static_cast<long>(n3) * s.Lb), J1(static_cast<long>(n3) * s.Lb),
      K(static_cast<long>(n3) * s.Lb);
  combined_blocks(X.data(), x, c, s.P);
  combined_blocks_dir(X1.data(), x, v, c, s.P);
  dm_block_sq_grad(W.data(), X.data(), c.w, c.flags, c.n);
  dm_block_sq_grad(W1.data(), X1.data(), c.w, c.flags, c.n);
  dm_blocks_dgeom(J.data(), x, c.R, c.flags, c.n);
  dm_blocks_dgeom_dcoord(J1.data(), x, v, c.R, c.flags, c.n);
  weighted_rows(K.data(), J.data(), c, s.Lb, true);
  // The product term 2 w Tr(J_k J1_l) + 2 w Tr(J_l J1_k).
  for (int p = 0; p < n3; ++p)
    for (int q = 0; q <= p; ++q) {
      const long rp = static_cast<long>(p) * s.Lb, rq = static_cast<long>(q) * s.Lb;
      // H is a packed lower triangle, hence q <= p. Only K carries doubled off-diagonals; doubling
      // J1 too would count them four times.
      H[p * (p + 1) / 2 + q] +=
          vec_dot(J1.data() + rp, K.data() + rq, s.Lb) + vec_dot(K.data() + rp, J1.data() + rq, s.Lb);
    }
  // Here both position derivatives fall on one factor: on X, weighted by W1, then on X1, weighted
  // by W.
  dm_blocks_hess(H, W1.data(), x, c.R, c.flags, c.n);
  dm_blocks_hess_dcoord(H, W.data(), v, x, c.R, c.flags, c.n);
}

void dm_objective_cross(double* M, const double* x, const double* J_S,
                        const dm_objective_context& c) {
  const DmObjectiveSizes s = sizes(c, 0);
  const int n3 = 3 * c.n, r = s.L;
  const dm_fit_context f = fit_context(c);
  dm_fit_cross(M, x, f, r);
  if (J_S) {
    const int T = dm_switch_vector_length(c.flags, c.n);
    // Row k of J_S is the derivative of S along coordinate k and feeds row k of M. A null J_S
    // keeps S fixed.
    for (int k = 0; k < n3; ++k)
      dm_fit_dswitch(M + static_cast<long>(k) * r, x, J_S + static_cast<long>(k) * T, f);
  }
  MemDoubles X(s.Lb), W(s.Lb);
  MemDoubles J(static_cast<long>(n3) * s.Lb), K(static_cast<long>(n3) * s.Lb);
  combined_blocks(X.data(), x, c, s.P);
  dm_block_sq_grad(W.data(), X.data(), c.w, c.flags, c.n);
  dm_blocks_dgeom(J.data(), x, c.R, c.flags, c.n);
  weighted_rows(K.data(), J.data(), c, s.Lb, false);
  // This part has the position derivative on dB/dc, weighted by W, for all rows at once. The loop
  // adds the part where it falls on X, with K_k = 2 w J_k in the place of W. The V columns get
  // only the latter from the block term, since Y takes no positions.
  dm_blocks_cross(W.data(), M, x, c.R, c.flags, r, c.n);
  for (int k = 0; k < n3; ++k) {
    double* Mk = M + static_cast<long>(k) * r;
    const double* Kk = K.data() + static_cast<long>(k) * s.Lb;
    dm_blocks_coord_grad(Kk, Mk, x, c.R, c.flags, c.n);
    if (c.e) dm_block_square_grad(Kk, Mk + s.P, x + s.P, c.z, c.flags, c.n, c.e);
  }
}

void dm_objective_cross_dcoord(double* M, const double* x, const double* v, const double* J_S,
                               const dm_objective_context& c) {
  const DmObjectiveSizes s = sizes(c, 0);
  const int n3 = 3 * c.n, r = s.L;
  const dm_fit_context f = fit_context(c);
  dm_fit_cross_dcoord(M, x, v, f, r);
  if (J_S) {
    // d2F_fit/dc dS is linear in the pair coordinates: its derivative along
    // v is the same product at v.
    const int T = dm_switch_vector_length(c.flags, c.n);
    for (int k = 0; k < n3; ++k)
      dm_fit_dswitch(M + static_cast<long>(k) * r, v, J_S + static_cast<long>(k) * T, f);
  }
  MemDoubles X0(s.Lb), X1(s.Lb), W0(s.Lb), W1(s.Lb);
  const long nj = static_cast<long>(n3) * s.Lb;
  MemDoubles J(nj), J1(nj), K(nj), K1(nj);
  combined_blocks(X0.data(), x, c, s.P);
  combined_blocks_dir(X1.data(), x, v, c, s.P);
  dm_block_sq_grad(W0.data(), X0.data(), c.w, c.flags, c.n);
  dm_block_sq_grad(W1.data(), X1.data(), c.w, c.flags, c.n);
  dm_blocks_dgeom(J.data(), x, c.R, c.flags, c.n);
  dm_blocks_dgeom_dcoord(J1.data(), x, v, c.R, c.flags, c.n);
  weighted_rows(K.data(), J.data(), c, s.Lb, false);
  weighted_rows(K1.data(), J1.data(), c, s.Lb, false);
  // The derivative of the block cross term along v has four parts: W1 with the mixed derivative of
  // B, W0 with its change along v, then per row K1 with the first derivatives of X and K with
  // their change along v.
  dm_blocks_cross(W1.data(), M, x, c.R, c.flags, r, c.n);
  dm_blocks_cross_dcoord(W0.data(), M, x, v, c.R, c.flags, r, c.n);
  for (int k = 0; k < n3; ++k) {
    double* Mk = M + static_cast<long>(k) * r;
    const double* Kk = K.data() + static_cast<long>(k) * s.Lb;
    const double* K1k = K1.data() + static_cast<long>(k) * s.Lb;
    dm_blocks_coord_grad(K1k, Mk, x, c.R, c.flags, c.n);
    dm_blocks_coord_hessvec(Kk, Mk, x, v, c.R, c.flags, c.n);
    if (c.e) {
      dm_block_square_grad(K1k, Mk + s.P, x + s.P, c.z, c.flags, c.n, c.e);
      dm_block_square_grad_dir(Kk, Mk + s.P, v + s.P, c.z, c.flags, c.n, c.e);
    }
  }
}

void dm_objective_line(double* f, const double* c_t, const double* d, const double* c,
                       const double* V, const dm_objective_context& ctx) {
  const DmObjectiveSizes s = sizes(ctx, 0);
  // Three blocks per atom, side by side as dm_block_sq_line reads them: 30 values for a flagged
  // atom and 3 for a plain one, so 63 for n = 3 with b = 2.
  MemDoubles X(3 * s.Lb);
  vec_fill(X.data(), 3 * s.Lb, 0.0);
  dm_blocks_line(X.data(), {V, c_t, d, c, ctx.R, ctx.flags, ctx.n, ctx.e});
  for (int k = 0; k < 5; ++k) f[k] = 0;
  dm_fit_line(f, c_t, d, fit_context(ctx));
  dm_block_sq_line(f, X.data(), ctx.w, ctx.flags, ctx.n);
}

int dm_line_stationary_points(double* roots, double c1, double c2, double c3, double c4) {
  const double a0 = c1, a1 = 2 * c2, a2 = 3 * c3, a3 = 4 * c4;
  const double scale = std::fabs(a0) + std::fabs(a1) + std::fabs(a2);
  // The leading coefficient is compared with the others, because one of rounding size would put a
  // root far out. With all coefficients zero the strict test fails and control falls through to
  // the flat case.
  if (std::fabs(a3) > 0x1p-40 * scale) return spf_cubic_roots(roots, a0, a1, a2, a3);
  if (std::fabs(a2) > 0x1p-40 * (std::fabs(a0) + std::fabs(a1))) {
    const double disc = a1 * a1 - 4 * a2 * a0;
    if (disc < 0) return 0;
    // Giving the square root the sign of a1 avoids cancellation; the second root follows from the
    // product a0 / a2 of the two. For a0 = 2, a1 = -3, a2 = 1: disc = 1, q = 2, roots 2 and 1.
    const double q = -0.5 * (a1 + std::copysign(std::sqrt(disc), a1));
    // With a1 = a0 = 0 the double root is 0 and a0 / q would be 0 / 0. Any other double root is
    // returned twice.
    if (q == 0) {
      roots[0] = 0;
      return 1;
    }
    roots[0] = q / a2;
    roots[1] = a0 / q;
    return 2;
  }
  if (a1 != 0) {
    roots[0] = -a0 / a1;
    return 1;
  }
  if (a0 == 0) { // flat line: no change
    roots[0] = 0;
    return 1;
  }
  return 0;
}

double dm_test_objective_line(const double* x, const double* d, const dm_objective_context& c) {
  const DmObjectiveSizes s = sizes(c, 0);
  // The b hybrid angles lead x and stay fixed; only the pair values behind them move along d.
  const int np = s.P - s.b;
  const double h = 1.52587890625e-05; // 2^-16
  const double* V = c.e ? x + s.P : nullptr;
  double f[5], fp[5], fm[5];
  dm_objective_line(f, x + s.b, d, x, V, c);
  MemDoubles y(np);
  for (int k = 0; k < np; ++k) y[k] = x[s.b + k] + h * d[k];
  dm_objective_line(fp, y.data(), d, x, V, c);
  for (int k = 0; k < np; ++k) y[k] = x[s.b + k] - h * d[k];
  dm_objective_line(fm, y.data(), d, x, V, c);
  std::printf("\nf0 = %15.10lf\n", f[0]);
  double worst = 0;
  for (int k = 1; k <= 4; ++k) {
    // 32768 is 1 / (2h). Row k compares f[k] with the difference of order k - 1, so an error in
    // one order can show in two rows.
    const double numeric = (fp[k - 1] - fm[k - 1]) * 32768.0;
    std::printf("f%d = %15.10lf (%13.10lf)\n", k, f[k], f[k] - numeric);
    worst = std::max(worst, std::fabs(f[k] - numeric));
  }
  // Derivative k over k! gives the line model's coefficients. f[0] is left out, so the printed df
  // is the change from s = 0.
  const double c2 = f[2] / 2, c3 = f[3] / 6, c4 = f[4] / 24;
  double roots[3];
  const int nr = dm_line_stationary_points(roots, f[1], c2, c3, c4);
  for (int k = 0; k < nr; ++k) {
    const double z = roots[k];
    std::printf("z = %11.8lf df = %13.10lf\n", z, (((c4 * z + c3) * z + c2) * z + f[1]) * z);
  }
  return worst;
}

} // namespace talvero
