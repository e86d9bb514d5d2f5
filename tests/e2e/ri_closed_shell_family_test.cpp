// End-to-end runs of the density-fitted closed-shell MP, CI and CC words
// (RIMP3 ... RICCSD) over water, all electrons correlated: with a fit set
// that is large for the basis (STO-3G with cc-pVDZ-JKFIT) every word stays
// close to the conventional word (the rows water-sto3g-mp3, -cisd, -ccd and
// -ccsd of values2.tsv, psi4 1.3.2 run as a black box; the conventional
// MP4D, MP4DQ, MP4SDQ, MP4SDTQ and CID of this program over the exact
// integrals), and closer than with a small fit set; RICCSD of water cc-pVDZ
// near the conventional CCSD row of values.tsv; the second-order part of
// RIMP3 is the RI-MP2 energy of the same fit set; for two electrons RICCSD
// equals RICISD and RICCD equals RICID; one and two processes give the same energies; and
// the run stops with a message for what the driver does not take.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>

namespace ri_closed_shell_family_e2e {
namespace ri_closed_shell_family_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& basis, const std::string& fit,
                  const std::string& scf = "core=0", const std::string& ci = "",
                  const std::string& task = "energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 " << scf << " $end\n"
    << "$integral cutij=1e-14 invert=0 $end\n";
  if (!ci.empty()) s << "$ci " << ci << " $end\n";
  s << molecule_group(kWater, 1, fit.empty() ? "" : basis + "&" + fit);
  return write_temp_file(s.str());
}

double ri_energy(const std::string& theory, const std::string& fit, int np = 1) {
  const ChildResult r = run(input(theory, "STO-3G", fit), np);
  EXPECT_EQ(r.status, 0) << theory << "\n" << r.out;
  return energy(r.out);
}

TEST(RiClosedShellFamily, WaterNearTheConventionalWordsWithALargeFitSet) {
  struct Case {
    const char* ri;
    const char* conventional;
    double peer; // the conventional total of the reference table, or 0: run it here
  } cases[] = {
      {"RIMP3", "MP3", -75.00817545440607},  {"RIMP4D", "MP4D", 0.0},
      {"RIMP4DQ", "MP4DQ", 0.0},             {"RIMP4SDQ", "MP4SDQ", 0.0},
      {"RIMP4SDTQ", "MP4SDTQ", 0.0},
      {"RICID", "CID", 0.0},                 {"RICISD", "CISD", -75.01187316974816},
      {"RICCD", "CCD", -75.01221377044861},  {"RICCSD", "CCSD", -75.01246170161727},
  };
  for (const Case& c : cases) {
    double conventional = c.peer;
    if (conventional == 0.0) {
      const ChildResult r = run(input(c.conventional, "STO-3G", ""));
      ASSERT_EQ(r.status, 0) << r.out;
      conventional = energy(r.out);
    }
    const double large = ri_energy(c.ri, "cc-pVDZ-JKFIT");
    EXPECT_NEAR(large, conventional, 5e-5) << c.ri;
    if (std::string(c.ri) == "RICCSD") {
      const double small = ri_energy(c.ri, "def2-SVP-RI");
      EXPECT_GT(std::fabs(small - conventional), 10.0 * std::fabs(large - conventional));
    }
  }
}

// RICCSD of water cc-pVDZ against the conventional CCSD row of values.tsv
// (water-ccpvdz-ccsd, psi4 1.3.2): with cc-pVDZ-JKFIT serving reference and
// correlation the total is within 1e-4; with cc-pVDZ-RI (a set made for the
// correlation, not for the reference) the correlation energy is within 2e-4.
TEST(RiClosedShellFamily, WaterCcPvdzCcsdNearTheReferenceRow) {
  const ChildResult jk = run(input("RICCSD", "cc-pVDZ", "cc-pVDZ-JKFIT"));
  const ChildResult ri = run(input("RICCSD", "cc-pVDZ", "cc-pVDZ-RI"));
  ASSERT_EQ(jk.status, 0) << jk.out;
  ASSERT_EQ(ri.status, 0) << ri.out;
  EXPECT_NEAR(energy(jk.out), -76.2400994802673, 1e-4);
  EXPECT_NEAR(number_after(ri.out, "\n E\\(c\\) += +(\\S+)\n"), -0.21332742689537698, 2e-4);
}

