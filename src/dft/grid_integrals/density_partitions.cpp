// Atomic partitions of the fitted density over the atoms' own grid shells.
#include "dft/grid_integrals/density_partitions.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grid_integrals/xc_matrices.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/elements.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Sum over the listed functions i in [i0, i1) of c[idx_i] chi_i.
double fitted(const double* c, const double* values, const int* idx, int i0, int i1) {
  double r = 0.0;
  for (int i = i0; i < i1; ++i) r += c[idx[i]] * values[i];
  return r;
}

// Master: the table of charges and spins.
void print_partitions(const molecule_rec* mol, const double* Na, const double* Nb, int sets) {
  const int natom = mol->natom;
  std::printf("\n Atomic partitions of the density:\n   atom    charge    spin\n");
  for (int a = 0; a < natom; ++a) {
    std::printf(" %3d %2s", a + 1, mol_element_symbol(mol->z[a]));
    for (int s = 0; s < sets; ++s) {
      double na = Na[a], nb = Nb[a];
      if (s > 0) {
        na += Na[static_cast<i64>(s) * natom + a];
        nb += Nb[static_cast<i64>(s) * natom + a];
      }
      std::printf("  %8.4lf  %8.4lf", mol->charge[a] - na - nb, na - nb);
    }
    std::printf("\n");
  }
  std::printf("  total");
  for (int s = 0; s < sets; ++s) {
    double n = 0.0, spin = 0.0;
    for (int a = 0; a < natom; ++a) {
      const double na = Na[static_cast<i64>(s) * natom + a], nb = Nb[static_cast<i64>(s) * natom + a];
      n += na + nb;
      spin += na - nb;
    }
    std::printf("  %8.4lf  %8.4lf", n, spin);
  }
  std::printf("\n");
  std::fflush(stdout);
}

} // namespace

void grid_density_partitions(const char* partition, const char* alpha, const char* beta,
                             int sets) {
  timer_op("Numerical Integration", '-');
  molecule_rec* mol = mol_load(1, rec::Molecule);
  grid_rec* grid = mol_load_grid(1, rec::Grid);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const int natom = mol->natom;
  const int nfit = fit->nf;
  const int S = std::max(sets, 0);
  bfg_shell_cutoff_radii(fit, grid->cutoff[0]);

  // Coefficients (reference, alpha sets, beta sets), populations, and the
  // values of the fit functions at one point.
  const i64 ncoef = static_cast<i64>(nfit) * (1 + 2 * S);
  const i64 npop = 2 * static_cast<i64>(S) * natom;
  double* ref = mem_take_doubles(ncoef + npop + nfit + 1);
  double* ca = ref + nfit;
  double* cb = ca + static_cast<i64>(S) * nfit;
  double* Na = ref + ncoef;
  double* Nb = Na + static_cast<i64>(S) * natom;
  double* values = Na + npop;
  int* idx = static_cast<int*>(mem(nullptr, 4 * (static_cast<i64>(nfit) + natom + 2), 1));
  int* off = idx + nfit;
  if (run_state.master) {
    rec_read(partition, 0, ref, static_cast<i64>(nfit) * 8);
    rec_read(alpha, 0, ca, static_cast<i64>(S) * nfit * 8);
    rec_read(beta, 0, cb, static_cast<i64>(S) * nfit * 8);
  }
  grid_bcast_doubles(ref, ncoef);
  std::fill(Na, Na + npop, 0.0);

  grid_walk_rec walk;
  grid_walk_start(&walk, grid, mol->coords, fit->atom_radius2, 0);
  while (grid_walk_next(&walk)) {
    const int A = walk.atom;
    for (int k = walk.first; k < walk.npoints; k += walk.stride) {
      const int n = bfg_basis_values(fit, walk.xyz + 3 * k, walk.near, values, idx, off);
      // The fitted atomic densities can turn negative in their tails; an
      // atom's share takes them as zero, so that the shares lie in [0, 1]
      // and sum to 1 (a tiny positive sum of mixed signs would otherwise
      // give one far point a share of many electrons).
      double rho = 0.0, own = 0.0;
      for (int q = 0; q < walk.nnear; ++q) {
        const double rb = std::max(fitted(ref, values, idx, off[q], off[q + 1]), 0.0);
        rho += rb;
        if (q == walk.own) own = rb;
      }
      if (!(rho > 0.0)) continue;
      const double c = walk.w[k] * own / rho;
      for (int s = 0; s < S; ++s) {
        const i64 o = static_cast<i64>(s) * nfit;
        Na[static_cast<i64>(s) * natom + A] += c * fitted(ca + o, values, idx, 0, n);
        Nb[static_cast<i64>(s) * natom + A] += c * fitted(cb + o, values, idx, 0, n);
      }
    }
  }
  grid_walk_end(&walk);
  grid_sum_doubles(Na, npop);

  if (run_state.master) print_partitions(mol, Na, Nb, S);
  mem(ref, 0, -1);
  mem(fit, 0, -1);
  mem(grid, 0, -1);
  mem(mol, 0, -1);
  timer_op("Numerical Integration", '+');
}

} // namespace talvero
