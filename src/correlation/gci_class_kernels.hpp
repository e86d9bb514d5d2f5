// Class-pair kernels of the configuration-class CI sigma vector: the
// internal configurations of two classes are compared once per pair and
// all couplings of their virtual strings are applied as dense blocks over
// the virtual orbitals (no per-element Slater-Condon evaluation).
//
// Built so far: the pairs dominating the cost for a large virtual space,
// classes with one alpha and one beta virtual electron on both sides
// (particle codes 11:11) and such a class with one of one virtual electron
// (10:11, 01:11), and classes with two virtual electrons of one spin on
// both sides (20:20, 02:02) or on one side with code 11 on the other
// (20:11, 02:11), and one virtual electron against two of its spin
// (10:20, 01:02) or one of either spin (10:10, 01:01, 10:01). Coefficients of one internal configuration are stored
// (beta y, alpha x) at y Nv + x for code 11 and x for codes 10 and 01.
#pragma once

#include "correlation/gci_classes.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// What the kernels read: the class tables, the packed integrals over the
// correlated orbitals (see gci_classes.hpp) and the "ci.Ko" lists.
struct gci_kernel_space {
  const gci_class_tables_rec* t = nullptr;
  const double* h = nullptr;
  const double* R = nullptr;
  const int* Ko = nullptr;
};

// Dense integral tables made once per sigma vector: J[y][x][x'] =
// (x x'|y y) (Nv^3) and G[h][y][x'][x] = (h y|x' x) over the internal
// orbitals h (nint Nv^3).
// K[y][x][x'] = (x y|y x').
struct gci_virtual_tables {
  std::vector<double> J, K, G;
};
gci_virtual_tables corr_gci_virtual_tables(const gci_kernel_space& s);

// Adds this process's share of the 11:11 couplings between classes ca and
// cb (internal configurations of cb dealt over the processes; both
// directions applied) to sigma, from the full input vector t. For ca == cb
// the diagonal blocks are included, except the terms in which both virtual
// orbitals change (corr_gci_vvvv_opposite adds those).
void corr_gci_pair_11_11(double* sigma, const double* t, const gci_kernel_space& s,
                         const gci_virtual_tables& v, int ca, int cb);

// Adds the couplings between class ca with one virtual electron (alpha
// for code 10, beta for 01) and class cb with code 11, as above.
void corr_gci_pair_1_11(double* sigma, const double* t, const gci_kernel_space& s,
                        const gci_virtual_tables& v, int ca, int cb);

// Adds the couplings between classes ca and cb that both hold two virtual
// electrons of one spin (codes 20:20 or 02:02; pair (a > b) at
// a(a-1)/2 + b), as corr_gci_pair_11_11 (corr_gci_vvvv_same adds the
// terms of a diagonal block in which both virtual orbitals change).
void corr_gci_pair_2_2(double* sigma, const double* t, const gci_kernel_space& s,
                       const gci_virtual_tables& v, int ca, int cb);

// Adds the couplings between class ca with two virtual electrons of one
// spin (code 20 or 02) and class cb with code 11, as above.
void corr_gci_pair_2_11(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                        int cb);

// Adds the couplings between class ca with one virtual electron and class
// cb with two virtual electrons of the same spin (10:20, 01:02), as above.
void corr_gci_pair_1_2(double* sigma, const double* t, const gci_kernel_space& s,
                       const gci_virtual_tables& v, int ca, int cb);

// Adds the couplings between classes ca and cb that both hold one virtual
// electron of the same spin (10:10, 01:01), as corr_gci_pair_11_11.
void corr_gci_pair_1_1(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                       int cb);

// Adds the couplings between class ca with one alpha virtual electron and
// class cb with one beta virtual electron (10:01), as above.
void corr_gci_pair_10_01(double* sigma, const double* t, const gci_kernel_space& s, int ca,
                         int cb);

} // namespace talvero
