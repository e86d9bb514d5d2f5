// End-to-end density-fitted CI singles: with a large fit set the states of
// the RI-HF reference of water approach those of conventional CI singles
// (the singlet excitation energies of an established program, and this
// program's stored-integral CIS for the transition moments and the
// unrestricted states of the hydroxyl radical), the same on one and two
// processes; the unrestricted reference of the closed shell holds its
// singlets; "Energy" stays the reference energy; and the settings the
// solver cannot take stop with a message.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

namespace ri_cis_e2e {
namespace ri_cis_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

// water-ccpvdz-tda-hf of reference/values2.tsv (psi4 1.3.2, black box):
// singlet excitation energies (hartree) of conventional CI singles, every
// electron correlated.
const double kOmega[5] = {0.3387098781617578, 0.4039515503299983, 0.4348195092630476,
                          0.5005761885108733, 0.5538263455236528};

std::string input(const std::string& theory, const Geometry& g, int mult, const std::string& scf,
                  const std::string& states, const std::string& extra = "",
                  const std::string& task = "energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=cc-pVDZ state=" << states
    << " $end\n"
    << "$scf convergence=1e-9 core=0 " << scf << " $end\n"
    << "$integral cutij=1e-14 invert=0 " << extra << " $end\n"
    << molecule_group(g, mult, "cc-pVDZ&aug-cc-pVDZ-JKFIT");
  return write_temp_file(s.str());
}

struct Row {
  double total, omega, moment;
};

// The rows of the state table (total and excitation energy, transition
// moment), for both the fitted and the stored-integral table.
std::vector<Row> states(const std::string& out) {
  std::vector<Row> rows;
  const std::regex row(" +\\d+ +(-\\d+\\.\\d+) +(\\d+\\.\\d+) +\\S+ +(\\d+\\.\\d+)[^\n]*\n");
  const std::size_t start = out.find(" No.      Energy");
  if (start == std::string::npos) return rows;
  const std::string table = out.substr(start, out.find("dominant configurations") - start);
  for (std::sregex_iterator i(table.begin(), table.end(), row), e; i != e; ++i)
    rows.push_back({std::stod((*i)[1]), std::stod((*i)[2]), std::stod((*i)[3])});
  return rows;
}

TEST(RiCisJob, LargeFitSetApproachesConventionalCisOnOneAndTwoProcesses) {
  const ChildResult one = run(input("ricis", kWater, 1, "", "1,5"));
  const ChildResult two = run(input("ricis", kWater, 1, "", "1,5"), 2);
  const ChildResult cis = run(input("cis", kWater, 1, "", "1,5"));
  const ChildResult rihf = run(input("rihf", kWater, 1, "", "0"));
  ASSERT_EQ(one.status, 0) << one.out;
  ASSERT_EQ(two.status, 0) << two.out;
  ASSERT_EQ(cis.status, 0) << cis.out;
  ASSERT_EQ(rihf.status, 0) << rihf.out;
  const std::vector<Row> r1 = states(one.out), r2 = states(two.out), rc = states(cis.out);
  ASSERT_EQ(r1.size(), 5u) << one.out;
  ASSERT_EQ(r2.size(), 5u) << two.out;
  ASSERT_EQ(rc.size(), 5u) << cis.out;
  for (int k = 0; k < 5; ++k) {
    SCOPED_TRACE(k + 1);
    // The fit error of the excitation energies, a few microhartree here.
    EXPECT_NEAR(r1[k].omega, kOmega[k], 3e-5);
    EXPECT_NEAR(r1[k].omega, rc[k].omega, 3e-5);
    EXPECT_NEAR(r1[k].moment, rc[k].moment, 1e-3);
    EXPECT_NEAR(r2[k].omega, r1[k].omega, 1e-8);
    EXPECT_NEAR(r2[k].moment, r1[k].moment, 1e-7);
    // Total energies over the fitted reference.
    EXPECT_NEAR(r1[k].total - r1[k].omega, energy(rihf.out), 1e-7);
  }
  // The job's energy is that of the selected state (state=1,5: the first).
  EXPECT_NEAR(energy(one.out), r1[0].total, 1e-7);
}

// The unrestricted CI singles of the closed shell holds its singlets (and
// the triplets below them); of the radical it has the states of the
// stored-integral CI singles of the same reference within the fit error.
TEST(RiCisJob, UnrestrictedStatesOnOneAndTwoProcesses) {
  const ChildResult closed = run(input("ricis", kWater, 1, "", "1,3"));
  const ChildResult open = run(input("ricis", kWater, 1, "restrict=0", "1,8"), 2);
  ASSERT_EQ(closed.status, 0) << closed.out;
  ASSERT_EQ(open.status, 0) << open.out;
  const std::vector<Row> singlets = states(closed.out), all = states(open.out);
  ASSERT_EQ(singlets.size(), 3u) << closed.out;
  ASSERT_EQ(all.size(), 8u) << open.out;
  for (const Row& s : singlets) {
    double best = 1.0;
    for (const Row& r : all) best = std::min(best, std::fabs(r.omega - s.omega));
    EXPECT_LT(best, 1e-7) << s.omega;
  }
  EXPECT_LT(all[0].omega, singlets[0].omega - 0.01); // the lowest triplet

  const ChildResult fitted = run(input("ricis", kHydroxyl, 2, "restrict=0", "1,4"), 2);
  const ChildResult stored = run(input("cis", kHydroxyl, 2, "restrict=0", "1,4"));
  ASSERT_EQ(fitted.status, 0) << fitted.out;
  ASSERT_EQ(stored.status, 0) << stored.out;
  const std::vector<Row> f = states(fitted.out), s = states(stored.out);
  ASSERT_EQ(f.size(), 4u) << fitted.out;
  ASSERT_EQ(s.size(), 4u) << stored.out;
  for (int k = 0; k < 4; ++k) {
    EXPECT_NEAR(f[k].omega, s[k].omega, 5e-5) << k;
    EXPECT_NEAR(f[k].moment, s[k].moment, 2e-3) << k;
  }
}

TEST(RiCisJob, SettingsTheSolverCannotTakeStop) {
  struct Case {
    const char* name;
    int mult;
    const char* scf;
    const char* integral;
    const char* task;
    const char* message;
  } cases[] = {
      {"restricted open shell", 2, "restrict=1", "", "energy",
       "a restricted open-shell reference is not supported"},
      {"integral-direct", 1, "", "direct=1", "energy",
       "density-fitted CI singles runs over stored fitted integrals only"},
      {"gradient", 1, "", "", "gradient", "the density-fitted CI singles has no derivatives"},
  };
  for (const Case& c : cases) {
    const ChildResult r = run(input("ricis", c.mult == 1 ? kWater : kHydroxyl, c.mult, c.scf,
                                    "1,2", c.integral, c.task));
    EXPECT_EQ(r.status, 1) << c.name << "\n" << r.out;
    EXPECT_NE(r.out.find(std::string("theory RICIS: ") + c.message), std::string::npos)
        << c.name << "\n" << r.out;
    EXPECT_EQ(r.out.find("Density-fitted CI singles"), std::string::npos) << c.name;
  }
}

} // namespace ri_cis_test
} // namespace ri_cis_e2e
