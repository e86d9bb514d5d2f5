// The kernels of the spin-orbital ionised-state methods: states with one
// electron removed from the reference, made of the sectors 1h x1(i),
// 2h1p x2(a,i,j), 3h2p x3(a,b,i,j,k) and 4h3p x4(a,b,c,i,j,k,l), first
// index fastest (a + Nv (i + No j) and so on). The 2h1p, 3h2p and 4h3p
// sectors are stored in full and antisymmetric in their virtual and in their
// occupied indices; the canonical element of a class has increasing virtual
// and increasing occupied indices. The metric counts every class once:
// <x|y> = x1.y1 + x2.y2/2 + x3.y3/12 + x4.y4/144.
//
// The sigma blocks apply H - E_ref, with Fock and antisymmetrised integral
// blocks of the reference (Fvo need not vanish). "Y from X" maps sector X of
// a trial vector into sector Y of the sigma vector. The 1h-row blocks add
// into every element; the blocks of the other rows add into the canonical
// element of each class and rewrite every other element of the class from
// it (zero where two like indices coincide), so the blocks of one row may be
// called in any order on one sigma sector. Arguments: output, inputs, the
// scale or shift where there is one, then the sizes. Offsets are 64-bit.
#pragma once

#include "correlation/spin_orbital/so_records.hpp"

#include <cstdint>

