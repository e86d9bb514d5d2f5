// Hand-called check harnesses: central differences of a caller's routine
// that builds transformation matrices of degree 0 .. l from a 3 x 3 frame
// and its derivatives, and running statistics of a series. They print on
// the calling process and do not communicate.
#pragma once

#include <functional>

namespace talvero {

// Frame: R (9), dR/dx, dR/dy, dR/dz (9 each), then the six second
// derivatives xx, yx, yy, zx, zy, zz (9 each): 90 doubles.
inline constexpr int kFrameDoubles = 90;

// Fills, for every degree k = 0 .. l, table[k] with C_k ((2k+1)^2 values),
// its three first derivatives (order >= 1) and its six second derivatives
// in the frame's pair order (order 2), from the frame's blocks.
using RotationMatrixBuild =
    std::function<void(double* const* table, const double* frame, int l, int order)>;

// Degree-l matrices of build against central differences (step 1e-4) along
// the frame's own first and second derivatives; frame is restored. l must
// lie in 0 .. 3. Returns the largest difference over all printed blocks.
double test_rotation_derivs_fd(const RotationMatrixBuild& build, double* frame, int l);

// The same through the frame of the vector v (mol_unit_vector_derivs):
// central differences in the components of v (step 2^-12); v is restored.
// Prints "max1=" and "max2=" with the largest first- and second-derivative
// differences, and returns the larger of the two.
double test_rotation_derivs_fd_vector(const RotationMatrixBuild& build, double* v, int l);

// Statistics record: minimum, maximum, sum, sum of squares. count 0 starts
// the series with x, count > 0 adds x, count < 0 does nothing.
void test_stats_accumulate(double* record, int count, double x);
// count > 0: the sum becomes the mean and the sum of squares the standard
// deviation sqrt(sumsq/count - mean^2); otherwise nothing changes.
void test_stats_finish(double* record, int count);

// Central-difference check of the energy derivatives of one occupied triple
// of the distributed correlated methods: their triple routines are not part
// of this version, so the check stops the run saying so.
[[noreturn]] void test_triples_ijk_grad_fd();

} // namespace talvero
