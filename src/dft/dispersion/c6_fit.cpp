// Fit-basis projections of the four-quantity nonlocal C6 form.
#include "dft/dispersion/c6_fit.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/dispersion/c6_kernel.hpp"
#include "dft/grid_integrals/xc_gradient_points.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/atomic_partition.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
constexpr double kDensityFloor = 3.552713678800501e-15;  // 2^-48

// Context handed through the walk's void pointer. One struct serves both passes: the projection
// sets rows, the potential pass sets rows_in and v. The pointers a pass does not set stay null, so
// each callback must run with a Pass filled for it.
struct Pass {
  const double* c = nullptr;
  const double* rows_in = nullptr;  // pass 2: rows of u
  double* rows = nullptr;           // pass 1: accumulated rows
  double* v = nullptr;              // pass 2: potential
  c6_params par{};
  int mode = 0;
};

void project_point(void* context, double w, const double* values, const int* index, int n) {
  auto& p = *static_cast<Pass*>(context);
  // The negated comparison also skips a NaN weight; the density test below works the same way.
  if (!(w > 0.0)) return;
  double r[4];
  grid_fit_density_point(r, p.c, values, index, 4, n, 1);
  const c6_point_rec rho{r[0], r[1], r[2], r[3]};
  if (!(rho.n > kDensityFloor)) return;
  double Q[4];
  // The weight enters here because grid_fit_scatter4 applies none. potential_point does the
  // opposite: it evaluates with weight 1.0 and leaves w to the accumulation, so in each pass the
  // weight counts once.
  xc_c6_local(Q, rho, p.par, 4, p.mode, w);
  grid_fit_scatter4(Q, p.rows, values, index, 4, n);
}

void potential_point(void* context, double w, const double* values, const int* index, int n) {
  auto& p = *static_cast<Pass*>(context);
  if (!(w > 0.0)) return;
  double r[4];
  grid_fit_density_point(r, p.c, values, index, 4, n, 1);
  const c6_point_rec rho{r[0], r[1], r[2], r[3]};
  if (!(rho.n > kDensityFloor)) return;
  double U[4], V[4];
  grid_fit_gather4(U, p.rows_in, values, index, 4, n);
  xc_c6_local_d1(V, rho, U, p.par, 4, p.mode, 1.0);
  grid_fit_potential_accumulate(V, w, p.v, values, index, 4, n, 1);
}

// Inputs on every process: W (npoints[0]) and c (nfit) broadcast.
std::vector<double> shared(const double* x, i64 n) {
  // Processes other than the master hold zeros until the broadcast, so x is read on the master
  // alone, but every process has to make this call with the same n.
  std::vector<double> y(static_cast<std::size_t>(n), 0.0);
  if (run_state.master && n > 0) std::copy(x, x + n, y.begin());
  grid_bcast_doubles(y.data(), n);
  return y;
}

} // namespace

void grid_fit_scatter4(const double* val, double* rows, const double* values, const int* index,
                       int m, int n) {
  for (int i = 0; i < n; ++i) {
    // Just the first of the m columns, the function value, is used: with m = 4, function i = 2
    // reads values[8] and its gradient columns are passed over.
    const double chi = values[static_cast<i64>(i) * m];
    double* r = rows + 4 * static_cast<i64>(index[i]);
    for (int c = 0; c < 4; ++c) r[c] += val[c] * chi;
  }
}

void grid_fit_gather4(double* out, const double* rows, const double* values, const int* index,
                      int m, int n) {
  // Transpose of grid_fit_scatter4. The output is cleared here, so n = 0 yields four zeros,
  // whereas the scatter adds to what rows already holds.
  for (int c = 0; c < 4; ++c) out[c] = 0.0;
  for (int i = 0; i < n; ++i) {
    const double chi = values[static_cast<i64>(i) * m];
    const double* r = rows + 4 * static_cast<i64>(index[i]);
    for (int c = 0; c < 4; ++c) out[c] += r[c] * chi;
  }
}

