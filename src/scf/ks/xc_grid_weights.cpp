// Grid and point weights of the fitted-density Kohn-Sham builds.
#include "scf/ks/xc_grid_weights.hpp"

#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

// Supplies the weights of the grid's points to the fitted-density builds and adds the resulting
// matrices to the Fock records. The first build has to come before the later ones: it rebuilds the
// grid if asked, then computes the weights from that final grid and stores them. Later builds read
// npoints[0] doubles back, so the point count must not change in between.
std::vector<double> scf_xc_grid_weights(const scf_xc_grid_args& a) {
  const bool master = run_state.master != 0;
  if (a.first && a.adapt) {
    grid_construct(a.mol, a.fit, a.grid, a.ca, a.cb, a.atomic, a.functional, a.closed, 1);
    if (master) {
      mol_store_grid(rec::Grid.text, a.grid);
      if (a.report) {
        std::printf(" grid: %8d  %3d\n", a.grid->npoints[0], a.grid->construct[0]);
        std::fflush(stdout);
      }
    }
  }
  const std::int64_t np0 = a.grid->npoints[0];
  std::vector<double> W(static_cast<std::size_t>(master ? np0 + 1 : 1), 0.0);
  const char* wname = rec::grid_W.text;
  if (a.first) {
    grid_xc_weights(a.mol, a.fit, a.grid, master ? W.data() : nullptr, nullptr, a.atomic, 1);
    if (master) {
      if (!rec_exists(wname)) rec_alloc(wname, 8 * std::max<std::int64_t>(np0, 1));
      if (np0 > 0) rec_write(wname, 0, W.data(), 8 * np0);
    }
  } else if (master && np0 > 0) {
    rec_read(wname, 0, W.data(), 8 * np0);
  }
  return W;
}

void scf_add_xc_potentials(const char* fa, const char* fb, const std::vector<double>& vxc,
                           std::int64_t np, int closed) {
  if (np <= 0) return;
  std::vector<double> F(static_cast<std::size_t>(np));
  for (int s = 0; s < (closed ? 1 : 2); ++s) {
    const char* name = s == 0 ? fa : fb;
    rec_read(name, 0, F.data(), 8 * np);
    // The size of vxc alone tells whether the spins share a matrix. With np = 3, six elements make
    // spin 1 start at element 3, while three elements make both spins start at 0; any size above
    // np counts as two matrices.
    vec_axpy(F.data(), vxc.data() + (vxc.size() > static_cast<std::size_t>(np) ? s * np : 0), np,
             1.0);
    rec_write(name, 0, F.data(), 8 * np);
  }
}

} // namespace talvero
