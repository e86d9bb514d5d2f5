// Developer check of the fitted three-centre blocks against the potential
// of the third atom computed directly over the Gaussian functions.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

// The atoms of a three-centre check: positions (bohr) and element blocks of
// the pair (i, j) and the third atom k.
struct nddo_three_centre_atoms {
  const double* Pi;
  const double* Pj;
  const double* Pk;
  const nddo_atom_type_rec* ei;
  const nddo_atom_type_rec* ej;
  const nddo_atom_type_rec* ek;
};

// Prints "(%d,%d;%d)" (atomic numbers), then for the given positions and
// for the standard orientation (i at (0, 0, R/2), j at (0, 0, -R/2), k at
// (rho, 0, z), same distances) the positions, the distances and, for the
// set pairs oo, vo, ov, vv, "Foo:" and the directly computed block,
// "max(oo)=%12.10lf" (largest |fitted - direct|) and the difference block.
// Returns the largest of the eight maxima.
double nddo_three_centre_fock_test(const nddo_three_centre_atoms& atoms,
                                   const nddo_triple_rec& triple);

} // namespace talvero
