// The subspace (Davidson) solver of the CI states of the unrestricted and
// in-core families: the N lowest eigenpairs of a symmetric linear map on
// vectors of L doubles with a weighted inner product, kept in the records
// "ci.TN" (trial vectors, orthonormal in the metric) and "ci.GN" (their
// products).
//
// It tracks R >= N roots from R start vectors: the N asked and a margin
// above them (corr_ci_tracked_roots), so that a state whose start lies
// above the asked ones, or whose block (spin, symmetry) has no start among
// the first N, comes down among them instead of being skipped. Each
// iteration forms the products of the new trial vectors and their rows of
// the subspace matrix, prints " E:" and the N lowest eigenvalues, and adds
// one preconditioned correction per root that is not done, orthonormalised
// twice (corr_orthonormalise_new_vectors); it prints " g:" and the N
// residual measures. An asked root is done at the threshold; a further one
// also when it lies above the asked ones by twice its residual norm (seen
// from the subspace matrices first, so that its vector is formed only while
// it may still come down). The
// subspace grows up to eight vectors per tracked root (sixteen for one
// root), fewer when the record store does not hold them, and collapses
// onto the R Ritz vectors when the next corrections would not fit.
#pragma once

#include "correlation/excited/davidson_step.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

namespace talvero {

struct corr_ci_space {
  std::int64_t length = 0;
  // The weighted inner product of two vectors.
  std::function<double(const double*, const double*)> dot;
  // sigma (zeroed by the solver) += H c.
  std::function<void(double* sigma, const double* c)> product;
  // d (zeroed by the solver) += the preconditioned residual r.
  std::function<void(double* d, const double* r)> precondition;
  // When set: d onto the part of the stored arrays that is a configuration
  // (applied to each correction and after each of its sweeps).
  std::function<void(double* d)> project;
  // When set: runs the body of one iteration with what the products and the
  // preconditioner read loaded (the in-core integrals, read per iteration).
  std::function<void(const std::function<void()>& body)> iteration;
  // When set: the eigenpairs of the packed subspace matrix (eig_sym else).
  std::function<void(double* packed, double* vectors, double* values, int n)> eigen;
};

struct corr_ci_settings {
  const char* name; // for the lines of the solver
  int iterations;   // the limit
  double threshold; // on the residual measure
  double drop;      // a correction of at most this norm is dropped
  // The measure is the residual norm (else its square).
  bool norm_measure = false;
  // Start 0 is the ground state's: the Ritz vector of largest overlap with
  // it is tracked, in place of the highest further root, while it lies
  // above the tracked roots (a ground state whose first Ritz value lies
  // above many excited states' is followed down).
  bool follow_first_start = false;
};

struct corr_ci_result {
  std::vector<double> energies; // the N lowest eigenvalues of the last iteration
  std::vector<double> measures; // their residual measures
  int iterations = 0;
  double largest = 0.0; // the largest measure of the N
  bool converged = false;
  // An iteration added no correction while a root was not done.
  bool stalled = false;
};

// Owns the two records from open() to release() or destruction ("ci.GN"
// freed first); they must stay on top of the record stack meanwhile.
class corr_ci_subspace {
public:
  corr_ci_subspace(const char* name, std::int64_t L) : name_(name), L_(L) {}
  ~corr_ci_subspace() { release(); }
  corr_ci_subspace(const corr_ci_subspace&) = delete;
  corr_ci_subspace& operator=(const corr_ci_subspace&) = delete;

  // Creates the records for N asked and R tracked roots from S >= R start
  // vectors: as many trial vectors as the record store holds, up to eight
  // per root and at least the starts and a correction per root (and R
  // staging slots), at least two per root; fewer tracked roots (down to N)
  // and starts when even that does not fit, said in a line; the run stops
  // when N do not fit. Returns the starts to write. The first iteration
  // diagonalises the operator over all the starts (beyond the tracked
  // roots, a start costs one product): a state whose leading configurations
  // are among them comes out at its energy over them.
  int open(int N, int R, int S = 0);
  void release();

  // Writes the start vectors k = 0 ... count - 1 that make(k, x) forms over
  // the whole of x (up to the starts open() returned), each orthonormalised
  // in the metric against those written before it (two sweeps; one that
  // lies in their span to within rounding is left out); the run stops when
  // fewer than N are left. Returns their number.
  int write_starts(int count, const std::function<void(int k, double* x)>& make,
                   const std::function<double(const double*, const double*)>& dot);

