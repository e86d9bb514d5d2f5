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

} // namespace talvero
