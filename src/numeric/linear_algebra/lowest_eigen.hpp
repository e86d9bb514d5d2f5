// Lowest eigenvalue of a real symmetric operator that is known only through
// its products with vectors (a Davidson search with a diagonal
// preconditioner), made for stability tests of stationary points: it can
// stop as soon as a direction of negative curvature shows.
#pragma once

#include <functional>

namespace talvero {

struct eig_lowest_args {
  int n = 0;                          // dimension
  const double* diagonal = nullptr;   // n estimates of the diagonal (preconditioner, start vectors)
  // sigma = A v for a unit vector v (both of length n).
  std::function<void(const double* v, double* sigma)> product;
  // Stop at the first Ritz value below -threshold (the vector then has a
  // Rayleigh quotient below -threshold, whatever the true lowest eigenvalue).
  double threshold = 0.0;
  double residual = 1e-4;   // otherwise stop when the lowest Ritz residual norm is below this
  // Search only the vectors whose two halves are equal (n even), such as the
  // rotations alike in both spins; diagonal, product and x stay those of the
  // whole space.
  bool paired = false;
  int start_units = 4;      // unit vectors at the smallest diagonal elements to start from
  int max_vectors = 40;     // largest subspace (at most n)
};

// Returns the lowest Ritz value found; x (n values, or null) receives its
// unit Ritz vector. Besides the unit vectors the start holds one spread
// pseudo-random vector (a fixed sequence, so the search is reproducible), so
// that a symmetric operator's classes not reached from the unit vectors are
// not left out. n < 1 returns 0.
double eig_lowest_davidson(const eig_lowest_args& a, double* x);

} // namespace talvero
