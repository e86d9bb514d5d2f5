/*
 * Adds to the density blocks the terms that are products of two coefficient arrays, written as
 * contractions over index letters. Two routines take sets X and Y and symmetrise every product
 * over their exchange, so passing one state as both gives its own density; the singles-doubles
 * routine adds plain products instead. Nothing is cleared here, so the caller provides zeroed
 * blocks and may accumulate several calls. Factors account for the repeats in full same-spin
 * arrays and for the quarter kept in the mixed oooo, vvoo and vvvv blocks, which
 * ucc_energy_from_densities restores.
 */
#include "correlation/unrestricted/ucc_kernels.hpp"

#include "numeric/linear_algebra/matrix_multiply.hpp"

#include <array>

namespace talvero {

namespace {

using Shape = std::array<int, 4>;

// f [A(p) B(q)]: the product as written plus the one with the two sets
// exchanged (A2, B2 the partners of A, B in the other set).
void add_sym(double* out, const char* oi, const Shape& on, double f, const ucc_operand& A,
             const ucc_operand& B, const double* A2, const double* B2) {
  ucc_add_product(out, oi, on, f, A, B);
  // The partners reuse the letters and shapes of A and B, so A2 must be laid out like A and B2
  // like B. When both sets are equal the two products coincide and the total is 2 f A B, which is
  // why callers pass half the wanted factor.
  ucc_add_product(out, oi, on, f, {A2, A.idx, A.n}, {B2, B.idx, B.n});
}

// P(pq, rs) += f [X(ab, pq) Y(ab, rs)] with the pair (ab) summed: m x m
// products of (k x m) arrays.
void add_xty_sym(double* P, const double* X, const double* Y, int m, int k, double f) {
  // With no orbitals in either pair there is nothing to add and P stays as it is.
  if (m <= 0 || k <= 0) return;
  mat_mult_blocked(X, Y, P, m, k, m, f, 1.0, -1, 1, 1);
  mat_mult_blocked(Y, X, P, m, k, m, f, 1.0, -1, 1, 1);
}
// P(pq, rs) += f [X(pq, kl) Y(rs, kl)] with the pair (kl) summed.
void add_xyt_sym(double* P, const double* X, const double* Y, int m, int k, double f) {
  if (m <= 0 || k <= 0) return;
  mat_mult_blocked(X, Y, P, m, k, m, f, 1.0, 1, -1, 1);
  mat_mult_blocked(Y, X, P, m, k, m, f, 1.0, 1, -1, 1);
}

} // namespace

// Holes count negative and particles positive, so the electron number is kept: X = Y with a single
// coefficient 0.6 adds 0.36 to Dvva(a,a) and -0.36 to Dooa(i,i).
void ucc_densities_from_t1_t1(const double* Xa, const double* Xb, const double* Ya,
                              const double* Yb, double* Dooa, double* Doob, double* Dvva,
                              double* Dvvb, double* Pvovoaa, double* Pvovobb, double* Pvvooab,
                              int Noa, int Nob, int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Sa{va, oa, 1, 1}, Sb{vb, ob, 1, 1};
  add_sym(Dvva, "ab", {va, va, 1, 1}, 0.5, {Xa, "ai", Sa}, {Ya, "bi", Sa}, Ya, Xa);
  add_sym(Dooa, "ij", {oa, oa, 1, 1}, -0.5, {Xa, "ai", Sa}, {Ya, "aj", Sa}, Ya, Xa);
  // The letters are crossed: b of one set stands beside i of the other, as in the integral
  // <bi||aj>, and that exchanged order brings the minus sign.
  add_sym(Pvovoaa, "biaj", {va, oa, va, oa}, -0.5, {Xa, "ai", Sa}, {Ya, "bj", Sa}, Ya, Xa);
  add_sym(Dvvb, "ab", {vb, vb, 1, 1}, 0.5, {Xb, "ai", Sb}, {Yb, "bi", Sb}, Yb, Xb);
  add_sym(Doob, "ij", {ob, ob, 1, 1}, -0.5, {Xb, "ai", Sb}, {Yb, "aj", Sb}, Yb, Xb);
  add_sym(Pvovobb, "biaj", {vb, ob, vb, ob}, -0.5, {Xb, "ai", Sb}, {Yb, "bj", Sb}, Yb, Xb);
  // Alpha and beta singles meet in the mixed vvoo block, as in the CI product. With its weight of
  // 4 in the energy, X = Y gives 2 Xa Xb, the two cross terms.
  add_sym(Pvvooab, "abij", {va, vb, oa, ob}, 0.25, {Xa, "ai", Sa}, {Yb, "bj", Sb}, Ya, Xb);
}

// Each product is added once, with no exchange of sets; a symmetrised result for two sets needs a
// second call with the other singles and doubles.
void ucc_densities_from_t1_t2(const double* Sa, const double* Sb, const double* Taa,
                              const double* Tbb, const double* Tab, double* Dvoa, double* Dvob,
                              double* Pvoooaa, double* Pvooobb, double* Pvoooab,
                              double* Pvoooba, double* Pvvvoaa, double* Pvvvobb,
                              double* Pvvvoab, double* Pvvvoba, int Noa, int Nob, int Nva,
                              int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Xa{va, oa, 1, 1}, Xb{vb, ob, 1, 1};
  const Shape Saa{va, va, oa, oa}, Sbb{vb, vb, ob, ob}, Sab{va, vb, oa, ob};
  ucc_add_product(Dvoa, "bj", Xa, 1.0, {Taa, "abij", Saa}, {Sa, "ai", Xa});
  ucc_add_product(Dvoa, "bj", Xa, 1.0, {Tab, "bcjk", Sab}, {Sb, "ck", Xb});
  ucc_add_product(Dvob, "bj", Xb, 1.0, {Tbb, "abij", Sbb}, {Sb, "ai", Xb});
  ucc_add_product(Dvob, "bj", Xb, 1.0, {Tab, "abij", Sab}, {Sa, "ai", Xa});
  ucc_add_product(Pvoooaa, "bijk", {va, oa, oa, oa}, 0.5, {Sa, "ai", Xa}, {Taa, "abjk", Saa});
  ucc_add_product(Pvooobb, "bijk", {vb, ob, ob, ob}, 0.5, {Sb, "ai", Xb}, {Tbb, "abjk", Sbb});
  // Compared with the same-spin lines, b comes first in T, which turns the sign, and 0.5 becomes 1
  // because j and k differ in spin and their pair is no longer counted twice.
  ucc_add_product(Pvoooab, "bijk", {va, ob, oa, ob}, -1.0, {Sb, "ai", Xb}, {Tab, "bajk", Sab});
  // Mixed doubles are stored alpha first only, so the beta-alpha blocks are reached by reordering
  // the letters of Tab, not by another array.
  ucc_add_product(Pvoooba, "bijk", {vb, oa, ob, oa}, -1.0, {Sa, "ai", Xa}, {Tab, "abkj", Sab});
  ucc_add_product(Pvvvoaa, "abcj", {va, va, va, oa}, 0.5, {Taa, "abij", Saa}, {Sa, "ci", Xa});
  ucc_add_product(Pvvvobb, "abcj", {vb, vb, vb, ob}, 0.5, {Tbb, "abij", Sbb}, {Sb, "ci", Xb});
  ucc_add_product(Pvvvoab, "abcj", {va, vb, va, ob}, 1.0, {Tab, "abij", Sab}, {Sa, "ci", Xa});
  // Both pairs of T are swapped here, so the two sign changes cancel and the factor stays
  // positive.
  ucc_add_product(Pvvvoba, "abcj", {vb, va, vb, oa}, 1.0, {Tab, "baji", Sab}, {Sb, "ci", Xb});
}

void ucc_densities_from_t2(const double* Xaa, const double* Xbb, const double* Xab,
                           const double* Yaa, const double* Ybb, const double* Yab, double* Dooa,
                           double* Doob, double* Dvva, double* Dvvb, double* Pooooaa,
                           double* Poooobb, double* Pooooab, double* Pvovoaa, double* Pvovobb,
                           double* Pvovoab, double* Pvovoba, double* Pvvooab, double* Pvvvvaa,
                           double* Pvvvvbb, double* Pvvvvab, int Noa, int Nob, int Nva, int Nvb) {
  const int oa = Noa, ob = Nob, va = Nva, vb = Nvb;
  const Shape Saa{va, va, oa, oa}, Sbb{vb, vb, ob, ob}, Sab{va, vb, oa, ob};
  const Shape Oa{oa, oa, 1, 1}, Ob{ob, ob, 1, 1}, Va{va, va, 1, 1}, Vb{vb, vb, 1, 1};
  // One aa double of 0.6 appears under two orders of a and b and in two products, so 0.25 * 2 * 2
  // * 0.36 takes 0.36 from D(i,i). Mixed doubles have no such repeat, hence 0.5.
  add_sym(Dooa, "ij", Oa, -0.25, {Xaa, "abki", Saa}, {Yaa, "abkj", Saa}, Yaa, Xaa);
  add_sym(Dooa, "ij", Oa, -0.5, {Xab, "abil", Sab}, {Yab, "abjl", Sab}, Yab, Xab);
  add_sym(Doob, "ij", Ob, -0.25, {Xbb, "abki", Sbb}, {Ybb, "abkj", Sbb}, Ybb, Xbb);
  add_sym(Doob, "ij", Ob, -0.5, {Xab, "abki", Sab}, {Yab, "abkj", Sab}, Yab, Xab);
  add_sym(Dvva, "ab", Va, 0.25, {Xaa, "ackl", Saa}, {Yaa, "bckl", Saa}, Yaa, Xaa);
  add_sym(Dvva, "ab", Va, 0.5, {Xab, "ackl", Sab}, {Yab, "bckl", Sab}, Yab, Xab);
  add_sym(Dvvb, "ab", Vb, 0.25, {Xbb, "ackl", Sbb}, {Ybb, "bckl", Sbb}, Ybb, Xbb);
  add_sym(Dvvb, "ab", Vb, 0.5, {Xab, "cakl", Sab}, {Yab, "cbkl", Sab}, Yab, Xab);
  // The 1/16 is the metric's 1/4, a half for the pair summed in both orders and a half for the X-Y
  // split. The mixed block has neither repeat, only the stored quarter and the split: 1/8.
  add_xty_sym(Pooooaa, Xaa, Yaa, oa * oa, va * va, 1.0 / 16);
  add_xty_sym(Poooobb, Xbb, Ybb, ob * ob, vb * vb, 1.0 / 16);
  add_xty_sym(Pooooab, Xab, Yab, oa * ob, va * vb, 1.0 / 8);
  const Shape Paa{va, oa, va, oa}, Pbb{vb, ob, vb, ob}, Pab{va, ob, va, ob}, Pba{vb, oa, vb, oa};
  // With a and j both alpha, the other particle and hole c, m may be both alpha or both beta, so
  // the block needs a term from each doubles array.
  add_sym(Pvovoaa, "bjai", Paa, -0.5, {Xaa, "acjm", Saa}, {Yaa, "bcim", Saa}, Yaa, Xaa);
  add_sym(Pvovoaa, "bjai", Paa, -0.5, {Xab, "acjm", Sab}, {Yab, "bcim", Sab}, Yab, Xab);
  add_sym(Pvovobb, "bjai", Pbb, -0.5, {Xbb, "acjm", Sbb}, {Ybb, "bcim", Sbb}, Ybb, Xbb);
  add_sym(Pvovobb, "bjai", Pbb, -0.5, {Xab, "camj", Sab}, {Yab, "cbmi", Sab}, Yab, Xab);
  // Here a is alpha and j beta, which leaves c beta and m alpha as the only choice, so one term is
  // complete.
  add_sym(Pvovoab, "bjai", Pab, -0.5, {Xab, "acmj", Sab}, {Yab, "bcmi", Sab}, Yab, Xab);
  add_sym(Pvovoba, "bjai", Pba, -0.5, {Xab, "cajm", Sab}, {Yab, "cbim", Sab}, Yab, Xab);
  // Same-spin doubles couple to mixed ones here, so the exchange partners are Ybb for Xbb and Xab
  // for Yab; passing them the other way round would read arrays with the wrong dimensions.
  add_sym(Pvvooab, "abij", Sab, 0.25, {Xbb, "cbmj", Sbb}, {Yab, "acim", Sab}, Ybb, Xab);
  add_sym(Pvvooab, "abij", Sab, 0.25, {Xaa, "acim", Saa}, {Yab, "cbmj", Sab}, Yaa, Xab);
  // The factors follow the oooo blocks, with the occupied pair now summed and the virtual pairs
  // left open.
  add_xyt_sym(Pvvvvaa, Xaa, Yaa, va * va, oa * oa, 1.0 / 16);
  add_xyt_sym(Pvvvvbb, Xbb, Ybb, vb * vb, ob * ob, 1.0 / 16);
  add_xyt_sym(Pvvvvab, Xab, Yab, va * vb, oa * ob, 1.0 / 8);
}

} // namespace talvero
