// Fitted Coulomb and exchange-correlation second derivatives with the
// density matrices held fixed. With d_s = (P|mn) D_s the fit projections,
// V the fit metric, c_s = V^-1 d_s the fit coefficients (c = c_a + c_b), v_s
// the fit-basis XC potentials and f_s = c + V^-1 v_s the fitted potentials,
// the gradient is
//   G = sum_s f_s . d_s' + sum_s c_s . V' (c/2 - f_s) + E_xc'|_c.
// Its derivative has the explicit terms (f and c held: three-centre and
// metric second derivatives, the XC grid term) and the relaxation of c and
// f through
//   c_s' = V^-1 N_s,  N_s = d_s' - V' c_s,
//   M_s = v_s'|_c + sum_t k_st c_t' + V' (c - f_s),   f_s' = c' + V^-1 M_s,
// (k_st the XC kernel over the fit functions), which add the symmetrised
// c'^T N + sum_s c_s'^T (2 M_s - sum_t k_st c_t') to the Hessian. Every
// first-order quantity is one nfit x 3N block; nothing of size 3N x 3N x
// nfit is formed.
#include "scf/hessian_fit_xc.hpp"

#include "dft/xc_hessian.hpp"
#include "integrals/coulomb_fit/fit_coulomb_derivatives.hpp"
#include "integrals/coulomb_fit/fit_metric_terms.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/matrix_multiply.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/fit_solver.hpp"

#include <cstdint>
#include <initializer_list>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Master's arrays of the stage.
struct hess_arrays {
  double* H3 = nullptr;  // packed 3N x 3N
  double* P = nullptr;   // densities: closed 2 Da; open Da, Db
  double* c = nullptr;   // c_a, c_b (closed: c_b = c_a)
  double* f = nullptr;   // f_a, f_b
  double* t = nullptr;   // c_a + c_b
  double* ref = nullptr;
  double* K = nullptr;   // nfit x 3N per spin: c_a', c_b'
  double* N = nullptr;   // nfit x 3N: V c'
  double* M = nullptr;   // nfit x 3N per spin: M_s, then f_s'
  double* I = nullptr;   // nfit x 3N per spin: kernel products
  double* T = nullptr;   // 3N x 3N products
  double* kern = nullptr;  // the kernel records' contents (largest: nfit^2)
  double* metric = nullptr;
};

// H3 += (X^T Y + Y^T X) a for two nfit x 3N blocks, on the packed lower
// triangle.
void add_symmetric_product(double* H3, double* T, const double* X, const double* Y, int nfit,
                           int n3, double a) {
  mat_mult_blocked(X, Y, T, n3, nfit, n3, 1.0, 0.0, -1, 1, 1);
  for (i64 I = 0; I < n3; ++I)
    for (i64 J = 0; J <= I; ++J) H3[I * (I + 1) / 2 + J] += a * (T[I + n3 * J] + T[J + n3 * I]);
}

void write_columns(const char* name, const double* x, i64 n) { rec_write(name, 0, x, 8 * n); }

} // namespace

