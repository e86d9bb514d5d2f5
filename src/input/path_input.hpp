// Reaction-path input: successive `molecule` groups are the structures of a
// path. They are stored as "Molecule:000", "Molecule:001", ..., the first
// again as "Molecule", and together as "Path.N0" (count) and "Path.X0"
// (M x N x 3 coordinates in bohr).
#pragma once

namespace talvero {

constexpr int PATH_MAX_IMAGES = 1000;

// Master: reads up to 1000 structures from standard input and checks that
// they hold the same atoms in the same order; a mismatch stops the run.
void inp_read_path_images();

} // namespace talvero
