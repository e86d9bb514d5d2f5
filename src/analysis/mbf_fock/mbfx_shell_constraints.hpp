// Averaging constraints on vectors over the basis functions (orbital
// energies, diagonal shifts) and the shell boundaries of the atom blocks. A
// block of (L+1)^2 functions splits into shells of 1, 3, 5, ..., 2L+1
// consecutive functions.
//
// Block offsets: offs[0] = 0, block b holds offs[b] .. offs[b+1] - 1, n =
// offs[nblk]. Constraint vectors: count vectors of n doubles one after
// another, vector k holding 1 on the functions of group k and 0 elsewhere.
#pragma once

namespace talvero {

// Groups by type: 0 all functions (one group), 1 one group per block, 2 one
// group per shell (floor(sqrt(n_b + 0.5)) per block), any other value one
// group per function. Returns the number of groups. With Cs given it is
// zeroed and filled with the group vectors, and every element of v is
// replaced by the mean of its group; with Cs null v is not touched. For type
// 2 every block size must be a square: another size stops the run with a
// message (its shells would run past the block).
int mbfx_shell_average_constraints(double* Cs, double* v, const int* offs, int nblk, int type);

// Writes the ns + 1 shell boundaries of all blocks into so (so[0] =
// offs[0]) and returns ns; returns -1 when a block size is not a square.
// Empty blocks add no shell. so needs room for n + 1 ints.
int mbfx_shell_offsets(int* so, const int* offs, int nblk);

} // namespace talvero
