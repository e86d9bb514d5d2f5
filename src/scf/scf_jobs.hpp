// Entry points of the SCF, density-fitting and low-scaling RI subsystems
// that the task dispatcher and the evaluation routine call.
#pragma once

#include "scf/hf/initial_guess.hpp"
#include "scf/ri/ri_tests.hpp"

namespace talvero {

// Spherical-atom SCF for the atoms of the molecule (scf/atom/atomic_calculations).
void scf_atomic_calculations(int print);
// FRAGMENT_GUESS: fragment analysis of the atomic guess.
void lri_fragment_guess_analysis();
// RIOPT task: optimisation of the fit basis (ri_fit_basis_optimise).
void ri_opt_task();

} // namespace talvero
