// Self-consistent-field loop of the density-fitted Kohn-Sham theories. Set-up
// builds the one-electron matrices, the factored fit metric ("invA") and
// orthonormal starting orbitals; every iteration forms the densities, fits
// them in the fit basis, integrates the exchange-correlation energy and
// potential of the fitted density on the grid, fits that potential, builds
// the Kohn-Sham matrices as the core Hamiltonian plus one fitted potential
// per spin, and takes an orbital-rotation step (dft_orbital_steps.hpp). The
// loop starts on the incoming (coarse) grid unless the incoming gradient
// norm is below 0.1, switches to the final grid when the gradient (Newton:
// its last residual) falls below the grid's second accuracy or three
// iterations before the limit, and converges only on the final grid.
//
// Records written (master): "S", "H", "Sxyz", "invA", "Ca", "Cb", "ea",
// "eb", "Da", "Db", "D", "da", "db", "d", "fa", "fb", "Fa", "Fb", "W",
// "grid_W" ("grid_W1" for the Newton procedure) and "Grid" when rebuilt.
// Iteration table: " %3d %20.10lf %13.10lf %10.8lf %10.8lf %8.1lf\n"
// (Newton: the step column left blank), then " converged!" or
// " no convergence!".
#pragma once

#include "scf/ks/dft_orbital_steps.hpp"

namespace talvero {

inline constexpr int SCF_DFT_NOT_CONVERGED = 0;
inline constexpr int SCF_DFT_CONVERGED = 1;
inline constexpr int SCF_DFT_NOT_GROUND_STATE = 2;

// Replacement of the grid exchange-correlation stage: from the fitted
// density coefficients ca, cb (master, nfit each) it sets ex, ec and the
// projections va, vb of the spin potentials on the fit functions (master).
// Collective.
using scf_dft_xc_fn = void (*)(const double* ca, const double* cb, double* va, double* vb,
                               double* ex, double* ec, int nfit, int closed);

// Optional replacements of the grid stages (null members: the grid stages).
// With xc set no grid is loaded, built or weighted, and the grid switch uses
// switch_accuracy in place of the grid's second accuracy.
struct scf_dft_hooks {
  scf_dft_xc_fn xc = nullptr;
  double switch_accuracy = 0.0;
  scf_dft_response_fn response = nullptr;
};

// Collective: every process calls with the same arguments; only the
// master's energies, dipole, gnorm and counters are meaningful.
// energies (7 doubles): total, kinetic Tr(D T), one-electron rest
// Tr(D H) - Tr(D T), Coulomb, exchange, correlation, nuclear repulsion with
// the field term. dipole (3): nuclear minus electronic dipole. field (3):
// homogeneous electric field (zeros: none). gnorm: read on entry (the
// previous "scf_Gmax"), left with the last largest orbital-gradient element.
// counters: [0] Kohn-Sham builds, [1] response builds, incremented.
// grid_adapt != 0 builds a new grid in the first iteration. four != 0
// (relativistic one-electron and fit integrals) stops the run through
// run_not_available: the relativistic fit integrals are not available.
// Unless the guess orderings ask for another state (scf_aufbau_wanted),
// converged orbitals are checked against aufbau (scf_aufbau.hpp): a virtual
// orbital below an occupied one of the same spin is re-occupied and the
// loop goes on from the re-occupied orbitals as from a new start, at most
// SCF_AUFBAU_MAX_REOCCUPATIONS times and within the iteration limit.
// Returns SCF_DFT_CONVERGED when the gradient met the threshold on the
// final grid (with orbitals that obey aufbau where checked),
// SCF_DFT_NOT_GROUND_STATE when converged orbitals still break aufbau,
// SCF_DFT_NOT_CONVERGED (after " no convergence!") at the iteration limit;
// the same value on every process. The last orbitals,
// densities and energies are left in the records and arguments either way;
// the caller must not report them as a converged result.
int scf_dft_iterations(const scf_dft_records& rec, const scf_data_rec& scf,
                       const functional_rec& functional, double* energies, double* dipole,
                       const double* field, double* gnorm, int* counters, int grid_adapt,
                       int four, const scf_dft_hooks* hooks = nullptr);

} // namespace talvero
