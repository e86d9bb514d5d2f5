// Per-point contractions of the XC derivative blocks (layout of
// dft/functionals/xc_blocks.hpp) with perturbed densities.
//
// A perturbation of one spin is 4 doubles (delta rho and the x, y, z
// components of its gradient); a pair is (spin a, spin b), and closed-shell
// callers may pass the same array for both. D2 is the symmetric 8 x 8 matrix
// of second derivatives over (a0..a3, b0..b3) held by d2aa, d2ab, d2bb; D3
// the symmetric third-derivative tensor held by the four third-order blocks.
//
// Gradient flag g: 0 (local functional) uses only the density components
// (element 0 of every vector and block) and writes only element 0 of each
// output, leaving the others untouched; nonzero uses and writes everything.
// Outputs are assigned, except the running sum of xc_response_energy_point.
#pragma once

#include "dft/functionals/xc_blocks.hpp"

namespace talvero {

// ua . va + ub . vb over 4 components (g != 0) or the density only.
double xc_pair_dot(const double* ua, const double* ub, const double* va, const double* vb, int g);

// out_a = d2aa va + d2ab vb, out_b = d2ab^T va + d2bb vb (4 doubles each).
void xc_response_contract(double* out_a, double* out_b, const double* d2aa, const double* d2ab,
                          const double* d2bb, const double* va, const double* vb, int g);

// Third-order blocks contracted over their last index with (va, vb), giving
// second-order blocks out_aa (10), out_ab (16), out_bb (10) in the layouts of
// d2aa, d2ab, d2bb.
void xc_response_contract3(double* out_aa, double* out_ab, double* out_bb, const double* d3aaa,
                           const double* d3aab, const double* d3abb, const double* d3bbb,
                           const double* va, const double* vb, int g);

// Closed-shell second-order kernel as a full symmetric 4 x 4 matrix:
// out[4i + j] = D2(a_i, a_j) + (D2(a_i, b_j) + D2(a_j, b_i)) / 2.
void xc_closed_shell_kernel2(double* out, const double* d2aa, const double* d2ab, int g);

// Closed-shell third-order kernel contracted with a 4 x 4 matrix M:
// out[i] = sum_jk Z(i, j, k) M[4j + k], Z(i, j, k) = D3(a_i a_j a_k)
// + D3(a_i a_j b_k) + D3(a_i a_k b_j) + D3(a_j a_k b_i). Derivatives with
// three gradient indices do not enter (d3aaa[10..19], d3aab[22..39] unread).
void xc_closed_shell_kernel3_contract(double* out, const double* d3aaa, const double* d3aab,
                                      const double* M, int g);

// *sum += (d1a, d1b) . (pa, pb) + 1/4 (qa, qb) . D2 (qa, qb).
void xc_response_energy_point(double* sum, const double* d1a, const double* d1b,
                              const double* d2aa, const double* d2ab, const double* d2bb,
                              const double* pa, const double* pb, const double* qa,
                              const double* qb, int g);

// Per-point operands of xc_gradient_point_terms: the first- and
// second-order density perturbations (p, q; spins a and b) and the three
// families of records (C, E, G) that the terms are dotted with.
struct xc_gradient_point_operands {
  const double* pa;
  const double* pb;
  const double* qa;
  const double* qb;
  const double* Ca;
  const double* Cb;
  const double* Ea;
  const double* Eb;
  const double* Ga;
  const double* Gb;
};

// Per-point terms of the XC gradient of a response energy. With the
// derivative blocks d, P = D2 (pa, pb), R = D2 (qa, qb), Q = (D3 (qa, qb)) (qa, qb)
// and d1 = (d1a, d1b), for i < count (records of 8 doubles, the first 4 used,
// record i at 8 i):
// out[i] = d1 . C_i + P . C_i + Q . C_i / 4 + d1 . E_i + R . G_i / 2,
// every dot product over both spins (xc_pair_dot with g).
void xc_gradient_point_terms(double* out, const xc_deriv_blocks& d,
                             const xc_gradient_point_operands& v, int g, int count);

} // namespace talvero
