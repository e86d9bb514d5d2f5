// Reference energy of the sparse NDDO path and its gradient.
#include "models/nddo_sparse/reference_energy.hpp"

#include "models/nddo/nddo_data_record.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <vector>

namespace talvero {

namespace {

void require_table(const nddo_reference_input& in) {
  if (in.table == nullptr)
    run_not_available("atomic-density pair energies of the sparse NDDO reference energy (NDDO Gaussian integrals)");
}

} // namespace

double nddo_pair_reference_energy(const nddo_reference_input& in) {
  require_table(in);
  const int N = in.lists.natom();
  double sum = 0;
  for (int i = 0; i < N; ++i) {
    if (in.owners[i] != run_state.rank) continue;
    for (int e = 0; e < in.lists.L[i]; ++e) {
      const int j = in.lists.list(i)[e];
      if (j >= i) break;
      double v = 0;
      nddo_tabulated_pair_term(&v, {}, &in.xyz[3 * j], &in.xyz[3 * i], *in.elements[j], *in.elements[i],
                               *in.table, 0);
      sum += v;
    }
  }
  message(&sum, 1, MSG_DOUBLE, 0, '+');
  if (run_state.master)
    for (int i = 0; i < N; ++i) sum += in.elements[i]->E0;
  return sum;
}

void nddo_pair_reference_gradient(std::span<double> gradient, const nddo_reference_input& in) {
  require_table(in);
  const int N = in.lists.natom();
  std::vector<double> g(3 * static_cast<std::size_t>(N), 0.0);
  double t[3];
  for (int i = 0; i < N; ++i) {
    if (in.owners[i] != run_state.rank) continue;
    for (int e = 0; e < in.lists.L[i]; ++e) {
      const int j = in.lists.list(i)[e];
      if (j >= i) break;
      nddo_tabulated_pair_term(nullptr, t, &in.xyz[3 * j], &in.xyz[3 * i], *in.elements[j], *in.elements[i],
                               *in.table, 0);
      for (int c = 0; c < 3; ++c) {
        g[3 * j + c] += t[c];
        g[3 * i + c] -= t[c];
      }
    }
  }
  message(g.data(), 3 * N, MSG_DOUBLE, 0, '+');
  if (run_state.master) std::copy(g.begin(), g.end(), gradient.begin());
}

} // namespace talvero
