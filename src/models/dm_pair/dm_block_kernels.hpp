// Pair contributions to the DM atom blocks and all their derivatives.
//
// A pair of atoms a, b contributes to the blocks of its two ends: a plain
// atom (s function only) gets the single value t^2, a flagged atom (s, pz,
// px, py) the packed 4 x 4 block t^2 h h^T of its hybrid h, and a pair of
// two flagged atoms adds the pi block Pi to both ends. With d = R_a - R_b,
// u = d / |d| and ub = (u_z, u_x, u_y):
//   h_b = (cos th_b, sin th_b ub)     (end b points at a),
//   h_a = (cos th_a, -sin th_a ub)    (end a of a flagged pair points at b),
//   Pi  = g^2 (I - ub ub^T) + q_perp q_perp^T, g = q.ub, q_perp = q - g ub.
// Blocks are packed ss, zs, zz, xs, xz, xx, ys, yz, yx, yy.
//
// The weighted kernels work on F = W_a . B_a + W_b . B_b, the trace of the
// products of the symmetric matrices (off-diagonal entries count twice).
// Every Cartesian result is the derivative with respect to R_a (the one
// with respect to R_b is its negative); packed 3 x 3 second derivatives are
// xx, yx, yy, zx, zy, zz; mixed 3 x 3 blocks G_q have row k for R_a[k] and
// columns the q components (z, x, y). cos/sin pairs (cs) are given, never
// recomputed; angle derivatives use d cos = -sin d theta.
//
// dm_pair1_*: a plain atom a with a flagged atom b. dm_pair2_*: two flagged
// atoms. Outputs named *out* are overwritten, gradient accumulators of the
// coordinate kernels are added to. Coincident atoms give non-finite values.
#pragma once

