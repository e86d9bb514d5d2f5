// Exact two-electron integrals over the Gaussian atom functions of the NDDO
// model (gauss_sets.hpp): blocks of four half-atoms, the pair-packed 8-fold
// symmetric supermatrix of a molecule (pair index P = p(p+1)/2 + q, p >= q;
// element (P, R) at P(P+1)/2 + R, P >= R) and the gradient contraction with
// a two-particle density in that layout.
#pragma once

#include "models/nddo/nddo_data_record.hpp"

namespace talvero {

// (AB|CD) of four half-atoms (set 0 o, 1 v): element (a, b, c, d) at a +
// nA (b + nB (c + nC d)); deriv 1 gives 12 slices instead, d/dA x, y, z,
// d/dB, d/dC, d/dD. same_ab keeps only l_A = l_B, same_cd l_C = l_D, same_ac
// l_A = l_C, same_bd l_B = l_D; the shell combinations left out stay 0.
struct nddo_gauss_eri_args {
  const double* pos[4];
  const nddo_atom_type_rec* atom[4];
  int set[4] = {0, 0, 0, 0};
  int deriv = 0;
  int same_ab = 0, same_cd = 0, same_ac = 0, same_bd = 0;
};
void nddo_gauss_eri_block(double* out, const nddo_gauss_eri_args& args);

// The supermatrix S of n atoms, every element written: k = 0 over the o
// sets, k >= 1 over o and v sets with the integrals of more than k v
// functions set to 0.
void nddo_eri_full_packed(double* S, const double* coords, const nddo_atom_type_rec* const* atoms,
                          int n, int k);

// grad (not cleared) += d/dR of the sum over all index quadruples of G_pqrs
// (pq|rs), G fixed in the supermatrix layout of the same n and k.
void nddo_eri_full_packed_grad(const double* G, double* grad, const double* coords,
                               const nddo_atom_type_rec* const* atoms, int n, int k);

// Integrals with rows of one-centre o pairs and columns of all o pairs, and
// the distributed form over neighbouring pairs: not available in this
// version; each prints what is missing and stops the run (the first returns
// at once for n <= 0; the distributed one only when this process owns an
// atom with a neighbour flag set).
void nddo_eri_onecentre_rows(double* V, const double* coords,
                             const nddo_atom_type_rec* const* atoms, int n);
[[noreturn]] void nddo_eri_onecentre_rows_grad(const double* W, double* G, const double* coords,
                                               const nddo_atom_type_rec* const* atoms, int n);
void nddo_eri_pair_onecentre_dist(double* V, const double* coords,
                                  const nddo_atom_type_rec* const* atoms, const int* neighbours,
                                  const int* owner, int n);
[[noreturn]] void nddo_eri_pair_onecentre_dist_grad(double* V, double* Gx, const double* coords,
                                                    const nddo_atom_type_rec* const* atoms,
                                                    const int* neighbours, const int* owner,
                                                    int n);

} // namespace talvero
