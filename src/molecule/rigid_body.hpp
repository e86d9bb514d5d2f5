// Rigid-body alignment: optimal weighted superposition of point sets by the
// quaternion method, the key matrix and the derivative of the quaternion
// rotation matrix. Point sets are n points of three doubles; weights null
// means unit weights; 3 x 3 matrices are column-major; quaternions are
// (q0, q1, q2, q3) with the scalar part q3.
#pragma once

namespace talvero {

// M(i, j) = sum_k w_k (X_ki - Xc_i)(Y_kj - Yc_j), Xc and Yc the weighted
// centroids. n < 1: M = 0.
void mat_weighted_correlation3(double* M, const double* X, const double* Y, const double* w, int n);

// Packed symmetric 4 x 4 key matrix P (10 doubles) of a correlation matrix M;
// index 3 belongs to the scalar part.
void mat_quaternion_key_matrix(double* P, const double* M);

// Y_k <- R (Y_k - Yc), Yc the weighted centroid. n <= 0: nothing.
void mat_centre_and_rotate_points(double* Y, const double* w, const double* R, int n);

// f = sum_k w_k |e_k|^2, e_k = R (Y_k - Yc) - (X_k - Xc). With gY given (gX
// must be given too) also the exact gradients of f with respect to the
// points of Y and of X. n < 1: f = 0.
void mat_superposition_residual(double* f, double* gY, double* gX, const double* Y, const double* X,
                                const double* w, const double* R, int n);

// Finds the rotation R carrying Y onto X in the weighted least-squares sense
// and evaluates the residual with it. apply nonzero first moves Y in place to
// R (Y_k - Yc) and evaluates the residual with the identity.
void mat_superpose_points(double* f, double* gY, double* gX, double* Y, const double* X,
                          const double* w, int n, int apply);

// M = sum_k p_k dR(q)/dq_k, the derivative of the quaternion rotation matrix
// at q in the direction p; M(q, q) = 2 R(q).
void mat_quaternion_matrix_derivative(double* M, const double* q, const double* p);

// Direction of a linear body (its points on the body z axis) from two
// parameters a = (a0, a1) about the reference direction e0, E holding the
// orthonormal e0, e1, e2 one after another:
//   v = sqrt(1 - a0^2 - a1^2) e0 + a0 e1 + a1 e2.
// v4 (optional) receives v in its first three entries. S (optional, 3 x 3)
// is zero except its third column v; D1 (two 3 x 3 matrices, written only
// with S) and D2 (three, pairs (0,0), (1,0), (1,1), written only with D1)
// hold the first and second parameter derivatives in their third columns.
// With a null: S's third column is v4[0..2] normalised, no derivatives.
void mat_direction_from_two_params(double* S, double* D1, double* D2, double* v4, const double* E,
                                   const double* a);

// Planar counterpart with one parameter a0 about b0 (B holds the orthonormal
// 2-vectors b0, b1): c = sqrt(1 - a0^2) b0 + a0 b1 into v4[0..1]; S (2 x 2)
// has the first column 0 and the second c; D1 and D2 (4 doubles each) the
// same layout with the first and second derivative. With a null: S's second
// column is v4[0..1] normalised.
void mat_direction_from_one_param(double* S, double* D1, double* D2, double* v4, const double* B,
                                  const double* a);

// Rotation by the angle theta about the unit axis u:
// R = cos(theta) I + (1 - cos(theta)) u u^T + sin(theta) [u]x.
void mat_rotation_rodrigues(double* R, const double* u, double theta);

// Developer check of mol_rotation_from_params about the 4 x 4 basis U at the
// parameters r: prints the analytic first and second derivatives against
// central differences.
void mat_test_rotation_params(const double* U, const double* r_in);

// Developer check: quaternion of the rotation matrix A through its key
// matrix and back; prints A, the rebuilt matrix and their difference.
void mat_test_quaternion_roundtrip(const double* A);

} // namespace talvero
