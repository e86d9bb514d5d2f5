// Pair-penalty localisation of the orbitals of one minimal-basis Fock
// matrix (type codes 1200 - 1299): the matrix is diagonalised, then by the
// sub-code the occupied orbitals are localised by Jacobi sweeps over the
// atom and shell blocks (0), the derivatives of the pair-distance objective
// are checked (1), or the objective is minimised by the rotation Newton
// solvers: occupied and virtual orbitals apart, then all together under the
// occupied energy (2), or from the basis functions under the off-diagonal
// Fock term, then under the occupied energy (3). Other sub-codes print the
// eigen-decomposition and the pair weights only.
#pragma once

namespace talvero {

// F: packed n x n Fock matrix (n = offs[nblk]), read on the master only. R:
// atom positions (3 per atom, bohr). penalty: the weights, the first being
// the weight w of the pair penalty; distance: the radius r0 and width r1 of
// the atom-pair switch (r0 <= 0: no penalty). No (occupied orbitals), nblk
// and sub are the same on every process. Collective: all processes call it.
void mbfx_pair_localization_driver(const double* F, const double* R, const int* offs,
                                   const double* penalty, const double* distance, int No,
                                   int nblk, int sub);

} // namespace talvero
