// Cartesian derivatives of 1/r at the unit point (0, 0, 1) and the gathers
// that contract one order block of Cartesian multipole components with
// them, for the two-centre multipole interactions in a frame with the two
// centres on the z axis at unit distance.
//
// Table layout: that of hermite_coulomb.hpp, entry (t, u, v) at t + 41u +
// 1681v (the Cartesian-table code of the triple).
#pragma once

namespace talvero {

// sequence[m] = (-1)^m (2m - 1)!! for m = 0 ... n (1, -1, 3, -15, ...), the
// scaled radial derivatives (1/r d/dr)^m (1/r) at r = 1, and table entries
// t + u + v <= n with R_tuv = d^t/dx^t d^u/dy^u d^v/dz^v (1/r) at (0, 0, 1);
// entries with odd t or odd u are zero. n in 0 ... 40; a negative n writes
// sequence[0] = 1 only.
void irec_unit_z_coulomb_table(double* table, double* sequence, int n);

// out[i] = sum over j < nterms of table[rows[i] + terms[j]] w[j], i <
// count (overwritten; zeros when nterms = 0).
void irec_gather_dot_set(double* out, const double* table, const double* w, const int* rows,
                         const int* terms, int count, int nterms);

// dst[q count + i] = src[offsets[q] + idx[i]] for q < m, i < count; nothing
// when m < 1 or count < 1.
void irec_gather_copy(double* dst, const double* src, const int* idx, const int* offsets, int count,
                      int m);

} // namespace talvero
