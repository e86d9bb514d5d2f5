// Many-body decomposition of the exchange-correlation energy of the SCF
// density: a Taylor expansion about the promolecular reference density (the
// superposed atomic densities) to third order, for the whole molecule and
// for the parts of the density that belong to single atoms, atom pairs,
// triples (and, over density matrices, quadruples), with the increments of
// every order and their cumulative sums per level.
//
// For an atom set S with reference r_S and deformation d_S (per spin):
//   E0 = E_xc[r_S], E1 = <v_xc[r_S], d_S>, E2 = 1/2 <f_xc[r_S] d_S, d_S>,
//   E3 = 1/6 <g_xc[r_S] d_S d_S, d_S>,
// and the increment of a set is its E_k minus the increments of its proper
// subsets. Printed lines are tagged " en=" (atoms), " eo=" (pairs), " ep="
// (triples) and " eq=" (quadruples).
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "runtime/record_name.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"

namespace talvero {

struct basis_rec;
struct grid_rec;

// Fitted densities (record names): fit-basis coefficients of the reference
// ("atomic_d", half of it per spin) and of the alpha and beta densities.
// Collective.
void prop_xc_many_body_fit(record_name<molecule_rec> molecule, record_name<basis_rec> fit_basis, record_name<grid_rec> grid,
                           record_name<double> weights, record_name<double> reference, record_name<double> alpha,
                           record_name<double> beta, record_name<functional_rec> functional);

// Density matrices over the orbital basis (record names; the beta name may
// repeat the alpha one for a closed shell). The reference is the diagonal
// matrix of half the atomic occupation of every basis function. Collective.
void prop_xc_many_body_dm(record_name<molecule_rec> molecule, record_name<basis_rec> basis, record_name<grid_rec> grid,
                          record_name<double> weights, record_name<double> alpha, record_name<double> beta,
                          record_name<functional_rec> functional);

// Energy terms of one reference and one perturbation over point set 0.
struct xc_taylor_terms {
  double ex = 0.0, ec = 0.0;           // exchange and correlation energy at the reference
  double e1 = 0.0, e2 = 0.0, e3 = 0.0; // first-, second- and third-order terms
};

// Collective: the terms of the packed reference densities Ra, Rb and the
// packed perturbations Xa, Xb over the basis (arrays and the weights W of
// point set 0 read on the master and broadcast), to the given order (0 to
// 3; Xa, Xb unused for order 0). The result is complete on the master.
xc_taylor_terms prop_xc_taylor_terms_dm(basis_rec* basis, const grid_rec* grid, const double* W,
                                        const double* Ra, const double* Rb, const double* Xa,
                                        const double* Xb, const functional_rec& functional,
                                        int order);

} // namespace talvero
