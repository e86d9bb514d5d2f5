// Grid-size listing of the report.
#include "molecule/grid_report.hpp"

#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdio>

namespace talvero {

void out_print_grid_sizes() {
  molecule_rec* mol = mol_load(0, rec::Molecule);
  grid_rec* grid = mol_load_grid(0, rec::Grid);
  // The grid is null away from the master, so only the master may run this. The smaller atom count
  // keeps the loop inside both records.
  const int nat = grid->natom < mol->natom ? grid->natom : mol->natom;
  for (int i = 0; i < nat; ++i) {
    std::printf("\ngrid> center %2d, atom %2d:\n", i + 1, mol->z[i]);
    const int* sizes = grid->shell_sizes[i];
    for (int r = 0; r < grid->nradial[i]; ++r) std::printf("grid> %3d: %4d\n", r + 1, sizes[2 * r]);
  }
  std::printf("\n");
  std::fflush(stdout);
  // The grid was taken from the memory stack after the molecule, so this release covers both.
  mem(mol, 0, -1);
}

} // namespace talvero
