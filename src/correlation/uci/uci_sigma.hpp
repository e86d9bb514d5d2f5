// Hamiltonian of the unrestricted CI applied to a vector of the layout of
// uci_space.hpp, relative to the reference energy E[0].
#pragma once

#include "correlation/uci/uci_space.hpp"

#include <cstdint>

namespace talvero {

// Largest number of active orbitals per spin the determinant sigma handles
// (one 64-bit occupation word per spin).
inline constexpr int uci_max_active = 64;

// sigma (levels 0..L, overwritten) = (H - E[0]) v with v truncated at level L.
// Every determinant of v reaches the determinants connected to it by a
// single or double excitation of either spin and adds the Slater-Condon
// element, phased as the layout defines, into those of level L or below.
void uci_sigma_levels(const uci_operands_rec& op, const uci_space_rec& sp, double* sigma,
                      const double* v, int L);

// Diagonal of H - E[0] over the levels 0..L (overwritten).
void uci_diagonal(const uci_operands_rec& op, const uci_space_rec& sp, double* diag, int L);

// Block (p, q): x -= r / (D - E), D the sum of the particle minus the hole
// orbital energies (Fock diagonals) of each determinant. Blocks beyond the
// orbital counts are left alone.
void uci_denominator_update(double* x, const double* r, const double* fock_a,
                            const double* fock_b, int noa, int nob, double E, int nva, int nvb,
                            int p, int q);

} // namespace talvero
