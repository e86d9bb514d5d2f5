// Orbital-value model: idempotency residual, its derivatives in the orbital
// values and in the matrix, the model energy gradient and the linear density
// response.
//
// The total-trace members share one multiplier x for all diagonal blocks.
// With w_k = 1/(2 a_k) (the diagonal of 1/(a_k + a_l)), S = sum_k w_k,
// s = -S and T = sum_k F_kk w_k, the trace condition reads x s = N - n/2 + T
// (or x s = T for the traceless form), so that x and all its derivatives
// follow from per-function sums. Reverse-mode members take the explicit
// dependence of each block on a through the energy-gradient kernels and add
// the share of the multiplier as (dL/dx) grad x.
#include "analysis/mbf_fock/oos_orbital_value.hpp"

#include "analysis/mbf_fock/mbfx_denominators.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kWhere = "orbital-value model";

// Block layout and pair factors of one call.
struct OvBlocks {
  // offs has G + 1 entries: {0, 2, 5} with G = 2 means blocks of 2 and 3 functions and n = 5. The
  // constructor reads offs[G], so callers return for G < 1 before building an OvBlocks.
  const int* offs;
  int G;
  int n;
  // z and y are indexed by packed block pairs, not by functions, and are borrowed for the call. A
  // null z also disables y; a null y with z present means zero shifts.
  const double* z;
  const double* y;
  OvBlocks(const int* o, int g, const double* zz = nullptr, const double* yy = nullptr)
      : offs(o), G(g), n(o[g]), z(zz), y(yy) {}
  int size(int b) const { return offs[b + 1] - offs[b]; }
  // The switch z of the pair (j, i), j < i, its square c and the shift d of
  // the off-diagonal denominator (a_k + a_l) c + d.
  void pair(int j, int i, double& zv, double& c, double& d) const {
    if (z == nullptr) {
      zv = c = 1.0;
      d = 0.0;
      return;
    }
    // Packed index of the block pair, with slots for the diagonal: (0, 1) is element 1 and (1, 2)
    // is element 4. A switch of 0.5 found there gives zv = 0.5 and c = 0.25.
    const i64 p = i64{i} * (i + 1) / 2 + j;
    zv = z[p];
    c = zv * zv;
    d = y != nullptr ? y[p] : 0.0;
  }
  // Dense block (rows of j, columns of i) of the packed M.
  void read(double* buf, const double* M, int j, int i) const {
    // One copy routine serves both directions and takes a non-const matrix, hence the cast. The
    // last argument 1 makes the matrix the source; write() passes 0 to store into it.
    mat_block_copy(const_cast<double*>(M), buf, n, n, 0, offs[j], offs[i], size(j), size(i), 1);
  }
  void write(double* P, double* buf, int j, int i) const {
    mat_block_copy(P, buf, n, n, 0, offs[j], offs[i], size(j), size(i), 0);
  }
  // Block (j, i) of the packed P += buf (tmp: room for one block).
  void add(double* P, const double* buf, double* tmp, int j, int i) const {
    // What P already holds is kept, so callers can accumulate. tmp must not overlap buf, or this
    // read would destroy the addend.
    read(tmp, P, j, i);
    vec_axpy(tmp, buf, i64{size(j)} * size(i), 1.0);
    write(P, tmp, j, i);
  }
};

// Blocks in the order of the model densities: for i = 0 .. G-1 first the
// pairs (j, i), j < i, then the diagonal block (i, i).
template <class PairFn, class DiagFn>
void visit_blocks(int G, const PairFn& pair, const DiagFn& diag) {
  // For G = 2 the order is (0,0), (0,1), (1,1). The mirror blocks (i, j) are not visited, so a
  // pair callback has to cover both halves itself, by add_pair_sums or by its weights.
  for (int i = 0; i < G; ++i) {
    for (int j = 0; j < i; ++j) pair(j, i);
    diag(i);
  }
}

// k (k + 3) / 2 is k (k + 1) / 2 + k, the packed diagonal: elements 0, 2, 5 for k = 0, 1, 2.
double packed_diag(const double* M, int k) { return M[i64{k} * (k + 3) / 2]; }

// The diagonal block of M plus shift I.
void read_shifted(double* buf, const OvBlocks& ob, const double* M, int b, double shift) {
  ob.read(buf, M, b, b);
  const int nb = ob.size(b);
  for (int k = 0; k < nb; ++k) buf[k + i64{k} * nb] += shift;
}

// out gets the row sums (block j) and the column sums (block i) of A o B for
// the pair (j, i); for a diagonal block the column sums only.
void add_pair_sums(double* out, const double* A, const double* B, const OvBlocks& ob, int j,
                   int i) {
  // A single visit serves the functions of both blocks: the column sums are the share of block i,
  // the row sums that of block j, which the mirror block would otherwise supply.
  const int nj = ob.size(j), ni = ob.size(i);
  vec_dots_accumulate(out + ob.offs[i], A, B, nj, ni);
  vec_sum_block_products(out + ob.offs[j], A, B, nj, ni);
}
void add_diag_sums(double* out, const double* A, const double* B, const OvBlocks& ob, int b) {
  // The dense diagonal block already holds both triangles; adding its row sums as well would count
  // it twice.
  vec_dots_accumulate(out + ob.offs[b], A, B, ob.size(b), ob.size(b));
}

// Wt = scale (vr_k + vc_l) M_kl for nr x nc blocks.
void pair_weight(double* Wt, const double* M, const double* vr, const double* vc, int nr, int nc,
                 double scale) {
  const i64 m = i64{nr} * nc;
  // The two scaling calls add into Wt, hence the zero fill. Wt must therefore be a different array
  // from M. With vr_k = 1, vc_l = 3 and scale 0.5 an element is multiplied by 2.
  vec_fill(Wt, m, 0.0);
  mat_scale_columns(Wt, M, vr, nr, nc);
  mat_scale_rows(Wt, M, vc, nr, nc);
  vec_scale(Wt, m, scale);
}

