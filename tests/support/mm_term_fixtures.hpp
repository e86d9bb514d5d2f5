// A water dimer with an "mmdata" parameter set that switches on every form
// of the coordination steps (constant, peak, saturated, exp-saturated) and
// damped angles between bond arms and between bond and near arms; with the
// full bond (ranked) and near lists, and helpers for finite differences of
// packed-Hessian kernels.
#pragma once

#include "models/mm/mm_params.hpp"
#include "models/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

namespace talvero::test {

inline const char* const mm_water_params = R"($mmdata
ta
 1 H
 8 O
fa { s ap op ae ce r0 nv } H 0.8 0 0 0 0 7.0 0  O 1.7 0 0 0 0 8.0 0
sb { si sj a o k } O 1 H 0.9 1.1 1.5 1.8 2  H 0 H 0.6 0.8 1.2 2.5 3  O 0 O 0.5 0.7 1.0 3.0 1  H 0 O 0.3 0.4 1.0 2.0 0
cb { a o m } O 1 H 1.1 1.8 2  O 0 H 0.9 2.5 2
ec { c0 c1 c2 c3 m } H 1 O 1 H 0.1 0.2 0.3 0.4 1  H 1 O 0 H 0.05 -0.1 0.2 0.15 1
$end
)";

// Reads and indexes a parameter text (the printed lines are dropped); the
// record lives on the memory stack until release().
struct mm_record {
  mmdata_rec* r = nullptr;
  explicit mm_record(const std::string& text) {
    std::FILE* f = text_file(text);
    capture_stdout([&] {
      r = mm_read_params(f, rec::mmdata);
      if (r) r = mm_params_index(r);
    });
    std::fclose(f);
  }
  ~mm_record() {
    if (r) mem(r, 0, -1);
  }
};

// Atoms, types and the symmetric bond (rank 1 for every listed bond) and
// near (every other pair) lists of a molecule.
struct mm_system {
  std::vector<double> x;
  std::vector<int> type;
  std::vector<int> bond_partner, bond_code, bond_offsets, near_partner, near_offsets;
  int n = 0;

  mm_system(std::vector<double> coords, std::vector<int> types,
            const std::vector<std::pair<int, int>>& bonds)
      : x(std::move(coords)), type(std::move(types)), n(static_cast<int>(type.size())) {
    bond_offsets.push_back(0);
    near_offsets.push_back(0);
    for (int i = 0; i < n; ++i) {
      for (int j = 0; j < n; ++j) {
        if (j == i) continue;
        bool bonded = false;
        for (auto [a, b] : bonds) bonded |= (a == i && b == j) || (a == j && b == i);
        if (bonded) {
          bond_partner.push_back(j);
          bond_code.push_back(1);
        } else {
          near_partner.push_back(j);
        }
      }
      bond_offsets.push_back(static_cast<int>(bond_partner.size()));
      near_offsets.push_back(static_cast<int>(near_partner.size()));
    }
  }
};

// Types H 0, O 1: two waters about 5.4 bohr apart.
inline mm_system mm_water_dimer() {
  return mm_system({0.0, 0.0, 0.0, 1.81, 0.0, 0.1, -0.45, 1.75, -0.05, 5.4, 0.3, 0.2, 6.0, 1.9, 0.4,
                    6.1, -1.2, -0.3},
                   {1, 0, 0, 1, 0, 0}, {{0, 1}, {0, 2}, {3, 4}, {3, 5}});
}

// Central difference (step h) of f(x) by coordinate k.
inline double mm_coordinate_difference(const std::function<double(const std::vector<double>&)>& f,
                                       std::vector<double> x, int k, double h = 1e-5) {
  x[k] += h;
  const double p = f(x);
  x[k] -= 2.0 * h;
  const double m = f(x);
  return (p - m) / (2.0 * h);
}

// Element (r, c) of a packed lower-triangular matrix.
inline double packed_at(const std::vector<double>& H, int r, int c) {
  return r >= c ? H[static_cast<std::size_t>(r) * (r + 1) / 2 + c]
                : H[static_cast<std::size_t>(c) * (c + 1) / 2 + r];
}

} // namespace talvero::test
