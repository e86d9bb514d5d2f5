// Grid descriptor of the pseudospectral SCF tests.
#pragma once

#include "dft/grids/grid_counts.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>

namespace talvero::test {

// Master: per atom nr radial points of the cubic logarithmic map (scale 5
// bohr) with na Lebedev points each, identity frames, stored under name.
inline void store_ps_descriptor(const char* name, int natom, int nr, int na) {
  if (!run_state.master) return;
  radial_grid_rec* d = grid_radial_desc_alloc(natom, natom * nr);
  for (int a = 0; a < natom; ++a) {
    d->first_points[a] = a * nr;
    d->base_orders[a] = 0;
    d->cutoff_radii[a] = d->orientation_exponents[a] = d->partition_scales[a] = 0.0;
    for (int k = 0; k < 9; ++k) d->rotations[9 * a + k] = k % 4 == 0 ? 1.0 : 0.0;
    for (int i = 0; i < nr; ++i) {
      double r = 0.0, dr = 0.0;
      grid_radial_log3(&r, &dr, nr, i, 5.0);
      d->radii[a * nr + i] = r;
      d->weights[a * nr + i] = 4.0 * std::acos(-1.0) * r * r * dr;
      d->angular_counts[a * nr + i] = na;
    }
  }
  d->first_points[natom] = natom * nr;
  d->total_points = natom * nr * na;
  grid_radial_desc_store(name, d);
  mem(d, 0, -1);
}

} // namespace talvero::test
