// Contraction kernels of the unrestricted spin-orbital family: amplitude
// updates, singles and doubles residual terms, density contributions of the
// amplitudes, packed CIS matrices, the MP4 triples energy, the triples
// step and the couplings of singles, doubles and triples with the triples,
// the overlap and Hamiltonian projections of two singles-doubles sets, and
// the products and steps of ionised states.
//
// Blocks are full arrays of doubles, first index fastest: X(p,q,r,s) lies at
// p + N1 (q + N2 (r + N3 s)), Nk the dimension of index k by its kind (o, v)
// and spin. In a four-index block the first spin letter belongs to indices 1
// and 3, the second to indices 2 and 4. Same-spin integrals are
// <pq||rs> = (pr|qs) - (ps|qr), mixed-spin ones <pq|rs> = (pr|qs). Same-spin
// doubles are held with all four orderings of each pair (antisymmetric, zero
// diagonals); T2ab carries every alpha-beta pair. An amplitude X(a,b,...,i,j,...)
// is the coefficient of a+(a) a+(b) ... a(j) a(i) on the reference, which
// lists all alpha spin orbitals before the beta ones.
//
// Argument order: outputs, inputs, then the dimensions Noa, Nob, Nva, Nvb.
// A kernel with a scalar (shift or factor) takes it as its seventh argument.
// Outputs are accumulated (+=) except where a kernel says it overwrites;
// inputs are read only. Scratch comes from the memory stack and is released
// before return, leaving the stack as it was found.
#pragma once

#include "correlation/cc_kernels/denominators.hpp"

#include <array>
#include <cstdint>
#include <initializer_list>

