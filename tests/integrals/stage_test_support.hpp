// Inputs of the one-electron stage tests: a "Molecule" record of given atoms
// and a "Basis" record read from the shipped library.
#pragma once

#include "input/basis_input.hpp"
#include "molecule/molecule_record.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "input/record_names.hpp"
#include "molecule/record_names.hpp"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero::test {

struct StageAtom {
  int z;
  double x, y, z_coord; // bohr
};

// Master: stores the molecule record (default "Molecule") and reads the
// basis record (default "Basis", function count in "Nbasis") from the
// shipped library file `set`, the whole molecule moved by shift.
inline void store_stage_inputs(const std::vector<StageAtom>& atoms, const char* set,
                               const double shift[3] = nullptr,
                               const char* molecule = rec::Molecule, const char* basis = rec::Basis,
                               const char* count = rec::Nbasis) {
  if (!run_state.master) return;
  const int n = static_cast<int>(atoms.size());
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
  for (int i = 0; i < n; ++i) {
    r[i].z = atoms[i].z;
    r[i].coords[0] = atoms[i].x + (shift ? shift[0] : 0.0);
    r[i].coords[1] = atoms[i].y + (shift ? shift[1] : 0.0);
    r[i].coords[2] = atoms[i].z_coord + (shift ? shift[2] : 0.0);
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  molecule_rec* mol = mol_build_from_atoms(r, n, n);
  for (int i = 0; i < n; ++i) mol->charge[i] = atoms[i].z; // as the molecule reader sets them
  mol_store(molecule, mol);
  mem(mol, 0, -1);
  const std::string file = source_dir() + "/data/basis/" + set;
  capture_stdout([&] {
    inp_read_basis(file.c_str(), "basis", basis, molecule, count, nullptr, 137.035999173,
                   nullptr, 0, 0, 0, -1);
  });
}

// Water, bohr.
inline const std::vector<StageAtom> kStageWater = {
    {8, 0.0, 0.0, 0.2217}, {1, 0.0, 1.4309, -0.8867}, {1, 0.0, -1.4309, -0.8867}};

} // namespace talvero::test
