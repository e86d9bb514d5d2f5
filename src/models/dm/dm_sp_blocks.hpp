// Algebra of the symmetric 4 x 4 s-p blocks of p-atoms (s first): packed
// blocks of 10 entries ((0,0), (1,0), (1,1), (2,0), ...), the nine
// trace-free parameters (the packed entries after (0,0), whose (0,0) entry
// is minus the sum of the three p diagonals), and the second-derivative
// matrices of the trace forms tr(B_p D B_q) and tr(B_p D B_q D) over the
// basis matrices B_p of the entries or parameters (packed 55 or 45 values).
#pragma once

namespace talvero {

void dm_sp_params_to_block(double* D, const double* x);
// g_p = tr(G B_p) over the parameters, G a packed symmetric block.
void dm_sp_grad_to_params(double* g, const double* G);
// Y = A P0 + P0 A with P0 the s projector.
void dm_sp_s_anticommutator(double* Y, const double* A);
// (AB)(0,0).
double dm_sp_product_00(const double* A, const double* B);
// (P S Q)(0,0): the third argument stands in the middle.
double dm_sp_triple_00(const double* P, const double* Q, const double* S);
// Y = AB + BA, packed.
void dm_sp_anticommutator(double* Y, const double* A, const double* B);
// Y = AB, dense column-major 4 x 4.
void dm_sp_product(double* Y, const double* A, const double* B);
void dm_sp_bilinear_hess10(double* H, const double* D);
void dm_sp_bilinear_hess9(double* H, const double* D);
void dm_sp_quartic_hess10(double* H, const double* D);
void dm_sp_quartic_hess9_add(double* H, const double* D);
// H(p, q) += tr(B_p A B_q B) over the parameters.
void dm_sp_quartic_hess9_add_mixed(double* H, const double* A, const double* B);
// H9 += T^T H10 T, T the 10 x 9 map from parameters to entries.
void dm_sp_hess10_to_params_add(double* H9, const double* H10);
// The same projection as dense products with an explicit 10 x 9 T.
void dm_sp_hess10_to_params_dense(double* H9, const double* H10);
// H (written) = dm_sp_bilinear_hess9, through the entry form and T.
void dm_sp_bilinear_hess9_via10(double* H, const double* D);
// H += tr(B_p D B_q D) over the parameters, through the entry form and T.
void dm_sp_quartic_hess9_via10(double* H, const double* D);

} // namespace talvero