// The multiplier of the total-trace model and its derivatives.
struct Multiplier {
  // a is borrowed and must outlive the struct. S and s depend on a alone, while x belongs to the
  // matrix given to multiplier(). The helpers below therefore take another matrix's multiplier as
  // xm and reuse w and s.
  const double* a;
  int n;
  double S = 0.0; // sum_k w_k
  double s = 0.0; // -S
  double x = 0.0;
  double w(int k) const { return 0.5 / a[k]; }
  // d w_k along da.
  double dw(int k, const double* da) const { return -2.0 * da[k] * w(k) * w(k); }
  // The derivative of s along da: sum 2 w_k^2 da_k.
  double ds(const double* da) const {
    double t = 0.0;
    for (int k = 0; k < n; ++k) t -= dw(k, da);
    return t;
  }
};

// S and s for the values a; a vanishing S stops the run.
Multiplier multiplier_base(const double* a, int n) {
  Multiplier m{a, n};
  for (int k = 0; k < n; ++k) m.S += m.w(k);
  // The result is not used; the call is made for its stop. Values of opposite sign can cancel: a =
  // (0.5, -0.5) has w = 1 and -1, so S = 0 and the trace condition cannot be solved for x.
  mbfx_denominator_trace_inverse(m.S, kWhere); // stops when S is 0 or not finite
  m.s = -m.S;
  return m;
}

// x from x s = (N - n/2 when flag) + sum_k M_kk w_k.
Multiplier multiplier(const double* a, const double* M, double N, int n, int flag) {
  Multiplier m = multiplier_base(a, n);
  // With flag set, X = (M + x I) w has the trace n/2 - N, so that 1/2 I - X has the trace N. Two
  // functions with a = 0.5, zero diagonal and N = 2 give t = 1, s = -2 and x = -0.5; both X_kk are
  // -0.5 and both 1/2 - X_kk are 1. Without flag X is traceless.
  double t = flag != 0 ? N - 0.5 * n : 0.0;
  for (int k = 0; k < n; ++k) t += packed_diag(M, k) * m.w(k);
  m.x = t / m.s;
  return m;
}

// The derivative along da of a multiplier xm of M (xm s = const + sum M_kk
// w_k): sum_k (M_kk + xm) dw_k / s.
double multiplier_deriv(const Multiplier& m, const double* M, double xm, const double* da) {
  double t = 0.0;
  // Differentiating x s = const + sum M_kk w_k leaves a term -x ds, and ds = -sum dw_k turns it
  // into the xm in this sum. The constant drops out, so the formula serves both trace conditions.
  // xm must be the multiplier of this same M at the same a.
  for (int k = 0; k < m.n; ++k) t += (packed_diag(M, k) + xm) * m.dw(k, da);
  return t / m.s;
}

// u += coef grad xm, grad_k xm = -2 (M_kk + xm) w_k^2 / s.
void add_multiplier_grad(double* u, double coef, const Multiplier& m, const double* M, double xm) {
  for (int k = 0; k < m.n; ++k) {
    // This is multiplier_deriv for a unit change of a_k. Reverse-mode callers pass coef = dL/dx,
    // so the multiplier's whole share of a gradient costs one pass over the functions.
    const double w = m.w(k);
    u[k] += coef * (-2.0 * (packed_diag(M, k) + xm) * w * w / m.s);
  }
}

// u += coef H da with H the Hessian of the multiplier x of F (dx = its
// derivative along da).
void add_multiplier_hessvec(double* u, double coef, const Multiplier& m, const double* F,
                            const double* da, double dx) {
  // H da is the derivative along da of -2 fx w^2 / s: the dx term comes from fx, the term 8 fx w^3
  // da_k from w^2, and the last one from 1/s. dx has to be multiplier_deriv of this F with m.x.
  const double ds = m.ds(da);
  for (int k = 0; k < m.n; ++k) {
    const double w = m.w(k), fx = packed_diag(F, k) + m.x;
    const double gx = -2.0 * fx * w * w / m.s;
    u[k] += coef * ((-2.0 * dx * w * w + 8.0 * fx * w * w * w * da[k]) / m.s - gx * ds / m.s);
  }
}

// Every diagonal element (k, k) of block b += f(k) for the global index k.
template <class Fn>
void add_block_diagonal(double* X, const OvBlocks& ob, int b, const Fn& f) {
  // X is indexed by the position p inside the block, while f receives the global index, as m.w(k)
  // needs it.
  const int nb = ob.size(b);
  for (int p = 0; p < nb; ++p) X[p + i64{p} * nb] += f(ob.offs[b] + p);
}

// Energy-gradient kernel over the pair (j, i) with the factors (c, d).
void energy_grad(const double* A, const double* B, double* u, const double* a, const OvBlocks& ob,
                 int j, int i, double c, double d) {
  // Adds to u the gradient in a of -sum A_kl B_kl / ((a_k + a_l) c + d) with A and B held fixed.
  // If A itself contains the quotient, the caller has to put the power of the quotient into its
  // weight. For j == i both output ranges coincide and both shares add up there.
  mbfx_denominator_energy_grad(A, B, u + ob.offs[j], u + ob.offs[i], a + ob.offs[j],
                               a + ob.offs[i], c, d, ob.size(j), ob.size(i));
}
void energy_grad_deriv(const double* A, const double* B, double* u, const double* a,
                       const double* da, const OvBlocks& ob, int j, int i, double c, double d) {
  // The derivative along da of what energy_grad adds, again at fixed A and B. A change of B along
  // da, such as a moving multiplier shift, has to be added by the caller.
  mbfx_denominator_energy_grad_deriv(A, B, u + ob.offs[j], u + ob.offs[i], a + ob.offs[j],
                                     a + ob.offs[i], c, d, da + ob.offs[j], da + ob.offs[i],
                                     ob.size(j), ob.size(i));
}
void divide(double* X, const double* Q, const double* a, const OvBlocks& ob, int j, int i,
            double c, double d) {
  // Callers pass the same array as X and Q to divide in place.
  mbfx_divide_scaled_denominator(X, Q, a + ob.offs[j], a + ob.offs[i], ob.size(j), ob.size(i), c,
                                 d);
}
void divide_deriv(double* X, double* dX, const double* R, const double* a, const double* da,
                  const OvBlocks& ob, int j, int i, double c, double d) {
  // This kernel takes da of the row block before c and d and da of the column block after them,
  // whereas the energy kernel above takes both after. All are plain double pointers, so the
  // compiler would not notice a swap.
  mbfx_divide_denominator_with_deriv(X, dX, R, a + ob.offs[j], a + ob.offs[i], da + ob.offs[j], c,
                                     d, da + ob.offs[i], ob.size(j), ob.size(i));
}

