// Fock matrix of the QM model projected onto the primary set: from the
// orbitals of the combined set (n functions, the nb primary ones first;
// orbital k in column k, the first n_o occupied) a set of nb orthonormal
// functions Y is built: the primary functions projected onto the occupied
// space plus the virtual combinations best represented in the primary set,
// Loewdin-orthonormalised; out = Y^T F Y (packed nb x nb).
#pragma once

namespace talvero {

// A virtual space without enough primary weight, or occupied orbitals whose
// primary parts are dependent, stop the run with a message.
void qm_project_fock(double* out, const double* F, const double* K, int no, int nb, int n);

} // namespace talvero
