// Accumulation of centre second derivatives of atom-pair and atom-triple
// quantities into a packed nuclear Hessian, the derivatives of the remaining
// centre following from translational invariance.
//
// Hessian: packed lower triangle of the 3N x 3N matrix, element (p, q),
// p >= q, at p(p+1)/2 + q, coordinate index 3 atom + component. Atoms are
// passed by the coordinate index of their x component. Symmetric 3 x 3
// blocks are packed xx, yx, yy, zx, zy, zz.
#pragma once

namespace talvero {

// A quantity of two centres (d/dB = -d/dA): S the symmetric block d2/dA dA,
// a < b the two atoms. Adds S to the (a, a) and (b, b) blocks and -S to the
// (b, a) block.
void gint_hess_add_pair_sym(double* H, const double* S, int a, int b);

// A translation-invariant quantity of the centres A, B and T (d/dT = -d/dA
// - d/dB): s[0..5] the symmetric block AA, s[6..11] the symmetric block BB,
// s[12 + 3i + j] = d2/dB_i dA_j. a, b and t in any order, equal ones allowed.
void gint_hess_add_pair_full(double* H, const double* s, int a, int b, int t);

} // namespace talvero
