// The lowest Ritz pair of a CI problem in intermediate normalisation over a
// few kept vectors: the space is spanned by the reference (energy 0, unit
// length) and m vectors x_k orthogonal to it, known through their overlaps
// S_kl = <x_k|x_l>, their couplings to the reference h_k = <0|H|x_k> and
// the matrix H_kl = <x_k|H|x_l>. Serial, local to the caller.
#pragma once

#include <vector>

namespace talvero {

struct reference_ritz_result {
  double energy = 0.0;    // the lowest eigenvalue of the projected problem
  double reference = 0.0; // its vector's reference coefficient (unit length)
  // The combination x = sum c_k x_k of the vector divided by its reference
  // coefficient (intermediate normalisation).
  std::vector<double> c;
  bool found = false; // false: no vector with a reference part (|reference| < 1e-6)
};

// S and H packed (element (k, l), k >= l, at k(k+1)/2 + l), m >= 0. The x_k
// are orthogonalised canonically: directions of S whose eigenvalue is below
// 1e-12 of the largest are dropped, so that nearly dependent vectors (the
// last passes of a converging iteration) do not spoil the problem.
reference_ritz_result reference_ritz_lowest(const double* S, const double* h, const double* H,
                                            int m);

// The same for a projected matrix that is not symmetric (the images of the
// kept vectors hold terms not linear in them, the coupled-cluster
// equations): H full, H[k + m l] = <x_k|H x_l>, the reference row and
// column both h. The Ritz pair is the lowest real eigenvalue whose vector
// has a reference part (|reference| >= 1e-6 of a vector of unit length).
reference_ritz_result reference_ritz_lowest_general(const double* S, const double* h,
                                                    const double* H, int m);

} // namespace talvero
