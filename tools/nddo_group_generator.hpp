// The nddo and basis groups of an NDDO data file from a Gaussian basis set
// of the basis library and the program's own spherical-atom SCF.
//
// Every element is solved as a free spherical atom (default shell
// configuration, the chosen functional) in the contracted shells of the
// library set. Per angular momentum l the atom's radial orbitals, expanded
// in the distinct primitives of l, give the functions of the data file in
// its order: the core functions (the nc[l] lowest orbitals), the o function
// (the next orbital, l <= L) and the v function (the orbital after it,
// l <= Lv), each normalised, with its orbital energy as its energy value.
// The choices the data file leaves open are made here:
//   L  = 0 for H and He, 2 for the d-block elements, else 1;
//   Lv = the largest value (at most 2) for which every l <= Lv has one more
//        orbital beyond the core and o functions, -1 when l = 0 has none
//        (a minimal set); the v functions are then the second-zeta and
//        polarisation orbitals of the free atom;
//   E0 = 0 (the constant atomic energies belong to the fitted groups); the
//        free atom's total energy is written as a comment beside the entry.
// Comment lines before the groups name the library file and repeat the
// literature references its header gives.
#pragma once

#include <string>
#include <vector>

namespace talvero {

struct nddo_generator_options {
  std::string library;     // basis library file (e.g. data/basis/6-31G)
  std::vector<int> Z;      // elements, 1..54
  std::string functional = "PBE";
  // The settings line of the nddo group, written as given.
  std::string switches = "eq=1 df=1 vo=4 bf=1 nr=4,0 s=1";
  int lv = -2;             // Lv of every element; -2: the largest the set allows
};

// Per element what the groups hold, for reports and tests.
struct nddo_generated_element {
  int Z = 0, L = 0, Lv = -1;
  int ne[4] = {0, 0, 0, 0};
  int nc[4] = {0, 0, 0, 0};
  double energy = 0.0; // total energy of the free atom
};

struct nddo_generated_groups {
  std::string text; // the comment lines and the groups nddo and basis
  std::vector<nddo_generated_element> elements;
};

// Needs the memory stack and the record store (the atomic SCF). Bad
// options, an element the set lacks or a set that cannot hold the functions
// print a message and stop the run.
nddo_generated_groups nddo_generate_groups(const nddo_generator_options& options);

} // namespace talvero