void scf_hess_coulomb_xc(const scf_hess_coulomb_xc_records& r, const scf_data_rec& scf,
                         const functional_rec& functional, int relativistic) {
  if (relativistic != 0)
    run_not_available("relativistic fitted Coulomb second derivatives (relativistic != 0)");
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, r.Molecule);
  basis_rec* basis = bas_load(1, r.Basis, mol);
  basis_rec* fit = bas_load(1, r.Basis2, mol);
  grid_rec* grid = mol_load_grid(1, r.Grid);
  const int closed = scf.restrict_ != 0 && scf.na == scf.nb ? 1 : 0;
  const int ns = closed ? 1 : 2;
  const int n3 = 3 * mol->natom;
  const int nfit = fit->nf;
  const i64 nf = nfit, N3 = n3;
  const i64 hp = N3 * (N3 + 1) / 2;
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const i64 blk = nf * N3;                  // one first-order block
  const i64 cols = nf * (N3 + 3);           // one first-order record
  const i64 msize = scf_fit_metric_size(nfit, scf.invert);
  const double thr = scf.cutij[0];

  hess_arrays a;
  double* base = mem_take_doubles_master(hp + 2 * np + 7 * nf + 9 * blk + N3 * N3 + nf * nf +
                                         msize);
  if (master) {
    a.H3 = base;
    a.P = a.H3 + hp;
    a.c = a.P + 2 * np;
    a.f = a.c + 2 * nf;
    a.t = a.f + 2 * nf;
    a.ref = a.t + nf;
    a.K = a.ref + 2 * nf;
    a.N = a.K + 2 * blk;
    a.M = a.N + blk;
    a.I = a.M + 2 * blk;
    a.T = a.I + 2 * blk;
    a.kern = a.T + N3 * N3;
    a.metric = a.kern + nf * nf;
    rec_read(r.Hessian, 0, a.H3, 8 * hp);
    rec_read(r.da, 0, a.c, 8 * nf);
    if (closed)
      vec_copy(a.c + nf, a.c, nf);
    else
      rec_read(r.db, 0, a.c + nf, 8 * nf);
    rec_read(r.fa, 0, a.f, 8 * nf);
    if (closed)
      vec_copy(a.f + nf, a.f, nf);
    else
      rec_read(r.fb, 0, a.f + nf, 8 * nf);
    for (i64 k = 0; k < nf; ++k) a.t[k] = a.c[k] + a.c[nf + k];
    rec_read(r.atomic_d, 0, a.ref, 8 * nf);
    rec_read(r.invA, 0, a.metric, 8 * msize);
  }
  auto read_density = [&](double scale) {
    if (!master) return;
    rec_read(r.Da, 0, a.P, 8 * np);
    if (closed) {
      if (scale != 1.0)
        for (i64 k = 0; k < np; ++k) a.P[k] *= scale;
    } else {
      rec_read(r.Db, 0, a.P + np, 8 * np);
    }
  };

  // Explicit Coulomb terms: sum_s f_s . d_s'' + sum_s c_s . V'' (c/2 - f_s);
  // closed: the total density with f_a, and c V'' (c_a - f_a).
  timer_op("Coulomb-type 2nd Derivatives", '0');
  read_density(2.0);
  int2e_coulomb_fit_hess3c(a.H3, a.P, a.f, basis, fit, ns, thr);
  if (master)
    for (int s = 0; s < ns; ++s)
      for (i64 k = 0; k < nf; ++k) a.I[s * nf + k] = 0.5 * a.t[k] - a.f[s * nf + k];
  int2e_coulomb_fit_metric_hess(a.H3, closed ? a.t : a.c, a.I, fit, ns);
  timer_op("Coulomb-type 2nd Derivatives", 'r');

  // Explicit XC term on the moving grid.
  timer_op("Ex. - Corr.  2nd Derivatives", '0');
  grid_xc_hessian_fitted(mol, fit, grid, a.c, a.c + nf, a.ref, a.H3, functional, 1, closed);
  timer_op("Ex. - Corr.  2nd Derivatives", 'r');

  if (master) {
    for (const char* name : {r.da1, r.db1, r.fa1, r.fb1}) rec_alloc(name, 8 * cols);
    rec_alloc(r.faa, 8 * (nf * (nf + 1) / 2));
    if (!closed) {
      rec_alloc(r.fbb, 8 * (nf * (nf + 1) / 2));
      rec_alloc(r.fab, 8 * nf * nf);
    }
  }

  // First-order fit coefficients c_s' = V^-1 (d_s' - V' c_s), per spin.
  timer_op("Coulomb-type 1st Derivatives", '0');
  read_density(1.0);
  int2e_coulomb_fit_rhs_deriv1(a.K, a.P, basis, fit, ns, thr);
  if (master) vec_scale(a.c, ns * nf, -1.0);
  int2e_coulomb_fit_metric_deriv1(a.K, a.c, fit, ns, 0.0);
  if (master) {
    vec_scale(a.c, ns * nf, -1.0);
    if (closed) {
      vec_copy(a.N, a.K, blk);
      vec_scale(a.N, blk, 2.0);
    } else {
      vec_copy(a.N, a.K, blk);
      vec_axpy(a.N, a.K + blk, blk, 1.0);
    }
    scf_fit_metric_solve(scf.vcut[0], a.metric, a.K, a.K, nfit, ns * n3, scf.invert);
    if (closed) vec_copy(a.K + blk, a.K, blk);
    // Columns of the nuclear perturbations; the field columns follow later.
    rec_write(r.da1, 0, a.K, 8 * blk);
    rec_write(r.db1, 0, a.K + blk, 8 * blk);
    // Coulomb relaxation: the symmetrised c'^T N, c' = c_a' + c_b'.
    vec_copy(a.M, a.K, blk);
    vec_axpy(a.M, a.K + blk, blk, 1.0);
    add_symmetric_product(a.H3, a.T, a.M, a.N, nfit, n3, 0.5);
  }
  timer_op("Coulomb-type 1st Derivatives", 'r');

  // The XC kernel over the fit functions, and its products with c'.
  timer_op("Ex. - Corr.  Response", '0');
  grid_xc_kernel_fitted(mol, fit, grid, a.c, a.c + nf, a.ref, a.kern, functional, -1, closed);
  if (master) {
    write_columns(r.faa, a.kern, nf * (nf + 1) / 2);
    mat_mult_blocked(a.kern, a.K, a.I, nfit, nfit, n3, 1.0, 0.0, 0, 1, 1);
  }
  if (!closed) {
    grid_xc_kernel_fitted(mol, fit, grid, a.c, a.c + nf, a.ref, a.kern, functional, 1, closed);
    if (master) {
      write_columns(r.fbb, a.kern, nf * (nf + 1) / 2);
      mat_mult_blocked(a.kern, a.K + blk, a.I + blk, nfit, nfit, n3, 1.0, 0.0, 0, 1, 1);
    }
    grid_xc_kernel_fitted(mol, fit, grid, a.c, a.c + nf, a.ref, a.kern, functional, 0, closed);
    if (master) {
      write_columns(r.fab, a.kern, nf * nf);
      // fab(l, k) = K_ab(alpha l, beta k), column-major.
      mat_mult_blocked(a.kern, a.K + blk, a.I, nfit, nfit, n3, 1.0, 1.0, 1, 1, 1);
      mat_mult_blocked(a.kern, a.K, a.I + blk, nfit, nfit, n3, 1.0, 1.0, -1, 1, 1);
    }
  }
  timer_op("Ex. - Corr.  Response", 'r');

  // M_s = v_s'|_c + kernel products + V' (c - f_s).
  timer_op("Ex. - Corr.  1st Derivatives", '0');
  grid_xc_potential_d1_fitted(mol, fit, grid, a.c, a.c + nf, a.ref, a.M, a.M + blk, functional, 1,
                              closed);
  if (master) {
    vec_axpy(a.M, a.I, ns * blk, 1.0);
    for (int s = 0; s < ns; ++s)
      for (i64 k = 0; k < nf; ++k) a.f[s * nf + k] = a.t[k] - a.f[s * nf + k];
  }
  int2e_coulomb_fit_metric_deriv1(a.M, a.f, fit, ns, 0.0);
  if (master) {
    if (closed) {
      vec_copy(a.M + blk, a.M, blk);
      vec_copy(a.I + blk, a.I, blk);
    }
    // XC and potential relaxation: the symmetrised sum_s c_s'^T (M_s - I_s/2).
    for (int s = 0; s < 2; ++s) {
      double* X = a.I + s * blk;
      for (i64 k = 0; k < blk; ++k) X[k] = a.M[s * blk + k] - 0.5 * X[k];
      add_symmetric_product(a.H3, a.T, a.K + s * blk, X, nfit, n3, 1.0);
    }
    // f_s' = c' + V^-1 M_s.
    scf_fit_metric_solve(scf.vcut[0], a.metric, a.M, a.M, nfit, ns * n3, scf.invert);
    if (closed) vec_copy(a.M + blk, a.M, blk);
    for (int s = 0; s < 2; ++s) {
      vec_axpy(a.M + s * blk, a.K, blk, 1.0);
      vec_axpy(a.M + s * blk, a.K + blk, blk, 1.0);
    }
    rec_write(r.fa1, 0, a.M, 8 * blk);
    rec_write(r.fb1, 0, a.M + blk, 8 * blk);
    rec_write(r.Hessian, 0, a.H3, 8 * hp);
  }
  timer_op("Ex. - Corr.  1st Derivatives", 'r');
  mem_give_master(base);
  mem(mol, 0, -1);
}

} // namespace talvero
