// RIOPT on HeH+ with a small orbital basis and a deliberately poor fit basis
// (a contracted s shell on each atom, so coefficients vary as well as
// exponents): the objective (minus half the fit error plus the exponent
// penalty) rises at every Newton step, the reported fit error ends well
// below its start, and the printed "bas>" basis, read back as the fit basis
// of a second run, starts that run at the first run's final error, already
// converged. Two elements, because the "bas>" form lists each element once.
// With theory DFT and two core orbitals lumped into one term (He3, three
// occupied orbitals) the Newton steps converge to a vanishing gradient,
// which they do only when the gradient belongs to the objective. Without a
// fit basis the job stops with a message.
#include "energy_job_support.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ri_opt_e2e {
namespace ri_opt_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const char* kOrbital = "$basis\n default = T\n\n 1 3\n 0 2\n 3.0 0.4\n 0.6 0.7\n 0 1\n 0.15 1.0\n"
                       " 1 1\n 0.9 1.0\n\n 2 3\n 0 2\n 6.0 0.4\n 1.2 0.7\n 0 1\n 0.3 1.0\n"
                       " 1 1\n 1.2 1.0\n$end\n";

std::string library(const std::string& fit_group, const std::string& name) {
  return write_temp_file(std::string(kOrbital) + fit_group, name);
}

const char* kHeH = "$molecule units=b charge=1 mult=1\n cartesian\n 2 0 0 0\n 1 0 0 1.46\n$end\n";

std::string input(const std::string& lib, const std::string& theory,
                  const std::string& molecule = kHeH, const std::string& scf = "") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=riopt theory=" << theory << " basis=" << lib << " $end\n"
    << "$scf convergence=1e-10 " << scf << " $end\n"
    << molecule;
  return write_temp_file(s.str());
}

struct Step {
  double E, penalty, g; // E: minus half the total fitting error
};

std::vector<Step> progress(const std::string& out) {
  std::vector<Step> v;
  const std::regex line("iter= *[0-9]+ E= *(\\S+) .* g= *(\\S+) .* e= *(\\S+)\n");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), line); it != std::sregex_iterator();
       ++it)
    v.push_back({std::stod((*it)[1].str()), std::stod((*it)[3].str()), std::stod((*it)[2].str())});
  return v;
}

TEST(RiOpt, FitErrorFallsAndPrintedBasisReads) {
  const std::string fit = "$basis2\n default = T\n\n 1 3\n 0 2\n 5.0 0.5\n 1.5 0.5\n"
                          " 0 1\n 0.25 1.0\n 1 1\n 2.0 1.0\n\n 2 3\n 0 2\n 10.0 0.5\n"
                          " 3.0 0.5\n 0 1\n 0.6 1.0\n 1 1\n 2.5 1.0\n$end\n";
  const ChildResult r = run(input(library(fit, "library"), "rihf"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<Step> e = progress(r.out);
  ASSERT_GE(e.size(), 3u) << r.out;
  EXPECT_LT(e.front().E, 0.0);
  // The penalty is printed to 8 decimals.
  for (std::size_t k = 1; k < e.size(); ++k)
    EXPECT_GE(e[k].E + e[k].penalty, e[k - 1].E + e[k - 1].penalty - 1e-8) << k;
  // The fitted value never exceeds the exact one; the error at least
  // halves (it falls about fivefold here).
  EXPECT_LE(e.back().E, 0.0);
  EXPECT_GT(e.back().E, 0.5 * e.front().E);
  EXPECT_NE(r.out.find(" CONVERGED!"), std::string::npos) << r.out;

  // The printed basis, read back, reproduces the final error.
  const std::string bas = talvero::test::tagged_lines(r.out, "bas>");
  ASSERT_FALSE(bas.empty()) << r.out;
  const std::string again = "$basis2\n default = T\n" + bas + "$end\n";
  const ChildResult r2 = run(input(library(again, "library2"), "rihf"));
  ASSERT_EQ(r2.status, 0) << r2.out << again;
  const std::vector<Step> e2 = progress(r2.out);
  ASSERT_FALSE(e2.empty()) << r2.out;
  EXPECT_NEAR(e2.front().E, e.back().E, 1e-10);
  EXPECT_NEAR(e2.front().penalty, e.back().penalty, 1e-8);
  EXPECT_NE(r2.out.find(" CONVERGED!"), std::string::npos) << r2.out;
}

TEST(RiOpt, LumpedCoreConverges) {
  const std::string lib = write_temp_file(
      "$basis\n default = T\n\n 2 3\n 0 2\n 6.0 0.4\n 1.2 0.7\n 0 1\n 0.3 1.0\n 1 1\n 1.2 1.0\n"
      "$end\n$basis2\n default = T\n\n 2 3\n 0 2\n 10.0 0.5\n 3.0 0.5\n 0 1\n 0.6 1.0\n"
      " 1 1\n 2.5 1.0\n$end\n",
      "library3");
  const std::string he3 =
      "$molecule units=b mult=1\n cartesian\n 2 0 0 0\n 2 0 0 2.5\n 2 0.3 0 5.0\n$end\n";
  const ChildResult r = run(input(lib, "dft", he3, "core=2"));
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<Step> e = progress(r.out);
  ASSERT_GE(e.size(), 3u) << r.out;
  for (std::size_t k = 1; k < e.size(); ++k)
    EXPECT_GE(e[k].E + e[k].penalty, e[k - 1].E + e[k - 1].penalty - 1e-8) << k;
  EXPECT_NE(r.out.find(" CONVERGED!"), std::string::npos) << r.out;
  EXPECT_LT(e.back().g, 1e-8);
  EXPECT_GT(e.front().g, 1e-4);
  // The exact matrix (9 rows, 3 columns): the core rows and columns hold
  // only the lumped element (0, 0).
  const std::size_t at = r.out.find("(ij|ij):\n");
  ASSERT_NE(at, std::string::npos);
  std::istringstream in(r.out.substr(at + 9));
  std::vector<double> m(27);
  for (double& x : m) in >> x;
  EXPECT_GT(m[0], 1.0);
  for (int row = 0; row < 9; ++row)
    for (int col = 0; col < 3; ++col) {
      const double x = m[3 * row + col];
      if ((row < 2 || col < 2) && !(row == 0 && col == 0)) {
        EXPECT_EQ(x, 0.0) << row << " " << col;
      }
      if (row >= 2 && col == 2) {
        EXPECT_GT(x, 0.0) << row;
      }
    }
}

TEST(RiOpt, WithoutFitBasisStops) {
  const ChildResult r = run(input(library("", "library"), "hf"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("RIOPT needs a fit basis (basis2)"), std::string::npos) << r.out;
}

}  // namespace ri_opt_test
} // namespace
