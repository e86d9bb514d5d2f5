// Quasi-Newton updates of an approximate Cartesian Hessian held as a packed
// symmetric n x n matrix (element (i, j), i >= j, at i(i+1)/2 + j), from the
// change of the gradient over a step.
#pragma once

namespace talvero {

struct ic_geometry_derivs;

// Updates H in place from the step s and the gradient change y (n doubles
// each): flag 0 BFGS, H + y y^T/(s.y) - z z^T/(s.z) with z = H s; flag 1
// Powell-symmetric-Broyden, with r = y - z,
// H + (s r^T + r s^T)/(s.s) - ((s.r)/(s.s)^2) s s^T.
// A rank-two term whose denominator is zero is left out (a zero step or a
// gradient change orthogonal to it carries no curvature information).
void path_hessian_update(double* H, const double* s, const double* y, int n, int flag);

// Updates the packed Cartesian H in place from a series of npts geometries
// X and Cartesian gradients G (rows of n = 3N doubles, oldest first) taken
// to the NK internal coordinates of the list K with the weights W: every
// consecutive pair gives the internal step dq (torsions wrapped) and
// gradient change dg, carried back through the B-matrix of the last
// geometry (BFGS with flag 0, Powell-symmetric-Broyden with flag 1). Prints
// " Hessian update: |dG| = ..., |dG - HdX| = ..." per pair. A caller that
// already holds the values, B-matrix and second derivatives of the last
// geometry passes them as `last` and they are not evaluated again.
void path_hessian_update_internal(double* H, const double* X, const double* G, const double* W,
                                  const int* K, int n, int NK, int npts, int flag,
                                  const ic_geometry_derivs* last = nullptr);

} // namespace talvero
