// Hermite expansions of primitive pairs: the buffers of the records of a pair
// list receive, for every spherical component pair of the two shells, the
// expansion of the product (or of its centre derivatives, or of the
// relativistic and magnetic operator sets) in Hermite Gaussians about the
// product centre P.
//
// Buffer of a record (first centre A with la, second centre B with lb): for
// each spherical pair, nb consecutive sets of ncomp(L) coefficients (global
// triple order); spherical pairs mb-major, ma-minor. Variant j, term g,
// pair (ma, mb) at ((mb (2la+1) + ma) nb + j) ncomp(L) + g.
//
// Variants, sets in order:
//   1:  the product
//   7:  product; d/dA_x, d/dA_y, d/dA_z; d/dB_x, d/dB_y, d/dB_z
//   28: the 7 above; AA xx, xy, yy, xz, yz, zz; BB the same; AB with B
//       outer, A inner (AxBx, AyBx, AzBx, AxBy, ..., AzBz)
//   2:  product; grad(a).grad(b)
//   14: the 2 above; then six first derivatives of each of the two
//   56: the 14 above; then 21 second derivatives of each of the two
//   5:  product; grad(a).grad(b); (grad a x grad b)_z, _x, _y
//   35: the 5 above; then six first derivatives of each of the five
//   4:  product; ((B-A) x r)_x, _y, _z times the product
//
// Scaling: after filling, K buffer equals the expansion times the Gaussian
// product prefactor (times the contraction coefficients for shell-pair and
// explicit-array lists); the buffer is divided by its size N
// (gint_pairexp_norm) and K multiplied by it, so |K| estimates the pair's
// size. The threshold arguments are accepted and not used.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct shell_set_rec;

// One (la, lb) block list of count records. Coefficients divided out of the
// buffer into K: the largest |coefficient| of the exponent over the shells of
// la (lb), from the first coefficient set (value, grad, hess), the first two
// (value2*), or all four (stl*).
void gint_pairexp_value(prim_pair_rec* list, const shell_set_rec* setA, const shell_set_rec* setB,
                        const double* A, const double* B, int count, double threshold, int la,
                        int lb);
void gint_pairexp_grad(prim_pair_rec* list, const shell_set_rec* setA, const shell_set_rec* setB,
                       const double* A, const double* B, int count, double threshold, int la,
                       int lb);
void gint_pairexp_hess(prim_pair_rec* list, const shell_set_rec* setA, const shell_set_rec* setB,
                       const double* A, const double* B, int count, double threshold, int la,
                       int lb);
void gint_pairexp_value2(prim_pair_rec* list, const shell_set_rec* setA,
                         const shell_set_rec* setB, const double* A, const double* B, int count,
                         double threshold, int la, int lb);
void gint_pairexp_value2_grad(prim_pair_rec* list, const shell_set_rec* setA,
                              const shell_set_rec* setB, const double* A, const double* B,
                              int count, double threshold, int la, int lb);
void gint_pairexp_value2_hess(prim_pair_rec* list, const shell_set_rec* setA,
                              const shell_set_rec* setB, const double* A, const double* B,
                              int count, double threshold, int la, int lb);
void gint_pairexp_stl(prim_pair_rec* list, const shell_set_rec* setA, const shell_set_rec* setB,
                      const double* A, const double* B, int count, double threshold, int la,
                      int lb);
void gint_pairexp_stl_hess(prim_pair_rec* list, const shell_set_rec* setA,
                           const shell_set_rec* setB, const double* A, const double* B, int count,
                           double threshold, int la, int lb);
// The same 35-set fill (five densities, then six first derivatives of each)
// under the name of the derivative-integral callers.
void gint_pairexp_stl_grad(prim_pair_rec* list, const shell_set_rec* setA,
                           const shell_set_rec* setB, const double* A, const double* B, int count,
                           double threshold, int la, int lb);

// All (LA, LB) lists of gint_pairs_by_l: lists[10 LB + LA], counts[10 LB +
// LA], LB = 0 ... lmax of B, LA = 0 ... lmax of A. Coefficients: the largest
// |coefficient| over the shells of L, first set (first two for the stl
// members).
void gint_pairexp_by_l(prim_pair_rec* const* lists, const int* counts, const shell_set_rec* setA,
                       const shell_set_rec* setB, const double* A, const double* B);
