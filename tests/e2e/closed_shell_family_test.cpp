// End-to-end runs of the closed-shell distributed family over the stored
// integrals of water, all electrons correlated: MP3 and MP4 totals, the
// triples term and the fourth-order energy against the rows of the
// reference table (an established program, psi4 1.3.2, run as a black box:
// water-sto3g-mp3, water-sto3g-mp4, water-631g-mp3, water-631g-mp4sdq,
// water-631g-mp4, water-631gs-sph-mp3/-mp4sdq/-mp4, water-ccpvdz-mp3/-mp4sdq/
// -mp4 of values2.tsv; the second-order energy against water-ccpvdz-mp2 of
// values.tsv); the same energies on one, two and three processes; the
// printed pieces add up; and clear stops for what this version lacks.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& basis, const std::string& ci,
                  const std::string& scf = "", int mult = 1,
                  const std::string& task = "energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-9 core=0 " << scf << " $end\n"
    << "$integral cutij=1e-14 $end\n";
  if (!ci.empty()) s << "$ci " << ci << " $end\n";
  s << molecule_group(kWater, mult);
  return write_temp_file(s.str());
}

double line(const std::string& out, const std::string& label) {
  return number_after(out, "\n " + label + " += +(\\S+)\n");
}

TEST(ClosedShellFamily, PerturbationEnergiesAgainstReferenceProgram) {
  struct Case {
    const char* theory;
    const char* basis;
    double total;
    const char* piece; // a printed component with its reference row, or null
    double value;
  } cases[] = {
      {"MP3", "STO-3G", -75.00817545440607, nullptr, 0.0},
      {"MP4SDTQ", "STO-3G", -75.01108793978182, "E\\(4\\)", -0.0029124853757309666},
      {"MP3", "6-31G", -76.11440087373845, nullptr, 0.0},
      {"MP4SDQ", "6-31G", -76.11861461696469, nullptr, 0.0},
      {"MP4SDTQ", "6-31G", -76.11961921526924, "E\\(4\\)3", -0.001004598304547244},
      {"MP3", "6-31G*", -76.20132111796335, nullptr, 0.0},
      {"MP4SDQ", "6-31G*", -76.20394811788327, nullptr, 0.0},
      {"MP4SDTQ", "6-31G*", -76.20561270437314, "E\\(4\\)3", -0.0016645864898663376},
      {"MP3", "cc-pVDZ", -76.23756502890937, "E\\(2\\)", -0.20400356386593899},
      {"MP4SDQ", "cc-pVDZ", -76.23979479444245, nullptr, 0.0},
      {"MP4SDTQ", "cc-pVDZ", -76.24279839061512, "E\\(4\\)3", -0.0030035961726753158},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.theory) + " " + c.basis);
    const ChildResult r = run(input(c.theory, c.basis, "v4=1"));
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NEAR(energy(r.out), c.total, 1e-8);
    if (c.piece) {
      EXPECT_NEAR(line(r.out, c.piece), c.value, 1e-9);
    }
  }
}

// MP4SDTQ of 6-31G water on one, two and three processes: the same energy
// and the same printed components; E(4) is the sum of its four pieces and
// E(c) that of E(2), E(3) and E(4); without the triples it is MP4SDQ, and
// MP4DQ is MP4SDQ without the singles.
TEST(ClosedShellFamily, Mp4SameOnSeveralProcessesAndPiecesAddUp) {
  double first = 0.0;
  std::string one;
  for (int np : {1, 2, 3}) {
    SCOPED_TRACE(np);
    const ChildResult r = run(input("MP4SDTQ", "6-31G", "v4=1"), np);
    ASSERT_EQ(r.status, 0) << r.out;
    if (np == 1) {
      first = energy(r.out);
      one = r.out;
    }
    EXPECT_NEAR(energy(r.out), first, 1e-10);
    EXPECT_NEAR(line(r.out, "E\\(4\\)3"), line(one, "E\\(4\\)3"), 1e-10);
  }
  const double e4 = line(one, "E\\(4\\)");
  EXPECT_NEAR(e4,
              line(one, "E\\(4\\)1") + line(one, "E\\(4\\)2") + line(one, "E\\(4\\)3") +
                  line(one, "E\\(4\\)4"),
              3e-10);
  EXPECT_NEAR(line(one, "E\\(c\\)"), line(one, "E\\(2\\)") + line(one, "E\\(3\\)") + e4, 3e-10);
  const ChildResult sdq = run(input("MP4SDQ", "6-31G", "v4=1"), 2);
  const ChildResult dq = run(input("MP4DQ", "6-31G", "v4=1"), 3);
  ASSERT_EQ(sdq.status, 0) << sdq.out;
  ASSERT_EQ(dq.status, 0) << dq.out;
  EXPECT_NEAR(first - line(one, "E\\(4\\)3"), energy(sdq.out), 2e-10);
  EXPECT_NEAR(energy(dq.out), energy(sdq.out) - line(sdq.out, "E\\(4\\)1"), 2e-10);
  const ChildResult d = run(input("MP4D", "6-31G", "v4=1"), 2);
  ASSERT_EQ(d.status, 0) << d.out;
  EXPECT_NEAR(energy(d.out), energy(dq.out) - line(dq.out, "E\\(4\\)4"), 2e-10);
}

TEST(ClosedShellFamily, StopsForWhatThisVersionLacks) {
  struct Case {
    const char* theory;
    const char* scf;
    int mult;
    const char* task;
    const char* message;
  } cases[] = {
      {"MP3", "restrict=0", 1, "energy",
       "not available in this version: spin-blocked coupled-cluster, CI and perturbation"
       " methods for MP3 (sbcc_run)"},
      {"MP4SDQ", "", 1, "gradient",
       "not available in this version: analytic derivatives of the closed-shell"
       " coupled-cluster family for MP4SDQ (dcc_density_transform)"},
      {"MP4D", "restrict=1", 3, "energy",
       "theory MP4D: no method of this version computes it with a restricted open-shell"
       " reference"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    const ChildResult r = run(input(c.theory, "STO-3G", "", c.scf, c.mult, c.task));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("eng>"), std::string::npos) << r.out;
  }
}

} // namespace
