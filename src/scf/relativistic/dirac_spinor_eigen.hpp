// Eigen step of the four-component test SCF: the Dirac-type eigenproblem
// over separate large- and small-component functions (n each), solved as a
// real spin-free problem of size 2n followed by a complex Hermitian problem
// of size 4n in the basis of the spin-free solutions with spin.
//
// Packed real matrices hold the lower triangle (element (i, j), i >= j, at
// i(i+1)/2 + j); the antisymmetric spin-orbit blocks use storage code 2 of
// numeric/linear_algebra/matrix_storage.hpp.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// H (packed Hermitian 2N x 2N, complex element (r, c), r >= c, at
// r(r+1)/2 + c) from the N spin-free energies e and the antisymmetric
// blocks A, B, K (packed, code 2) over the spin-free orbitals: alpha-alpha
// E - iA, beta-beta E + iA, beta-alpha -(K + iB).
void scf_spin_orbit_hermitian(double* H, const double* e, const double* A, const double* B,
                              const double* K, int N);

// Records: fock = five packed blocks (V_LL, W, then the spin-orbit blocks
// A, B, K); coupling = n x n column-major large-small block P; metric = S_L
// and S_S packed. Writes 4n spinors of 4n complex components (alpha large,
// alpha small, beta large, beta small) and their 4n energies, the 2n
// electronic (positive-energy) solutions first, each half ascending; prints
// "e:" and the electronic energies. c: the speed of light. Collective; the
// master does the work.
void scf_dirac_spinor_eigen(record_name<double> fock, record_name<double> coupling, record_name<double> metric,
                            record_name<double> spinors, record_name<double> energies, int n, double c);

// The same over one set of n functions: fock = four packed blocks (the
// spin-free block F, then the spin-orbit blocks A, B, K, packed code 2),
// kinetic and metric packed. The spin-free problem X^T (F + T) X (X the
// canonical orthogonaliser of the metric) gives n orbitals; the 2n x 2n
// Hermitian matrix of scf_spin_orbit_hermitian over them gives 2n spinors
// of 2n complex components (alpha n, then beta n), ascending, written with
// their energies. Prints "e:" and the spin-free energies, then "e:" and the
// spinor energies. Collective; the master does the work.
void scf_two_component_spinor_eigen(record_name<double> fock, record_name<double> kinetic,
                                    record_name<double> metric, record_name<double> spinors,
                                    record_name<double> energies, int n);

// The two-component run over the n functions of "Basis": makes "df4.C"
// (2n spinors), "df4.e" (2n energies), "df4.S", "df4.T" (one packed block
// each), "df4.V" and "df4.F" (four packed blocks each) on the master when
// absent, fills them with the spin-block Fock build of the fit coefficients
// "fa" (no density, no grid; threshold 1e-16) and runs the two-component
// eigen step on them. Stops the run (status 1) when "fa" is missing.
// Collective.
void scf_two_component_test();

} // namespace talvero
