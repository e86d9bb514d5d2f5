// Names of the records of the molecule layer: the structure, the basis sets,
// the effective core potentials and the integration grid, with their layouts.
// Each name is declared once in the program; see runtime/record_name.hpp.
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero::rec {

inline constexpr record_name<basis_rec> Basis{"Basis"};
inline constexpr record_name<basis_rec> Basis1{"Basis1"};
inline constexpr record_name<basis_rec> Basis2{"Basis2"};
inline constexpr record_name<basis_rec> Basis3{"Basis3"};
inline constexpr record_name<ecp_atom_rec> ECP{"ECP"};
inline constexpr record_name<grid_rec> Grid{"Grid"};
// First basis function of each atom, then the function count (natom + 1).
inline constexpr record_name<int> n_basis{"n_basis"};
inline constexpr record_name<molecule_rec> Molecule{"Molecule"};
// Scratch copy of a further input structure (UNIQ).
inline constexpr record_name<molecule_rec> Molecule1{"Molecule1"};

} // namespace talvero::rec

namespace talvero {

template <>
inline constexpr bool record_has_loader<molecule_rec> = true;
template <>
inline constexpr bool record_has_loader<basis_rec> = true;
template <>
inline constexpr bool record_has_loader<grid_rec> = true;

// The loaders and stores take a declared name only of their own layout; a
// name of another layout matches the deleted templates and fails to compile.
template <class T>
molecule_rec* mol_load(int broadcast, record_name<T> name) = delete;
template <class T>
void mol_store(record_name<T> name, const molecule_rec* mol) = delete;
template <class T>
basis_rec* bas_load(int broadcast, record_name<T> name, const molecule_rec* mol) = delete;
template <class T>
void bas_store(record_name<T> name, const basis_rec* basis) = delete;
template <class T>
grid_rec* mol_load_grid(int broadcast, record_name<T> name) = delete;
template <class T>
void mol_store_grid(record_name<T> name, const grid_rec* grid) = delete;

inline molecule_rec* mol_load(int broadcast, record_name<molecule_rec> name) {
  return mol_load(broadcast, name.text);
}
inline void mol_store(record_name<molecule_rec> name, const molecule_rec* mol) {
  mol_store(name.text, mol);
}
inline basis_rec* bas_load(int broadcast, record_name<basis_rec> name, const molecule_rec* mol) {
  return bas_load(broadcast, name.text, mol);
}
inline void bas_store(record_name<basis_rec> name, const basis_rec* basis) {
  bas_store(name.text, basis);
}
inline grid_rec* mol_load_grid(int broadcast, record_name<grid_rec> name) {
  return mol_load_grid(broadcast, name.text);
}
inline void mol_store_grid(record_name<grid_rec> name, const grid_rec* grid) {
  mol_store_grid(name.text, grid);
}

} // namespace talvero
