// Stores a small "Molecule" record straight from atomic numbers, coordinates
// (bohr) and fragment numbers, for the tests of the model potentials and
// the job-input readers.
#pragma once

#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <cstring>
#include <vector>

namespace talvero::test {

// Master only; fragments may be empty (one fragment); orientation (9
// doubles by columns) null for the identity.
inline void store_model_molecule(const std::vector<int>& z, const std::vector<double>& coords,
                                 const std::vector<int>& fragments = {},
                                 const double* orientation = nullptr) {
  const int n = static_cast<int>(z.size());
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, (n > 0 ? n : 1) * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, (n > 0 ? n : 1) * sizeof(atom_input_rec));
  for (int i = 0; i < n; ++i) {
    r[i].z = z[i];
    for (int k = 0; k < 3; ++k) r[i].coords[k] = coords[3 * i + k];
    r[i].mass = 1.0;
    r[i].fragment = fragments.empty() ? 0 : fragments[i];
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  molecule_rec* mol = mol_build_from_atoms(r, n, n);
  static constexpr double kIdentity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  std::memcpy(mol->orientation, orientation ? orientation : kIdentity, sizeof kIdentity);
  mol_store("Molecule", mol);
  mem(mol, 0, -1);
}

// Master: replaces the coordinates of the stored molecule.
inline void set_model_coordinates(const std::vector<double>& coords) {
  molecule_rec* mol = mol_load(0, "Molecule");
  std::memcpy(mol->coords, coords.data(), coords.size() * sizeof(double));
  mol_store("Molecule", mol);
  mem(mol, 0, -1);
}

inline std::vector<double> read_doubles(const char* name, std::size_t n) {
  std::vector<double> v(n);
  rec_read(name, 0, v.data(), static_cast<std::int64_t>(n * sizeof(double)));
  return v;
}

} // namespace talvero::test
