// Closed-shell RI-MP2 of the small-system path from arrays in memory.
#pragma once

namespace talvero {

// B the three-index integrals, (P|mn), m >= n, at (m(m+1)/2 + n) naux + P;
// M the packed inverse metric (naux x naux); C the orbitals (orbital k at
// C + k N) with energies e; Na doubly occupied orbitals, every one
// correlated. (ia|jb) = sum_PQ (ia|P) M(P, Q) (Q|jb). Prints the pair
// energies "E(i,j)" (i >= j, both orders summed) and "E2"; adds E2 to
// *energy and returns it.
double lri_small_rimp2(const double* B, const double* M, const double* C, const double* e,
                       double* energy, int N, int Na, int naux);

} // namespace talvero