void grid_c6_fit_project(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                         const double* W, double* q, const double* c,
                         const functional_rec* functional) {
  timer_op("Numerical Integration", '-');
  const i64 nfit = fit_basis->nf;
  const std::vector<double> cc = shared(c, nfit), Ws = shared(W, grid->npoints[0]);
  std::vector<double> rows(4 * static_cast<std::size_t>(nfit), 0.0);
  Pass p;
  p.c = cc.data();
  p.rows = rows.data();
  p.par = c6_params_of(*functional);
  p.mode = functional->nd;
  grid_fit_walk(molecule, fit_basis, grid, Ws.data(), 0, 1, project_point, &p);
  grid_sum_doubles(rows.data(), 4 * nfit);
  // The walk works on interleaved rows, four quantities side by side per function, while q holds
  // four consecutive vectors: with nfit = 100, k = 7 and m = 2, rows[30] goes to q[207]. This must
  // follow the sum over processes, before which the master holds its own points' share.
  if (run_state.master)
    for (i64 k = 0; k < nfit; ++k)
      for (int m = 0; m < 4; ++m) q[m * nfit + k] = rows[4 * k + m];
  timer_op("Numerical Integration", '+');
}

void grid_c6_fit_potential(const molecule_rec* molecule, basis_rec* fit_basis,
                           const grid_rec* grid, const double* W, const double* u,
                           const double* c, double* v, const functional_rec* functional) {
  timer_op("Numerical Integration", '-');
  const i64 nfit = fit_basis->nf;
  const std::vector<double> cc = shared(c, nfit), Ws = shared(W, grid->npoints[0]);
  std::vector<double> rows(4 * static_cast<std::size_t>(nfit), 0.0), out(nfit, 0.0);
  // Inverse of the transposition that ends grid_c6_fit_project. It precedes the broadcast because
  // u is read on the master, yet each process gathers from rows at its own points.
  if (run_state.master)
    for (i64 k = 0; k < nfit; ++k)
      for (int m = 0; m < 4; ++m) rows[4 * k + m] = u[m * nfit + k];
  grid_bcast_doubles(rows.data(), 4 * nfit);
  Pass p;
  p.c = cc.data();
  p.rows_in = rows.data();
  p.v = out.data();
  p.par = c6_params_of(*functional);
  p.mode = functional->nd;
  grid_fit_walk(molecule, fit_basis, grid, Ws.data(), 0, 1, potential_point, &p);
  grid_sum_doubles(out.data(), nfit);
  if (run_state.master) std::copy(out.begin(), out.end(), v);
  timer_op("Numerical Integration", '+');
}

void grid_fitted_density_d1_atoms(double* values_out, double* blocks_out, const double* coef,
                                  const double* basis_values, const int* functions,
                                  const int* off, int stride, int n) {
  for (int j = 0; j < 4; ++j) values_out[j] = 0.0;
  for (int a = 0; a < n; ++a) {
    // A function moves with its atom, so its nuclear derivative is minus the derivative with
    // respect to the point, hence the subtraction below. An atom without functions here still
    // writes zeros, which clears what an earlier point left in blocks_out.
    double d[3][4] = {};
    for (int i = off[a]; i < off[a + 1]; ++i) {
      const double* cf = coef + 4 * static_cast<i64>(functions[i]);
      const double* x = basis_values + static_cast<i64>(stride) * i;
      for (int j = 0; j < 4; ++j) {
        values_out[j] += cf[j] * x[0];
        for (int e = 0; e < 3; ++e) d[e][j] -= cf[j] * x[1 + e];
      }
    }
    for (int e = 0; e < 3; ++e)
      for (int j = 0; j < 4; ++j) blocks_out[8 * (3 * a + e) + j] = d[e][j];
  }
}