namespace talvero {

// Coordinates of one pair and a step over them.
struct dm_pair1_coords {
  double t;
  const double* cs; // (cos, sin) of the flagged end b
};
struct dm_pair1_step {
  double dt, dth;
};
struct dm_pair2_coords {
  double t;
  const double* cs_a;
  const double* cs_b;
  const double* q; // pi vector (z, x, y)
};
struct dm_pair2_step {
  double dt, dth_a, dth_b;
  const double* dq;
};
// Where the coordinate kernels add their gradient entries.
struct dm_pair1_coord_out {
  double* t;
  double* th;
};
struct dm_pair2_coord_out {
  double* t;
  double* th_a;
  double* th_b;
  double* q; // three values
};
// Mixed Cartesian x coordinate blocks (3-vectors; G_q 3 x 3), written.
struct dm_pair1_cross_out {
  double* G_t;
  double* G_th;
};
struct dm_pair2_cross_out {
  double* G_t;
  double* G_th_a;
  double* G_th_b;
  double* G_q;
};

void dm_pair1_blocks(double* Ba, double* Bb, const dm_pair1_coords& c, const double* Ra,
                     const double* Rb);
void dm_pair1_dgeom(double* D, const dm_pair1_coords& c, const double* Ra, const double* Rb);
void dm_pair1_grad(const double* Wb, double* g, const dm_pair1_coords& c, const double* Ra,
                   const double* Rb);
void dm_pair1_hess(const double* Wb, double* h, const dm_pair1_coords& c, const double* Ra,
                   const double* Rb);
void dm_pair1_dcoord(double* Ba, double* Bb, const dm_pair1_coords& c, const dm_pair1_step& s,
                     const double* Ra, const double* Rb);
void dm_pair1_dgeom_dcoord(double* D, const dm_pair1_coords& c, const dm_pair1_step& s,
                           const double* Ra, const double* Rb);
void dm_pair1_d2coord(double* Ba, double* Bb, const dm_pair1_coords& c, const dm_pair1_step& s1,
                      const dm_pair1_step& s2, const double* Ra, const double* Rb);
void dm_pair1_coord_grad(double Wa, const double* Wb, const dm_pair1_coord_out& g,
                         const dm_pair1_coords& c, const double* Ra, const double* Rb);
void dm_pair1_cross(const double* Wb, const dm_pair1_cross_out& G, const dm_pair1_coords& c,
                    const double* Ra, const double* Rb);
void dm_pair1_grad_dcoord(const double* Wb, double* g, const dm_pair1_coords& c,
                          const dm_pair1_step& s, const double* Ra, const double* Rb);
void dm_pair1_hess_dcoord(const double* Wb, double* h, const dm_pair1_coords& c,
                          const dm_pair1_step& s, const double* Ra, const double* Rb);
void dm_pair1_coord_hessvec(double Wa, const double* Wb, const dm_pair1_coord_out& g,
                            const dm_pair1_coords& c, const dm_pair1_step& s, const double* Ra,
                            const double* Rb);
void dm_pair1_cross_dcoord(const double* Wb, const dm_pair1_cross_out& G, const dm_pair1_coords& c,
                           const dm_pair1_step& s, const double* Ra, const double* Rb);
void dm_pair1_coord_third(double Wa, const double* Wb, const dm_pair1_coord_out& g,
                          const dm_pair1_coords& c, const dm_pair1_step& s1,
                          const dm_pair1_step& s2, const double* Ra, const double* Rb);

void dm_pair2_blocks(double* Ba, double* Bb, const dm_pair2_coords& c, const double* Ra,
                     const double* Rb);
void dm_pair2_dgeom(double* Da, double* Db, const dm_pair2_coords& c, const double* Ra,
                    const double* Rb);
void dm_pair2_grad(const double* Wa, const double* Wb, double* g, const dm_pair2_coords& c,
                   const double* Ra, const double* Rb);
void dm_pair2_hess(const double* Wa, const double* Wb, double* h, const dm_pair2_coords& c,
                   const double* Ra, const double* Rb);
void dm_pair2_dcoord(double* Ba, double* Bb, const dm_pair2_coords& c, const dm_pair2_step& s,
                     const double* Ra, const double* Rb);
void dm_pair2_dgeom_dcoord(double* Da, double* Db, const dm_pair2_coords& c, const dm_pair2_step& s,
                           const double* Ra, const double* Rb);
void dm_pair2_d2coord(double* Ba, double* Bb, const dm_pair2_coords& c, const dm_pair2_step& s1,
                      const dm_pair2_step& s2, const double* Ra, const double* Rb);
void dm_pair2_coord_grad(const double* Wa, const double* Wb, const dm_pair2_coord_out& g,
                         const dm_pair2_coords& c, const double* Ra, const double* Rb);
void dm_pair2_cross(const double* Wa, const double* Wb, const dm_pair2_cross_out& G,
                    const dm_pair2_coords& c, const double* Ra, const double* Rb);
void dm_pair2_grad_dcoord(const double* Wa, const double* Wb, double* g, const dm_pair2_coords& c,
                          const dm_pair2_step& s, const double* Ra, const double* Rb);
void dm_pair2_hess_dcoord(const double* Wa, const double* Wb, double* h, const dm_pair2_coords& c,
                          const dm_pair2_step& s, const double* Ra, const double* Rb);
void dm_pair2_coord_hessvec(const double* Wa, const double* Wb, const dm_pair2_coord_out& g,
                            const dm_pair2_coords& c, const dm_pair2_step& s, const double* Ra,
                            const double* Rb);
void dm_pair2_cross_dcoord(const double* Wa, const double* Wb, const dm_pair2_cross_out& G,
                           const dm_pair2_coords& c, const dm_pair2_step& s, const double* Ra,
                           const double* Rb);
void dm_pair2_coord_third(const double* Wa, const double* Wb, const dm_pair2_coord_out& g,
                          const dm_pair2_coords& c, const dm_pair2_step& s1,
                          const dm_pair2_step& s2, const double* Ra, const double* Rb);

// Developer check: dm_pair2_hess against central differences (step 2^-16)
// of dm_pair2_grad over R_a; prints "exx:", the block, and per component
// "max=%5.0e " with the difference row. Returns the largest deviation.
double dm_test_pair2_grad(const double* Wa, const double* Wb, const dm_pair2_coords& c,
                          const double* Ra, const double* Rb);

} // namespace talvero
