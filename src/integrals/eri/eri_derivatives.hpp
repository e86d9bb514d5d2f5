// First derivatives of four-centre electron-repulsion integrals with respect
// to the coordinates of the four centres, between a bra and a ket list of
// primitive pairs, by the Hermite scheme of eri_kernels.hpp.
//
// Pair lists are built with one extra Hermite order and seven sets per
// component pair (gint_pairexp_grad, gint_pairexp_by_l_grad,
// gint_pairexp_shellpairs_grad): set 0 the value (orders up to Lsum - 1),
// sets 1-6 its derivatives with respect to the list's first centre (x, y, z)
// and second centre (x, y, z). The scalar-relativistic lists carry three
// extra orders and fourteen sets (gint_pairexp_value2_grad,
// gint_pairexp_by_l_stl_grad): 0 the product (orders up to Lsum - 3), 1 the
// gradient product (up to Lsum - 1), 2-7 the derivatives of set 0 (up to
// Lsum - 2), 8-13 those of set 1 (up to Lsum).
//
// Components: the bra pair is (d, c) (first centre the shell d), the ket
// pair (b, a); f = (2Ld+1)(2Lc+1) bra and e = (2Lb+1)(2La+1) ket component
// pairs, first centre's component fastest. A primitive density or
// derivative block is [ket component][bra component], bra fastest, which is
// the value order [a][b][c][d] of the stored integral record.
//
// The twelve derivative components: first bra centre (x, y, z), second bra
// centre, first ket centre, second ket centre. All twelve are computed;
// none follows from the others by translational invariance.
//
// Primitive screening: a couple of a bra record (p, K1) and a ket record
// (q, K2) with s = K1 K2 / (2 pi^(5/2)) and mu = p q / (p + q) is skipped
// when thr >= |sqrt(mu) s| (the shell-pair kernel: thr > |sqrt(mu) s|).
//
// Operator record (optional, 3 doubles): {w, E, F}, the operator
// E/r + F erf(sqrt(w) r)/r; null is 1/r.
//
// (Atom, L) density blocks: n_x shells of L_x on the atom of x; the shell
// quartet (s_a, s_b, s_c, s_d) holds its h = e f values at
// h (s_d + n_d (s_c + n_c (s_b + n_b s_a))). Contraction coefficients come
// from the shell sets (first matrix; the relativistic forms also the second
// one, weighted 1/4); the (atom, L) lists carry none of them.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct shell_set_rec;

// g[0..11] += sum over the components of P[k][j] d(bra j | ket k)/dX for one
// primitive couple; nothing when screened. P: e x f.
void int2e_grad_prim_kernel(double* g, const double* P, const double* op, const prim_pair_rec* bra,
                            const prim_pair_rec* ket, int f, int e, double thr);

// g[0..11] += the derivative sums of the (atom, L) quartet whose density
// block is D: the density is contracted to every primitive couple (ket
// shells first, then bra shells) and the couple's derivatives traced with
// it. Coefficient products that are exactly zero skip their terms.
void int2e_grad_density_contract(const double* D, double* g, const double* op,
                                 const prim_pair_rec* bra, const prim_pair_rec* ket,
                                 const shell_set_rec* set_d, const shell_set_rec* set_c,
                                 const shell_set_rec* set_b, const shell_set_rec* set_a, int nbra,
                                 int nket, int Ld, int Lc, int Lb, int La, double thr);

// Relativistic couple: four primitive densities (first letter the bra
// side, second the ket side; L the product, S the gradient product).
void int2e_grad_prim_kernel_rel(double* g, const double* P_LL, const double* P_SL,
                                const double* P_LS, const double* P_SS, const prim_pair_rec* bra,
                                const prim_pair_rec* ket, int f, int e, double thr);

// Relativistic (atom, L) quartet: the densities of the four couplings are
// contracted with u = first and v = second coefficient matrix (v v' weighted
// 1/4); 1/r only.
void int2e_grad_density_contract_rel(const double* D, double* g, const prim_pair_rec* bra,
                                     const prim_pair_rec* ket, const shell_set_rec* set_d,
                                     const shell_set_rec* set_c, const shell_set_rec* set_b,
                                     const shell_set_rec* set_a, int nbra, int nket, int Ld, int Lc,
                                     int Lb, int La, double thr);

// Contracted derivative integrals of one contracted shell quartet (lists of
// gint_pairs_by_shell with the coefficients folded in), 1/r: O (12 e f
// doubles, zeroed first) holds component x at O[x e f + k f + j].
void int2e_deriv1_shellpair_kernel(double* O, const prim_pair_rec* bra, const prim_pair_rec* ket,
                                   int nbra, int nket, int f, int e, double thr);

// Contracted derivative integrals of all shell quartets of an (atom, L)
// quartet: O (n_a n_b n_c n_d 12 h doubles, zeroed first) in the order
// [s_a][s_b][s_c][s_d][component][ket component][bra component].
void int2e_deriv1_lblock_contract(double* O, const double* op, const prim_pair_rec* bra,
                                  const prim_pair_rec* ket, const shell_set_rec* set_d,
                                  const shell_set_rec* set_c, const shell_set_rec* set_b,
                                  const shell_set_rec* set_a, int nbra, int nket, int Ld, int Lc,
                                  int Lb, int La, double thr);

// One primitive couple: returns 1 (out untouched) when screened, else 0 with
// out (12 e f doubles) overwritten in the order of the shell-pair kernel.
int int2e_deriv1_prim_kernel(double* out, const double* op, const prim_pair_rec* bra,
                             const prim_pair_rec* ket, int f, int e, double thr);

// Second derivatives. Pair lists with two extra Hermite orders and 28 sets
// per component pair (gint_pairexp_hess): set 0 the value (orders up to
// Lsum - 2), 1-6 the first derivatives (first centre x, y, z, second centre;
// up to Lsum - 1), 7-27 the second derivatives (up to Lsum): first centre
// xx, yx, yy, zx, zy, zz, second centre the same, then the nine mixed ones,
// 3 q + p for coordinate q of the second centre and p of the first.
//
// The 78 sums over the centres A1 = d, A2 = c (bra), A3 = b, A4 = a (ket):
// 0-5 (A1, A1), 6-11 (A2, A2), 12-17 (A3, A3), 18-23 (A4, A4), each a lower
// triangle by rows; then the 3 x 3 blocks (A1, A2) 24-32, (A1, A3) 33-41,
// (A2, A3) 42-50, (A1, A4) 51-59, (A2, A4) 60-68, (A3, A4) 69-77, element
// 3 q + p of block (Ai, Aj) the derivative by coordinate q of Aj and p of
// Ai. Every element is computed; none follows from translational
// invariance.

// sum[0..77] += the second-derivative sums of one primitive couple traced
// with P (e x f); nothing when screened.
void int2e_hess_prim_kernel(double* sum, const double* P, const double* op,
                            const prim_pair_rec* bra, const prim_pair_rec* ket, int f, int e,
                            double thr);

// sum[0..77] += the second-derivative sums of the (atom, L) quartet whose
// density block is D (layout of int2e_grad_density_contract).
void int2e_hess_density_contract(const double* D, double* sum, const double* op,
                                 const prim_pair_rec* bra, const prim_pair_rec* ket,
                                 const shell_set_rec* set_d, const shell_set_rec* set_c,
                                 const shell_set_rec* set_b, const shell_set_rec* set_a, int nbra,
                                 int nket, int Ld, int Lc, int Lb, int La, double thr);

} // namespace talvero
