// Fitted Coulomb and exchange-correlation second derivatives with the
// density matrices held fixed.
//
// The fit coefficients of spin t are c_t = K d_t, d_t = (P|mn) D_t the fit
// projections, K the inverse the fit solve applies: V^-1 for the exact
// solve, and K = A^-1 B A^-1 = A^-1 + s A^-2 (A = V + s, B = V + 2s) for the
// shifted and refined solve of invert >= 2. With u_t = A^-1 d_t and w_t =
// A^-1 u_t (c_t = u_t + s w_t) the energy is
//   E = 1/2 u.A u + 1/2 s u.u + E_xc(c_a, c_b)     (u = u_a + u_b),
// stationary under the constraints A u_t = d_t and A w_t = u_t with the
// multipliers f_t = c + K v_t (the fitted potentials; v_t the fit-basis XC
// potentials, c = c_a + c_b) and s p_t, p_t = A^-1 v_t. Its gradient is
//   G = 1/2 u.V'u + sum_t f_t.(d_t' - V'u_t) - s sum_t p_t.V'w_t + E_xc'|c,
// and the Hessian is the derivative of G with the states and multipliers
// held (three-centre and metric second derivatives, the XC grid term) plus
// their first-order responses contracted with the mixed derivatives of G.
// Every first-order quantity is one nfit x 3N block; nothing of size
// 3N x 3N x nfit is formed.
#include "scf/response/hessian_fit_xc.hpp"

#include "dft/grid_integrals/xc_hessian.hpp"
#include "integrals/coulomb_fit/fit_coulomb_derivatives.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/fit_metric_terms.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/ri/fit_solver.hpp"

#include <cstdint>
#include <initializer_list>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Vectors of the metric-derivative products, per spin.
enum : int { kU, kE, kP, kG, kVectors };

// The stage's sizes, fit solve and master's arrays.
struct hess_stage {
  int nfit = 0, n3 = 0, ns = 1, closed = 1;
  i64 nf = 0, blk = 0;
  double s = 0.0;          // shift of the refined solve (0: exact)
  int mode = 0;            // solve mode of the factored metric
  double* metric = nullptr;
  double* T = nullptr;     // 3N x 3N product
  double* X = nullptr;     // 3N x 3N relaxation sum (not yet symmetrised)

  // x := A^-1 x (shift s) or B^-1 x (shift 2s) for ncol columns.
  void solve(double* x, int ncol, double shift) const {
    scf_fit_metric_solve(shift, metric, x, x, nfit, ncol, mode);
  }
  // X += a Y^T Z for two nfit x 3N blocks.
  void product(const double* Y, const double* Z, double a) {
    mat_mult_blocked(Y, Z, T, n3, nfit, n3, a, 0.0, -1, 1, 1);
    vec_axpy(X, T, static_cast<i64>(n3) * n3, 1.0);
  }
};

// Master: H3 += (X + X^T)/2 on the packed lower triangle.
void add_symmetrised(double* H3, const double* X, int n3) {
  for (i64 I = 0; I < n3; ++I)
    for (i64 J = 0; J <= I; ++J) H3[I * (I + 1) / 2 + J] += 0.5 * (X[I + n3 * J] + X[J + n3 * I]);
}

} // namespace

