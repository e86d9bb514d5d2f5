// Stored CAS-SCF matrices over orbitals turned into packed symmetric matrices
// over the basis functions, for the gradient and property steps that follow
// a CAS-SCF calculation. Both routines are collective: every process calls
// them with the same sizes; only the master reads and writes records and
// holds the work space, the products run through mat_mult.
//
// Orbital record: the N x N coefficient matrix U, column-major (orbital j at
// j*N). Packed symmetric storage: element (i, j), i >= j, at i(i+1)/2 + j.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// out = Ua D Ua^T (packed N x N), Ua the m orbitals first..first+m-1 of U,
// D the packed m x m matrix of in_record.
void dci_active_density_to_ao(const char* out_record, const char* in_record,
                              const char* orbital_record, int N, int first, int m);

// out = X Uo^T + Uo X^T (packed N x N) from G (N x no, column-major, in
// g_record), with Uo the first no orbitals, Uv the other nv = N - no,
//   S = lower triangle of -(Uo^T G) [+ G0^T C1] taken as symmetric,
//   V = -(Uv^T G),  X = Uo S + 2 Uv V.
// The correction G0^T C1 (both N x no, from g0_record and c1_record) is added
// when c1_record is given; g0_record must then be given too. Both null: none.
void dci_ao_weighted_density(record_name<double> out_record, record_name<double> g_record,
                             record_name<double> orbital_record, record_name<double> g0_record,
                             record_name<double> c1_record, int N, int no);

} // namespace talvero
