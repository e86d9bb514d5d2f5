// Repulsion of point nuclei with its first and second derivatives, and the
// first and second Cartesian moments of weighted points.
#pragma once

namespace talvero {

// E = sum over i > j of Z_i Z_j / R_ij for N points (3 doubles each, bohr).
// grad (3N, component a of point i at 3i + a) and hess (packed lower
// triangle of 3N x 3N, element (p, q), p >= q, at p(p+1)/2 + q) may be null;
// when given they are zeroed and receive the derivatives of E. Only the
// master computes: elsewhere nothing is touched and 0 is returned.
double gint_nuclear_repulsion(double* grad, double* hess, const double* positions,
                              const double* charges, int N);

// out = (sum w x, sum w y, sum w z, sum w x^2, sum w y^2, sum w z^2,
//        sum w xy, sum w xz, sum w yz) over n points.
void gint_point_moments(double* out, const double* positions, const double* weights, int n);

} // namespace talvero
