// Exchange-correlation energy and potential of fitted densities on the
// stored grid, and the per-point gather/scatter helpers of the fitted loops.
#include "dft/xc_integration.hpp"

#include <cstdint>

#include "dft/basis_on_grid.hpp"
#include "dft/molecular_grid.hpp"
#include "dft/shell_cutoffs.hpp"
#include "dft/xc_blocks.hpp"
#include "dft/xc_evaluator.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

namespace talvero {

// The result is the stride m of the routines below, so it has to agree with the gradient flag
// passed along with it: one value per function, or the value followed by three derivatives.
int grid_fit_values_per_function(int type) { return type > 0 ? 4 : 1; }

// Sums coefficient times basis value over the n functions present at one point. Function i starts
// at values[m * i] and index[i] is its place in coef: with m = 4, function 2 is read from
// values[8] to values[11]. Without gradient the last three entries of out are set to zero.
void grid_fit_density_point(double* out, const double* coef, const double* values,
                            const int* index, int m, int n, int gradient) {
  double r = 0.0, x = 0.0, y = 0.0, z = 0.0;
  if (gradient) {
    for (int i = 0; i < n; ++i) {
      const double c = coef[index[i]];
      const double* v = values + static_cast<std::int64_t>(m) * i;
      r += c * v[0];
      x += c * v[1];
      y += c * v[2];
      z += c * v[3];
    }
  } else {
    for (int i = 0; i < n; ++i) r += coef[index[i]] * values[static_cast<std::int64_t>(m) * i];
  }
  out[0] = r;
  out[1] = x;
  out[2] = y;
  out[3] = z;
}

// Transpose of grid_fit_density_point: each function receives w times the product of v with its
// value and derivatives. It adds to out, so the caller clears out before the first point. Without
// gradient only v[0] is read.
void grid_fit_potential_accumulate(const double* v, double w, double* out, const double* values,
                                   const int* index, int m, int n, int gradient) {
  if (gradient) {
    const double a = w * v[0], b = w * v[1], c = w * v[2], d = w * v[3];
    for (int i = 0; i < n; ++i) {
      const double* u = values + static_cast<std::int64_t>(m) * i;
      out[index[i]] += a * u[0] + b * u[1] + c * u[2] + d * u[3];
    }
  } else {
    const double a = w * v[0];
    for (int i = 0; i < n; ++i) out[index[i]] += a * values[static_cast<std::int64_t>(m) * i];
  }
}

// x is packed by position i while out is addressed through index. A power other than 2, 3 or 4
// leaves out unchanged.
void grid_scatter_add_power(double* out, const double* x, const int* index, int n, int p,
                            double w) {
  switch (p) {
  case 2:
    for (int i = 0; i < n; ++i) out[index[i]] += w * (x[i] * x[i]);
    break;
  case 3:
    for (int i = 0; i < n; ++i) out[index[i]] += w * (x[i] * x[i] * x[i]);
    break;
  case 4:
    for (int i = 0; i < n; ++i) {
      const double q = x[i] * x[i];
      out[index[i]] += w * (q * q);
    }
    break;
  default: break;
  }
}

// Calls point once for each grid point taken from the walk. The buffers values and index are
// refilled for every point, so a callback must copy what it wants to keep.
void grid_fit_walk(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                   const double* W, int s, int gradient, grid_fit_point_fn point, void* context) {
  bfg_shell_cutoff_radii(fit_basis, grid->cutoff[s]);
  const int natom = fit_basis->natom;
  const int nfit = fit_basis->nf;
  const int m = gradient ? 4 : 1;

  // Basis values of all fit functions, their indices and the atom offsets.
  double* values = mem_take_doubles(static_cast<std::int64_t>(m) * (nfit > 0 ? nfit : 1));
  int* ints = static_cast<int*>(mem(nullptr, 4 * (static_cast<std::int64_t>(nfit) + natom + 2), 1));
  int* index = ints;
  int* offsets = ints + nfit;

  grid_walk_rec walk;
  grid_walk_start(&walk, grid, molecule->coords, fit_basis->atom_radius2, s);
  while (grid_walk_next(&walk)) {
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      const double* p = walk.xyz + 3 * k;
      const int n = gradient ? bfg_basis_values_d1(fit_basis, p, walk.near, values, index, offsets)
                             : bfg_basis_values(fit_basis, p, walk.near, values, index, offsets);
      // k counts within the current piece of the walk, as xyz does; the weights cover the whole
      // point set and need the piece's offset added.
      point(context, W[walk.offset + k], values, index, n);
    }
  }
  grid_walk_end(&walk);
  mem(values, 0, -1);
}

