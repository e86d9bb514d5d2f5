// Matrix kernels of one iteration of the four-component Dirac-Coulomb SCF:
// density, error matrix, DIIS extrapolation, diagonalisation in the basis of
// the current spinors (or of an orthogonaliser built from the overlap) and
// the energy-weighted density.
//
// Storage: complex numbers as (real, imaginary) pairs; Hermitian matrices of
// dimension ns packed as in numeric/linear_algebra/complex_matrix.hpp (ns(ns+1)/2 complex
// numbers); a spinor matrix holds ns spinors of ns coefficients one after
// another (dense column-major), in ascending spinor energy, the occupied
// ones first. Every kernel works on the master only (other processes return
// at once); operands are read from and results written to named records.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// D = Z_occ Z_occ^H over the first nel spinors of record Z.
void scf_dc4_density(const char* D, const char* Z, int nel, int ns);

// Error matrix E = Z0^H (S D F - F D S) Z0, D = Z_occ Z_occ^H, formed as
// X' Y'^H - Y' X'^H with X' = Z0^H S Z_occ and Y' = Z0^H F Z_occ, packed into
// slot `slot` of the history record. *norm = the root of the sum of |E_ij|^2
// over the stored triangle (each off-diagonal pair once).
void scf_dc4_error(record_name<double> history, record_name<double> F, record_name<double> S, record_name<double> Z,
                   record_name<double> Z0, double* norm, int nel, int ns, int slot);

// F = sum_i w_i F_i over the first m slots (1 <= m <= 8) of the Fock history,
// w from the error overlaps B_ij = Re <G_i|G_j>; prints "w:" and the weights.
void scf_dc4_diis(const char* G_history, const char* F_history, const char* F, int ns, int m);

// With X the spinors of record Z: X^H F X = V diag(e) V^H (e ascending);
// writes Z = X V and e; prints "e:" and the energies.
void scf_dc4_diagonalize(const char* F, const char* Z, const char* e, int ns);

// The same with X = U s^-1/2 from S = U diag(s) U^H (S positive definite).
void scf_dc4_diagonalize_orth(const char* F, const char* S, const char* Z, const char* e, int ns);

// W = sum over the first nel spinors of (-e_i) c_i c_i^H.
void scf_dc4_weighted_density(const char* W, const char* Z, const char* e, int nel, int ns);

} // namespace talvero