// The product is formed in 64 bits: a block of 50000 by 50000 functions has 2.5e9 elements, beyond
// the int range.
i64 block_elems(const OvBlocks& ob, int j, int i) { return i64{ob.size(j)} * ob.size(i); }

} // namespace

// ---- residual ---------------------------------------------------------------

void oos_diag_residual_targets(double* g, const double* a, const double* F, const double* q,
                               const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G);
  // The result is g_k = (sum_l X_kl^2 - 1/4) / 2 with X = D - 1/2 I, which is half the diagonal of
  // D^2 - D. The -1/4 is set first, the blocks add their squares, and the final scaling halves
  // everything.
  vec_fill(g, ob.n, -0.25);
  visit_blocks(
      G,
      [&](int j, int i) {
        MemDoubles X(block_elems(ob, j, i));
        ob.read(X.data(), F, j, i);
        divide(X.data(), X.data(), a, ob, j, i, 1.0, 0.0);
        add_pair_sums(g, X.data(), X.data(), ob, j, i);
      },
      [&](int b) {
        const int nb = ob.size(b);
        MemDoubles buf(2 * i64{nb} * nb);
        double* Q = buf.data();
        double* X = Q + i64{nb} * nb;
        ob.read(Q, F, b, b);
        // Here the block's own target q[b] fixes the trace and the routine returns the density
        // block, so 1/2 is taken off its diagonal afterwards. In the total-trace form the
        // multiplier already absorbs that constant.
        mbfx_eigenbasis_fixed_trace(X, Q, a + offs[b], nb, q[b]);
        add_block_diagonal(X, ob, b, [](int) { return -0.5; });
        add_diag_sums(g, X, X, ob, b);
      });
  vec_scale(g, ob.n, 0.5);
}

void oos_diag_residual(double* g, const double* a, const double* F, const double* z,
                       const double* y, const int* offs, double N, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, F, N, ob.n, 1);
  // For one function with F = 0 and a = 0.5: N = 1 gives x = -0.5, X = -0.5 and g = 0, while N =
  // 0.5 gives X = 0 and g = -0.125.
  vec_fill(g, ob.n, -0.25);
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        MemDoubles X(block_elems(ob, j, i));
        ob.read(X.data(), F, j, i);
        // c scales the numerator as well as a_k + a_l, so X = c F / ((a_k + a_l) c + d). With d =
        // 0 a nonzero c cancels; with d nonzero, c = 0 removes the block.
        vec_scale(X.data(), block_elems(ob, j, i), c);
        divide(X.data(), X.data(), a, ob, j, i, c, d);
        add_pair_sums(g, X.data(), X.data(), ob, j, i);
      },
      [&](int b) {
        MemDoubles X(block_elems(ob, b, b));
        // The same x shifts all diagonal blocks; this is how the blocks are coupled through the
        // total trace.
        read_shifted(X.data(), ob, F, b, m.x);
        divide(X.data(), X.data(), a, ob, b, b, 1.0, 0.0);
        add_diag_sums(g, X.data(), X.data(), ob, b);
      });
  vec_scale(g, ob.n, 0.5);
}

// ---- derivatives in a -----------------------------------------------------------

void oos_diag_residual_jvp_targets(double* dg, const double* a, const double* da,
                                   const double* F, const double* q, const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G);
  vec_fill(dg, ob.n, 0.0);
  visit_blocks(
      G,
      [&](int j, int i) {
        const i64 m = block_elems(ob, j, i);
        MemDoubles buf(3 * m);
        double* R = buf.data();
        double* X = R + m;
        double* dX = X + m;
        ob.read(R, F, j, i);
        divide_deriv(X, dX, R, a, da, ob, j, i, 1.0, 0.0);
        // Summing X dX is the derivative of half the sum of squares, so neither the -1/4 nor the
        // factor 1/2 of the residual appears here.
        add_pair_sums(dg, X, dX, ob, j, i);
      },
      [&](int b) {
        const int nb = ob.size(b);
        const i64 m = i64{nb} * nb;
        MemDoubles buf(3 * m);
        double* Q = buf.data();
        double* X = Q + m;
        double* dX = X + m;
        ob.read(Q, F, b, b);
        mbfx_eigenbasis_fixed_trace_deriv(X, dX, Q, a + offs[b], da + offs[b], nb, q[b]);
        // The constant comes off X but not off dX, since it does not change with a.
        add_block_diagonal(X, ob, b, [](int) { return -0.5; });
        add_diag_sums(dg, X, dX, ob, b);
      });
}

void oos_diag_residual_jvp(double* dg, const double* a, const double* da, const double* F,
                           const double* z, const double* y, double N, const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, F, N, ob.n, 1);
  // Computed before the blocks, because the diagonal of dX in all of them needs it.
  const double dx = multiplier_deriv(m, F, m.x, da);
  vec_fill(dg, ob.n, 0.0);
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        const i64 e = block_elems(ob, j, i);
        MemDoubles buf(3 * e);
        double* R = buf.data();
        double* X = R + e;
        double* dX = X + e;
        ob.read(R, F, j, i);
        vec_scale(R, e, c);
        divide_deriv(X, dX, R, a, da, ob, j, i, c, d);
        add_pair_sums(dg, X, dX, ob, j, i);
      },
      [&](int b) {
        const i64 e = block_elems(ob, b, b);
        MemDoubles buf(3 * e);
        double* R = buf.data();
        double* X = R + e;
        double* dX = X + e;
        read_shifted(R, ob, F, b, m.x);
        divide_deriv(X, dX, R, a, da, ob, b, b, 1.0, 0.0);
        // divide_deriv treats the shifted block R as constant. The change dx of the shift itself
        // adds dx / (2 a_k) to the diagonal elements.
        add_block_diagonal(dX, ob, b, [&](int k) { return dx * m.w(k); });
        add_diag_sums(dg, X, dX, ob, b);
      });
}

