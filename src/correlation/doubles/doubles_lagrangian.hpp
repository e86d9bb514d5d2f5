// Virtual columns of the orbital Lagrangian of the optimised-virtual doubles
// methods, and their change along first-order orbitals, from the density
// blocks and the second-index integral records (both dealt over the
// processes as the records of dist_amplitudes.hpp). The Lagrangian record Y
// is N x N column-major on the master, row = basis function, column =
// orbital (core, occupied, virtual). Both are collective; the orbital
// steps call the density step first, as it replaces the columns the vvvv
// step adds to.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Replaces the virtual columns nc + no .. nc + no + nv - 1 of Y by
//   Y(nu, a) = sum_ijb (j b|nu i) Pvovo[i, j](a, b) + sum_ijb (j i|nu b) Pvvoo[i, j](a, b),
// the derivative by the coefficients of a (row index) of
// sum Pvovo[i, j](a, b) (j b|a i) + sum Pvvoo[i, j](a, b) (j i|a b).
// Pvovo and Pvvoo are dealt over j with no blocks nv x nv (block i);
// nono holds per dealt j the blocks (nu, mu) = (j mu|nu i), nnoo the packed
// (j i|nu lambda). Without a vvoo density (null Pvvoo) nnoo is not read.
// Y is linear in the virtual columns of coef (b): with the first-order
// orbitals there it is the change of the Lagrangian at fixed density.
void mcscf_ocid_density_step(record_name<double> Pvovo, record_name<double> Pvvoo, record_name<double> nono,
                             record_name<double> nnoo, record_name<double> coef, record_name<double> Y, int n, int nc,
                             int no, int nv);

// Adds to the virtual columns c0 .. c0 + nv - 1 of Y the change of the
// vvvv part of the Lagrangian, 2 sum_ckb P_c[k](a, b) (c b|nu k), when the
// virtual orbitals change by the columns of coef (marked ~) at fixed
// density:
//   Y(nu, a) += 2 sum_ckb P_c[k](a, b) [2 (c b~|nu k) + (c b|nu k~)],
// the change of c counted as that of b (the two are interchangeable in
// the vvvv density of a doubles wave function). Pvvvv is dealt over the
// virtual c with nv blocks nv x nv (block k); nvnv holds per dealt c the nv
// blocks (nu, mu) = (c mu|nu k), nnvv the nv packed (c a|nu lambda), both
// over the orbitals the density belongs to; coef's virtual columns start
// at c0.
void mcscf_ocid_vvvv_gradient_step(record_name<double> Pvvvv, record_name<double> nvnv,
                                   record_name<double> nnvv, record_name<double> coef,
                                   record_name<double> Y, int n, int c0, int nv);

} // namespace talvero
