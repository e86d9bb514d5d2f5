// The block subspace eigen-solver of the CI handlers of the "U_" family: the
// lowest N eigenpairs of a symmetric linear map on vectors of L doubles with
// a weighted inner product. Trial vectors and their products live in the
// records "ci.TN" and "ci.GN" ((p + 1) N slots of L doubles each: up to p N
// subspace vectors and N staging slots for the Ritz vectors); the subspace
// grows by one preconditioned, orthonormalised correction per unconverged
// state and collapses to the Ritz vectors when the next corrections would
// not fit.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace talvero {

// Subspace vectors per state before the collapse, by default. With two per
// state the solver collapsed in nearly every iteration, a preconditioned
// steepest descent that crept down by 5e-8 hartree per iteration on F2 at
// twice its bond length, STO-3G (three roots within 5e-4 hartree), and
// U_CISD and U_CISDT stopped at the limit; with eight they converge in
// nine iterations.
inline constexpr int ucc_subspace_per_state = 8;

struct ucc_subspace_method {
  std::int64_t L = 0;
  // The weighted inner product of two vectors.
  std::function<double(const double*, const double*)> dot;
  // sigma (zeroed by the solver) += H c.
  std::function<void(double* sigma, const double* c)> product;
  // d (zeroed by the solver) += the preconditioned residual r.
  std::function<void(double* d, const double* r)> precondition;
  // When set: d onto the part of the stored arrays that is a configuration
  // (applied to each correction before and after its orthogonalisation).
  std::function<void(double* d)> project;
};

// Owns the two records from construction to destruction (released "ci.GN"
// first); they must stay on top of the record stack meanwhile.
class ucc_subspace {
public:
  // The subspace holds at most per_root N vectors before it is collapsed
  // onto the N Ritz vectors (the records (per_root + 1) N slots).
  ucc_subspace(std::int64_t L, int N, int per_root = ucc_subspace_per_state);
  ~ucc_subspace();
  ucc_subspace(const ucc_subspace&) = delete;
  ucc_subspace& operator=(const ucc_subspace&) = delete;

  // Trial vector k (slots 0 ... N - 1 hold the start vectors before solve
  // and the Ritz vectors after it).
  void write_trial(int k, const double* x);
  void read_trial(int k, double* x) const;

  // At most 128 iterations; stops when the largest squared residual norm is
  // at most 1e-12 or no correction survives. A state above the threshold
  // adds its correction orthonormalised by corr_orthonormalise_new_vectors
  // (dropped when its norm is at most 1e-13 or it lies in the subspace to
  // within rounding); a converged state adds none. Prints " E:" and " g:" rows per iteration, stores E_s
  // through *energy after every diagonalisation and returns E_0 ... E_{N-1}
  // of the last one.
  std::vector<double> solve(const ucc_subspace_method& m, int s, double* energy);

  // After solve: whether its residuals ended at or below the threshold, and
  // the largest squared residual norm of its last iteration.
  bool converged() const { return converged_; }
  double largest_residual() const { return largest_; }

  // After a solve that ran out of iterations or of corrections above the
  // threshold: prints " <method>: not converged (...)" and stops the run.
  void report_convergence(const char* method) const;

private:
  std::int64_t L_;
  int N_;
  int per_root_;
  bool converged_ = false;
  double largest_ = 0.0;
};

} // namespace talvero
