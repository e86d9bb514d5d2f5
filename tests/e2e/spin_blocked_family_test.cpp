// End-to-end runs of the spin-blocked family (unrestricted references over
// the stored integrals, all electrons correlated): a closed shell with
// restrict=0 gives the energies of the closed-shell distributed family, and
// so the rows of the reference table (an established program, psi4 1.3.2,
// run as a black box; values2.tsv water-sto3g-mp3, water-631gs-sph-mp3,
// water-sto3g-ccd, water-631gs-sph-ccd, water-sto3g-cisd,
// water-631gs-sph-cisd, water-sto3g-ccsd, water-631gs-sph-ccsd,
// water-sto3g-ccsdt, water-631gs-sph-ccsdt); the second-order energy printed by
// MP3 for the hydroxyl radical and triplet methylene equals the UMP2
// correlation energy of the table (values.tsv oh-ccpvdz-ump2,
// ch2triplet-ccpvdz-ump2) over its UHF energy (oh-ccpvdz-uhf,
// ch2triplet-ccpvdz-uhf); two electrons give CCSD = CISD = the full CI of
// the determinant CI engine and CCD = CID, the triplet too;
// the energies do not depend on the process count or on the ladder route;
// and the words and settings this version lacks stop with exit status 1.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <cstddef>
#include <string>
#include <vector>

namespace spin_blocked_family_e2e {
namespace spin_blocked_family_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kCh2Triplet = {
    {6, 0.0, 0.0, 0.0}, {1, 0.0, 0.98956203, -0.42075775}, {1, 0.0, -0.98956203, -0.42075775}};

std::string input(const std::string& theory, const std::string& basis, const std::string& scf,
                  const std::string& ci, const Geometry& g = kWater, int mult = 1,
                  const std::string& task = "energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 core=0 " << scf << " $end\n"
    << "$integral cutij=1e-14 $end\n";
  if (!ci.empty()) s << "$ci " << ci << " $end\n";
  s << molecule_group(g, mult);
  return write_temp_file(s.str());
}

double line(const std::string& out, const std::string& label) {
  return number_after(out, "\n " + label + " += +(\\S+)\n");
}

// restrict=0 on closed-shell water: the closed-shell family's energy to
// 1e-10 and the reference program's to 1e-8, with either ladder.
TEST(SpinBlockedFamily, ClosedShellGivesTheClosedShellFamily) {
  struct Case {
    const char* theory;
    const char* basis;
    const char* ci;
    int np;
    double reference; // values2.tsv, or 0
  } cases[] = {
      {"MP3", "STO-3G", "", 1, -75.00817545440607},
      {"MP3", "6-31G*", "", 2, -76.20132111796335},
      {"CCD", "STO-3G", "v4=1", 1, -75.01221377044861},
      {"CCD", "6-31G*", "v4=0", 2, -76.20376173226897},
      {"CISD", "STO-3G", "", 1, -75.01187316974833},
      {"CISD", "6-31G*", "", 3, -76.19671813595237},
      {"CCSD", "STO-3G", "v4=0", 1, -75.01246170161727},
      {"CCSD", "6-31G*", "v4=1", 2, -76.20434309218666},
      {"CCSD4T", "STO-3G", "v4=0", 1, -75.01252911130146},
      {"CCSD4T", "6-31G*", "v4=1", 3, -76.20609636410187},
      {"CCSD4T#1", "6-31G*", "v4=0", 2, 0.0},
      {"CCSD4T#2", "STO-3G", "v4=1", 1, 0.0},
      {"CCD4S", "6-31G*", "v4=0", 2, 0.0},
      {"CCD4ST", "STO-3G", "v4=1", 1, 0.0},
      {"CID", "6-31G*", "v4=1", 3, 0.0},
      {"CID", "6-31G", "v4=0", 1, 0.0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.basis + " " + c.ci);
    const std::string in_u = input(c.theory, c.basis, "restrict=0", c.ci),
                      in_r = input(c.theory, c.basis, "restrict=1", c.ci);
    // Two single-process runs at once on the two cores the test reserves.
    ChildResult u, r;
    if (c.np == 1) {
      const std::vector<ChildResult> both = run_together({in_u, in_r});
      u = both[0];
      r = both[1];
    } else {
      u = run(in_u, c.np);
      r = run(in_r, c.np);
    }
    ASSERT_EQ(u.status, 0) << u.out;
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(u.out.find(" No= 5, 5, Nv="), std::string::npos) << u.out;
    EXPECT_NEAR(energy(u.out), energy(r.out), 1e-10);
    if (c.reference != 0.0) {
      EXPECT_NEAR(energy(u.out), c.reference, 1e-8);
    }
  }
}

// Open shells: MP3's E(2) is the UMP2 correlation energy, its E the UHF
// energy plus E(c) = E(2) + E(3); identical alpha and beta spaces of the
// closed shell give E(2)aa = E(2)bb.
TEST(SpinBlockedFamily, OpenShellSecondOrderIsUmp2) {
  struct Case {
    const Geometry* g;
    int mult;
    double uhf, ump2;
  } cases[] = {
      {&kHydroxyl, 2, -75.39384603346424, -0.15099904915558682},
      {&kCh2Triplet, 3, -38.92671488145942, -0.0947490255165917},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mult);
    const ChildResult r = run(input("MP3", "cc-pVDZ", "restrict=0", "", *c.g, c.mult));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(line(r.out, "E\\(2\\)"), c.ump2, 1e-8);
    EXPECT_NEAR(line(r.out, "E\\(c\\)"), line(r.out, "E\\(2\\)") + line(r.out, "E\\(3\\)"), 2e-10);
    EXPECT_NEAR(energy(r.out) - line(r.out, "E\\(c\\)"), c.uhf, 1e-8);
    EXPECT_NE(line(r.out, "E\\(2\\)aa"), line(r.out, "E\\(2\\)bb"));
  }
  const ChildResult w = run(input("MP3", "STO-3G", "restrict=0", ""));
  ASSERT_EQ(w.status, 0) << w.out;
  EXPECT_NEAR(line(w.out, "E\\(2\\)aa"), line(w.out, "E\\(2\\)bb"), 1e-12);
  EXPECT_NEAR(line(w.out, "E\\(3\\)aa"), line(w.out, "E\\(3\\)bb"), 1e-12);
}

