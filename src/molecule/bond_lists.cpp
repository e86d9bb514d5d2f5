// Connectivity lists from covalent radii.
#include "molecule/bond_lists.hpp"

#include <cmath>

namespace talvero {

namespace {

// Decides which atoms are bonded by comparing each distance with a limit built from two covalent
// radii. The angstrom table is the single source; radii_in_bohr scales it at compile time and the
// pair loop reads only the bohr copy, so points must be in bohr. Each row is filled by its own
// scan over all atoms, so when K is too small, i may be missing from j's row while j is still in
// i's.
constexpr std::array<double, 105> kRadiusAngstrom = {
    0.1,  0.35, 0.2,  1.45, 1.05, 0.85, 0.7,  0.65, 0.6,  0.5,  0.4,                    // 0-10
    1.8,  1.5,  1.25, 1.1,  1.0,  1.0,  1.0,  0.9,                                      // 11-18
    2.2,  1.8,  1.6,  1.4,  1.35, 1.4,  1.4,  1.4,  1.35, 1.35, 1.35, 1.35, 1.3,  1.25, // 19-32
    1.15, 1.15, 1.15, 1.0,                                                              // 33-36
    2.35, 2.0,  1.8,  1.55, 1.45, 1.45, 1.35, 1.3,  1.35, 1.4,  1.6,  1.55, 1.55, 1.45, // 37-50
    1.45, 1.4,  1.4,  1.3,                                                              // 51-54
    2.35, 1.98, 1.69, 1.65, 1.65, 1.64, 1.65, 1.66, 1.85, 1.61, 1.59, 1.59, 1.58, 1.57, // 55-68
    1.56, 1.7,  1.56,                                                                   // 69-71
    1.44, 1.34, 1.3,  1.28, 1.26, 1.26, 1.29, 1.34, 1.44, 1.55, 1.54, 1.52, 1.53, 1.53, // 72-85
    1.5,                                                                                // 86
    2.7,  2.23, 1.87, 1.78, 1.61,                                                       // 87-91
    1.4,  1.4,  1.4,  1.4,  1.4,  1.4,  1.4,  1.4,  1.4,  1.4,  1.4,  1.4,  1.4};       // 92-104

// Spot checks that every row of the table landed at its atomic number.
static_assert(kRadiusAngstrom[10] == 0.4 && kRadiusAngstrom[18] == 0.9 &&
              kRadiusAngstrom[36] == 1.0 && kRadiusAngstrom[54] == 1.3 &&
              kRadiusAngstrom[71] == 1.56 && kRadiusAngstrom[86] == 1.5 &&
              kRadiusAngstrom[91] == 1.61 && kRadiusAngstrom[104] == 1.4);

constexpr std::array<double, 105> radii_in_bohr() {
  std::array<double, 105> r{};
  for (std::size_t z = 0; z < r.size(); ++z) r[z] = kRadiusAngstrom[z] * 1.89;
  return r;
}

} // namespace

const std::array<double, 105> covalent_radius_angstrom = kRadiusAngstrom;
// The initializer is a constant expression, so the table is ready before dynamic initialisation in
// other sources can read it.
const std::array<double, 105> covalent_radius_table = radii_in_bohr();

void mol_bond_lists_from_radii(int* list, int* mult, const double* points, const int* Z, int K,
                               int n) {
  if (n < 1 || K < 1) return;
  const long total = static_cast<long>(n) * K;
  for (long s = 0; s < total; ++s) {
    list[s] = -1;
    mult[s] = 0;
  }
  auto radius = [Z](int i) {
    // Keeps the index inside the 105 entries: -3 reads slot 0, 110 reads slot 104.
    const int z = Z[i] < 0 ? 0 : (Z[i] > 104 ? 104 : Z[i]);
    return covalent_radius_table[z];
  };
  for (int i = 0; i < n; ++i) {
    const double ri = radius(i);
    const double* pi = points + 3 * i;
    int* row = list + static_cast<long>(i) * K;
    int* mrow = mult + static_cast<long>(i) * K;
    int count = 0;
    // A full row ends the scan, so the K lowest-numbered partners are kept, not the K nearest.
    for (int j = 0; j < n && count < K; ++j) {
      if (j == i) continue;
      const double* pj = points + 3 * j;
      const double dx = pj[0] - pi[0], dy = pj[1] - pi[1], dz = pj[2] - pi[2];
      const double d = std::sqrt(dx * dx + dy * dy + dz * dz);
      const double rj = radius(j);
      const double s = ri + rj;
      // Two atoms with Z = 6 have radii 0.7 * 1.89 = 1.323, so s = 2.646 and the limit is 2.646 +
      // 0.794 = 3.44 bohr, or 1.3 s whenever the radii are equal.
      if (d <= s + 1.2 * ri * rj / s) {
        row[count] = j;
        mrow[count] = 1;
        ++count;
      }
    }
  }
}

} // namespace talvero
