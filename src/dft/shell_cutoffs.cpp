// Cut-off radii: rho(j) = -ln(t) / alpha(j) for every primitive, the
// largest per atom, and the largest radius of the basis.
#include "dft/shell_cutoffs.hpp"

#include "molecule/basis_record.hpp"
#include "numeric/vector_kernels.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

void bfg_exponent_radii(shell_set_rec* set, double t) {
  if (set->ne < 1) return;
  const double q = -std::log(t);
  for (int j = 0; j < set->ne; ++j) set->exp_radius2[j] = q / set->exponent[j];
}

double bfg_shell_cutoff_radii(basis_rec* basis, double t) {
  if (basis->natom < 1) return 0.0;
  double largest = 0.0;
  for (int a = 0; a < basis->natom; ++a) {
    shell_set_rec* set = basis->sets[a];
    bfg_exponent_radii(set, t);
    basis->atom_radius2[a] = vec_max_abs(set->exp_radius2, set->ne);
    largest = std::max(largest, basis->atom_radius2[a]);
  }
  return std::sqrt(largest);
}

} // namespace talvero
