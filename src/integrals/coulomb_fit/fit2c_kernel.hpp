// Primitive two-centre kernel of the fit basis: the Coulomb-type integral of
// two one-centre primitives (fit records) on two centres, with its Cartesian
// derivatives up to second order with respect to the first centre.
//
// Records (prim_centre_rec): p the exponent q, K the prefactor
// (2 pi^(5/2)/q^(3/2) from the one-centre list builders), P the centre, Lsum
// the order L, buf c blocks of ncomp(L) Hermite coefficients, one per
// spherical component. The first record is the bra, the second the ket.
//
// Operator: w <= 0 the plain 1/r; w > 0 with mode < 0 erfc(sqrt(w) r)/r;
// w > 0 with mode n >= 0 the Gaussian-weighted operator
// w^(n+1) int_0^inf u^n exp(-w u) exp(-u r^2) du = w^(n+1) n!/(r^2 + w)^(n+1),
// whose auxiliary sequence is a numerical quadrature (slow).
//
// Derivative components k < ncomp(nd), nd = 0, 1 or 2: value; x, y, z; xx,
// xy, yy, xz, yz, zz (second order not in the Cartesian table order). The derivative with respect
// to the second centre is the negative of the first-centre one.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

// out[k c1 c2 + j c1 + i] (stored, not added) = derivative component k of
// (rec1 component i | rec2 component j) with respect to the centre of rec1,
// k < ncomp(nd), j < c2, i < c1. No screening. Work space (Boys values, the
// R table and the accumulators) comes from the memory stack and is released
// before return. The records are read only.
void int2e_fit2c_deriv_kernel(double* out, const prim_centre_rec* rec1,
                              const prim_centre_rec* rec2, int mode, int nd, int c1, double w,
                              int c2);

} // namespace talvero
