// Block Davidson of the small in-core level solvers.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace talvero {

// Block Davidson on vectors of length n. X and S hold the orthonormal start
// vectors (nroots) and their sigma vectors; on return they hold the Ritz
// vectors and E their energies. Every iteration rotates the subspace into Ritz
// vectors, keeps at most `keep` of them when `keep` + nroots would exceed the
// room (keep = nroots: collapse every iteration), and appends one
// preconditioned residual per root whose norm is at least tol.
struct Davidson {
  std::int64_t n;
  int nroots, room, keep;
  bool collapse_always;
  double tol;
  int max_iterations;
  std::function<void(const double*, double*)> sigma;
  std::function<void(const double*, double*, double)> precondition; // (r, x, E) x += M r
};

// Runs the iterations; header is printed with the iteration number, and
// print_vectors_energy selects the E/dE/g table over the g-only lines.
void davidson_run(const Davidson& d, std::vector<double>& X, std::vector<double>& S,
                  std::vector<double>& E, const char* header, bool print_vectors_energy);

// The table of one level's extension: zeroth- and second-order energies,
// their sum, the variational energy and the differences to state 0.
void level_print_extension_table(const double* E0, const double* E2, const double* E, int nst);

// Gram-Schmidt of the nst vectors of length n in X (in order), the same
// combinations applied to their sigma vectors in S.
void level_orthonormalise_with_sigma(std::vector<double>& X, std::vector<double>& S, int nst,
                                     std::int64_t n);

} // namespace talvero
