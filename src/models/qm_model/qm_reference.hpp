// Reference energy of the QM model: the energy of the superposition of
// neutral reference atoms before any orbital relaxation, and its first and
// second derivatives by the nuclear coordinates (bohr, hartree).
//
// Parameters, per atom through the entry of its element:
//   atom energy "ea"; one-centre two-electron list "ga" (order of
//   qm_list_ga(L1)); one-centre cubic list "ha" (qm_list_ha(L1)); pair value
//   "aeb" (combined by the harmonic mean); cut-off radius "r0" (the pair
//   cut-off is the sum); Coulomb shell scales "agb"; reference occupations
//   the valence counts by l.
// Per type pair: the pair radial record "eb" and the Coulomb records "gb"
// (packed, larger type outer). The exchange flag and scale are the `m`
// line's K option. Environment terms ("vb" lines) and three-body terms (an
// e kind on the `m` line) stop the run as not available.
#pragma once

#include "models/qm_params/qm_record.hpp"

namespace talvero {

// Inputs of one pair term; the first atom is the one with the smaller
// atomic number.
struct qm_pair_term_args {
  const double* pos_first = nullptr;
  const double* pos_second = nullptr;
  const qm_radial_rec* radial = nullptr;    // the pair radial record
  const qm_radial_rec* coulomb = nullptr;   // Coulomb records of the pair, or null
  const double* pair_values = nullptr;      // {p_f, p_s}, or null
  double cutoff = 0;                        // R_f + R_s (0: none)
  const double* scales_first = nullptr;     // per-shell Coulomb scales, or null
  const double* scales_second = nullptr;
  const int* occ_first = nullptr;           // reference occupations by l
  const int* occ_second = nullptr;
  int l_first = 0, l_second = 0;            // shell maxima of the atoms' records
  int coulomb_outer_first = 0;              // 1 when the first atom's shells are the outer loop
  int order = 0;                            // 0 value, 1 gradient, 2 packed Hessian
};

// Pair energy (order 0: out[0]) or its derivatives by the first atom's
// position (order 1: out[0..2]; order 2: out[0..5] packed xx, yx, yy, zx,
// zy, zz).
void qm_reference_pair_term(double* out, const qm_pair_term_args& a);

// Subtracts from out[0..2] the value and r-derivatives of the monopole
// Coulomb interaction of the two atoms' reference shells at distance r.
void qm_reference_pair_coulomb(double* out, const qm_pair_term_args& a, double r);

// One-centre two-electron energy of the occupations occ[l], l = 0..L, from
// an 8-fold packed tensor over (L+1)^2 functions; b the exchange scale and
// exchange 0 for the Coulomb part alone.
void qm_reference_tensor_energy(double b, double* energy, const double* tensor, const int* occ, int L,
                                int exchange);
// The same from the compact list "ga": -1/2 sum n_l n_l' F0(l, l').
void qm_reference_monopole_energy(double* energy, const double* params, const int* occ, int L);
// (1/6) sum over shells l >= l' >= l'' of m n_l n_l' n_l'' G0(l, l', l'').
void qm_reference_cubic_energy(double* energy, const double* params, const int* occ, int L);

// One-centre tensor from the list F. The 8-fold form (all flags 0, one set
// throughout) is built; the mixed-set forms stop as not available.
void qm_expand_2e_params(double* out, const double* F, int la, int lb, int lc, int ld, int own1,
                         int own3, int own2);
// Length of the 8-fold packed tensor over (L+1)^2 functions.
long long qm_onecentre_8fold_size(int L);

// E = sum of the terms; term mode >= 0: atom, pair and three-body terms;
// -1: pair and three-body terms; below -1: three-body terms only.
void qm_reference_energy(double* energy, const double* coords, const int* z, const qmdata_rec* q, int natoms,
                         int term_mode);
// Adds the gradient (3N) or the packed 3N x 3N Hessian of the geometry-
// dependent terms; nothing for fewer than two atoms.
void qm_reference_gradient(double* gradient, const double* coords, const int* z, const qmdata_rec* q,
                           int natoms);
void qm_reference_hessian(double* hessian, const double* coords, const int* z, const qmdata_rec* q,
                          int natoms);

// Block additions into a packed 3N x 3N Hessian (row 3a + p). A symmetric
// block is six packed values; a full block nine, element (p, q) at p + 3q.
void qm_hess_add_sym(double* h, const double* block, int a, int b);
void qm_hess_sub_sym(double* h, const double* block, int a, int b);
void qm_hess_add_sym_half(double* h, const double* block, int a, int b);
void qm_hess_sub_sym_half(double* h, const double* block, int a, int b);
void qm_hess_add_sym_scaled(double* h, const double* block, int a, int b, double factor);
void qm_hess_add_full(double* h, const double* block, int a, int b);
void qm_hess_sub_full(double* h, const double* block, int a, int b);
void qm_hess_add_full_half(double* h, const double* block, int a, int b);
void qm_hess_sub_full_half(double* h, const double* block, int a, int b);

} // namespace talvero
