// Optimiser settings: the group `optimize` becomes the records "Opt.state"
// ... "Opt.XX" read by the optimisers, path and dynamics drivers.
#pragma once

namespace talvero {

struct InpGroupTable;
// The keys of the group `optimize` of the geometry, path and scan tasks.
extern const InpGroupTable inp_table_optimize;

// Largest gradient component (hartree/bohr) below which the optimisers call
// a geometry converged, when `optimize tolerance` does not set it.
inline constexpr double OPT_DEFAULT_GRADIENT_TOLERANCE = 1e-4;

// Master: reads "task" and "Molecule", the group `optimize` from standard
// input, prints the options block and writes the settings and the work
// records. Returns at once on the other processes.
void inp_read_optimize();

} // namespace talvero