void gint_pairexp_by_l_grad(prim_pair_rec* const* lists, const int* counts,
                            const shell_set_rec* setA, const shell_set_rec* setB, const double* A,
                            const double* B);
void gint_pairexp_by_l_hess(prim_pair_rec* const* lists, const int* counts,
                            const shell_set_rec* setA, const shell_set_rec* setB, const double* A,
                            const double* B);
void gint_pairexp_by_l_stl(prim_pair_rec* const* lists, const int* counts,
                           const shell_set_rec* setA, const shell_set_rec* setB, const double* A,
                           const double* B);
void gint_pairexp_by_l_stl_grad(prim_pair_rec* const* lists, const int* counts,
                                const shell_set_rec* setA, const shell_set_rec* setB,
                                const double* A, const double* B);
void gint_pairexp_by_l_magnetic(prim_pair_rec* const* lists, const int* counts,
                                const shell_set_rec* setA, const shell_set_rec* setB,
                                const double* A, const double* B);

// All shell-pair lists of gint_pairs_by_shell (starts[sB nsA + sA] ...
// starts[sB nsA + sA + 1]), each carrying its shell pair's own (signed)
// first-set coefficients in K buffer.
void gint_pairexp_shellpairs(prim_pair_rec* const* starts, const shell_set_rec* setA,
                             const shell_set_rec* setB, const double* A, const double* B);
void gint_pairexp_shellpairs_grad(prim_pair_rec* const* starts, const shell_set_rec* setA,
                                  const shell_set_rec* setB, const double* A, const double* B);
void gint_pairexp_shellpairs_magnetic(prim_pair_rec* const* starts, const shell_set_rec* setA,
                                      const shell_set_rec* setB, const double* A,
                                      const double* B);

// A list of gint_pairs_from_arrays (ia, ib index expA/coefA and
// expB/coefB), carrying coefA[ia] coefB[ib] in K buffer.
void gint_pairexp_arrays_fill(prim_pair_rec* list, int count, const double* A, const double* B,
                              const double* expA, const double* expB, const double* coefA,
                              const double* coefB, int la, int lb);
void gint_pairexp_arrays_grad(prim_pair_rec* list, int count, const double* A, const double* B,
                              const double* expA, const double* expB, const double* coefA,
                              const double* coefB, int la, int lb);

// Size of nsets consecutive sets of order L for total exponent p: the root
// of the largest self-repulsion among them, without the Coulomb prefactor
// (0 when nsets < 1).
double gint_pairexp_norm(const double* buffer, int L, int nsets, double p);

// Builds and fills in one pass the value expansions of all distinct
// exponents of two atoms (B's exponent outer). A pair is dropped when
// ab|A-B|^2/p > -ln(threshold) (50 when threshold <= 0) or threshold >
// |cA cB K| (c the signed coefficient of largest magnitude in the exponent's
// first-set row). A record with Lsum = highest L of both exponents holds, for
// lB from B's lowest to highest L of the exponent (outer) and lA likewise on
// A (inner), one value block of (2lA+1)(2lB+1) sets of ncomp(Lsum); the whole
// buffer is scaled by 1/(cA cB N). No surviving pair: null list, count 0,
// no memory taken. The spare record's buf marks the end of the buffers.
void gint_pairs_expand_direct(prim_pair_rec** list_out, int* count_out, const double* A,
                              const double* B, const shell_set_rec* setA,
                              const shell_set_rec* setB, double threshold);

// All nA nB pairs (expB major) of two primitive sets sharing the centre Q:
// K = 2 pi^(5/2)/p^(3/2), P = Q, Lsum = la + lb, buffer = the value
// expansion times coefA[ia] coefB[ib] (no size scaling). The list (nA nB + 1
// records, then the buffers) comes from the memory stack.
void gint_pairexp_arrays(prim_pair_rec** list_out, const double* Q, const double* expA,
                         const double* expB, const double* coefA, const double* coefB, int nA,
                         int nB, int la, int lb);

// out (ncomp(la+lb) (2la+1)(2lb+1) doubles, zeroed first) = sum over k, m of
// coefA[k] coefB[m] (pi/p)^(3/2) E(p), p = expA[k] + expB[m], E the value
// expansion of two primitives on one centre (same layout as a value buffer).
void gint_onecentre_contracted_exp(double* out, const double* expA, const double* expB,
                                   const double* coefA, const double* coefB, int nA, int nB,
                                   int la, int lb);

} // namespace talvero
