// Bond orbitals of a minimal-basis Fock matrix (type codes 2000 - 2099,
// sub-code t = code - 2000): t = 0 by plane-rotation sequences (hybrids by
// the inter-block quartic objective, then pairs of strongly coupled
// functions, diagonalisation and the lowest-diagonal objective with
// occupied-virtual pairs cycle by cycle); t = 1 by groups of orbitals over
// one atom set, diagonalised group by group and merged through their
// strongest occupied-virtual couplings; t >= 2 the report of the Fock
// matrix in its atom-block eigenbases.
//
// C: n x n orbitals (columns); K: atom-incidence table, n rows of nb ints;
// grp[0 .. ng]: consecutive orbital groups; cnt[g]: occupied orbitals of
// group g (its first cnt[g]). F packed, element (i, j), i >= j, at
// i(i+1)/2 + j.
#pragma once

namespace talvero {

// The handler of the dispatcher. xyz, penalty and distance are not used.
// Collective for t = 1; for every other t the master alone works.
void mbfx_bond_orbital_analysis(const double* F, const double* xyz, const int* offs,
                                const double* penalty, const double* distance, int No, int nb,
                                int t);

// go[0] = 0, go[g+1] = go[g] + the sizes of the blocks list[grp[g] ..
// grp[g+1]-1].
void mbfx_group_offsets(int* go, const int* offs, const int* list, const int* grp, int ng);

// Collective: W = C^T F C ("F:"), each group's diagonal block of W
// diagonalised (energies ascending into e over the group's range) and the
// group's columns of C turned into its eigenvectors; prints "e:" and "C:".
// F, C and e are read and written on the master only.
void mbfx_group_diagonalise(const double* F, double* C, double* e, const int* grp, int ng);

// out[0] = sum of the No lowest energies, out[1] the No-th lowest, out[2]
// the next one (0 where there is none); cnt[g] = how many of the No lowest
// lie in group g; prints "no:" and cnt. e is left in its order.
void mbfx_group_occupations(double* out, int* cnt, const double* e, const int* grp, int ng,
                            int No);

// Collective: the occupied-virtual pairs between a group and each earlier
// group, strongest coupling of W = C^T F C first; accepts greedily those of
// at least thr with two orbitals not yet taken and merges their K rows.
// Returns the count of accepted pairs on every process.
int mbfx_merge_coupled_groups(const double* F, const double* C, int* K, const int* cnt,
                              const int* grp, int nb, int ng, double thr);

// Orders the orbitals so that identical K rows are consecutive (columns of
// C and rows of K permuted), prints "K:" and "C:" and returns the number of
// groups with their offsets in grp.
int mbfx_regroup_orbitals(double* C, int* K, int* grp, int nb, int n);

// idx: the order in which identical K rows are consecutive; grp: the
// group starts (grp[ng] = n). Returns ng (0 when n < 1).
int mbfx_group_identical_rows(int* idx, int* grp, const int* K, int nb, int n);

// Occupied orbitals of every group first (group by group), then the
// virtual ones; columns of C and rows of K reordered; prints "K:" and "C:".
void mbfx_order_occupied_first(double* C, int* K, const int* cnt, const int* grp, int nb, int n,
                               int ng);

} // namespace talvero
