// Nuclear derivatives of the QM model's two-electron terms at fixed density.
//
// Derivative Fock matrices: for every nuclear coordinate X,
//   dF_mn = sum_ls d(mn|ls)/dX P_ls + a sum_ls d(ml|ns)/dX P_ls
// over the first-set two-electron tensor (the dense block tensor's pair,
// hybrid and field terms), packed symmetric matrices 3N one after another
// at stride `stride` (coordinate c of atom A at (3A + c) stride); added to.
// An optional second density Q adds its exchange part alone to G.
//
// Sparse gradient: the two-electron gradient over the compressed-row pair
// list of one process (partners B <= A; the diagonal entry stands for A's
// one-centre terms in the field of its neighbours), each term's derivative
// tensor contracted with a two-particle density block Gamma (p, q on the
// first pair's atom, r, s on the second's) and added to its two atoms with
// opposite signs.
#pragma once

#include "models/qm_params/qm_record.hpp"

#include <cstdint>

namespace talvero {

struct qm_fock_deriv_args {
  double* F = nullptr;         // 3N derivative matrices
  double* G = nullptr;         // 3N exchange matrices of Q, or null (with Q)
  const double* P = nullptr;   // packed density
  const double* Q = nullptr;   // packed second density, or null
  const double* pos = nullptr;
  const int* z = nullptr;
  const qmdata_rec* q = nullptr;
  double a = 0;                // exchange weight; 0: Coulomb terms only
  std::int64_t stride = 0;     // length of one matrix
  int natoms = 0;
};

// The first-set terms (pair, hybrid and field tensors of every atom pair).
void qm_fock_deriv_2e_first_set(const qm_fock_deriv_args& a);
// The terms of the second function set (the pair sub-blocks of the
// second-set block tensor; its one-centre blocks do not move), matrices
// over both sets; nothing without second-set functions.
void qm_fock_deriv_2e_second_set(const qm_fock_deriv_args& a);
// Both, with the stride of the combined basis (stride of the arguments is
// ignored).
void qm_fock_deriv_2e_all(const qm_fock_deriv_args& a);

// The split form of the terms linear in the second set (first-set packed
// matrices F, G, P, Q and the dense second-by-first cross matrices Fx, Gx,
// Px, Qx, element (r, c) at r + N2 c, N1 N2 apart per coordinate); nothing
// without second-set functions.
struct qm_fock_deriv_cross_args {
  qm_fock_deriv_args first;        // set-1 parts (stride of a set-1 matrix)
  double* Fx = nullptr;
  double* Gx = nullptr;
  const double* Px = nullptr;
  const double* Qx = nullptr;
};
void qm_fock_deriv_2e_cross(const qm_fock_deriv_cross_args& a);

struct qm_grad_2e_sparse_args {
  double* gradient = nullptr;               // 3N, added to
  const double* const* blocks = nullptr;    // per atom (Coulomb) or per entry (exchange, stored)
  const double* const* cross = nullptr;     // second-set blocks (mode 1)
  const double* pos = nullptr;
  const int* z = nullptr;
  const qmdata_rec* q = nullptr;
  const int* pair_cols = nullptr;           // pair list: partners B <= A
  const int* pair_start = nullptr;          // N + 1
  const int* nbr_cols = nullptr;            // neighbour list (mode 0)
  const int* nbr_start = nullptr;
  int natoms = 0;
  int mode = 0;                             // 0 first-set terms; 1 the second-set classes
};

// Mode 1 walks the pair entries (A, B != A) alone with the cross tensors
// (B2B1|A1A1) and (A2A1|B1B1) of qm_pair_cross_tensors, both taken as
// derivatives by R_B; the one-centre blocks do not move. Without
// second-set functions it adds nothing.
//
// Gamma from the atoms' diagonal first-set density blocks P_A (dense,
// n x n): 1/2 P_A(p,q) P_A(r,s) for A's one-centre terms, P_B(p,q) P_A(r,s)
// for the pair tensor (B1B1|A1A1). Mode 1 (cross: per atom its (A2, A1)
// block, n_A1 x n_A2 with the set-2 index fastest): 2 X_B(p,q) P_A(r,s)
// for (B2B1|A1A1), 2 X_A(p,q) P_B(r,s) for (A2A1|B1B1).
void qm_grad_2e_sparse_coulomb(const qm_grad_2e_sparse_args& a);
// Gamma from the entry blocks of one spin density (the (B, A) block, B's
// index fastest), weight x: (x/4)(P(p,r)P(q,s) + P(p,s)P(q,r)) on the
// diagonal entry, (x/2)(...) on a pair entry. Mode 1 (cross: per entry the
// (B2, A1) block, n_A1 x n_B2, then the (A2, B1) block, n_B1 x n_A2, the
// set-2 index fastest in both): x (X(p,r)P(q,s) + X(p,s)P(q,r)) with X the
// entry's (B2, A1) block and P its (B1, A1) block for (B2B1|A1A1), X the
// (A2, B1) block and P the (A1, B1) block for (A2A1|B1B1).
void qm_grad_2e_sparse_exchange(const qm_grad_2e_sparse_args& a, double x);
// Gamma stored per entry in the tensor's packed form: 8-fold on the
// diagonal entry, (B1B1|A1A1) with B's pair fastest on a pair entry; mode 1
// the entry's two cross sub-blocks as qm_pair_cross_tensors writes them.
// The pair tensors with tail mode `tail`.
void qm_grad_2e_sparse_stored(const qm_grad_2e_sparse_args& a, int tail);
// The mode-1 Gamma of the Coulomb and the exchange kernel (weight x) added
// to out, one block per pair entry in the stored kernel's mode-1 layout
// (diagonal entries untouched): several densities then go through one
// walk of the stored kernel, which forms each pair's tensors once. Nothing
// in mode 0 or without second-set functions.
void qm_grad_2e_sparse_cross_coulomb_weights(double* const* out, const qm_grad_2e_sparse_args& a);
void qm_grad_2e_sparse_cross_exchange_weights(double* const* out, const qm_grad_2e_sparse_args& a, double x);

} // namespace talvero