// Two electrons in cc-pVDZ: CCSD and CISD are the full CI of the determinant CI
// engine in the same spin sector (over the restricted orbitals of that run:
// the full CI does not depend on them) and CCD is CID (its quadratic terms
// vanish with one pair), for H2 in its lowest triplet (a same-spin pair
// only), HeH+ and H2 (an opposite-spin pair only), with more processes than
// pairs.
TEST(SpinBlockedFamily, TwoElectronLimits) {
  for (const char* molecule : {"mult=3 charge=0\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n",
                               "mult=1 charge=1\n cartesian\n 2 0 0 0\n 1 0 0 1.46\n",
                               "mult=1 charge=0\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n"}) {
    SCOPED_TRACE(molecule);
    auto input_of = [&](const std::string& theory, const std::string& ci,
                        const char* restrict = "restrict=0") {
      return write_temp_file(
          "$system memory=64 disk=-64 $end\n$control task=energy theory=" + theory +
          " basis=cc-pVDZ $end\n$scf convergence=1e-10 core=0 " + restrict + " $end\n"
          "$integral cutij=1e-14 $end\n" + (ci.empty() ? "" : "$ci " + ci + " $end\n") +
          "$molecule units=b " + molecule + "$end\n");
    };
    auto energy_of = [&](const std::string& theory, const std::string& ci, int np) {
      const ChildResult r = run(input_of(theory, ci), np);
      EXPECT_EQ(r.status, 0) << r.out;
      return energy(r.out);
    };
    // The single-process full CI and CCSD at once on the two cores the test
    // reserves.
    const std::vector<ChildResult> single =
        run_together({input_of("CI(2)", "", "restrict=1"), input_of("CCSD", "v4=1")});
    for (const ChildResult& r : single) EXPECT_EQ(r.status, 0) << r.out;
    const double fci = energy(single[0].out);
    EXPECT_NEAR(energy_of("CISD", "", 2), fci, 1e-10);
    EXPECT_NEAR(energy_of("CCSD", "v4=0", 3), fci, 1e-10);
    EXPECT_NEAR(energy(single[1].out), fci, 1e-10);
    const double cid = energy_of("CID", "v4=1", 1);
    EXPECT_NEAR(energy_of("CCD", "v4=0", 2), cid, 1e-10);
    EXPECT_NEAR(energy_of("CCD", "v4=1", 3), cid, 1e-10);
  }
}

