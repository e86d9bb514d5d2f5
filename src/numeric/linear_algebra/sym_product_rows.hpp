// Symmetrised products of a stack of small matrices with two fixed
// matrices, one packed result per row of the stack.
#pragma once

namespace talvero {

// Column-major dense matrices. For each i < count: X_i (c x b) is row i of
// X (count x (c b), element (p, q) of X_i at i + count (p + c q));
// W = S X_i (S a x c); Z = W Rm^T + Rm W^T (Rm a x b), packed, its
// diagonal halved; Z becomes row i of Y (count x a(a+1)/2, packed element
// k at i + count k).
void dm_sym_product_rows(const double* X, double* Y, const double* Rm, const double* S, int a,
                         int b, int c, int count);

} // namespace talvero
