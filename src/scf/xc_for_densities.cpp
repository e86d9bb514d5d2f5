// Exchange-correlation integration on the molecular grid for density
// matrices held in named records. The drivers load molecule, basis and
// grid, read the densities on the master, optionally rebuild the grid and
// its weights, integrate, and write the results back on the master.
#include "scf/xc_for_densities.hpp"

#include "dft/basis_on_grid.hpp"
#include "dft/grid_weights.hpp"
#include "dft/molecular_grid.hpp"
#include "dft/point_kernels.hpp"
#include "dft/shell_cutoffs.hpp"
#include "dft/xc_evaluator.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Zeroes and integrates the packed XC potential matrices Va (and Vb when
// open), the XC energy and the electron count of the packed densities Da,
// Db over point set s of the grid with the weights W. Da, Db and W are the
// master's and are broadcast; results are complete on the master. Points
// are dealt k mod P within every shell, partial results summed.
void grid_xc_potential_dm(double* electrons, double* exc, double* Va, double* Vb,
                          const double* Da, const double* Db, const molecule_rec* mol,
                          basis_rec* basis, const grid_rec* grid, const double* W,
                          const functional_rec& f, int closed, int setflag) {
  timer_op("Numerical Integration", '-');
  const int s = grid_point_set(setflag);
  const int nbf = basis->nf;
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int npts = grid->npoints[s];
  const int nd = closed ? 1 : 2;
  const bool gradient = f.xc_type > 0;
  const int m = gradient ? 4 : 1;

  double* copies = nullptr;
  if (!run_state.master) {
    copies = mem_take_doubles(2 * nd * np + npts + 1);
    double* p = copies;
    Da = p;
    Va = p + np;
    p += 2 * np;
    if (!closed) {
      Db = p;
      Vb = p + np;
      p += 2 * np;
    }
    W = p;
  }
  if (closed) {
    Db = Da;
    Vb = Va;
  }
  message(const_cast<double*>(Da), static_cast<int>(np), MSG_DOUBLE, 0, 'b');
  if (!closed) message(const_cast<double*>(Db), static_cast<int>(np), MSG_DOUBLE, 0, 'b');
  message(const_cast<double*>(W), npts, MSG_DOUBLE, 0, 'b');
  std::memset(Va, 0, np * 8);
  if (!closed) std::memset(Vb, 0, np * 8);
  double sums[2] = {0.0, 0.0};  // electrons, XC energy

  double* values = mem_take_doubles(static_cast<i64>(m) * nbf + 1);
  int* numbers = static_cast<int*>(mem(nullptr, static_cast<i64>(nbf + mol->natom + 2) * 4, 1));
  int* offsets = numbers + nbf;
  bfg_shell_cutoff_radii(basis, grid->cutoff[s]);

  grid_walk_rec walk;
  grid_walk_start(&walk, grid, mol->coords, basis->atom_radius2, s);
  while (grid_walk_next(&walk)) {
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      const double* point = walk.xyz + 3 * k;
      const double w = W[walk.offset + k];
      const int n = gradient ? bfg_basis_values_d1(basis, point, walk.near, values, numbers, offsets)
                             : bfg_basis_values(basis, point, walk.near, values, numbers, offsets);
      if (n == 0) continue;
      double ra[4] = {0.0, 0.0, 0.0, 0.0};
      double rb[4] = {0.0, 0.0, 0.0, 0.0};
      if (gradient) {
        grid_density_grad_point(ra, Da, values, numbers, m, n);
        if (!closed) grid_density_grad_point(rb, Db, values, numbers, m, n);
      } else {
        grid_density_point(ra, Da, values, numbers, m, n);
        if (!closed) grid_density_point(rb, Db, values, numbers, m, n);
      }
      if (closed) std::memcpy(rb, ra, sizeof ra);
      double ex = 0.0, ec = 0.0;
      double ua[4] = {0.0, 0.0, 0.0, 0.0};
      double ub[4] = {0.0, 0.0, 0.0, 0.0};
      xc_functional_eval(&ex, &ec, ua, ub, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                         nullptr, ra, rb, &f, 1);
      sums[0] += w * (ra[0] + rb[0]);
      sums[1] += w * (ex + ec);
      if (gradient) {
        grid_vxc_matrix_gga_point(w, Va, ua, values, numbers, m, n);
        if (!closed) grid_vxc_matrix_gga_point(w, Vb, ub, values, numbers, m, n);
      } else {
        grid_vxc_matrix_point(w, Va, ua, values, numbers, m, n);
        if (!closed) grid_vxc_matrix_point(w, Vb, ub, values, numbers, m, n);
      }
    }
  }
  grid_walk_end(&walk);  // releases the walk and every newer block
  mem(values, 0, -1);

  message(sums, 2, MSG_DOUBLE, 0, '+');
  message(Va, static_cast<int>(np), MSG_DOUBLE, 0, '+');
  if (!closed) message(Vb, static_cast<int>(np), MSG_DOUBLE, 0, '+');
  if (copies) mem(copies, 0, -1);
  if (run_state.master) {
    *electrons = sums[0];
    *exc = sums[1];
  }
  timer_op("Numerical Integration", '+');
}

} // namespace

