// Triples kernels of the spin-orbital family: the triples amplitude step,
// the singles-doubles products into a triples array, the triples residual
// terms of the CCSDT equations and of the CI sigma vectors with triple
// excitations, and the doubles terms of the singles-triples product.
//
// Triples array (vvvooo, (Nv No)^3 doubles): element (a,b,c,i,j,k) at
// a + Nv (b + Nv (c + Nv (i + No (j + No k)))), antisymmetric in its three
// virtual and its three occupied indices, zero at a repeated index. A
// kernel that writes one computes the element of each tuple once, at
// a <= b <= c, i <= j <= k, and stores it with its sign at all 36 orderings
// (negated copies by a sign flip, so a zero may be stored as -0). Inclusive
// kernels visit every such tuple and store zero at a repeated index; strict
// kernels (said so below) visit only a < b < c, i < j < k and leave the
// others as they were. Only the ordered element of a visited tuple is read
// from the array written. Offsets are 64-bit. Arguments follow the family's
// order: output first, then inputs, then a scale or shift, then the sizes.
// Cyclic sums: Cyc_vo sums over the three cyclic orders (a',b',c') of
// (a,b,c) and the three (i',j',k') of (i,j,k), every term with a plus sign.
// With the spins known (so_dims noa, nva) and every operand vanishing
// exactly where spin is not conserved, the kernels visit only the tuples
// that conserve spin; the others keep their zeros.
#pragma once

#include "correlation/spin_orbital/so_dispatch.hpp"
#include "correlation/spin_orbital/so_records.hpp"

#include <cstdint>

