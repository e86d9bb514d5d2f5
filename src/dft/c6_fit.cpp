// Fit-basis projections of the four-quantity nonlocal C6 form.
#include "dft/c6_fit.hpp"

#include "dft/c6_kernel.hpp"
#include "dft/xc_integration.hpp"
#include "dft/xc_matrices.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
// Both point callbacks test against this as !(n > floor), so a NaN density is dropped together
// with small and negative ones.
constexpr double kDensityFloor = 3.552713678800501e-15;  // 2^-48

// Travels through the grid walk as an untyped context pointer and is cast back in the point
// callbacks. Each pass sets only its own buffers: project_point needs rows, potential_point needs
// rows_in and v, and the pointers of the other pass stay null.
struct Pass {
  const double* c = nullptr;
  const double* rows_in = nullptr;  // pass 2: rows of u
  double* rows = nullptr;           // pass 1: accumulated rows
  double* v = nullptr;              // pass 2: potential
  c6_params par{};
  int mode = 0;
};

// Rebuilds the fitted density and its gradient from c at one point, forms the four quantities and
// spreads them over the fit functions. The weight has to enter through xc_c6_local, because the
// scatter step applies none.
void project_point(void* context, double w, const double* values, const int* index, int n) {
  auto& p = *static_cast<Pass*>(context);
  if (!(w > 0.0)) return;
  double r[4];
  grid_fit_density_point(r, p.c, values, index, 4, n, 1);
  const c6_point_rec rho{r[0], r[1], r[2], r[3]};
  if (!(rho.n > kDensityFloor)) return;
  double Q[4];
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
  // Unit weight here, because w is applied in the accumulation that follows.
  xc_c6_local_d1(V, rho, U, p.par, 4, p.mode, 1.0);
  grid_fit_potential_accumulate(V, w, p.v, values, index, 4, n, 1);
}

// Inputs on every process: W (npoints[0]) and c (nfit) broadcast.
std::vector<double> shared(const double* x, i64 n) {
  std::vector<double> y(static_cast<std::size_t>(n), 0.0);
  // x is read only on the master; the other processes start from zeros and receive the values in
  // the broadcast.
  if (run_state.master && n > 0) std::copy(x, x + n, y.begin());
  grid_bcast_doubles(y.data(), n);
  return y;
}

} // namespace

void grid_fit_scatter4(const double* val, double* rows, const double* values, const int* index,
                       int m, int n) {
  // Only the first entry of each stride of m is used, the function value; the rest of the stride
  // is skipped.
  for (int i = 0; i < n; ++i) {
    const double chi = values[static_cast<i64>(i) * m];
    double* r = rows + 4 * static_cast<i64>(index[i]);
    for (int c = 0; c < 4; ++c) r[c] += val[c] * chi;
  }
}

void grid_fit_gather4(double* out, const double* rows, const double* values, const int* index,
                      int m, int n) {
  // Unlike the scatter, a call replaces its result, so n = 0 gives four zeros.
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
  // The four numbers of one fit function lie side by side, so a point touches one short run of
  // memory per function.
  std::vector<double> rows(4 * static_cast<std::size_t>(nfit), 0.0);
  Pass p;
  p.c = cc.data();
  p.rows = rows.data();
  p.par = c6_params_of(*functional);
  p.mode = functional->nd;
  grid_fit_walk(molecule, fit_basis, grid, Ws.data(), 0, 1, project_point, &p);
  grid_sum_doubles(rows.data(), 4 * nfit);
  // Reorders from four numbers per function to four consecutive vectors, after the sum over
  // processes. With nfit = 10, function k = 3 and quantity m = 2 move from rows[14] to q[23].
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
  if (run_state.master)
    for (i64 k = 0; k < nfit; ++k)
      for (int m = 0; m < 4; ++m) rows[4 * k + m] = u[m * nfit + k];
  // Has to follow the reordering above, which only the master does; until here the other processes
  // hold zeros.
  grid_bcast_doubles(rows.data(), 4 * nfit);
  Pass p;
  p.c = cc.data();
  p.rows_in = rows.data();
  p.v = out.data();
  p.par = c6_params_of(*functional);
  p.mode = functional->nd;
  grid_fit_walk(molecule, fit_basis, grid, Ws.data(), 0, 1, potential_point, &p);
  grid_sum_doubles(out.data(), nfit);
  // v is overwritten, not added to, and is not touched on the other processes.
  if (run_state.master) std::copy(out.begin(), out.end(), v);
  timer_op("Numerical Integration", '+');
}

} // namespace talvero
