// Explicit Hamiltonian elements relative to the reference energy of the
// level-truncated CI, from the reference Fock matrices (Fa, Fb packed) and
// the active integrals (ij|kl) packed twice.
#pragma once

namespace talvero {

// Collective. Master's out receives <D|H|D> - E_ref of every determinant of
// block (p, q) in storage order.
void dci_block_diagonal(double* out, const double* fock_alpha, const double* fock_beta,
                        const double* eri, int na, int nb, int n, int p, int q);

// Master only. out (packed, S(S+1)/2, S = na(n-na) + nb(n-nb)) receives
// H - E_ref over the single replacements of the reference: alpha i -> na+a at
// i(n-na) + a, then beta j -> nb+b at na(n-na) + j(n-nb) + b.
void dci_singles_matrix(double* out, const double* fock_alpha, const double* fock_beta,
                        const double* eri, int na, int nb, int n);

// Singlet CI of two electrons in the orbitals a, b: h = (h_aa, h_ab, h_bb),
// r = ((aa|aa), (ab|aa), (ab|ab), (bb|aa), (bb|ab), (bb|bb)). E receives the
// three singlet energies ascending and the triplet energy, T the 3 x 3
// vectors over (aa, bb, open-shell singlet), X the natural orbitals of the
// lowest state, larger occupation first. Prints its results.
void dci_two_orbital_ci(const double* h, const double* r, double* E, double* T, double* X);

} // namespace talvero
