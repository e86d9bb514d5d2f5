// HF2: a Hartree-Fock calculation in which the occupied orbitals mix only
// with the valence space (the atoms' core and valence functions), and the
// second-order energy of their coupling to the rest of the basis,
// E2 = E2o (doubly occupied) + E2s (singly occupied), over the stored AO
// integrals.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct lri_hf2_args {
  record_name<mixed_layout> integrals{}; // stored AO integral record
  double threshold = 1e-6;         // on the largest orbital-gradient element
  double e_nuc = 0.0;              // constant energy term (master)
  int na = 0, nb = 0;              // occupied alpha and beta orbitals (restricted, na >= nb)
  int nc = 0;                      // core orbitals
  int nv = 0;                      // valence functions besides the core ones
  int nbf = 0;
  int iterations = 64;             // cycle limit of the valence SCF
  int gradient = 0;                // closed shell: also the orbital response
};

struct lri_hf2_result {
  double energy = 0.0; // valence SCF plus E2 (every process)
  double e2o = 0.0, e2s = 0.0;
};

// Collective. Reads "S", "H", "n_cov" (core, valence, other functions) and
// "n_o1" (atomic occupations); rewrites "Ca", "ea", "Da", "Db", "D", "Fa",
// "Fb" and "FJ". Prints the start energy, the cycles and the energy parts.
// With gradient: then the orbital response (hf2_response.hpp), which writes
// "D" and "W" and rewrites the integral record as the two-particle density.
lri_hf2_result lri_hf2(const lri_hf2_args& a);

} // namespace talvero
