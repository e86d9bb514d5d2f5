// The reference determinant of the level-truncated CI (first na alpha and nb
// beta active orbitals occupied): its Fock matrices and energy, and the
// division of a CI block by orbital-energy differences.
#pragma once

namespace talvero {

// Master only (other processes return at once): packed Fa, Fb and the
// reference's electronic energy from the packed h and the (ij|kl) packed
// twice.
void dci_reference_fock(double* Fa, double* Fb, double* energy, const double* h,
                        const double* eri, int na, int nb, int n);

// Collective. Master's out += in / (D - shift) over block (p, q), D the sum
// of particle minus hole Fock diagonals of each determinant.
void dci_block_divide_by_diagonal(double* out, const double* in, const double* Fa,
                                  const double* Fb, int na, int nb, double shift, int n, int p,
                                  int q);

} // namespace talvero
