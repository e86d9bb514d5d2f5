// Test-side reference for the matrix storage codes: element (i, j) of the
// matrix that a stored array stands for, written straight from the code table;
// random operands come from random_values.
#pragma once

#include "random_data.hpp"

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>

namespace talvero::test {

inline std::int64_t packed_slot(std::int64_t row, std::int64_t col) {
  return col * (col + 1) / 2 + row;
}
inline std::int64_t strict_slot(std::int64_t row, std::int64_t col) {
  return col * (col - 1) / 2 + row;
}

// Values an array of code `code` holds for an m x n (dense) or n x n (packed)
// matrix.
inline std::int64_t stored_length(int code, int m, int n) {
  switch (code) {
  case 1:
  case -1: return std::int64_t{m} * n;
  case 0:
  case 2:
  case -2: return std::int64_t{n} * (n + 1) / 2;
  case 3:
  case -3: return std::int64_t{n} * (n - 1) / 2;
  default: return 0;
  }
}

// Element (i, j) of the matrix that (S, code) stands for.
inline double element(const double* S, int code, int m, int n, int i, int j) {
  switch (code) {
  case 1: return S[i + std::int64_t{j} * m];
  case -1: return S[j + std::int64_t{i} * n];
  case 0: return i <= j ? S[packed_slot(i, j)] : S[packed_slot(j, i)];
  case 2:
  case -2: {
    const double sign = code == 2 ? 1.0 : -1.0;
    if (i == j) return 0.0;
    return i < j ? sign * S[packed_slot(i, j)] : -sign * S[packed_slot(j, i)];
  }
  case 3:
  case -3: {
    const double sign = code == 3 ? 1.0 : -1.0;
    if (i == j) return 0.0;
    return i < j ? sign * S[strict_slot(i, j)] : -sign * S[strict_slot(j, i)];
  }
  default: return 0.0;
  }
}

inline std::uint64_t bits(double x) {
  std::uint64_t u;
  std::memcpy(&u, &x, sizeof u);
  return u;
}

} // namespace talvero::test
