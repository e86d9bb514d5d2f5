// The PT4 solver with its one-particle densities, and the finite-difference
// checks of the energy by the occupied Fock block and by the orbital
// coefficients (developer tools: no job calls them).
#pragma once

#include <vector>

#include "correlation/cc_kernels/integral_transformation.hpp"
#include "correlation/coupled_cluster/mp_solvers.hpp"

namespace talvero {

// Collective. The fourth-order sequence with triples over orbitals whose
// zeroth-order energies are eo, ev and whose Fock blocks r.Foo, r.Fvv are
// full; unless r.energy_only, r.Doo and r.Dvv receive the derivatives of
// the energy by Foo and Fvv (symmetric) and do, dv the rest of the diagonal.
dcc_mp_energies dcc_solve_pt4(const dcc_mp_records& r, const dcc_mp_sizes& s,
                              const double* reference, double* total);

// Collective. For the active occupied pairs j <= i (i outer) the central
// difference (step 1e-4) of the PT4 energy by the symmetric pair of
// elements F(j,i), F(i,j) of r.Foo, halved for j != i, so that it equals
// Doo(j,i); printed as "Doo(j,i)=" lines and returned in that order on the
// master. r.Foo is restored.
std::vector<double> dcc_pt4_check_doo(const dcc_mp_records& r, const dcc_mp_sizes& s,
                                      const double* reference);

// The transformation that makes the solver's integral and Fock records from
// the coefficients, and the record of all orbital energies whose active
// occupied and virtual parts are the zeroth-order energies of the solver.
struct dcc_pt4_transformation {
  dcc_transformation_records records{};
  const char* orb_energy = nullptr; // 1 x N, the zeroth-order energies
};

// Collective. For every coefficient column m from s.nc to s.n - 1 and every
// row r (row fastest) the central difference (step 1e-4) of the PT4 energy
// by element (r, m) of the coefficient record, the integrals and Fock blocks
// made again and the zeroth-order energies kept; printed as "Yno(r,m)="
// lines and returned in that order on the master. The coefficients and the
// transformed records are restored. Nothing when s.nc >= s.n.
std::vector<double> dcc_pt4_check_yno(const dcc_mp_records& r, const dcc_mp_sizes& s,
                                      const dcc_pt4_transformation& t, const double* reference);

} // namespace talvero
