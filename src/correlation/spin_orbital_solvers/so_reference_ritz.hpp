// The subspace of the passes of the spin-orbital family's ground-state CI
// iterations in intermediate normalisation (CID, CISD, CISDT1, the CID
// stage of CIDD: the vector
// |0> + x, the residual r = b + H x - E x with b the couplings of the
// reference and H relative to its energy). DIIS on (x, r) only asks for a
// short residual, and the residual vanishes at every root with a
// reference part: on stretched bonds, whose roots lie within 1e-4 hartree
// of each other (F2 at twice its bond length, STO-3G: three states of the
// reference's symmetry within 4e-4), it led the iteration to the third
// root. Here the kept passes and the reference span a subspace whose lowest
// Ritz vector is the next vector (a Davidson iteration with the pass's
// Jacobi step as the correction), so the iteration follows the lowest root
// that the reference reaches and its energies are upper bounds; below
// kResidual the callers hand over to DIIS.
#pragma once

#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <initializer_list>

namespace talvero {

struct so_ritz_part {
  double* x;       // a part of the vector
  double* r;       // the same part of its residual b + H x - E x
  const double* b; // the same part of the reference couplings (null: none)
  std::int64_t n;  // its element count
  double weight;   // its weight in the family's metric
};

class so_reference_ritz {
public:
  static constexpr int kHistory = 8;
  // The residual norm below which the iterations leave the Ritz vectors for
  // DIIS, which converges to the root reached: the kept passes then become
  // too alike for the subspace to resolve the last digits.
  static constexpr double kResidual = 1e-5;

  explicit so_reference_ritz(std::int64_t length, int history = kHistory);

  // Stores the pass's vector and its image H x (from r, E and b), then
  // replaces x by the lowest Ritz vector of the kept passes with the
  // reference (reference coefficient 1) and r by its residual; returns its
  // energy. Where no Ritz vector has a reference part, x and r stay and E
  // is returned.
  double extrapolate(double E, std::initializer_list<so_ritz_part> parts);

  int count() const { return count_; }

  // Doubles a history takes from the memory stack.
  static std::int64_t work_doubles(std::int64_t length, int history = kHistory) {
    const std::int64_t h = history;
    return 2 * h * length + 2 * h * h + h + 5 * 64;
  }

private:
  int slot(int k) const { return (next_ - count_ + k + H_) % H_; }
  double dot(const double* u, const double* v, std::initializer_list<so_ritz_part> parts) const;
  std::int64_t L_;
  int H_;
  MemDoubles X_, Y_, S_, M_, h_; // vectors, images, overlaps, <x_k|H x_l>, couplings
  int count_ = 0, next_ = 0;
};

} // namespace talvero
