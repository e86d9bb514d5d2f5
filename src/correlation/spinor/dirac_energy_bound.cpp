// The Dirac-Coulomb lower bound of the two-spinor SCF.
#include "correlation/spinor/dirac_energy_bound.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

double mcm_dirac_level_energy(double Z, double c, int n, int k) {
  const double za = Z / c;
  if (za >= k) return -2.0 * c * c;
  const double d = n - k + std::sqrt(static_cast<double>(k) * k - za * za);
  // c^2 (1/sqrt(1 + t) - 1) without the cancellation of a large c.
  const double t = za * za / (d * d), r = std::sqrt(1.0 + t);
  return -c * c * t / (r * (1.0 + r));
}

double mcm_dirac_electron_sum(double Z, double c, int electrons) {
  // Z >= c leaves every k = 1 level unbound.
  if (Z >= c) return -2.0 * c * c * electrons;
  // Every level of shell n lies below every level of shell n + 1 (d runs
  // over (n - 1, n] for Z < c), and within a shell the energy rises with k.
  double sum = 0.0;
  int left = electrons;
  for (int n = 1; left > 0; ++n) {
    for (int k = 1; k <= n && left > 0; ++k) {
      const int m = std::min(left, k < n ? 4 * k : 2 * n);
      sum += m * mcm_dirac_level_energy(Z, c, n, k);
      left -= m;
    }
  }
  return sum;
}

double mcm_dirac_energy_bound(const double* charges, int natom, double c, int electrons,
                              double enuc) {
  double Z = 0.0;
  for (int a = 0; a < natom; ++a) Z += std::max(charges[a], 0.0);
  return enuc + mcm_dirac_electron_sum(Z, c, electrons);
}

bool mcm_energy_below_bound(double energy, double bound) {
  return energy < bound - 1e-9 * std::max(1.0, std::fabs(bound));
}

} // namespace talvero
