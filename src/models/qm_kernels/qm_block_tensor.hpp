// The dense block tensor of the QM model's small-system path: every
// two-electron parameter element of the molecule whose two index pairs each
// lie within one atom, or one pair within an atom and the other across that
// atom and a neighbour, in one array walked in a fixed order. First-set
// part, for each atom A in order: for each earlier atom B the sub-blocks
//   [AA|BB]  pair x pair, A's pair slow           T(nA) T(nB)
//   [AA|AB]  A pair, then x_A, then x_B fastest   T(nA) nA nB
//   [BB|AB]  B pair, then x_A, then x_B fastest   T(nB) nA nB
//   [AB|AB]  a reserved slot, never read          T(nA nB)
// and then A's one-centre block [AA|AA] (8-fold, T(T(nA))) with the field
// terms of all other atoms added. Sizes and counts are 64-bit.
#pragma once

#include "models/qm_params/qm_record.hpp"

#include <cstdint>

namespace talvero {

// Sizes of the first-set and second-set parts from the block starts s
// (2 n_at + 1 entries; the second-set counts from s[n_at..2 n_at]); level 1
// the part linear in the second set, above 1 all of it. Both 0 for n_at < 1.
void qm_block_tensor_sizes(std::int64_t* size1, std::int64_t* size2, const int* s, int n_at, int level);

// Writes the first-set part from out on; returns the number of doubles
// advanced over. onecentre < 0 writes zeros instead of the one-centre
// parameter tensors (the field terms are still added). hybrid 0 writes
// zeros for the [AA|AB] and [BB|AB] sub-blocks and reads no hybrid
// ("yb") records: the two-electron form of the open-shell SCF, whose
// sparse builds hold no such sub-blocks.
std::int64_t qm_build_block_tensor(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                   int n_at, int onecentre, int hybrid = 1);
// The second-set part (level 1: only the sub-blocks linear in the second
// set, [A1A1|B1B2], [B1B1|A1A2] and [A1A1|A1A2]; above 1 all of them, in the
// order of qm_second_set_walk.hpp); returns its count, 0 for n_at < 1.
std::int64_t qm_build_block_tensor_set2(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                        int n_at, int level, int onecentre);
// The first-set block tensor of the two atoms B, A (B first; A != B)
// differentiated by the position of A at the other atoms' places: the pair
// sub-blocks and the field terms of each atom in the other's one-centre
// block, the parameter tensors (which do not move) zero. Three components
// x, y, z of the returned size each; d/dR_B is their negative. Order 2
// gives the six second derivatives by R_A instead (xx, yx, yy, zx, zy,
// zz), which equal those by R_B and minus the mixed ones. With out null
// only the size is returned. hybrid 0 leaves the hybrid sub-blocks zero.
std::int64_t qm_pair_block_tensor_derivs(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                         int A, int B, int order = 1, int hybrid = 1);
// The pair tensor (B1B1|A1A1) of two atoms as the block tensor holds it
// (T(nA) T(nB), B's pair fastest), with the radial tail mode `tail`; order
// 1 its three derivatives by the position of B instead.
void qm_pair_coulomb_tensor(double* out, const double* pos, const int* elem, const qmdata_rec* q, int A, int B,
                            int tail, int order);
// The second-set part (at `level`) of the block tensor of the two atoms B, A
// (B first; A > B) differentiated by the position of A: the pair
// sub-blocks, the one-centre blocks (which do not move) zero; three
// components x, y, z of the returned size, d/dR_B their negative; order 2
// the six second derivatives by R_A (xx, yx, yy, zx, zy, zz). With out null
// only the size is returned.
std::int64_t qm_pair_block_tensor_set2_derivs(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                              int A, int B, int level, int order = 1);
// The cross pair sub-blocks of atoms i != g as a sparse pattern entry (i, g)
// holds them: [i1i1|g1g2] (T(n_i1) n_g1 n_g2) then [g1g1|i1i2]
// (T(n_g1) n_i1 n_i2), pair x mixed, with the radial tail mode `tail`.
// Nothing is written for a block whose set-2 atom has no set-2 functions.
// Order 1 writes, for each of the two sub-blocks in turn, its three
// derivatives by the position of g (x, y, z, each of the sub-block's size)
// instead; d/dR_i is their negative.
void qm_pair_cross_tensors(double* out, const double* pos, const int* elem, const qmdata_rec* q, int i, int g,
                           int tail, int order = 0);
// Both parts back to back; returns the second part's count. hybrid as in
// qm_build_block_tensor.
std::int64_t qm_build_block_tensors(double* out, const double* pos, const int* elem, const qmdata_rec* q,
                                    int n_at, int level, int onecentre, int hybrid = 1);

} // namespace talvero
