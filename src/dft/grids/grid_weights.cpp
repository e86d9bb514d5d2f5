// Final point weights of the molecular grid, computed once per geometry over
// the grid walk: every process fills its own points of a zeroed array and
// the sum onto the master assembles the whole array.
#include "dft/grids/grid_weights.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grids/atomic_partition.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "dft/grids/partition_weights.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Points of the walk over point set s; stops the run when they exceed the
// record's total, which sizes the caller's arrays.
i64 walk_total(const grid_rec* grid, int s) {
  // The count sums absolute shell sizes, so a shell with a negative size still adds its points.
  const i64 total = grid_point_total(grid, s);
  // A smaller total passes; the array tail beyond it then keeps the zeros from the caller's fill.
  if (total > grid->npoints[s]) {
    if (run_state.master)
      std::printf("\n grid: %lld points in the shells, %d in the record\n",
                  static_cast<long long>(total), grid->npoints[s]);
    run_stop_all();
  }
  return total;
}

// Element-wise sum of n doubles onto the master, in int-sized chunks.
void sum_to_master(double* x, i64 n) {
  // All processes must pass the same n, or the numbers of sums would not match; n = 0 sends
  // nothing.
  for (i64 k = 0; k < n;) {
    // The message count is an int. With n = 600,000,000 the chunks are 268,435,456, 268,435,456
    // and 63,129,088.
    const int chunk = static_cast<int>(std::min<i64>(n - k, 1 << 28));
    message(x + k, chunk, MSG_DOUBLE, 0, '+');
    k += chunk;
  }
}

// Work space of a weight pass: the per-atom exponents, the basis values at
// one point with their indices and offsets, and (not on the master) the
// weight and coordinate arrays.
struct WeightSpace {
  // The one allocation behind all the pointers below; releasing it invalidates them together.
  void* block = nullptr;
  double* exps = nullptr;
  double* ref = nullptr;
  double* values = nullptr;
  int* idx = nullptr;
  // Holds natom + 1 entries, since the values of near atom i run from off[i] to off[i + 1] - 1.
  int* off = nullptr;
  double* W = nullptr;
  double* xyz = nullptr;
};

WeightSpace take_space(int natom, int nf, i64 nweights, i64 ncoords, bool with_ref) {
  // Rounds a byte count up to a multiple of 64, so each array starts at a 64-byte step from the
  // block's start: 10 doubles are 80 bytes and take 128.
  auto round = [](i64 bytes) { return (bytes + 63) / 64 * 64; };
  const i64 b_exps = round(8 * static_cast<i64>(natom));
  const i64 b_ref = with_ref ? round(8 * static_cast<i64>(nf)) : 0;
  const i64 b_values = round(8 * static_cast<i64>(nf));
  const i64 b_idx = round(4 * static_cast<i64>(nf));
  const i64 b_off = round(4 * (static_cast<i64>(natom) + 1));
  const i64 b_W = round(8 * nweights);
  const i64 b_xyz = round(8 * ncoords);
  WeightSpace w;
  char* p = static_cast<char*>(
      mem(nullptr, b_exps + b_ref + b_values + b_idx + b_off + b_W + b_xyz, 1));
  w.block = p;
  w.exps = reinterpret_cast<double*>(p);
  p += b_exps;
  // Without ref its size is 0 and p does not move; null keeps the pointer from aliasing values,
  // which then starts here.
  w.ref = with_ref ? reinterpret_cast<double*>(p) : nullptr;
  p += b_ref;
  w.values = reinterpret_cast<double*>(p);
  p += b_values;
  w.idx = reinterpret_cast<int*>(p);
  p += b_idx;
  w.off = reinterpret_cast<int*>(p);
  p += b_off;
  w.W = nweights > 0 ? reinterpret_cast<double*>(p) : nullptr;
  p += b_W;
  w.xyz = ncoords > 0 ? reinterpret_cast<double*>(p) : nullptr;
  return w;
}

// NEW partition parameters of point set s: smallest exponents scaled with
// accuracy[s] and the power.
double new_partition(double* exps, const basis_rec* basis, const grid_rec* grid, int s) {
  double power = 0.0;
  // The exponents must be in place before the next call, which scales them within the same array.
  bfg_shell_min_exponents(exps, basis);
  grid_partition_exponents(grid->accuracy[s], exps, exps, &power, grid->natom);
  return power;
}

} // namespace