namespace talvero {

// Element count (or byte count) of a block: 64-bit and a type of its own, so
// that a count is never the silent product of int dimensions.
struct ucc_count {
  std::int64_t n = 0;
};
// Product of the dimensions of block `what`; stops the run with a message when
// it does not fit in 63 bits or a dimension is negative.
ucc_count ucc_block_count(const char* what, std::initializer_list<int> dims);

// --- Amplitude updates -----------------------------------------------------

// The stop of a vanishing denominator (cc_denominator_vanishes) under a
// nonzero residual: `what` names in words the amplitudes or energy being
// formed, `spins` the spin block; the occupied and virtual orbitals (0-based,
// counted within the correlated occupied and the virtual orbitals of their
// spin) are printed from 1. Master message, then the fatal stop.
[[noreturn]] void ucc_stop_zero_denominator(const char* what, const char* spins,
                                            std::initializer_list<int> occupied,
                                            std::initializer_list<int> virtuals);

// T1s(a,i) += G1s(a,i) / (Foos(i,i) - Fvvs(a,a) + shift) for both spins. A
// vanishing denominator under a nonzero residual stops the run with a
// message naming the orbitals; a zero residual leaves its element alone.
void ucc_t1_update_denominators(double* T1a, double* T1b, const double* G1a, const double* G1b,
                                const double* Fooa, const double* Foob, double shift,
                                const double* Fvva, const double* Fvvb, int Noa, int Nob, int Nva,
                                int Nvb);
// T2 += G2 / (Foo(i,i) + Foo(j,j) - Fvv(a,a) - Fvv(b,b) + shift) for the three
// blocks, then T2aa and T2bb replaced by their antisymmetric parts. Zero
// denominators as for the singles.
void ucc_t2_update_denominators(double* T2aa, double* T2bb, double* T2ab, const double* G2aa,
                                const double* G2bb, const double* G2ab, double shift,
                                const double* Fooa, const double* Foob, const double* Fvva,
                                const double* Fvvb, int Noa, int Nob, int Nva, int Nvb);
// T2aa and T2bb replaced by their antisymmetric parts (the part of the full
// arrays that is a configuration).
void ucc_project_doubles(double* T2aa, double* T2bb, int Noa, int Nob, int Nva, int Nvb);
// T2ss(a,b,i,j) += x [X(a,i) Y(b,j) + Y(a,i) X(b,j) - X(a,j) Y(b,i) - Y(a,j) X(b,i)],
// T2ab(a,b,i,j) += x [Xa(a,i) Yb(b,j) + Ya(a,i) Xb(b,j)].
void ucc_t2_add_t1_outer(double* T2aa, double* T2bb, double* T2ab, const double* Xa,
                         const double* Xb, const double* Ya, double x, const double* Yb, int Noa,
                         int Nob, int Nva, int Nvb);

// --- Doubles residual ------------------------------------------------------

// Terms linear in the doubles: Fock terms (each Fock block may be null, which
// drops its terms), the vvvv and oooo ladders and the rings through vovo and
// the mixed vvoo integrals.
void ucc_t2_residual_t2_linear(double* G2aa, double* G2bb, double* G2ab, const double* T2aa,
                               const double* T2bb, const double* T2ab, const double* Fooa,
                               const double* Foob, const double* Fvva, const double* Fvvb,
                               const double* Rooooaa, const double* Roooobb,
                               const double* Rooooab, const double* Rvovoaa,
                               const double* Rvovobb, const double* Rvovoab,
                               const double* Rvovoba, const double* Rvvooab,
                               const double* Rvvvvaa, const double* Rvvvvbb,
                               const double* Rvvvvab, int Noa, int Nob, int Nva, int Nvb);
// The mixed-spin terms of ucc_t2_residual_t2_linear without the couplings to
// the same-spin doubles.
void ucc_t2ab_residual_t2ab_linear(double* G2ab, const double* T2ab, const double* Fooa,
                                   const double* Foob, const double* Fvva, const double* Fvvb,
                                   const double* Rooooab, const double* Rvovoaa,
                                   const double* Rvovobb, const double* Rvovoab,
                                   const double* Rvovoba, const double* Rvvvvab, int Noa, int Nob,
                                   int Nva, int Nvb);
// f times the trilinear form of two doubles sets L2, Y2 joined by the vvoo
// arrays R (the quadratic doubles terms plus Htr Y2 when L2 = Y2 = T2).
void ucc_t2_residual_quadratic(double* G2aa, double* G2bb, double* G2ab, const double* L2aa,
                               const double* L2bb, const double* L2ab, double f,
                               const double* Y2aa, const double* Y2bb, const double* Y2ab,
                               const double* Rvvooaa, const double* Rvvoobb,
                               const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb);
// Terms linear in the singles: the vo Fock products and the vvvo and vooo
// contractions.
void ucc_t2_residual_from_t1(double* G2aa, double* G2bb, double* G2ab, const double* T1a,
                             const double* T1b, const double* Fvoa, const double* Fvob,
                             const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab,
                             const double* Rvoooba, const double* Rvvvoaa,
                             const double* Rvvvobb, const double* Rvvvoab,
                             const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb);

// x times the products of a singles set T1 with a doubles set T2 through the
// vo Fock blocks, the vvvo and the vooo integrals (bilinear in T1 and T2).
void ucc_t2_residual_nonlinear(double* G2aa, double* G2bb, double* G2ab, const double* T1a,
                               const double* T1b, const double* T2aa, double x,
                               const double* T2bb, const double* T2ab, const double* Fvoa,
                               const double* Fvob, const double* Rvoooaa, const double* Rvooobb,
                               const double* Rvoooab, const double* Rvoooba,
                               const double* Rvvvoaa, const double* Rvvvobb,
                               const double* Rvvvoab, const double* Rvvvoba, int Noa, int Nob,
                               int Nva, int Nvb);
// x times the terms of fourth order in the singles through the vvoo arrays:
// three singles slots take T1, the fourth Z1 (with Z1 = T1 each of the two
// stages adds the same amount).
void ucc_t2_residual_t1_quartic(double* G2aa, double* G2bb, double* G2ab, const double* T1a,
                                const double* T1b, const double* Z1a, double x,
                                const double* Z1b, const double* Rvvooaa,
                                const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                                int Nva, int Nvb);

// --- Singles residual ------------------------------------------------------

// Terms linear in the singles (each Fock block may be null).
void ucc_t1_residual_t1_linear(double* G1a, double* G1b, const double* T1a, const double* T1b,
                               const double* Fooa, const double* Foob, const double* Fvva,
                               const double* Fvvb, const double* Rvovoaa, const double* Rvovobb,
                               const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb);
// Terms linear in the doubles: Fvo, vvvo and vooo contractions.
void ucc_t1_residual_from_t2(double* G1a, double* G1b, const double* T2aa, const double* T2bb,
                             const double* T2ab, const double* Fvoa, const double* Fvob,
                             const double* Rvoooaa, const double* Rvooobb, const double* Rvoooab,
                             const double* Rvoooba, const double* Rvvvoaa,
                             const double* Rvvvobb, const double* Rvvvoab,
                             const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb);
// x times the singles-doubles products through the vvoo arrays (bilinear in
// the T2 and Rvvoo slots, linear in the singles).
void ucc_t1_residual_nonlinear(double* G1a, double* G1b, const double* T1a, const double* T1b,
                               const double* T2aa, const double* T2bb, double x,
                               const double* T2ab, const double* Rvvooaa,
                               const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                               int Nva, int Nvb);

// --- Densities -------------------------------------------------------------

// Products of two singles sets X, Y into the one- and two-particle densities.
void ucc_densities_from_t1_t1(const double* Xa, const double* Xb, const double* Ya,
                              const double* Yb, double* Dooa, double* Doob, double* Dvva,
                              double* Dvvb, double* Pvovoaa, double* Pvovobb, double* Pvvooab,
                              int Noa, int Nob, int Nva, int Nvb);
// Products of a singles set S with a doubles set T.
void ucc_densities_from_t1_t2(const double* Sa, const double* Sb, const double* Taa,
                              const double* Tbb, const double* Tab, double* Dvoa, double* Dvob,
                              double* Pvoooaa, double* Pvooobb, double* Pvoooab,
                              double* Pvoooba, double* Pvvvoaa, double* Pvvvobb,
                              double* Pvvvoab, double* Pvvvoba, int Noa, int Nob, int Nva,
                              int Nvb);
// Products of two doubles sets X, Y.
void ucc_densities_from_t2(const double* Xaa, const double* Xbb, const double* Xab,
                           const double* Yaa, const double* Ybb, const double* Yab, double* Dooa,
                           double* Doob, double* Dvva, double* Dvvb, double* Pooooaa,
                           double* Poooobb, double* Pooooab, double* Pvovoaa, double* Pvovobb,
                           double* Pvovoab, double* Pvovoba, double* Pvvooab, double* Pvvvvaa,
                           double* Pvvvvbb, double* Pvvvvab, int Noa, int Nob, int Nva, int Nvb);

// --- CIS matrices ----------------------------------------------------------

// H - Eref over the alpha singles (a + Nva i) followed by the beta singles
// (Noa Nva + a + Nvb i), as a packed symmetric matrix (row r >= column c at
// c + r (r + 1) / 2); every element is overwritten.
void ucc_cis_matrix_packed(double* H, const double* Fooa, const double* Foob, const double* Fvva,
                           const double* Fvvb, const double* Rvovoaa, const double* Rvovobb,
                           const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb);
// H - Eref over one space of singles (a + Nv i) with occupied Foo, virtual
// Fvv and Rvovo(b,i,a,k) of those spins (packed, overwritten).
void ucc_cism_matrix_packed(double* H, const double* Foo, const double* Fvv, const double* Rvovo,
                            int No, int Nv);

// --- MP4 triples -------------------------------------------------------------

// The triples part of the fourth-order energy from the first-order singles
// and doubles, by spin components; prints them and stores their sum in *E.
// A zero denominator under a nonzero numerator stops the run with a message
// naming the orbitals.
void ucc_mp4_triples_energy(const double* T1a, const double* T1b, const double* T2aa,
                            const double* T2bb, const double* T2ab, const double* Fvoa,
                            const double* Fvob, const double* Fooa, const double* Foob,
                            const double* Fvva, const double* Fvvb, const double* Rvvooaa,
                            const double* Rvvoobb, const double* Rvvooab, const double* Rvoooaa,
                            const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                            const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab,
                            const double* Rvvvoba, double* E, int Noa, int Nob, int Nva, int Nvb);

// --- Triples -----------------------------------------------------------------
//
// Triples blocks X(a,b,c,i,j,k), the three virtual indices then the three
// occupied ones, a fastest: T3aaa (va,va,va,oa,oa,oa), T3bbb (vb,vb,vb,
// ob,ob,ob), T3aab (va,va,vb,oa,oa,ob), T3abb (va,vb,vb,oa,ob,ob). X is the
// coefficient of a+(a) a+(b) a+(c) a(k) a(j) a(i) on the reference; the blocks
// are full arrays, antisymmetric under the exchange of two same-spin virtual
// or occupied indices. Weighted products: 1/36 on aaa and bbb, 1/4 on aab and
// abb. Each coupling adds the matrix elements of H - Eref between the
// determinants of its outputs and the part of the wave function formed by
// its inputs.

// T3 += G3 / (F(i,i) + F(j,j) + F(k,k) - F(a,a) - F(b,b) - F(c,c) + shift),
// each diagonal of its index's spin; no antisymmetrisation. Elements with a
// repeated same-spin index (zero in an antisymmetric block) and zero
// residuals are left alone; a zero denominator under a nonzero residual
// stops the run with a message naming the orbitals.
void ucc_t3_update_denominators(double* T3aaa, double* T3bbb, double* T3aab, double* T3abb,
                                const double* G3aaa, const double* G3bbb, double shift,
                                const double* G3aab, const double* G3abb, const double* Fooa,
                                const double* Foob, const double* Fvva, const double* Fvvb,
                                int Noa, int Nob, int Nva, int Nvb);
// The four blocks replaced by their parts antisymmetric under the exchange
// of two same-spin virtual or occupied indices (zero at a repeated one):
// the part of the full arrays that is a configuration.
void ucc_project_triples(double* T3aaa, double* T3bbb, double* T3aab, double* T3abb, int Noa,
                         int Nob, int Nva, int Nvb);
// Singles into triples: the antisymmetrised products T1(c,k) Rvvoo(a,b,i,j).
void ucc_t3_from_t1_t2_product(double* G3aaa, double* G3bbb, double* G3aab, double* G3abb,
                               const double* T1a, const double* T1b, const double* Rvvooaa,
                               const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                               int Nva, int Nvb);
// Triples into singles through the vvoo integrals (the transpose of
// ucc_t3_from_t1_t2_product in the weighted products).
void ucc_t1_residual_from_t3(double* G1a, double* G1b, const double* T3aaa, const double* T3bbb,
                             const double* T3aab, const double* T3abb, const double* Rvvooaa,
                             const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                             int Nva, int Nvb);
// Doubles into triples: the vo Fock products and the vvvo and vooo
// contractions.
void ucc_t3_residual_from_t2(double* G3aaa, double* G3bbb, double* G3aab, double* G3abb,
                             const double* T2aa, const double* T2bb, const double* T2ab,
                             const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                             const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                             const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab,
                             const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb);
// Triples into doubles (the transpose of ucc_t3_residual_from_t2).
void ucc_t2_residual_from_t3(double* G2aa, double* G2bb, double* G2ab, const double* T3aaa,
                             const double* T3bbb, const double* T3aab, const double* T3abb,
                             const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                             const double* Rvooobb, const double* Rvoooab, const double* Rvoooba,
                             const double* Rvvvoaa, const double* Rvvvobb, const double* Rvvvoab,
                             const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb);
// Triples into triples: the oo and vv Fock blocks on every index, the vvvv
// and oooo ladders, the vovo rings and the mixed vvoo rings that move one
// particle-hole pair to the other spin.
void ucc_t3_residual_t3_linear(double* G3aaa, double* G3bbb, double* G3aab, double* G3abb,
                               const double* T3aaa, const double* T3bbb, const double* T3aab,
                               const double* T3abb, const double* Fooa, const double* Foob,
                               const double* Fvva, const double* Fvvb, const double* Rooooaa,
                               const double* Roooobb, const double* Rooooab,
                               const double* Rvovoaa, const double* Rvovobb,
                               const double* Rvovoab, const double* Rvovoba,
                               const double* Rvvooab, const double* Rvvvvaa,
                               const double* Rvvvvbb, const double* Rvvvvab, int Noa, int Nob,
                               int Nva, int Nvb);

// --- Kernels no handler calls ----------------------------------------------

// Ra(a,i) += f [Yaa(a,c,i,k) Xa(c,k) + Yab(a,c,i,k) Xb(c,k)],
// Rb(a,i) += f [Ybb(a,c,i,k) Xb(c,k) + Yab(c,a,k,i) Xa(c,k)] (summed over c, k).
void ucc_t1_add_t2_contract(double* Ra, double* Rb, const double* Xa, const double* Xb,
                            const double* Yaa, const double* Ybb, double factor,
                            const double* Yab, int Noa, int Nob, int Nva, int Nvb);
// U(a,b,i,j,k) += W(a,b,i,j,k) / (Foo(i,i) + Foo(j,j) + Foo(k,k) - Fvv(a,a) -
// Fvv(b,b) + shift) over six 3h2p blocks, element at a + d1 (b + d2 (i + d3
// (j + d4 k))), spins of (a, b, i, j, k): aaaaa, bbbbb, bbbba, aaaab, ababa,
// ababb. A zero denominator under a nonzero W stops the run with a message.
void ucc_ip_3h2p_update(double* U1, double* U2, double* U3, double* U4, double* U5, double* U6,
                        double shift, const double* W1, const double* W2, const double* W3,
                        const double* W4, const double* W5, const double* W6,
                        const double* Fooa, const double* Foob, const double* Fvva,
                        const double* Fvvb, int Noa, int Nob, int Nva, int Nvb);
// r(mu) += w <mu| X+ S T |ref> over the singles and doubles mu, X a singles and
// doubles de-excitation set, S singles, T doubles (same-spin doubles
// antisymmetric), every contraction counted, the unlinked ones included.
void ucc_project_singles_doubles(double* ra, double* rb, double* raa, double* rbb, double* rab,
                                 const double* Xa, double w, const double* Xb,
                                 const double* Xaa, const double* Xbb, const double* Xab,
                                 const double* Sa, const double* Sb, const double* Taa,
                                 const double* Tbb, const double* Tab, int Noa, int Nob, int Nva,
                                 int Nvb);

// w/4 times the terms trilinear in the singles T, X and the doubles U into
// the vvoo density accumulators: the pair products of X with Z = U T, the
// unlinked s U (s = X.T) and the occupied and virtual products X T on U.
void ucc_densities_from_t1_t1_t2(const double* Ta, const double* Tb, const double* Xa,
                                 const double* Xb, const double* Uaa, const double* Ubb,
                                 const double* Uab, double w, double* Paa, double* Pbb,
                                 double* Pab, int Noa, int Nob, int Nva, int Nvb);
// w times the ab block of the doubles-doubles product Q(A, B; Z) for sets
// with only an ab block (A, B, Z the ab arrays; Zaa and Zbb accepted and not
// read): the unlinked, hole, particle, ring and pair terms.
void ucc_t2ab_residual_quadratic(double* Rab, const double* A, const double* B,
                                 const double* Zaa, const double* Zbb, const double* Z, double w,
                                 int Noa, int Nob, int Nva, int Nvb);

// r(mu) += w <mu| X+ (S + V) T |ref> over the singles and doubles mu, V the
// vooo and vvvo part of the two-electron interaction (the part that raises
// the excitation level by one); with zero integral blocks the terms of
// ucc_project_singles_doubles. Note the order: T before S.
void ucc_project_raising_doubles(double* ra, double* rb, double* raa, double* rbb, double* rab,
                                 const double* Xa, double w, const double* Xb,
                                 const double* Xaa, const double* Xbb, const double* Xab,
                                 const double* Taa, const double* Tbb, const double* Tab,
                                 const double* Sa, const double* Sb, const double* Rvoooaa,
                                 const double* Rvooobb, const double* Rvoooab,
                                 const double* Rvoooba, const double* Rvvvoaa,
                                 const double* Rvvvobb, const double* Rvvvoab,
                                 const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb);

// w times the change, to first order in the singles X, of a singles-shaped
// term cubic in the singles T through the doubles-shaped sets I (paired with
// two singles) and J: two passes of one pattern, T in both pair slots with X
// free, then X in one pair slot with T free.
void ucc_t1_cubic_response(double* pa, double* pb, const double* Ta, const double* Tb,
                           const double* Xa, const double* Xb, double w, const double* Iaa,
                           const double* Ibb, const double* Iab, const double* Jaa,
                           const double* Jbb, const double* Jab, int Noa, int Nob, int Nva,
                           int Nvb);

// w times the terms trilinear in the doubles Y, the singles S and the doubles
// X into the vo one-particle and the vooo and vvvo two-particle densities
// (the ten accumulators of ucc_densities_from_t1_t2, in its order).
void ucc_densities_from_t1_t2_t2(const double* Yaa, const double* Ybb, const double* Yab,
                                 const double* Sa, const double* Sb, const double* Xaa,
                                 const double* Xbb, const double* Xab, double w, double* Dvoa,
                                 double* Dvob, double* Pvoooaa, double* Pvooobb,
                                 double* Pvoooab, double* Pvoooba, double* Pvvvoaa,
                                 double* Pvvvobb, double* Pvvvoab, double* Pvvvoba, int Noa,
                                 int Nob, int Nva, int Nvb);
// --- Projection checks -----------------------------------------------------

// Gradients of the overlap <U1 U2 Phi | T1 T2 Phi> of two singles-doubles
// sets: Q1 += its coefficients of U1 (linear in U2; skipped when Q1a is
// null), Q2 += its coefficients of U2 (linear in U1; skipped when Q2aa is
// null). With antisymmetric same-spin doubles and zeroed outputs,
// <U1,Q1> = 1/4 <U2aa,Q2aa> + 1/4 <U2bb,Q2bb> + <U2ab,Q2ab> = the overlap.
void ucc_sd_overlap_projections(double* Q1a, double* Q1b, double* Q2aa, double* Q2bb,
                                double* Q2ab, const double* U1a, const double* U1b,
                                const double* U2aa, const double* U2bb, const double* U2ab,
                                const double* T1a, const double* T1b, const double* T2aa,
                                const double* T2bb, const double* T2ab, int Noa, int Nob,
                                int Nva, int Nvb);
// The same for <U1 U2 Phi | H - Eref | T1 T2 Phi>, over the level-keeping
// Fock and integral blocks (whole Fock blocks, not only their diagonals).
void ucc_sd_hamiltonian_projections(
    double* Q1a, double* Q1b, double* Q2aa, double* Q2bb, double* Q2ab, const double* U1a,
    const double* U1b, const double* U2aa, const double* U2bb, const double* U2ab,
    const double* T1a, const double* T1b, const double* T2aa, const double* T2bb,
    const double* T2ab, const double* Fooa, const double* Foob, const double* Fvva,
    const double* Fvvb, const double* Rooooaa, const double* Roooobb, const double* Rooooab,
    const double* Rvovoaa, const double* Rvovobb, const double* Rvovoab, const double* Rvovoba,
    const double* Rvvooab, const double* Rvvvvaa, const double* Rvvvvbb, const double* Rvvvvab,
    int Noa, int Nob, int Nva, int Nvb);
// Doubles of the one scratch block of ucc_sd_hamiltonian_projections (its
// intermediates; the contractions take their own passing scratch).
ucc_count ucc_sd_hamiltonian_scratch(int Noa, int Nob, int Nva, int Nvb);

// --- Ionised states ----------------------------------------------------------

// Vectors of one electron fewer: X1s(i) is the coefficient of a(i)|ref>,
// X2(a,i,j) that of a+(a) a(i) a(j)|ref> (j removed first), a and i of the
// first spin letter, j of the second: X2aa, X2bb, X2ab (j beta) and X2ba
// (j alpha), laid out a + Nv (i + No j); the same-spin blocks hold both hole
// orders (antisymmetric, weight 1/2 in inner products). Sigma arrays S have
// the same layouts. The matrix is H - Eref on these states, so its
// eigenvalues are ionisation energies.

// -Foo over the alpha holes followed by the beta holes, packed (overwritten).
void ucc_ip_1h_matrix_packed(double* H1h, const double* Fooa, const double* Foob, int Noa,
                             int Nob);
// X1s(i) += S1s(i) / (Foos(i,i) + shift). A zero denominator under a nonzero
// residual stops the run with a message naming the hole.
void ucc_ip_1h_update(double* X1a, double* X1b, const double* S1a, const double* S1b,
                      const double* Fooa, const double* Foob, double shift, int Noa, int Nob);
// X2(a,i,j) += S2(a,i,j) / (Foo(i,i) + Foo(j,j) - Fvv(a,a) + shift) over the
// four blocks, no antisymmetrisation. Zero denominators as for the holes.
void ucc_ip_2h1p_update(double* X2aa, double* X2bb, double* X2ab, double* X2ba,
                        const double* S2aa, const double* S2bb, double shift,
                        const double* S2ab, const double* S2ba, const double* Fooa,
                        const double* Foob, const double* Fvva, const double* Fvvb, int Noa,
                        int Nob, int Nva, int Nvb);
// The four blocks of the product of H - Eref with X (one-hole rows and
// columns, two-hole-one-particle rows and columns).
void ucc_ip_1h_residual_fock(double* S1a, double* S1b, const double* X1a, const double* X1b,
                             const double* Fooa, const double* Foob, int Noa, int Nob);
void ucc_ip_1h_residual_from_2h1p(double* S1a, double* S1b, const double* X2aa,
                                  const double* X2bb, const double* X2ab, const double* X2ba,
                                  const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                                  const double* Rvooobb, const double* Rvoooab,
                                  const double* Rvoooba, int Noa, int Nob, int Nva, int Nvb);
void ucc_ip_2h1p_residual_from_1h(double* S2aa, double* S2bb, double* S2ab, double* S2ba,
                                  const double* X1a, const double* X1b, const double* Fvoa,
                                  const double* Fvob, const double* Rvoooaa,
                                  const double* Rvooobb, const double* Rvoooab,
                                  const double* Rvoooba, int Noa, int Nob, int Nva, int Nvb);
void ucc_ip_2h1p_residual(double* S2aa, double* S2bb, double* S2ab, double* S2ba,
                          const double* X2aa, const double* X2bb, const double* X2ab,
                          const double* X2ba, const double* Fooa, const double* Foob,
                          const double* Fvva, const double* Fvvb, const double* Rooooaa,
                          const double* Roooobb, const double* Rooooab, const double* Rvovoaa,
                          const double* Rvovobb, const double* Rvovoab, const double* Rvovoba,
                          const double* Rvvooab, int Noa, int Nob, int Nva, int Nvb);

// --- Ionised states on the coupled-cluster amplitudes -------------------------
//
// No job calls these kernels: the ionised-state map of U_CCSDSDI
// (ucc_ccsdsdi.hpp) is the similarity-transformed Hamiltonian itself. The
// map assembled from them is not: the states of a two-electron molecule on
// it missed the exact one-electron cation by up to 2e-3 hartree, where
// ionised CCSD is exact. Their tests check them against their spin-orbital
// formulas.
//
// Ionised-state vectors: 1h arrays X1a(i), X1b(i) and 2h1p arrays X2aa(a,i,j)
// (Nva Noa Noa), X2bb (Nvb Nob Nob), X2ab (Nva Noa Nob: a, i alpha, j beta)
// and X2ba (Nvb Nob Noa: a, i beta, j alpha), a + Nv (i + No j). X2aa and X2bb
// are antisymmetric in (i, j). Over spin orbitals X2(a,i,j) is the block
// element for spins (aaa), (bbb), (aab) X2ab(a,i,j), (aba) -X2ab(a,j,i),
// (bba) X2ba(a,i,j), (bab) -X2ba(a,j,i); X1 is X1a on the alpha holes and X1b
// on the beta ones. Sigma arrays S1a ... S2ba share these layouts. Doubles-
// shaped operands W2aa, W2bb, W2ab have the layouts of T2aa, T2bb, T2ab.

// Z2(a,i,j) += V [T1(a,i) X1(j) - T1(a,j) X1(i)] over spin orbitals.
void ucc_ip_t1_1h_product(double* Z2aa, double* Z2bb, double* Z2ab, double* Z2ba,
                          const double* T1a, const double* T1b, double V, const double* X1a,
                          const double* X1b, int Noa, int Nob, int Nva, int Nvb);
// S1(i) += V/2 sum_a T1(a,i) [sum_bjk <ab||jk> X2(b,j,k)] + V sum_ak Ft(a,k)
// X2(a,k,i), Ft(a,k) = sum_cl <ac||kl> T1(c,l).
void ucc_ip_1h_residual_t1_2h1p(double* S1a, double* S1b, const double* T1a, const double* T1b,
                                const double* X2aa, const double* X2bb, double V,
                                const double* X2ab, const double* X2ba, const double* Rvvooaa,
                                const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                                int Nva, int Nvb);
// S1(i) += V eW X1(i) + V/2 sum_cdlm W(c,d,i,l) <cd||lm> X1(m), eW the pair
// energy 1/4 sum W(a,b,i,j) <ab||ij>.
void ucc_ip_1h_residual_t2(double* S1a, double* S1b, const double* W2aa, const double* W2bb,
                           const double* W2ab, const double* X1a, double V, const double* X1b,
                           const double* Rvvooaa, const double* Rvvoobb, const double* Rvvooab,
                           int Noa, int Nob, int Nva, int Nvb);
// S2(a,i,j) += V/2 [X1(j) J(a,i) - X1(i) J(a,j) - sum_c g(c) W(a,c,i,j)
// - sum_cd G(d,c,a) W(d,c,i,j)] + V sum_ml [W(a,m,j,l) N(m,i,l) - W(a,m,i,l)
// N(m,j,l)], with g(c) = sum_k F(c,k) X1(k), G(d,c,a) = sum_l <dc||al> X1(l),
// N(m,i,l) = sum_k <mi||lk> X1(k) and J(a,i) = 2 sum_kc W(a,c,i,k) F(c,k)
// + sum_dck W(d,c,i,k) <dc||ak> - sum_mlk <mi||lk> W(m,a,l,k).
void ucc_ip_2h1p_residual_t2_1h(double* S2aa, double* S2bb, double* S2ab, double* S2ba,
                                const double* W2aa, const double* W2bb, double V,
                                const double* W2ab, const double* X1a, const double* X1b,
                                const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                                const double* Rvooobb, const double* Rvoooab,
                                const double* Rvoooba, const double* Rvvvoaa,
                                const double* Rvvvobb, const double* Rvvvoab,
                                const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb);

// S2(a,i,j) += V/4 sum_cd L(a,c,d) W(c,d,i,j) + V/2 sum_c Kbar(c) W(a,c,i,j)
// - V sum_kc [W(a,c,i,k) K(c,k,j) + K(c,k,i) W(a,c,k,j)] - V/2 sum_e Qvv(a,e)
// Z(e,i,j) - V/2 sum_k [Qoo(j,k) Z(a,i,k) + Qoo(i,k) Z(a,k,j)] + V/4 q0
// Z(a,i,j), with L(a,c,d) = sum_kl <cd||kl> Z(a,k,l), K(a,k,i) = sum_lc
// <ac||kl> Z(c,i,l), Kbar(a) = sum_k K(a,k,k), Qvv(a,e) = sum_dkl W(a,d,k,l)
// <ed||kl>, Qoo(i,k) = sum_cdm W(c,d,m,i) <cd||mk>, q0 = sum_i Qoo(i,i): the
// vvoo terms bilinear in a doubles-shaped W2 and a 2h1p-shaped Z2.
void ucc_ip_2h1p_residual_t2(double* S2aa, double* S2bb, double* S2ab, double* S2ba,
                             const double* W2aa, const double* W2bb, double V,
                             const double* W2ab, const double* Z2aa, const double* Z2bb,
                             const double* Z2ab, const double* Z2ba, const double* Rvvooaa,
                             const double* Rvvoobb, const double* Rvvooab, int Noa, int Nob,
                             int Nva, int Nvb);
// The 2h1p terms linear in the singles T1 and in the 2h1p amplitudes X2,
// through the vo Fock blocks, the vvvo and the vooo integrals (V times).
void ucc_ip_2h1p_residual_t1(double* S2aa, double* S2bb, double* S2ab, double* S2ba,
                             const double* T1a, const double* T1b, double V, const double* X2aa,
                             const double* X2bb, const double* X2ab, const double* X2ba,
                             const double* Fvoa, const double* Fvob, const double* Rvoooaa,
                             const double* Rvooobb, const double* Rvoooab,
                             const double* Rvoooba, const double* Rvvvoaa,
                             const double* Rvvvobb, const double* Rvvvoab,
                             const double* Rvvvoba, int Noa, int Nob, int Nva, int Nvb);

// --- Shared by the kernels ---------------------------------------------------

// An array of up to four indices, named by letters fastest first ("abij").
struct ucc_operand {
  const double* p;
  const char* idx;
  std::array<int, 4> n;
};
// out(oidx) += f * sum over every letter not in oidx of A(A.idx) B(B.idx).
// A letter takes its extent from the arrays it indexes; a repeated letter in
// one array walks its diagonal. Nothing is added when an extent is zero.
// Large products run as tiled matrix products over operands repacked in
// memory-stack scratch (released before return), in column panels of about
// panel_doubles doubles (0: the default size); small ones as direct loops.
void ucc_add_product(double* out, const char* oidx, const int on[4], double f,
                     const ucc_operand& A, const ucc_operand& B,
                     std::int64_t panel_doubles = 0);
inline void ucc_add_product(double* out, const char* oidx, const std::array<int, 4>& on,
                            double f, const ucc_operand& A, const ucc_operand& B) {
  ucc_add_product(out, oidx, on.data(), f, A, B);
}

} // namespace talvero