void oos_diag_residual_vjp_targets(double* u, const double* a, const double* v, const double* F,
                                   const double* q, const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G);
  vec_fill(u, ob.n, 0.0);
  visit_blocks(
      G,
      [&](int j, int i) {
        const i64 e = block_elems(ob, j, i);
        MemDoubles buf(3 * e);
        double* R = buf.data();
        double* X = R + e;
        double* A = X + e;
        ob.read(R, F, j, i);
        divide(X, R, a, ob, j, i, 1.0, 0.0);
        // L = sum v_k g_k contains (v_k + v_l) X^2 / 2 for a pair element. The 2 from
        // differentiating the square cancels the 1/2, and -1 offsets the minus sign of the energy
        // kernel, so A = -(v_k + v_l) X against R gives the gradient.
        pair_weight(A, X, v + offs[j], v + offs[i], ob.size(j), ob.size(i), -1.0);
        energy_grad(A, R, u, a, ob, j, i, 1.0, 0.0);
      },
      [&](int b) {
        const int nb = ob.size(b);
        const i64 e = i64{nb} * nb;
        MemDoubles buf(3 * e);
        double* Q = buf.data();
        double* X = Q + e;
        double* Gw = X + e;
        ob.read(Q, F, b, b);
        mbfx_eigenbasis_fixed_trace(X, Q, a + offs[b], nb, q[b]);
        add_block_diagonal(X, ob, b, [](int) { return -0.5; });
        // dL = <G o X, dD_bb> with G_kl = (v_k + v_l)/2.
        pair_weight(Gw, X, v + offs[b], v + offs[b], nb, nb, 0.5);
        // The adjoint of the fixed-trace routine takes q[b] and works on this block's range of u
        // alone, so no multiplier sum follows the loop as it does in the total-trace form.
        mbfx_eigenbasis_fixed_trace_adjoint(u + offs[b], Gw, Q, a + offs[b], nb, q[b]);
      });
}

void oos_diag_residual_vjp(double* u, const double* a, const double* v, const double* F,
                           const double* z, const double* y, double N, const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, F, N, ob.n, 1);
  vec_fill(u, ob.n, 0.0);
  double cx = 0.0; // dL/dx
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        const i64 e = block_elems(ob, j, i);
        MemDoubles buf(3 * e);
        double* R = buf.data();
        double* X = R + e;
        double* A = X + e;
        ob.read(R, F, j, i);
        vec_scale(R, e, c);
        divide(X, R, a, ob, j, i, c, d);
        pair_weight(A, X, v + offs[j], v + offs[i], ob.size(j), ob.size(i), -1.0);
        energy_grad(A, R, u, a, ob, j, i, c, d);
      },
      [&](int b) {
        const int nb = ob.size(b);
        const i64 e = i64{nb} * nb;
        MemDoubles buf(3 * e);
        double* R = buf.data();
        double* X = R + e;
        double* A = X + e;
        read_shifted(R, ob, F, b, m.x);
        divide(X, R, a, ob, b, b, 1.0, 0.0);
        // The weight is half that of a pair: the dense diagonal block contains (k, l) and (l, k),
        // whereas a pair block stands for two mirror blocks.
        pair_weight(A, X, v + offs[b], v + offs[b], nb, nb, -0.5);
        energy_grad(A, R, u, a, ob, b, b, 1.0, 0.0);
        // At fixed a, X_kk changes by w_k per unit of x and g_k by X_kk times that; hence dL/dx =
        // sum v_k X_kk w_k.
        for (int p = 0; p < nb; ++p) cx += v[offs[b] + p] * X[p + i64{p} * nb] * m.w(offs[b] + p);
      });
  // Has to follow the loop: x is shared, so cx is complete only after the last diagonal block.
  add_multiplier_grad(u, cx, m, F, m.x);
}

// ---- derivatives in F -------------------------------------------------------------

void oos_diag_residual_matrix_jvp(double* dg, const double* a, const double* F, const double* dF,
                                  const double* z, const double* y, double N, const int* offs,
                                  int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, F, N, ob.n, 1);
  // The trace condition is linear in F, so the change of x along dF obeys the same condition
  // without its constant. The multiplier of dF with N = 0 and flag 0 is that change.
  const double xf = multiplier(a, dF, 0.0, ob.n, 0).x;
  vec_fill(dg, ob.n, 0.0);
  auto block = [&](int j, int i, double c, double d, double x, double xd) {
    const i64 e = block_elems(ob, j, i);
    MemDoubles buf(2 * e);
    double* X = buf.data();
    double* dX = X + e;
    if (i == j) {
      read_shifted(X, ob, F, i, x);
      read_shifted(dX, ob, dF, i, xd);
    } else {
      ob.read(X, F, j, i);
      ob.read(dX, dF, j, i);
      vec_scale(X, e, c);
      vec_scale(dX, e, c);
    }
    // a is fixed here, so F and dF go through the same division and no derivative of the
    // denominators arises.
    divide(X, X, a, ob, j, i, c, d);
    divide(dX, dX, a, ob, j, i, c, d);
    if (i == j)
      add_diag_sums(dg, X, dX, ob, i);
    else
      add_pair_sums(dg, X, dX, ob, j, i);
  };
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        block(j, i, c, d, 0.0, 0.0);
      },
      [&](int b) { block(b, b, 1.0, 0.0, m.x, xf); });
}

