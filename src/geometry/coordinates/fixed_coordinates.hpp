// The fixed internal coordinates of the group `geometry`, as the
// optimisers, dynamics and walks read them.
#pragma once

#include <vector>

namespace talvero {

struct molecule_rec;

// Master: the fixed internal coordinates of the group `geometry` (keys fix,
// value) as a 0-based list closed by an all-zero entry and their targets in
// bohr and radians (input in angstrom and degrees; unset, -1000: the value
// at the molecule's geometry); returns their number. A bad entry stops the
// run.
int opt_read_fixed_coordinates(std::vector<int>& list, std::vector<double>& targets,
                               const molecule_rec* mol);

} // namespace talvero
