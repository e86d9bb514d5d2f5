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
// line's K option. Three-body angular terms (e kind "eo" or "es" of the `m`
// line): the tables "eo" and "es" (ordered type pair, neighbour row, centre
// column, one record per l of the centre's third set), the centre's
// per-shell factors "aeo" and weights "ce", the neighbour's record "beo".
// Environment terms ("vb" lines: ordered type pair, centre column,
// neighbour row): the centre's one-centre tensor perturbed by a neighbour,
// with the centre's per-shell pairs "avb" and the neighbour's record "bvb",
// contracted with the centre's occupations. Three-body form terms (e kind
// "ec"): one record "ec" per centre entry and neighbour pair, the first
// neighbour the one with the smaller atomic number; two neighbours of one
// element take the mean of both orders.
#pragma once

#include "models/qm_params/qm_record.hpp"

#include <vector>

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

// Inputs of the angular three-body term of a centre c and neighbours k, j.
struct qm_three_body_args {
  double rc_k = 0, rc_j = 0;                  // R_c + R_k, R_j + R_c
  const double* pos_k = nullptr;
  const double* pos_j = nullptr;
  const double* pos_c = nullptr;
  const qm_radial_rec* table_k = nullptr;     // records of (type k, type c)
  const qm_radial_rec* table_j = nullptr;     // records of (type j, type c)
  const double* weights = nullptr;            // per shell of the centre
  const qm_value_pair* record_k = nullptr;    // neighbour records {scale, prefactor}
  const qm_value_pair* record_j = nullptr;
  const qm_value_pair* radial_c = nullptr;    // per-shell factors of the centre
  int L = -1;                                 // the centre's angular order
  int order = 0;
};

// Value sum_c w_c g_k,c g_j,c (order 0: out[0]); order 1: out[0..2] by the
// position of k, out[3..5] by j; order 2: packed k-k block out[0..5], full
// k-j block out[6..14] (element (p, q) at 6 + p + 3q), packed j-j block
// out[15..20]. A centre without an angular order (L < 0) gives zeros.
void qm_reference_three_body_angular(double* out, const qm_three_body_args& a);

// Three-body form term of neighbours x1, x2 (in increasing atomic number)
// around the centre xc: order 0 out[0]; order 1 out[0..2] by x1, out[3..5]
// by x2; order 2 the packed x1-x1 block out[0..5], the full x1-x2 block
// out[6..14] (element (p, q) at 6 + p + 3q) and the packed x2-x2 block
// out[15..20]. Zero when the record's first exponent is not positive.
void qm_reference_three_body_form(double* out, const double* x1, const double* x2, const double* xc,
                                  const qm_triad_rec& rec, int order);

// One-centre two-electron energy of the occupations occ[l], l = 0..L, from
// an 8-fold packed tensor over (L+1)^2 functions; b the exchange scale and
// exchange 0 for the Coulomb part alone.
void qm_reference_tensor_energy(double b, double* energy, const double* tensor, const int* occ, int L,
                                int exchange);
// The same from the compact list "ga": -1/2 sum n_l n_l' F0(l, l').
void qm_reference_monopole_energy(double* energy, const double* params, const int* occ, int L);
// (1/6) sum over shells l >= l' >= l'' of m n_l n_l' n_l'' G0(l, l', l'').
void qm_reference_cubic_energy(double* energy, const double* params, const int* occ, int L);

// One-centre tensor from the list F; la..ld are the highest l of the sets
// of indices 1..4. Flags (own1, own3, own2) and storage: (0, 0, 0) 8-fold
// over one set; (0, 0, 1) pair x pair of a (1 2) pair over la and a (3 4)
// pair over lc, the (3 4) pair slow; (1, 0, 1) pair x mixed, element
// (p(x3, x4) n2 + x2) n1 + x1; (1, 1, 0) composite packed over the
// composites x2 n1 + x1 and x4 n3 + x3. Nothing for a negative l.
void qm_expand_2e_params(double* out, const double* F, int la, int lb, int lc, int ld, int own1,
                         int own3, int own2);
// Length of the 8-fold packed tensor over (L+1)^2 functions.
long long qm_onecentre_8fold_size(int L);

// One-centre energy of a reference atom of entry e: the two-electron term
// (the tensor form with the set's exchange scale when the set has the
// exchange option, else the monopole form of "ga") plus the cubic term of
// "ha". tensor is work space.
double qm_reference_one_centre_energy(const qmdata_rec* q, int e, std::vector<double>& tensor);
// Environment energy (count 1) or its derivatives (count 3 or 6) from the
// perturbed one-centre tensors of entry e, count of them one after the
// other: the occupations of e with the set's exchange scale and option.
void qm_reference_environment_reduce(const qmdata_rec* q, double* out, const double* tensor, int e, int count);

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
// The pair and environment terms of qm_reference_gradient for the pairs
// (i, j), j < i, of a compressed-row list (other entries are skipped), and
// with three_body != 0 the three-body terms: a share of the gradient that
// lists covering every pair once sum to (added to gradient).
void qm_reference_gradient_share(double* gradient, const double* coords, const int* z, const qmdata_rec* q,
                                 int natoms, const int* cols, const int* rows, int three_body);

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
