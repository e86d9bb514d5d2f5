// Quasi-Newton updates of an approximate Cartesian Hessian held as a packed
// symmetric n x n matrix (element (i, j), i >= j, at i(i+1)/2 + j), from the
// change of the gradient over a step.
#pragma once

namespace talvero {

// Updates H in place from the step s and the gradient change y (n doubles
// each): flag 0 BFGS, H + y y^T/(s.y) - z z^T/(s.z) with z = H s; flag 1
// Powell-symmetric-Broyden, with r = y - z,
// H + (s r^T + r s^T)/(s.s) - ((s.r)/(s.s)^2) s s^T.
// A rank-two term whose denominator is zero is left out (a zero step or a
// gradient change orthogonal to it carries no curvature information).
void path_hessian_update(double* H, const double* s, const double* y, int n, int flag);

} // namespace talvero
