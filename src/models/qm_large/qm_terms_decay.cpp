// Density decay report by atom distance.
#include "models/qm_large/qm_terms_decay.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// Sorts atom pairs into distance bins of width one and prints the largest block norm and the pair
// count of each. A first pass over the pairs finds how many bins are needed and a second fills
// them; both truncate the same distance function, so the second pass cannot index past the
// vectors.
double distance_decay(const double* coords, int j, int k) {
  const double dx = coords[3 * j] - coords[3 * k], dy = coords[3 * j + 1] - coords[3 * k + 1],
               dz = coords[3 * j + 2] - coords[3 * k + 2];
  return std::sqrt(dx * dx + dy * dy + dz * dz);
}

// Frobenius norm of the block of rows of atom j and columns of atom k < j.
double block_norm_decay(const double* matrix, const int* offsets, int j, int k) {
  double s = 0.0;
  for (long long a = offsets[j]; a < offsets[j + 1]; ++a) {
    // Row a of the packed triangle starts after 1 + 2 + ... + a elements. The long long index
    // keeps this product from overflowing int in a large matrix, and k < j puts every column b
    // below the diagonal.
    const double* row = matrix + a * (a + 1) / 2;
    for (int b = offsets[k]; b < offsets[k + 1]; ++b) s += row[b] * row[b];
  }
  return std::sqrt(s);
}

} // namespace

void qm_density_decay_report(const double* matrix, const double* coords, const double* /*unused*/,
                             const int* offsets, int n) {
  std::printf(" Dmax(r):\n");
  if (n <= 1) {
    std::fflush(stdout);
    return;
  }
  int bins = 0;
  // The + 1 turns the highest bin index into a count: a longest distance of 4.7 truncates to 4 and
  // needs the five bins 0 to 4.
  for (int j = 1; j < n; ++j)
    for (int k = 0; k < j; ++k) bins = std::max(bins, static_cast<int>(distance_decay(coords, j, k)) + 1);
  std::vector<double> largest(static_cast<std::size_t>(bins), 0.0);
  std::vector<int> count(static_cast<std::size_t>(bins), 0);
  for (int j = 1; j < n; ++j)
    for (int k = 0; k < j; ++k) {
      const auto b = static_cast<std::size_t>(distance_decay(coords, j, k));
      largest[b] = std::max(largest[b], block_norm_decay(matrix, offsets, j, k));
      ++count[b];
    }
  // Bins without a pair are printed too, with a norm and a count of zero.
  for (int b = 0; b < bins; ++b)
    std::printf(" %3d %12.10lf %9d\n", b, largest[static_cast<std::size_t>(b)], count[static_cast<std::size_t>(b)]);
  std::fflush(stdout);
}

} // namespace talvero
