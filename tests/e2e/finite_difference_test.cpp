// End-to-end numeric Hessians of the FREP model: one run against the same
// steps split over two runs and read back from their printed sections, and
// one process against two; and the last energy line of a numeric HF
// Hessian, that of the reference geometry.
#include "energy_job_support.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace finite_difference_e2e {
namespace finite_difference_test {

using talvero::test::ChildResult;
using talvero::test::count_of;
using talvero::test::run_command;
using talvero::test::tagged_lines;

const std::string kMolecule =
    "$frep p(1)=0.7 p(2)=0.9 p(6)=1.5 p(8)=1.4 $end\n"
    "$molecule units=b cartesian\n"
    " 6 0.0 0.0 0.0\n 8 0.0 0.0 2.1\n /\n 2 0.3 0.2 3.4\n"
    "$end\n";

ChildResult run(const std::string& extra, int np = 1) {
  const std::string input = talvero::test::write_temp_file(
      "$system memory=16 disk=-8 $end\n$control task=hessian theory=frep $end\n" + extra +
      kMolecule);
  std::string launcher = talvero::test::talvero_exe();
  if (np > 1)
    launcher = talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " " + launcher;
  return run_command(launcher + " " + input);
}

// The numbers after "H=" in the last "eng>" section.
std::vector<double> final_hessian(const std::string& out) {
  std::vector<double> h;
  const size_t at = out.rfind("eng> H=");
  if (at == std::string::npos) return h;
  std::istringstream words(out.substr(at + 7, out.find("eng>$end", at) - at - 7));
  std::string w;
  while (words >> w)
    if (w != "eng>") h.push_back(std::stod(w));
  return h;
}

TEST(FiniteDifferenceJob, SplitRunReadBackEqualsOneRun) {
  const std::string steps = "$d2edr2 length=0.01 steps=";
  const ChildResult one = run(steps + "0 -1 0 $end\n");
  // The complete Hessian goes on to the vibrational analysis.
  EXPECT_EQ(one.status, 0) << one.out;
  EXPECT_NE(one.out.find(" VIBRATIONAL ANALYSIS and THERMOCHEMISTRY\n"), std::string::npos)
      << one.out;
  EXPECT_EQ(count_of(one.out, "num>$Energy"), 19);
  const std::vector<double> h1 = final_hessian(one.out);
  ASSERT_EQ(h1.size(), 45u) << one.out;

  // Steps 0 to 5, then 6 to the end: each part stops without a Hessian.
  const ChildResult a = run(steps + "0 5 0 $end\n");
  const ChildResult b = run(steps + "6 -1 0 $end\n");
  for (const ChildResult* part : {&a, &b}) {
    EXPECT_EQ(part->status, 0) << part->out;
    EXPECT_EQ(part->out.find("eng> H="), std::string::npos);
    EXPECT_EQ(part->out.find("vibrational"), std::string::npos);
  }
  EXPECT_NE(a.out.find(" steps 0 to 5\n\n"), std::string::npos);
  EXPECT_NE(b.out.find(" steps 6 to 18\n\n"), std::string::npos);
  EXPECT_EQ(count_of(a.out, "num>$Energy"), 6);
  EXPECT_EQ(count_of(b.out, "num>$Energy"), 13);

  // Read back: nothing is evaluated, every step comes from its group.
  const ChildResult c =
      run(steps + "-1 -1 0 $end\n" + tagged_lines(a.out, "num>") + tagged_lines(b.out, "num>"));
  EXPECT_EQ(c.status, 0) << c.out;
  EXPECT_EQ(count_of(c.out, "num>$Energy"), 0);
  EXPECT_EQ(count_of(c.out, "\n\n (E="), 19);
  const std::vector<double> h2 = final_hessian(c.out);
  ASSERT_EQ(h2.size(), 45u) << c.out;
  // The sections carry 9 significant digits of each gradient.
  for (size_t k = 0; k < h1.size(); ++k) EXPECT_NEAR(h2[k], h1[k], 2e-6) << k;
}

TEST(FiniteDifferenceJob, TwoProcessesGiveTheSameHessian) {
  const std::string steps = "$d2edr2 length=0.01 displace=1 $end\n";
  const ChildResult one = run(steps, 1);
  const ChildResult two = run(steps, 2);
  const std::vector<double> h1 = final_hessian(one.out);
  ASSERT_EQ(h1.size(), 45u) << one.out;
  EXPECT_EQ(final_hessian(two.out), h1) << two.out;
  EXPECT_EQ(count_of(two.out, "num>$Energy"), 10);
}

// Every step of a numeric Hessian ends with its "Total energy" line; the
// last line of the job is the reference geometry's again, the energy of an
// energy run there (not that of the last displaced geometry).
TEST(FiniteDifferenceJob, LastTotalEnergyIsTheReferenceGeometrys) {
  using namespace talvero::test::e2e;
  const std::string head = "$system memory=64 disk=-64 $end\n$control basis=STO-3G theory=hf ";
  const std::string tail = " $end\n$scf convergence=1e-10 $end\n$d2edr2 displace=1 $end\n" +
                           molecule_group(kWaterDistorted, 1);
  const ChildResult hessian =
      talvero::test::e2e::run(talvero::test::write_temp_file(head + "task=hessian" + tail));
  const ChildResult energy =
      talvero::test::e2e::run(talvero::test::write_temp_file(head + "task=energy" + tail));
  ASSERT_EQ(hessian.status, 0) << hessian.out;
  ASSERT_EQ(energy.status, 0) << energy.out;
  const auto last_total = [](const std::string& out) {
    const std::size_t at = out.rfind(" Total energy (HF) = ");
    return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + 21));
  };
  EXPECT_EQ(count_of(hessian.out, " Total energy (HF) = "), 11);
  EXPECT_NEAR(last_total(hessian.out), last_total(energy.out), 2e-10) << hessian.out;
  const std::size_t back = hessian.out.rfind("\n Back at the reference geometry:\n");
  EXPECT_NE(back, std::string::npos);
  EXPECT_LT(back, hessian.out.rfind(" Total energy (HF) = "));
}

}  // namespace finite_difference_test
} // namespace
