// End-to-end runs of CCD&MP2 for water, every electron correlated, with a
// basis library whose orbital group holds 6-31G* (set BIG) and STO-3G (set
// SMALL), built from the shipped libraries. With the second basis equal to
// the orbital basis the method is CCD: the water-631gs-sph-ccd row of
// values2.tsv (psi4 1.3.2 run as a black box). With STO-3G as the second
// basis the MP2 start is the MP2 of the large basis (water-631gs-sph-mp2 of
// values.tsv less the SCF energy of the run), and the energy does not
// depend on the process count; without iterations the energy is that MP2.
// Settings the solver cannot take stop it.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>

namespace dual_basis_e2e {
namespace dual_basis_test {

using talvero::test::ChildResult;
using talvero::test::make_temp_dir;
using talvero::test::mpiexec_exe;
using talvero::test::talvero_exe;
using talvero::test::run_command;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

constexpr double kMp2Sph631gs = -76.19533765585399; // water-631gs-sph-mp2
constexpr double kCcdSph631gs = -76.20376173226897; // water-631gs-sph-ccd

// A library directory with the file DUAL: sets BIG (default) and SMALL.
const std::string& library() {
  static const std::string dir = [] {
    const std::string d = make_temp_dir();
    std::ofstream f(d + "/DUAL");
    f << "$basis\n default = BIG\n set = BIG\n"
      << orbital_blocks("6-31G*") << " set = SMALL\n"
      << orbital_blocks("STO-3G") << "$end\n";
    return d;
  }();
  return dir;
}

ChildResult run_dual(const std::string& sets, int np = 1, const std::string& ci = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=CCD&MP2 basis=DUAL $end\n"
    << "$scf convergence=1e-9 core=0,0 $end\n"
    << "$integral cutij=1e-14 $end\n";
  if (!ci.empty()) s << "$ci " << ci << " $end\n";
  s << molecule_group(kWater, 1, sets);
  const std::string input = write_temp_file(s.str());
  std::string line = "basis=" + library() + " ";
  if (np > 1) line += mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return run_command(line + talvero_exe() + " " + input);
}

TEST(DualBasis, EqualBasesGiveCcd) {
  const ChildResult r = run_dual("BIG&BIG");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NEAR(energy(r.out), kCcdSph631gs, 1e-8);
}

TEST(DualBasis, SmallSecondBasisStartsFromTheLargeBasisMp2OnTwoProcesses) {
  const ChildResult one = run_dual("BIG&SMALL");
  const ChildResult two = run_dual("BIG&SMALL", 2);
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  EXPECT_NE(one.out.find("Nc=0 No=5 Nv=2+11 N=18,7"), std::string::npos) << one.out;
  const double scf = number_after(one.out, "SCF Total Energy = +(\\S+)");
  const double e2 = number_after(one.out, "E\\(2\\) += *(\\S+)");
  EXPECT_NEAR(scf + e2, kMp2Sph631gs, 2e-9); // both printed to ten decimals
  const double e = energy(one.out);
  EXPECT_NEAR(energy(two.out), e, 1e-10);
  // The CCD terms in the spanned virtuals move the energy away from MP2.
  EXPECT_GT(std::fabs(e - kMp2Sph631gs), 1e-3);
}

// A DIIS history of no vectors stops before the solver with a message and
// no energy.
TEST(DualBasis, StopsForSettingsThatDoNotFit) {
  const ChildResult r = run_dual("BIG&SMALL", 1, "ndiis=0");
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("*** error in '$ci' reading variable 'ndiis'\n 'ndiis' (value 1) takes 1 to 8, not 0"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
}

// An iteration limit of 0 or less gives the MP2 start alone: the MP2
// energy of the large basis (water-631gs-sph-mp2).
TEST(DualBasis, NoIterationsGiveTheLargeBasisMp2) {
  for (const char* ci : {"iterations=0", "iterations=-2"}) {
    const ChildResult r = run_dual("BIG&SMALL", 1, ci);
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), kMp2Sph631gs, 2e-9) << r.out;
    EXPECT_EQ(r.out.find(" it.  0:"), std::string::npos) << r.out;
  }
}

}  // namespace dual_basis_test
} // namespace dual_basis_e2e
