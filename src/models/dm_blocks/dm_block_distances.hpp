// Rotation-invariant squared distances of density blocks: the smallest
// squared distance that one block reaches from another under rotations of
// space (with or without inversion) for one-centre blocks, and under
// rotations about the z axis for bond blocks already turned into a bond
// frame. Under a rotation R a block X becomes D(R) X D(R)^T, D the
// block-diagonal harmonic rotation of degrees 0..L (-R for an inversion).
// One-centre blocks are packed symmetric (w = (L+1)^2 functions); bond
// blocks dense (La+1)^2 x (Lb+1)^2, column by column.
#pragma once

namespace talvero {

// Rotation near the unit quaternion basis U (4 x 4, U_0 = q0): q(r) =
// sqrt(1 - |r|^2) U_0 + r1 U_1 + r2 U_2 + r3 U_3. out: D A D^T packed, then
// for order >= 1 the three first-derivative blocks in r, for order 2 the six
// second-derivative blocks (11, 21, 22, 31, 32, 33), all at r.
void dm_rotate_atom_block(double* out, const double* A, const double* basis, const double* r,
                          int inverted, int L, int order);
// result (10): f = |rot(A) - B|^2, then with order >= 1 the gradient in r,
// with order 2 the packed Hessian (11, 21, 22, 31, 32, 33).
void dm_block_rotation_objective(double* result, const double* A, const double* B,
                                 const double* basis, const double* r, int inverted, int L,
                                 int order);
// Newton search from the quaternion q (4, updated) with trust radius,
// eigenvalue floor, gradient tolerance and step limit: 0 and the value in
// *value when it converges, 1 otherwise.
int dm_minimize_rotation_local(double* value, double* q, const double* A, const double* B,
                               int inverted, int L, double tol, double floor, double radius,
                               int max_steps);
// Number of starts of dm_atom_block_distance: the Lebedev rule of order
// 6L + 5 times 6L + 6 angles.
int dm_atom_block_start_count(int L);
// The global minimum over rotations; -1 when no start converged (each
// non-converged start prints "?").
double dm_atom_block_distance(double* result, const double* A, const double* B, int inverted,
                              int L);

// out = D(R) A' D(R)^T for the rotation by t about z (-R with mode bit 0;
// A' = A^T with mode bit 1, then La = Lb); for order 1 and 2 the first and
// second derivatives in t follow, each a full block.
void dm_rotate_bond_block_about_axis(double* out, const double* A, int mode, int La, int Lb,
                                     int order, double t);
double dm_bond_rotation_distance(double* result, const double* A, const double* B, int mode,
                                 int La, int Lb, double t);
// result: f, f', f'' at t.
void dm_bond_rotation_distance_d2(double* result, const double* A, const double* B, int mode,
                                  int La, int Lb, double t);
// The same up to the order (0, 1 or 2).
void dm_bond_rotation_distance_dn(double* result, const double* A, const double* B, int mode,
                                  int La, int Lb, double t, int order);
// Newton search in t from *t (updated) with tolerance and step bound: 0 with
// the value, -1 when f'' <= 0, 1 when it does not converge in 8 steps.
int dm_minimize_bond_angle(double* value, double* t, const double* A, const double* B, int mode,
                           int La, int Lb, double tol, double bound);
// The minimum over t; the smallest sample negated when no start converged.
double dm_bond_block_distance(double* result, const double* A, const double* B, int mode,
                              int La, int Lb);

// Developer checks (step 1e-4): the objective at r, then per parameter its
// analytic first and diagonal second derivatives beside their deviations
// from central differences ("f=", "fx=", "fxx=" lines); and the bond
// objective's f, f', f'' at t ("f0=", "f1=", "f2=" lines). Both return the
// largest deviation.
double dm_check_rotation_objective(const double* A, const double* B, const double* basis,
                                   const double* r, int inverted, int L);
double dm_check_bond_rotation(const double* A, const double* B, int mode, int La, int Lb,
                              double t);

} // namespace talvero
