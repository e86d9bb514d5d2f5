// Kernels of the full determinant space: every alpha string of n orbitals
// with na electrons times every beta string with nb electrons. Determinant
// (alpha rank ia, beta rank ib) has index ia + Fa ib and stands for its alpha
// creation operators in ascending orbital order followed by its beta ones.
// h is the packed active one-electron operator (n(n+1)/2), g the active
// integrals (ij|kl) packed twice; no constant energy enters.
#pragma once

#include <cstdint>

namespace talvero {

// Occupied orbitals of every determinant in index order: na alpha then nb
// beta orbitals per determinant, F (na + nb) ints. One process, no
// communication.
void dci_full_determinant_list(int* list, int na, int nb, int n);

// Collective. Master's diag receives H_II for every determinant.
void dci_full_diagonal(double* diag, const double* h, const double* g, int na, int nb, int n);

// Collective. Master's sigma += H c; coefficients of magnitude 1e-15 or less
// are skipped.
void dci_full_sigma(double* sigma, const double* c, const double* h, const double* g, int na,
                    int nb, int n);

// Collective. Master's D1 (packed, n(n+1)/2) and D2 (packed twice) receive
// the densities of the vectors c1 and c2 symmetrised over the two:
// D1_pq = 1/2 <c1|E_pq + E_qp|c2>, D2 one half of the spin-summed
// two-particle density averaged over the index orderings that share an
// element, so that the sum over all ordered indices of h_pq D1_pq +
// (pq|rs) D2_pqrs is 1/2 (c1 H c2 + c2 H c1). Determinants with
// |c1_I| + |c2_I| <= 1e-15 are skipped.
void dci_full_density(const double* c1, const double* c2, double* D1, double* D2, int na,
                      int nb, int n);

// Collective. The same densities with the one-particle density split by
// spin: Da + Db = D1 of dci_full_density. c1 == c2 (on the master) forms
// the state density with half the work.
void dci_full_spin_density(const double* c1, const double* c2, double* Da, double* Db,
                           double* D2, int na, int nb, int n);

// Collective. The same densities for a symmetric matrix D over the full
// space (packed, F(F+1)/2, read on the master): sum over all ordered indices
// of h D1 + (pq|rs) D2 equals the trace of H D. D = c c^T gives the state's
// densities.
void dci_full_matrix_density(const double* D, double* D1, double* D2, int na, int nb, int n);

// Collective. Master's H (packed, F(F+1)/2) receives the Hamiltonian
// matrix; active orbital i takes its integrals as orbital i + o of h and g,
// which cover n + o orbitals.
void dci_full_hamiltonian_matrix(double* H, const double* h, const double* g, int o, int na,
                                 int nb, int n);

// Collective. Master's matrix (packed, F(F+1)/2) receives S^2.
void dci_full_spin_square_matrix(double* matrix, int na, int nb, int n);

// Collective. values[j] = <C_j|S^2|C_j> of the M vectors (M F doubles) on the
// master.
void dci_full_spin_square_values(double* values, const double* vectors, int na, int nb, int n,
                                 int M);

} // namespace talvero
