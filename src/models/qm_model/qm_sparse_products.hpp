// Density products of the large-system path: the weights of the
// two-electron pair tensors held per neighbour entry (pair-packed blocks of
// one function space, qm_pair_packed_layout) in the energy, with the same
// convention as the dense products (qm_density_products.hpp):
//   entry (i, i): 8-fold over the pairs of i, 1/2 P_i (x) P_i once per
//                 unordered pair of pairs
//   entry (i, j): the pairs of j slow, those of i fast, P_j (x) P_i
// with pair weights w_p P_p (w = 2 off the diagonal). Every entry's block is
// written whole. The mixed (second-set) forms are not available.
#pragma once

#include "models/qm_model/qm_sparse_blocks.hpp"

namespace talvero {

// diag: the atom-diagonal density blocks; mixed nonzero asks for the
// second-set form.
void qm_coulomb_sparse_density_products(double** products, double** diag, const int* off,
                                        const qm_pair_pattern& p, int mixed);

struct qm_sparse_exchange_args {
  double x = 1.0;
  double** density = nullptr;   // plain blocks per entry of the density pattern
  double** products = nullptr;  // pair-packed blocks per entry of the product pattern
  const int* off = nullptr;
  qm_pair_pattern density_pattern, product_pattern;
  int mode = 0;                 // 0: first set only; other modes need the second set
};

// Adds x d/dtau [1/2 tr(K(P) P)] to the blocks of every atom pair present
// in both patterns (entry (i, j) with the density block of the same entry).
void qm_exchange_sparse_density_products(const qm_sparse_exchange_args& a);

} // namespace talvero
