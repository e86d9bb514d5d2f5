// Primitive kernels of the fitted Coulomb term: the McMurchie-Davidson
// contraction of primitive pair Hermite blocks (bra) with the per-exponent
// fit records of one atom (ket, built by gint_shell_blocks).
//
// Integral of a pair Hermite Gaussian (exponent p, centre P, prefactor K of
// the pair list) with a fit Hermite Gaussian (exponent q, centre Q):
//   K sqrt(mu) (-1)^(t'+u'+v') R_(t+t')(u+u')(v+v')(PQ), mu = pq/(p+q),
// the remaining fit-side factor q^(-3/2) (2q)^(-l) being applied with the
// fit coefficients (gint_shell_blocks / gint_pair_screen).
//
// Operator: w <= 0 the plain 1/r; w > 0 erfc(sqrt(w) r)/r. Fit record e of a
// pair is evaluated exactly while -ln(thr) > mu R2 (plain) or
// -ln(thr) > (w mu/(w + mu)) R2 (attenuated); the exponents ascend, so the
// first record that fails ends the loop for that pair. The plain operator
// then evaluates the tail record of that exponent (which stands for it and
// every larger exponent) in the point-charge limit; the attenuated operator
// drops the rest. thr <= 0 evaluates every record exactly; thr above 1/e
// acts as 1/e, so a pair centred on the fit atom (R2 = 0) is always
// evaluated exactly and the point-charge form is never used near R2 = 0.
//
// Each call takes one work block (Boys values and R table) from the memory
// stack and releases it before returning.
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

// Projection: for every pair (n Hermite densities of ncomp(Lsum) in buffer 1)
// adds the fit-side integrals into buffer 2 of the fit records (n blocks of
// ncomp(L) each, L the record's order): direct record e for the exactly
// evaluated exponents, the tail record of the first failing exponent for the
// far field. The centre of fits[0] is used for all records.
void int2e_coulomb3c_project_kernel(prim_centre_rec* fits, prim_centre_rec* tails,
                                    const prim_pair_rec* pairs, int nfit, int npairs, int nsets,
                                    double w, double thr);

// Contraction: the mirror image. Reads the fitted Hermite densities of the
// fit records (buffer 1, n blocks each; tails holding the summed densities
// of their exponent and all larger ones) and adds into buffer 2 of every pair
// (n blocks of ncomp(Lsum)) the potential of the fitted density on the
// pair's Hermite functions, scaled by the pair's K. With zero != 0 each
// pair's buffer 2 is cleared when the pair is reached. The fit densities are
// negated and restored in place (odd orders), so the records are not const.
// ranges (optional, 4 nfit ints): sets [ranges[2e], ranges[2e+1]) are the
// only ones of record e that may be nonzero, [ranges[2 nfit + 2e],
// ranges[2 nfit + 2e + 1]) those of tail e; the others are skipped.
void int2e_coulomb3c_contract_kernel(prim_pair_rec* pairs, prim_centre_rec* fits,
                                     prim_centre_rec* tails, int npairs, int nfit, int nsets,
                                     double w, double thr, int zero,
                                     const int* ranges = nullptr);

// Derivative sums: out[x] (x < ncomp, zeroed first) = sum over sets, pairs
// and fit records of the fit density contracted with the integrals of the
// pair's Hermite block x of that set (buffer 1 holds ncomp blocks of
// ncomp(Lsum) per set, set-major). With the six centre-derivative densities
// of gint_prim_2c_grad these are the derivatives of sum c_P (P|mn) D_mn
// with respect to the pair's two centres. Fit densities are negated and
// restored in place.
void int2e_coulomb3c_grad_kernel(prim_centre_rec* fits, prim_centre_rec* tails,
                                 const prim_pair_rec* pairs, double* out, int nfit, int npairs,
                                 double w, double thr, int nsets, int ncomp);

} // namespace talvero
