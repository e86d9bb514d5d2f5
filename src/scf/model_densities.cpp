// Model atomic densities: default exponents of the last electron.
#include "scf/model_densities.hpp"

namespace talvero {

void scf_guess_default_exponents(double* a) {
  // Ranges of atomic numbers (first, last) and their exponent; elements not
  // listed take 1/32.
  struct Range {
    int first, last;
    double value;
  };
  static constexpr Range ranges[] = {
      {1, 2, 1.0 / 3.0},   {3, 4, 1.0 / 16.0},  {5, 10, 1.0 / 3.0},  {13, 18, 1.0 / 8.0},
      {21, 30, 1.0 / 6.0}, {31, 36, 1.0 / 12.0}, {39, 48, 1.0 / 8.0}, {49, 54, 1.0 / 12.0},
      {71, 86, 1.0 / 12.0},
  };
  for (int i = 0; i < SCF_GUESS_ELEMENTS; ++i) a[i] = 1.0 / 32.0;
  for (const Range& r : ranges)
    for (int z = r.first; z <= r.last; ++z) a[z - 1] = r.value;
}

} // namespace talvero
