// Theory NDDO1 through the job input with a small hand-written data file of
// fitted hydrogen terms: the progress lines, the populations, the energy
// section, the analytic gradient against central differences of the
// printed energy, an optimisation, and the refusals of bad input.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

// Fitted terms of a hydrogen pair (no physical parameter set: smooth
// functions of the distance chosen for the tests).
const char* const kData = R"($nddo
 eq=0 df=0 vo=0 bf=0 nr=2,0 s=2
 atom=1 L=0 ne=1 E0=-0.45
$end
$basis
1 0
 2 1 -0.5
 1.3 0.45
 0.25 0.65
$end
$nddo1
 atom=1 foo=-0.5 goooo=0.6
$end
$nddo2
 atom=1,1
 eij: n=1 a=1.0 c=0.3
 sooij: n=2 a=0.6 c=0.9,0.1
 fooij: n=2 a=0.7 c=-0.5,0.05
 fooii: n=1 a=0.8 c=-0.3
 gooooiijj: n=1 a=0.5 m=1 q=0.9 c=0.05
$end
)";

std::string run_line(const std::string& input) {
  return "env -u basis " + talvero::test::talvero_exe() + " " + input;
}

std::string input(const std::string& task, const std::string& atoms, const std::string& extra = "") {
  const std::string library = write_temp_file(kData, "nddo.dat");
  return write_temp_file("$system memory=300 disk=-200 $end\n$control task=" + task +
                         " theory=nddo1 basis=" + library + extra + " $end\n" +
                         "$molecule units=b\n cartesian\n" + atoms + "$end\n");
}

double energy_of(const std::string& out) {
  const std::size_t at = out.find("eng> E=");
  return at == std::string::npos ? NAN : std::stod(out.substr(at + 7));
}

const std::string kChain = " 1 0 0 0\n 1 0.1 0.2 1.45\n 1 -0.2 0.1 2.9\n 1 0.3 -0.1 4.4\n";

TEST(NddoJob, EnergyGradientAndOptimisationOfHydrogenChains) {
  const ChildResult e = run_command(run_line(input("energy", kChain, " print=energy")));
  ASSERT_EQ(e.status, 0) << e.out;
  EXPECT_NE(e.out.find("\n Natom=4\n Na=2 Nb=2 Nf=4+0 NH=10 NR=55\n"), std::string::npos) << e.out;
  EXPECT_NE(e.out.find(" it=  0: E="), std::string::npos);
  EXPECT_NE(e.out.find(" pop:\n"), std::string::npos);
  EXPECT_NE(e.out.find(" bond:\n"), std::string::npos);

  const ChildResult g = run_command(run_line(input("gradient", kChain, " print=energy")));
  ASSERT_EQ(g.status, 0) << g.out;
  const std::size_t at = g.out.find("eng> G=");
  ASSERT_NE(at, std::string::npos) << g.out;
  const double gz1 = [&] {
    // Atom 2, z: the sixth gradient value.
    std::string rest = g.out.substr(at + 7);
    double v[6];
    std::size_t used = 0;
    for (double& x : v) {
      while (rest[used] == ' ' || rest[used] == '\n' || rest.compare(used, 4, "eng>") == 0)
        used += rest.compare(used, 4, "eng>") == 0 ? 4 : 1;
      std::size_t k = 0;
      x = std::stod(rest.substr(used), &k);
      used += k;
    }
    return v[5];
  }();
  auto chain_with = [&](double dz) {
    char line[64];
    std::snprintf(line, sizeof line, " 1 0.1 0.2 %.6f\n", 1.45 + dz);
    return " 1 0 0 0\n" + std::string(line) + " 1 -0.2 0.1 2.9\n 1 0.3 -0.1 4.4\n";
  };
  const double ep = energy_of(run_command(run_line(input("energy", chain_with(1e-3), " print=energy"))).out);
  const double em = energy_of(run_command(run_line(input("energy", chain_with(-1e-3), " print=energy"))).out);
  EXPECT_NEAR(gz1, (ep - em) / 2e-3, 1e-5);

  const ChildResult o = run_command(run_line(input("optimize", " 1 0 0 0\n 1 0 0 1.6\n")));
  ASSERT_EQ(o.status, 0) << o.out;
}

TEST(NddoJob, BadInputStops) {
  // Odd electron count for a singlet; an element the file does not hold.
  const ChildResult odd = run_command(run_line(input("energy", " 1 0 0 0\n 1 0 0 1.4\n 1 0 0 2.8\n")));
  EXPECT_EQ(odd.status, 1) << odd.out;
  EXPECT_NE(odd.out.find("multiplicit"), std::string::npos) << odd.out;
  const ChildResult missing = run_command(run_line(input("energy", " 1 0 0 0\n 6 0 0 2.0\n")));
  EXPECT_EQ(missing.status, 1) << missing.out;
}

} // namespace
