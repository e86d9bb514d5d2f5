// Quasi-Newton updates of an approximate Cartesian Hessian held as a packed
// symmetric n x n matrix (element (i, j), i >= j, at i(i+1)/2 + j), from the
// change of the gradient over a step.
#pragma once

namespace talvero {

struct ic_geometry_derivs;

// Dot products of one pair of an update: the step s, the gradient change y
// and the current Hessian's image z = H s of the step.
struct path_update_dots {
  double ss = 0.0, sy = 0.0, yy = 0.0, sz = 0.0, zz = 0.0;
};

// The dot products of s, y and z (n doubles each).
path_update_dots path_update_dots_of(const double* s, const double* y, const double* z, int n);

// Updates H in place from the step s and the gradient change y (n doubles
// each): flag 0 BFGS, H + share (y y^T/(s.y) - z z^T/(s.z)) with z = H s
// and the share path_update_share of the pair (below), as the internal
// form takes it; flag 1 Powell-symmetric-Broyden, with r = y - z,
// H + (s r^T + r s^T)/(s.s) - ((s.r)/(s.s)^2) s s^T, applied whole, and
// nothing for a zero step. A step, gradient change, image H s or updated
// Hessian that is not a finite number stops the run (opt_require_finite:
// the master in its own work, or one process).
void path_hessian_update(double* H, const double* s, const double* y, int n, int flag);

// A smooth step in a cosine: 0 up to `none`, 1 from `full` on.
struct path_update_ramp {
  double none, full;
};

// The BFGS update H + y y^T/(s.y) - z z^T/(s.z) puts the curvature
// |y|/(|s| |c_y|) along y, c_y = (s.y)/(|s| |y|), and takes out |z|/(|s| |c_z|)
// along z, c_z = (s.z)/(|s| |z|): both grow without bound, and ever more
// sensitive to the data, as y or z turns perpendicular to the step. A term
// that puts in negative curvature (s.y < 0), which the next step would
// follow, is damped over a wide range of angles; one that takes curvature
// out (s.z > 0), more than H has along z only where H is indefinite, over a
// narrower one; one that adds positive curvature (s.y > 0, s.z < 0), which
// keeps a positive definite H so, only near its singularity.
inline constexpr path_update_ramp kPathUpdateNegativeCurvature{0.01, 0.1};
inline constexpr path_update_ramp kPathUpdateRemovedCurvature{0.002, 0.025};
inline constexpr path_update_ramp kPathUpdatePositiveCurvature{0.001, 0.005};

// Share of the BFGS update that path_hessian_update and
// path_hessian_update_internal apply,
// H + share (y y^T/(s.y) - z z^T/(s.z)): a blend of the Hessian before and
// after the update, the product of the ramp of |c_y| and that of |c_z| chosen
// by the signs of s.y and s.z (1 for z = 0), each the smooth step
// 3t^2 - 2t^3, t = (c - none)/(full - none). The share is continuous with its
// slope in the data, also where s.y or s.z changes sign, so differences of
// rounding move the update as little as they move the data, where a cut at
// one cosine would apply or drop it whole. A zero step or gradient change
// gives 0.
double path_update_share(const path_update_dots& d);

// Updates the packed Cartesian H in place from a series of npts geometries
// X and Cartesian gradients G (rows of n = 3N doubles, oldest first) taken
// to the NK internal coordinates of the list K with the weights W: every
// consecutive pair gives the internal step dq (torsions wrapped) and
// gradient change dg, carried back through the B-matrix of the last
// geometry (BFGS with flag 0, Powell-symmetric-Broyden with flag 1), each
// pair and the result checked for finite numbers as path_hessian_update
// does. The
// BFGS update of a pair takes the share path_update_share of its internal
// dot products; the PSB update, which divides by dq.dq alone, is applied
// whole. Prints
// " Hessian update: |dG| = ..., |dG - HdX| = ..." per pair. A caller that
// already holds the values, B-matrix and second derivatives of the last
// geometry passes them as `last` and they are not evaluated again.
void path_hessian_update_internal(double* H, const double* X, const double* G, const double* W,
                                  const int* K, int n, int NK, int npts, int flag,
                                  const ic_geometry_derivs* last = nullptr);

} // namespace talvero
