// Kernels of the full-spin-basis family over the spin-orbital blocks of
// so_records.hpp (first index fastest, doubles antisymmetric in both pairs).
#pragma once

#include "correlation/spin_orbital/so_records.hpp"

namespace talvero {

// For a <= b, i <= j: x = R(a,b,i,j) + sum_c [T(a,c,i,j) Xvv(b,c) +
// Xvv(a,c) T(c,b,i,j)] - sum_k [Xoo(i,k) T(a,b,k,j) + T(a,b,i,k) Xoo(j,k)],
// zero when a = b or i = j, stored with its three signed copies. With R set
// to <ab||ij> and the Fock blocks it is the first-order doubles residual in
// non-canonical orbitals. Xoo and Xvv are used as passed (no symmetry
// assumed); R and T are distinct arrays.
void so_t2_add_oo_vv_terms(double* R, const double* T, const double* Xoo, const double* Xvv,
                           so_dims d);

} // namespace talvero
