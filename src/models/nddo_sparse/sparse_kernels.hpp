// Kernels between the distributed atom-pair slabs of the sparse NDDO path
// (layouts in pair_lists.hpp) and packed symmetric matrices on the master:
// transfer of a one-electron matrix, Coulomb and exchange matrices from the
// held two-electron integrals, and the two-particle density that contracts
// with those integrals to the two-electron energy.
//
// Packed matrices hold (mu, nu), mu >= nu, at mu(mu+1)/2 + nu; they matter
// on the master only (other processes may pass empty spans). All three
// kernels are collective.
#pragma once

#include "models/nddo_sparse/pair_lists.hpp"

#include <span>

namespace talvero {

// The distribution the slabs follow. Atoms of owner -1 hold no blocks.
struct nddo_sparse_layout {
  std::span<const int> F; // N + 1 first functions
  const nddo_pair_lists& lists;
  std::span<const int> owners;
};

// direction 0: the slabs of all processes into the master's packed matrix
// (zero outside the held blocks); direction >= 1: the master's packed
// matrix into the slabs.
void nddo_sparse_dense_transfer(std::span<double> packed, std::span<double> slab,
                                const nddo_sparse_layout& lay, int direction);

// Densities and outputs of the Fock build and the pair density (packed, on
// the master). Closed shell: Pb and Kb are not used (the beta density is Pa).
struct nddo_sparse_densities {
  std::span<const double> Pa, Pb;
  int closed = 1;
};

// J = sum (mu nu|la si) P_la si with P = Pa + Pb, K^s = -sum (mu la|nu si)
// P^s_la si, each over the integrals the near- and far-pair slabs hold.
void nddo_sparse_fock_build(std::span<double> J, std::span<double> Ka, std::span<double> Kb,
                            const nddo_sparse_densities& P, std::span<const double> near,
                            std::span<const double> far, const nddo_sparse_layout& lay);

// Overwrites both slabs with the two-particle density: the sum over all
// stored positions of density times integral is the two-electron energy
// 0.5 sum (mu nu|la si) [P_mu nu P_la si - sum_s P^s_mu la P^s_nu si].
void nddo_sparse_pair_density(const nddo_sparse_densities& P, std::span<double> near,
                              std::span<double> far, const nddo_sparse_layout& lay);

} // namespace talvero
