// The site matrices of the polarisable MM0 models: charge-multipole A (N x
// G), multipole-multipole B (packed G x G) and the bond field K (G), built
// from the damped multipole blocks, or in derivative mode contracted with
// weights into gradient, Hessian and first-derivative matrices; and two
// per-site helpers. Site i owns nmul_i = (L_i + 1)^2 - 1 multipole
// components at off_i (sites in order).
#pragma once

#include "models/mm0/mm0_params.hpp"

namespace talvero {

// Derivative mode when a Hessian, gradient or first-derivative matrix is
// given (outputs are added to); else the matrix is built into X (A, B) or
// added to K. d1: dAq (3N x G), dBmu (3N x G) or dK (3N x G); d2: dAmu (3N
// x N), A only. Rows 3s + axis, row-major.
struct mm0_site_args {
  double* gradient = nullptr;
  double* hessian = nullptr;
  double* d1 = nullptr;
  double* d2 = nullptr;
  double* X = nullptr;          // A or B (built, or the weights); K for the bond field
  const double* mu = nullptr;   // G
  const double* q = nullptr;    // N
  const double* pos = nullptr;  // 3N
  const int* types = nullptr;   // N
  const int* levels = nullptr;  // N
  const int* lists = nullptr;   // N x nk
  const int* mults = nullptr;   // N x nk
  const mm0data_rec* params = nullptr;
  int nk = 0;
  int n = 0;
};

// Total number of multipole components.
int mm0_site_total_components(const int* levels, int n);

// A(i, c) for site(c) = s != i: the damped interaction of component c with
// a unit charge at i. Derivative mode: X holds N x G weights; gradient and
// Hessian of sum X A; d1 = d(sum_i q_i A(i, c)); d2 = d(sum_c A(i, c) mu_c).
void mm0_charge_multipole_blocks(const mm0_site_args& a);

// B between the components of different sites (zero site diagonal blocks).
// Derivative mode: gradient and Hessian of sum over site pairs of X . B;
// d1 = d(B mu).
void mm0_multipole_multipole_blocks(const mm0_site_args& a);

// K(c) = sum over sites i != site(c) of the bond column with the pair
// record of the two sites. Derivative mode: gradient and Hessian of mu . K;
// d1 = dK.
void mm0_bond_multipole_terms(const mm0_site_args& a);

// out[i] = sum of the bn of the bond entries of i with its listed partners.
void mm0_pair_increment_sums(double* out, const int* types, const int* lists, const int* mults,
                             const mm0data_rec* params, int nk, int n);

// out[16 i] = q_i and out[16 i + l^2 + m] = (2l + 1)!! mu of the site's
// orders 1..L_i; sites with L_i < 0 are skipped and own no components.
void mm0_pack_site_multipoles(double* out, const double* q, const double* mu, const int* levels,
                              int n);

} // namespace talvero
