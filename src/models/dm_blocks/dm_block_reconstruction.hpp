// Atom density blocks from target blocks: X (packed 4 x 4, trace x) such
// that (X - I)^2 is as close as possible to I - S, i.e. S = 2X - X^2 for
// the natural occupations of X.
#pragma once

namespace talvero {

// X from the target S (both packed 4 x 4) and the trace x. The shifts z_k
// of X - I along the eigenvectors of S - I (eigenvalues a_k) are
// sqrt(-a_k) up to sign for a_k < 0, 0 for a_k > 0 and free for
// |a_k| < 2^-6; the sign patterns whose trace residual is near the best
// are polished by constrained Newton steps on sum (z_k^2 + a_k)^2 with
// sum z_k = x - 4, and the best one is kept. Prints its tables.
void dm_atom_block_from_target(double* X, const double* S, double x);
// Per atom: ten values from dm_atom_block_from_target for a flagged atom
// (its packed target block and trace), the trace for a plain one. targets
// and out are block vectors (10 per flagged atom, 1 per plain atom).
void dm_atom_blocks_from_targets(double* out, const double* targets, const double* traces,
                                 const int* flags, int n);
// The same with the atom blocks of the pair coordinates c (dm_blocks) as
// targets.
void dm_atom_blocks_from_model(double* out, const double* c, const double* traces,
                               const double* R, const int* flags, int n);

} // namespace talvero
