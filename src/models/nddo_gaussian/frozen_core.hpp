// Frozen-core terms of the NDDO model over the Gaussian atom functions: for
// functions of half-atoms A and B and the core of a third atom C, the
// Coulomb potential of its doubly occupied core functions, their exchange,
// and its semi-local pseudopotential; and the energy of one atom's
// spherical valence density in the complete field of another atom.
//
// Result blocks: n_A x n_B, A's index fastest (element (nu, mu) at nu n_A +
// mu); with deriv 1 six blocks instead: d/dA x, y, z, then d/dB x, y, z
// (the derivative with respect to C is minus their sum). The blocks are
// cleared first.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

struct nddo_core_term_args {
  const double* posA;
  const double* posB;
  const double* posC;
  const nddo_atom_type_rec* atomA;
  const nddo_atom_type_rec* atomB;
  const nddo_atom_type_rec* atomC;
  int setA = 0, setB = 0;
  int deriv = 0;
};

// 2 sum over the core functions c of C and their components m of (mu nu|c_m c_m).
void nddo_core_coulomb_matrix(double* out, const nddo_core_term_args& args);
// -sum over c and m of (mu c_m|nu c_m).
void nddo_core_exchange_matrix(double* out, const nddo_core_term_args& args);
// Semi-local pseudopotential of C (channels l = 0 ... lcore), by a 48-point
// radial rule and the angular projections of the functions about C.
void nddo_ecp_matrix(double* out, const nddo_core_term_args& args);

// out[0] = sum over the o functions mu of A of occ_mu M_mu,mu, M the
// one-centre matrix of A in the field of the other atom (attraction of its
// nuclear charge, its core Coulomb and exchange, its projector or
// pseudopotential); deriv 1: out[0..2] the derivative with respect to A.
void nddo_atom_in_field_energy(double* out, const double* posA, const double* posC,
                               const nddo_atom_type_rec* atomA, const nddo_atom_type_rec* atomC,
                               int deriv);

} // namespace talvero
