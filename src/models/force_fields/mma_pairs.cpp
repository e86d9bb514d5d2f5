// Pair-entry set-up of the MMA model.
#include "models/force_fields/mma_pairs.hpp"

#include <cmath>

namespace talvero {

void mm0_mma_pair_setup_poly(mm0_mma_pair* entry, int a, int b) {
  const double r0 = entry->r0;
  const double u = entry->u;
  const double da = a;
  const double db = b;
  const double w = r0 * r0 * std::sqrt(da * db / 18.0);
  entry->inv_w = 1.0 / w;
  entry->c_high = db * u / (da - db);
  entry->c_low = da * u / (da - db);
  // The gradient factor is (dE/dr)/r with ds/dr = -2r/w. As a c_high = b c_low = a b u/(a - b),
  // both factors agree, so the force vanishes at r = r0, where s = 1 and E = -u.
  entry->g_high = -2.0 * da * db * u / ((da - db) * w);
  entry->g_low = entry->g_high;
  entry->rc2 = r0 * r0 + w;
  entry->rc = std::sqrt(entry->rc2);
}

void mm0_mma_pair_setup_hertz(mm0_mma_pair* entry) {
  entry->rc = entry->r0;
  entry->rc2 = entry->r0 * entry->r0;
}

} // namespace talvero
