// Developer check of the density-fitting treatment of the nonlocal C6
// correlation energy (the four-quantity kernel form). The density and the
// four weighted local quantities of the kernel are evaluated on the grid
// and fitted with the fit basis in the overlap metric (c = S^-1 v, v the
// grid projections); per fitted function the report prints
//   "s = " sum_k w_k x_k, sum_k w_k f_k and " ss = " sum_k w_k x_k^2,
//   sum_k w_k (x_k - f_k)^2
// (x the grid values, f the fitted function), then the nonlocal energy
// twice: "E = " from the grid-grid double sum of the quantities, and
// "E = " from the fitted quantities and two-centre integrals of the fit
// basis. Both energies are the full double sum sum_ij q_i^T K(r_ij) q_j,
// self pairs included. It never stops on a large difference. The print
// option TEST_DF6 of the property report runs it after an SCF run with a
// grid and a fit basis.
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

// Collective; only the master prints. The density record holds the packed
// density matrix over the orbital basis; the grid's point set 0 with the
// weights at offset 0 of the weight record.
void test_df6_nonlocal_fit_check(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                                 record_name<basis_rec> fit_basis, record_name<double> density,
                                 record_name<grid_rec> grid, record_name<double> weights);

// The fitted energy phase: -0.75 sum_jj' c_j . (f_j | K_jj' | f_j') over
// the four fitted quantities (c: four consecutive columns of nf fit
// coefficients, read on the master), with the kernel of damping length 4
// (a^2 = 16): K_00 = m^3 + 3 a^2 m^4 - 8 a^4 m^5, K_01 = -1.5 a^2 m^4 +
// a^4 m^5, K_22 = 2.8 a^4 m^5, K_33 = 3.2 a^4 m^5, m = 1/(r^2 + a^2), the
// others zero. Collective (the two-centre matrices); the result is
// meaningful on the master.
double test_df6_fitted_energy(const double* c, const basis_rec* fit);

} // namespace talvero
