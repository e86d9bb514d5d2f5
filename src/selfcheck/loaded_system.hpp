// The molecule and the orbital and fit bases of a developer check, loaded
// by every process (each its own copy, the bases pointed at that copy's
// coordinates, so that a check may displace them) and released, with every
// newer block of the memory stack, when the object goes.
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "runtime/memory_stack.hpp"

namespace talvero {

struct loaded_system {
  molecule_rec* mol = nullptr;
  basis_rec* basis = nullptr;
  basis_rec* fit = nullptr;
  loaded_system(record_name<molecule_rec> m, record_name<basis_rec> b, record_name<basis_rec> f)
      : mol(mol_load(1, m)), basis(bas_load(1, b, mol)), fit(bas_load(1, f, mol)) {}
  ~loaded_system() { mem(mol, 0, -1); }
  loaded_system(const loaded_system&) = delete;
  loaded_system& operator=(const loaded_system&) = delete;
};

} // namespace talvero
