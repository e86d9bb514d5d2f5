// Block-rotation solver runs: the Fock matrix is diagonalised and its exact
// orbitals reported, then the sub-code selects one of the orbital-rotation
// solvers of the suite (rotation and normalised-orbital objectives, Newton
// and conjugate-gradient solvers, their finite-difference checks, the pair
// fit, the pair diagnostics, or a conjugate-gradient search over all pair
// rotations), weighted by the penalty values; some runs end with a closing
// report of the orbitals found against the exact occupied energy.
#pragma once

namespace talvero {

// F: packed n x n Fock matrix (n = offs[nblk]), read on the master only;
// offs, penalty (p0 .. p4; p4 unused), No (0 < No < n), nblk and the
// sub-code k are the same on every process. Sub-codes: 0 rotation-objective
// check; 2 Newton and 3 conjugate-gradient rotation runs on the occupied,
// virtual and all orbitals; 4 Newton and 5 pair-rotation search from the
// identity, with the closing report; 7, 8 normalised-objective checks; 9, 10
// Newton and 11, 12, 14 conjugate-gradient normalised-orbital runs; 16 pair
// fit; 32 pair diagnostics; any other only the exact orbitals. Collective.
void mbfx_rotation_solver_runs(const double* F, const int* offs, const double* penalty, int No,
                               int nblk, int k);

} // namespace talvero
