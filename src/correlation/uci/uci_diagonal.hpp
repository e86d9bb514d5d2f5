// Diagonal of the unrestricted CI Hamiltonian block by block, and the Fock
// matrices of the reference determinant from one- and two-electron arrays
// (all orbitals active; layouts of uci_space.hpp).
#pragma once

namespace talvero {

// fock_a, fock_b (packed, n(n+1)/2) and the electronic reference energy E0
// from the packed one-electron arrays h_a, h_b. Master only (the other
// processes return at once); prints "Fa:" and "Fb:".
void uci_reference_fock_diagonals(double* fock_a, double* fock_b, double* E0, const double* h_a,
                                  const double* h_b, const double* eri_aa, const double* eri_bb,
                                  const double* eri_ab, int noa, int nob, int n);

// Diagonal elements minus E0 of every determinant of block (p, q), in the
// block layout. Collective: hole-string pairs are dealt over the processes
// and summed into the master's block (other processes leave theirs alone).
// Prints the tables "fp:", "fq:", "rpp:", "rqq:" and "rpq:" on the master.
void uci_diagonal_block(double* diag, const double* fock_a, const double* fock_b,
                        const double* eri_aa, const double* eri_bb, const double* eri_ab, int noa,
                        int nob, int n, int p, int q);

} // namespace talvero
