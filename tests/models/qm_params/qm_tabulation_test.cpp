// Tabulation files of the QM pair functions: which files are written for
// which element pairs, the grid, the molecule distances, and values against
// closed forms.
#include "models/qm_params/qm_tabulation.hpp"
#include "molecule/molecule_record.hpp"
#include "qm_sections.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace qm_tabulation_test {

// The lines of a file as (distance, value) pairs.
std::vector<std::pair<double, double>> table(const std::string& path) {
  std::vector<std::pair<double, double>> rows;
  std::istringstream in(test::read_file(path));
  double r = 0, v = 0;
  while (in >> r >> v) rows.emplace_back(r, v);
  return rows;
}

double tang_toennies9(double y) {
  double sum = 0, term = 1;
  for (int k = 0; k <= 9; ++k) sum += term, term *= y / (k + 1);
  return 1 - std::exp(-y) * sum;
}

} // namespace qm_tabulation_test

class QmTabulation : public ::testing::Test {
 protected:
  void SetUp() override { test::init_runtime(); }
};

// C, two H and an O (an element without an entry) in one molecule.
TEST_F(QmTabulation, FilesPerElementPairWithGridAndMoleculeDistances) {
  std::string section = test::QM_HC_SECTION;
  section.insert(section.rfind("$end"), "ag6 1 0 2.0 1.5\nag6 6 0 3.0 1.2\nag6 6 1 0.0 1.0\n");
  qmdata_rec* q = test::qm_section_set(section);
  double xyz[12] = {0, 0, 0, 2.0, 0, 0, 0, 2.3, 0, 0, 0, 3.0};
  int z[4] = {6, 1, 1, 8};
  molecule_rec mol{};
  mol.natom = 4;
  mol.coords = xyz;
  mol.z = z;
  const molecule_rec* list[1] = {&mol};
  const std::string dir = test::make_temp_dir();
  const std::filesystem::path here = std::filesystem::current_path();
  std::filesystem::current_path(dir);
  const std::string out = test::capture_stdout([&] { qm_write_tabulations(q, list, 1); });
  std::filesystem::current_path(here);
  EXPECT_EQ(out, "\n Nrr=6\n atoms  1, 1 Nrr=1\n atoms  1, 6 Nrr=2\n atoms  1, 8 Nrr=2\n atoms  6, 8 Nrr=1\n");

  std::vector<std::string> names;
  for (const auto& f : std::filesystem::directory_iterator(dir)) names.push_back(f.path().filename().string());
  auto has = [&](const std::string& n) { return std::find(names.begin(), names.end(), n) != names.end(); };
  for (const std::string& n : names) {
    EXPECT_EQ(n.find("0606"), std::string::npos) << n;  // no C-C pair
    EXPECT_EQ(n.find("08"), std::string::npos) << n;    // O has no entry
  }
  for (const char* n : {"fb_0106_000_n.dat", "fb_0106_010_m.dat", "fb_0101_000_n.dat", "gb_0106_0000000_n.dat",
                        "g6_0106_00_n.dat", "g6_0101_00_m.dat"})
    EXPECT_TRUE(has(n)) << n;
  EXPECT_FALSE(has("g6_0106_01_n.dat"));  // a zero coefficient product

  const auto g6 = qm_tabulation_test::table(dir + "/g6_0106_00_n.dat");
  ASSERT_EQ(g6.size(), 250u);
  EXPECT_DOUBLE_EQ(g6[248].first, 311.25);
  EXPECT_DOUBLE_EQ(g6[249].first, 625.0);
  const double b = 2 * 1.5 * 1.2 / 2.7, rc = 2.2 + 2.8;
  for (const auto& [r, v] : g6)
    if (r > 0.5 && r < 0.75 * rc) {
      EXPECT_NEAR(v, 6.0 / std::pow(r, 6) * qm_tabulation_test::tang_toennies9(b * r), 2e-8) << r;
    }
  const auto m = qm_tabulation_test::table(dir + "/g6_0106_00_m.dat");
  ASSERT_EQ(m.size(), 2u);
  EXPECT_DOUBLE_EQ(m[0].first, 2.0);
  EXPECT_DOUBLE_EQ(m[1].first, 2.3);
  EXPECT_NEAR(m[1].second, 6.0 / std::pow(2.3, 6) * qm_tabulation_test::tang_toennies9(b * 2.3), 2e-8);

  // Beyond the cut-off the fb functions vanish and the Coulomb term is 1/r.
  for (const auto& [r, v] : qm_tabulation_test::table(dir + "/fb_0106_010_n.dat"))
    if (r >= rc) {
      EXPECT_EQ(v, 0.0) << r;
    }
  for (const auto& [r, v] : qm_tabulation_test::table(dir + "/gb_0106_0000000_n.dat"))
    if (r >= rc) {
      EXPECT_NEAR(v, 1.0 / r, 1e-8) << r;
    }
  mem(q, 0, -1);
}

} // namespace talvero