void oos_diag_residual_matrix_jvp_deriv(double* out, const double* a, const double* da,
                                        const double* F, const double* dF, const double* z,
                                        double N, const double* y, const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, F, N, ob.n, 1);
  const double xf = multiplier(a, dF, 0.0, ob.n, 0).x;
  const double dx = multiplier_deriv(m, F, m.x, da);
  // xf depends on a as well, through the weights and s. Its derivative needs dF together with xf,
  // not F with m.x.
  const double dxf = multiplier_deriv(m, dF, xf, da);
  vec_fill(out, ob.n, 0.0);
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        const i64 e = block_elems(ob, j, i);
        MemDoubles buf(6 * e);
        double* R = buf.data();
        double* dR = R + e;
        double* X = dR + e;
        double* dXa = X + e;
        double* XF = dXa + e;
        double* dXF = XF + e;
        ob.read(R, F, j, i);
        ob.read(dR, dF, j, i);
        vec_scale(R, e, c);
        vec_scale(dR, e, c);
        divide_deriv(X, dXa, R, a, da, ob, j, i, c, d);
        divide_deriv(XF, dXF, dR, a, da, ob, j, i, c, d);
        // Product rule on the sums of X XF that oos_diag_residual_matrix_jvp forms: dXa is the
        // change of X along da and dXF that of XF.
        add_pair_sums(out, dXa, XF, ob, j, i);
        add_pair_sums(out, X, dXF, ob, j, i);
      },
      [&](int b) {
        const i64 e = block_elems(ob, b, b);
        MemDoubles buf(6 * e);
        double* R = buf.data();
        double* dR = R + e;
        double* X = dR + e;
        double* dXa = X + e;
        double* XF = dXa + e;
        double* dXF = XF + e;
        read_shifted(R, ob, F, b, m.x);
        read_shifted(dR, ob, dF, b, xf);
        divide_deriv(X, dXa, R, a, da, ob, b, b, 1.0, 0.0);
        divide_deriv(XF, dXF, dR, a, da, ob, b, b, 1.0, 0.0);
        // Both quotients contain a multiplier that moves with a, so each derivative gets its own
        // diagonal share: dx for X and dxf for XF.
        add_block_diagonal(dXa, ob, b, [&](int k) { return dx * m.w(k); });
        add_block_diagonal(dXF, ob, b, [&](int k) { return dxf * m.w(k); });
        add_diag_sums(out, dXa, XF, ob, b);
        add_diag_sums(out, X, dXF, ob, b);
      });
}

void oos_diag_residual_matrix_jvp_vjp(double* u, const double* a, const double* v,
                                      const double* F, const double* dF, const double* z,
                                      double N, const double* y, const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, F, N, ob.n, 1);
  const double xf = multiplier(a, dF, 0.0, ob.n, 0).x;
  vec_fill(u, ob.n, 0.0);
  double cx = 0.0, cxf = 0.0; // dL/dx, dL/dxf
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        const i64 e = block_elems(ob, j, i);
        MemDoubles buf(4 * e);
        double* R = buf.data();
        double* dR = R + e;
        double* X = dR + e;
        double* A = X + e;
        ob.read(R, F, j, i);
        ob.read(dR, dF, j, i);
        vec_scale(R, e, c);
        vec_scale(dR, e, c);
        // L = (v_k + v_l) X XF with X XF proportional to w^2.
        divide(X, R, a, ob, j, i, c, d);
        // Differentiating w^2 gives 2 w dw. With X = R w frozen in A, one kernel call against dR
        // and the factor -2 covers both quotients, and XF need not be formed.
        pair_weight(A, X, v + offs[j], v + offs[i], ob.size(j), ob.size(i), -2.0);
        energy_grad(A, dR, u, a, ob, j, i, c, d);
      },
      [&](int b) {
        const int nb = ob.size(b);
        const i64 e = i64{nb} * nb;
        MemDoubles buf(5 * e);
        double* R = buf.data();
        double* dR = R + e;
        double* X = dR + e;
        double* XF = X + e;
        double* A = XF + e;
        read_shifted(R, ob, F, b, m.x);
        read_shifted(dR, ob, dF, b, xf);
        divide(X, R, a, ob, b, b, 1.0, 0.0);
        divide(XF, dR, a, ob, b, b, 1.0, 0.0);
        // On the diagonal the two factors are differentiated in turn: XF is frozen while R is
        // divided, then X is frozen while dR is divided. The shifts inside R and dR stay fixed
        // here and enter through cx and cxf.
        pair_weight(A, XF, v + offs[b], v + offs[b], nb, nb, -0.5);
        energy_grad(A, R, u, a, ob, b, b, 1.0, 0.0);
        pair_weight(A, X, v + offs[b], v + offs[b], nb, nb, -0.5);
        energy_grad(A, dR, u, a, ob, b, b, 1.0, 0.0);
        for (int p = 0; p < nb; ++p) {
          const int k = offs[b] + p;
          cx += v[k] * XF[p + i64{p} * nb] * m.w(k);
          cxf += v[k] * X[p + i64{p} * nb] * m.w(k);
        }
      });
  // Each coefficient goes with its own matrix and multiplier: cx with F and m.x, cxf with dF and
  // xf.
  add_multiplier_grad(u, cx, m, F, m.x);
  add_multiplier_grad(u, cxf, m, dF, xf);
}

// ---- second derivatives in a ------------------------------------------------------

