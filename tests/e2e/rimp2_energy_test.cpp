// End-to-end RI-MP2 energies: the fit set of the molecule serves both the
// RI-HF reference and the fitted pair integrals; against the density-fitted
// MP2 of an established program (psi4 1.3.2, run as a black box with the
// same set for its SCF and MP2 fits, all electrons or frozen core), the same
// energies on several processes, and the stops of what is not available.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace rimp2_energy_e2e {
namespace rimp2_energy_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const Geometry& g, int mult, const std::string& set, const std::string& scf,
                  const std::string& integral = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=rimp2 basis=cc-pVDZ $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 invert=0 " << integral << " $end\n"
    << molecule_group(g, mult, "cc-pVDZ&" + set);
  return write_temp_file(s.str());
}

double e2_of(const std::string& out) { return number_after(out, "\n E2   = *(\\S+)\n"); }

TEST(RiMp2Energy, AgainstReferenceProgram) {
  struct Case {
    const char* name;
    const Geometry* g;
    int mult;
    const char* set;
    const char* scf;
    double e2, total;
    int np;
  } cases[] = {
      {"water cc-pVDZ-RI", &kWater, 1, "cc-pVDZ-RI", "core=0", -0.20397240556226934,
       -76.23182202333054, 1},
      {"water cc-pVDZ-RI frozen core", &kWater, 1, "cc-pVDZ-RI", "", -0.20163515762469636,
       -76.22948477539296, 2},
      {"water cc-pVDZ-JKFIT", &kWater, 1, "cc-pVDZ-JKFIT", "core=0", -0.20396066927236323,
       -76.23071180979457, 3},
      {"OH unrestricted", &kHydroxyl, 2, "cc-pVDZ-RI", "core=0 restrict=0",
       -0.15098520468146914, -75.54592530913735, 1},
      {"OH unrestricted frozen core", &kHydroxyl, 2, "cc-pVDZ-RI", "restrict=0",
       -0.1489623418071249, -75.54390244626299, 2},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(input(*c.g, c.mult, c.set, c.scf), c.np);
    ASSERT_EQ(r.status, 0) << c.name << "\n" << r.out;
    EXPECT_NEAR(e2_of(r.out), c.e2, 1e-7) << c.name;
    EXPECT_NEAR(energy(r.out), c.total, 1e-7) << c.name;
  }
}

// Spin parts of the closed shell: E2aa is half the same-spin energy, E2ab
// the opposite-spin one; the same on one and four processes.
TEST(RiMp2Energy, SpinPartsOnSeveralProcesses) {
  const std::string in = input(kWater, 1, "cc-pVDZ-RI", "core=0");
  for (int np : {1, 4}) {
    const ChildResult r = run(in, np);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(2.0 * number_after(r.out, "\n E2aa = *(\\S+)\n"), -0.05157667252110415, 1e-7)
        << np;
    EXPECT_NEAR(number_after(r.out, "\n E2ab = *(\\S+)\n"), -0.1523957330411652, 1e-7) << np;
  }
}

