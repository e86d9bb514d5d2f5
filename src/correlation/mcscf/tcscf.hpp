// Two-configuration SCF of a closed-shell molecule: two electrons in the
// highest occupied and the lowest virtual orbital over a doubly occupied
// core. One integral pass fills the core mean field and the matrices of the
// three active pairs (aa, ba, bb); the small CI of the pair, its natural
// orbitals and the rotation of the pair matrices by the same 2 x 2 rotation
// give the energies in the rotated orbitals without a second pass.
//
// Records (master): "mc.Dnnc" the packed core density sum_c c c^T; "mc.Fnnc"
// the packed two-electron part G of the core Fock matrix, then F = h + G;
// "mc.Rnnoo" the packed matrices (mu nu|aa), (mu nu|ba), (mu nu|bb) side by
// side; "mc.Rnono" the N x N matrices (mu a|nu a), the symmetrised
// ((mu b|nu a) + (mu a|nu b)) / 2 and (mu b|nu b).
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

// Collective. Fills "mc.Dnnc" from the first ncore orbitals of "Ca" and, in
// one pass over the stored integral record, "mc.Fnnc" (G of the core
// density) and the pair records of the orbitals ncore and ncore + 1; the
// master allocates the four records beforehand.
void corr_tcscf_integrals(record_name<mixed_layout> eri, int N, int ncore);

// Master (other processes return at once): e1 = 2 Tr(h D), e2 = Tr(G D)
// from the packed one-electron record, the core Fock record (holding G) and
// the core density record; the core Fock record becomes G + h.
void corr_tcscf_core_energy(const char* fock, const char* one_electron, const char* density,
                            double* e1, double* e2, int N);

// Master: Hact = Cact^T F Cact (packed 2 x 2: aa, ba, bb) and Ract (packed
// 3 x 3 over the pairs: element (X, Y), Y <= X, at X(X + 1)/2 + Y is the
// element of pair Y of Cact^T J_X Cact), Cact the orbitals ncore and
// ncore + 1 of the orbital record, J_X the pair matrices of `pairs`.
void corr_tcscf_active_hamiltonian(const char* fock, const char* pairs, const char* orbitals,
                                   double* Hact, double* Ract, int N, int ncore);

// Master: the active pair of the orbital record becomes Cact Xrot (a' = x0 a
// + x1 b, b' = x2 a + x3 b; Xrot column-major), and both pair records are
// carried to the new pairs by the 3 x 3 pair transformation of Xrot.
void corr_tcscf_rotate_active_pair(const char* pairs, const char* pairs_full,
                                   const char* orbitals, const double* Xrot, int ncore, int N);

// The CI of two electrons in the active pair from Hact (3) and Ract (6),
// packed as above: the three singlet roots ascending in e[0..2] and the
// triplet in e[3]; the singlet vectors over (aa, (ab + ba)/sqrt 2, bb) in T
// (vector k at 3 k); the lowest singlet's active density in D (packed 2 x 2)
// and its natural orbitals in X (2 x 2, column-major) with the occupations
// descending in d.
void dci_two_by_two_ci(const double* Hact, const double* Ract, double* e, double* T, double* D,
                       double* d, double* X);

// Collective. Two-configuration SCF with the first ncore orbitals of "Ca"
// doubly occupied and the next two active: the CI of the pair, the pair
// turned into the natural orbitals of the lowest singlet (written to "Ca"),
// and the CI once more. Returns the lowest singlet energy in the rotated
// orbitals (every process).
double corr_tcscf_step(record_name<mixed_layout> eri, double e_nuc, int N, int ncore);

} // namespace talvero
