// Four-centre electron-repulsion integrals between primitive pair lists by
// the McMurchie-Davidson Hermite scheme, and the contraction of primitive
// quartets into contracted shell quartets.
//
// Pair records (prim_pair_rec): p, K, P, Lsum, ia (exponent on the list's
// first atom), ib (exponent on its second atom), buf. buf holds consecutive
// blocks of gint_ncomp(Lsum) Hermite coefficients, one per function pair
// (second atom's function slow, first atom's fast), or per set of a function
// pair. Every record of one list shares its Lsum.
//
// Conventions of every kernel: the Hermite table is built from P1 - P2
// (list-1 centre minus list-2 centre) and list 2 carries the sign
// (-1)^(t+u+v) of its Hermite orders; a primitive quartet has prefactor
// pf = K1 K2 / (2 pi^(5/2)) and reduced exponent rho = p1 p2 / (p1 + p2);
// its size bound is |sqrt(rho) pf|.
//
// Operator record (optional, 3 doubles): {w, c1, c2}: the operator
// c1/r + c2 erf(sqrt(w) r)/r; a null record is 1/r.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct shell_set_rec;

// out (m1 m2 doubles, zeroed first): out[i2 m1 + i1] = sum over the record
// couples (r1 of list1, r2 of list2) with thr <= |sqrt(rho) pf| of
// (block i1 of r1 | block i2 of r2) over 1/r12.
void int2e_eri_pairlist_kernel(double* out, const prim_pair_rec* list1, const prim_pair_rec* list2,
                               int N1, int N2, int m1, double thr, int m2);

// Uses the 256-bit (AVX2) builds of the column dots of the couple
// contractions and of the real-to-spinor transforms when on and the
// processor has them; both builds do the same operations in the same order,
// so the integrals agree bit for bit. Returns whether the 256-bit builds are
// in use; process-wide, not to be switched while integrals are computed.
bool int2e_wide_kernels(bool on);
bool int2e_wide_kernels_in_use();

// y += a x (n values), in 256-bit registers when the wide builds are in use;
// each element one product and one sum either way (the values of vec_axpy).
void int2e_axpy(double* y, const double* x, long long n, double a);
// y += (a1 x1 + a2 x2) (n values), each element two products and two sums
// in that order whichever width is in use.
void int2e_axpy2(double* y, const double* x1, double a1, const double* x2, double a2,
                 long long n);

// One record couple: returns 1 (out untouched) when thr >= |sqrt(rho) pf|,
// otherwise overwrites out[i2 m1 + i1] = (block i1 of r1 | op | block i2 of
// r2) and returns 0. op: operator record or null.
int int2e_eri_prim_kernel(double* out, const double* op, const prim_pair_rec* r1,
                          const prim_pair_rec* r2, int m1, int m2, double thr);

// int2e_eri_prim_kernel (plain 1/r) for records whose blocks end at
// different Hermite orders: position p of a side takes block order[p] of
// its record, whose terms above order top[p] are zero and are left out;
// positions of one top order lie together. Returns 1 (out untouched) when
// screened out, otherwise overwrites out[p2 m1 + p1] = (block order1[p1] of
// r1 | block order2[p2] of r2) and returns 0.
struct couple_graded_side {
  const int* order;
  const int* top;
};
// r1t: null, or the record-1 blocks as int2e_graded_transpose left them
// (then read instead of r1's buffer).
int int2e_eri_prim_kernel_graded(double* out, const prim_pair_rec* r1, const prim_pair_rec* r2,
                                 int m1, int m2, const couple_graded_side& s1,
                                 const couple_graded_side& s2, double thr,
                                 const double* r1t = nullptr);

// The record-1 blocks of a graded side transposed for the contraction
// (int2e_graded_transpose_doubles(m1, Lsum of r1) doubles), so that one
// record met by many others is transposed once.
std::int64_t int2e_graded_transpose_doubles(int m1, int L1);
void int2e_graded_transpose(double* r1t, const prim_pair_rec* r1, int m1,
                            const couple_graded_side& s1);

