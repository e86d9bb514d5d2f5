// The shared kernels of the spin-orbital family over in-memory arrays laid
// out as in so_records.hpp (letters fastest first). Arguments: the output
// array or arrays first (the density and energy kernels take their inputs
// first), then the scale or level shift where there is one, then the sizes.
// A kernel adds to its output unless it says otherwise. Doubles products
// carry 1/4 wherever they enter an energy or a norm, since every unique
// doubles element is stored four times.
#pragma once

#include "correlation/spin_orbital/so_records.hpp"

namespace talvero {

// ---- Amplitude steps -------------------------------------------------------

// T1(a, i) += R1(a, i) / (Foo(i, i) - Fvv(a, a) + shift). Only the diagonals
// of Foo and Fvv are read. A denominator that vanishes stops the run with a
// message.
void so_t1_update_denominators(double* T1, const double* R1, const double* Foo,
                               const double* Fvv, double shift, so_dims d);

// T2(a, b, i, j) += R2(a, b, i, j) / (F_ii + F_jj - F_aa - F_bb + shift) for
// a <= b, i <= j (only those elements of R2 and T2 are read), zero when
// a = b or i = j, and the three antisymmetric copies written from it.
void so_t2_update_denominators(double* T2, const double* R2, const double* Foo,
                               const double* Fvv, double shift, so_dims d);

// T replaced by its antisymmetric part in (a, b) and in (i, j).
void so_vvoo_antisymmetrize(double* T, so_dims d);

// Largest |T(a,b,i,j) + T(b,a,i,j)| and |T(a,b,i,j) + T(a,b,j,i)|.
double so_vvoo_antisymmetry_error(const double* T, so_dims d);

// ---- Singles residual terms ------------------------------------------------

// R1(a, i) += sum_c Fvv(a, c) T1(c, i) - sum_k Foo(i, k) T1(a, k)
//             - sum_kc Rvovo(a, k, c, i) T1(c, k); a null Fock block skips its
// term.
void so_t1_residual_t1_linear(double* R1, const double* T1, const double* Foo,
                              const double* Fvv, const double* Rvovo, so_dims d);

// R1(a, i) += sum_kc T2(a, c, i, k) Fvo(c, k) + 1/2 [sum_kcd Rvvvo(d, c, a, k)
//             T2(d, c, i, k) - sum_klc Rvooo(c, i, k, l) T2(a, c, l, k)].
void so_t1_residual_from_t2(double* R1, const double* T2, const double* Fvo,
                            const double* Rvooo, const double* Rvvvo, so_dims d);

// x times the non-linear singles terms: with g(k,i) = 1/2 sum W(c,d,k,l)
// D(c,d,i,l), f(c,a) = 1/2 sum W(c,d,k,l) D(a,d,k,l), h(c,k) = sum W(c,d,k,l)
// T1(d,l) and t = 1/2 sum_k g(k,k): R1(a,i) += x [t T1(a,i) - sum_k g(k,i)
// T1(a,k) - sum_c f(c,a) T1(c,i) + sum_kc D(a,c,i,k) h(c,k)].
void so_t1_residual_nonlinear(double* R1, const double* T1, const double* D, const double* W,
                              double x, so_dims d);

// x times the singles terms bilinear in A1 and B1 through one element of
// Fvo, Rvooo or Rvvvo: with Qvv(c,a) = sum Rvvvo(c,d,a,k) B1(d,k), Qoo(k,i) =
// sum_c B1(c,i) Fvo(c,k) + sum_cl B1(c,l) Rvooo(c,i,l,k) and s = <B1, Fvo>:
// R1(a,i) += x [s A1(a,i) + sum_c A1(c,i) Qvv(c,a) - sum_k Qoo(k,i) A1(a,k)].
void so_t1_residual_t1_quadratic(double* R1, const double* A1, const double* B1, const double* Fvo,
                                 const double* Rvooo, const double* Rvvvo, double x, so_dims d);

// x times the singles terms trilinear in A1, B1 and C1 through the vvoo
// integrals: with q(a,i) = sum V(a,c,i,k) A1(c,k), h(c,l) = sum V(c,d,l,k)
// C1(d,k), Qoo(k,i) = sum_d h(d,k) B1(d,i), Qvv(c,a) = sum_l h(c,l) B1(a,l),
// s1 = 1/2 tr Qoo and s2 = <C1, q>: R1(a,i) += x [s1 A1(a,i) - sum_k Qoo(k,i)
// A1(a,k) - sum_c Qvv(c,a) A1(c,i) + s2 B1(a,i) - sum_ck q(c,k) B1(a,k) C1(c,i)].
void so_t1_residual_t1_cubic(double* R1, const double* A1, const double* B1, const double* C1,
                             const double* Rvvoo, double x, so_dims d);

// ---- Doubles residual terms ------------------------------------------------
// The antisymmetrising kernels visit a <= b, i <= j once, form
// v = R2(a,b,i,j) + (the kernel's sum), set v = 0 on a diagonal, and write v
// and its three signed copies.

// The terms linear in the singles T1 through Fvo, Rvooo and Rvvvo.
void so_t2_residual_from_t1(double* R2, const double* T1, const double* Fvo,
                            const double* Rvooo, const double* Rvvvo, so_dims d);

// The terms linear in the doubles T2: the Fock parts (null blocks skipped),
// the vvvv and oooo ladders and the vovo rings.
void so_t2_residual_t2_linear(double* R2, const double* T2, const double* Foo,
                              const double* Fvv, const double* Roooo, const double* Rvovo,
                              const double* Rvvvv, so_dims d);
// so_t2_residual_t2_linear without its vovo rings, which are
// so_add_ring_products(R2, T2, Q, 1.0) with the Q of
// so_linear_ring_intermediate (so_ring.hpp) on an antisymmetric T2.
void so_t2_residual_t2_linear_unringed(double* R2, const double* T2, const double* Foo,
                                       const double* Fvv, const double* Roooo,
                                       const double* Rvvvv, so_dims d);

// Every element (no antisymmetrising visit): R2 += x [1/2 sigma B - Xvv and
// Xoo products of B + the four ring products of B with Q + 1/2 B Y], with the
// intermediates Y(m,n,i,j) = 1/2 sum_cd A(c,d,i,j) V(c,d,m,n),
// Q(c,m,a,i) = 1/2 sum_nd A(a,d,i,n) V(c,d,m,n), Xoo(m,i) = sum_c Q(c,m,c,i),
// Xvv(e,a) = sum_m Q(e,m,a,m), sigma = sum_m Xoo(m,m). With A = B = T and V
// the vvoo integrals it is the quadratic coupled-cluster doubles term plus
// the unlinked product E T, E = 1/4 <V, T>.
void so_t2_residual_quadratic(double* R2, const double* A, const double* B, const double* V,
                              double x, so_dims d);

// x times the terms linear in the singles A and in the doubles T through the
// vo Fock block F, the vooo block V and the vvvo block U (every element; no
// antisymmetrising visit).
void so_t2_residual_t1_nonlinear(double* R2, const double* A, const double* T, const double* F,
                                 const double* V, const double* U, double x, so_dims d);
// so_t2_residual_t1_nonlinear without its ring products, which are
// so_add_ring_products(R2, T, P, x) with the vovo intermediate P(f,m,b,j) =
// sum_e U(e,f,b,m) A(e,j) written here (every element of P).
void so_t2_residual_t1_nonlinear_unringed(double* R2, double* P, const double* A,
                                          const double* T, const double* F, const double* V,
                                          const double* U, double x, so_dims d);

// x times the doubles terms of fourth order in the singles through the vvoo
// array W, cubic in A and linear in B (every element): with A = B = T1 and W
// antisymmetric it is 8x Q(s, s, W), Q the quadratic kernel above and s the
// pair product T1(a,i) T1(b,j) - T1(a,j) T1(b,i).
void so_t2_residual_t1_quartic(double* Out, const double* A, const double* B, const double* W,
                               double x, so_dims d);

// R2(a,b,i,j) += x [Y(a,i) X(b,j) + Y(b,j) X(a,i) - Y(a,j) X(b,i) - X(a,j) Y(b,i)],
// the antisymmetrised outer product of two singles arrays.
void so_vvoo_add_vo_outer(double* R2, const double* X, const double* Y, double x, so_dims d);

// ---- Singles powers of the doubles residual --------------------------------
// Every element is written (no antisymmetrising visit); [X^Y] is the pair
// product of two vo arrays as in so_vvoo_add_vo_outer.

// x times the doubles terms linear in A and in B through Foo, Fvv, Roooo,
// Rvovo and Rvvvv: with p = Fvv B - B Foo^T - Rvovo.B, R(a,b,c,i) = sum_e
// Rvvvv(a,b,c,e) B(e,i) and Q(a,k,i,j) = sum_m B(a,m) Roooo(m,k,i,j) -
// 2 sum_e [B(e,i) Rvovo(a,k,e,j) - B(e,j) Rvovo(a,k,e,i)]:
// Out += x [2 [A^p] + P(ij) sum_e A(e,i) R(a,b,e,j) - P(ab) sum_m A(a,m) Q(b,m,i,j)].
// With A = B = T1 and x = 1/2 these are the Fock, ladder and ring terms of
// the doubles residual at T2 = 1/2 T1^T1.
void so_t2_residual_t1_quadratic(double* Out, const double* A, const double* B, const double* Foo,
                                 const double* Fvv, const double* Roooo, const double* Rvovo,
                                 const double* Rvvvv, double x, so_dims d);

// x times the doubles terms linear in A and quadratic in B through the vo
// Fock block F, the vooo block V and the vvvo block U. With A = B = T1 and
// x = 1/6 these are the cubic singles terms of the CCSD doubles residual.
void so_t2_residual_t1_cubic(double* Out, const double* A, const double* B, const double* F,
                             const double* V, const double* U, double x, so_dims d);

// x times the doubles terms linear in A, B, the doubles T and the vvoo array
// W: for T and W antisymmetric it equals x [Q(T, A^B, W) + Q(A^B, T, W)], Q
// the quadratic kernel so_t2_residual_quadratic with unit scale.
void so_t2_residual_t1_squared_t2(double* Out, const double* A, const double* B, const double* T,
                                  const double* W, double x, so_dims d);

// Overwrites R with a whole bilinear doubles residual in one direct pass:
// R = Y + L(X) + Q(X, Y) + Q(Y, X) at a < b, i < j with the three signed
// copies, zero at a repeated index; L the Fock (both blocks), ladder and ring
// terms of so_t2_residual_t2_linear and Q the quadratic terms through the
// vvoo array W formed without intermediates (time grows as No^4 Nv^4). R must
// not share storage with an input.
void so_t2_residual_full_bilinear(double* R, const double* W, const double* X, const double* Foo,
                                  const double* Fvv, const double* Roooo, const double* Y,
                                  const double* Rvovo, const double* Rvvvv, so_dims d);

// The quadruples contribution: visit value R2 + 1/4 sum_mncd
// T4(a,b,c,d,i,j,n,m) V(c,d,n,m).
void so_t2_residual_from_t4(double* R2, const double* T4, const double* V, so_dims d);

// ---- Singles-doubles products ---------------------------------------------

// Products of singles and doubles through the vvoo array W (no factor): into
// R1 (skipped when null) the terms linear in D and S2, into R2 (skipped when
// null) those linear in S1 and S2. R2 is written at every element.
void so_sd_products_vvoo(double* R1, double* R2, const double* S1, const double* D,
                         const double* S2, const double* W, so_dims d);

// Products of the weight set (Z1, Z2) with the amplitude set (T1, T2), each
// through one element of Foo, Fvv (null: left out), Roooo, Rvovo or Rvvvv:
// into S1 the terms linear in Z2, T1 and T2, into S2 those linear in Z1, T1
// and T2 (every element as written, not antisymmetrised).
void so_sd_products_all_blocks(double* S1, double* S2, const double* Z1, const double* Z2,
                               const double* T1, const double* T2, const double* Foo,
                               const double* Fvv, const double* Roooo, const double* Rvovo,
                               const double* Rvvvv, so_dims d);

// The five Hamiltonian blocks of the products without the vo Fock block
// and the vooo, vvoo and vvvo integrals.
struct so_fock_ladder_blocks {
  const double* Foo = nullptr;
  const double* Fvv = nullptr;
  const double* Roooo = nullptr;
  const double* Rvovo = nullptr;
  const double* Rvvvv = nullptr;
};

// The six-index quantity S(a,b,c;i,j,k), each term one element of T1, one
// of T2 and one of h (through the intermediates p = Fvv T1 - T1 Foo^T -
// Rvovo.T1, r the Fock, ladder and ring terms of T2, and the vvvo and vooo
// blocks dressed with T1), formed one element at a time and never stored:
// Y1(c,k) += 1/4 X2(b,a,j,i) S and Y2(c,b,k,j) += X1(a,i) S. Takes
// vo + vooo + vvoo + vvvo doubles from the memory stack.
void so_sd_add_implicit_triples_terms(double* Y1, double* Y2, const double* X1, const double* X2,
                                      const double* T1, const double* T2,
                                      const so_fock_ladder_blocks& h, so_dims d);

// ---- Quartic singles-doubles products --------------------------------------

// X += R / (Foo(k,k) - Fvv(a,a)) for the vooo element (a,k,j,i), j <= i
// (only those elements of R are read), and its (a,k,i,j) copy -= the same
// value (the diagonal j = i gains and loses it). No level shift and no guard
// against a vanishing denominator.
void so_vooo_update_denominators(double* X, const double* R, const double* Foo,
                                 const double* Fvv, so_dims d);
// The same for the vvvo element (a,b,c,i), a <= b, denominator
// Foo(i,i) - Fvv(c,c), copy (b,a,c,i).
void so_vvvo_update_denominators(double* X, const double* R, const double* Foo,
                                 const double* Fvv, so_dims d);

// The terms quartic in one singles array X and two doubles arrays Y and Z:
// q(a,b,i,j) += 1/2 sum_klcd [Y(a,b,k,l) Z(c,d,k,l) X(c,i) X(d,j)
//   + Y(a,b,k,l) Z(c,d,i,j) X(c,k) X(d,l) + Y(c,d,i,j) Z(a,b,k,l) X(c,k) X(d,l)
//   + Y(c,d,i,j) Z(c,d,k,l) X(a,k) X(b,l)],
// p(b,i) += 1/4 sum_klmcde [Y(d,e,l,k) Z(b,c,l,k) X(c,m) Y(d,e,i,m)
//   + Y(d,e,l,m) Z(d,e,i,k) X(c,k) Y(b,c,l,m)],
// through three oooo intermediates (3 No^4 doubles from the memory stack).
void so_sd_add_quartic_products(double* p, double* q, const double* X, const double* Y,
                                const double* Z, so_dims d);
// The same sums in direct loops, without work space (cost No^4 Nv^4).
void so_sd_add_quartic_products_direct(double* p, double* q, const double* X, const double* Y,
                                       const double* Z, so_dims d);

// ---- Triples ---------------------------------------------------------------
// Triples array (vvvooo, (Nv No)^3 elements): element (a, b, c, i, j, k) at
// a + Nv (b + Nv (c + Nv (i + No (j + No k)))).

// T3 += x times the antisymmetrised product of the vo array S and the vvoo
// array D (the nine cyclic images of S(a,i) D(b,c,j,k)) for a <= b <= c,
// i <= j <= k, then the 36 signed copies written (zero with a repeated
// index).
void so_vvvooo_add_scaled_vo_vvoo_product(double* T3, const double* S, const double* D,
                                          double x, so_dims d);

// R1(a,i) += 1/4 sum_jkbc W(b,c,j,k) T3(a,b,c,i,j,k).
void so_t1_residual_from_t3(double* R1, const double* T3, const double* W, so_dims d);

// The doubles terms linear in a triples array through Fvo, Rvooo and Rvvvo
// (antisymmetrising visit): sum_me T3(a,b,e,i,j,m) Fvo(e,m) + 1/2 sum
// [T3(a,e,f,i,j,m) Rvvvo(e,f,b,m) + Rvvvo(e,f,a,m) T3(e,b,f,i,j,m)] - 1/2 sum
// [Rvooo(e,i,m,n) T3(a,b,e,n,j,m) + T3(a,b,e,i,n,m) Rvooo(e,j,m,n)].
void so_t2_residual_from_t3(double* R2, const double* T3, const double* Fvo, const double* Rvooo,
                            const double* Rvvvo, so_dims d);

// ---- Quadruples ------------------------------------------------------------

// Quadruples array (vvvvoooo, (Nv No)^4 elements): for every canonical tuple
// a < b < c < d, i < j < k < l, T4 += x times the 36-term antisymmetrised
// product of A and B (pairs taken ascending), then the 576 signed copies of
// the element are written. Elements with a repeated index are not touched.
void so_t4_add_scaled_t2_t2_product(double* T4, const double* A, const double* B, double x,
                                    so_dims d);

// The same 36 products with no factor over the canonical tuples with
// repeats (a <= b <= c <= d, i <= j <= k <= l): every element of T4 is
// written, zero at a repeated index. X and Y are stored in full.
void so_t4_add_t2_t2_product(double* T4, const double* X, const double* Y, so_dims d);

// The quadruples terms of a triples array through Fvo, Rvvvo and Rvooo:
// at a < b < c < d, i < j < k < l, R4 += P(a/bcd) P(i/jkl) Fvo(a,i)
// T3(bcd,jkl) - sum_e P(ab/cd) P(i/jkl) Rvvvo(a,b,e,i) T3(ecd,jkl) - sum_m
// P(a/bcd) P(ij/kl) Rvooo(a,m,i,j) T3(bcd,mkl), then the 575 signed copies.
// Elements with a repeated index are not touched.
void so_t4_residual_from_t3(double* R4, const double* T3, const double* Fvo, const double* Rvooo,
                            const double* Rvvvo, so_dims d);

// The quadruples-to-quadruples terms at a < b < c < d, i < j < k < l: the
// Fock blocks on each index (Fvv(e,x), Foo(m,y)), half the vvvv and oooo
// ladders over both orders of the summed pair and minus the sixteen vovo
// rings Rvovo(e,y,x,m) T4[x->e, y->m]; then the 575 signed copies. Elements
// with a repeated index are not touched.
void so_t4_residual_t4_linear(double* S4, const double* T4, const double* Foo, const double* Fvv,
                              const double* Roooo, const double* Rvovo, const double* Rvvvv,
                              so_dims d);

// T4 += R4 / (F_ii + F_jj + F_kk + F_ll - F_aa - F_bb - F_cc - F_dd + shift)
// at a < b < c < d, i < j < k < l (only those elements of R4 and T4 are
// read), the 575 signed copies written, zero at every element with a
// repeated index. A vanishing denominator stops the run with a message.
void so_t4_update_denominators(double* T4, const double* R4, const double* Foo, const double* Fvv,
                               double shift, so_dims d);

// Q += x P(a/bcd) P(i/jkl) A(a,i) B(bcd,jkl), the antisymmetrised product of
// the vo array A and the triples array B (stored with all its copies), over
// a <= b <= c <= d, i <= j <= k <= l: every element written, zero at a
// repeated index.
void so_t4_add_scaled_t1_t3_product(double* Q, const double* A, const double* B, double x,
                                    so_dims d);

// The triples terms of a quadruples array T4 through Fvo, Rvvvo and Rvooo,
// at a <= b <= c, i <= j <= k: R3 += sum_me Fvo(e,m) T4(abce,ijkm) + 1/2
// sum_mef [Rvvvo(f,e,c,m) T4(abfe,ijkm) + the same for a and b in their
// places] - 1/2 sum_mne [Rvooo(e,k,m,n) T4(abce,ijnm) + the same for i and
// j]; zero at a repeated index and the 36 signed copies written.
void so_t3_residual_from_t4(double* R3, const double* T4, const double* Fvo, const double* Rvooo,
                            const double* Rvvvo, so_dims d);

// R3 += 1/4 sum_mnef T5(abcef,ijkmn) Rvvoo(e,f,m,n) at a <= b <= c,
// i <= j <= k (T5 a quintuples array, vvvvvooooo), zero at a repeated index
// and the 36 signed copies written.
void so_t3_residual_from_t5(double* R3, const double* T5, const double* Rvvoo, so_dims d);

// R4 += 1/4 sum_mnef Rvvoo(e,f,m,n) X6(abcdef,ijklmn) at a < b < c < d,
// i < j < k < l, X6 the 225-term antisymmetrised product of T2 and T4
// (formed term by term, no work space), then the 575 signed copies. Elements
// with a repeated index are not touched.
void so_t4_residual_from_t2_t4(double* R4, const double* T2, const double* T4, const double* Rvvoo,
                               so_dims d);

// ---- Densities -------------------------------------------------------------

// Symmetrised products of the vvoo arrays A and B:
// Doo(i,j) -= 1/4 sum [A(c,d,k,i) B(c,d,k,j) + B A],
// Dvv(a,b) += 1/4 sum [A(a,c,k,l) B(b,c,k,l) + B A],
// Poooo(i,j,k,l) += 1/16 sum_cd [A(c,d,i,j) B(c,d,k,l) + B A],
// Pvovo(a,i,b,j) -= 1/2 sum_cm [A(b,c,i,m) B(a,c,j,m) + B A],
// Pvvvv(a,b,c,d) += 1/16 sum_kl [A(a,b,k,l) B(c,d,k,l) + B A].
// Null two-particle outputs are skipped.
void so_density_from_doubles(const double* A, const double* B, double* Doo, double* Dvv,
                             double* Poooo, double* Pvovo, double* Pvvvv, so_dims d);

// ---- Left vectors and response densities ----------------------------------

// *e += x sum_abij B(a,i) V(b,a,j,i) A(b,j).
void so_energy_singles_pair(double* e, const double* A, const double* B, const double* V,
                            double x, so_dims d);

// *result = sum_abij V(a,b,i,j) X(a,i) Y(b,j) (0 for empty blocks).
void so_scalar_from_vvoo_vo_vo(double* result, const double* V, const double* X,
                               const double* Y, so_dims d);

// R2(a,b,i,j) += x sum_kc [A(a,c,i,k) B(b,c,j,k) - A(b,c,i,k) B(a,c,j,k)
//   + B(a,c,i,k) A(b,c,j,k) - A(a,c,j,k) B(b,c,i,k)] at every element.
void so_vvoo_add_ring_product(double* R2, const double* A, const double* B, double x,
                              so_dims d);

// R1(a,i) += x sum_kc X(a,c,i,k) T1(c,k).
void so_vo_add_vvoo_times_vo(double* R1, const double* T1, const double* X, double x,
                             so_dims d);

// x times the terms coupling the singles weights Z1 to the amplitudes through
// the vvoo block V: into S1 those linear in T2, into S2 those linear in T1.
void so_sd_bilinear_terms_vvoo(double* S1, double* S2, const double* T1, const double* T2,
                               const double* Z1, const double* V, double x, so_dims d);

// x times the terms coupling the doubles weights Z2 to the amplitudes through
// Fvo, Rvooo and Rvvvo: into S1 those linear in T2, into S2 those linear in T1.
void so_sd_bilinear_terms_full(double* S1, double* S2, const double* T1, const double* T2,
                               const double* Z2, const double* Fvo, const double* Rvooo,
                               const double* Rvvvo, double x, so_dims d);
// so_sd_bilinear_terms_full without the ring products of its S2 part, which
// are so_add_ring_products(S2, Z2, Es, -x) with the vovo intermediate Es
// written here (it depends on T1 and Rvvvo only).
void so_sd_bilinear_terms_full_unringed(double* S1, double* S2, double* Es, const double* T1,
                                        const double* T2, const double* Z2, const double* Fvo,
                                        const double* Rvooo, const double* Rvvvo, double x,
                                        so_dims d);

// s times the singles terms with two vo arrays U, Vs and two vvoo arrays D, E
// (D contracted with the vo arrays into oooo, oo and vo intermediates, applied
// through E).
void so_vo_add_vo_vo_vvoo_vvoo(double* X, const double* U, const double* Vs, const double* D,
                               const double* E, double s, so_dims d);

// Singles density products of the vo arrays A, B: Doo(i,j) -= 1/2 sum_a [A(a,i)
// B(a,j) + B A], Dvv(a,b) += 1/2 sum_i [A(a,i) B(b,i) + B A], Pvovo(a,j,b,i) -=
// 1/2 [A(a,i) B(b,j) + B(a,i) A(b,j)] (skipped when null).
void so_density_from_singles(const double* A, const double* B, double* Doo, double* Dvv,
                             double* Pvovo, so_dims d);

// The vo array S with the vvoo array D: Dvo(b,j) += sum S(a,i) D(a,b,i,j),
// Pvvvo(a,b,c,j) += 1/2 sum_i S(c,i) D(a,b,i,j), Pvooo(a,i,j,k) += 1/2 sum_b
// S(b,i) D(b,a,j,k).
void so_density_vo_vooo_vvvo_from_sd(const double* S, const double* D, double* Dvo,
                                     double* Pvooo, double* Pvvvo, so_dims d);

// Pvvoo += s/4 times the products of the vo arrays A, B with the vvoo array U.
void so_density_vvoo_from_singles(const double* A, const double* B, const double* U,
                                  double* Pvvoo, double s, so_dims d);

// s times the products of the vvoo array A, the vo array B and the vvoo array
// U into Dvo, Pvooo and Pvvvo.
void so_density_vo_vooo_vvvo(const double* A, const double* B, const double* U, double* Dvo,
                             double* Pvooo, double* Pvvvo, double s, so_dims d);

// ---- Fourth-order energies -------------------------------------------------

// E_T = 1/36 sum over all ordered (i,j,k,a,b,c) of W^2 / D3, W the cyclic
// sum of the singles, Fock, vvvo and vooo couplings of the first-order
// amplitudes. No triples array is stored. Stops on a vanishing denominator.
void so_mp4_triples_energy(const double* T1, const double* T2, const double* Fvo,
                           const double* Foo, const double* Fvv, const double* Rvvoo,
                           const double* Rvooo, const double* Rvvvo, double* E, so_dims d);

// E_Q = 1/576 sum over all ordered (i,j,k,l,a,b,c,d) of W^2 / D4, W the 36
// split products T2 Rvvoo. Stops on a vanishing denominator.
void so_mp4_quadruples_energy(const double* T2, const double* Rvvoo, const double* Foo,
                              const double* Fvv, double* E, so_dims d);

// ---- Fock operator on factored triples ------------------------------------
// The triples that the doubles T2 (vvoo) generate with A (vooo, antisymmetric
// in its last two indices) and B (vvvo, antisymmetric in its first two):
// W(i,j,k,a,b,c) = sum_e Cyc[T2(e,a,k,j) B(b,c,e,i)] - sum_m Cyc[T2(c,b,m,i)
// A(a,m,k,j)], Cyc the sum over the three cyclic relabellings of i,j,k times
// those of a,b,c. With (FW) = sum_d [Fvv(a,d) W(..,d,b,c) + ...] - sum_l
// [Foo(i,l) W(l,j,k,..) + ...] on each of the six indices, the kernels add
// P(x) += 1/36 sum_T (FW)(T) dW(T)/dA(x) and Q(y) += 1/36 sum_T (FW)(T)
// dW(T)/dB(y) over all ordered tuples T (for symmetric Foo, Fvv: the
// gradient of 1/72 <W, FW>). P is vooo, Q vvvo; no triples array is formed.

// Through four-index intermediates of the Fock-dressed factors and the outer
// doubles (time of the sixth power; work space of the fourth power).
void so_factored_triples_fock_product(double* P, double* Q, const double* A, const double* B,
                                      const double* T2, const double* Foo, const double* Fvv,
                                      so_dims d);

// One tuple at a time from six Fock-dressed copies of T2, A and B (work
// space 2 (vvoo + vooo + vvvo) doubles; time No^3 Nv^3 (No + Nv)).
void so_factored_triples_fock_product_by_triple(double* P, double* Q, const double* A,
                                                const double* B, const double* T2,
                                                const double* Foo, const double* Fvv, so_dims d);

// The same sums written out element by element, with no work space (time of
// the ninth power), with Foo and Fvv read transposed: for symmetric blocks
// the result of the per-tuple kernel.
void so_factored_triples_fock_product_direct(double* P, double* Q, const double* A,
                                             const double* B, const double* T2, const double* Foo,
                                             const double* Fvv, so_dims d);

// ---- Factored triples ------------------------------------------------------
// A factor pair: A (vooo, antisymmetric in its last two indices, the second
// index contracted with T2) and B (vvvo, antisymmetric in its first two, the
// third contracted). With the first-order doubles T2 it stands for the
// factored triples L(A, B)(a,b,c,i,j,k) = sum over the cyclic rotations
// (x,y,z) of (a,b,c) and (p,q,r) of (i,j,k) of [sum_e T2(e,y,p,q) B(x,z,e,r)
// - sum_m A(x,m,p,q) T2(y,z,m,r)]. F3 is the triples Fock operator of
// so_t3_add_oo_vv_terms; M = 1/36 L^T F3 L the operator of the fit.

// T3 += the vooo (minus) or the vvvo (plus) part of L, at every element (no
// copies written; antisymmetric inputs give an antisymmetric array).
void so_vvvooo_add_t2_vooo_product(double* T3, const double* T2, const double* A, so_dims d);
void so_vvvooo_add_t2_vvvo_product(double* T3, const double* T2, const double* B, so_dims d);

// The projections 1/36 L^T X, written (not added): G(a,m,i,j) = -1/4 sum
// T2(b,c,m,k) X(a,b,c,i,j,k) and G(a,b,c,i) = 1/4 sum X(a,b,e,i,j,k)
// T2(e,c,j,k). When G2 (vvoo) is given, it also gets the transpose with
// respect to T2 at the fixed factor: -1/4 sum A(c,i,k,m) X(a,b,c,j,k,m) and
// 1/4 sum X(a,e,f,i,j,k) B(e,f,b,k).
void so_vvvooo_project_vooo(const double* X, double* G2, double* G, const double* T2,
                            const double* A, so_dims d);
void so_vvvooo_project_vvvo(const double* X, double* G2, double* G, const double* T2,
                            const double* B, so_dims d);

// Z += F3 T3 at the canonical elements a <= b <= c, i <= j <= k (the summed
// index first in the Fock blocks: Fvv(e,a), Foo(m,i)), zero at a repeated
// index, and the 35 signed copies written. T3 must hold all its copies.
void so_t3_add_oo_vv_terms(double* Z, const double* T3, const double* Foo, const double* Fvv,
                           so_dims d);

// (V, W) += M (A, B) without a triples array (the intermediates of
// so_factored_triples_fock_product). For symmetric Fock blocks it equals
// the projections of F3 L(A, B).
void so_factored_t3_add_fock(double* V, double* W, const double* A, const double* B,
                             const double* T2, const double* Foo, const double* Fvv, so_dims d);

// The diagonal of M on antisymmetrised unit pairs, written into DA (vooo)
// and DB (vvvo): zero at i = j (DA) and a = b (DB), otherwise (1/72) <L(E),
// F3 L(E)> for the unit pair E, by direct sums over T2 and the Fock blocks.
void so_factored_t3_fock_diagonal(double* DA, double* DB, const double* T2, const double* Foo,
                                  const double* Fvv, so_dims d);

// (E, F) += 1/36 L^T W, W the triples numerator of T2 through Rvooo and
// Rvvvo, through four-index intermediates (no triples array).
void so_factored_t3_rhs_from_t2(double* E, double* F, const double* T2, const double* Rvooo,
                                const double* Rvvvo, so_dims d);

// (V, W) += 1/36 L^T L (A, B), each triples element formed once and used at
// once (no work space). T2 comes before the factors.
void so_factored_t3_add_metric(double* V, double* W, const double* T2, const double* A,
                               const double* B, so_dims d);

// The oooo and vvvv ladders and the vovo ring H of the triples-triples
// coupling (the integral terms of the triples residual linear in the
// triples) on L(Avooo, Avvvo), projected: V(a,m,j,k) += -s sum T2(b,c,m,i)
// H L(a,b,c,j,k,i) and W(a,b,f,i) += s sum T2(f,c,j,k) H L(b,a,c,i,j,k),
// s = 1/8 for the ladders and 1/4 for the ring; one element of each
// antisymmetric pair summed, its partner negated. No triples array is
// formed (work space vooo + vvvo + Nv^3 doubles).
void so_factored_t3_add_oooo_ladder(double* V, double* W, const double* Avooo, const double* Avvvo,
                                    const double* T2, const double* Roooo, so_dims d);
void so_factored_t3_add_vvvv_ladder(double* V, double* W, const double* Avooo, const double* Avvvo,
                                    const double* T2, const double* Rvvvv, so_dims d);
void so_factored_t3_add_vovo_ring(double* V, double* W, const double* Avooo, const double* Avvvo,
                                  const double* T2, const double* Rvovo, so_dims d);

// Through a stored triples array T = L(A) (two triples arrays of work
// space): E(A) = <F3 T, T>/36 + <B, T>/18; the gradient variant also writes
// the projections of F3 T + B (half the gradient of E for antisymmetric
// inputs and symmetric Fock blocks); the operator variant writes those of
// F3 T. The check prints the analytic pair and the central differences of
// E along each antisymmetric pair move (step 1e-4; twice the analytic pair),
// restoring the factors.
double so_mp4t_functional(const double* Foo, const double* Fvv, const double* B, const double* T2,
                          const double* Avooo, const double* Avvvo, so_dims d);
double so_mp4t_functional_gradient(double* Gvooo, double* Gvvvo, const double* Foo,
                                   const double* Fvv, const double* B, const double* T2,
                                   const double* Avooo, const double* Avvvo, so_dims d);
void so_mp4t_operator_stored(double* Gvooo, double* Gvvvo, const double* Foo, const double* Fvv,
                             const double* T2, const double* Avooo, const double* Avvvo,
                             so_dims d);
void so_mp4t_gradient_check(const double* Foo, const double* Fvv, const double* B,
                            const double* T2, double* Avooo, double* Avvvo, so_dims d);

} // namespace talvero