// The triples of open shells: for the hydroxyl radical (6-31G) the printed
// spin cases add up to E(4)3, its connected and disconnected parts too, the
// total is CCSD plus E(4)3, and all of it is the same on one, two and four
// processes; CCD4ST is CCD4S plus its triples; a two-electron triplet has
// no triples.
TEST(SpinBlockedFamily, OpenShellTriplesAddUpOnSeveralProcesses) {
  const std::string triples = input("CCSD4T", "6-31G", "restrict=0", "v4=0", kHydroxyl, 2);
  // CCSD and the single-process CCSD4T side by side on the two reserved
  // cores.
  const std::vector<ChildResult> ones =
      run_together({input("CCSD", "6-31G", "restrict=0", "v4=1", kHydroxyl, 2), triples});
  const ChildResult& ccsd = ones[0];
  ASSERT_EQ(ccsd.status, 0) << ccsd.out;
  std::string one;
  for (int np : {1, 2, 4}) {
    SCOPED_TRACE(np);
    const ChildResult r = np == 1 ? ones[1] : run(triples, np);
    ASSERT_EQ(r.status, 0) << r.out;
    if (np == 1) one = r.out;
    const double e3 = line(r.out, "E\\(4\\)3");
    EXPECT_LT(e3, 0.0);
    EXPECT_NEAR(e3, line(one, "E\\(4\\)3"), 1e-10);
    EXPECT_NEAR(line(r.out, "E\\(4\\)aaa") + line(r.out, "E\\(4\\)bbb") +
                    line(r.out, "E\\(4\\)aab") + line(r.out, "E\\(4\\)bba"),
                e3, 2e-10);
    EXPECT_NEAR(line(r.out, "E\\(4\\)31") + line(r.out, "E\\(4\\)32"), e3, 2e-10);
    EXPECT_NEAR(energy(r.out), energy(ccsd.out) + e3, 1e-9);
  }
  // CCD4ST adds the triples of the CCD doubles to CCD4S.
  const ChildResult s4 = run(input("CCD4S", "6-31G", "restrict=0", "v4=1", kHydroxyl, 2));
  const ChildResult st = run(input("CCD4ST", "6-31G", "restrict=0", "v4=0", kHydroxyl, 2), 2);
  ASSERT_EQ(s4.status, 0) << s4.out;
  ASSERT_EQ(st.status, 0) << st.out;
  EXPECT_NEAR(line(st.out, "E\\(4\\)1"), line(s4.out, "E\\(4\\)1"), 1e-10);
  EXPECT_NEAR(energy(st.out), energy(s4.out) + line(st.out, "E\\(4\\)3"), 1e-9);
  EXPECT_LT(line(s4.out, "E\\(4\\)1"), 0.0);
  const std::string h2 = write_temp_file(
      "$system memory=64 disk=-64 $end\n$control task=energy theory=CCSD4T basis=cc-pVDZ"
      " $end\n$scf convergence=1e-10 core=0 restrict=0 $end\n$integral cutij=1e-14 $end\n"
      "$molecule units=b mult=3 charge=0\n cartesian\n 1 0 0 0\n 1 0 0 1.4\n$end\n");
  const ChildResult t = run(h2, 2);
  ASSERT_EQ(t.status, 0) << t.out;
  EXPECT_EQ(line(t.out, "E\\(4\\)3"), 0.0);
}

// CCSD, CCD and CID of the hydroxyl radical (6-31G): the same energy on
// one, two and four processes and with either ladder route.
TEST(SpinBlockedFamily, SameOnOneTwoAndFourProcesses) {
  for (const char* theory : {"CCSD", "CCD", "CID"}) {
    double first = 0.0;
    for (int np : {1, 2, 4}) {
      const char* ladders[2] = {"v4=0", "v4=1"};
      const std::string in[2] = {input(theory, "6-31G", "restrict=0", ladders[0], kHydroxyl, 2),
                                 input(theory, "6-31G", "restrict=0", ladders[1], kHydroxyl, 2)};
      // One process: both ladders at once on the two cores the test reserves.
      const std::vector<ChildResult> single =
          np == 1 ? run_together({in[0], in[1]}) : std::vector<ChildResult>{};
      for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE(std::string(theory) + " " + ladders[k] + " on " + std::to_string(np));
        const ChildResult r = np == 1 ? single[static_cast<std::size_t>(k)] : run(in[k], np);
        ASSERT_EQ(r.status, 0) << r.out;
        if (first == 0.0) first = energy(r.out);
        EXPECT_NEAR(energy(r.out), first, 1e-10);
      }
    }
  }
}

TEST(SpinBlockedFamily, StopsForWhatThisVersionLacks) {
  struct Case {
    const char* theory;
    const char* scf;
    const char* task;
    const char* ci;
    const char* message;
  } cases[] = {
      {"MP4SDQ", "restrict=0", "energy", "",
       "not available in this version: an unrestricted reference for MP4SDQ: the spin-blocked"
       " family stops at MP3; theory=u_mp4"},
      {"CID", "restrict=1", "energy", "",
       "set restrict=0 in $scf"},
      {"CCD", "restrict=0", "energy", "iterations=2",
       "CCD equations not converged in 2 iterations (key iterations of the ci group, by default"
       " the SCF limit): no result is reported"},
      {"CID", "restrict=0", "energy", "iterations=0",
       "ci key iterations = 0 is out of range"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ChildResult r = run(input(c.theory, "STO-3G", c.scf, c.ci, kHydroxyl, 2, c.task));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

}  // namespace spin_blocked_family_test
} // namespace
