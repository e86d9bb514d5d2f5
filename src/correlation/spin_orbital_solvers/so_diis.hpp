// DIIS over the passes of the spin-orbital family's Jacobi iterations
// (amplitudes, left vectors and CI vectors in intermediate normalisation).
// A vector is a list of parts (singles, doubles, triples ...), each with the
// weight of its level in the family's metric (1 / (k!)^2 for level k, which
// counts every distinct element of a complete antisymmetric array once).
// Each pass hands its vector x and residual r; the last pairs are kept in
// memory, and x and r are replaced by the combination of the kept pairs
// whose residual is the shortest in that metric. The pass's Jacobi step
// then starts from the combination.
#pragma once

#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <initializer_list>

namespace talvero {

struct so_diis_part {
  double* x;        // a part of the vector
  double* r;        // the same part of its residual
  std::int64_t n;   // its element count
  double weight;    // its weight in the metric
};

class so_diis {
public:
  // The pairs kept: enough for the slowly converging modes of stretched
  // bonds (F2 at 1.5 times its bond length) within the families' limits.
  static constexpr int kHistory = 8;

  // A history of pairs of `length` doubles (the sum of the parts' counts).
  explicit so_diis(std::int64_t length, int history = kHistory);

  // Stores (x, r) of the parts and replaces them by the combination of the
  // kept pairs.
  void extrapolate(std::initializer_list<so_diis_part> parts);

  // Forgets the kept pairs (a new vector to solve for).
  void reset() { count_ = next_ = 0; }

  // The pairs kept, their packed overlap matrix and the weights of the last
  // combination (count() of them, oldest first).
  int count() const { return count_; }
  const double* overlaps() const { return packed_.data(); }
  const double* weights() const { return w_.data(); }

  // Prints "w:" and the weights of the last combination as one row, after
  // "A:" and the overlaps as a packed matrix when asked.
  void print(bool with_overlaps) const;

  // Doubles a history takes from the memory stack.
  static std::int64_t work_doubles(std::int64_t length, int history = kHistory);

private:
  // The slot of the k-th pair kept, oldest first.
  int slot(int k) const { return (next_ - count_ + k + H_) % H_; }
  std::int64_t L_;
  int H_;
  MemDoubles X_, R_, B_, packed_, w_;
  int count_ = 0, next_ = 0;
};

} // namespace talvero
