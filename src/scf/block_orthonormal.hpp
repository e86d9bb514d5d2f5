// Starting orbitals from the basis functions themselves, orthonormal in
// three ordered groups (core, occupied, virtual): each group is projected
// against the earlier ones and orthonormalised symmetrically within itself.
#pragma once

namespace talvero {

// Collective. S_rec: packed overlap; perm_rec: n ints, entry j the basis
// function that takes position j. Writes the n x n orbitals (column k =
// orbital k; the first nc span the first nc permuted functions, the first
// nc + no the first nc + no) to out_rec on the master, which prints
// " Nc=%d No=%d Nv=%d".
void ri_block_orthonormal_orbitals(const char* out_rec, const char* S_rec, const char* perm_rec,
                                   int nc, int no, int n);

} // namespace talvero