void grid_c6_fitted_gradient(const molecule_rec* molecule, basis_rec* fit_basis,
                             const grid_rec* grid, const double* u, const double* c,
                             double* gradient, const functional_rec* functional) {
  if (grid->type >= 0) run_abort();
  timer_op("C6           Gradient", '-');
  const i64 nfit = fit_basis->nf;
  const int natom = molecule->natom;
  bfg_shell_cutoff_radii(fit_basis, grid->cutoff[0]);
  std::vector<double> rows(4 * static_cast<std::size_t>(nfit), 0.0);
  if (run_state.master)
    for (i64 k = 0; k < nfit; ++k)
      for (int j = 0; j < 4; ++j) rows[4 * k + j] = u[j * nfit + k];
  const std::vector<double> cc = shared(c, nfit);
  grid_bcast_doubles(rows.data(), 4 * nfit);
  std::vector<double> exps(natom), G(3 * static_cast<std::size_t>(natom), 0.0);
  double power = 0.0;
  bfg_shell_min_exponents(exps.data(), fit_basis);
  grid_partition_exponents(grid->accuracy[0], exps.data(), exps.data(), &power, grid->natom);
  // Ten doubles per function: the value, three first and six second derivatives. The stride of 10
  // passed to both density routines below must agree with this.
  std::vector<double> values(10 * static_cast<std::size_t>(nfit) + 10);
  std::vector<int> idx(nfit + 1), off(natom + 1);
  std::vector<double> W(3 * natom), Rq(24 * natom), RQ(24 * natom), g(3 * natom);
  const c6_params par = c6_params_of(*functional);
  const int mode = functional->nd;

  grid_walk_rec walk;
  grid_walk_start(&walk, grid, molecule->coords, fit_basis->atom_radius2, 0);
  while (grid_walk_next(&walk)) {
    const int K = walk.nnear, o = walk.own;
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      const double* p = walk.xyz + 3 * k;
      // A copy, because the partition routine receives its address; the test on w therefore has to
      // come after that call.
      double w = walk.w[k];
      bfg_partition_weight_grad(&w, W.data(), nullptr, exps.data(), p, walk.coords, power,
                                walk.near, o, K, 1);
      if (!(w > 0.0)) continue;
      grid_grad_translational_fill(W.data(), 1, o, K);
      bfg_basis_values_d2(fit_basis, p, walk.near, values.data(), idx.data(), off.data());
      double r[4];
      grid_fitted_density_d1(r, Rq.data(), cc.data(), values.data(), idx.data(), off.data(), 10,
                             K, 1);
      if (!(r[0] > kDensityFloor)) continue;
      double Q[4], L[4], P[4];
      // Q holds the four U_c at the point, not the local quantities, and RQ their nuclear
      // derivative blocks. L and P below are the quantities and their density derivatives
      // contracted with U.
      grid_fitted_density_d1_atoms(Q, RQ.data(), rows.data(), values.data(), idx.data(),
                                   off.data(), 10, K);
      const c6_point_rec rho{r[0], r[1], r[2], r[3]};
      xc_c6_local(L, rho, par, 4, mode, 1.0);
      xc_c6_local_d1(P, rho, Q, par, 4, mode, 1.0);
      // Value of the integrand L . U at unit weight; it multiplies the derivative of the point
      // weight in the product scatter, while w multiplies the integrand's derivative g.
      const double s = Q[0] * L[0] + Q[1] * L[1] + Q[2] * L[2] + Q[3] * L[3];
      // Both ways the integrand depends on the nuclei: P goes with the density derivatives in Rq,
      // L with the derivatives of U in RQ, over 3 K atom coordinates.
      grid_chain_rule_d1_spin(g.data(), Rq.data(), RQ.data(), P, L, 3 * K, 1);
      grid_grad_translational_fill(g.data(), 1, o, K);
      grid_grad_product_scatter(G.data(), walk.near, W.data(), g.data(), K, w, s);
    }
  }
  grid_walk_end(&walk);
  grid_sum_doubles(G.data(), 3 * static_cast<i64>(natom));
  // Added to the caller's gradient after the reduction. Summing in the separate G keeps the
  // caller's earlier contents out of the sum over processes.
  if (run_state.master)
    for (int i = 0; i < 3 * natom; ++i) gradient[i] += G[i];
  timer_op("C6           Gradient", '+');
}

} // namespace talvero
