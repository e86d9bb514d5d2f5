// Tuple kernels of the excitation-level CI. A determinant of level k is named
// by the occupied k-tuple I it empties and the virtual k-tuple A it fills
// (both ascending); its coefficient stands at rank(I) binom(nv, k) + rank(A),
// rank the colexicographic rank sum_m binom(t_m, m+1). Its phase is that of
// a+(a_0) ... a+(a_k-1) a(i_k-1) ... a(i_0) applied to the reference. A state
// vector holds the level blocks 0..K one after the other.
//
// Sigma kernels take (sigma, operand, v, no, nv, k), add into sigma (never
// clearing it) and do nothing when min(no, nv) < k. Same-level kernels add
// within level k; "from_lower" kernels add into level k from level k-1 (k-2
// for oovv), their "from_upper" twins into level k-1 (k-2) from level k.
// Together the thirteen kernels apply H - E[0] of the operator set.
#pragma once

#include <cstdint>

namespace talvero {

// binom(n, k), 0 when k > n or k < 0.
std::int64_t xci_binomial(int n, int k);
// Elements of level k: binom(no, k) binom(nv, k).
std::int64_t xci_level_size(int no, int nv, int k);
// Colexicographic rank of the ascending tuple t[0..k-1].
std::int64_t xci_tuple_rank(const int* t, int k);

// Within level k.
void xci_level_sigma_foo(double* sigma, const double* foo, const double* v, int no, int nv, int k);
void xci_level_sigma_fvv(double* sigma, const double* fvv, const double* v, int no, int nv, int k);
void xci_level_sigma_oooo(double* sigma, const double* woooo, const double* v, int no, int nv,
                          int k);
void xci_level_sigma_vvvv(double* sigma, const double* wvvvv, const double* v, int no, int nv,
                          int k);
void xci_level_sigma_ovov(double* sigma, const double* wovov, const double* v, int no, int nv,
                          int k);
// Between levels k-1 and k.
void xci_level_sigma_fov_from_lower(double* sigma, const double* fov, const double* v, int no,
                                    int nv, int k);
void xci_level_sigma_ooov_from_lower(double* sigma, const double* wooov, const double* v, int no,
                                     int nv, int k);
void xci_level_sigma_vvov_from_lower(double* sigma, const double* wvvov, const double* v, int no,
                                     int nv, int k);
void xci_level_sigma_fov_from_upper(double* sigma, const double* fov, const double* v, int no,
                                    int nv, int k);
void xci_level_sigma_ooov_from_upper(double* sigma, const double* wooov, const double* v, int no,
                                     int nv, int k);
void xci_level_sigma_vvov_from_upper(double* sigma, const double* wvvov, const double* v, int no,
                                     int nv, int k);
// Between levels k-2 and k (k >= 2).
void xci_level_sigma_oovv_from_lower2(double* sigma, const double* woovv, const double* v, int no,
                                      int nv, int k);
void xci_level_sigma_oovv_from_upper2(double* sigma, const double* woovv, const double* v, int no,
                                      int nv, int k);

// out(I, A) -= R(I, A) / (Delta(I, A) - E), Delta the sum of virtual minus
// occupied Fock diagonals of the determinant (level k).
void xci_level_denominator_update(double* out, const double* R, const double* foo,
                                  const double* fvv, int no, int nv, double E, int k);
// out += R / (sum e_o - sum e_v) in the singles, pair-packed doubles and
// level-3 triples layouts.
void xci_singles_denominator_update(double* out, const double* R, const double* e_o,
                                    const double* e_v, int no, int nv);
void xci_doubles_denominator_update(double* out, const double* R, const double* e_o,
                                    const double* e_v, int no, int nv);
void xci_triples_denominator_update(double* out, const double* R, const double* e_o,
                                    const double* e_v, int no, int nv);

// Q (level 4) += the antisymmetrised product of the doubles D with itself
// over disjoint pairs, every ordered choice of the two pairs counted.
void xci_quadruples_from_doubles_product(double* Q, const double* D, int no, int nv);

} // namespace talvero
