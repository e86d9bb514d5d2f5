// DFT/SCF job driver: one evaluation (energy, gradient, second derivatives
// or the minimal-basis hand-over) for the density-functional theory words
// "DFT", "DFT_N4", "DFCIS", "TDDFT", "RIDFT", "OSDFT", "LEDFT", "LE1DFT".
#pragma once

#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/record_name.hpp"

namespace talvero {

// The starting orbitals of the fractional-occupation SCF's analysis mode
// (ttype -4): the BF basis of the molecular basis-function analysis written
// to Ca (it prints " BF: Nc=... No=... Nv=..."), with its class sizes.
// Collective; installed into the SCF layer by the task dispatch.
void mbf_scf_start_orbitals(record_name<double> Ca, record_name<double> S,
                            record_name<double> dipoles, record_name<molecule_rec> molecule,
                            record_name<basis_rec> basis, int* Nc, int* No, int* Nv);

// Collective. theory and print are the 64-character "theory" and "PRINT"
// records; four the Hamiltonian code of "scf_data"; mode 0 energy,
// 1 gradient, 2 second derivatives, negative the MBF hand-over. Reads the
// job records on the master, runs the SCF variant the theory word selects,
// stores the SCF result records ("Energy", "ESCF", "ET", "Ev", "EJ", "Ex",
// "Ec", "E6", "Dipole", "NevalF", "scf_Gmax") and chains the steps the mode
// asks for. Refusals end the run through run_abort; combinations that no
// variant computes stop through run_not_available.
void scf_dft_job(const char* theory, const char* print, int four, int mode);

} // namespace talvero
