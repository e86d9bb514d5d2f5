// Small molecules for the model-Hessian tests (coordinates in bohr): water,
// ethanol (anti), benzene and linear carbon dioxide.
#pragma once

#include <string>
#include <vector>

namespace talvero {

// Supplies fixed geometries to the model-Hessian tests as atomic numbers z and a flat array x that
// holds three coordinates per atom in the same order.
struct test_molecule {
  std::vector<int> z;
  std::vector<double> x;
  std::string name;
  // Set for a straight molecule, which has five independent rigid-body motions instead of six.
  bool linear = false;
  int n() const { return static_cast<int>(z.size()); }
};

// Order and names both matter: some tests take entries 0 and 1 by index, and another skips the
// entry named "benzene".
inline std::vector<test_molecule> model_hessian_molecules() {
  constexpr double kBohr = 1.8897259885789233;
  // The lists below are in angstrom and are converted here, so an entry of 1.16 becomes about
  // 2.192 bohr.
  auto scaled = [](std::vector<double> x) {
    for (double& v : x) v *= kBohr;
    return x;
  };
  return {
      {{8, 1, 1},
       scaled({0, 0, 0.1173, 0, 0.7572, -0.4692, 0, -0.7572, -0.4692}),
       "water"},
      {{6, 6, 8, 1, 1, 1, 1, 1, 1},
       scaled({-1.00306706, -0.18841527, 0.0,         0.50893294,  -0.18841527, 0.0,
               0.94638292,  1.17408189,  0.0,         1.91731046,  1.18594460,  0.0,
               -1.38479310, -1.20938796, 0.0,         -1.38479310, 0.32207107,  -0.88418828,
               -1.38479310, 0.32207107,  0.88418828,  0.89241002,  -0.70897506, 0.88373516,
               0.89241002,  -0.70897506, -0.88373516}),
       "ethanol"},
      {{6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1},
       scaled({1.3914,  0.0,         0.0, 0.6957,  1.20498775,  0.0, -0.6957, 1.20498775,  0.0,
               -1.3914, 0.0,         0.0, -0.6957, -1.20498775, 0.0, 0.6957,  -1.20498775, 0.0,
               2.4716,  0.0,         0.0, 1.2358,  2.14046839,  0.0, -1.2358, 2.14046839,  0.0,
               -2.4716, 0.0,         0.0, -1.2358, -2.14046839, 0.0, 1.2358,  -2.14046839, 0.0}),
       "benzene"},
      {{8, 6, 8}, scaled({0.3, -0.2, -1.16, 0.3, -0.2, 0.0, 0.3, -0.2, 1.16}), "carbon dioxide",
       true},
  };
}

} // namespace talvero
