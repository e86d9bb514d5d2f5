// Records of small systems for the grid routines that load their inputs by
// name: "Molecule" (atomic numbers and nuclear charges), a basis record
// under a chosen name and "Grid" (fixed shell counts in both point sets,
// identity frames, exponent cell partition).
#pragma once

#include "../xc_integration_support.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cstring>
#include <vector>

namespace talvero::grid_test {

// Master: stores the records for the atoms at xyz (bohr) with atomic
// numbers z; atom i gets sets[i % sets.size()]; nshell radial shells of
// `count` points per atom (both point sets).
inline void store_records(const std::vector<double>& xyz, const std::vector<int>& z,
                          const std::vector<std::vector<xc_test::Shell>>& sets,
                          const char* basis_name, int nshell, int count, double scale) {
  if (!run_state.master) return;
  const int natom = static_cast<int>(z.size());
  void* mark = mem(nullptr, 8, 1);
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, natom * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, natom * sizeof(atom_input_rec));
  for (int i = 0; i < natom; ++i) {
    r[i].z = z[i];
    for (int d = 0; d < 3; ++d) r[i].coords[d] = xyz[3 * i + d];
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  molecule_rec* mol = mol_build_from_atoms(r, natom, natom);
  for (int i = 0; i < natom; ++i) mol->charge[i] = z[i];
  mol_store(rec::Molecule, mol);

  std::vector<shell_set_rec*> built;
  for (const auto& s : sets) built.push_back(xc_test::make_set(s));
  std::vector<int> index(natom);
  for (int a = 0; a < natom; ++a) index[a] = a % static_cast<int>(built.size());
  basis_rec* basis = bas_build(natom, index.data(), built.data(), mol->coords);
  bas_store(basis_name, basis);

  grid_rec* grid = mol_grid_alloc(natom, natom * nshell);
  grid->accuracy[0] = 1e-8;
  grid->accuracy[1] = 1e-6;
  grid->cutoff[0] = 1e-14;
  grid->cutoff[1] = 1e-10;
  grid->type = GRID_PARTITION_NEW;
  for (int a = 0; a < natom; ++a) {
    grid->nradial[a] = nshell;
    grid->radial_scale[a] = scale;
    for (int q = 0; q < 9; ++q) grid->orientation[9 * a + q] = q % 4 == 0 ? 1.0 : 0.0;
  }
  mol_grid_set_shell_pointers(grid);
  for (int a = 0; a < natom; ++a) {
    for (int j = 0; j < nshell; ++j)
      grid->shell_sizes[a][2 * j] = grid->shell_sizes[a][2 * j + 1] = count;
    grid->max_points[2 * a] = grid->max_points[2 * a + 1] = nshell * count;
  }
  grid->npoints[0] = grid->npoints[1] = natom * nshell * count;
  mol_store_grid(rec::Grid, grid);
  mem(mark, 0, -1);
}

} // namespace talvero::grid_test
