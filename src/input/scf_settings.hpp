// SCF, integral and DFT settings: the groups `scf`, `integral` and `dft`
// become the records "scf_data" and "functional", the electron counts, the
// SCF flags, zeroed energy records and the pre-sized SCF matrix records.
#pragma once

#include "scf/scf_data.hpp"

namespace talvero {

struct InpGroupTable;
// The keys of the groups `scf`, `integral` and `dft`.
extern const InpGroupTable inp_table_scf;
extern const InpGroupTable inp_table_integral;
extern const InpGroupTable inp_table_dft;

// Master: reads "Molecule", "Atoms", "four", "Necp", "theory", "dual",
// "Nbasis", "Nbasis1" (dual set), "fit", "Nfit" and "a137", reads the three
// groups from standard input, prints the settings block and stores the
// records. Returns at once on the other processes. Reader errors, an
// unknown functional name and a hybrid functional with theory DFT stop the run.
void inp_read_scf_settings();

} // namespace talvero
