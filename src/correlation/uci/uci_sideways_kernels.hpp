// Opposite-spin sideways kernels of the unrestricted CI: within one total
// level, one excitation moves from one spin to the other through the
// alpha-beta integrals. (p, q) is the coefficient block; the sigma block is
// (p + 1, q - 1) (alpha up, beta down) or (p - 1, q + 1) (alpha down, beta
// up). Layouts and phase of uci_space.hpp; the kernels only add into sigma
// and return at once for levels beyond the orbital counts or below 0.
#pragma once

#include "correlation/uci/uci_space.hpp"

namespace talvero {

void uci_sigma_alpha_up_beta_down(double* sigma, const double* eri_ab, const double* c, int noa,
                                  int nob, int nva, int nvb, int p, int q, uci_slice slice = {});
void uci_sigma_alpha_down_beta_up(double* sigma, const double* eri_ab, const double* c, int noa,
                                  int nob, int nva, int nvb, int p, int q, uci_slice slice = {});

} // namespace talvero
