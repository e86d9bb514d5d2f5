// Further per-atom analyses of the polarised-function family, for
// developer use (no report step calls them): the mean of every shell's
// component values, the weight of vectors in the atoms' valence
// functions, an occupancy-weighted symmetric orthonormalisation and a
// per-bond analysis of atom-pair blocks in a bond-aligned frame. Per-atom
// tables: n_l[A] (shells per l), lmax[A]; AO order atom by atom, l
// ascending, shell by shell, 2l+1 components each.
#pragma once

#include "analysis/mbf/element_blocks.hpp"

namespace talvero {

// x (one value per AO function): the 2l+1 values of every shell replaced
// by their mean (s shells unchanged).
void mbf_average_over_components(double* x, const int* const* n_l, const int* lmax, int count);

// Serial. out_k (a values) = sum over atoms A of sum over the first
// (function count of o) columns m of the expansion of A's blocks Cat (o_l
// columns per l first) of (m . v_k,A)^2, v_k,A the rows of atom A of column
// k of V (N x a).
void mbf_atom_weights(double* out, const double* V, const mbf_block_table& Cat,
                      const int* const* n_l, const int* const* o_l, const int* lmax, int count,
                      int a);

// Collective (data on the master). Ten passes from w = 1: T = W S W (W =
// diag w), Z = T^(-1/2) W, D = diag(Z^T M Z) with M = S P S, D scaled to
// mean 1 and averaged over every shell's components; prints "p:" with D - w
// and sets w = D; then "w:" with w and "C:" with Z (N x N). S, P packed.
void mbf_weighted_symmetric_orthonormalize(double* Z, const double* S, const double* P,
                                           const int* const* n_l, const int* lmax, int count);

// Serial. For every atom pair a < b (1-based in the heading " bond %2d
// %2d: L=%d,%d N=%d,%d"): the a-b blocks of the four packed matrices
// (printed " Da:", " Db:", " Ha:", " Hb:"), rotated into the frame of R_a -
// R_b by the real solid-harmonic rotations of every shell; " Pi:", " Pj:"
// of P = Da + Db (P P^T, P^T P); their eigenpairs, descending ("si:", "Bi:",
// "sj:", "Bj:"), and the four blocks in those bases. Shells up to l = 3.
// first: the index of atom 0's first function in the matrices.
void mbf_bond_analysis(const double* Da, const double* Db, const double* Ha, const double* Hb,
                       const double* R, const int* const* n_l, const int* lmax, int first,
                       int count);

} // namespace talvero
