// End-to-end excited-state gradients: the analytic gradient of a CI-singles
// state (closed shell and unrestricted, one and two processes) against
// central differences of the same program's excited-state energies
// E_SCF + omega, and the invariances of a free molecule (the forces and
// their torques sum to zero).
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

// Water without symmetry, so that every component is nonzero.
const Geometry kWaterBent = {
    {8, 0.0, 0.0, 0.1173}, {1, 0.1, 0.78, -0.45}, {1, -0.05, -0.74, -0.49}};
const Geometry kHydroxylTilted = {{8, 0.0, 0.0, 0.0}, {1, 0.05, 0.1, 0.97}};

struct Case {
  const char* name;
  Geometry g;
  int mult, np;
  std::string control, method; // control keys; the method's own groups
  std::vector<int> coords;      // components checked by differences
  double step, tol;             // bohr; hartree/bohr
};

std::string input(const Case& c, const Geometry& g, const std::string& task) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " " << c.control << " $end\n"
    << c.method << molecule_group(g, c.mult);
  return write_temp_file(s.str());
}

// Sum over atoms of the forces and of their torques about the origin.
void expect_free_molecule(const Geometry& g, const std::vector<double>& G, double tol) {
  double f[3] = {0, 0, 0}, t[3] = {0, 0, 0};
  for (std::size_t a = 0; a < g.size(); ++a) {
    const double r[3] = {g[a].x / kBohrAngstrom, g[a].y / kBohrAngstrom, g[a].z_ / kBohrAngstrom};
    const double* q = &G[3 * a];
    for (int k = 0; k < 3; ++k) f[k] += q[k];
    t[0] += r[1] * q[2] - r[2] * q[1];
    t[1] += r[2] * q[0] - r[0] * q[2];
    t[2] += r[0] * q[1] - r[1] * q[0];
  }
  for (int k = 0; k < 3; ++k) {
    EXPECT_NEAR(f[k], 0.0, tol) << "force " << k;
    EXPECT_NEAR(t[k], 0.0, tol) << "torque " << k;
  }
}

void check(const Case& c) {
  SCOPED_TRACE(c.name);
  const ChildResult r = run(input(c, c.g, "gradient"), c.np);
  ASSERT_EQ(r.status, 0) << r.out;
  const std::vector<double> G = section_values(r.out, "eng>", "G=");
  ASSERT_EQ(G.size(), 3 * c.g.size()) << r.out;
  expect_free_molecule(c.g, G, c.tol);
  const double h = c.step * kBohrAngstrom;
  for (const int k : c.coords) {
    auto e = [&](double d) {
      Geometry moved = c.g;
      double* x[3] = {&moved[k / 3].x, &moved[k / 3].y, &moved[k / 3].z_};
      *x[k % 3] += d;
      const ChildResult s = run(input(c, moved, "energy"), c.np);
      EXPECT_EQ(s.status, 0) << s.out;
      return energy(s.out);
    };
    EXPECT_NEAR(G[k], (e(h) - e(-h)) / (2 * c.step), c.tol) << k;
  }
}

const std::string kHfGroups = "$scf convergence=1e-10 $end\n$integral cutij=1e-14 $end\n";
const std::string kUhfGroups =
    "$scf convergence=1e-10 restrict=0 $end\n$integral cutij=1e-14 $end\n";

// The second of three closed-shell states (the second slot of every state
// record), the first state of the unrestricted radical on two processes.
TEST(ExcitedStateGradient, CiSinglesAgainstEnergyDifferences) {
  const Case cases[] = {
      {"closed shell", kWaterBent, 1, 1, "theory=cis basis=6-31G state=2,3", kHfGroups,
       {1, 2, 4, 8}, 1e-3, 2e-6},
      {"unrestricted", kHydroxylTilted, 2, 2, "theory=cis basis=6-31G state=1,2", kUhfGroups,
       {0, 5}, 1e-3, 2e-6},
  };
  for (const Case& c : cases) check(c);
}

} // namespace
