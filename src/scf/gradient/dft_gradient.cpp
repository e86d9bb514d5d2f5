// Fitted-density Kohn-Sham gradient. With c_s = K d_s the fit coefficients
// of spin s (d_s the projections of its density on the fit functions, K the
// inverse the fit solve applies), f_s = c + K v_s the fitted potentials
// (c = c_a + c_b, v_s the XC potential projections), the terms that
// differentiate the fit functions are
//   sum_s f_s . (P|mn)' D_s   and   sum_s c_s . V' (c/2 - f_s)
// for the exact inverse K = V^-1. The shifted and refined solve of invert
// >= 2 applies K = M (V + 2s) M with M = (V + s)^-1 instead; its
// derivative adds
//   1/2 e . V' e + sum_s h_s . V' e_s,
//   e_s = s (V + 2s)^-1 c_s,  h_s = s (V + 2s)^-1 (f_s - c),  e = e_a + e_b,
// to the metric terms (second order in the shift s).
#include "scf/gradient/dft_gradient.hpp"

#include "scf/ks/c6_terms.hpp"

#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/gradient/gradient_assembly.hpp"
#include "scf/ri/fit_solver.hpp"
#include "scf/ri/ri_dft.hpp"

#include <cstdint>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Master: the extra metric-term vectors of the refined solve, a_s = e_s and
// b_s = e/2 + h_s (closed: one set, a = e_a, b = 2 (e_a + h_a)), written to
// a and b (nd vectors each).
void refined_solve_terms(double* a, double* b, const double* c_spin, const double* f_spin,
                         const scf_dft_gradient_records& r, const scf_data_rec& scf, int nfit,
                         int nd) {
  const double s = scf.vcut[0];
  const i64 nf = nfit;
  double* metric = mem_take_doubles(scf_fit_metric_size(nfit, scf.invert));
  rec_read(r.invA, 0, metric, 8 * scf_fit_metric_size(nfit, scf.invert));
  double* c = mem_take_doubles(nf);
  for (i64 k = 0; k < nf; ++k) c[k] = nd == 1 ? 2.0 * c_spin[k] : c_spin[k] + c_spin[nf + k];
  // a = c_s, b = f_s - c, then both through s (V + 2s)^-1.
  for (int t = 0; t < nd; ++t)
    for (i64 k = 0; k < nf; ++k) {
      a[t * nf + k] = s * c_spin[t * nf + k];
      b[t * nf + k] = s * (f_spin[t * nf + k] - c[k]);
    }
  scf_fit_metric_solve(2.0 * s, metric, a, a, nfit, nd, 1);
  scf_fit_metric_solve(2.0 * s, metric, b, b, nfit, nd, 1);
  if (nd == 1) {
    for (i64 k = 0; k < nf; ++k) b[k] = 2.0 * (a[k] + b[k]);
  } else {
    for (i64 k = 0; k < nf; ++k) {
      const double half = 0.5 * (a[k] + a[nf + k]);
      b[k] += half;
      b[nf + k] += half;
    }
  }
  mem(metric, 0, -1);
}

// The fitted Coulomb terms added to G (master's).
void coulomb_terms(double* G, const scf_dft_gradient_records& r, const scf_data_rec& scf,
                   const basis_rec* basis, const basis_rec* fit, double thr, int closed,
                   int four) {
  const bool master = run_state.master != 0;
  const int nd = closed ? 1 : 2;
  const i64 np = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const i64 nf = fit->nf;
  const bool refined = scf.invert >= 2 && scf.vcut[0] > 0.0;
  // Master: densities, then c (da, db), f (fa, fb), the pair vectors x, y.
  const int npair = (refined ? 2 : 1) * nd; // sets of the metric term
  double* D = mem_take_doubles_master(nd * np + (4 + 2 * npair) * nf + 1);
  double *c = nullptr, *f = nullptr, *x = nullptr, *y = nullptr;
  if (master) {
    c = D + nd * np;
    f = c + 2 * nf;
    x = f + 2 * nf;
    y = x + npair * nf;
    rec_read(r.Da, 0, D, 8 * np);
    if (closed)
      for (i64 k = 0; k < np; ++k) D[k] *= 2.0;
    else
      rec_read(r.Db, 0, D + np, 8 * np);
    rec_read(r.da, 0, c, 8 * nf);
    rec_read(r.db, 0, c + nf, 8 * nf);
    rec_read(r.fa, 0, f, 8 * nf);
    rec_read(r.fb, 0, f + nf, 8 * nf);
  }
  if (four == 0)
    int2e_coulomb_fit_grad(G, D, f, basis, fit, nd, 0.0, thr);
  else
    int2e_coulomb_fit_grad_rel(G, D, f, basis, fit, nd, 1, thr);
  if (master) {
    for (i64 k = 0; k < nf; ++k) {
      if (closed) {
        x[k] = c[k];
        y[k] = 2.0 * (c[k] - f[k]);
      } else {
        const double half = 0.5 * (c[k] + c[nf + k]);
        x[k] = c[k];
        x[nf + k] = c[nf + k];
        y[k] = half - f[k];
        y[nf + k] = half - f[nf + k];
      }
    }
    if (refined)
      refined_solve_terms(x + nd * nf, y + nd * nf, c, f, r, scf, fit->nf, nd);
  }
  int2e_coulomb_fit_grad_pair(G, x, y, fit, npair, 0.0);
  mem_give_master(D);
}

} // namespace

void scf_dft_gradient(const scf_dft_gradient_records& r, double thr, const scf_data_rec& scf,
                      const functional_rec& functional, const double* field, int four) {
  scf_grad_one_electron(r.Molecule, r.Basis, r.ECP, r.D, r.W, r.Gradient, thr, field, 1, 1,
                        four);

  molecule_rec* mol = mol_load(1, r.Molecule);
  basis_rec* basis = bas_load(1, r.Basis, mol);
  basis_rec* fit = bas_load(1, r.Basis2, mol);
  const int closed = scf.restrict_ != 0 && scf.na == scf.nb ? 1 : 0;
  const i64 n3 = 3 * static_cast<i64>(mol->natom);
  double* G = mem_take_doubles_master(n3);
  if (run_state.master) rec_read(r.Gradient, 0, G, 8 * n3);

  timer_op("Coulomb-type Gradient", '0');
  coulomb_terms(G, r, scf, basis, fit, thr, closed, four);
  timer_op("Coulomb-type Gradient", 'r');

  if (run_state.master) rec_write(r.Gradient, 0, G, 8 * n3);
  mem_give_master(G);
  mem(mol, 0, -1);

  // The exchange-correlation term at fixed fit coefficients (the expansions
  // about the atomic reference density included).
  ri_xc_gradient_fitted({r.Molecule, r.Basis2, r.Grid, r.Gradient, r.da, r.db, r.atomic_d},
                        functional, closed);

  if (functional.np != 0 && r.orbital_c6 != 0) {
    scf_c6_records c6;
    c6.molecule = r.Molecule;
    c6.basis = r.Basis;
    c6.grid = r.Grid;
    c6.density_a = r.Da;
    c6.density_b = r.Db;
    c6.closed = closed;
    scf_c6_gradient(r.Gradient, c6, functional);
  }
}

} // namespace talvero
