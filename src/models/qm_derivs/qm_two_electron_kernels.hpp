// Two-electron gradient and Hessian of the QM model's dense path at fixed
// two-particle density: the store W has the layout of the dense block
// tensor (qm_block_tensor.hpp), and E2 = sum_e W_e G_e over its stored
// elements, every element's weight holding the sum over the index
// quadruples that share it (as the density products of
// qm_density_products.hpp write them: the multiplicity is in W). The
// kernels add, per atom pair, the contraction of W with the first or second
// derivatives of the pair's tensor blocks: the pair, hybrid and field
// terms, each depending on the two atoms through their difference, so
// every contribution enters the two atoms with opposite signs (gradient)
// or as +S, +S on the two diagonal 3 x 3 blocks and -S on the mixed one
// (Hessian). The one-centre parameter tensors and the reserved [AB|AB]
// slots do not move.
//
// Gradient: 3N doubles, atom by atom, x, y, z. Hessian: the packed lower
// triangle of the 3N x 3N matrix, row 3 atom + direction, element (r, c)
// at r (r + 1)/2 + c. Both are added to; callers clear them. The walks
// return the number of store doubles they step over (0 for n < 1).
#pragma once

#include "models/qm_params/qm_record.hpp"

#include <cstdint>

namespace talvero {

// The first-set part of the store; hybrid 0 leaves out the derivatives of
// the hybrid [AA|AB] and [BB|AB] sub-blocks (see qm_build_block_tensor).
std::int64_t qm_grad_2e_first_set(double* gradient, const double* store, const double* pos, const int* z,
                                  const qmdata_rec* q, int n, int hybrid = 1);
// The second-set part (level 1 or less: the part linear in the second set,
// above 1 all of it). Without second-set functions it is empty, and for
// one atom it only carries one-centre blocks, which do not move: both
// return the part's size and add nothing. The pair sub-blocks' derivatives
// are contracted with the store's blocks at their places.
std::int64_t qm_grad_2e_second_set(double* gradient, const double* store, const double* pos, const int* z,
                                   const qmdata_rec* q, int n, int level);
// The first-set walk, then the second-set walk (level 4) on the store from
// where the first ended; returns the second walk's count.
std::int64_t qm_grad_2e_all(double* gradient, const double* store, const double* pos, const int* z,
                            const qmdata_rec* q, int n);

// The same walks with the second derivatives, added to the packed Hessian;
// the counts equal those of the gradient walks.
std::int64_t qm_hess_2e_first_set(double* hessian, const double* store, const double* pos, const int* z,
                                  const qmdata_rec* q, int n);
std::int64_t qm_hess_2e_second_set(double* hessian, const double* store, const double* pos, const int* z,
                                   const qmdata_rec* q, int n, int level);
std::int64_t qm_hess_2e_all(double* hessian, const double* store, const double* pos, const int* z,
                            const qmdata_rec* q, int n);

} // namespace talvero
