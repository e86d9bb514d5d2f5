// Cauchy-Schwarz factors Q_RS = sqrt(max |(RS|RS)|) of every pair of
// contracted shells of a basis, and the pair expansions and primitive
// Coulomb blocks that the estimate builders evaluate them with.
#pragma once

#include "integrals/shell_pairs.hpp"

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// Collective. out (significant on the master after the call) receives the
// packed lower triangle over the global shells: Q for shells S >= R at
// S(S+1)/2 + R, from the contracted (RS|RS) blocks over primitive pairs
// screened at 0.01 threshold^2. Atoms are dealt i mod P; pairs without
// primitive pairs get 0. Other processes may pass a null out.
void gint_schwarz_shellpairs(const basis_rec* basis, double* out, double threshold);

// Pair expansions (value variant) and Coulomb blocks of primitive pairs.
//
// Expansion buffer of a record of (la on the first centre A, lb on the
// second centre B): (2la+1)(2lb+1) sets of ncomp(la + lb) Hermite
// coefficients about P, spherical pairs ordered mb-major, ma-minor (set
// (mb (2la+1) + ma)). After filling, buffer / K carry the scaling invariant:
// K buffer = the product's expansion times the Gaussian product prefactor
// (times the contraction coefficients for shell-pair lists), with the buffer
// normalised to unit self-repulsion size and K carrying the size.
namespace pair_coulomb {

// Root of the largest self-repulsion (without the Coulomb prefactor) among
// nsets consecutive sets of order L for total exponent p; 0 when nsets < 1.
double expansion_size(const double* buffer, int L, int nsets, double p);

// Fills the records of one (la, lb) block list (first centre A with setA).
// Coefficients: the largest |first-set coefficient| of each exponent over the
// shells of la (lb) are divided out of the buffer into K, so K buffer holds
// no contraction coefficients.
void fill_value_block(prim_pair_rec* list, const shell_set_rec* setA, const shell_set_rec* setB,
                      const double* A, const double* B, int count, int la, int lb);

// Fills every shell-pair list of a gint_pairs_by_shell table (set 1 = setA
// first centre), each with its shell pair's own coefficients carried in
// K buffer.
void fill_value_shellpairs(prim_pair_rec* const* table, const shell_set_rec* setA,
                           const shell_set_rec* setB, const double* A, const double* B);

// Coulomb integrals between the m1 sets of record r1 and the m2 sets of r2:
// out[i2 m1 + i1] = (set i1 of r1 | set i2 of r2) with prefactor
// K1 K2 / (2 pi^(5/2)). Returns 1 (out untouched) when
// threshold >= |sqrt(rho) K1 K2 / (2 pi^(5/2))|, rho = p1 p2/(p1 + p2),
// else 0.
int prim_block(double* out, const prim_pair_rec& r1, const prim_pair_rec& r2, int m1, int m2,
               double threshold);

// Contracted block of two lists: out (m1 m2, zeroed first) [i2 m1 + i1] =
// sum over record couples of (set i1 | set i2); a couple is skipped when
// threshold > |sqrt(rho) K1 K2 / (2 pi^(5/2))|. All records of a list share
// their Lsum.
void list_block(double* out, const prim_pair_rec* list1, const prim_pair_rec* list2, int n1,
                int n2, int m1, double threshold, int m2);

} // namespace pair_coulomb

} // namespace talvero
