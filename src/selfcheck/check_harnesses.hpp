// Hand-called check harnesses: central differences of a caller's routine
// that builds transformation matrices of degree 0 .. l from a 3 x 3 frame
// and its derivatives, of the caller's energy routines of one occupied
// triple against their back-contraction, and running statistics of a
// series. They print on the calling process and do not communicate.
#pragma once

#include <functional>
#include <vector>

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

// One occupied triple (i, j, k) of a distributed triples energy: six
// arrays passed unchanged to the build and gradient routines (for the
// closed-shell family the vvvo and vooo integral blocks of the three dealt
// indices), their doubles blocks X (o t^2 values each), which the check
// varies one element at a time and restores, and the arrays E1, E2 passed
// to the energy routine (the orbital energies).
struct test_triples_ijk_inputs {
  const double* pass[6] = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  double* X[3] = {nullptr, nullptr, nullptr};
  const double* E1 = nullptr;
  const double* E2 = nullptr;
  int i = 0, j = 0, k = 0;
  int o = 0, t = 0;
};

// The routines checked, given by the caller.
struct test_triples_ijk_routines {
  // W (t^3): the triples array of the triple.
  std::function<void(double* W, const test_triples_ijk_inputs& in)> build;
  // sums[0] + sums[1] (both cleared) the energy of W; Wb (t^3) its
  // derivative by W; d_occ (o) and d_vir (t) cleared accumulators.
  std::function<void(const double* W, double* Wb, double* d_occ, double* d_vir, double* sums,
                     const test_triples_ijk_inputs& in)>
      energy;
  // G[0..2] (o t^2 each, cleared): the back-contraction of Wb into the
  // shapes of the three X.
  std::function<void(const double* Wb, double* const G[3], const test_triples_ijk_inputs& in)>
      gradient;
};

// Central-difference check (step 1e-4) of the energy of the triple by every
// element of X[1], then X[0], then X[2], against the back-contraction. The
// back-contraction is the derivative in its part symmetric in the two
// virtual indices of each t x t sub-block, so both are compared there.
// Prints "i,j,k=%d,%d,%d:" and "r=%8.1e" (the largest difference) per block
// and returns the three r in that order; with o < 1 or t < 1 nothing is
// varied and every r is 0.
std::vector<double> test_triples_ijk_grad_fd(const test_triples_ijk_inputs& in,
                                             const test_triples_ijk_routines& r);

} // namespace talvero
