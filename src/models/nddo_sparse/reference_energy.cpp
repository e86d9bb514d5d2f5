// Reference energy of the sparse NDDO path and its gradient.
#include "models/nddo_sparse/reference_energy.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "models/nddo_gaussian/core_energy.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <vector>

namespace talvero {

double nddo_pair_reference_energy(const nddo_reference_input& in) {
  const int N = in.lists.natom();
  double sum = 0;
  for (int i = 0; i < N; ++i) {
    // The owner of the higher-numbered atom evaluates a pair, so each listed pair enters the
    // reduced sum once: pair (2, 0) is handled by the owner of atom 2 alone.
    if (in.owners[i] != run_state.rank) continue;
    const double* xi = &in.xyz[3 * i];
    for (int e = 0; e < in.lists.L[i]; ++e) {
      const int j = in.lists.list(i)[e];
      if (j > i) break;
      const double* xj = &in.xyz[3 * j];
      double v = 0;
      if (in.table) {
        // The tabulated terms stand for the whole pair interaction.
        if (j != i) nddo_tabulated_pair_term(&v, {}, xj, xi, *in.elements[j], *in.elements[i], *in.table, 0);
        // For the atom paired with itself v is still 0 here, so a table leaves no self term.
        sum += v;
        continue;
      }
      // Point cores less the interaction of the two spherical atomic
      // densities; an atom with itself (one position array) gives half of
      // its own.
      if (j != i) {
        nddo_point_charge_coulomb(&v, xj, xi, in.elements[j], in.elements[i], 0);
        sum += v;
      }
      // The core term must already be in sum, since v is reused here for the density term.
      nddo_atom_pair_density_energy(&v, xj, j == i ? xj : xi, in.elements[j], in.elements[i], 0, 1.0);
      sum -= v;
    }
  }
  message(&sum, 1, MSG_DOUBLE, 0, '+');
  // Added after the reduction and on the master only, so the constants count once; other ranks
  // return no usable total.
  if (run_state.master)
    for (int i = 0; i < N; ++i) sum += in.elements[i]->E0;
  return sum;
}

void nddo_pair_reference_gradient(std::span<double> gradient, const nddo_reference_input& in) {
  const int N = in.lists.natom();
  std::vector<double> g(3 * static_cast<std::size_t>(N), 0.0);
  double t[3];
  // Reads t as it stands at the call, so each term must be added before the next one overwrites
  // it. The opposite signs make the gradient sum to zero over the atoms: for j = 0, i = 2, g[0..2]
  // gains t and g[6..8] loses it.
  auto add = [&](int j, int i, double sign) {
    for (int c = 0; c < 3; ++c) {
      g[3 * j + c] += sign * t[c];
      g[3 * i + c] -= sign * t[c];
    }
  };
  for (int i = 0; i < N; ++i) {
    if (in.owners[i] != run_state.rank) continue;
    const double* xi = &in.xyz[3 * i];
    for (int e = 0; e < in.lists.L[i]; ++e) {
      const int j = in.lists.list(i)[e];
      // The self term does not change when the atom moves, so it has no gradient.
      if (j >= i) break;
      const double* xj = &in.xyz[3 * j];
      if (in.table) {
        nddo_tabulated_pair_term(nullptr, t, xj, xi, *in.elements[j], *in.elements[i], *in.table, 0);
        add(j, i, 1.0);
        continue;
      }
      nddo_point_charge_coulomb(t, xj, xi, in.elements[j], in.elements[i], 1);
      add(j, i, 1.0);
      nddo_atom_pair_density_energy(t, xj, xi, in.elements[j], in.elements[i], 1, 1.0);
      add(j, i, -1.0);
    }
  }
  message(g.data(), 3 * N, MSG_DOUBLE, 0, '+');
  // Other ranks never write to gradient.
  if (run_state.master) std::copy(g.begin(), g.end(), gradient.begin());
}

} // namespace talvero
