// Exchange-correlation energy and potential of fitted densities expanded
// about a reference density: the functional and its derivatives are taken
// at the reference spin density (the same for both spins) and the energy and
// potential of reference + deviation follow from a first- or second-order
// Taylor expansion in the deviation.
#pragma once

#include "dft/functionals/functional_names.hpp"

namespace talvero {

struct molecule_rec;
struct basis_rec;
struct grid_rec;

// Per point, with the first derivatives v and second-derivative blocks k
// (layouts of dft/functionals/xc_blocks.hpp) at the reference and the deviations d:
// order 1: s = v_a.d_a + v_b.d_b, u = v;
// other orders: u_a = v_a + k_aa d_a + k_ab d_b, u_b = v_b + k_ab^T d_a +
// k_bb d_b and s = (v.d + u.d)/2 = v.d + d.(k d)/2.
// With gradient zero only the density components take part and only u_a[0],
// u_b[0] are written. Order 1 does not read the k blocks.
void grid_xc_taylor_point(double* s, double* u_a, double* u_b, const double* v_a,
                          const double* v_b, const double* k_aa, const double* k_ab,
                          const double* k_bb, const double* d_a, const double* d_b, int gradient,
                          int order);

// Collective. da, db (deviations of the alpha and beta fit coefficients) and
// ref (reference spin density, used for both spins) hold nfit doubles on the
// master and are broadcast; W holds the weights of the point set on the
// master. Outputs on the master: e_ref = the exact XC energy of (ref, ref),
// e_exp = the expansion term, va, vb = the expanded potential vectors over
// the fit basis. The expansion order is functional.variant: 1 the first
// order, any other value the second order (the functional's derivatives are
// taken to that order). closed != 0: db is not read, the beta deviation
// equals the alpha one and vb = va. setflag != 0 selects point set 0, zero
// point set 1. Timer "Numerical Integration".
void grid_xc_expanded(const molecule_rec* molecule, basis_rec* fit_basis, const grid_rec* grid,
                      const double* W, const double* da, const double* db, const double* ref,
                      double* va, double* vb, double* e_ref, double* e_exp,
                      functional_rec functional, int closed, int setflag);

} // namespace talvero
