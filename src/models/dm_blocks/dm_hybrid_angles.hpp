// Hybridisation angles of the p-atoms of the DM model. The parameter vector
// holds the P angles theta (p-atoms in atom order), then per atom pair
// (1,0), (2,0), (2,1), (3,0), ... one amplitude t, or for two p-atoms
// (t, a_z, a_x, a_y) with the pi direction a. A p-atom's hybrid towards a
// partner is h = (cos theta, sin theta u) over (s, p_z, p_x, p_y), u the
// unit vector from the atom to the partner. Its environment block at angle
// theta is H = A + T B T, T = diag(cos theta, sin theta, sin theta,
// sin theta), with the pair sums A (pi parts of its p-p bonds) and B (sigma
// parts t^2 w w^T, w = (1, u), of all its bonds); an s-atom has H = A = the
// sum of t^2 over its bonds. Pair sums S hold per atom A then B, each of the
// atom's block size (10 or 1; B = 0 for an s-atom).
#pragma once

namespace talvero {

// Adds the pair sums of all bonds (bond parameters t, coordinates R, p-atom
// flags L) to S, which the caller clears.
void dm_hybrid_pair_sums(double* S, const double* t, const double* R, const int* L, int n);
// H = A + T(theta) B T(theta), packed 4 x 4.
void dm_hybrid_block(double* H, const double* A, const double* B, double theta);
// Newton from *x on f(x) = p2 sin x - p1 cos x - p3 sin x cos x = 0, at most
// 12 steps of at most 0.25. Returns 1 (x kept) when all three coefficients
// vanish and every x solves the equation, else 0.
int dm_angle_newton(double* x, double p1, double p2, double p3);
// The stationary angle (from *theta) of |M + T B T|^2 - (y/2) cos 2(theta -
// theta0) for packed 4 x 4 blocks M and B.
void dm_angle_stationary(double* theta, const double* M, const double* B, double theta0,
                         double y);
// Alternates the density block D (trace n_el, penalty 2b) of H(theta) and
// the stationary angle with M = A + (D - I)^2, at most count cycles, until
// the angle changes by at most tol; secant steps from the third cycle on.
// *d_prev carries the last change. Returns 0 when settled, -1 otherwise.
int dm_angle_density_iter(double* theta, double* D, const double* A, const double* B, int count,
                          double n_el, double theta0, double y, double b, double tol,
                          double* d_prev);
// One stationary angle per p-atom from theta0 with M = A (+ (D - I)^2 when
// D is given) and the restraint weight w[n + p] / w[a].
void dm_angle_update_all(double* theta, const double* D, const double* S, const double* w,
                         const int* L, int n, double theta0);
// Pair sums of the bond parameters t, then dm_angle_update_all (with D only
// when use_D is nonzero).
void dm_angle_start(double* theta, const double* D, const double* t, const double* R,
                    const double* w, const int* L, double theta0, int n, int use_D);
// Angles and density blocks of every atom from the pair sums S: penalty
// 2 b w_a, restraint w[n + p] / w_a, at most count cycles to tolerance tol.
// An angle that does not settle prints "a(%d) = %10.8lf" and stops the run.
void dm_angles_and_blocks(double* theta, double* D, const double* S, const double* n_el,
                          const double* w, const int* L, double theta0, double b, double tol,
                          int n, int count);
// The same from the bond parameters t and coordinates R, penalty 2 bw w_a,
// 16 cycles to 2^-32.
void dm_angle_density_scf(double* theta, double* D, const double* t, const double* n_el,
                          const double* R, const double* w, double theta0, double bw,
                          const int* L, int n);

// Sigma part t^2 w w^T (w = (1, u), u in (z, x, y) order) added to a packed
// 4 x 4 block.
void dm_sigma_part_add(double* X, double t, const double* u);
// Pi part (a.u)^2 (I - u u^T) + a_perp a_perp^T on the p-p entries (a, u in
// (z, x, y) order) added to a packed 4 x 4 block.
void dm_pi_part_add(double* X, const double* a, const double* u);
// Unit vector from R_from to R_to in (z, x, y) order; stops the run with a
// message for coincident atoms.
void dm_bond_unit_zxy(double* u, const double* R_from, const double* R_to);

} // namespace talvero
