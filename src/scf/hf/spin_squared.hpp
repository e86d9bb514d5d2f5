// Expectation value of S^2 of an unrestricted determinant, from named
// overlap and orbital records. Used after an unrestricted SCF by the
// Hartree-Fock reference and by the property report.
#pragma once

namespace talvero {

// <S^2> of the first Na columns of alpha_rec and the first Nb columns of
// beta_rec: (Na + Nb)/2 + (Na - Nb)^2/4 - sum_ij (Ca^T S Cb)_ij^2.
// overlap_rec is packed symmetric m x m; orbital records hold columns of m
// doubles. Collective (the parallel matrix multiply): every process calls
// with the same arguments; only the master reads records. The result is set
// on the master only.
void prop_spin_squared(const char* overlap_rec, const char* alpha_rec, const char* beta_rec,
                       double* result, int m, int Na, int Nb);

} // namespace talvero
