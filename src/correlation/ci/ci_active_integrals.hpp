// Frozen-core operator and two-electron integrals over the active orbitals
// of an active-space CI, from records on the master.
//
// Coefficient record: N x N, column-major (orbital k at k N); the first nc
// orbitals are the frozen core, the next no the active orbitals (C_a).
// Packed symmetric matrices: element (i, j), i >= j, at i(i+1)/2 + j.
// Active pairs tu (t >= u) are numbered t(t+1)/2 + u.
//
// All run on the master alone; the other processes return at once.
#pragma once

#include "runtime/record_name.hpp"

namespace talvero {

// energy += 2 Tr(h Dc) + Tr(G Dc) (Dc = C_c C_c^T, one spin; G its
// closed-shell two-electron operator, read from g_record); the core Fock
// operator Fc = h + G is written over g_record and the packed active
// operator C_a^T Fc C_a (no(no+1)/2) to active_operator. energy is read and
// written on the master.
void mcscf_active_hamiltonian_from_fock(record_name<double> active_operator,
                                        record_name<double> h_record, record_name<double> g_record,
                                        record_name<double> dc_record,
                                        record_name<double> coefficient_record, double* energy,
                                        int N, int nc, int no);

// From the half-transformed integrals (one packed N(N+1)/2 block (mu nu|t u)
// per active pair tu, in pair order) the third-index blocks (mu v|t u), N x no
// per pair (basis index fastest), in pair order.
void mcscf_transform_active_third_index(record_name<double> out, record_name<double> half,
                                        record_name<double> coefficient_record, int N, int nc,
                                        int no);

// From the third-index blocks the active integrals (vw|tu), packed twice
// (element TU(TU+1)/2 + VW for TU >= VW).
void mcscf_transform_active_fourth_index(record_name<double> out, record_name<double> third,
                                         record_name<double> coefficient_record, int N, int nc,
                                         int no);

// Prints count blocks of n x n doubles (element i n^2 + j n + l, l fastest)
// as " %2d %2d %2d %2d %12.8lf" lines labelled as four-index integrals of
// the fixed index c: (l, j, i, c) for i < c, the ordered pair of l and j
// then (i, c) for i = c, (j, l, c, i) for i > c. Nothing for count or n <= 0.
void corr_print_four_index_list(const double* array, int c, int n, int count);

} // namespace talvero
