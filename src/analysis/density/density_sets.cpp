// Model energies of combined density sets and their derivative matrices.
#include "analysis/density/density_sets.hpp"

#include "dft/grid_integrals/xc_integration.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/ri/fit_solver.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Master: E_i += sum_j Q(j, i) x_j, then the label and the row of E.
void add_and_print(double* E, const double* Q, const double* x, int Ns, int Ne,
                   const char* label) {
  for (int i = 0; i < Ne; ++i)
    for (int j = 0; j < Ns; ++j) E[i] += Q[static_cast<i64>(i) * Ns + j] * x[j];
  std::printf("%s\n", label);
  out_print_matrix(E, 1, Ne, 0);
}

// Master: a label without a line end of its own and the row of Ns values.
void print_row(const char* label, const double* x, int Ns) {
  std::printf("%s", label);
  out_print_matrix(x, 1, Ns, 0);
}

} // namespace

void prop_density_set_energies(const density_set_records& names, const density_set_model& model,
                               const density_set_results& out) {
  molecule_rec* mol = mol_load(1, names.molecule);
  basis_rec* basis = bas_load(1, names.basis, mol);
  basis_rec* fit = bas_load(1, names.fit_basis, mol);
  grid_rec* grid = mol_load_grid(1, names.grid);
  const bool master = run_state.master != 0;
  const int n = basis->nf, B = fit->nf;
  const int Nd = model.Nd, Ns = model.Ns, Ne = model.Ne;
  const i64 pk = static_cast<i64>(n) * (n + 1) / 2;
  const i64 bk = scf_fit_metric_size(B, model.invert);
  const double* P = model.P;
  const double* Q = model.Q;
  auto Pa = [&](int k, int j) { return P[static_cast<i64>(2 * j) * Nd + k]; };
  auto Pb = [&](int k, int j) { return P[static_cast<i64>(2 * j + 1) * Nd + k]; };

  // Master arrays: densities (later the derivative matrices), h, the metric
  // factor, the fit vectors d and c, the set columns ca, cb, delta, the XC
  // potentials va, vb and the weights; g, a, t.
  const i64 nD = static_cast<i64>(Nd) * pk;
  const i64 nB = static_cast<i64>(B);
  double* D = mem_take_doubles_master(nD + pk + bk + 2 * Nd * nB + 5 * Ns * nB +
                                      grid->npoints[0] + Ns + 2 * Nd + 1);
  double *h = nullptr, *A = nullptr, *d = nullptr, *c = nullptr, *ca = nullptr, *cb = nullptr,
         *delta = nullptr, *va = nullptr, *vb = nullptr, *W = nullptr, *g = nullptr, *a = nullptr,
         *t = nullptr;
  if (master) {
    h = D + nD;
    A = h + pk;
    d = A + bk;
    c = d + Nd * nB;
    ca = c + Nd * nB;
    cb = ca + Ns * nB;
    delta = cb + Ns * nB;
    va = delta + Ns * nB;
    vb = va + Ns * nB;
    W = vb + Ns * nB;
    g = W + grid->npoints[0];
    a = g + Ns;
    t = a + Nd;

    // Weights of the sets and of the stored densities; one-electron terms.
    for (int j = 0; j < Ns; ++j) {
      g[j] = 0.0;
      for (int i = 0; i < Ne; ++i) g[j] += Q[static_cast<i64>(i) * Ns + j];
    }
    for (int k = 0; k < Nd; ++k) {
      a[k] = 0.0;
      for (int j = 0; j < Ns; ++j) a[k] += g[j] * (Pa(k, j) + Pb(k, j));
    }
    rec_read(names.densities, 0, D, 8 * nD);
    rec_read(names.hamiltonian, 0, h, 8 * pk);
    for (int k = 0; k < Nd; ++k) t[k] = mat_trace_product(h, D + k * pk, n, 0, 0);
    for (int j = 0; j < Ns; ++j) {
      out.Eh[j] = 0.0;
      for (int k = 0; k < Nd; ++k) out.Eh[j] += t[k] * (Pa(k, j) + Pb(k, j));
    }
    for (int i = 0; i < Ne; ++i) out.E[i] = model.base;
    add_and_print(out.E, Q, out.Eh, Ns, Ne, "E(h):");
  }

  // Coulomb: fit projections of every stored density, their coefficients,
  // and per set EJ = 1/2 (ca + cb) . delta.
  int2e_coulomb_fit_rhs(D, d, basis, fit, Nd, 0.0, model.threshold);
  if (master) {
    rec_read(names.metric_factor, 0, A, 8 * bk);
    scf_fit_metric_solve(model.shift, A, c, d, B, Nd, model.invert);
    for (int j = 0; j < Ns; ++j) {
      double* cja = ca + j * nB;
      double* cjb = cb + j * nB;
      double* dj = delta + j * nB;
      for (int p = 0; p < B; ++p) cja[p] = cjb[p] = dj[p] = 0.0;
      for (int k = 0; k < Nd; ++k)
        for (int p = 0; p < B; ++p) {
          cja[p] += c[k * nB + p] * Pa(k, j);
          cjb[p] += c[k * nB + p] * Pb(k, j);
          dj[p] += d[k * nB + p] * (Pa(k, j) + Pb(k, j));
        }
      double e = 0.0;
      for (int p = 0; p < B; ++p) e += (cja[p] + cjb[p]) * dj[p];
      out.EJ[j] = 0.5 * e;
    }
    print_row("EJ:", out.EJ, Ns);
    add_and_print(out.E, Q, out.EJ, Ns, Ne, "E(h+J):");
    rec_read(names.weights, 0, W, 8 * static_cast<i64>(grid->npoints[0]));
  }

  // Exchange-correlation of all sets at once, spin-unrestricted.
  grid_xc_energy_potential(mol, fit, grid, W, ca, cb, va, vb, out.Ex, out.Ec, model.functional,
                           Ns, 0, 1);
  if (master) {
    print_row("Ex:", out.Ex, Ns);
    print_row("Ec:", out.Ec, Ns);
    double* exc = ca;  // ca is no longer needed: per-set Ex + Ec
    for (int j = 0; j < Ns; ++j) exc[j] = out.Ex[j] + out.Ec[j];
    add_and_print(out.E, Q, exc, Ns, Ne, "E(h+J+xc):");

    // Fit-space derivative of the summed energies for every stored density,
    // y_k = A^-1 sum_j g_j (va_j Pa + vb_j Pb + delta_j (Pa + Pb)).
    for (int k = 0; k < Nd; ++k) {
      double* y = c + k * nB;
      for (int p = 0; p < B; ++p) y[p] = 0.0;
      for (int j = 0; j < Ns; ++j) {
        const double sa = g[j] * Pa(k, j), sb = g[j] * Pb(k, j);
        for (int p = 0; p < B; ++p)
          y[p] += sa * va[j * nB + p] + sb * vb[j * nB + p] + (sa + sb) * delta[j * nB + p];
      }
    }
    scf_fit_metric_solve(model.shift, A, c, c, B, Nd, model.invert);
    for (int k = 0; k < Nd; ++k)
      for (i64 q = 0; q < pk; ++q) D[k * pk + q] = a[k] * h[q];
  }
  // F_k = a_k h + J[y_k], collective.
  int2e_coulomb_fit_jmat(D, c, basis, fit, Nd, 0.0, model.threshold);
  if (master) {
    rec_write(names.output, 0, D, 8 * nD);
    std::fflush(stdout);
  }
  if (D) mem(D, 0, -1);
  mem(mol, 0, -1);
}

} // namespace talvero
