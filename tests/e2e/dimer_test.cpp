// End-to-end rigid-dimer searches on the FREP surface of a helium atom and a
// neon atom, E(r) = exp(-2 (r - c)) with c = 1.25 bohr the mean of the two
// FREP radii: the contact search from inside and outside the wall reaches
// the closed-form separation where dE/dr = -gradient, on 1 and 2 processes.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace dimer_e2e {
namespace dimer_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

std::string run_line(int np, const std::string& input) {
  std::string line;
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero::test::talvero_exe() + " " + input;
}

std::string dimer_input(const std::string& dimer, const std::string& atoms) {
  const std::string library = write_temp_file("$frep p(2)=1.0 p(10)=1.5 $end\n", "frep.lib");
  return "$system memory=16 disk=-8 $end\n$control task=dimer theory=frep basis=" + library +
         " $end\n$dimer " + dimer + " $end\n$molecule units=b\n cartesian\n" + atoms + "$end\n";
}

// z of the neon atom in the "MOL>" group (bohr), or NaN.
double written_neon_z(const std::string& out) {
  const std::size_t at = out.find("MOL>  10 ");
  if (at == std::string::npos) return std::nan("");
  std::istringstream in(out.substr(at + 9, 80));
  double x, y, z;
  in >> x >> y >> z;
  return z;
}

TEST(Dimer, ContactSearchReachesTheClosedFormSeparation) {
  const double Fp = 0.01, r = 1.25 + 0.5 * std::log(2.0 / Fp);
  for (const char* start : {"2.2", "6.5"})
    for (int np : {1, 2}) {
      const ChildResult res = run_command(run_line(
          np, write_temp_file(dimer_input("order=0 job=press gradient=0.01 tolerance=1e-10",
                                          std::string(" 2 0 0 0\n /\n 10 0 0 ") + start + "\n"))));
      ASSERT_EQ(res.status, 0) << res.out;
      EXPECT_NEAR(written_neon_z(res.out), r, 1e-7) << start << " " << np << res.out;
    }
}

TEST(Dimer, IsoEnergySearchReachesTheTargetEnergy) {
  // E = 0.02: r = c - ln(0.02)/2.
  const double r = 1.25 - 0.5 * std::log(0.02);
  const ChildResult res = run_command(run_line(
      2, write_temp_file(dimer_input("order=0 job=level energy=0.02 tolerance=1e-10",
                                     " 2 0 0 0\n /\n 10 0 0 3.0\n"))));
  ASSERT_EQ(res.status, 0) << res.out;
  EXPECT_NEAR(written_neon_z(res.out), r, 1e-7) << res.out;
}

TEST(Dimer, BadSettingsStopWithAMessage) {
  const struct {
    const char* dimer;
    const char* message;
  } cases[] = {
      {"order=0 trust=0", " 'trust' takes above 0 and at most 10, not 0\n"},
      {"order=3 job=global radius=-1", " 'radius' takes above 0 and at most 100, not -1\n"},
      {"order=3 file=out%s", "one integer conversion"},
      {"order=200", " 'order' takes 0 to 131, or at most -1 (one search, as 0), not 200\n"},
      {"order=3 job=global radius=1e-9", "more than 1000000 configurations"},
  };
  for (const auto& c : cases) {
    const ChildResult res = run_command(
        run_line(1, write_temp_file(dimer_input(c.dimer, " 2 0 0 0\n /\n 10 0 0 3.0\n"))));
    EXPECT_EQ(res.status, 1) << c.dimer;
    EXPECT_NE(res.out.find(c.message), std::string::npos) << c.dimer << res.out;
  }
}

TEST(Dimer, CloseContactIsReported) {
  // Starting 0.9 bohr apart, the first configuration is rejected: the
  // result is written as not converged, with the reason, and the job has
  // no result (status 1).
  const ChildResult res = run_command(run_line(
      1, write_temp_file(dimer_input("order=0 job=point", " 2 0 0 0\n /\n 10 0 0 0.9\n"))));
  ASSERT_EQ(res.status, 1) << res.out;
  EXPECT_NE(res.out.find("came within 1.0 bohr"), std::string::npos) << res.out;
  EXPECT_NE(res.out.find("mol>  10 "), std::string::npos) << res.out;
}

TEST(Dimer, OneFragmentStops) {
  const ChildResult res = run_command(run_line(
      1, write_temp_file(dimer_input("order=0", " 2 0 0 0\n 10 0 0 3.0\n"))));
  EXPECT_EQ(res.status, 1);
  EXPECT_NE(res.out.find(" Nf=1?"), std::string::npos) << res.out;
}

// The lines that list the results ("E=... F=... u=...").
std::string result_lines(const std::string& out) {
  std::string lines;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);)
    if (line.rfind("E=", 0) == 0) lines += line + "\n";
  return lines;
}

TEST(Dimer, ContactPipelineOverTheGridIsTheSameOnOneAndTwoProcesses) {
  // A helium pair and a neon atom: the two grid directions are mirror images
  // and give one structure; the contact energy satisfies the FREP pressure.
  const std::string input = write_temp_file(dimer_input(
      "order=3 job=contact gradient=0.01 tolerance=1e-10,1e-5",
      " 2 0 0 0\n 2 0 0 1.4\n /\n 10 0.3 0.2 3.0\n"));
  const ChildResult one = run_command(run_line(1, input));
  const ChildResult two = run_command(run_line(2, input));
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  const std::string lines = result_lines(one.out);
  EXPECT_EQ(lines, result_lines(two.out));
  EXPECT_EQ(std::count(lines.begin(), lines.end(), '\n'), 1) << one.out;
  EXPECT_NE(one.out.find("mol>  10 "), std::string::npos) << one.out;
}

// The numbers of the first result line: E, F and the seven of u.
std::vector<double> first_result(const std::string& out) {
  std::vector<double> v;
  const std::size_t at = out.find("\nE=");
  if (at == std::string::npos) return v;
  std::string line = out.substr(at + 1, out.find('\n', at + 1) - at - 1);
  for (char& c : line)
    if (c == '=' || std::isalpha(static_cast<unsigned char>(c))) c = ' ';
  std::istringstream in(line);
  for (double x; in >> x;) v.push_back(x);
  return v;
}

TEST(Dimer, AnalyticHessiansGiveTheSameExtremalPoint) {
  // The pipeline with the evaluated Cartesian Hessians (analytic=1, two
  // processes) and with differences of gradients (analytic=0) converges to
  // the same configuration.
  std::vector<double> results[2];
  for (int analytic : {0, 1}) {
    const ChildResult res = run_command(run_line(
        1 + analytic,
        write_temp_file(dimer_input("order=3 job=contact gradient=0.01 tolerance=1e-10,1e-5 "
                                    "analytic=" + std::to_string(analytic),
                                    " 2 0 0 0\n 2 0 0 1.4\n /\n 10 0.3 0.2 3.0\n"))));
    ASSERT_EQ(res.status, 0) << res.out;
    results[analytic] = first_result(res.out);
    ASSERT_EQ(results[analytic].size(), 9u) << res.out;
  }
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(results[0][k], results[1][k], 1e-7) << k;
}

}  // namespace dimer_test
} // namespace