void oos_diag_residual_second_deriv(double* out, const double* a, const double* da,
                                    const double* db, const double* F, const double* z, double N,
                                    const double* y, const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, F, N, ob.n, 1);
  const double dxa = multiplier_deriv(m, F, m.x, da), dxb = multiplier_deriv(m, F, m.x, db);
  double t = 0.0;
  for (int k = 0; k < ob.n; ++k) {
    const double w = m.w(k);
    // The mixed second derivative of w_k = 1/(2 a_k) is 8 w_k^3 da_k db_k.
    t += 8.0 * (packed_diag(F, k) + m.x) * w * w * w * da[k] * db[k];
  }
  // Second derivative of x s = const + sum F_kk w_k, solved for the mixed derivative of x. The
  // products dxa ds(db) and dxb ds(da) move to the right-hand side; x times the second derivative
  // of s is already inside t.
  const double ddx = (t - dxa * m.ds(db) - dxb * m.ds(da)) / m.s;
  vec_fill(out, ob.n, 0.0);
  auto block = [&](int j, int i, double c, double d) {
    const i64 e = block_elems(ob, j, i);
    MemDoubles buf(5 * e);
    double* R = buf.data();
    double* X = R + e;
    double* dX1 = X + e;
    double* dX2 = dX1 + e;
    double* dXX = dX2 + e;
    if (i == j) {
      read_shifted(R, ob, F, i, m.x);
    } else {
      ob.read(R, F, j, i);
      vec_scale(R, e, c);
    }
    // dX1 belongs to da, dX2 to db and dXX to both, all at a constant R; the moving shift of a
    // diagonal block is added afterwards.
    mbfx_divide_denominator_second_deriv(X, dX1, dX2, dXX, R, a + offs[j], c, d, a + offs[i],
                                         da + offs[j], da + offs[i], db + offs[j], db + offs[i],
                                         ob.size(j), ob.size(i));
    if (i == j) {
      add_block_diagonal(dX1, ob, i, [&](int k) { return dxa * m.w(k); });
      add_block_diagonal(dX2, ob, i, [&](int k) { return dxb * m.w(k); });
      // The mixed derivative of x w_k without x times the second derivative of w_k, which the
      // kernel has covered through the shifted R.
      add_block_diagonal(dXX, ob, i, [&](int k) {
        return dxa * m.dw(k, db) + dxb * m.dw(k, da) + ddx * m.w(k);
      });
      // The second derivative of X^2 / 2 is dX1 dX2 + X dXX, which is why two products are summed.
      add_diag_sums(out, dX1, dX2, ob, i);
      add_diag_sums(out, X, dXX, ob, i);
    } else {
      add_pair_sums(out, dX1, dX2, ob, j, i);
      add_pair_sums(out, X, dXX, ob, j, i);
    }
  };
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        block(j, i, c, d);
      },
      [&](int b) { block(b, b, 1.0, 0.0); });
}

void oos_diag_residual_jvp_vjp(double* u, const double* a, const double* da, const double* v,
                               const double* F, const double* z, double N, const double* y,
                               const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, F, N, ob.n, 1);
  const double xi = multiplier_deriv(m, F, m.x, da);
  vec_fill(u, ob.n, 0.0);
  double cx = 0.0, cxi = 0.0; // dL/dx and dL/dxi at fixed blocks, xi = dx along da
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        const i64 e = block_elems(ob, j, i);
        MemDoubles buf(4 * e);
        double* R = buf.data();
        double* X = R + e;
        double* dX = X + e;
        double* A = dX + e;
        ob.read(R, F, j, i);
        vec_scale(R, e, c);
        divide_deriv(X, dX, R, a, da, ob, j, i, c, d);
        // L = (v_k + v_l) X dX with X dX proportional to w^3.
        pair_weight(A, dX, v + offs[j], v + offs[i], ob.size(j), ob.size(i), -3.0);
        energy_grad(A, R, u, a, ob, j, i, c, d);
      },
      [&](int b) {
        const int nb = ob.size(b);
        const i64 e = i64{nb} * nb;
        MemDoubles buf(4 * e);
        double* R = buf.data();
        double* X = R + e;
        double* dX = X + e;
        double* A = dX + e;
        read_shifted(R, ob, F, b, m.x);
        divide_deriv(X, dX, R, a, da, ob, b, b, 1.0, 0.0);
        // With xi w_k on its diagonal dX no longer scales as a pure power of w, so the factor -3
        // cannot be used. The diagonal block instead differentiates X with dX frozen, and then dX
        // with X frozen.
        add_block_diagonal(dX, ob, b, [&](int k) { return xi * m.w(k); });
        pair_weight(A, dX, v + offs[b], v + offs[b], nb, nb, -0.5);
        energy_grad(A, R, u, a, ob, b, b, 1.0, 0.0);
        pair_weight(A, X, v + offs[b], v + offs[b], nb, nb, -0.5);
        energy_grad_deriv(A, R, u, a, da, ob, b, b, 1.0, 0.0);
        for (int p = 0; p < nb; ++p) {
          const int k = offs[b] + p;
          const double xkk = X[p + i64{p} * nb], dxkk = dX[p + i64{p} * nb], w = m.w(k);
          u[k] -= 2.0 * xi * w * w * v[k] * xkk; // the term xi dY of dX
          // A unit change of x moves X_kk by w_k and its derivative dX_kk by dw_k; L contains v_k
          // X_kk dX_kk, so both enter.
          cx += v[k] * (w * dxkk + xkk * m.dw(k, da));
          cxi += v[k] * xkk * w;
        }
      });
  add_multiplier_grad(u, cx, m, F, m.x);
  // xi is the gradient of x times da, so its own gradient in a is the Hessian of x applied to da.
  add_multiplier_hessvec(u, cxi, m, F, da, xi);
}

// ---- model energy -------------------------------------------------------------------

