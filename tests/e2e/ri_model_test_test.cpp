// End-to-end dense model methods over the fitted integrals after the RI-HF
// reference (theory words RI_R_<method>): the orbital-basis Fock matrix is
// diagonal with the printed orbital energies; the singlet CIS energies of
// water (cc-pVDZ, cc-pVDZ-JKFIT) lie within the fit error of an established
// program's conventional CIS; for H2 in a minimal basis CIS2 has the closed
// form {RI-MP2 correlation energy, CIS excitation energy} (the couplings
// vanish by symmetry); the fit comparison orders its local fits; the joint
// decomposition of H2's two-orbital three-index matrices is exact; other
// words print the size line only; unsupported requests stop with a message.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ri_model_test_e2e {
namespace ri_model_test_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kH2 = {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.74}};

std::string input(const std::string &theory, const Geometry &g, const std::string &sets,
                  int mult = 1, const std::string &task = "energy",
                  const std::string &basis = "STO-3G") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " $end\n"
    << "$scf convergence=1e-10 $end\n"
    << molecule_group(g, mult, sets);
  return write_temp_file(s.str());
}

// The numbers of the lines after the label line up to the next line that
// does not start with a blank.
std::vector<std::vector<double>> block_after(const std::string &out, const std::string &label) {
  std::vector<std::vector<double>> rows;
  std::size_t at = out.find("\n" + label + "\n");
  if (at == std::string::npos)
    return rows;
  std::istringstream in(out.substr(at + label.size() + 2));
  for (std::string line; std::getline(in, line) && !line.empty() && line[0] == ' ';) {
    std::istringstream row(line);
    std::vector<double> v;
    for (double x; row >> x;)
      v.push_back(x);
    if (v.empty())
      break;
    rows.push_back(v);
  }
  return rows;
}

// The first count orbital energies of the SCF summary (six decimals).
std::vector<double> orbital_energies(const std::string &out, std::size_t count) {
  std::vector<double> e;
  const std::size_t at = out.find("One-Electron Energies");
  if (at == std::string::npos)
    return e;
  const std::regex pair(" +\\d+ +(-?\\d+\\.\\d+)");
  const std::string table = out.substr(at);
  for (std::sregex_iterator i(table.begin(), table.end(), pair), end; i != end && e.size() < count;
       ++i)
    e.push_back(std::stod((*i)[1]));
  return e;
}

ChildResult run_ok(const std::string &in) {
  const ChildResult r = run(in);
  EXPECT_EQ(r.status, 0) << r.out;
  return r;
}

TEST(RiModelTestJob, FockMatrixIsDiagonalWithOrbitalEnergies) {
  const ChildResult r = run_ok(input("ri_r_hf", kWater, ""));
  EXPECT_NE(r.out.find("\n M=116 N=7 Nc=1 No=4 Nv=2\n"), std::string::npos) << r.out;
  const auto F = block_after(r.out, "F:");
  ASSERT_EQ(F.size(), 7u) << r.out;
  const std::vector<double> e = orbital_energies(r.out, 7);
  ASSERT_EQ(e.size(), 7u);
  for (int p = 0; p < 7; ++p) {
    ASSERT_EQ(F[p].size(), std::size_t(p + 1));
    for (int q = 0; q < p; ++q)
      EXPECT_LE(std::fabs(F[p][q]), 1e-8) << p << " " << q;
    EXPECT_NEAR(F[p][p], e[p], 1.5e-6) << p;
  }
}

// water-ccpvdz-tda-hf of reference/values2.tsv (psi4 1.3.2, conventional
// integrals, every orbital active): the lowest five singlet excitation
// energies. The model freezes the oxygen 1s orbital and fits the integrals.
TEST(RiModelTestJob, CisNearConventionalCis) {
  const double omega[5] = {0.3387098781617578, 0.4039515503299983, 0.4348195092630476,
                           0.5005761885108733, 0.5538263455236528};
  std::string in = input("ri_r_cis", kWater, "cc-pVDZ&cc-pVDZ-JKFIT", 1, "energy", "cc-pVDZ");
  const ChildResult r = run_ok(in);
  EXPECT_NE(r.out.find("\n M=116 N=24 Nc=1 No=4 Nv=19\n" + std::string(76, '.') + "\n"),
            std::string::npos)
      << r.out;
  const auto E = block_after(r.out, "E:");
  ASSERT_EQ(E.size(), 1u);
  ASSERT_EQ(E[0].size(), 76u);
  for (int k = 0; k < 5; ++k)
    EXPECT_NEAR(E[0][k], omega[k], 5e-5) << k;
  EXPECT_EQ(block_after(r.out, "C:").size(), 76u);
}

