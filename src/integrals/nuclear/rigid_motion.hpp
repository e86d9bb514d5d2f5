// Outer products of the mass-weighted rigid-motion vectors of a molecule
// (three translations, three rotations about the centre of mass), for
// lifting or projecting them out of Cartesian second-derivative matrices.
//
// x: n = 3N Cartesian coordinates (component k of atom a at 3a + k); m: n
// per-coordinate masses (each atom's mass for its three coordinates). T_k
// holds m on the k components of every atom; W_a = m_a (r_a - r_centre of
// mass); R_x = (0, W_z, -W_y), R_y = (-W_z, 0, W_x), R_z = (W_y, -W_x, 0)
// per atom.
#pragma once

namespace talvero {

// H (packed symmetric n x n) += T_x T_x^T + T_y T_y^T + T_z T_z^T + R_x R_x^T
// + R_y R_y^T + R_z R_z^T.
void gint_rigid_outer_add(double* H, const double* x, const double* m, int n);

// H (dense n x n, column-major) += the derivative with respect to x of
// P_rot(x) v, P_rot = R_x R_x^T + R_y R_y^T + R_z R_z^T: H(r, c) += d[P_rot v]_r
// / dx_c, for a fixed vector v. Exact when each atom's three masses are
// equal.
void gint_rigid_outer_deriv_add(double* H, const double* x, const double* m, const double* v,
                                int n);

} // namespace talvero