void oos_diag_energy_grad(double* u, const double* a, const double* W, const double* F,
                          const double* z, const double* y, double N, const int* offs, int G,
                          int flag) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  // flag chooses the trace condition: nonzero for the total trace N, zero for the traceless form,
  // in which N has no effect.
  const Multiplier m = multiplier(a, F, N, ob.n, flag);
  vec_fill(u, ob.n, 0.0);
  double cx = 0.0; // dE/dx
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        const i64 e = block_elems(ob, j, i);
        MemDoubles buf(2 * e);
        double* A = buf.data();
        double* B = A + e;
        // E over both mirror blocks: -2 z W F w.
        ob.read(A, W, j, i);
        ob.read(B, F, j, i);
        // The energy carries z once in the numerator, while the denominator keeps c = z^2 and d; F
        // is deliberately left without the factor c that the residual members apply.
        vec_scale(A, e, 2.0 * zv);
        energy_grad(A, B, u, a, ob, j, i, c, d);
      },
      [&](int b) {
        const int nb = ob.size(b);
        const i64 e = i64{nb} * nb;
        MemDoubles buf(2 * e);
        double* A = buf.data();
        double* B = A + e;
        ob.read(A, W, b, b);
        read_shifted(B, ob, F, b, m.x);
        energy_grad(A, B, u, a, ob, b, b, 1.0, 0.0);
        // The diagonal blocks contribute -sum W_kl (F + x I)_kl / (a_k + a_l), so a unit change of
        // x moves E by -W_kk w_k. A still holds the plain W here because the kernel only reads it.
        for (int p = 0; p < nb; ++p) cx -= A[p + i64{p} * nb] * m.w(offs[b] + p);
      });
  add_multiplier_grad(u, cx, m, F, m.x);
}

void oos_diag_energy_hessvec(double* out, const double* a, const double* da, const double* W,
                             const double* F, const double* z, double N, const double* y,
                             const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, F, N, ob.n, 1);
  const double dx = multiplier_deriv(m, F, m.x, da);
  vec_fill(out, ob.n, 0.0);
  double cx = 0.0, dcx = 0.0; // dE/dx and its derivative along da
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        const i64 e = block_elems(ob, j, i);
        MemDoubles buf(2 * e);
        double* A = buf.data();
        double* B = A + e;
        ob.read(A, W, j, i);
        ob.read(B, F, j, i);
        vec_scale(A, e, 2.0 * zv);
        // W and F do not depend on a, so this call is the whole contribution of a pair; the
        // multiplier appears in the diagonal blocks alone.
        energy_grad_deriv(A, B, out, a, da, ob, j, i, c, d);
      },
      [&](int b) {
        const int nb = ob.size(b);
        const i64 e = i64{nb} * nb;
        MemDoubles buf(2 * e);
        double* A = buf.data();
        double* B = A + e;
        ob.read(A, W, b, b);
        read_shifted(B, ob, F, b, m.x);
        energy_grad_deriv(A, B, out, a, da, ob, b, b, 1.0, 0.0);
        for (int p = 0; p < nb; ++p) {
          const int k = offs[b] + p;
          const double wkk = A[p + i64{p} * nb], w = m.w(k);
          // The gradient of the element (k, k) is 2 W_kk (F_kk + x) w_k^2. The kernel
          // differentiates w_k, and this term supplies the change of x.
          out[k] += 2.0 * w * w * wkk * dx; // the shift dx I of the operand
          cx -= wkk * w;
          dcx -= wkk * m.dw(k, da);
        }
      });
  // The gradient ends with cx grad x, whose derivative along da is dcx grad x plus cx times the
  // Hessian of x on da.
  add_multiplier_grad(out, dcx, m, F, m.x);
  add_multiplier_hessvec(out, cx, m, F, da, dx);
}

// ---- linear density response --------------------------------------------------------

void oos_diag_density_response(double* P, const double* V, const double* a, const double* z,
                               const double* y, const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  // The flag 0 condition makes the response traceless. For two functions with a = 0.5 and V
  // diagonal (1, 3): the weighted sum is 4, s = -2 and x = -2, so the diagonal of P is (1, -1).
  const Multiplier m = multiplier(a, V, 0.0, ob.n, 0); // x = -mu
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        MemDoubles X(block_elems(ob, j, i));
        ob.read(X.data(), V, j, i);
        divide(X.data(), X.data(), a, ob, j, i, c, d);
        vec_scale(X.data(), block_elems(ob, j, i), -zv);
        // P is overwritten, not added to. The pairs and diagonal blocks together cover the packed
        // triangle, so P needs no initial value.
        ob.write(P, X.data(), j, i);
      },
      [&](int b) {
        MemDoubles X(block_elems(ob, b, b));
        read_shifted(X.data(), ob, V, b, m.x);
        divide(X.data(), X.data(), a, ob, b, b, 1.0, 0.0);
        vec_scale(X.data(), block_elems(ob, b, b), -1.0);
        ob.write(P, X.data(), b, b);
      });
}

void oos_diag_density_response_deriv(double* P, const double* V, const double* a,
                                     const double* da, const double* z, const double* y,
                                     const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, V, 0.0, ob.n, 0);
  const double dx = multiplier_deriv(m, V, m.x, da);
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        const i64 e = block_elems(ob, j, i);
        MemDoubles buf(3 * e);
        double* R = buf.data();
        double* X = R + e;
        double* dX = X + e;
        ob.read(R, V, j, i);
        // The kernel delivers X along with dX, but only dX goes into P: the output is the change
        // of the response, not the response.
        divide_deriv(X, dX, R, a, da, ob, j, i, c, d);
        vec_scale(dX, e, -zv);
        ob.write(P, dX, j, i);
      },
      [&](int b) {
        const i64 e = block_elems(ob, b, b);
        MemDoubles buf(3 * e);
        double* R = buf.data();
        double* X = R + e;
        double* dX = X + e;
        read_shifted(R, ob, V, b, m.x);
        divide_deriv(X, dX, R, a, da, ob, b, b, 1.0, 0.0);
        // Added before the sign change below, so the share of dx gets the same minus sign as the
        // rest of the block.
        add_block_diagonal(dX, ob, b, [&](int k) { return dx * m.w(k); });
        vec_scale(dX, e, -1.0);
        ob.write(P, dX, b, b);
      });
}

// ---- gradients by F -------------------------------------------------------------------

