// Records of small systems for the XC-for-densities drivers: "Molecule",
// "Basis" (normalised shells) and "Grid" (fixed shell counts, exponent cell
// partition), stored the way the input step leaves them.
#pragma once

#include "../dft/xc_integration_support.hpp"
#include "integrals/shells/basis_shells.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero::xc_density_test {

using xc_test::Shell;

// Stores "Molecule", "Basis" (normalised shells) and "Grid" (nshell radial
// shells of `count` Lebedev points per atom, exponent cell partition, the
// ladder of rules for a rebuild) for the atoms at xyz with the shell sets
// of sets[i % sets.size()], and a "grid_W" record of the largest size.
inline void store_system(const std::vector<double>& xyz,
                         const std::vector<std::vector<Shell>>& sets, int nshell, int count,
                         double scale) {
  const int natom = static_cast<int>(xyz.size() / 3);
  void* mark = mem(nullptr, 8, 1);
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, natom * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, natom * sizeof(atom_input_rec));
  for (int i = 0; i < natom; ++i) {
    r[i].z = 1;
    for (int d = 0; d < 3; ++d) r[i].coords[d] = xyz[3 * i + d];
    r[i].frag_mult = 2;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  molecule_rec* mol = mol_build_from_atoms(r, natom, natom);
  mol_store(rec::Molecule, mol);

  std::vector<shell_set_rec*> built;
  for (const auto& s : sets) {
    built.push_back(xc_test::make_set(s));
    bas_shell_normalize(built.back(), 0);
  }
  std::vector<int> index(natom);
  for (int a = 0; a < natom; ++a) index[a] = a % static_cast<int>(built.size());
  basis_rec* basis = bas_build(natom, index.data(), built.data(), mol->coords);
  bas_store(rec::Basis, basis);

  grid_rec* grid = mol_grid_alloc(natom, natom * nshell);
  grid->accuracy[0] = 1e-8;
  grid->accuracy[1] = 1e-6;
  grid->cutoff[0] = 1e-14;
  grid->cutoff[1] = 1e-10;
  grid->type = GRID_PARTITION_NEW;
  // The ladder of Lebedev rules the adaptive construction climbs.
  const int orders[22] = {7,  11, 17, 23, 29, 35, 41,  47,  53,  59,  65,
                          71, 77, 83, 89, 95, 101, 107, 113, 119, 125, 131};
  const int points[22] = {26,   50,   110,  194,  302,  434,  590,  770,  974,  1202, 1454,
                          1730, 2030, 2354, 2702, 3074, 3470, 3890, 4334, 4802, 5294, 5810};
  grid->nlebedev = 22;
  for (int k = 0; k < 22; ++k) {
    grid->lebedev_order[k] = orders[k];
    grid->lebedev_points[k] = points[k];
  }
  for (int a = 0; a < natom; ++a) {
    grid->nradial[a] = nshell;
    grid->radial_scale[a] = scale;
    for (int q = 0; q < 9; ++q) grid->orientation[9 * a + q] = q % 4 == 0 ? 1.0 : 0.0;
  }
  mol_grid_set_shell_pointers(grid);
  for (int a = 0; a < natom; ++a)
    for (int j = 0; j < nshell; ++j) {
      grid->shell_sizes[a][2 * j] = count;
      grid->shell_sizes[a][2 * j + 1] = count;
    }
  for (int a = 0; a < natom; ++a) {
    grid->max_points[2 * a] = grid->max_points[2 * a + 1] = nshell * count;
    grid->orientation[9 * a] = grid->orientation[9 * a + 4] = grid->orientation[9 * a + 8] = 1.0;
  }
  grid->npoints[0] = grid->npoints[1] = natom * nshell * count;
  mol_store_grid(rec::Grid, grid);
  // The weights record at the largest size a rebuild can reach, as the
  // input step creates it.
  rec_alloc(rec::grid_W, static_cast<std::int64_t>(natom) * nshell * GRID_MAX_SHELL_POINTS * 8);
  mem(mark, 0, -1);
}

inline int basis_size() {
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* b = bas_load(1, rec::Basis, mol);
  const int n = b->nf;
  mem(mol, 0, -1);
  return n;
}

} // namespace talvero::xc_density_test
