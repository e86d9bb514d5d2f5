// Double excitation kernels of the unrestricted CI: couplings between
// blocks two total levels apart through the two-electron integrals alone.
// (p, q) is the upper block; the lower block is (p - 2, q) for alpha-alpha,
// (p - 1, q - 1) for alpha-beta and (p, q - 2) for beta-beta. A down kernel
// adds the upper vector block into the lower sigma block, an up kernel the
// lower vector block into the upper sigma block with the same elements.
// Layouts and phase of uci_space.hpp; kernels only add, and do nothing
// unless No_a >= p, No_b >= q, Nv_a >= p, Nv_b >= q and the lower block exists.
#pragma once

#include "correlation/uci/uci_space.hpp"

namespace talvero {

void uci_sigma_down2_alpha_alpha(double* sigma, const double* eri_aa, const double* vector, int noa,
                                 int nob, int nva, int nvb, int p, int q, uci_slice slice = {});
void uci_sigma_down2_alpha_beta(double* sigma, const double* eri_ab, const double* vector, int noa,
                                int nob, int nva, int nvb, int p, int q, uci_slice slice = {});
void uci_sigma_down2_beta_beta(double* sigma, const double* eri_bb, const double* vector, int noa,
                               int nob, int nva, int nvb, int p, int q, uci_slice slice = {});
void uci_sigma_up2_alpha_alpha(double* sigma, const double* eri_aa, const double* vector, int noa,
                               int nob, int nva, int nvb, int p, int q, uci_slice slice = {});
void uci_sigma_up2_alpha_beta(double* sigma, const double* eri_ab, const double* vector, int noa,
                              int nob, int nva, int nvb, int p, int q, uci_slice slice = {});
void uci_sigma_up2_beta_beta(double* sigma, const double* eri_bb, const double* vector, int noa,
                             int nob, int nva, int nvb, int p, int q, uci_slice slice = {});

} // namespace talvero
