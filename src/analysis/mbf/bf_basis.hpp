// The BF basis of the fractional-occupation SCF: a complete S-orthonormal
// basis of the AO space in the classes core, occupied valence and virtual
// (the shell classes of each atom), the core Loewdin-orthonormalised, the
// valence and virtual classes each localised by their bond dipoles and
// rotated to the largest overlap with each atom's own shells. Collective.
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

struct mbf_bf_basis_args {
  record_name<double> out;      // N x N, columns core, valence, virtual
  record_name<double> overlap;  // packed AO overlap
  record_name<double> moments;  // at least three packed matrices: x, y, z dipoles
  record_name<molecule_rec> molecule;
  record_name<basis_rec> basis;
  int* Nc = nullptr;            // class sizes or null
  int* No = nullptr;
  int* Nv = nullptr;
};

void mbf_bf_basis(const mbf_bf_basis_args& a);

} // namespace talvero
