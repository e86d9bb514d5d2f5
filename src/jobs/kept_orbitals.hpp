// The converged orbitals of a multiconfiguration reference carried from one
// evaluation of a job to the next (optimisation steps, the displacements of
// a Hessian by differences, path points). Each evaluation starting from the
// Hartree-Fock orbitals of its own geometry could pick another active space
// or another stationary point of the same one wherever the order of the
// Hartree-Fock orbitals or the path of the orbital steps changes; from the
// orbitals of the last evaluation every evaluation of the job follows one
// solution, on any number of processes.
#pragma once

#include "jobs/correlated_common.hpp"

namespace talvero::correlated {

// Master: the record of the kept orbitals exists before the integral records
// are made when the reference of the plan is a CAS-SCF or MCSCF (made once,
// at the first such evaluation; the later ones rewrite it in place).
void kept_orbitals_reserve(const Settings& c, const Plan& p);

// Master: after the first evaluation of the job, "Ca" receives the orbitals
// the last evaluation kept for the same active space (the driver
// orthonormalises them in the overlap of the new geometry) and the result is
// 1; otherwise "Ca" keeps the Hartree-Fock orbitals and the result is 0.
int kept_orbitals_start(const Settings& c, const CasSettings& m);

// Master: the converged orbitals of "Ca" are kept for the next evaluation.
void kept_orbitals_keep(const Settings& c, const CasSettings& m);

} // namespace talvero::correlated
