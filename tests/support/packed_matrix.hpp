// Symmetric matrices in packed storage (lower triangle by rows: element
// (i, j), j <= i, at i (i + 1) / 2 + j) for the dense references of the tests.
#pragma once

#include <cstddef>
#include <vector>

namespace talvero::test {

// The full symmetric n x n matrix (column-major) of the packed p.
inline std::vector<double> unpack(const std::vector<double>& p, int n) {
  std::vector<double> a(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      a[i + static_cast<std::size_t>(n) * j] = a[j + static_cast<std::size_t>(n) * i] =
          p[static_cast<std::size_t>(i) * (i + 1) / 2 + j];
  return a;
}

} // namespace talvero::test
