// Far-density suppression: a correction U of the Fock matrix F on the far
// elements (the block pairs beyond the cut-off, mask <= 0) such that the
// density of the No lowest orbitals of F + U vanishes on those elements,
// found by Gauss-Newton steps with the first-order density response.
//
// Packed symmetric n x n matrices: element (i, j), i >= j, at
// k = i(i+1)/2 + j. A far list holds L such indices, ascending.
// Orbitals V: n vectors of length n one after another, occupied first.
#pragma once

namespace talvero {

// Serial. H (packed L x L): H[k1][k2] = sum over occupied o < No and virtual
// v >= No of a_k1(o, v) a_k2(o, v) / (e_o - e_v), with a_k(o, v) =
// V_v[j] V_o[i] + V_v[i] V_o[j] for the element (i, j) of far[k]. Zero when
// No = 0, No >= n or L = 0. A pair of equal energies has no finite term and
// is left out. A far index that is not an element of the lower triangle
// stops the run ("i>j").
void oos_density_response_matrix(double* H, const double* V, const double* e, const int* far,
                                 int L, int n, int No);

// Collective. At most 64 Gauss-Newton passes, each followed by the
// maximum-overlap assignment of the occupied set; stops one pass after the
// largest far density element drops to tol. Afterwards reports F in the new
// orbitals, localises the occupied and the virtual orbitals separately over
// the nblk atom blocks of off and reports F again. On the master: V holds
// the (localised) orbitals, e the eigenvalues of the last pass and D
// (packed) the density of its occupied orbitals.
void oos_far_density_suppress(double* V, double* e, double* D, const double* F,
                              const double* mask, const int* off, double tol, int n, int No,
                              int nblk);

} // namespace talvero
