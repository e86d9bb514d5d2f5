// Report lines shared by the geometry optimisers (master only).
#pragma once

#include <cstdint>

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

// The guard of every step, gradient, Hessian and update of the geometry
// optimisers, paths and searches: when one of the n values of `what` (a
// phrase: "the step of the internal-coordinate optimiser") is not a finite
// number, prints "\n <what> is not a finite number (entry k of n): the run
// stops with no result\n" and stops the run, so that no verdict, structure
// or later step rests on it. Master, in its own work (run_master_only) or
// on one process, where the stop ends every process normally.
void opt_require_finite(const double* x, std::int64_t n, const char* what);

// The structure as an xyz block: atom count, a title line and one line per
// atom (symbol, x, y, z in angstrom), every line behind the tag.
void opt_write_xyz_block(const molecule_rec* mol, const char* tag, const char* title);

} // namespace talvero
