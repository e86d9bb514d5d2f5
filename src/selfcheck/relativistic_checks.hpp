// Developer checks of the relativistic one-electron matrices and of the
// two-component (spinor) Fock and fitted-Coulomb routines. Each loads
// "Molecule" and "Basis" (the last two also the fit basis "Basis2"), is
// called by every process together, and computes and prints on the master.
// None ends the run: the caller ends it through the run's normal end, or
// through run_stop_all when a check reports a failure.
#pragma once

namespace talvero {

// Largest deviation a spinor check accepts, relative to max(1, the largest
// magnitude it compares).
inline constexpr double kSpinorCheckTolerance = 1e-9;

// The one-electron Dirac spectrum over separate large- and small-component
// functions: the metric ratio "s=", the spin-free solutions "e:" and "C:",
// the spin-orbit blocks over them "Vz:", "Vx:", "Vy:", and the spinor
// levels "e(i)=" with their vectors, the electronic half first.
void test_dirac_one_electron_spectrum();

// The two-component Fock matrix (kinetic operator, nuclear potential and
// the fitted Coulomb matrix of the coefficients "fa") in the orthonormal
// spinor basis, and in the basis of its eigenvectors, where it must be
// diagonal; prints "F:", "F:", "e:" and the largest off-diagonal or
// diagonal deviation "max=". Returns 1 when that exceeds tolerance; stops
// the run (status 1) when "fa" is missing.
int test_spinor_fock_check(double tolerance = kSpinorCheckTolerance);

// The two-component run over the real functions (scf_two_component_test:
// "df4.S", "df4.T", "df4.V", "df4.F", the spinors "df4.C" and energies
// "df4.e" from the fit coefficients "fa"), then the spinor Fock check of
// the same operators over the two-spinors; returns the check's verdict.
int scf_df4_run(double tolerance = kSpinorCheckTolerance);

// The fitted-Coulomb right-hand sides of unit densities on the elements
// (a, j), a < min(2N, 15), against the Coulomb matrices of the single fit
// functions: per element "i,j=" and the fit-function rows (d of the real
// density, d of the imaginary one, Re and Im of J_P(a, j)); then the
// largest |d_P - Re Tr(D J_P)| as "max=". Returns 1 when that exceeds
// tolerance.
int test_spinor_coulomb_fit_check(double tolerance = kSpinorCheckTolerance);

} // namespace talvero
