// Central finite differences of the energy of a method word against the
// density blocks its solver writes, and the least-squares polynomial in the
// integral scale of energies at several scales.
#pragma once

#include "correlation/incore/incore_dispatch.hpp"

namespace talvero {

// The density blocks of the check, each against its Fock or integral block.
namespace icc_check {
inline constexpr unsigned doo = 1u << 0;   // "ci_Doo" by "ci_Foo" (block 0)
inline constexpr unsigned dvv = 1u << 1;   // "ci_Dvv" by "ci_Fvv" (block 0)
inline constexpr unsigned pvvoo = 1u << 2; // "ci_Pvvoo" by "ci_Rvvoo"
inline constexpr unsigned pvooo = 1u << 3; // "ci_Pvooo" by "ci_Rvooo"
inline constexpr unsigned pvvvo = 1u << 4; // "ci_Pvvvo" by "ci_Rvvvo"
inline constexpr unsigned xvv = 1u << 5;   // the diagonal of "ci_Xvv" by "pt_ev"
} // namespace icc_check

struct icc_check_result {
  // Largest |numerical - analytic| per block in the order doo, dvv, pvvoo,
  // pvooo, pvvvo, xvv (0 for a block not checked; for xvv over the
  // diagonal, the elements checked).
  double max_diff[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
};

// For each block of the mask (in the order Doo, Dvv, Xvv, Pvvoo, Pvooo,
// Pvvvo): runs the method of the call again, prints the analytic block,
// then for every distinct element moves it (and its symmetric partner) by
// +-h/2 with h = 1e-4, reruns the method and prints the derivative, the
// numerical block and the difference. Xvv(a, a) is checked against the
// energy of "pt_ev" element a. The perturbed records hold their values
// again afterwards.
icc_check_result icc_check_stage(const icc_method_call& call, unsigned blocks);

// Least-squares coefficients c[0 .. m-1] of E(s) = sum_k c_k s^k through n
// points (s_j, E_j) (distinct scales, m <= n); prints the normal equations,
// the coefficients and the residuals.
void icc_scale_series_fit(double* c, const double* E, const double* s, int n, int m);

} // namespace talvero