void scf_hess_coulomb_xc(const scf_hess_coulomb_xc_records& r, const scf_data_rec& scf,
                         const functional_rec& functional, int relativistic) {
  const bool master = run_state.master != 0;
  const bool rel = relativistic != 0;
  molecule_rec* mol = mol_load(1, r.Molecule);
  basis_rec* basis = bas_load(1, r.Basis, mol);
  basis_rec* fit = bas_load(1, r.Basis2, mol);
  grid_rec* grid = mol_load_grid(1, r.Grid);

  hess_stage g;
  g.closed = scf.restrict_ != 0 && scf.na == scf.nb ? 1 : 0;
  g.ns = g.closed ? 1 : 2;
  g.n3 = 3 * mol->natom;
  g.nfit = fit->nf;
  g.nf = fit->nf;
  g.blk = g.nf * g.n3;
  const bool refined = scf.invert >= 2 && scf.vcut[0] > 0.0;
  g.s = refined ? scf.vcut[0] : 0.0;
  g.mode = scf.invert == 0 ? 0 : 1;
  const int ns = g.ns, n3 = g.n3, closed = g.closed;
  const i64 nf = g.nf, blk = g.blk, N3 = n3;
  const i64 hp = N3 * (N3 + 1) / 2;
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const i64 msize = scf_fit_metric_size(g.nfit, scf.invert);
  const double thr = scf.cutij[0], s = g.s;

  // Master's arrays. Per spin: c, f, and the vectors u, e, p, u - f; the
  // first-order blocks D (then N), U, W, C, Q (then v'), P, L and the
  // metric products of the four vectors.
  constexpr int kBlocks = 7 + kVectors;
  double* base = mem_take_doubles_master(hp + 2 * np + (6 + 2 * kVectors) * nf + 2 * kBlocks * blk +
                                         2 * N3 * N3 + nf * nf + msize);
  double *H3 = nullptr, *P = nullptr, *c = nullptr, *f = nullptr, *t = nullptr, *ref = nullptr;
  double *vec = nullptr, *kern = nullptr, *blocks = nullptr;
  if (master) {
    H3 = base;
    P = H3 + hp;
    c = P + 2 * np;
    f = c + 2 * nf;
    t = f + 2 * nf;
    ref = t + nf;
    vec = ref + nf;
    blocks = vec + 2 * kVectors * nf;
    g.T = blocks + 2 * kBlocks * blk;
    g.X = g.T + N3 * N3;
    kern = g.X + N3 * N3;
    g.metric = kern + nf * nf;
    rec_read(r.Hessian, 0, H3, 8 * hp);
    rec_read(r.da, 0, c, 8 * nf);
    rec_read(r.fa, 0, f, 8 * nf);
    if (closed) {
      vec_copy(c + nf, c, nf);
      vec_copy(f + nf, f, nf);
    } else {
      rec_read(r.db, 0, c + nf, 8 * nf);
      rec_read(r.fb, 0, f + nf, 8 * nf);
    }
    for (i64 k = 0; k < nf; ++k) t[k] = c[k] + c[nf + k];
    rec_read(r.atomic_d, 0, ref, 8 * nf);
    rec_read(r.invA, 0, g.metric, 8 * msize);
    vec_fill(g.X, N3 * N3, 0.0);
  }
  // Per-spin vectors: e = s B^-1 c, h = s B^-1 (f - c), u = c - e,
  // p = f - c - h (= A^-1 v), and u - f with the total u.
  auto vector = [&](int spin, int which) { return vec + (spin * kVectors + which) * nf; };
  if (master) {
    for (int x = 0; x < ns; ++x) {
      double* e = vector(x, kE);
      double* p = vector(x, kP);
      for (i64 k = 0; k < nf; ++k) {
        e[k] = s * c[x * nf + k];
        p[k] = s * (f[x * nf + k] - t[k]);
      }
      if (refined) {
        g.solve(e, 1, 2.0 * s);
        g.solve(p, 1, 2.0 * s);
      }
      double* u = vector(x, kU);
      for (i64 k = 0; k < nf; ++k) {
        u[k] = c[x * nf + k] - e[k];
        p[k] = f[x * nf + k] - t[k] - p[k];
      }
    }
    for (int x = 0; x < ns; ++x)
      for (i64 k = 0; k < nf; ++k)
        vector(x, kG)[k] = (closed ? 2.0 : 1.0) * vector(0, kU)[k] +
                           (closed ? 0.0 : vector(1, kU)[k]) - f[x * nf + k];
  }
  auto read_density = [&](double scale) {
    if (!master) return;
    rec_read(r.Da, 0, P, 8 * np);
    if (closed) {
      if (scale != 1.0) vec_scale(P, np, scale);
    } else {
      rec_read(r.Db, 0, P + np, 8 * np);
    }
  };

  // Explicit Coulomb terms: sum_t f_t.d_t'' (closed: the total density with
  // f_a) and 1/2 u.V''u - sum_t f_t.V''u_t - sum_t p_t.V''e_t.
  timer_op("Coulomb-type 2nd Derivatives", '0');
  read_density(2.0);
  if (rel)
    int2e_coulomb_fit_hess3c_rel(H3, P, f, basis, fit, ns, 1, thr);
  else
    int2e_coulomb_fit_hess3c(H3, P, f, basis, fit, ns, thr);
  {
    const int nsets = 1 + 2 * ns;
    double* ab = mem_take_doubles_master(2 * nsets * nf);
    if (master) {
      double* a = ab;
      double* b = ab + nsets * nf;
      const double w = closed ? 2.0 : 1.0;
      for (i64 k = 0; k < nf; ++k) {
        a[k] = vector(0, kG)[k] + f[k];  // the total u
        b[k] = 0.5 * a[k];
      }
      for (int x = 0; x < ns; ++x)
        for (i64 k = 0; k < nf; ++k) {
          a[(1 + x) * nf + k] = vector(x, kU)[k];
          b[(1 + x) * nf + k] = -w * f[x * nf + k];
          a[(1 + ns + x) * nf + k] = vector(x, kE)[k];
          b[(1 + ns + x) * nf + k] = -w * vector(x, kP)[k];
        }
    }
    int2e_coulomb_fit_metric_hess(H3, master ? ab : nullptr, master ? ab + nsets * nf : nullptr,
                                  fit, nsets);
    mem_give_master(ab);
  }
  timer_op("Coulomb-type 2nd Derivatives", 'r');

  // Explicit XC term on the moving grid.
  timer_op("Ex. - Corr.  2nd Derivatives", '0');
  grid_xc_hessian_fitted(mol, fit, grid, c, c + nf, ref, H3, functional, 1, closed);
  timer_op("Ex. - Corr.  2nd Derivatives", 'r');

  if (master) {
    for (const char* name : {r.da1, r.db1, r.fa1, r.fb1}) rec_alloc(name, 8 * nf * (N3 + 3));
    rec_alloc(r.faa, 8 * (nf * (nf + 1) / 2));
    if (!closed) {
      rec_alloc(r.fbb, 8 * (nf * (nf + 1) / 2));
      rec_alloc(r.fab, 8 * nf * nf);
    }
  }

  // Blocks of spin x: D/N the projection derivatives less V'u, U = u', W =
  // s w', C = c', Q the XC potential derivatives at fixed c (then v'), Pb =
  // p', L = f', and the metric products V'u, V'e, V'p, V'(u - f).
  auto block = [&](int x, int which) { return blocks + (x * kBlocks + which) * blk; };
  enum : int { bN, bU, bW, bC, bQ, bP, bL, bV };
  auto Vblock = [&](int x, int which) { return block(x, bV + which); };

  // First-order fit coefficients.
  timer_op("Coulomb-type 1st Derivatives", '0');
  read_density(1.0);
  double* D = mem_take_doubles_master(ns * blk);
  if (rel)
    int2e_coulomb_fit_rhs_deriv1_rel(D, P, basis, fit, ns, 1, thr);
  else
    int2e_coulomb_fit_rhs_deriv1(D, P, basis, fit, ns, thr);
  {
    // The metric products of all vectors in one pass: nfit x (3N n).
    double* Z = mem_take_doubles_master(ns * kVectors * blk);
    if (master) vec_fill(Z, ns * kVectors * blk, 0.0);
    int2e_coulomb_fit_metric_deriv1(Z, vec, fit, ns * kVectors, 0.0);
    if (master)
      for (int x = 0; x < ns; ++x)
        for (int v = 0; v < kVectors; ++v)
          vec_copy(Vblock(x, v), Z + (x * kVectors + v) * blk, blk);
    mem_give_master(Z);
  }
  if (master) {
    for (int x = 0; x < ns; ++x) {
      double* N = block(x, bN);
      for (i64 k = 0; k < blk; ++k) N[k] = D[x * blk + k] - Vblock(x, kU)[k];
      double* U = block(x, bU);
      vec_copy(U, N, blk);
      g.solve(U, n3, s);
      double* W = block(x, bW);
      double* C = block(x, bC);
      if (refined) {
        for (i64 k = 0; k < blk; ++k) W[k] = s * U[k] - Vblock(x, kE)[k];
        g.solve(W, n3, s);
      } else {
        vec_fill(W, blk, 0.0);
      }
      for (i64 k = 0; k < blk; ++k) C[k] = U[k] + W[k];
    }
    if (closed) vec_copy(block(1, bC), block(0, bC), blk);
    // Columns of the nuclear perturbations; the field columns follow later.
    rec_write(r.da1, 0, block(0, bC), 8 * blk);
    rec_write(r.db1, 0, block(closed ? 0 : 1, bC), 8 * blk);
  }
  mem_give_master(D);
  timer_op("Coulomb-type 1st Derivatives", 'r');

  // The XC kernel over the fit functions and its products with c' (into
  // the P blocks for now).
  timer_op("Ex. - Corr.  Response", '0');
  grid_xc_kernel_fitted(mol, fit, grid, c, c + nf, ref, kern, functional, -1, closed);
  if (master) {
    rec_write(r.faa, 0, kern, 8 * (nf * (nf + 1) / 2));
    mat_mult_blocked(kern, block(0, bC), block(0, bP), g.nfit, g.nfit, n3, 1.0, 0.0, 0, 1, 1);
  }
  if (!closed) {
    grid_xc_kernel_fitted(mol, fit, grid, c, c + nf, ref, kern, functional, 1, closed);
    if (master) {
      rec_write(r.fbb, 0, kern, 8 * (nf * (nf + 1) / 2));
      mat_mult_blocked(kern, block(1, bC), block(1, bP), g.nfit, g.nfit, n3, 1.0, 0.0, 0, 1, 1);
    }
    grid_xc_kernel_fitted(mol, fit, grid, c, c + nf, ref, kern, functional, 0, closed);
    if (master) {
      rec_write(r.fab, 0, kern, 8 * nf * nf);
      // kern(l, k) = K_ab(alpha l, beta k), column-major.
      mat_mult_blocked(kern, block(1, bC), block(0, bP), g.nfit, g.nfit, n3, 1.0, 1.0, 1, 1, 1);
      mat_mult_blocked(kern, block(0, bC), block(1, bP), g.nfit, g.nfit, n3, 1.0, 1.0, -1, 1, 1);
    }
  }
  timer_op("Ex. - Corr.  Response", 'r');

  // XC potential derivatives at fixed c, then v' = Q + kernel products,
  // p' = A^-1 (v' - V'p), f' = A^-1 (V'(u - f) + B u' + v' + s p'), and the
  // relaxation sum
  //   X = sum_t V'(u - f_t)^T U_t + Q_t^T C_t - (V'p_t)^T W_t + N_t^T L_t
  //       - (V'e_t)^T P_t,
  // added symmetrised.
  timer_op("Ex. - Corr.  1st Derivatives", '0');
  grid_xc_potential_d1_fitted(mol, fit, grid, c, c + nf, ref, master ? block(0, bQ) : nullptr,
                              master ? block(1, bQ) : nullptr, functional, 1, closed);
  if (master) {
    const double w = closed ? 2.0 : 1.0;
    for (int x = 0; x < ns; ++x) {
      double* Q = block(x, bQ);
      double* Pb = block(x, bP);  // kernel products
      double* L = block(x, bL);
      const double* U = block(x, bU);
      const double* C = block(x, bC);
      const double* W = block(x, bW);
      const double* N = block(x, bN);
      g.product(Vblock(x, kG), U, w);
      g.product(Q, C, w);
      if (refined) g.product(Vblock(x, kP), W, -w);
      // v' into L (kept), p' into Pb.
      for (i64 k = 0; k < blk; ++k) L[k] = Q[k] + Pb[k];
      if (refined) {
        for (i64 k = 0; k < blk; ++k) Pb[k] = L[k] - Vblock(x, kP)[k];
        g.solve(Pb, n3, s);
      }
      // f' = A^-1 (V'(u - f) + sum_t N_t + s sum_t U_t + v' + s p').
      for (i64 k = 0; k < blk; ++k) {
        double sumN = 0.0, sumU = 0.0;
        for (int y = 0; y < ns; ++y) {
          sumN += block(y, bN)[k];
          sumU += block(y, bU)[k];
        }
        if (closed) {
          sumN *= 2.0;
          sumU *= 2.0;
        }
        L[k] += Vblock(x, kG)[k] + sumN + s * sumU + (refined ? s * Pb[k] : 0.0);
      }
      g.solve(L, n3, s);
      g.product(N, L, w);
      if (refined) g.product(Vblock(x, kE), Pb, -w);
    }
    add_symmetrised(H3, g.X, n3);
    rec_write(r.fa1, 0, block(0, bL), 8 * blk);
    rec_write(r.fb1, 0, block(closed ? 0 : 1, bL), 8 * blk);
    rec_write(r.Hessian, 0, H3, 8 * hp);
  }
  timer_op("Ex. - Corr.  1st Derivatives", 'r');
  mem_give_master(base);
  mem(mol, 0, -1);
}

} // namespace talvero
