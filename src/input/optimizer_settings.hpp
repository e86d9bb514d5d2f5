// Optimiser settings: the group `optimize` becomes the records "Opt.state"
// ... "Opt.XX" read by the optimisers, path and dynamics drivers.
#pragma once

namespace talvero {

// Master: reads "task" and "Molecule", the group `optimize` from standard
// input, prints the options block and writes the settings and the work
// records. Returns at once on the other processes.
void inp_read_optimize();

} // namespace talvero