void grid_xc_weights(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                     double* W, double* xyz, const double* ref, int setflag) {
  timer_op("Numerical Integration", '-');
  const int s = grid_point_set(setflag);
  const bool master = run_state.master != 0;
  const int natom = grid->natom;
  const int nf = fit_basis->nf;
  const i64 total = walk_total(grid, s);
  const i64 npoints = grid->npoints[s];

  // Only the master's xyz decides. Broadcasting the choice makes all processes agree on whether
  // the second sum at the end takes place.
  int want = master && xyz != nullptr ? 1 : 0;
  message(&want, 1, MSG_INT, 0, 'b');
  // The master gets no weight or coordinate space because it accumulates directly in the caller's
  // arrays.
  WeightSpace ws = take_space(natom, nf, master ? 0 : npoints, master || !want ? 0 : 3 * npoints,
                              true);
  if (master) {
    if (ref)
      std::memcpy(ws.ref, ref, static_cast<std::size_t>(nf) * sizeof(double));
    else
      std::fill(ws.ref, ws.ref + nf, 0.0);
  }
  message(ws.ref, nf, MSG_DOUBLE, 0, 'b');
  double* w_out = master ? W : ws.W;
  double* x_out = want ? (master ? xyz : ws.xyz) : nullptr;
  // The final sum adds the arrays of all processes, so each point a process does not own must
  // contribute zero.
  std::fill(w_out, w_out + npoints, 0.0);
  if (x_out) std::fill(x_out, x_out + 3 * npoints, 0.0);

  // Comes before the walk, which holds atom_radius2 of this basis by pointer and reads it for each
  // shell's near-atom list.
  bfg_shell_cutoff_radii(fit_basis, grid->cutoff[s]);
  const bool cell = grid->type < 0;
  const double power = cell ? new_partition(ws.exps, fit_basis, grid, s) : 0.0;

  grid_walk_rec walk;
  grid_walk_start(&walk, grid, molecule->coords, fit_basis->atom_radius2, s);
  while (grid_walk_next(&walk)) {
    // Points are dealt by their index within the shell, starting afresh at each shell. With 4
    // processes and a 6-point shell, rank 1 takes points 1 and 5, rank 3 only point 3; a rank at
    // or above the shell's size takes none.
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      const double* p = walk.xyz + 3 * k;
      double w = walk.w[k];
      if (cell) {
        // The weight is updated in place; the null arguments leave out the derivatives.
        bfg_partition_weight_grad(&w, nullptr, nullptr, ws.exps, p, walk.coords, power, walk.near,
                                  walk.own, walk.nnear, 0);
      } else {
        bfg_basis_values(fit_basis, p, walk.near, ws.values, ws.idx, ws.off);
        // The 1 is the number of components per basis function, matching the plain values computed
        // just above.
        bfg_partition_weight_hess(&w, nullptr, nullptr, ws.ref, ws.values, ws.idx, ws.off,
                                  walk.own, 1, walk.nnear, 0);
      }
      // Position in the whole array: the offset counts the points of all earlier shells. After a
      // first shell of 6 points, point 3 of the second lands at 9.
      const i64 g = walk.offset + k;
      w_out[g] = w;
      if (x_out) std::memcpy(x_out + 3 * g, p, 3 * sizeof(double));
    }
  }
  grid_walk_end(&walk);

  sum_to_master(w_out, total);
  // x_out is null on all processes or on none, so this collective call is matched everywhere.
  if (x_out) sum_to_master(x_out, 3 * total);
  // The walk's block was taken after this one and has already been released, which keeps the
  // stack's reverse order.
  mem(ws.block, 0, -1);
  timer_op("Numerical Integration", '+');
}

void grid_build_points(double* W, double* xyz, int* owner, basis_rec* basis, const grid_rec* grid,
                       int setflag) {
  timer_op("Grid Construction", '-');
  timer_op("Numerical Integration", '-');
  const int s = grid_point_set(setflag);
  const bool master = run_state.master != 0;
  const int natom = grid->natom;
  const int nf = basis->nf;
  const i64 total = walk_total(grid, s);
  const i64 npoints = grid->npoints[s];

  // No coordinate or reference space is needed: the master copies points straight from the walk,
  // and none of the three partitions here uses reference coefficients.
  WeightSpace ws = take_space(natom, nf, master ? 0 : npoints, 0, false);
  double* w_out = master ? W : ws.W;
  std::fill(w_out, w_out + npoints, 0.0);

  bfg_shell_cutoff_radii(basis, grid->cutoff[s]);
  const int type = grid->type;
  const double power = type < 0 ? new_partition(ws.exps, basis, grid, s) : 0.0;

  grid_walk_rec walk;
  grid_walk_start(&walk, grid, basis->coords, basis->atom_radius2, s);
  while (grid_walk_next(&walk)) {
    // Every process generates all points of a shell and only the weights are divided up. The
    // master can therefore copy whole shells of coordinates and owners, and these need no sum.
    if (master) {
      if (xyz)
        std::memcpy(xyz + 3 * walk.offset, walk.xyz,
                    3 * static_cast<std::size_t>(walk.npoints) * sizeof(double));
      // Stores the zero-based atom number in the molecule, not the position in the near list that
      // walk.own gives.
      if (owner) std::fill(owner + walk.offset, owner + walk.offset + walk.npoints, walk.atom);
    }
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      const double* p = walk.xyz + 3 * k;
      double w = walk.w[k];
      if (type < 0) {
        bfg_partition_weight_grad(&w, nullptr, nullptr, ws.exps, p, walk.coords, power, walk.near,
                                  walk.own, walk.nnear, 0);
      } else if (type == 0) {
        bfg_basis_values(basis, p, walk.near, ws.values, ws.idx, ws.off);
        // Returns the own atom's share of the density sum over the near atoms, between 0 and 1, so
        // it multiplies the quadrature weight.
        w *= grid_atom_density_partition(basis, ws.values, ws.idx, ws.off, walk.near, walk.own,
                                         walk.nnear, 1);
      } else {
        double q = 0.0;
        // Works over all natom atoms, hence the molecule-wide walk.atom where the other branches
        // pass walk.own with the near list.
        grid_partition_weight(&q, p, walk.coords, type, walk.atom, natom);
        w *= q;
      }
      w_out[walk.offset + k] = w;
    }
  }
  grid_walk_end(&walk);

  // Uses total, the walk's own count, which is the same on all processes because it comes from the
  // same grid record.
  sum_to_master(w_out, total);
  mem(ws.block, 0, -1);
  timer_op("Numerical Integration", '+');
  timer_op("Grid Construction", '+');
}

} // namespace talvero
