// Rotation of a two-centre block of real solid-harmonic functions into the
// frame of a bond: the z axis along the given vector. Functions of an atom
// are the harmonics of degrees 0 to L in the order of spf_harmonic_tables
// (degree l at rows l^2 .. l^2 + 2l; l = 1 is z, x, y).
#pragma once

namespace talvero {

// X, a dense (L1+1)^2 x (L2+1)^2 block stored column by column (rows for
// the first centre), is replaced by D1 X D2^T, D1 and D2 the harmonic
// rotations of degrees up to L1 and L2 (at most 3) into the frame of
// mol_unit_vector_derivs for the vector (not zero), whose third axis is
// the vector's direction.
void dm_rotate_block_to_axis(double* block, const double* vector, int L1, int L2);

// The block-diagonal harmonic rotation D (w x w, w = (L+1)^2, column-major)
// for the rotation matrix R (column-major), L at most 3.
void dm_harmonic_rotation(double* D, const double* R, int L);

} // namespace talvero
