// First-order Coulomb-type and exchange-type matrices of a magnetic field
// from the density-fitted three-index records with three magnetic
// components per element (the ri_sparse3_rec layout, three consecutive
// blocks per row function, and the half-transformed records with three
// blocks per function).
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Collective. D = D1 + D2 (master's packed records), gamma and c = V^-1
// gamma over the unperturbed pair as in ri_coulomb_matrix; the master writes
// three packed matrices F_k(r, s) = sum_P (P|r s)^(k) c_P (k = 0, 1, 2 at
// element offsets k N(N+1)/2), the element (r, s), r >= s, stored from the
// row of the first orbital index that writes it.
void ri_magnetic_coulomb_response(record_name<double> out_rec, record_name<double> D1_rec, record_name<double> D2_rec,
                                  record_name<mixed_layout> layout_rec, record_name<double> value_rec,
                                  record_name<mixed_layout> magnetic_layout_rec,
                                  record_name<double> magnetic_value_rec, record_name<double> Vinv_rec);

// Collective. With A_k(v, r) = sum_i sum_PQ (P|v i) (V^-1)_PQ (Q|r i)^(k)
// over the n columns of the half records, the master writes at element
// offset k N(N+1)/2 the packed element (r, s), r >= s, A_k(r, s) - A_k(s, r)
// for a negative sign flag and -(A_k(r, s) + A_k(s, r)) otherwise, and
// prints "FK:" with each matrix. components: the magnetic record's blocks
// per function (3).
void ri_magnetic_exchange_response(const char* out_rec, const char* half_rec,
                                   const char* magnetic_half_rec, const char* Vinv_rec, int n,
                                   int components, int sign);

} // namespace talvero
