// Field term of the QM model's one-centre two-electron tensor: the change of
// atom A's (ij|kl), all four functions on A, caused by a neighbour B, built
// in the pair frame from one pair radial function per coupled multipole pair
// and field order, and turned to the molecular frame index by index.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

struct qm_pair_tensor_args {
  double* out = nullptr;              // 8-fold tensor(s) over A's (L+1)^2 functions
  const double* pos_a = nullptr;
  const double* pos_b = nullptr;
  const qm_radial_rec* records = nullptr;  // the ordered pair's records (qm_list_vb order)
  const qm_value_pair* scale = nullptr;    // A's per-l {scale, prefactor}, or null
  const qm_value_pair* values = nullptr;   // B's {scale, prefactor}
  double rc = 0;                      // cut-off (0: none)
  int L = -1;
  int kmax = 0;                       // highest field order (callers pass 4 L)
  int order = 0;                      // 0 value; 1 three d/dv tensors; 2 six d2/dv2 (v = A - B)
};

// Writes the tensor (order 0) or its derivatives only (order 1 or 2), each
// of T(T(n)) doubles, n = (L+1)^2, T(m) = m(m+1)/2. Nothing for L < 0.
void qm_pair_2e_tensor(const qm_pair_tensor_args& a);

} // namespace talvero
