// Energy of the spherical-atom reference density of the sparse NDDO path,
// E0 = the atoms' constant energies plus a sum of pair terms over the near
// pairs of the neighbour lists, and its gradient. A pair term is the
// tabulated one when a table is given, else the Coulomb energy of the two
// point cores less the interaction of the two spherical atomic valence
// densities (Coulomb less half exchange), and without a table every atom
// also loses half of its density's interaction with itself. Each process
// handles the atoms it owns; the sums meet on the master.
#pragma once

#include "models/nddo_sparse/pair_lists.hpp"
#include "models/nddo_sparse/tabulated_terms.hpp"

#include <span>

namespace talvero {

struct nddo_reference_input {
  std::span<const double> xyz;                         // N x 3, bohr
  std::span<const nddo_atom_type_rec* const> elements; // per atom
  const nddo_pair_table_rec* table = nullptr;          // tabulated pair terms, or none
  const nddo_pair_lists& lists;
  std::span<const int> owners;
};

// Collective; the value counts on the master.
double nddo_pair_reference_energy(const nddo_reference_input& in);
// Collective; the master's gradient (3N doubles) is overwritten with dE0/dR.
void nddo_pair_reference_gradient(std::span<double> gradient, const nddo_reference_input& in);

} // namespace talvero
