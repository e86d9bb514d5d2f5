// Two-centre one-electron element of the QM model: the block of a two-centre
// operator between the real solid harmonics of atom A (rows) and atom B
// (columns), built in the pair frame from one pair radial function per shell
// pair and axial index and rotated to the molecular frame; in the on-site
// modes the field that a neighbour at posB induces in A's own block. Shell l
// of an atom occupies the functions l^2 .. (l+1)^2 - 1, ordered m = 0, +1,
// -1, .. (l = 1: z, x, y).
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

struct qm_two_centre_args {
  double* out = nullptr;            // destination (see code)
  const double* pos_a = nullptr;
  const double* pos_b = nullptr;
  const qm_radial_rec* radial = nullptr;  // records: l2 outer, l1 inner, k = 0..min
  const qm_value_pair* scale_a = nullptr; // per-shell (scale, prefactor) of A, or null
  const qm_value_pair* scale_b = nullptr; // of B (two-centre) or second set (on-site)
  double rc = 0;                    // cut-off radius (0: none)
  const double* probe = nullptr;    // on-site: the neighbour's (scale, prefactor)
  int la = 0, lb = 0;
  int full = 1;                     // >= 1 two-centre; 0 on-site square; < 0 on-site rectangular
  int code = 1;                     // 1 column-major, leading dimension (la+1)^2; -1 transposed
  int order = 0;                    // 0 value block; 1 three d/dv blocks; 2 six d2/dv2 blocks
};

// Scale and prefactor pairs are stored as qm_value_pair {a = scale, c =
// prefactor}. The derivatives are by v = posA - posB (those by posB are their
// negatives).
void qm_two_centre_element(const qm_two_centre_args& a);

// Scale and prefactor of a two-centre shell pair: the geometric mean of the
// scales when mix is 2, else their harmonic mean (0 when both scales are 0).
double qm_scale_mean(double s, double t, int mix);

// Prints "H%c: max=" per component of posA (first derivatives against
// central differences of the value block) and "H%c%c: max=" (second
// derivatives against differences of the first), step 1e-4.
void qm_check_two_centre_element(const double* pos_a, const double* pos_b, const qm_radial_rec* radial,
                                 int la, int lb, int full, double rc);

// acc += f D1 B D2^T for a shell block B (r x c, column-major) and the
// rotation matrices D1 (r x r) and D2 (c x c), both row-major; r and c
// are shell dimensions 2l + 1, l <= 3.
void qm_add_rotated_block(double* acc, double f, const double* d1, const double* b, const double* d2,
                          int r, int c);

} // namespace talvero
