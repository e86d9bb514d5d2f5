// Two-electron density products of the QM model: for every element of the
// Coulomb-type block tensor (layout in qm_block_tensor.hpp) the weight with
// which it enters the Coulomb energy E = 1/2 tr(J(P) P), so that the dot
// product of the weights with the tensor is that energy and the weights
// contracted with tensor derivatives give its nuclear derivatives. Over a
// packed density P and pair weights w_p P_p (w = 2 off the diagonal):
//   [AA|AA]  1/2 P_A (x) P_A, once per unordered pair of pairs (8-fold)
//   [AA|BB]  P_A (x) P_B
//   [XX|AB]  2 P_X (x) P(A, B)
//   [AB|AB]  0 (the slot is not read by the Fock builds)
// s holds the 2 n_at + 1 block starts; the routines return the count of
// doubles written.
#pragma once

#include <cstdint>

namespace talvero {

// The first-set part of the store.
std::int64_t qm_coulomb_density_products(const double* P, double* store, const int* s, int n_at);
// The second-set part behind it (layout of qm_second_set_walk.hpp, the
// one-centre blocks included): every element gets 1/2 P_ab P_cd summed over
// its distinct images (ab|cd).
std::int64_t qm_coulomb_second_density_products(const double* P, double* store, const int* s, int n_at);
// The first-set part and, for a positive storage flag, the second-set part.
std::int64_t qm_coulomb_density_products_all(const double* P, double* store, const int* s, int n_at, int second);

// Adds the exchange weights x d/dtau [1/2 tr(K(P) P)] (K as in
// qm_fock_builds.hpp) to the same positions; the [AB|AB] slots are left
// as they are.
std::int64_t qm_exchange_density_products(const double* P, double* store, const int* s, int n_at, double x);
std::int64_t qm_exchange_second_density_products(const double* P, double* store, const int* s, int n_at,
                                                 double x);
// The first-set part and, for a positive flag, the second-set part behind
// it; returns the length of both.
std::int64_t qm_exchange_density_products_all(const double* P, double* store, const int* s, int n_at, int second,
                                              double x);

// Self-check of the product layout for the packed density P over the
// combined set: prints "N=%d" with the function count, then "E=%12.8lf"
// for 1/2 tr(F P) of the Coulomb Fock build and again for the dot product of
// the expanded products with the expanded tensor; the two agree.
void qm_density_products_check(const double* P, const double* tensor, const int* s, int n_at);

} // namespace talvero
