// Gradient densities of the frozen-core determinant CI of "CI(" followed by
// the excitation level: the one-particle density, the energy-weighted
// density and the atomic-orbital two-particle density of one CI state over
// the frozen core and the active (non-core) orbitals.
#pragma once

#include "correlation/ci/ci_solver.hpp"

#include <vector>

namespace talvero {

// Collective. Solves the CI of the active space of a (every orbital above
// the first a.nc columns of "Ca" active, excitation level at most a.K) and
// writes for state a.state: "D" (total AO density, twice the core plus the
// active part), "W" (energy-weighted density from the Lagrangian of the
// core and active columns) and, over the values of the stored integral
// record a.integrals, the AO two-particle density in its label layout.
// Unrelaxed, these differentiate the energy exactly when it is invariant
// under orbital rotations (no frozen core and the complete space). With
// `relaxed` and a frozen core or a truncated space, "Ca" must hold the
// converged restricted (closed- or open-shell) Hartree-Fock orbitals,
// canonical in the doubly occupied block: the response of those orbitals
// (ci_orbital_response.hpp) relaxes the three densities.
// Returns on the master the state energies (total).
std::vector<double> corr_ci_gradient_densities(const corr_ci_args& a, bool relaxed);

} // namespace talvero