namespace talvero {

// Offsets of a triples array.
struct so_t3_index {
  std::int64_t V, VV, VVV, VVVO, VVVOO;
  explicit so_t3_index(so_dims d)
      : V(d.nv), VV(d.vv()), VVV(d.vv() * d.nv), VVVO(VVV * d.no), VVVOO(VVVO * d.no) {}
  std::int64_t at(int a, int b, int c, int i, int j, int k) const {
    return a + V * b + VV * c + VVV * i + VVVO * j + VVVOO * k;
  }
};

// Stores x at the 36 orderings of (a,b,c; i,j,k) with the sign of the
// combined permutation.
inline void so_t3_store(double* T, const so_t3_index& t, int a, int b, int c, int i, int j, int k,
                        double x) {
  const std::int64_t v[6] = {a + t.V * b + t.VV * c, b + t.V * c + t.VV * a,
                             c + t.V * a + t.VV * b, b + t.V * a + t.VV * c,
                             a + t.V * c + t.VV * b, c + t.V * b + t.VV * a};
  const std::int64_t o[6] = {
      t.VVV * i + t.VVVO * j + t.VVVOO * k, t.VVV * j + t.VVVO * k + t.VVVOO * i,
      t.VVV * k + t.VVVO * i + t.VVVOO * j, t.VVV * j + t.VVVO * i + t.VVVOO * k,
      t.VVV * i + t.VVVO * k + t.VVVOO * j, t.VVV * k + t.VVVO * j + t.VVVOO * i};
  const double m = -x;
  for (int q = 0; q < 6; ++q)
    for (int p = 0; p < 6; ++p) T[v[p] + o[q]] = ((p < 3) == (q < 3)) ? x : m;
}

// Doubles of a triples array, (Nv No)^3.
inline std::int64_t so_t3_size(so_dims d) { return d.vo() * d.vo() * d.vo(); }

// ---- Amplitude step --------------------------------------------------------

// T3(abc,ijk) += R3(abc,ijk) / (F_ii + F_jj + F_kk - F_aa - F_bb - F_cc +
// shift) (inclusive; only the diagonals of Foo and Fvv are read). A
// vanishing denominator at a tuple without a repeated index stops the run
// with a message.
void so_t3_update_denominators(double* T3, const double* R3, const double* Foo,
                               const double* Fvv, double shift, so_dims d);

// ---- Singles-doubles products ----------------------------------------------

// T3 += Cyc_vo Y(a',i') X(b'c',j'k') (inclusive; no factor).
void so_vvvooo_add_vo_vvoo_product(double* T3, const double* Y, const double* X, so_dims d);

// T3 += the triples part of H (Y X): the Fock, vvvv, oooo and vovo blocks
// acting on the antisymmetrised product Z = Cyc_vo Y(a',i') X(b'c',j'k'),
// expanded inside every contraction (no work space; inclusive). It equals
// so_t3_residual_t3_linear on Z with both Fock blocks.
void so_vvvooo_add_hamiltonian_on_product(double* T3, const double* Y, const double* X,
                                          const double* Foo, const double* Fvv,
                                          const double* Roooo, const double* Rvovo,
                                          const double* Rvvvv, so_dims d);

// The same through four intermediates of the blocks with Y and with X (vo,
// vooo, vvoo and vvvo; inclusive). The blocks are read with the other index
// of each pair contracted, so for blocks with the symmetries of real
// orbitals (symmetric Fock blocks, Rvovo(a,i,b,j) = Rvovo(b,j,a,i)) and an
// antisymmetric X both give the same result.
void so_vvvooo_add_hamiltonian_on_product_factored(double* T3, const double* Y, const double* X,
                                                   const double* Foo, const double* Fvv,
                                                   const double* Roooo, const double* Rvovo,
                                                   const double* Rvvvv, so_dims d);

// ---- Triples residual terms --------------------------------------------------

// R3 += Cyc_vo [Fvo(a',i') T2(b'c',j'k') + sum_d T2(da',j'k') Rvvvo(c',b',d,i')
//              - sum_l Rvooo(a',l,i',j') T2(b'c',lk')] (inclusive).
void so_t3_residual_from_t2(double* R3, const double* T2, const double* Fvo, const double* Rvooo,
                            const double* Rvvvo, so_dims d);

// R3 += the terms linear in T3 (inclusive): sum_e Fvv(e,v) on each virtual
// index minus sum_m Foo(m,o) on each occupied one (a null block skipped),
// 1/2 sum_ef Rvvvv(e,f,v,v') on each virtual pair, 1/2 sum_mn Roooo(m,n,o,o')
// on each occupied pair, and minus the nine rings sum_me Rvovo(e,o,v,m) with
// v replaced by e and o by m. R3 and T3 are different arrays.
void so_t3_residual_t3_linear(double* R3, const double* T3, const double* Foo, const double* Fvv,
                              const double* Roooo, const double* Rvovo, const double* Rvvvv,
                              so_dims d);

// R3 += x times the triples projection of the operator product T1 T3 through
// Fvo, Rvooo and Rvvvo (strict; T3 antisymmetric). Work space 2 No^4 +
// 6 No^2 Nv^2 + 2 Nv^4 + 2 No^2 + 2 Nv^2 doubles.
void so_t3_residual_t1_t3(double* R3, const double* T1, const double* T3, const double* Fvo,
                          const double* Rvooo, const double* Rvvvo, double x, so_dims d);

// R3 += x times the triples terms bilinear in the doubles X and Y through
// Fvo, Rvooo and Rvvvo (strict; X, Y antisymmetric): with X = Y = T2 and
// x = 1/2 the triples projection of 1/2 T2^2. Not symmetric in X and Y.
// Work space 4 No^3 Nv + 3 No Nv^3 + 2 No^2 Nv^2 + 4 No Nv doubles and
// max(No^3 Nv, No Nv^3) more.
void so_t3_residual_t2_t2(double* R3, const double* X, const double* Y, const double* Fvo,
                          const double* Rvooo, const double* Rvvvo, double x, so_dims d);

// R3 += 1/4 sum_mnef V(ef,mn) [Y X](abcef,ijkmn), [Y X] the antisymmetrised
// product of the doubles Y and the triples X (the triples projection of the
// operator product Y X through the vvoo block V), through eight
// intermediates (strict; Y, X, V antisymmetric). Work space No^4 +
// 2 No^3 Nv + 2 No Nv^3 + Nv^4 + 4 No^2 Nv^2 + No^2 + No Nv + Nv^2 doubles.
void so_t3_residual_t2_t3(double* R3, const double* Y, const double* X, const double* V,
                          so_dims d);

// The same sum evaluated directly, the hundred products of [Y X] for every
// (e,f,m,n) (inclusive; no work space; time No^5 Nv^5).
void so_t3_residual_t2_t3_direct(double* R3, const double* Y, const double* X, const double* V,
                                 so_dims d);

// ---- Doubles terms of the singles-triples product --------------------------

// R2 += x times the doubles projection of the operator product T1 T3
// through the vvoo block W, through four intermediates (visit a <= b,
// i <= j, zero at a repeated index, the three signed copies written). Work
// space Nv No^3 + Nv^3 No + 2 Nv No doubles.
void so_t2_residual_t1_t3(double* R2, const double* T1, const double* T3, const double* W,
                          double x, so_dims d);

// ---- Drivers -----------------------------------------------------------------

// CCSDT: the CCSD equations (triples held at zero), then the singles,
// doubles and triples equations, in their unlinked form, by Jacobi steps;
// one line per iteration; stores the correlation energy.
void so_ccsdt_run(const so_call& c);

// CISDT: the NE lowest states by a Davidson iteration from the reference and
// the NE - 1 lowest CIS vectors; the state lines with the weights of the
// reference, singles, doubles and triples; stores the lowest energy.
void so_cisdt_run(const so_call& c);

// CISD with NE != 1: the NE lowest states by the same iteration without
// triples (squared residual norms to 1e-12), the state lines " St. " with the
// reference, singles and doubles weights; stores the lowest energy when it
// has converged.
void so_run_cisd_states(const so_call& c);

// CISDTQ: the NE lowest states of the CI with up to four-fold excitations by
// the same iteration (residual norms to 1e-6, printed as norms), the state
// lines with the weights of levels 0 to 4; stores the lowest energy when it
// has converged.
void so_run_cisdtq(const so_call& c);

// CI12345: CISDTQ with a five-fold block carried in the vectors; no
// Hamiltonian block reaches or leaves it, so it stays zero (said in the
// output) and the states are those of CISDTQ.
void so_run_ci12345(const so_call& c);

// CISDT of the state grown from the reference (coefficient fixed at 1) by
// Jacobi steps; stores its energy.
void so_cisdt1_run(const so_call& c);

// Doubles of work space the triples drivers take at most (0 for the other
// methods).
std::int64_t so_triples_work_doubles(so_method m, so_dims d);

} // namespace talvero
