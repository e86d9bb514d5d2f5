/*
 * Reads the Fock and integral records into one array and hands out pointers into it, and provides
 * the vector tools of the amplitude iterations. A singles-doubles set is one contiguous array that
 * ucc_sd_at cuts into five parts, so whole sets can be copied, scaled and added with one call,
 * while the weighted inner products treat the parts separately. The extrapolation class uses those
 * products to combine stored amplitudes, and callers hand it the amplitudes after a step together
 * with that step.
 */
#include "correlation/unrestricted/ucc_blocks.hpp"

#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <utility>

namespace talvero {

namespace {
using i64 = std::int64_t;
}

i64 ucc_blocks_doubles(const ucc_dims& d) { return ucc_integral_record_bytes(d) / 8; }

// Fock blocks come first, then the integral blocks, each at the running pointer p. The lengths
// must add up to ucc_blocks_doubles, which sizes mem_; the pointers in b_ are valid as long as
// this object lives.
ucc_loaded_blocks::ucc_loaded_blocks(const ucc_dims& d) : mem_(ucc_blocks_doubles(d)) {
  const ucc_record_set& r = ucc_records();
  b_.d = d;
  double* p = mem_.data();
  for (int k = 0; k < 3; ++k)
    for (int s = 0; s < 2; ++s) {
      const i64 n = ucc_pair_elements(d, ucc_pair(k), s);
      rec_read_as(r.F[k][s], p, n);
      b_.F[k][s] = p;
      p += n;
    }
  for (int c = 0; c < kUccClasses; ++c)
    for (int s = 0; s < kUccSpins; ++s) {
      const i64 n = ucc_block_elements(d, ucc_class(c), ucc_spin(s));
      rec_read_as(r.R[c][s], p, n);
      b_.R[c][s] = p;
      p += n;
    }
}

ucc_sd_sizes ucc_sd_sizes_of(const ucc_dims& d) {
  ucc_sd_sizes n;
  n.a = ucc_block_count("alpha singles", {d.va, d.oa}).n;
  n.b = ucc_block_count("beta singles", {d.vb, d.ob}).n;
  n.aa = ucc_block_count("aa doubles", {d.va, d.va, d.oa, d.oa}).n;
  n.bb = ucc_block_count("bb doubles", {d.vb, d.vb, d.ob, d.ob}).n;
  n.ab = ucc_block_count("ab doubles", {d.va, d.vb, d.oa, d.ob}).n;
  return n;
}

// Makes pointers and no copy. A size of zero makes neighbours coincide: without singles, a, b and
// aa all equal p.
ucc_sd ucc_sd_at(double* p, const ucc_sd_sizes& n) {
  ucc_sd x;
  x.a = p;
  x.b = x.a + n.a;
  x.aa = x.b + n.b;
  x.bb = x.aa + n.aa;
  x.ab = x.bb + n.bb;
  return x;
}

double ucc_dot_singles(const ucc_sd& x, const ucc_sd& y, const ucc_sd_sizes& n) {
  return vec_dot(x.a, y.a, n.a) + vec_dot(x.b, y.b, n.b);
}

double ucc_dot_doubles(const ucc_sd& x, const ucc_sd& y, const ucc_sd_sizes& n) {
  // The same-spin arrays hold both orders of the two virtuals and of the two occupied orbitals, so
  // a distinct pair excitation appears 2 * 2 = 4 times.
  return 0.25 * vec_dot(x.aa, y.aa, n.aa) + 0.25 * vec_dot(x.bb, y.bb, n.bb) +
         vec_dot(x.ab, y.ab, n.ab);
}

// The first half of store_ holds amplitudes, the second half steps. B_ starts unset; extrapolate
// fills a row and column before reading them.
ucc_diis::ucc_diis(const ucc_sd_sizes& n, int size)
    : n_(n), len_(n.total()), size_(size), store_(2 * i64(size) * n.total()),
      B_(new double[std::size_t(size) * size]) {}

double ucc_diis::dot(const double* x, const double* y) const {
  const ucc_sd X = ucc_sd_at(const_cast<double*>(x), n_);
  const ucc_sd Y = ucc_sd_at(const_cast<double*>(y), n_);
  return ucc_dot_singles(X, Y, n_) + ucc_dot_doubles(X, Y, n_);
}

void ucc_diis::extrapolate(double* x, const double* e) {
  double* xs = store_.data();
  double* es = xs + i64(size_) * len_;
  // The slots form a ring, so the oldest pair is overwritten once size_ pairs are kept.
  const int slot = next_;
  vec_copy(xs + i64(slot) * len_, x, len_);
  vec_copy(es + i64(slot) * len_, e, len_);
  next_ = (next_ + 1) % size_;
  if (count_ < size_) ++count_;
  // Just the row and column of the new slot change; products among the other steps are still
  // valid.
  for (int k = 0; k < count_; ++k) {
    const double v = dot(es + i64(slot) * len_, es + i64(k) * len_);
    B_[std::size_t(slot) * size_ + k] = v;
    B_[std::size_t(k) * size_ + slot] = v;
  }
  if (count_ < 2) return;

  // min |sum c_k e_k|^2 with sum c_k = 1: the bordered system, scaled by the
  // largest diagonal and solved by elimination with partial pivoting.
  const int m = count_ + 1;
  double scale = 0.0;
  for (int k = 0; k < count_; ++k) scale = std::fmax(scale, B_[std::size_t(k) * size_ + k]);
  // With steps that are all zero there is nothing to minimise, and x stays as it came.
  if (!(scale > 0.0)) return;
  std::unique_ptr<double[]> A(new double[std::size_t(m) * m]), c(new double[std::size_t(m)]);
  for (int i = 0; i < count_; ++i) {
    for (int j = 0; j < count_; ++j) A[std::size_t(i) * m + j] = B_[std::size_t(i) * size_ + j] / scale;
    A[std::size_t(i) * m + count_] = -1.0;
    A[std::size_t(count_) * m + i] = -1.0;
    c[i] = 0.0;
  }
  A[std::size_t(count_) * m + count_] = 0.0;
  // The last row reads -sum c_k = -1. For two orthogonal steps with squared norms 1 and 4 the
  // solution is c = (0.8, 0.2), favouring the smaller step.
  c[count_] = -1.0;
  bool singular = false;
  for (int col = 0; col < m && !singular; ++col) {
    int piv = col;
    for (int r = col + 1; r < m; ++r)
      if (std::fabs(A[std::size_t(r) * m + col]) > std::fabs(A[std::size_t(piv) * m + col]))
        piv = r;
    // The matrix was divided by its largest diagonal, so this limit is relative to the size of the
    // steps.
    if (std::fabs(A[std::size_t(piv) * m + col]) < 1e-14) {
      singular = true;
      break;
    }
    if (piv != col) {
      for (int j = 0; j < m; ++j) std::swap(A[std::size_t(col) * m + j], A[std::size_t(piv) * m + j]);
      std::swap(c[col], c[piv]);
    }
    for (int r = col + 1; r < m; ++r) {
      const double f = A[std::size_t(r) * m + col] / A[std::size_t(col) * m + col];
      for (int j = col; j < m; ++j) A[std::size_t(r) * m + j] -= f * A[std::size_t(col) * m + j];
      c[r] -= f * c[col];
    }
  }
  if (!singular) {
    for (int r = m - 1; r >= 0; --r) {
      double s = c[r];
      for (int j = r + 1; j < m; ++j) s -= A[std::size_t(r) * m + j] * c[j];
      c[r] = s / A[std::size_t(r) * m + r];
    }
    for (int k = 0; k < count_; ++k) singular = singular || !std::isfinite(c[k]);
  }
  if (singular) {
    // Keep only the newest pair; x stays the plain step.
    if (slot != 0) {
      // The newest pair moves to slot 0, because the kept slots must be 0 to count_ - 1 when the
      // ring restarts.
      vec_copy(xs, xs + i64(slot) * len_, len_);
      vec_copy(es, es + i64(slot) * len_, len_);
      B_[0] = B_[std::size_t(slot) * size_ + slot];
    }
    count_ = 1;
    next_ = 1 % size_;
    return;
  }
  // x may be cleared because its value was stored in its slot above.
  vec_fill(x, len_, 0.0);
  for (int k = 0; k < count_; ++k) vec_axpy(x, xs + i64(k) * len_, len_, c[k]);
}

void ucc_stop_not_converged(const char* method, int cycles, double g, double threshold) {
  std::printf("\n %s: not converged in %d cycles (residual norm %.3e, threshold %.1e)\n", method,
              cycles, g, threshold);
  // Flushed before the abort so that the message is not lost in the buffer.
  std::fflush(stdout);
  run_abort();
}

} // namespace talvero
