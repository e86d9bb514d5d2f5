// Atom-pair patterns of the QM model's sparse paths built from dense
// boolean matrices (row r lists the columns whose entry is true), and random
// boolean matrices of a given fill, for the pattern tests.
#pragma once

#include "models/qm_model/qm_sparse_blocks.hpp"

#include <random>
#include <vector>

namespace talvero::test {

using bool_matrix = std::vector<std::vector<bool>>;

// A pattern that owns its column and row-offset lists.
struct owned_pattern {
  std::vector<int> columns, rows;
  qm_pair_pattern view() const {
    return {columns.data(), rows.data(), static_cast<int>(rows.size()) - 1};
  }
};

inline owned_pattern pattern_of(const bool_matrix& d) {
  owned_pattern p;
  p.rows.push_back(0);
  for (const auto& row : d) {
    for (std::size_t j = 0; j < row.size(); ++j)
      if (row[j]) p.columns.push_back(static_cast<int>(j));
    p.rows.push_back(static_cast<int>(p.columns.size()));
  }
  return p;
}

// Each entry true with probability keep.
inline bool_matrix random_bool_matrix(int nrow, int ncol, unsigned seed, double keep) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(0.0, 1.0);
  bool_matrix d(nrow, std::vector<bool>(ncol, false));
  for (auto& row : d)
    for (int j = 0; j < ncol; ++j) row[j] = u(rng) < keep;
  return d;
}

} // namespace talvero::test