// RI-MP2 with the occupied orbitals of an expansion functional: without
// expansion terms it is RI-MP2; the coefficient derivatives agree with the
// central differences printed beside them (closed shell on two processes,
// unrestricted).
TEST(RiMp2Energy, DensityFunctionalVariants) {
  std::string in = input(kWater, 1, "cc-pVDZ-RI", "core=0");
  std::string text = talvero::test::read_file(in);
  text.replace(text.find("theory=rimp2"), 12, "theory=rimp2df");
  ChildResult r = run(write_temp_file(text));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -76.23182202333054, 1e-7);
  // A restricted open shell in the unrestricted form over its semicanonical
  // orbitals: the doubles part of the density-fitted restricted open-shell
  // MP2 of psi4 1.3.2 (black box: reference rohf, scf_type df, mp2_type df,
  // df_basis_scf = df_basis_mp2 = cc-pVDZ-RI, all electrons: reference
  // -75.39110396163029, same-spin -0.0369897237850971, opposite-spin
  // -0.1152297172247722), on two processes.
  text = talvero::test::read_file(input(kHydroxyl, 2, "cc-pVDZ-RI", "core=0 restrict=1"));
  text.replace(text.find("theory=rimp2"), 12, "theory=rimp2df");
  r = run(write_temp_file(text), 2);
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), -75.39110396163029 - 0.0369897237850971 - 0.1152297172247722,
              1e-8);
  struct Case {
    const Geometry* g;
    int mult;
    const char* scf;
    const char* dft;
    int count, np;
  } cases[] = {
      {&kWater, 1, "core=0",
       "functional=VGGA n=2,2,2 p=0.5,0.4,0.3,0.2,0.1,0.05,0.3,0.2,0.1,0.1", 10, 2},
      {&kHydroxyl, 2, "core=0 restrict=0", "functional=VGGA n=1,1,1 p=0.5,0.4,0.3", 3, 1},
  };
  for (const Case& c : cases) {
    text = talvero::test::read_file(input(*c.g, c.mult, "cc-pVDZ-RI", c.scf));
    text.replace(text.find("theory=rimp2"), 12, "theory=rimp2df_param");
    text.replace(text.find("$integral"), 0, std::string("$dft ") + c.dft + " $end\n");
    r = run(write_temp_file(text), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::regex line(" g\\( *(\\d+)\\)= *(\\S+), *(\\S+)\n");
    int lines = 0;
    for (auto it = std::sregex_iterator(r.out.begin(), r.out.end(), line);
         it != std::sregex_iterator(); ++it, ++lines)
      EXPECT_LT(std::fabs(std::stod((*it)[3])), 1e-7) << (*it)[0];
    EXPECT_EQ(lines, c.count);
    EXPECT_LT(number_after(r.out, "\nPT2>E=(\\S+)\n"), -0.1);
  }
}

// The integral-direct RI-MP2 (direct=1) recomputes the three-centre
// integrals instead of building the fitted tensor (whose build prints the
// "sparsity=" line) and gives the stored route's energies, closed shell and
// unrestricted, on one, two and four processes.
TEST(RiMp2Energy, IntegralDirectEqualsStored) {
  struct Case {
    const Geometry* g;
    int mult;
    const char* scf;
    int np;
  } cases[] = {{&kWater, 1, "", 1}, {&kWater, 1, "", 2}, {&kWater, 1, "", 4},
               {&kHydroxyl, 2, "restrict=0", 2}};
  for (const Case& c : cases) {
    const std::string stored_in = input(*c.g, c.mult, "cc-pVDZ-RI", c.scf),
                      direct_in = input(*c.g, c.mult, "cc-pVDZ-RI", c.scf, "direct=1");
    // On one process both runs side by side on the two reserved cores.
    const std::vector<ChildResult> both =
        c.np == 1 ? run_together({stored_in, direct_in})
                  : std::vector<ChildResult>{run(stored_in, c.np), run(direct_in, c.np)};
    const ChildResult &stored = both[0], &direct = both[1];
    ASSERT_EQ(stored.status, 0) << stored.out;
    ASSERT_EQ(direct.status, 0) << direct.out;
    EXPECT_NE(stored.out.find("sparsity="), std::string::npos);
    EXPECT_EQ(direct.out.find("sparsity="), std::string::npos) << direct.out;
    EXPECT_NEAR(energy(direct.out), energy(stored.out), 1e-10) << c.np;
    EXPECT_NEAR(e2_of(direct.out), e2_of(stored.out), 1e-8) << c.np;
  }
}

TEST(RiMp2Energy, StopsWhatIsNotAvailable) {
  // A restricted open shell says so and fails instead of ending silently.
  ChildResult r = run(input(kHydroxyl, 2, "cc-pVDZ-RI", "restrict=1"));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("restricted open-shell reference is not supported"), std::string::npos)
      << r.out;
  // The gradient of the variant with a density functional.
  std::string text = talvero::test::read_file(input(kWater, 1, "cc-pVDZ-RI", ""));
  text.replace(text.find("task=energy"), 11, "task=gradient");
  text.replace(text.find("theory=rimp2"), 12, "theory=rimp2df");
  r = run(write_temp_file(text));
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("analytic derivatives for RIMP2DF: RI-MP2 over the orbitals of a density"
                       " functional gives energies (task=energy); theory=rimp2 has gradients"),
            std::string::npos)
      << r.out;
}

}  // namespace rimp2_energy_test
} // namespace
