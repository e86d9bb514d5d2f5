// DFT/SCF job driver: one evaluation (energy, gradient, second derivatives
// or the minimal-basis hand-over) for the density-functional theory words
// "DFT", "DFT_N4", "DFCIS", "TDDFT", "RIDFT", "OSDFT", "LEDFT", "LE1DFT".
#pragma once

namespace talvero {

// Collective. theory and print are the 64-character "theory" and "PRINT"
// records; four the Hamiltonian code of "scf_data"; mode 0 energy,
// 1 gradient, 2 second derivatives, negative the MBF hand-over. Reads the
// job records on the master, runs the SCF variant the theory word selects,
// stores the SCF result records ("Energy", "ESCF", "ET", "Ev", "EJ", "Ex",
// "Ec", "E6", "Dipole", "NevalF", "scf_Gmax") and chains the steps the mode
// asks for. Refusals end the run through run_abort; variants of this
// version that have no implementation stop through run_not_available.
void scf_dft_job(const char* theory, const char* print, int four, int mode);

} // namespace talvero