namespace {

struct energy_context {
  const functional_rec* functional;
  const double* ca;
  const double* cb;
  double* va;
  double* vb;
  double* ex;
  double* ec;
  int nfit, nsets, closed, gradient, m;
};

// For each density set, gathers the density, evaluates the functional and scatters its first
// derivatives into the potential.
void energy_point(void* context, double w, const double* values, const int* index, int n) {
  const auto& c = *static_cast<const energy_context*>(context);
  double ra[4], rb[4], ua[xc_d1_len], ub[xc_d1_len];
  for (int j = 0; j < c.nsets; ++j) {
    const std::int64_t o = static_cast<std::int64_t>(j) * c.nfit;
    grid_fit_density_point(ra, c.ca + o, values, index, c.m, n, c.gradient);
    // In a closed shell ca describes one spin, and the other has the same density and gradient.
    if (c.closed) {
      for (int q = 0; q < 4; ++q) rb[q] = ra[q];
    } else {
      grid_fit_density_point(rb, c.cb + o, values, index, c.m, n, c.gradient);
    }
    double ex = 0.0, ec = 0.0;
    xc_functional_eval(&ex, &ec, ua, ub, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, ra, rb, c.functional, 1);
    // The weight is the sole factor, so ex and ec are energies per volume, not per electron.
    c.ex[j] += w * ex;
    c.ec[j] += w * ec;
    grid_fit_potential_accumulate(ua, w, c.va + o, values, index, c.m, n, c.gradient);
    if (!c.closed) grid_fit_potential_accumulate(ub, w, c.vb + o, values, index, c.m, n, c.gradient);
  }
}

} // namespace

// Collective call: the coefficients and weights are sent from the master, but functional, nsets,
// closed and setflag are not, so each process has to pass the same values. Results land in the
// master's arrays; elsewhere they go into the temporary block and are dropped.
void grid_xc_energy_potential(const molecule_rec* molecule, basis_rec* fit_basis,
                              const grid_rec* grid, const double* W, const double* ca,
                              const double* cb, double* va, double* vb, double* ex, double* ec,
                              functional_rec functional, int nsets, int closed, int setflag) {
  timer_op("Numerical Integration", '-');
  const int gradient = functional.xc_type > 0 ? 1 : 0;
  const int s = grid_point_set(setflag);
  const int nfit = fit_basis->nf;
  const std::int64_t nc = static_cast<std::int64_t>(nsets) * nfit;
  const int npts = grid->npoints[s];
  const bool master = run_state.master != 0;

  // The other processes work on copies of the inputs and outputs, and of
  // the weights, in one block.
  double* block = nullptr;
  const double* W_all = W;
  if (!master) {
    // With nsets = 2, nfit = 100 and npts = 5000 this asks for 800 + 4 + 5000 + 1 doubles.
    block = mem_take_doubles(4 * nc + 2 * static_cast<std::int64_t>(nsets) + npts + 1);
    double* p = block;
    ca = p; p += nc;
    cb = p; p += nc;
    va = p; p += nc;
    vb = p; p += nc;
    ex = p; p += nsets;
    ec = p; p += nsets;
    W_all = p;
  }
  message(const_cast<double*>(ca), static_cast<int>(nc), MSG_DOUBLE, 0, 'b');
  // A closed-shell call never reads cb, so it is not sent.
  if (!closed) message(const_cast<double*>(cb), static_cast<int>(nc), MSG_DOUBLE, 0, 'b');
  // energy_point adds to these arrays, and a process that gets no points must contribute zeros to
  // the sums below.
  vec_fill(ex, nsets, 0.0);
  vec_fill(ec, nsets, 0.0);
  vec_fill(va, nc, 0.0);
  if (!closed) vec_fill(vb, nc, 0.0);
  message(const_cast<double*>(W_all), npts, MSG_DOUBLE, 0, 'b');

  energy_context c{&functional, ca, cb, va, vb, ex, ec, nfit, nsets, closed != 0, gradient,
                   grid_fit_values_per_function(functional.xc_type)};
  grid_fit_walk(molecule, fit_basis, grid, W_all, s, gradient, energy_point, &c);

  message(ex, nsets, MSG_DOUBLE, 0, '+');
  message(ec, nsets, MSG_DOUBLE, 0, '+');
  message(va, static_cast<int>(nc), MSG_DOUBLE, 0, '+');
  if (closed) {
    // Copied after the sum, so vb receives the complete potential.
    if (master) vec_copy(vb, va, nc);
  } else {
    message(vb, static_cast<int>(nc), MSG_DOUBLE, 0, '+');
  }
  if (block) mem(block, 0, -1);
  timer_op("Numerical Integration", '+');
}

} // namespace talvero
