// Nuclear gradient of the Dirac-Coulomb Kohn-Sham energy over large- and
// small-component blocks. With D_LL, D_SS, D_LS and the energy-weighted
// density W (W_SS carrying -2 c^2 D_SS for the -2 c^2 S_SS of H_SS):
//   dE = tr(W dS) + tr(D_LS dH_LS) + tr(D_LL dV_L) + tr(D_SS dW/4)
//        + fitted Coulomb terms + exchange-correlation terms,
// the fitted terms as in the non-relativistic model with two density
// components per spin (see scf/gradient/dft_gradient.cpp for the metric terms).
#include "scf/gradient/gradient_assembly.hpp"

#include "dft/grid_integrals/xc_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/potential_derivatives.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/fit_solver.hpp"
#include "scf/scf_data.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

void read_into(const char* name, i64 offset, double* x, i64 n) {
  if (n > 0) rec_read(name, 8 * offset, x, 8 * n);
}

// Master: the metric-term vector pairs (x_s, y_s) of the fitted Coulomb
// energy, sum_s x_s . V' y_s; with the refined solve (invert >= 2 and a
// shift) the second-order shift terms follow as further pairs. Returns the
// number of pairs.
int metric_pairs(Vec& x, Vec& y, const Vec& c, const Vec& f, const scf_data_rec& scf, int nf,
                 int nd) {
  const bool refined = scf.invert >= 2 && scf.vcut[0] > 0.0;
  const int npair = (refined ? 2 : 1) * nd;
  x.assign(static_cast<std::size_t>(npair) * nf, 0.0);
  y.assign(static_cast<std::size_t>(npair) * nf, 0.0);
  for (int k = 0; k < nf; ++k) {
    if (nd == 1) {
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
  if (!refined) return npair;
  const double s = scf.vcut[0];
  const i64 msize = scf_fit_metric_size(nf, scf.invert);
  Vec metric(static_cast<std::size_t>(msize));
  read_into(rec::invA, 0, metric.data(), msize);
  double* a = x.data() + static_cast<i64>(nd) * nf;
  double* b = y.data() + static_cast<i64>(nd) * nf;
  for (int t = 0; t < nd; ++t)
    for (int k = 0; k < nf; ++k) {
      const double tot = nd == 1 ? 2.0 * c[k] : c[k] + c[nf + k];
      a[t * nf + k] = s * c[t * nf + k];
      b[t * nf + k] = s * (f[t * nf + k] - tot);
    }
  scf_fit_metric_solve(2.0 * s, metric.data(), a, a, nf, nd, 1);
  scf_fit_metric_solve(2.0 * s, metric.data(), b, b, nf, nd, 1);
  if (nd == 1) {
    for (int k = 0; k < nf; ++k) b[k] = 2.0 * (a[k] + b[k]);
  } else {
    for (int k = 0; k < nf; ++k) {
      const double half = 0.5 * (a[k] + a[nf + k]);
      b[k] += half;
      b[nf + k] += half;
    }
  }
  return npair;
}

} // namespace

void scf_grad_dirac_dft(const scf_data_rec& scf, const functional_rec& functional) {
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* basis = bas_load(1, rec::Basis, mol);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  const int n = basis->nf, nf = fit->nf, natom = mol->natom;
  const int closed = scf.restrict_ != 0 && scf.na == scf.nb ? 1 : 0, nd = closed ? 1 : 2;
  const i64 P = static_cast<i64>(n) * (n + 1) / 2, nn = static_cast<i64>(n) * n;
  const double cut = scf.cutij[0];
  Vec G(3 * static_cast<std::size_t>(natom), 0.0), B(static_cast<std::size_t>(2 * P + nn), 0.0);

  // One-electron terms.
  if (master) {
    gint_nuclear_repulsion(G.data(), nullptr, mol->coords, mol->charge, natom);
    read_into(rec::W, 0, B.data(), 2 * P);
  }
  timer_op("One-Electron Gradient", '0');
  int1e_overlap_rel_grad(G.data(), B.data(), basis, 2, cut);
  if (master) read_into(rec::D, 0, B.data(), 2 * P + nn);
  int1e_kinetic_rel_grad(G.data(), B.data() + 2 * P, basis, 2, cut);
  int1e_potential_grad(G.data(), B.data(), basis, mol, 2, cut);
  timer_op("One-Electron Gradient", 'r');

  // Fitted Coulomb: the three-centre terms of both components, then the
  // metric terms.
  timer_op("Coulomb-type Gradient", '0');
  Vec D(static_cast<std::size_t>(nd * 2 * P), 0.0), c(2 * static_cast<std::size_t>(nf), 0.0),
      f(2 * static_cast<std::size_t>(nf), 0.0), x, y;
  if (master) {
    read_into(rec::Da, 0, D.data(), 2 * P);
    if (closed)
      for (double& v : D) v *= 2.0;
    else
      read_into(rec::Db, 0, D.data() + 2 * P, 2 * P);
    read_into(rec::da, 0, c.data(), nf);
    read_into(rec::db, 0, c.data() + nf, nf);
    read_into(rec::fa, 0, f.data(), nf);
    read_into(rec::fb, 0, f.data() + nf, nf);
  }
  int2e_coulomb_fit_grad_rel(G.data(), D.data(), f.data(), basis, fit, nd, 2, cut);
  int npair = 0;
  if (master) npair = metric_pairs(x, y, c, f, scf, nf, nd);
  message(&npair, 1, MSG_INT, 0, 'b');
  if (!master) {
    x.assign(static_cast<std::size_t>(npair) * nf, 0.0);
    y.assign(static_cast<std::size_t>(npair) * nf, 0.0);
  }
  int2e_coulomb_fit_grad_pair(G.data(), x.data(), y.data(), fit, npair, 0.0);
  timer_op("Coulomb-type Gradient", 'r');

  // Exchange-correlation terms of the fitted densities.
  timer_op("Ex. - Corr.  Gradient", '0');
  Vec ref(static_cast<std::size_t>(nf), 0.0);
  if (master) read_into(rec::atomic_d, 0, ref.data(), nf);
  grid_xc_gradient(mol, fit, grid, c.data(), c.data() + nf, ref.data(), G.data(), functional, 1,
                   closed);
  timer_op("Ex. - Corr.  Gradient", 'r');

  if (master) {
    if (!rec_exists(rec::Gradient)) rec_alloc(rec::Gradient, 8 * static_cast<i64>(G.size()));
    rec_write(rec::Gradient, 0, G.data(), 8 * static_cast<i64>(G.size()));
  }
  mem(mol, 0, -1);
}

} // namespace talvero
