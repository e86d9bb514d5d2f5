// Report lines shared by the geometry optimisers (master only).
#pragma once

namespace talvero {

struct molecule_rec;

// One summary line per optimiser step: energy, energy change against the
// previous step, largest atomic gradient and step norms, trust radius.
void opt_print_progress_line(int step, double energy, double change, double gmax, double dmax,
                             double radius);

// The end of a converged optimisation: " OPTIMIZATION CONVERGED in %d
// steps!", the geometry as a "$molecule" group behind "MOL>", the line
// "MOL> Energy = ..." and the structure as an xyz block (angstrom) behind
// "xyz>".
void opt_print_converged(const molecule_rec* mol, int steps, double energy);

// The structure as an xyz block: atom count, a title line and one line per
// atom (symbol, x, y, z in angstrom), every line behind the tag.
void opt_write_xyz_block(const molecule_rec* mol, const char* tag, const char* title);

} // namespace talvero
