// Same-block kernels of the unrestricted CI: terms that keep the alpha and
// beta levels of a determinant. The one-electron kernels replace one hole
// (occupied-occupied Fock block, sign -(-1)^(i+j)) or one particle
// (virtual-virtual block, sign (-1)^(j+k)) of either spin, the diagonal
// replacements included; the two-electron hole kernel replaces two holes of
// one spin or one hole of each. Ranks are those of the removed orbitals in
// the old lists and of the inserted ones in the new lists. Layouts of
// uci_space.hpp; (p, q) is the block shared by sigma and the coefficients.
#pragma once

#include "correlation/uci/uci_space.hpp"

namespace talvero {

void uci_sigma_same_hole_1e(double* sigma, const double* fock_a, const double* fock_b,
                            const double* c, int noa, int nob, int nva, int nvb, int p, int q,
                            uci_slice slice = {});
void uci_sigma_same_particle_1e(double* sigma, const double* fock_a, const double* fock_b,
                                const double* c, int noa, int nob, int nva, int nvb, int p, int q,
                                uci_slice slice = {});
void uci_sigma_same_hole_2e(double* sigma, const double* eri_aa, const double* eri_bb,
                            const double* eri_ab, const double* c, int noa, int nob, int nva,
                            int nvb, int p, int q, uci_slice slice = {});
// Two particles replaced: a pair of one spin or one particle of each.
void uci_sigma_same_particle_2e(double* sigma, const double* eri_aa, const double* eri_bb,
                                const double* eri_ab, const double* c, int noa, int nob, int nva,
                                int nvb, int p, int q, uci_slice slice = {});
// One hole and one particle replaced together, of the same or opposite spins.
void uci_sigma_hole_particle_2e(double* sigma, const double* eri_aa, const double* eri_bb,
                                const double* eri_ab, const double* c, int noa, int nob, int nva,
                                int nvb, int p, int q, uci_slice slice = {});
// Beta-beta terms from block (p, q - 2) into sigma block (p, q).
void uci_sigma_beta_up2(double* sigma, const double* eri_bb, const double* c, int noa, int nob,
                        int nva, int nvb, int p, int q, uci_slice slice = {});

} // namespace talvero
