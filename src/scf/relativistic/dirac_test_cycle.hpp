// Fixed cycle of the four-component test SCF over block matrices of large-
// and small-component functions: 24 DIIS-accelerated iterations of density,
// five-component Fock build and spinor eigen step, with diagnostic
// printout; no convergence test and no result records.
#pragma once

namespace talvero {

// Collective. c: the speed of light (master's value used); nbf: functions
// per component; nel: occupied spinors. Uses "Molecule", "Basis", "Basis2",
// "fa", "Grid", "grid_W" and the "test." and "diis." records.
void scf_dc_test_cycle(double c, int nbf, int nel);

} // namespace talvero
