// Nuclear derivatives of the three-centre fitted Coulomb quantities, for
// second derivatives and the coupled-perturbed response: the derivative of
// every projection vector, the three-centre Hessian term and the derivative
// Coulomb matrices. Operator 1/r. Coordinate index of atom a, direction x:
// 3a + x. All drivers are collective and follow the frame of the projection
// (rows i mod nproc, density strips from the master, factor 2 off the
// diagonal atom blocks).
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct basis_rec;

// y_P(s, a, x) = sum_mn d(P|mn)/dX_a,x D_mn,s: y is nfit x (3 natom n),
// column s (3 natom) + 3a + x, overwritten on the master (the other
// processes leave theirs). Timer "Coulomb-type 1st Derivatives".
void int2e_coulomb_fit_rhs_deriv1(double* y, const double* D, const basis_rec* orbital,
                                  const basis_rec* fit, int n, double thr);

// Projection of the six centre-derivative densities of every pair (buffer
// 1, 6 blocks of ncomp(Lsum) per set) onto the fit accumulators (buffer 2)
// of one atom's records, built without coefficients for f blocks per set:
// pair blocks 0-2 are added to blocks c ... c+2 of each set's group, blocks
// 3-5 to d ... d+2, and all six subtracted from e ... e+2 (the fit centre,
// by translational invariance). Plain operator; screening and far-field
// tail as in the projection kernel.
void int2e_coulomb3c_deriv1_kernel(prim_centre_rec* fits, prim_centre_rec* tails,
                                   const prim_pair_rec* pairs, int nfit, int npairs, int n,
                                   double thr, int c, int d, int e, int f);

// H += sum_s sum_mn sum_P c_P,s d2(P|mn)/dX dY D_mn,s: H the packed lower
// triangle of the 3 natom x 3 natom matrix, added to on the master. D and c
// read on the master. Timer "Coulomb-type 2nd Derivatives".
void int2e_coulomb_fit_hess3c(double* H, const double* D, const double* c,
                              const basis_rec* orbital, const basis_rec* fit, int n, double thr);

// dJ_mn(s, a, x) = sum_P d(mn|P)/dX_a,x c_P,s for the atoms a0 <= a <
// a0 + na: packed matrices over the orbital basis, matrix s (3 na) + 3(a -
// a0) + x, added to on the master (c read there). Timer "Coulomb-type 1st
// Derivatives".
void int2e_coulomb_fit_jmat_deriv1(double* dJ, const double* c, const basis_rec* orbital,
                                   const basis_rec* fit, int a0, int na, double thr, int n);

} // namespace talvero
