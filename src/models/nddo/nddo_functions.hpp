// The NDDO function space of a molecule: every atom has an o set (all real
// harmonics l <= L, (L+1)^2 functions) and a v set (l <= Lv, none for Lv =
// -1); molecular matrices list the o functions of all atoms (atom by atom)
// first, then the v functions of all atoms; within a set by l, within l in
// the real-harmonic order. A pair of atoms is visited as (first, second):
// the atom with the smaller atomic number is the first, on equal numbers the
// earlier atom of the molecule, whichever order a routine visits the pair
// in (so the blocks of a homonuclear pair do not depend on the builder).
#pragma once

#include <vector>

namespace talvero {

struct nddo_data_rec;
struct nddo_atom_type_rec;

struct nddo_function_layout {
  int natom = 0;
  int n_o = 0, n_v = 0;         // o and v functions of the molecule
  std::vector<int> first_o;     // natom + 1: first o function of each atom
  std::vector<int> first_v;     // natom + 1: first v function, counted within the v set
  std::vector<int> type;        // type index of each atom
  std::vector<const nddo_atom_type_rec*> element;
  int n() const { return n_o + n_v; }
  // Global index of v function k of atom a.
  int v_index(int a, int k) const { return n_o + first_v[a] + k; }
};

// The layout of the atoms; stops with " atom %d" when an element has no type
// in the record.
nddo_function_layout nddo_layout(const nddo_data_rec* data, const int* Z, int natom);

// The first atom of the pair (i, j).
inline int nddo_pair_first(int i, int j, const int* Z) {
  if (Z[i] != Z[j]) return Z[i] < Z[j] ? i : j;
  return i < j ? i : j;
}

} // namespace talvero
