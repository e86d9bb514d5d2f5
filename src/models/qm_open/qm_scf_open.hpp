// Open-shell SCF of the QM model (theory QM_N3): unrestricted, restricted
// open-shell and restricted closed-shell orbitals over the first function
// set, optimised by diagonally preconditioned BFGS steps in the orbital
// rotations, then the dipole and the nuclear gradient of the last pass.
#pragma once

#include "models/qm_params/qm_control.hpp"
#include "models/qm_params/qm_record.hpp"

namespace talvero {

// Collective. E, grad (3 natoms) and dipole (3) are outputs on the master;
// C (n x n per spin set) and e (n per set) are in-out on the master (start
// != 0: C holds usable start orbitals). coords, field (3), Z, qmdata and
// qmctrl are the same on every process. restricted: 1 restricted (open or
// closed shell), 0 unrestricted. Bad input stops the run with a message;
// print > 99 hands the final Fock matrix to the minimal-basis Fock
// analysis and ends the run. Returns whether the orbitals converged (the
// same on every process); the last pass's results are set either way.
bool qm_scf_open(double* E, double* grad, double* dipole, double* C, double* e, const double* coords,
                 const double* field, const int* Z, const qmdata_rec* qmdata, const qmctrl_rec* qmctrl, int natoms,
                 int charge, int mult, int restricted, int start);

} // namespace talvero
