// Three-centre Coulomb integrals between one fit primitive and the spinor
// pair densities of one primitive orbital pair with kinetic balance.
//
// The pair record (bra) carries, per pair component (first centre's
// harmonic fastest), five Hermite expansions of order Lsum in the order
// L (the product g1 g2), S (grad g1 . grad g2) and Z, X, Y (the z, x, y
// components of grad g1 x grad g2), as filled by gint_pairexp_stl. The fit
// record (ket, a one-centre record) carries one expansion per fit
// component. Prefactor K_fit K_pair / (2 pi^(5/2)); a couple is screened
// out when thr >= |sqrt(mu) K_fit K_pair| / (2 pi^(5/2)).
#pragma once

#include "integrals/shell_pairs.hpp"

namespace talvero {

// out: five blocks one after another (L, S, Z, X, Y), each of n x count
// values, element (pair component s, fit component c) at s count + c,
// overwritten. Returns 1 (out untouched) when screened out, else 0.
int int2e_coulomb3c_dirac_kernel(double* out, const prim_centre_rec* fit, double thr,
                                 const prim_pair_rec* pair, int count, int n);

// Complex spinor blocks of one couple: the pair's first centre has angular
// momentum LB, its second L, the fit primitive Lf. ll (large-large, from
// the L block) and ss (small-small, from S, Z, X, Y): 2Lf+1 rows of
// (4LB+2)(4L+2) complex values, laid out as in
// int2e_spinor_blocks_from_real with l1 = LB, l2 = L. Returns 1 (outputs
// untouched) when screened out, else 0.
int int2e_coulomb3c_dirac_prim(double* ll, double* ss, const prim_centre_rec* fit,
                               const prim_pair_rec* pair, int Lf, int LB, double thr, int L);

} // namespace talvero
