// The subspace (Davidson) solver of the spin-orbital family's CI states:
// the NE lowest eigenpairs of a symmetric operator over vectors kept in the
// scratch records "ci_TN" (trial vectors, orthonormal in the space's
// metric) and "ci_GN" (their images). Each iteration forms the images of
// the new trial vectors, the subspace matrix and its eigenpairs, prints
// " E:" and the NE lowest eigenvalues, and adds for each root the
// preconditioned residual of its Ritz vector, orthogonalised and
// normalised, unless it is dropped; it prints " g:" and the residual
// measures. The subspace grows over the iterations up to a capacity of
// several vectors per root (as many as the record store holds, at least
// two) and is collapsed onto the NE Ritz vectors when it is full.
#pragma once

#include "correlation/spin_orbital/so_ccsd.hpp"

#include <cstdint>
#include <functional>
#include <vector>

namespace talvero {

struct so_subspace_space {
  std::int64_t length = 0;
  // The space's metric.
  std::function<double(const double*, const double*)> dot;
  // g = H t with the blocks of the iteration.
  std::function<void(double* g, const double* t, const so_blocks_view& b)> image;
  // c = the preconditioned residual r (c is cleared by the callee).
  std::function<void(double* c, const double* r, const so_blocks_view& b)> correction;
  // Start vector k (0 <= k < R), written over the whole of x.
  std::function<void(int k, double* x)> start;
};

struct so_subspace_settings {
  const char* name;
  int iterations;   // the limit
  double threshold; // on the largest residual measure
  double drop;      // a correction of at most this norm is dropped
  // The measure is the residual norm (else its square). A root below the
  // threshold takes no correction; an iteration that adds none (all
  // converged, or every correction dropped) is the last.
  bool root_norms = false;
  bool print_size = false; // " L=" and the subspace size after " g:"
  // The final vectors go to the report also when the roots missed the
  // threshold (which the caller then names).
  bool report_unconverged = false;
};

struct so_subspace_result {
  std::vector<double> energies; // the NE lowest eigenvalues of the last iteration
  std::vector<double> measures; // their residual measures
  bool converged = false;       // the largest measure met the threshold
};

// Runs the solver for the NE lowest roots, tracking R >= NE of them (the
// R start vectors, corr_ci_tracked_roots: guards against a lower state
// whose start was left out,
// the trial vectors of a sector keeping their own root; only the NE
// lowest are printed, tested and reported); `report` receives each root's final
// (normalised) vector before the records are freed, when the roots
// converged or the settings ask for it. The records must not
// exist when it starts.
so_subspace_result so_subspace_solve(const so_call& c, int NE, int R,
                                     const so_subspace_space& space,
                                     const so_subspace_settings& set,
                                     const std::function<void(int k, double e, const double* x)>&
                                         report);

// Doubles of memory besides the blocks of an iteration: three vectors and
// the subspace arrays at the largest capacity.
std::int64_t so_subspace_work_doubles(std::int64_t length, int tracked);

} // namespace talvero
