// Orthonormal rigid-body vectors of a point set (three translations, the
// rotations about the centroid) with their derivatives along coordinate
// directions. Vector sets are three rows of n = 3N doubles.
#pragma once

namespace talvero {

// threshold x (pivots compared with x^2); T: translations; R: rotation
// vectors (also work space); dR: count blocks of three rows; d2R (or null):
// count(count+1)/2 blocks, block j(j+1)/2 + k for k <= j; coords (n);
// dX: count directions of n doubles; d2X (or null): second-derivative
// coordinates in the same packed order.
void path_rigid_frame(double x, double* T, double* R, double* dR, double* d2R,
                      const double* coords, const double* dX, const double* d2X, int N,
                      int count);

} // namespace talvero
