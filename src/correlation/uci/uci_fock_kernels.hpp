// Fock-matrix kernels of the unrestricted CI between blocks one level apart
// in one spin: a single excitation (up: from the lower into the upper block)
// or de-excitation (down: from the upper into the lower block) weighted by
// the reference Fock element F(No + x, i) and the sign (-1)^(g_i + g_x) of
// the gaps of the lower strings that take the hole i and the particle x.
// Layouts of uci_space.hpp. (p, q) is the upper block; the lower block is
// (p - 1, q) for the alpha kernels and (p, q - 1) for the beta kernels.
// The kernels add into sigma and do nothing unless No_a >= p, No_b >= q,
// Nv_a >= p, Nv_b >= q and the changed spin's level is at least 1.
#pragma once

#include "correlation/uci/uci_space.hpp"

namespace talvero {

void uci_sigma_down_alpha_fock(double* sigma, const double* fock_a, const double* vector, int noa,
                               int nob, int nva, int nvb, int p, int q, uci_slice slice = {});
void uci_sigma_down_beta_fock(double* sigma, const double* fock_b, const double* vector, int noa,
                              int nob, int nva, int nvb, int p, int q, uci_slice slice = {});
void uci_sigma_up_alpha_fock(double* sigma, const double* fock_a, const double* vector, int noa,
                             int nob, int nva, int nvb, int p, int q, uci_slice slice = {});
void uci_sigma_up_beta_fock(double* sigma, const double* fock_b, const double* vector, int noa,
                            int nob, int nva, int nvb, int p, int q, uci_slice slice = {});

} // namespace talvero
