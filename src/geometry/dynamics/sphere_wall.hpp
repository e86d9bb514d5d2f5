// Soft spherical wall around a set of points (n x 3 doubles, bohr): the
// energy of a point at distance r from the centre, x = r - R beyond the
// radius R, is k e(x) with e = x^2 w / (2 (w - x)) in the band 0 < x < w and
// e = x^2 / 2 from x = w on. Used by the dynamics jobs, either at a given
// volume (reporting the wall pressure) or at a given pressure (finding the
// radius). Plain computations on the caller's arrays, no communication.
#pragma once

namespace talvero {

// One point, k = 1: triple (e, -e', e'') and optionally the gradient
// e' (p - c) / r. Returns 0, or -1 when the point lies inside (nothing
// written).
int opt_wall_point(double* triple, double* gradient, const double* point, const double* centre,
                   double R, double w);

// As opt_wall_point, plus the packed 3 x 3 Hessian (xx, yx, yy, zx, zy, zz)
// with respect to the point, written only when the gradient is asked too.
int opt_wall_point_hessian(double* triple, double* gradient, double* hessian, const double* point,
                           const double* centre, double R, double w);

// Sum over the points of the scaled triples k (e, -e', e'').
void opt_wall_radius_terms(double* triple, const double* points, const double* centre, int n,
                           double R, double w, double k);

// As opt_wall_radius_terms; gradients (n x 3, optional) k e' (p - c) / r per
// point, zero inside the radius.
void opt_wall_terms(double* triple, double* gradients, const double* points, const double* centre,
                    int n, double R, double w, double k);

// Energy, gradient (3) and packed Hessian (6) with respect to the centre;
// returns the number of points beyond the radius.
int opt_wall_centre_terms(double* energy, double* gradient, double* hessian, const double* points,
                          const double* centre, int n, double R, double w, double k);

// At the radius of volume V: triple (E, P = -dE/dV, d2E/dV2) and the
// per-point gradients (optional).
void opt_wall_at_volume(double* triple, double* gradients, const double* points,
                        const double* centre, int n, double V, double w, double k);

// At the radius whose wall pressure equals target: pair (E, V) and the
// per-point gradients there (optional). Stops the run after 33 unconverged
// radius evaluations.
void opt_wall_at_pressure(double* pair, double* gradients, const double* points,
                          const double* centre, int n, double target, double w, double k);

// Finite-difference self-checks (printing only).
// The centre that minimises the wall energy of the points, from their
// centroid by at most 16 trust-region Newton steps (radius 1 bohr, one line
// printed per step); triple and gradients (n x 3) are those of opt_wall_terms
// there. params: R, w, k. All zero when R <= 0, k <= 0 or no point lies
// beyond the radius.
void opt_wall_optimize_centre(double* triple, double* gradients, const double* points,
                              const double* params, int n);
void opt_wall_point_check(const double* point, const double* centre, double R, double w);
void opt_wall_volume_check(const double* points, const double* centre, int n, double V, double w,
                           double k);

} // namespace talvero
