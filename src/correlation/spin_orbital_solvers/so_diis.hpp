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

// The energy shift of a pass's step. A CC residual of the family has the
// form R = R0 - E C: E the energy of the amplitudes, C the coefficients of
// the excited determinants in exp(T) (T1, T2 + T1^T1/2, ...) and R0 the
// rest. On stretched bonds the first-order start is large and its E far
// from the solution's (F2 at three times its bond length, STO-3G: E = +1.3
// hartree and a doubles norm of 3 after two passes); the Jacobi steps of
// R then go far out, from where DIIS reaches another root of the equations
// or none. The steps take R0 - E' C instead, E' = (E + <C, R0>) / (1 + <C,
// C>) the energy quotient of the vector (1, C) with R0 + E C as its image,
// which stays near the solution's energy, and which equals E at a root
// (R = 0): the solution is the same. It is the quotient that the CCD
// driver and the CCSDSD ground state take in their residuals (whose E is
// already the quotient: they need no shift). The part of R along C shrinks
// by 1 / (1 + <C, C>).
struct so_shift_part {
  const double* c; // a part of C
  double* r;       // the same part of R, replaced
  std::int64_t n;
  double weight;   // its weight in the family's metric
};

// R = R0 - E' C over the parts; returns E' - E.
double so_quotient_shift(std::initializer_list<so_shift_part> parts);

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
