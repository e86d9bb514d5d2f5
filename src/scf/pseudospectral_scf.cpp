// Pseudospectral Hartree-Fock: the dealing of the grid spheres; the grid
// and the SCF itself are placeholders still.
#include "scf/pseudospectral_scf.hpp"

#include "runtime/run.hpp"

#include <algorithm>
#include <numeric>
#include <vector>

namespace talvero {

// Will place the points and weights of the pseudospectral grid.
int scf_pseudospectral_grid(const char*, const char*, const char*, const char*, const char*) {
  run_not_available("pseudospectral grid (scf_pseudospectral_grid)");
}

// Will run Hartree-Fock with Coulomb and exchange on the grid.
void scf_pseudospectral_driver(const char*, const char*, const char*, const char*, const char*,
                               const char*, const double*, double, const char*, const char*,
                               const char*, const char*, const char*, const char*, const char*,
                               const char*, const char*, const char*, const char*, const char*,
                               const char*, const char*, const char*, const char*, const char*,
                               double*, int, int, int, int, int, int) {
  run_not_available("pseudospectral SCF (scf_pseudospectral_driver)");
}

void scf_ps_assign_shells(int* owner, int* load, const int* cost, int nspheres, int nprocs) {
  std::fill(load, load + nprocs, 0);
  std::vector<int> order(static_cast<std::size_t>(std::max(nspheres, 0)));
  std::iota(order.begin(), order.end(), 0);
  std::stable_sort(order.begin(), order.end(), [cost](int a, int b) { return cost[a] > cost[b]; });
  for (int s : order) {
    const int p = static_cast<int>(std::min_element(load, load + nprocs) - load);
    owner[s] = p;
    load[p] += cost[s];
  }
}

} // namespace talvero
