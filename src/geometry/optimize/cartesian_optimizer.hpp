// Cartesian geometry optimiser: one trust-radius quasi-Newton (or exact
// Newton) step in the eigenbasis of the Hessian with the rigid-body motions
// projected out, optional saddle-point search along followed eigenvectors,
// BFGS (minima) or Powell-symmetric-Broyden (saddle points) updates. Modes:
// plain (3N coordinates), fragment (the first fragment's atoms move),
// symmetric ("Opt.symm": totally symmetric displacements only) and periodic
// (one cell's atoms and the cell vectors).
#pragma once

namespace talvero {

// One optimiser step; a pure function of the "Opt.*" records, "Molecule",
// "Energy", "Gradient" and "Hessian". The first call ("Opt.step" = -1)
// stores the starting Hessian; every later call reads the evaluation just
// done, decides convergence and writes the next geometry. Collective: every
// process takes part in the Hessian diagonalisation.
void opt_cartesian_step();

// Turns an internal-coordinate optimisation into a Cartesian one at its
// current step ("Opt.step", whose evaluation is done): the records that the
// Cartesian step reads are set from the internal run (the model Hessian for
// a minimisation, the previous energy, no history for the trust test). The
// next call of opt_cartesian_step takes that step. Master only; at step -1
// nothing is needed.
void opt_cartesian_take_over();

// Adds d[0..5] to the cell entries a_x, b_x, b_y, c_x, c_y, c_z of the
// row-major 3 x 3 cell matrix (rows a, b, c).
void opt_cell_add_step(double* cell, const double* d);

// out: |a|, |b|, |c| and the angles (radians) between b and c, a and c, a
// and b of the row-major cell matrix.
void opt_cell_parameters(double* out, const double* cell);

} // namespace talvero