namespace talvero {

// Sector sizes.
inline std::int64_t so_ip_2h1p_size(so_dims d) { return std::int64_t(d.nv) * d.no * d.no; }
inline std::int64_t so_ip_3h2p_size(so_dims d) { return so_ip_2h1p_size(d) * d.nv * d.no; }
inline std::int64_t so_ip_4h3p_size(so_dims d) { return so_ip_3h2p_size(d) * d.nv * d.no; }

// packed(i, j), j <= i, at i (i + 1) / 2 + j: -Foo(j, i).
void so_ip_packed_minus_foo(double* packed, const double* Foo, so_dims d);

// ---- 1h row -----------------------------------------------------------------
void so_ip_sigma_1h_from_1h(double* s1, const double* c1, const double* Foo, so_dims d);
void so_ip_sigma_1h_from_2h1p(double* s1, const double* c2, const double* Fvo,
                              const double* Rvooo, so_dims d);
void so_ip_sigma_1h_from_3h2p(double* s1, const double* c3, const double* Rvvoo, so_dims d);

// ---- 2h1p row ---------------------------------------------------------------
void so_ip_sigma_2h1p_from_1h(double* s2, const double* c1, const double* Fvo,
                              const double* Rvooo, so_dims d);
void so_ip_sigma_2h1p_from_2h1p(double* s2, const double* c2, const double* Foo,
                                const double* Fvv, const double* Roooo, const double* Rvovo,
                                so_dims d);
void so_ip_sigma_2h1p_from_3h2p(double* s2, const double* c3, const double* Fvo,
                                const double* Rvooo, const double* Rvvvo, so_dims d);
void so_ip_sigma_2h1p_from_4h3p(double* s2, const double* c4, const double* Rvvoo, so_dims d);

// ---- 3h2p row ---------------------------------------------------------------
void so_ip_sigma_3h2p_from_1h(double* s3, const double* c1, const double* Rvvoo, so_dims d);
void so_ip_sigma_3h2p_from_2h1p(double* s3, const double* c2, const double* Fvo,
                                const double* Rvooo, const double* Rvvvo, so_dims d);
void so_ip_sigma_3h2p_from_3h2p(double* s3, const double* c3, const double* Foo,
                                const double* Fvv, const double* Roooo, const double* Rvovo,
                                const double* Rvvvv, so_dims d);
void so_ip_sigma_3h2p_from_4h3p(double* s3, const double* c4, const double* Fvo,
                                const double* Rvooo, const double* Rvvvo, so_dims d);

// ---- 4h3p row ---------------------------------------------------------------
void so_ip_sigma_4h3p_from_2h1p(double* s4, const double* c2, const double* Rvvoo, so_dims d);
void so_ip_sigma_4h3p_from_3h2p(double* s4, const double* c3, const double* Fvo,
                                const double* Rvooo, const double* Rvvvo, so_dims d);
void so_ip_sigma_4h3p_from_4h3p(double* s4, const double* c4, const double* Foo,
                                const double* Fvv, const double* Roooo, const double* Rvovo,
                                const double* Rvvvv, so_dims d);

// ---- Terms with ground-state amplitudes ---------------------------------------
// Each adds x times a block above applied to a product vector that is never
// stored, through small intermediates; the 2h1p ones add into every element
// (their contributions are antisymmetric when the inputs are).

// 1h from 3h2p applied to T1 ^ c2 (the product of so_ip_3h2p_add_vo_2h1p_product).
void so_ip_sigma_1h_from_2h1p_t1(double* s1, const double* T1, const double* c2,
                                 const double* Rvvoo, double x, so_dims d);
// 1h from 3h2p, with X in place of Rvvoo, applied to Y ^ c1 (the product of
// so_ip_3h2p_add_vvoo_1h_product).
void so_ip_sigma_1h_from_1h_t2(double* s1, const double* Y, const double* c1, const double* X,
                               double x, so_dims d);
// The same terms contracted through an oo intermediate (equal to the above
// when X is antisymmetric in its occupied pair).
void so_ip_sigma_1h_from_1h_t2_oo(double* s1, const double* Y, const double* c1,
                                  const double* X, double x, so_dims d);
// 2h1p from 3h2p applied to T1 ^ c2.
void so_ip_sigma_2h1p_from_2h1p_t1(double* s2, const double* T1, const double* c2,
                                   const double* Fvo, const double* Rvooo, const double* Rvvvo,
                                   double x, so_dims d);
// 2h1p from 3h2p applied to X ^ c1, every term with its full weight.
void so_ip_sigma_2h1p_from_1h_t2(double* s2, const double* X, const double* c1,
                                 const double* Fvo, const double* Rvooo, const double* Rvvvo,
                                 double x, so_dims d);
// 2h1p from 4h3p applied to X ^ c2 (the product of
// so_ip_4h3p_add_vvoo_2h1p_product).
void so_ip_sigma_2h1p_from_2h1p_t2(double* s2, const double* X, const double* c2,
                                   const double* Rvvoo, double x, so_dims d);

// ---- Products and Jacobi steps ------------------------------------------------
// x2(a,i,j) += x (t(a,i) y1(j) - t(a,j) y1(i)), every element.
void so_ip_2h1p_add_vo_1h_product(double* x2, const double* t, const double* y1, double x,
                                  so_dims d);
// x3 += x (t ^ y2): the six terms t(a,k) y2(b,i,j) + t(a,i) y2(b,j,k) +
// t(a,j) y2(b,k,i) - (a <-> b); canonical elements and their copies.
void so_ip_3h2p_add_vo_2h1p_product(double* x3, const double* t, const double* y2, double x,
                                    so_dims d);
// x3 += x (w ^ y1): w(a,b,i,j) y1(k) + w(a,b,j,k) y1(i) + w(a,b,k,i) y1(j).
void so_ip_3h2p_add_vvoo_1h_product(double* x3, const double* y1, const double* w, double x,
                                    so_dims d);
// x4 += x (w ^ y2): the 18 terms w(a',b',i',j') y2(c',k',l') over the pair
// partitions of the virtual and the occupied indices.
void so_ip_4h3p_add_vvoo_2h1p_product(double* x4, const double* w, const double* y2, double x,
                                      so_dims d);

// x += r / (sum of the occupied Foo diagonals - sum of the virtual Fvv
// diagonals + shift), canonical elements and copies (x antisymmetric on
// entry). A vanishing denominator stops the run with a message.
void so_ip_1h_update(double* x1, const double* r1, const double* Foo, double shift, so_dims d);
void so_ip_2h1p_update(double* x2, const double* r2, const double* Foo, const double* Fvv,
                       double shift, so_dims d);
void so_ip_3h2p_update(double* x3, const double* r3, const double* Foo, const double* Fvv,
                       double shift, so_dims d);
void so_ip_4h3p_update(double* x4, const double* r4, const double* Foo, const double* Fvv,
                       double shift, so_dims d);

} // namespace talvero
