// Orbital response of the closed-shell HF2 energy for its analytic gradient:
// the valence-space SCF is stationary only in its own rotations (occupied
// with valence virtual), so the second-order outer-space energy needs a
// Z-vector in those rotations; the remaining orbital dependence (core,
// valence and outer spaces fixed by the basis functions) goes back to the
// overlap through the block Lagrangian.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

struct hf2_response_args {
  record_name<mixed_layout> integrals{}; // stored AO integral record (rewritten)
  double threshold = 1e-9;         // on the largest residual element
  int iterations = 64;             // conjugate-gradient step limit
  int na = 0, nb = 0;              // occupied alpha and beta orbitals (core included)
  int nc = 0;                      // core orbitals
  int nv = 0;                      // valence functions besides the core ones
  int nbf = 0;
};

// Collective, closed shell. Reads "Ca", "Fa", "Da" (the valence SCF), "D1a"
// (the outer-space response density: E2 = 2 Tr(Fa D1a)) and "Y" (the
// derivative of E2 by the orbitals at fixed Fock matrix, columns from nc).
// Writes "D" (relaxed total density), "Da" (relaxed per-spin density), "W"
// (energy-weighted density, overlap term of the gradient) and rewrites the
// integral record as the two-particle density of the gradient stage.
void lri_hf2_orbital_response(const hf2_response_args& a);

// Collective, restricted open shell (na > nb): the same with the spin
// densities "Da", "Db", Fock matrices "Fa", "Fb" and response densities
// "D1a", "D1b" (E2 = Tr(Fa D1a) + Tr(Fb D1b)); the rotations are the
// occupied with the valence virtual and the singly with the doubly occupied
// orbitals. Also writes the relaxed "Db".
void lri_hf2_orbital_response_open(const hf2_response_args& a);

} // namespace talvero
