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
// kResidual the callers hand over to DIIS. The coupled-cluster iterations
// (not linear) take the same steps with the images of their full residual:
// the projected matrix is then not symmetric and the Ritz pair its lowest
// real one with a reference part, whose fixed point is the solution of the
// equations (on stretched F2 their DIIS stalled on the plateau of the
// three roots and left it for a higher one).
#pragma once

#include "runtime/memory_stack.hpp"

#include <cstdint>
#include <initializer_list>
#include <limits>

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
  // The residual norm below which the coupled-cluster iterations leave
  // DIIS for the Ritz steps: far from the solution their terms not linear
  // in x make the Ritz steps run away (N2 at 2.5 times its bond length).
  static constexpr double kStart = 1e-2;
  // The same for the family's iterations whose steps take the energy
  // quotient of so_quotient_shift, which stays near the solution's energy:
  // from 1e-2 they reached a higher root (F2 at three times its bond
  // length, all electrons).
  static constexpr double kShiftedStart = 0.1;
  static constexpr double kFirstPass = std::numeric_limits<double>::infinity();

  // linear: a CI (H symmetric), else the coupled-cluster equations; start:
  // the residual norm below which the passes take Ritz steps.
  explicit so_reference_ritz(std::int64_t length, bool linear = true,
                             double start = kFirstPass, int history = kHistory);

  // Whether a pass of residual norm g takes the Ritz step: between kResidual
  // and the start, until the iteration first reaches kResidual or, after a
  // Ritz step, comes back above the start (the steps ran away: DIIS goes
  // on).
  bool takes_step(double g) {
    if (g <= kResidual || (started_ && g >= start_)) done_ = true;
    started_ = started_ || (!done_ && g < start_);
    return !done_ && g < start_;
  }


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
  bool linear_;
  double start_;
  MemDoubles X_, Y_, S_, M_, h_; // vectors, images, overlaps, <x_k|H x_l>, couplings
  int count_ = 0, next_ = 0;
  bool done_ = false, started_ = false;
};

} // namespace talvero