void scf_xc_potential_on_grid(const char* va, const char* vb, const char* da, const char* db,
                              const char* molecule, const char* basis, const char* grid,
                              const char* weights, functional_rec functional, double* electrons,
                              double* exc, int closed, int build_grid, int new_weights) {
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* bas = bas_load(1, basis, mol);
  grid_rec* g = mol_load_grid(1, grid);
  const int nbf = bas->nf;
  const i64 np = static_cast<i64>(nbf) * (nbf + 1) / 2;
  const int nd = closed ? 1 : 2;

  // Master work memory: densities then potentials (beta only when open).
  double* work = mem_take_doubles_master(2 * nd * np);
  double *Da = nullptr, *Db = nullptr, *Va = nullptr, *Vb = nullptr;
  if (run_state.master) {
    Da = work;
    Db = closed ? Da : work + np;
    Va = work + nd * np;
    Vb = closed ? Va : Va + np;
    rec_read(da, 0, Da, np * 8);
    if (!closed) rec_read(db, 0, Db, np * 8);
  }

  if (build_grid) {
    grid_construct_adaptive(bas, g, Da, Db, closed, 1, &functional);
    if (run_state.master) {
      mol_store_grid(grid, g);
      std::printf(" grid: %8d\n", g->npoints[0]);
      std::fflush(stdout);
    }
  }

  // Weights of the old grid do not fit the points of a rebuilt one.
  const int npts = g->npoints[0];
  double* W = mem_take_doubles_master(npts + 1);
  if (new_weights || build_grid) {
    grid_build_points(W, nullptr, nullptr, bas, g, 1);
    if (run_state.master) rec_write(weights, 0, W, static_cast<i64>(npts) * 8);
  } else if (run_state.master) {
    rec_read(weights, 0, W, static_cast<i64>(npts) * 8);
  }

  double sums[2] = {0.0, 0.0};
  grid_xc_potential_dm(&sums[0], &sums[1], Va, Vb, Da, Db, mol, bas, g, W, functional, closed, 1);

  if (run_state.master) {
    rec_write(va, 0, Va, np * 8);
    if (!closed) rec_write(vb, 0, Vb, np * 8);
    *electrons = sums[0];
    *exc = sums[1];
  }
  mem_give_master(W);
  mem_give_master(work);
  mem(g, 0, -1);
  mem(bas, 0, -1);
  mem(mol, 0, -1);
}

void scf_xc_expansion_potential_on_grid(const char*, const char*, const char*, const char*,
                                        const char*, const char*, const char*, const char*,
                                        const char*, int, int) {
  run_not_available("expansion-functional potential matrices (grid_model_potential_matrices)");
}

void scf_xc_expansion_terms_on_grid(const char*, const char*, const char*, const char*,
                                    const char*, const char*, const char*, const char*,
                                    const char*, const char*, int) {
  run_not_available(
      "expansion-functional coefficient terms (grid_model_potential_coeff_integrals)");
}

void scf_xc_gradient_on_grid(const char*, const char*, const char*, const char*, const char*,
                             const char*, functional_rec, int) {
  run_not_available("exchange-correlation gradient of density matrices (grid_xc_gradient_dm)");
}

} // namespace talvero
