// Entry points of the SCF, density-fitting and low-scaling RI subsystems
// that the task dispatcher and the evaluation routine call.
#pragma once

namespace talvero {

// GUESS task and first evaluation: builds and stores the starting orbitals.
void scf_initial_guess();
// Spherical-atom SCF for the atoms of the molecule.
void scf_atomic_calculations(int mode);
// FRAGMENT_GUESS: fragment analysis of the atomic guess.
void lri_fragment_guess_analysis();
// D1FIT task: density fit to the auxiliary basis.
void scf_d1fit_task();
// FUNCTIONAL task: density fit with potential fit.
void scf_functional_fit_task();
// RITEST task: errors of the fitted diagonal integrals.
void ri_test_diagonal_errors();
// RIOPT task: optimisation of the auxiliary basis.
void ri_opt_task();
// DFT/SCF job driver for the density-functional theory words.
void scf_dft_job(const char* theory, const char* print, int four, int mode);
// Packed density C C^T of the first k columns of the n x n coefficient record.
void scf_density_build(const char* density, const char* second, const char* coefficients, int n,
                       int k);

} // namespace talvero