// RIMP3 of water 6-31G with the frozen oxygen core: its E(2) line is the
// RI-MP2 energy over the same fit set.
TEST(RiClosedShellFamily, SecondOrderPartIsRiMp2) {
  const ChildResult mp3 = run(input("RIMP3", "6-31G", "def2-SVP-RI", ""));
  const ChildResult mp2 = run(input("RIMP2", "6-31G", "def2-SVP-RI", ""));
  ASSERT_EQ(mp3.status, 0) << mp3.out;
  ASSERT_EQ(mp2.status, 0) << mp2.out;
  const double e2 = number_after(mp3.out, "\n E\\(2\\) = +(\\S+)\n");
  EXPECT_LT(e2, -0.1);
  EXPECT_NEAR(e2, number_after(mp2.out, "\n E2   = *(\\S+)\n"), 6e-9);
  // To ten digits: the reference energy of the RIMP3 run (its total less
  // its correlation energy) subtracted from the RIMP2 total.
  const double reference = number_after(mp3.out, "\n E    = +(\\S+)\n") -
                           number_after(mp3.out, "\n E\\(c\\) = +(\\S+)\n");
  EXPECT_NEAR(energy(mp2.out) - reference, e2, 3e-10);
  // "Energy" holds reference plus E(2) + E(3).
  EXPECT_NEAR(energy(mp3.out) - energy(mp2.out), number_after(mp3.out, "\n E\\(3\\) = +(\\S+)\n"),
              2e-8);
}

// Two electrons (H2 in cc-pVDZ with cc-pVDZ-RI): the CC words are exact
// within their excitation space, so CCSD is CISD and CCD is CID.
TEST(RiClosedShellFamily, TwoElectronLimits) {
  auto energy_of = [](const char* theory) {
    const std::string in = write_temp_file(
        std::string("$system memory=64 disk=-64 $end\n$control task=energy theory=") + theory +
        " basis=cc-pVDZ $end\n$scf convergence=1e-10 core=0 $end\n$integral cutij=1e-14"
        " $end\n$molecule units=b mult=1 charge=0\n cartesian\n set = cc-pVDZ&cc-pVDZ-RI\n"
        " 1 0 0 0\n 1 0 0 1.4\n$end\n");
    const ChildResult r = run(in);
    EXPECT_EQ(r.status, 0) << r.out;
    return energy(r.out);
  };
  EXPECT_NEAR(energy_of("RICCSD"), energy_of("RICISD"), 1e-10);
  EXPECT_NEAR(energy_of("RICCD"), energy_of("RICID"), 1e-10);
}

TEST(RiClosedShellFamily, SameEnergiesOnOneAndTwoProcesses) {
  for (const char* theory : {"RICCSD", "RIMP4SDQ"}) {
    const double one = ri_energy(theory, "def2-SVP-RI", 1);
    EXPECT_NEAR(ri_energy(theory, "def2-SVP-RI", 2), one, 1e-10) << theory;
  }
}

TEST(RiClosedShellFamily, StopsWithAMessage) {
  struct Case {
    const char* theory;
    const char* scf;
    const char* ci;
    const char* task;
    const char* message;
  } cases[] = {
      {"RICCSD", "core=0", "iterations=0", "energy",
       "theory RICCSD: the iteration limit (key iterations of the ci group) is 0; it must be at"
       " least 1"},
      {"RICCD", "core=0", "ndiis=9,8", "energy",
       "*** error in '$ci' reading variable 'ndiis'\n 'ndiis' (value 1) takes 1 to 8, not 9"},
      {"RICCSD", "core=0", "iterations=2", "energy",
       "CCSD equations not converged in 2 iterations, residual "},
      {"RIMP3", "core=0", "", "gradient",
       "not available in this version: analytic derivatives of the density-fitted closed-shell"
       " family"},
      {"RICISD", "core=0 restrict=0", "", "energy",
       "not available in this version: an unrestricted reference of a closed shell for RICISD:"
       " leave out restrict=0 in $scf"},
      {"RIMP3", "core=5", "", "energy",
       "theory RIMP3: the reference has no correlated occupied orbital (5 core, 0 correlated"
       " occupied and 2 virtual orbitals): there is nothing to correlate"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(input(c.theory, "STO-3G", "def2-SVP-RI", c.scf, c.ci, c.task));
    EXPECT_EQ(r.status, 1) << c.theory << " " << c.ci << "\n" << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << c.theory << "\n" << r.out;
  }
}

}  // namespace ri_closed_shell_family_test
} // namespace ri_closed_shell_family_e2e