TEST(RiModelTestJob, Cis2OfH2IsMp2AndCis) {
  const ChildResult mp2 = run_ok(input("rimp2", kH2, ""));
  const double e2 = number_after(mp2.out, "E2   =\\s*(\\S+)");
  const auto cis = block_after(run_ok(input("ri_r_cis", kH2, "")).out, "E:");
  const ChildResult r = run_ok(input("ri_r_cis2", kH2, ""));
  EXPECT_NE(r.out.find("\n M=46 N=2 Nc=0 No=1 Nv=1\n..\n"), std::string::npos) << r.out;
  const auto E = block_after(r.out, "E:");
  ASSERT_EQ(E.size(), 1u);
  ASSERT_EQ(E[0].size(), 2u);
  ASSERT_EQ(cis.size(), 1u);
  EXPECT_LT(e2, -0.01);
  EXPECT_NEAR(E[0][0], e2, 2e-8);
  EXPECT_NEAR(E[0][1], cis[0][0], 2e-8);
}

// Two orbitals: three rank-one terms span the symmetric 2 x 2 matrices.
TEST(RiModelTestJob, DecompositionOfH2IsExact) {
  const ChildResult r = run_ok(input("ri_r_decomp", kH2, ""));
  EXPECT_NE(r.out.find("iter=0 L=0\n"), std::string::npos) << r.out;
  const auto C = block_after(r.out, "C:");
  ASSERT_EQ(C.size(), 1u) << r.out;
  EXPECT_LE(C[0].size(), 3u);
  // The last residual line.
  const std::size_t last = r.out.rfind("\nf:\n");
  ASSERT_NE(last, std::string::npos);
  const auto f = block_after(r.out.substr(last), "f:");
  ASSERT_EQ(f.size(), 1u);
  EXPECT_LT(f[0][0], 1e-7);
}

// The fit comparison of water: the full fit reproduces the RI-HF orbital
// energies; the robust pair-local fit (error of second order in the fit
// error) and the quartet fit are much closer to them than the plain
// pair-local fit.
TEST(RiModelTestJob, FitComparisonOrdersTheLocalFits) {
  const ChildResult r = run_ok(input("ri_r_test", kWater, ""));
  const std::vector<double> e = orbital_energies(r.out, 5);
  ASSERT_EQ(e.size(), 5u);
  std::vector<double> worst;
  for (const char *label : {"RI:", "4C:", "LE2:", "LE1:"}) {
    const std::size_t at = r.out.find(std::string("\n") + label + "\n");
    ASSERT_NE(at, std::string::npos) << label << r.out;
    const auto eo = block_after(r.out.substr(at), "eo:");
    ASSERT_EQ(eo.size(), 1u) << label;
    ASSERT_EQ(eo[0].size(), 5u) << label;
    double w = 0.0;
    for (int k = 0; k < 5; ++k)
      w = std::max(w, std::fabs(eo[0][k] - e[k]));
    worst.push_back(w);
  }
  EXPECT_LT(worst[0], 1.5e-6);
  EXPECT_GT(worst[3], 1e-3);
  EXPECT_LT(worst[2], 0.1 * worst[3]);
  EXPECT_LT(worst[1], 0.1 * worst[3]);
}

TEST(RiModelTestJob, OtherWordsAndUnsupportedRequests) {
  const ChildResult r = run_ok(input("ri_r_xyz", kH2, ""));
  const std::size_t at = r.out.find("\n M=46 N=2 Nc=0 No=1 Nv=1\n");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find("E:"), std::string::npos);
  EXPECT_EQ(r.out.find("F:"), std::string::npos);
  struct Case {
    std::string in, text;
    int np;
  } cases[] = {
      {input("ri_r_cis", kHydroxyl, "", 2), "the model test needs a closed-shell reference", 1},
      {input("ri_r_cis", kH2, "", 1, "gradient"), "the model test has no derivatives", 1},
      {input("ri_r_cis", kH2, ""), "the model test runs on one process only", 2},
  };
  for (const Case &c : cases) {
    const ChildResult s = run(c.in, c.np);
    EXPECT_EQ(s.status, 1) << s.out;
    EXPECT_NE(s.out.find(c.text), std::string::npos) << s.out;
  }
}

// Fitted CI singles asked for over integral-direct fitted integrals says
// that it needs stored ones; a restricted open shell is refused.
TEST(RiModelTestJob, FittedCisStopsWithAMessage) {
  struct Case {
    std::string group, text;
    int mult;
  };
  for (const auto &[group, text, mult] : std::vector<Case>{
           {"restrict=1 $end\n", "a restricted open-shell reference is not supported", 3},
           {"$end\n$integral direct=1 $end\n", "runs over stored fitted integrals only", 1}}) {
    const std::string in = write_temp_file(
        "$system memory=64 disk=-64 $end\n$control task=energy theory=ricis basis=STO-3G $end\n"
        "$scf convergence=1e-10 " + group + molecule_group(kH2, mult, ""));
    const ChildResult s = run(in, 1);
    EXPECT_EQ(s.status, 1) << s.out;
    EXPECT_NE(s.out.find(text), std::string::npos) << s.out;
  }
}

}  // namespace ri_model_test_test
} // namespace
