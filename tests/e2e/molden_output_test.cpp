// The Molden section of a report, cut out as the README says (the lines
// that begin "mos>", without the tag), is a Molden file: Open Babel reads
// the atoms of the input from it, and its orbital section holds one orbital
// per basis function with the occupations of the electrons.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

namespace molden_output_e2e {
namespace molden_output_test {

using talvero::test::ChildResult;
using talvero::test::make_temp_dir;
using talvero::test::run_command;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

TEST(MoldenOutput, SectionCutFromTheReportIsReadByOpenBabel) {
  if (run_command("command -v obabel").status != 0) GTEST_SKIP() << "obabel not installed";
  const std::string dir = make_temp_dir();
  const std::string input = write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=energy theory=hf basis=cc-pVDZ print=vectors+molden $end\n"
      "$molecule\n cartesian\n"
      " 8 0.0 0.0 0.1173\n 1 0.0 0.7572 -0.4692\n 1 0.0 -0.7572 -0.4692\n$end\n");
  const ChildResult r = run_command("basis=" + basis_dir() + " " + talvero::test::talvero_exe() +
                                    " " + input + " " + dir + "/water.out");
  ASSERT_EQ(r.status, 0) << r.out;
  // The command of the README.
  ASSERT_EQ(run_command("cd " + dir + " && sed -n 's/^mos>//p' water.out > water.molden").status,
            0);

  const ChildResult ob =
      run_command("obabel -imolden " + dir + "/water.molden -oxyz -O " + dir + "/water.xyz");
  ASSERT_EQ(ob.status, 0) << ob.out;
  std::ifstream xyz(dir + "/water.xyz");
  int n = 0;
  std::string line;
  ASSERT_TRUE(xyz >> n) << ob.out;
  ASSERT_EQ(n, 3) << ob.out;
  std::getline(xyz, line);
  std::getline(xyz, line);  // title
  const struct {
    const char* symbol;
    double x, y, z;
  } atoms[] = {{"O", 0.0, 0.0, 0.1173}, {"H", 0.0, 0.7572, -0.4692}, {"H", 0.0, -0.7572, -0.4692}};
  for (const auto& a : atoms) {
    std::string s;
    double p[3];
    ASSERT_TRUE(xyz >> s >> p[0] >> p[1] >> p[2]) << ob.out;
    EXPECT_EQ(s, a.symbol);
    EXPECT_NEAR(p[0], a.x, 1e-5);
    EXPECT_NEAR(p[1], a.y, 1e-5);
    EXPECT_NEAR(p[2], a.z, 1e-5);
  }

  // Orbitals: cc-pVDZ water has 24 spherical functions (O 3s2p1d, H 2s1p),
  // each orbital 24 coefficients; 5 doubly occupied.
  std::ifstream molden(dir + "/water.molden");
  std::string text((std::istreambuf_iterator<char>(molden)), std::istreambuf_iterator<char>());
  ASSERT_EQ(text.rfind("[Molden Format]\n", 0), 0u) << text.substr(0, 200);
  std::istringstream mo(text.substr(text.find("[MO]\n") + 5));
  int orbitals = 0, coefficients = 0;
  double electrons = 0.0;
  while (std::getline(mo, line)) {
    if (line.rfind("Sym=", 0) == 0) {
      ++orbitals;
    } else if (line.rfind("Occup=", 0) == 0) {
      electrons += std::stod(line.substr(6));
    } else if (line.find('=') == std::string::npos && !line.empty()) {
      ++coefficients;
    }
  }
  EXPECT_EQ(orbitals, 24);
  EXPECT_EQ(coefficients, 24 * 24);
  EXPECT_DOUBLE_EQ(electrons, 10.0);
}

}  // namespace molden_output_test
} // namespace
