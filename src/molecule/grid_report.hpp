// Per-atom radial-shell sizes of the molecular grid record.
#pragma once

namespace talvero {

// Loads "Molecule" and "Grid" on the master and prints, per atom, the
// angular size of each radial shell in the first grid.
void out_print_grid_sizes();

} // namespace talvero
