// Small numerical utilities.
#include "numeric/small_utilities.hpp"

#include <array>

namespace talvero {

namespace {

constexpr double kAngstromPerBohr = 0.529177249;

// Element radii in angstrom by atomic number 0..105.
constexpr std::array<double, 106> kElementRadiusAngstrom = {
    0.00, 0.35, 0.20, 1.45, 1.05, 0.85, 0.70, 0.65, 0.60, 0.50, // 0-9
    0.40, 1.80, 1.50, 1.25, 1.10, 1.00, 1.00, 1.00, 0.90, 2.20, // 10-19
    1.80, 1.60, 1.40, 1.35, 1.40, 1.40, 1.40, 1.35, 1.35, 1.35, // 20-29
    1.35, 1.30, 1.25, 1.15, 1.15, 1.15, 1.00, 2.35, 2.00, 1.80, // 30-39
    1.55, 1.45, 1.45, 1.35, 1.30, 1.35, 1.40, 1.60, 1.55, 1.55, // 40-49
    1.45, 1.45, 1.40, 1.40, 1.30, 2.35, 1.98, 1.69, 1.65, 1.65, // 50-59
    1.64, 1.65, 1.66, 1.85, 1.61, 1.59, 1.59, 1.58, 1.57, 1.56, // 60-69
    1.70, 1.56, 1.44, 1.34, 1.30, 1.28, 1.26, 1.26, 1.29, 1.34, // 70-79
    1.44, 1.55, 1.54, 1.52, 1.53, 1.53, 1.50, 2.70, 2.23, 1.87, // 80-89
    1.78, 1.61, 1.40, 1.40, 1.40, 1.40, 1.40, 1.40, 1.40, 1.40, // 90-99
    1.40, 1.40, 1.40, 1.40, 1.40, 1.40};                        // 100-105

// Guards the table positions at build time: too few entries would leave zeros at the end, and the
// check of element 105 would then fail.
static_assert(kElementRadiusAngstrom[19] == 2.20 && kElementRadiusAngstrom[91] == 1.61 &&
              kElementRadiusAngstrom[105] == 1.40);

// For example, -1 reads entry 0 (radius 0) and 118 reads entry 105 (1.40).
int table_index(int Z) { return Z < 0 ? 0 : (Z > 105 ? 105 : Z); }

double element_radius(int Z) { return kElementRadiusAngstrom[table_index(Z)] / kAngstromPerBohr; }

// Hydrogen-bond distance of the partner element (bohr); zero for most.
double hbond_distance(int Z) {
  double d = 0.0;
  switch (table_index(Z)) {
  case 7: d = 1.91; break;
  case 8: d = 1.89; break;
  case 9: d = 1.78; break;
  case 16: d = 2.44; break;
  default: break;
  }
  return d / kAngstromPerBohr;
}

} // namespace

// Example for the radii formula with Zi = 6, Zj = 1, x = 0.5: radii 0.70 and 0.35 angstrom give
// 1.05 + 0.467 = 1.517 angstrom, returned as 2.866 bohr. For equal radii r it reduces to 2r(1 +
// x).
double spf_bond_threshold(int Zi, int Zj, int hbond, double x) {
  if (hbond != 0) {
    const double a = element_radius(Zi), b = element_radius(Zj);
    if (a + b == 0.0) return 0.0; // two atoms of radius 0
    return a + b + 4.0 * x * a * b / (a + b);
  }
  const int lo = Zi < Zj ? Zi : Zj;
  const int hi = Zi < Zj ? Zj : Zi;
  // Two hydrogens have hi = 1 and also end here with 0.
  if (lo != 1 || hi <= 1) return 0.0;
  // With x = 0.5 and oxygen as partner this is (0.35 + 1.89) angstrom = 4.233 bohr; with carbon
  // only the hydrogen term remains.
  return 2.0 * x * element_radius(1) + hbond_distance(hi);
}

} // namespace talvero