// Contracted quartets of the shells of L = la on atom i, lb on j, lc on k
// and ld on l. list1: pairs of (first atom l with ld, second atom k with
// lc), N1 records; list2: pairs of (first atom j with lb, second atom i with
// la), N2 records; expansions without contraction coefficients (K buf the
// plain primitive product). out (zeroed first): n_i n_j n_k n_l f doubles,
// f = (2la+1)(2lb+1)(2lc+1)(2ld+1), shell of i slowest, then j, k, l; within
// a quartet the function of i slowest, then j, k, l. thr: the quartet
// threshold of int2e_eri_prim_kernel. Coefficients: matrix 1 (c1).
// terms1, terms2 (optional): the non-zero terms of list1 and list2 built
// by int2e_pair_terms_build, which the kernel then reads instead of finding
// them again in every call (same values, same order: the same integrals bit
// for bit).
// keep1, keep2 (optional): the shell pairs of list1 (keep1[k' nl + l'], shell
// k' of k, l' of l) and of list2 (keep2[i' nj + j']) to compute; the quartets
// of the others are left zero and their work is not done. The computed
// quartets are those of the call without masks bit for bit.
struct int2e_pair_terms;
void int2e_eri_block_contract(double* out, const double* op, const prim_pair_rec* list1,
                              const prim_pair_rec* list2, const shell_set_rec* set_l,
                              const shell_set_rec* set_k, double thr, const shell_set_rec* set_j,
                              const shell_set_rec* set_i, int N1, int N2, int ld, int lc, int lb,
                              int la, const int2e_pair_terms* terms1 = nullptr,
                              const int2e_pair_terms* terms2 = nullptr,
                              const unsigned char* keep1 = nullptr,
                              const unsigned char* keep2 = nullptr);

// The non-zero Hermite terms of the blocks of every record of a pair list
// (N records of m blocks, gint_ncomp(Lsum) terms each): block i of record k
// has the terms start[k (m + 1) + i] ... start[k (m + 1) + i + 1] - 1 of
// (idx, val) in increasing term order, and rows[rows_start[k] ...
// rows_start[k + 1] - 1] are the distinct terms of record k in order of
// first use; val_odd is val times -1 on the odd orders (the sign the list
// carries when walked outside). For a list that meets many others (a ket list kept for a whole
// pass), found once instead of once per contracted quartet.
struct int2e_pair_terms {
  const int* start = nullptr;
  const int* idx = nullptr;
  const double* val = nullptr;
  const double* val_odd = nullptr;
  const int* rows_start = nullptr;
  const int* rows = nullptr;
};

// Builds the terms of list (N records, m blocks each) on the memory stack
// (released with the list when taken after it). N = 0 leaves t empty.
void int2e_pair_terms_build(int2e_pair_terms* t, const prim_pair_rec* list, int N, int m);

// Scalar-relativistic couple: records with two sets per function pair (set 1
// the product, orders 0 ... Lsum-2; set 2 the gradient product, orders
// 0 ... Lsum), 1/r only. Overwrites four blocks of m1 m2 values, each
// [record-2 function pair][record-1 function pair]: F = (set 1 of r2 | set 1
// of r1), G = (set 1 | set 2), H = (set 2 | set 1), J = (set 2 | set 2).
// Returns 1 (outputs untouched) when thr >= |sqrt(rho) pf|, else 0.
int int2e_eri_prim_kernel_rel(double* F, double* G, double* H, double* J,
                              const prim_pair_rec* r1, const prim_pair_rec* r2, double thr,
                              int m1, int m2);

// As int2e_eri_block_contract over two-set lists: each pair density is
// C C' (product) + 1/4 B B' (gradient product), C the first and B the second
// coefficient matrix (c1, c2) of the shell sets.
void int2e_eri_block_contract_rel(double* out, const prim_pair_rec* list1,
                                  const prim_pair_rec* list2, const shell_set_rec* set_l,
                                  const shell_set_rec* set_k, double thr,
                                  const shell_set_rec* set_j, const shell_set_rec* set_i, int N1,
                                  int N2, int ld, int lc, int lb, int la);

// Kernels over derivative pair lists: seven blocks per function pair (value,
// then d/dx, d/dy, d/dz of the pair's first centre, then of its second), the
// value block using orders up to Lsum - 1. Same sign, prefactor and
// threshold conventions as int2e_eri_pairlist_kernel; all zero their output.
//
// out: 13 blocks of m1 m2 doubles, out[k m1 m2 + i2 m1 + i1]: k = 0 the
// integral, 1 ... 6 its derivatives with respect to list 1's first and
// second centres, 7 ... 12 those of list 2's; both lists derivative lists.
void int2e_eri_pairlist_grad_kernel(double* out, const prim_pair_rec* list1,
                                    const prim_pair_rec* list2, int N1, int N2, int m1, double thr,
                                    int m2);
// list 1 a derivative list, list 2 a value list: 7 blocks (the integral,
// then the derivatives with respect to list 1's two centres).
void int2e_eri_pairlist_bra_grad_kernel(double* out, const prim_pair_rec* list1,
                                        const prim_pair_rec* list2, int N1, int N2, int m1,
                                        double thr, int m2);
// Two value lists; the Coulomb operator differentiated e = 0, 1, 2 times
// with respect to a common displacement of list 1's pair centre: (e+1)(e+2)/2
// blocks out[c m1 m2 + i2 m1 + i1], components x, y, z (e = 1) or xx, xy,
// yy, xz, yz, zz (e = 2).
void int2e_eri_pairlist_multi_kernel(double* out, const prim_pair_rec* list1,
                                     const prim_pair_rec* list2, int N1, int N2, int m1,
                                     double thr, int m2, int e);

} // namespace talvero
