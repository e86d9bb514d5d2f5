// Closed-shell density matrix of a box-blocked one-electron matrix H
// without diagonalisation: D minimises Tr(H D) with No doubly occupied
// orbitals, by conjugate-gradient steps on the idempotent manifold inside
// H's block pattern, each followed by McWeeny purification. A dense
// refinement and the eigenvalues of H on the master check the result.
#pragma once

#include "models/nddo_sparse/dist_block_matrix.hpp"

#include <span>
#include <vector>

namespace talvero {

struct nddo_density_result {
  int passes = 0;              // outer passes made
  int converged = 0;           // 1 when the gradient norm reached 1e-7
  double trace = 0;            // Tr D of the block-sparse result (master)
  double energy = 0;           // Tr(H D) of the block-sparse result (master)
  double lowest_sum = 0;       // sum of the No lowest eigenvalues of H (master)
  std::vector<double> D_block; // master: packed D of the block-sparse minimisation
  std::vector<double> D;       // master: packed D after the dense refinement
};

// Starting density: each box's projector onto its lowest eigenvectors of
// H's diagonal block, the boxes sharing the No orbitals by their electron
// counts and then by the lowest remaining eigenvalues. D has H's pattern.
void nddo_dist_block_initial_density(nddo_block_matrix& D, const nddo_block_matrix& H,
                                     std::span<const int> box_electrons, int No);

// Collective. Prints the passes and the final matrices on the master and
// returns to the caller.
nddo_density_result nddo_density_minimize(const nddo_block_matrix& H,
                                          std::span<const int> box_electrons, int No);

} // namespace talvero
