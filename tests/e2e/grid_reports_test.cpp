// Grid reports of the property report in a Kohn-Sham run of water: the
// atomic partitions of the fitted density (print option CHARGES) and the
// box cover of the atomic spheres (TEST_GRID2); CHARGES after Hartree-Fock,
// which keeps no fitted density, stops clearly.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace grid_reports_e2e {
namespace grid_reports_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string water_input(const std::string& theory, const std::string& print) {
  std::ostringstream s;
  s.precision(17);
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=cc-pVDZ print=" << print << " $end\n"
    << "$scf convergence=1e-7 $end\n"
    << "$molecule units=b\n cartesian\n";
  for (const Atom& a : kWater)
    s << " " << a.z << " " << a.x / kBohrAngstrom << " " << a.y / kBohrAngstrom << " "
      << a.z_ / kBohrAngstrom << "\n";
  s << "$end\n";
  return write_temp_file(s.str());
}

TEST(GridReports, WaterChargesAndBoxCover) {
  const ChildResult r = run(water_input("dft", "charges+test_grid2"));
  ASSERT_EQ(r.status, 0) << r.out;
  // Partitions: one line per atom, charges adding up to zero, no spin, ten
  // electrons, the two hydrogens alike.
  std::smatch m;
  ASSERT_TRUE(std::regex_search(
      r.out, m,
      std::regex("\n Atomic partitions of the density:\n   atom    charge    spin\n"
                 "   1  O  +(\\S+) +(\\S+)\n   2  H +(\\S+) +(\\S+)\n   3  H +(\\S+) +(\\S+)\n"
                 "  total +(\\S+) +(\\S+)\n")))
      << r.out;
  std::vector<double> v;
  for (int k = 1; k <= 8; ++k) v.push_back(std::stod(m[k]));
  EXPECT_LT(v[0], -0.1);
  EXPECT_GT(v[2], 0.05);
  EXPECT_NEAR(v[2], v[4], 2e-4);
  EXPECT_NEAR(v[0] + v[2] + v[4], 0.0, 2e-3);
  EXPECT_NEAR(v[6], 10.0, 2e-3);
  for (int k : {1, 3, 5, 7}) EXPECT_EQ(v[k], 0.0);

  // Box cover: the radii, the counts and a listing of the atoms and M boxes.
  const std::size_t ra = r.out.find("ra:\n");
  ASSERT_NE(ra, std::string::npos) << r.out;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\n L=(\\d+) M=(\\d+)\n"))) << r.out;
  const int L = std::stoi(m[1]), M = std::stoi(m[2]);
  EXPECT_GT(L, M);
  EXPECT_GT(M, 3);
  const std::size_t list = r.out.find("\n Atomic Coordinates:\n", ra);
  ASSERT_NE(list, std::string::npos);
  const std::size_t end = r.out.find("\n #\n", list);
  ASSERT_NE(end, std::string::npos);
  std::istringstream lines(r.out.substr(list + 22, end - list - 22));
  std::string line;
  int atoms = 0, boxes = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("0 ", 0) == 0)
      ++boxes;
    else
      ++atoms;
  }
  EXPECT_EQ(atoms, 3);
  EXPECT_EQ(boxes, M);
}

// The options that integrate the fitted density or work on the grid of a
// density-functional run stop after Hartree-Fock, which has neither, with
// a line naming the option and the theory (and no energy section).
TEST(GridReports, ChargesAfterHartreeFockStopClearly) {
  const struct {
    const char* print;
    const char* line;
  } cases[] = {
      {"charges",
       "\n print option CHARGES partitions the fitted density of a density-functional run;"
       " theory HF has none (CHARGE_N partitions the orbital-basis density)\n"},
      {"d2exc",
       "\n print option D2EXC expands the functional of the fitted density on the grid of a"
       " density-functional run; theory HF has none\n"},
      {"d2excnn",
       "\n print option D2EXCNN expands the functional of the density on the grid of a"
       " density-functional run; theory HF has none\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.print);
    const ChildResult r = run(water_input("hf", c.print));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.line), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

}  // namespace grid_reports_test
} // namespace
