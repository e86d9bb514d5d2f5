// End-to-end gradient of the determinant CI of "CI(" with every orbital
// correlated and the complete space (the full CI, whose energy does not
// depend on the orbitals): against central differences of our own CI
// energies, for stretched H2, a distorted water (ground and an excited
// state) and the hydroxyl radical (restricted open shell), on one and two
// processes; a frozen core or a truncated space stops, naming the missing
// orbital response.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string ci_input(const std::string& theory, const Geometry& g, const char* basis,
                     const char* task, int core = 0, const char* control = "", int mult = 1) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=" << basis << " " << control
    << " $end\n"
    << "$scf convergence=1e-10 core=" << core << (mult > 1 ? " restrict=1" : "") << " $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

TEST(DeterminantCiGradient, FullCiAgainstEnergyDifferences) {
  const Geometry water = {{8, 0.0, 0.0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}};
  struct Case {
    const char* name;
    const char* theory;
    Geometry g;
    const char* basis;
    int np, k;
    const char* control = "";
    int mult = 1;
  } cases[] = {
      {"stretched H2", "CI(2)", {{1, 0.0, 0.0, 0.0}, {1, 0.0, 0.1, 2.0 * kBohrAngstrom}},
       "cc-pVDZ", 2, 5},
      {"distorted water", "CI(4)", water, "STO-3G", 1, 4},
      {"distorted water, oxygen", "CI(8)", water, "STO-3G", 2, 2},
      // The second root of three: the densities of the selected state.
      {"distorted water, state 1", "CI(4)", water, "STO-3G", 1, 4, "state=1,3"},
      // A restricted open-shell reference: the doublet of OH.
      {"hydroxyl radical", "CI(3)", {{8, 0.0, 0.0, 0.0}, {1, 0.1, 0.05, 0.9697}}, "STO-3G", 2, 5,
       "", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ChildResult r = run(ci_input(c.theory, c.g, c.basis, "gradient", 0, c.control, c.mult), c.np);
    ASSERT_EQ(r.status, 0) << r.out;
    const std::vector<double> grad = section_values(r.out, "eng>", "G=");
    ASSERT_EQ(grad.size(), 3 * c.g.size()) << r.out;
    const double h = 0.001 * kBohrAngstrom;
    auto e = [&](double d) {
      Geometry moved = c.g;
      double* x[3] = {&moved[c.k / 3].x, &moved[c.k / 3].y, &moved[c.k / 3].z_};
      *x[c.k % 3] += d;
      const ChildResult s = run(ci_input(c.theory, moved, c.basis, "energy", 0, c.control, c.mult));
      EXPECT_EQ(s.status, 0) << s.out;
      return energy(s.out);
    };
    const double fd = (8.0 * (e(h) - e(-h)) - (e(2 * h) - e(-2 * h))) / (12.0 * 0.001);
    EXPECT_NEAR(grad[c.k], fd, 1e-7);
  }
}

TEST(DeterminantCiGradient, FrozenCoreOrTruncatedSpaceStops) {
  struct Case {
    const char* theory;
    int core;
  } cases[] = {{"CI(2)", 0}, {"CI(4)", 1}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(ci_input(c.theory, kWater, "STO-3G", "gradient", c.core));
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.out.find("not available in this version: orbital response of a frozen-core or"
                         " truncated CI gradient for " +
                         std::string(c.theory) + " (corr_determinant_ci_step)"),
              std::string::npos)
        << r.out;
  }
}

} // namespace
