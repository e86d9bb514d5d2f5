// Fourth-order perturbation theory on a closed-shell reference with its own
// zeroth-order orbital energies (PT4SDQ, PT4SDTQ): the active occupied
// orbitals are rotated among themselves to diagonalise the reference Fock
// matrix plus the exchange-correlation matrix of the occupied density, the
// virtual orbitals to diagonalise the reference Fock matrix; the eigenvalues
// are the zeroth-order orbital energies, and the parts of the occupied and
// virtual Fock blocks they leave out enter the perturbation. With canonical
// Hartree-Fock orbitals and no exchange-correlation functional the energies
// are those of MP4SDQ and MP4SDTQ.
#pragma once

#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"

namespace talvero {

// Collective. a as for dcc_closed_shell_dispatch with a.method pt4sdq or
// pt4sdtq. The exchange-correlation matrix is that of the run's functional
// ("functional") on the molecular grid ("Grid", rebuilt for the occupied
// density; its weights go to "grid_W"); a run without a functional takes
// it as zero. The rotated orbitals and their energies are left in a.coef
// and a.orb_energy; E[0] (master) receives the total energy.
void dcc_run_pt4(const dcc_dispatch_args& a);

} // namespace talvero
