// Class-pair kernels of the configuration-class CI sigma vector: the
// internal configurations of two classes are compared once per pair and
// all couplings of their virtual strings are applied as dense blocks over
// the virtual orbitals (no per-element Slater-Condon evaluation).
//
// One kernel per pair of particle codes (00, 10, 01, 20, 11, 02) whose
// determinants can couple. Coefficients of one internal configuration are
// stored (beta y, alpha x) at y Nv + x for code 11, x for codes 10 and 01
// and pair (a > b) at a(a-1)/2 + b for codes 20 and 02. On a diagonal pair
// (the same class twice) the kernels leave out the terms with four virtual
// indices, which corr_gci_vvvv_same and corr_gci_vvvv_opposite add.
#pragma once

#include "correlation/config_ci/gci_blocks.hpp"
#include "correlation/config_ci/gci_classes.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// What the kernels read: the class tables, the packed integrals over the
// correlated orbitals (see gci_classes.hpp), the dense integral blocks cut
// from them (gci_blocks.hpp) and the "ci.Ko" lists.
struct gci_kernel_space {
  const gci_class_tables_rec* t = nullptr;
  const double* h = nullptr;
  const double* R = nullptr;
  const int* Ko = nullptr;
  const gci_integral_blocks* b = nullptr;
  // Optional: per "ci.Ko" entry the bit masks of its internal alpha and
  // beta orbitals (fewer than 64 internal orbitals), see corr_gci_ko_masks.
  const std::uint64_t* masks = nullptr;
};

// The internal-orbital bit masks of all n entries of the lists Ko (la alpha
// then lb beta ints each, internal orbitals below c); empty for c > 63.
std::vector<std::uint64_t> corr_gci_ko_masks(const int* Ko, std::int64_t n, int la, int lb,
                                             int c);

// Adds this process's share of the 11:11 couplings between classes ca and
// cb (internal configurations of cb dealt over the processes; both
// directions applied) to sigma, from the full input vector t. For ca == cb
// the diagonal blocks are included, except the four-virtual terms.
void corr_gci_pair_11_11(double* sigma, const double* t, const gci_kernel_space& s,
                         int ca, int cb);

// Adds the couplings between class ca with one virtual electron (alpha
// for code 10, beta for 01) and class cb with code 11, as above.
void corr_gci_pair_1_11(double* sigma, const double* t, const gci_kernel_space& s,
                        int ca, int cb);

// Adds the couplings between classes ca and cb that both hold two virtual
// electrons of one spin (codes 20:20 or 02:02; pair (a > b) at
// a(a-1)/2 + b), as corr_gci_pair_11_11.
void corr_gci_pair_2_2(double* sigma, const double* t, const gci_kernel_space& s,
                       int ca, int cb);

// Adds the couplings between class ca with two virtual electrons of one
// spin (code 20 or 02) and class cb with code 11, as above.
void corr_gci_pair_2_11(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                        int cb);

// Adds the couplings between class ca with one virtual electron and class
// cb with two virtual electrons of the same spin (10:20, 01:02), as above.
void corr_gci_pair_1_2(double* sigma, const double* t, const gci_kernel_space& s,
                       int ca, int cb);

// Adds the couplings between classes ca and cb that both hold one virtual
// electron of the same spin (10:10, 01:01), as corr_gci_pair_11_11.
void corr_gci_pair_1_1(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                       int cb);

// Adds the couplings between class ca with one alpha virtual electron and
// class cb with one beta virtual electron (10:01), as above.
void corr_gci_pair_10_01(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                         int cb);

// Classes without virtual electrons (code 00) with each other: one
// coefficient per internal configuration.
void corr_gci_pair_00_00(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                         int cb);

// Class ca of code 00 with class cb holding one virtual electron (00:10,
// 00:01), two of one spin (00:20, 00:02) or one of each (00:11).
void corr_gci_pair_00_1(double* sigma, const double* t, const gci_kernel_space& s, int ca, int cb);
void corr_gci_pair_00_2(double* sigma, const double* t, const gci_kernel_space& s, int ca, int cb);
void corr_gci_pair_00_11(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                         int cb);

// The kernels under the names of their pairs of particle codes (class ca
// holds the first code, class cb the second).
inline void corr_gci_pair_00_10(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_00_1(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_00_01(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_00_1(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_00_20(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_00_2(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_00_02(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_00_2(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_10_10(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_1_1(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_01_01(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_1_1(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_10_20(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_1_2(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_01_02(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_1_2(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_10_11(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_1_11(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_01_11(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_1_11(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_20_20(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_2_2(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_02_02(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_2_2(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_20_11(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_2_11(sigma, t, s, ca, cb);
}
inline void corr_gci_pair_02_11(double* sigma, const double* t, const gci_kernel_space& s,
                                int ca, int cb) {
  corr_gci_pair_2_11(sigma, t, s, ca, cb);
}

// Diagonal pairs with the inactive orbitals folded into h_eff (c x c;
// h_ii plus their closed-shell field) for the reference class and the
// class with one alpha hole and no virtual electron, over active-space
// records (Na + 2 alpha then Nb + 2 beta ints each, leading markers first,
// as "ci.Kf"): n records, each owning m coefficients (1 for the reference
// class; for the hole class one per inactive orbital u = 0..m-1 holding
// the hole). The constant of the folded orbitals is the caller's.
void corr_gci_pair_ref_closed(double* sigma, const double* t, const double* h_eff,
                              const gci_integral_blocks& B, const int* records, std::int64_t n,
                              int Na, int Nb);
void corr_gci_pair_hole_closed(double* sigma, const double* t, const double* h_eff,
                               const gci_integral_blocks& B, const int* records, std::int64_t n,
                               int m, int Na, int Nb);

} // namespace talvero
