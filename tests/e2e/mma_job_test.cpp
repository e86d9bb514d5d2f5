// End-to-end runs of theory MMA: the `mm` group from a library file, energy
// and gradient of a small two-type cluster with the cell and the all-pairs
// searches, against the pair sum written out here.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

namespace mma_job_e2e {
namespace mma_job_test {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

struct Atom {
  int z;
  double x, y, z_;
};
const Atom kCluster[] = {{8, 0.0, 0.0, 0.0},  {1, 1.7, 0.3, 0.0},   {1, -0.4, 1.8, 0.2},
                         {8, 3.1, 2.2, 0.4},  {1, 4.0, 0.9, -0.6},  {8, -1.9, -3.2, 1.4},
                         {1, 0.6, -1.5, 1.9}};

// "p7" of one pair with contact r0 and depth u, written out from its
// definition: s = (rc^2 - r^2)/w, E = u (7 s^50 - 50 s^7)/43.
double p7(double r2, double r0, double u) {
  const double w = r0 * r0 * std::sqrt(50.0 * 7.0 / 18.0);
  const double rc2 = r0 * r0 + w;
  if (r2 >= rc2) return 0.0;
  const double s = (rc2 - r2) / w;
  return u * (7.0 * std::pow(s, 50) - 50.0 * std::pow(s, 7)) / 43.0;
}

double reference_energy() {
  // Types: O 0, H 1; entries (0,0), (0,1), (1,1).
  const double r0[3] = {4.2, 1.9, 2.6};
  const double u[3] = {0.004, 0.02, 0.001};
  double e = 0.0;
  const int n = static_cast<int>(std::size(kCluster));
  for (int i = 1; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      const int ti = kCluster[i].z == 8 ? 0 : 1, tj = kCluster[j].z == 8 ? 0 : 1;
      const int lo = std::min(ti, tj), hi = std::max(ti, tj);
      const int k = lo + hi * (hi + 1) / 2;
      const double dx = kCluster[i].x - kCluster[j].x, dy = kCluster[i].y - kCluster[j].y,
                   dz = kCluster[i].z_ - kCluster[j].z_;
      e += p7(dx * dx + dy * dy + dz * dz, r0[k], u[k]);
    }
  return e;
}

std::string input(const std::string& type, const std::string& r = "4.2 1.9 2.6") {
  const std::string lib = write_temp_file(
      "$mm type=" + type + " q=8 1 -1\n r=" + r + "\n u=0.004 0.02 0.001 $end\n", "mma.lib");
  std::string mol = "$molecule units=b\n cartesian\n";
  char line[128];
  for (const Atom& a : kCluster) {
    std::snprintf(line, sizeof line, " %d %.6f %.6f %.6f\n", a.z, a.x, a.y, a.z_);
    mol += line;
  }
  return write_temp_file("$system memory=16 disk=-64 $end\n$control task=gradient theory=MMA"
                         " print=energy basis=" + lib + " $end\n" + mol + "$end\n");
}

// The energy and gradient of the "eng>" section.
bool energy_section(const std::string& out, double* e, std::vector<double>* g) {
  const std::size_t at = out.find("eng> E=");
  if (at == std::string::npos) return false;
  *e = std::stod(out.substr(at + 7));
  const std::size_t gat = out.find("eng> G=", at);
  if (gat == std::string::npos) return false;
  std::istringstream in(out.substr(gat));
  std::string tag;
  g->clear();
  while (in >> tag) {
    if (tag == "eng>$end") break;
    if (tag == "eng>" || tag == "G=") continue;
    g->push_back(std::stod(tag));
  }
  return true;
}

TEST(MmaJob, EnergyAndGradientOfATwoTypeClusterBothSearches) {
  const double ref = reference_energy();
  ASSERT_LT(ref, -1e-3);
  std::vector<double> first;
  for (const char* type : {"p7_n1_1", "p7_n2_1"}) {
    SCOPED_TRACE(type);
    const ChildResult r = run_command("env -u basis " + talvero::test::talvero_exe() + " " +
                                      input(type));
    ASSERT_EQ(r.status, 0) << r.out;
    double e = 0.0;
    std::vector<double> g;
    ASSERT_TRUE(energy_section(r.out, &e, &g)) << r.out;
    EXPECT_NEAR(e, ref, 1e-11 * std::fabs(ref));
    ASSERT_EQ(g.size(), 3 * std::size(kCluster));
    // No external force: the gradient sums to zero.
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (std::size_t i = 0; i < std::size(kCluster); ++i) s += g[3 * i + c];
      EXPECT_NEAR(s, 0.0, 1e-7);
    }
    if (first.empty()) first = g;
    else
      for (std::size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], first[k], 1e-8);
  }
}

TEST(MmaJob, ContactDistanceMustBePositive) {
  const ChildResult r = run_command("env -u basis " + talvero::test::talvero_exe() + " " +
                                    input("r52_n1_1", "4.2 -1.9 2.6"));
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("mm: pair 2 needs a positive contact distance r and a finite u"),
            std::string::npos)
      << r.out;
}

}  // namespace mma_job_test
} // namespace mma_job_e2e
