// The Fock and integral blocks of the "U_" family held in memory, and the
// amplitude sets the coupled-cluster and CI handlers iterate.
#pragma once

#include "correlation/unrestricted/ucc_records.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <memory>

namespace talvero {

// Pointers to the 6 Fock blocks F[pair][spin] (spin 0 alpha, 1 beta) and the
// 24 integral blocks R[class][spin], laid out as their records.
struct ucc_blocks {
  ucc_dims d;
  const double* F[3][2]{};
  const double* R[kUccClasses][kUccSpins]{};

  const double* f(ucc_pair k, int spin) const { return F[int(k)][spin]; }
  const double* r(ucc_class c, ucc_spin s) const { return R[int(c)][int(s)]; }
};

// Doubles of the 30 Fock and integral blocks.
std::int64_t ucc_blocks_doubles(const ucc_dims& d);

// The 30 records of ucc_records() read into one memory-stack block.
class ucc_loaded_blocks {
public:
  explicit ucc_loaded_blocks(const ucc_dims& d);
  const ucc_blocks& blocks() const { return b_; }

private:
  MemDoubles mem_;
  ucc_blocks b_;
};

// A singles-doubles set over one contiguous array: alpha and beta singles,
// then the aa, bb and ab doubles (layouts of "ci_Fvoa", "ci_Fvob",
// "ci_Rvvooaa", "ci_Rvvoobb", "ci_Rvvooab").
struct ucc_sd_sizes {
  std::int64_t a = 0, b = 0, aa = 0, bb = 0, ab = 0;
  std::int64_t singles() const { return a + b; }
  std::int64_t doubles() const { return aa + bb + ab; }
  std::int64_t total() const { return singles() + doubles(); }
};
ucc_sd_sizes ucc_sd_sizes_of(const ucc_dims& d);

struct ucc_sd {
  double *a, *b, *aa, *bb, *ab;
};
// The five arrays of the set starting at p.
ucc_sd ucc_sd_at(double* p, const ucc_sd_sizes& n);

// Weighted inner products: singles 1, same-spin doubles 1/4 (every distinct
// pair once), mixed doubles 1.
double ucc_dot_singles(const ucc_sd& x, const ucc_sd& y, const ucc_sd_sizes& n);
double ucc_dot_doubles(const ucc_sd& x, const ucc_sd& y, const ucc_sd_sizes& n);

// Direct inversion in the iterative subspace over a weighted vector: keeps up
// to `size` pairs (amplitudes after a step, the step itself) and replaces the
// amplitudes by the combination of the kept ones whose combined step is
// smallest. An ill-conditioned subspace is dropped to its newest pair.
class ucc_diis {
public:
  // Vectors of n.total() doubles laid out as ucc_sd_at (a doubles-only set
  // has zero singles sizes).
  ucc_diis(const ucc_sd_sizes& n, int size);
  // x: the amplitudes after the step, e: the step. Overwrites x.
  void extrapolate(double* x, const double* e);

private:
  double dot(const double* x, const double* y) const;
  ucc_sd_sizes n_;
  std::int64_t len_;
  int size_, count_ = 0, next_ = 0;
  MemDoubles store_;
  std::unique_ptr<double[]> B_;
};

// Stops the run with " <method>: not converged in <cycles> cycles (residual
// norm <g>, threshold <t>)" on a method whose iteration ran out of cycles.
[[noreturn]] void ucc_stop_not_converged(const char* method, int cycles, double g,
                                         double threshold);

} // namespace talvero
