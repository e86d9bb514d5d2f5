// Integral-direct products with the fit metric V_PQ = (P|Q) (operator 1/r)
// and the metric's contributions to first and second nuclear derivatives,
// with the two-centre kernels over the per-exponent records of two atoms.
//
// Per-exponent records (gint_shell_sph_tables): one per distinct exponent q
// of an atom's fit set, K = 1, L = the exponent's largest angular momentum,
// holding for every solid-harmonic component the exponent carries (orders
// from its smallest to its largest L, order l from component l^2 - lmin^2)
// its Hermite expansion of ncomp(L) values scaled by q^(-3/2) (2q)^(-l).
//
// Blocks over two atoms j (rows) and i (columns): nf_j x nf_i, column-major
// (element (P, Q) at P + nf_j Q).
#pragma once

#include "integrals/pairs/shell_pairs.hpp"

namespace talvero {

struct basis_rec;
struct shell_set_rec;

// out (zeroed first): the block (P|Q), P on atom j, Q on atom i; recs_j and
// recs_i the per-exponent records of the two atoms (set_j->ne and
// set_i->ne of them). No screening.
void int2e_fit2c_value_kernel(double* out, const prim_centre_rec* recs_j,
                              const prim_centre_rec* recs_i, const shell_set_rec* set_j,
                              const shell_set_rec* set_i);

// The three blocks d(P|Q)/dX_j, x, y, z, with respect to the position of
// atom j (that of atom i is the negative). No caller needs it; it completes
// the family.
void int2e_fit2c_deriv1_kernel(double* out, const prim_centre_rec* recs_j,
                               const prim_centre_rec* recs_i, const shell_set_rec* set_j,
                               const shell_set_rec* set_i);

// The six blocks d2(P|Q)/dX_j dX_j: xx, xy, yy, xz, yz, zz.
void int2e_fit2c_deriv2_kernel(double* out, const prim_centre_rec* recs_j,
                               const prim_centre_rec* recs_i, const shell_set_rec* set_j,
                               const shell_set_rec* set_i);

// y += V x for n fit vectors (nfit x n); x read on the master and broadcast,
// y added to on the master only. Timer "Coulomb-type Integrals". Collective.
void int2e_fit_metric_apply(const basis_rec* fit, const double* x, double* y, int n);

// z(s, a, x) += (dV/dX_a,x) c_s for every atom a and direction x: z is
// nfit x (3 natom n), column s (3 natom) + 3a + x, added to on the master.
// The operator of parameter w (0 plain, w > 0 attenuated). Timer
// "Coulomb-type 1st Derivatives". Collective.
void int2e_coulomb_fit_metric_deriv1(double* z, const double* c, const basis_rec* fit, int n,
                                     double w);

// H += sum_s b_s^T (d2V/dX dY) a_s, H the packed lower triangle of the
// 3 natom x 3 natom matrix, added to on the master. Timer "Coulomb-type 2nd
// Derivatives". Collective.
void int2e_coulomb_fit_metric_hess(double* H, const double* a, const double* b,
                                   const basis_rec* fit, int n);

} // namespace talvero
