// Pair reference curves: the frozen-atom energy of a lone hydrogen against
// its closed form h + (11|11)/4 (half an electron of each spin in the 1s
// function), the five curve files of a homonuclear pair (two distinct "h-"
// files) with 80 points starting at the given shift, the interaction
// energy vanishing at long range, and the (ii|jj) curve tending to the
// Coulomb energy 1/R of the two unit charges.
#include "models/nddo_fit/pair_curves.hpp"

#include "models/nddo_gaussian/gauss_eri.hpp"
#include "models/nddo_gaussian/gauss_one_electron.hpp"
#include "models/nddo_gaussian/gauss_potential.hpp"
#include "nddo_gauss_elements.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace talvero {
namespace pair_curves_test {
namespace {

using Vec = std::vector<double>;

std::vector<Vec> read_rows(const std::string& path) {
  std::vector<Vec> rows;
  std::FILE* f = std::fopen(path.c_str(), "r");
  if (!f) return rows;
  char line[4096];
  while (std::fgets(line, sizeof line, f)) {
    Vec row;
    char* p = line;
    char* end = nullptr;
    for (double x = std::strtod(p, &end); end != p; x = std::strtod(p, &end)) {
      row.push_back(x);
      p = end;
    }
    rows.push_back(row);
  }
  std::fclose(f);
  return rows;
}

TEST(NddoPairCurves, FrozenHydrogenEnergyIsItsClosedForm) {
  test::init_runtime(32, 8);
  const auto el = test::nddo_gauss_elements();
  const nddo_atom_type_rec* h = el.H.get();
  const double origin[3] = {0, 0, 0};
  double S = 0.0, T = 0.0, V = 0.0, J = 0.0;
  nddo_gauss_overlap_matrix(&S, origin, &h, 1, 0);
  nddo_gauss_kinetic_matrix(&T, origin, &h, 1, 0);
  nddo_gauss_potential_matrix(&V, origin, &h, 1, 0);
  nddo_eri_full_packed(&J, origin, &h, 1, 0);
  // In the orthonormalised function (1s / sqrt(S)).
  const double expected = (T + V) / S + J / (4.0 * S * S);
  EXPECT_NEAR(nddo_frozen_atoms_energy(nullptr, nullptr, origin, &h, 1), expected, 1e-10);
}

TEST(NddoPairCurves, HomonuclearPairWritesFiveFilesAndTheTails) {
  test::init_runtime(64, 8);
  const auto el = test::nddo_gauss_elements();
  nddo_atom_type_rec H = *el.H;
  H.Lv = -1;
  H.nv = 0;
  const std::string dir = test::make_temp_dir();
  const double r0 = 0.5;
  nddo_pair_curve_fit(H, H, r0, dir);
  const std::vector<std::string> names = {"e-01-01.dat", "h-01-01.dat", "h-01-01-b.dat",
                                          "f-01-01.dat", "v-01-01.dat"};
  std::vector<std::vector<Vec>> files;
  for (const std::string& n : names) {
    files.push_back(read_rows(dir + "/" + n));
    ASSERT_EQ(files.back().size(), 80u) << n;
    for (const Vec& row : files.back()) ASSERT_EQ(row.size(), 2u) << n; // R and one term
  }
  const std::vector<Vec>& e = files[0];
  const std::vector<Vec>& v = files[4];
  EXPECT_NEAR(e[0][0], r0, 1e-4);          // the first distance is the shift
  EXPECT_NEAR(e[79][0], r0 + 33.0821, 1e-4);
  EXPECT_NEAR(e[79][1], 0.0, 1e-8);        // neutral atoms far apart
  EXPECT_GT(std::fabs(e[10][1]), 1e-3);    // and not at short range
  EXPECT_NEAR(v[79][1], 1.0 / v[79][0], 1e-8);
  // The two atoms of the pair see the same field.
  for (int i = 0; i < 80; i += 9) EXPECT_NEAR(files[1][i][1], files[2][i][1], 1e-12) << i;
}

} // namespace
} // namespace pair_curves_test
} // namespace talvero
