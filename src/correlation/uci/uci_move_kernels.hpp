// Two-electron kernels of the unrestricted CI between blocks one level apart
// in one spin: the changed spin gains (up) or loses (down) one hole and one
// particle while one hole (holes kernels) or one particle (particles
// kernels) of the lower determinant, of either spin, stands elsewhere in the
// upper one. Choices where the moved orbital returns to its place are
// included: they turn the reference Fock coupling of uci_fock_kernels.hpp
// into that of the lower determinant. Fock, holes and particles kernels
// together give the whole coupling of the two blocks. (p, q) is the upper
// block; the lower one is (p - 1, q) for alpha, (p, q - 1) for beta kernels.
#pragma once

#include "correlation/uci/uci_space.hpp"

namespace talvero {

// eri_same: eri_aa for the alpha kernels, eri_bb for the beta kernels.
void uci_sigma_down_alpha_holes(double* sigma, const double* eri_same, const double* eri_ab,
                                const double* vector, int noa, int nob, int nva, int nvb, int p,
                                int q, uci_slice slice = {});
void uci_sigma_down_beta_holes(double* sigma, const double* eri_same, const double* eri_ab,
                               const double* vector, int noa, int nob, int nva, int nvb, int p,
                               int q, uci_slice slice = {});
void uci_sigma_down_alpha_particles(double* sigma, const double* eri_same, const double* eri_ab,
                                    const double* vector, int noa, int nob, int nva, int nvb, int p,
                                    int q, uci_slice slice = {});
void uci_sigma_down_beta_particles(double* sigma, const double* eri_same, const double* eri_ab,
                                   const double* vector, int noa, int nob, int nva, int nvb, int p,
                                   int q, uci_slice slice = {});
void uci_sigma_up_alpha_holes(double* sigma, const double* eri_same, const double* eri_ab,
                              const double* vector, int noa, int nob, int nva, int nvb, int p,
                              int q, uci_slice slice = {});
void uci_sigma_up_beta_holes(double* sigma, const double* eri_same, const double* eri_ab,
                             const double* vector, int noa, int nob, int nva, int nvb, int p, int q,
                             uci_slice slice = {});
void uci_sigma_up_alpha_particles(double* sigma, const double* eri_same, const double* eri_ab,
                                  const double* vector, int noa, int nob, int nva, int nvb, int p,
                                  int q, uci_slice slice = {});
void uci_sigma_up_beta_particles(double* sigma, const double* eri_same, const double* eri_ab,
                                 const double* vector, int noa, int nob, int nva, int nvb, int p,
                                 int q, uci_slice slice = {});

} // namespace talvero
