// The free-atom MBF analysis of the post-SCF report (print option M0BF):
// the run ends normally under the analysis's own heading; after the
// alignments every occupied orbital overlaps only the MBFs up to its own
// position (a lower-triangular overlap block with non-negative pivots and
// rows no longer than 1), and in a minimal basis, where the MBFs span the
// AO space, the block is the identity.
#include "energy_job_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::test::e2e {
namespace mbf_m0bf_test {

// The rows of the matrix printed after the last line equal to label.
std::vector<std::vector<double>> last_block(const std::string& out, const std::string& label) {
  std::vector<std::vector<double>> rows;
  const std::size_t at = out.rfind("\n" + label + "\n");
  if (at == std::string::npos) return rows;
  std::istringstream in(out.substr(at + label.size() + 2));
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::vector<double> row;
    double x;
    while (ls >> x) row.push_back(x);
    if (row.empty() || !ls.eof()) break;
    rows.push_back(row);
  }
  return rows;
}

TEST(MbfM0bf, WaterOccupiedOrbitalsAlignWithTheMbfs) {
  struct Case {
    const char* basis;
    int n;
    bool spans;
  };
  for (const Case& c : {Case{"STO-3G", 7, true}, Case{"6-31G", 13, false}}) {
    const std::string in = write_temp_file(
        "$system memory=64 disk=-64 $end\n$control\n task=energy\n theory=hf\n basis=" +
        std::string(c.basis) + "\n print=M0BF\n$end\n$scf convergence=1e-10 $end\n" +
        molecule_group(kWater, 1));
    const ChildResult r = run(in);
    ASSERT_EQ(r.status, 0) << c.basis << "\n" << r.out;
    const std::string heading = " M0BF: Nc=1 No=6 Na=5 Nb=5 N=" + std::to_string(c.n) + "\n";
    EXPECT_NE(r.out.find(heading), std::string::npos) << c.basis << "\n" << r.out;
    EXPECT_EQ(r.out.find(" MoBF:"), std::string::npos) << c.basis;
    EXPECT_NE(r.out.find("Total energy"), std::string::npos) << c.basis;
    // Core orbital against the MBFs after the core alignment: the unit row.
    const auto scm = last_block(r.out, "Scm:");
    ASSERT_EQ(scm.size(), 1u) << c.basis;
    ASSERT_EQ(scm[0].size(), 7u) << c.basis;
    const auto som = last_block(r.out, "Som:");
    ASSERT_EQ(som.size(), 5u) << c.basis;
    for (int i = 0; i < 5; ++i) {
      ASSERT_EQ(som[i].size(), 7u) << c.basis;
      double norm = 0.0;
      for (int j = 0; j < 7; ++j) {
        norm += som[i][j] * som[i][j];
        if (j > i) {
          EXPECT_LE(std::fabs(som[i][j]), 1e-7) << c.basis << " " << i << "," << j;
        }
        if (c.spans) {
          EXPECT_NEAR(som[i][j], i == j ? 1.0 : 0.0, 2e-8) << c.basis;
        }
      }
      EXPECT_GE(som[i][i], 0.0) << c.basis;
      EXPECT_LE(norm, 1.0 + 1e-7) << c.basis;
    }
    if (c.spans) {
      EXPECT_NEAR(scm[0][0], 1.0, 2e-8);
    }
    // Remaining MBFs against the virtual orbitals: (M - Na) rows.
    const auto smv = last_block(r.out, "Smv:");
    EXPECT_EQ(smv.size(), 2u) << c.basis;
    for (const auto& row : smv) EXPECT_EQ(row.size(), static_cast<std::size_t>(c.n - 5)) << c.basis;
  }
}

} // namespace mbf_m0bf_test
} // namespace talvero::test::e2e