  // Trial vector k (slots 0 ... R - 1 hold the start vectors before solve
  // and the Ritz vectors, ascending, after it).
  void write_trial(int k, const double* x);
  void read_trial(int k, double* x) const;

  // Stores E_s (s < N) through *energy after every diagonalisation.
  corr_ci_result solve(const corr_ci_space& m, const corr_ci_settings& set, int s,
                       double* energy);

private:
  const char* name_;
  std::int64_t L_;
  int N_ = 0, R_ = 0, S_ = 0, capacity_ = 0;
  bool open_ = false;
};

// Model energies within this of each other form a degenerate set.
inline constexpr double kCorrCiDegenerate = 1e-7;

// The roots to track for the NE lowest from starts ordered by a model
// energy (ascending, n of them): the NE first and their degenerate partners
// (within 1e-7), then NE more, at least eight, and theirs; at most n. With
// NE = 0 (starts beside one that is not among them, the reference of a
// ground state asked alone): eight and the partners of the last.
int corr_ci_tracked_roots(const double* model, int n, int NE);

// A bound of corr_ci_tracked_roots without the model energies.
int corr_ci_tracked_most(int n, int NE);

// The roots tracked beside those of the first block for a further block of
// `starts` starts (corr_ci_lowest): N and as many more, at least eight, at
// most the starts. A state of the first block whose first Ritz value lies
// above many of the further block's (before correlation lowers it) stays
// among the tracked roots.
int corr_ci_block_roots(int starts, int N);

// An estimate of the starts that corr_ci_lowest takes for N states from
// one block (twice corr_start_vector_count's, for the candidates of the
// same key), for the work-space estimates.
inline int corr_ci_starts_most(int N) { return 2 * std::max(4 * N, N + 16); }

// The start candidates of one block of configurations: the lowest by a
// model energy (the energy of the configuration), as many as
// corr_start_vector_count takes for N roots (four per root and at least
// sixteen more, a degenerate set whole), and with each every candidate of
// the same key within kCorrCiDegenerate (the orbital-energy difference:
// the configurations of the other components of a degenerate set, or of
// the other spins, whose model energies differ), ascending by the model. A
// T with a member `model` receives the model energy that took it.
template <class T>
class corr_ci_lowest {
public:
  void offer(double model, double key, const T& x) { all_.push_back({model, key, x}); }
  std::vector<T> starts(int N) {
    std::stable_sort(all_.begin(), all_.end(),
                     [](const entry& x, const entry& y) { return x.model < y.model; });
    std::vector<double> model;
    for (const entry& k : all_) model.push_back(k.model);
    const std::size_t cut =
        std::size_t(corr_start_vector_count(model.data(), int(model.size()), N));
    std::vector<double> keys;
    for (std::size_t k = 0; k < cut; ++k) keys.push_back(all_[k].key);
    std::sort(keys.begin(), keys.end());
    std::vector<T> out;
    for (std::size_t k = 0; k < all_.size(); ++k) {
      const double key = all_[k].key;
      const auto at = std::lower_bound(keys.begin(), keys.end(), key - kCorrCiDegenerate);
      if (k < cut || (at != keys.end() && *at <= key + kCorrCiDegenerate)) {
        out.push_back(all_[k].x);
        if constexpr (requires(T t) { t.model; }) out.back().model = all_[k].model;
      }
    }
    all_.clear();
    return out;
  }

private:
  struct entry {
    double model, key;
    T x;
  };
  std::vector<entry> all_;
};

// The room plan of such a subspace with slot_doubles per vector in each of
// two records: the roots tracked (NE <= roots <= R), the trial vectors held
// (kept_per_root per root, at least sixteen for one root, and at least the
// S starts and one correction per root; at least two per root) and the
// starts kept; a line says when fewer than R roots are tracked, and the run
// stops, naming the records it would need, when NE do not fit.
struct corr_ci_room {
  int roots, vectors, starts;
};
corr_ci_room corr_ci_subspace_room(const char* name, int NE, int R, std::int64_t slot_doubles,
                                   int S = 0);

// Doubles of memory of the solver besides the products' own: three vectors
// and the subspace arrays for `tracked` roots and `starts` starts at the
// largest capacity.
std::int64_t corr_ci_subspace_work_doubles(std::int64_t length, int tracked, int starts = 0);

} // namespace talvero
