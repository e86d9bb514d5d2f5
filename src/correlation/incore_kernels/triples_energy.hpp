// Non-iterative closed-shell triples energies from singles and doubles
// amplitudes, one occupied triple (i, j, k <= j) at a time without storing a
// triples array. Layouts: t1[i][a], t2[i][j][a][b], f[i][a] (ov Fock block),
// Foo, Fvv (only their diagonals are read), K = Rvvoo[i][j][a][b], O =
// Rvooo[i][j][k][a], V = Rvvvo[i][a][b][c]. W[a][b][c] is the connected
// triples quantity of the triple, antisymmetric in b and c; with D = F_ii +
// F_jj + F_kk - F_aa - F_bb - F_cc, w = 1 for j = k and 2 otherwise and
// A(X) = X[a][b][c] - X[c][b][a] - X[b][a][c]:
//   Eaab = sum w W^2 / (4 D), Eaaa = sum w A(W)^2 / (36 D),
// and the energy is 2 Eaab + 2 Eaaa. A zero denominator where the numerator
// is not zero stops the run with a message naming the orbitals.
#pragma once

namespace talvero {

// Fourth-order triples energy E(4)T: W from the doubles, the first-order
// singles and the ov Fock block. Prints "Eaaa=%12.8lf\nEaab=%12.8lf\n".
// Work space Nv^3 doubles.
void ick_energy_t3_mp4(const double* t1, const double* t2, const double* f, const double* Foo,
                       const double* Fvv, const double* K, const double* O, const double* V,
                       double* energy_out, int No, int Nv);

// Triples energy of the doubles (*e32_out, W from t2 alone) and its cross
// term with the singles part U (*e31_out, W U in place of W^2); for converged
// CCSD amplitudes their sum is the (T) correction. Prints the Eaaa32, Eaab32,
// Eaaa31 and Eaab31 lines. Work space 2 Nv^3 doubles.
void ick_energy_t3_doubles_singles(const double* t1, const double* t2, const double* Foo,
                                   const double* Fvv, const double* K, const double* O,
                                   const double* V, double* e32_out, double* e31_out, int No,
                                   int Nv);

} // namespace talvero
