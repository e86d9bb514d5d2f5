// Sorting of the fitted masked orbitals by energy and their report: the
// geometry with the centroids as dummy atoms, the rows, the normalised
// masked orbitals and their atom populations, their overlap and Fock
// matrices, the energy lost against the lowest eigenvectors of F and the
// bond tables of both densities. Collective; data and prints on the master.
#pragma once

namespace talvero {

// e_i = d_i^T F d_i of the normalised masked rows; the orbitals sorted by
// ascending e (selection sort, the first smallest moved forward), the rows
// of B, e and the centroids b permuted together.
void mbfx_sort_masked_orbitals(const double* F, double* B, double* e, double* b,
                               const double* R, const int* offs, double a, double d, int nblk,
                               int m);

// The report of the m orbitals (rows of B, centroids b; Z the atomic
// numbers). Returns dE = sum_i Phi_ii - (sum of the m lowest eigenvalues of
// F) on the master.
double mbfx_masked_orbital_report(const double* F, const double* B, const double* b,
                                  const double* R, const int* Z, const int* offs, double a,
                                  double d, int nblk, int m);

} // namespace talvero
