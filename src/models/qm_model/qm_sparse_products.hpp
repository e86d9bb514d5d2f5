// Density products of the large-system path: the weights of the
// two-electron pair tensors held per neighbour entry (pair-packed blocks of
// one function space, qm_pair_packed_layout) in the energy, with the same
// convention as the dense products (qm_density_products.hpp):
//   entry (i, i): 8-fold over the pairs of i, 1/2 P_i (x) P_i once per
//                 unordered pair of pairs
//   entry (i, j): the pairs of j slow, those of i fast, P_j (x) P_i
// with pair weights w_p P_p (w = 2 off the diagonal). Every entry's block is
// written whole.
//
// Mixed forms: the weights of the mixed pair tensors in their own layout
// (qm_pair_2e_entry_tensor, mixed 1): entry (i, i) [i1i1|i1i2], entry
// (i, j) [i1i1|j1j2] then [j1j1|i1i2], each pair x mixed (i1's pair slow,
// then the other atom's first-set index, its second-set index fastest).
// They are the derivatives of 2 <X, Jm(P)> (Coulomb: 2 w_p P_i(p) X_j) and
// of 2x <X, Km(P)> (exchange), the terms linear in the cross density X of
// the energy over both sets, with Jm and Km the cross-matrix builds of
// qm_sparse_fock_coulomb and qm_sparse_fock_exchange (mode > 0).
#pragma once

#include "models/qm_model/qm_sparse_blocks.hpp"

namespace talvero {

// diag: the atom-diagonal density blocks; mixed nonzero asks for the
// second-set form, from the atoms' cross blocks mixed_diag (X(i2, i1) as
// n_i1 x n_i2, the second-set index fastest) with the second-set offsets
// off2 (both unread otherwise).
void qm_coulomb_sparse_density_products(double** products, double** diag, double** mixed_diag, const int* off,
                                        const int* off2, const qm_pair_pattern& p, int mixed);

struct qm_sparse_exchange_args {
  double x = 1.0;
  double** density = nullptr;   // plain blocks per entry of the density pattern
  double** products = nullptr;  // pair-packed blocks per entry of the product pattern
  const int* off = nullptr;
  qm_pair_pattern density_pattern, product_pattern;
  int mode = 0;                 // 0: first set only; +-1, +-2: the mixed form
  // Mixed form: cross blocks per entry of mixed_pattern (a null column list
  // takes the density pattern), in the layout of the exchange builds: entry
  // (i, j) X(j2, i1) as n_i1 x n_j2, followed with |mode| = 1 by X(i2, j1)
  // as n_j1 x n_i2; with |mode| >= 2 that part is the first part of the
  // entry (j, i), which must be in the mixed pattern.
  double** mixed = nullptr;
  const int* off2 = nullptr;
  qm_pair_pattern mixed_pattern;
};

// Mode 0 adds x d/dtau [1/2 tr(K(P) P)] to the blocks of every atom pair
// present in both patterns (entry (i, j) with the density block of the same
// entry); the mixed modes add the weights of 2x <X, Km(P)> where the pair is
// in all three patterns.
void qm_exchange_sparse_density_products(const qm_sparse_exchange_args& a);

} // namespace talvero
