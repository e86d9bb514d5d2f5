// Reaction-path input: every `molecule` group of the input is one structure
// of the path; all must hold the same atoms in the same order.
#include "input/path_input.hpp"

#include "input/molecule_group.hpp"
#include "geometry/record_names.hpp"
#include "input/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

void image_name(char (&name)[32], int k) { std::snprintf(name, sizeof name, "Molecule:%03d", k); }

} // namespace

void inp_read_path_images() {
  if (!run_state.master) return;

  // 1. Structures, until the first group that is not there.
  char name[32];
  int m = 0;
  for (; m < PATH_MAX_IMAGES; ++m) {
    image_name(name, m);
    std::printf(" %s\n", name);
    if (inp_read_molecule_records(name, "", "molecule", m + 1, 1) != 0) break;
  }
  // Without any structure there is nothing to compare or store.
  if (m == 0) {
    std::printf("\n molecule?");
    run_abort();
  }

  // 2.
  std::printf("\n %d structures.\n", m);
  int natom_rec[2] = {};
  rec_read_as(rec::Natom, natom_rec, 2);
  const int natom = natom_rec[0];
  const std::size_t per_image = 3 * static_cast<std::size_t>(std::max(natom, 0));

  // 3. Coordinates of every structure; atom counts and order must agree.
  std::vector<double> x(per_image * static_cast<std::size_t>(m));
  std::vector<int> z_ref;
  for (int k = 0; k < m; ++k) {
    image_name(name, k);
    molecule_rec* mol = mol_load(0, name);
    if (mol->natom != natom) {
      std::printf("\n N?");
      std::printf("\n structure %d (the $molecule group %d) has %d atoms, the last one read %d: the"
                  " structures of a path hold the same atoms in the same order\n",
                  k + 1, k + 1, mol->natom, natom);
      run_abort();
    }
    std::copy(mol->coords, mol->coords + per_image, x.begin() + per_image * k);
    if (k == 0) {
      mol_store(rec::Molecule, mol);
      z_ref.assign(mol->z, mol->z + natom);
    } else {
      for (int i = 0; i < natom; ++i)
        if (mol->z[i] != z_ref[i]) {
          std::printf("\n atom # %d: %d %d\n", i + 1, z_ref[i], mol->z[i]);
          std::printf(" atom %d is %d in structure 1 and %d in structure %d (the $molecule group %d):"
                      " the structures of a path hold the same atoms in the same order (a"
                      " negative atomic number is a ghost atom)\n",
                      i + 1, z_ref[i], mol->z[i], k + 1, k + 1);
          run_abort();
        }
    }
    mem(mol, 0, -1);
  }

  // 4.
  rec_write_as(rec::Path_N0, &m, 1);
  rec_write_as(rec::Path_X0, x.data(), static_cast<std::int64_t>(x.size()));
}

} // namespace talvero