void oos_diag_residual_matrix_vjp(double* P, const double* F, const double* v, const double* a,
                                  const double* z, const double* y, double N, const int* offs,
                                  int G, int flag) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, F, N, ob.n, flag);
  double cx = 0.0; // dL/dx = sum v_k X_kk w_k
  // This sum is formed from the packed diagonal ahead of the loop, because all diagonal blocks
  // need the finished shift. One factor w_k belongs to X_kk and the other to dX_kk/dx.
  for (int k = 0; k < ob.n; ++k) {
    const double w = m.w(k);
    cx += v[k] * (packed_diag(F, k) + m.x) * w * w;
  }
  // The w_k of dx/dF_kk is left out on purpose: the shift is put on the diagonal before the last
  // division, and that division supplies it.
  const double shift = cx / m.s; // dx/dF_kk = w_k/s
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        const i64 e = block_elems(ob, j, i);
        MemDoubles buf(3 * e);
        double* X = buf.data();
        double* M = X + e;
        double* tmp = M + e;
        ob.read(X, F, j, i);
        vec_scale(X, e, c);
        divide(X, X, a, ob, j, i, c, d);
        // Each mirror element takes half of (v_k + v_l) X c w.
        pair_weight(M, X, v + offs[j], v + offs[i], ob.size(j), ob.size(i), 0.5 * c);
        divide(M, M, a, ob, j, i, c, d);
        // P is accumulated into, unlike in the density response, so the caller decides its
        // starting content.
        ob.add(P, M, tmp, j, i);
      },
      [&](int b) {
        const int nb = ob.size(b);
        const i64 e = i64{nb} * nb;
        MemDoubles buf(3 * e);
        double* X = buf.data();
        double* M = X + e;
        double* tmp = M + e;
        read_shifted(X, ob, F, b, m.x);
        divide(X, X, a, ob, b, b, 1.0, 0.0);
        // The column-weighted X symmetrised, with the multiplier's share.
        vec_fill(M, e, 0.0);
        // L contains v_l X_kl^2 / 2 over the full square; averaging the weighted block with its
        // transpose gives the weight (v_k + v_l) / 2 and keeps the gradient symmetric, as packed
        // storage requires.
        mat_scale_rows(M, X, v + offs[b], nb, nb);
        mat_transpose_combine(M, M, nb, 0.5, 0.5);
        add_block_diagonal(M, ob, b, [&](int) { return shift; });
        divide(M, M, a, ob, b, b, 1.0, 0.0);
        ob.add(P, M, tmp, b, b);
      });
}

void oos_diag_residual_matrix_vjp_deriv(double* P, const double* F, const double* v,
                                        const double* a, const double* da, const double* z,
                                        double N, const double* y, const int* offs, int G) {
  if (G < 1) return;
  const OvBlocks ob(offs, G, z, y);
  const Multiplier m = multiplier(a, F, N, ob.n, 1);
  const double dx = multiplier_deriv(m, F, m.x, da);
  double cx = 0.0, dcx = 0.0;
  for (int k = 0; k < ob.n; ++k) {
    const double w = m.w(k), dw = m.dw(k, da), fx = packed_diag(F, k) + m.x;
    cx += v[k] * fx * w * w;
    // Derivative of fx w^2, written as the change of X_kk = fx w times w, plus X_kk times dw.
    dcx += v[k] * ((fx * dw + dx * w) * w + fx * w * dw);
  }
  const double shift = cx / m.s;
  // Quotient rule for cx / s; both cx and s move with a.
  const double dshift = dcx / m.s - cx * m.ds(da) / (m.s * m.s);
  visit_blocks(
      G,
      [&](int j, int i) {
        double zv, c, d;
        ob.pair(j, i, zv, c, d);
        const i64 e = block_elems(ob, j, i);
        const int nj = ob.size(j), ni = ob.size(i);
        MemDoubles buf(6 * e);
        double* R = buf.data();
        double* X = R + e;
        double* dX = X + e;
        double* M = dX + e;
        double* dM = M + e;
        double* tmp = dM + e;
        ob.read(R, F, j, i);
        vec_scale(R, e, c);
        divide_deriv(X, dX, R, a, da, ob, j, i, c, d);
        pair_weight(M, X, v + offs[j], v + offs[i], nj, ni, 0.5 * c);
        pair_weight(dM, dX, v + offs[j], v + offs[i], nj, ni, 0.5 * c);
        // R and X are reused as outputs, which is possible because dX and the weighted blocks M
        // and dM have already been formed. From here on R no longer holds F.
        divide_deriv(X, R, M, a, da, ob, j, i, c, d); // X = M w, R = M dw
        divide(dM, dM, a, ob, j, i, c, d);
        // The product rule for M w: dM w from the division in place plus M dw from R. P receives
        // this derivative alone, not the undifferentiated gradient.
        vec_axpy(dM, R, e, 1.0);
        ob.add(P, dM, tmp, j, i);
      },
      [&](int b) {
        const int nb = ob.size(b);
        const i64 e = i64{nb} * nb;
        MemDoubles buf(6 * e);
        double* R = buf.data();
        double* X = R + e;
        double* dX = X + e;
        double* M = dX + e;
        double* dM = M + e;
        double* tmp = dM + e;
        read_shifted(R, ob, F, b, m.x);
        divide_deriv(X, dX, R, a, da, ob, b, b, 1.0, 0.0);
        add_block_diagonal(dX, ob, b, [&](int k) { return dx * m.w(k); });
        pair_weight(M, X, v + offs[b], v + offs[b], nb, nb, 0.5);
        pair_weight(dM, dX, v + offs[b], v + offs[b], nb, nb, 0.5);
        // shift and dshift go in before the divisions, so the product rule below also
        // differentiates the weight w_k that belongs to the multiplier's share.
        add_block_diagonal(M, ob, b, [&](int) { return shift; });
        add_block_diagonal(dM, ob, b, [&](int) { return dshift; });
        divide_deriv(X, R, M, a, da, ob, b, b, 1.0, 0.0); // R = M dw
        divide(dM, dM, a, ob, b, b, 1.0, 0.0);
        vec_axpy(dM, R, e, 1.0);
        ob.add(P, dM, tmp, b, b);
      });
}

} // namespace talvero
