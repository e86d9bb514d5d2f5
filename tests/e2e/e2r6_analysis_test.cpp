// End-to-end E2r6 analysis (print option E2DIPOLE): the printed E2r6 value
// against the sum over the printed transition listing, the same on two
// processes and after a density-fitted reference, and no analysis for an
// open shell.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <tuple>
#include <vector>

namespace e2r6_analysis_e2e {
namespace e2r6_analysis_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string input(const std::string& theory, const std::string& sets, int mult = 1) {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=energy theory=" << theory << " basis=cc-pVDZ print=E2DIPOLE $end\n"
    << "$scf convergence=1e-9 $end\n"
    << molecule_group(mult == 1 ? kWater : kHydroxyl, mult, sets);
  return write_temp_file(s.str());
}

// (8/3) sum over ordered pairs of transitions of |mu|^2 |mu'|^2 / (e_i + e_j
// - e_a - e_b), from the "revo>" listing.
double e2r6_of_listing(const std::string& out, int* no_out) {
  std::istringstream lines(out);
  std::string line;
  std::vector<double> eo, ev, m2;
  int no = 0, nv = 0;
  while (std::getline(lines, line)) {
    if (line.rfind("revo>No=", 0) == 0) std::sscanf(line.c_str(), "revo>No=%d Nv=%d", &no, &nv);
    else if (line.rfind("revo>eo=", 0) == 0) eo.push_back(std::stod(line.substr(8)));
    else if (line.rfind("revo>ev=", 0) == 0) ev.push_back(std::stod(line.substr(8)));
    else if (line.rfind("revo>r=", 0) == 0) {
      double x, y, z;
      std::sscanf(line.c_str(), "revo>r=%lf,%lf,%lf", &x, &y, &z);
      m2.push_back(x * x + y * y + z * z);
    }
  }
  *no_out = no;
  EXPECT_EQ(int(eo.size()), no);
  EXPECT_EQ(int(ev.size()), nv);
  EXPECT_EQ(int(m2.size()), no * nv);
  double sum = 0.0;
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a)
      for (int j = 0; j < no; ++j)
        for (int b = 0; b < nv; ++b)
          sum += m2[i * nv + a] * m2[j * nv + b] / (eo[i] + eo[j] - ev[a] - ev[b]);
  return 8.0 / 3.0 * sum;
}

TEST(E2r6Analysis, ValueMatchesTheListing) {
  double first = 0.0;
  for (const auto& [theory, sets, np] :
       {std::tuple<std::string, std::string, int>{"hf", "", 1}, {"hf", "", 2},
        {"rihf", "cc-pVDZ&cc-pVDZ-JKFIT", 1}}) {
    const ChildResult r = run(input(theory, sets), np);
    ASSERT_EQ(r.status, 0) << r.out;
    const double e = number_after(r.out, "\ne2r6>\\$E2r6 E= *(\\S+) \\$end\n");
    int no = 0;
    const double listed = e2r6_of_listing(r.out, &no);
    EXPECT_EQ(no, 4); // the oxygen core is frozen by default
    EXPECT_LT(e, 0.0);
    EXPECT_NEAR(e, listed, 2e-6 * std::fabs(e)) << theory << " " << np;
    if (theory == "hf" && np == 1) {
      first = e;
    } else if (theory == "hf") {
      EXPECT_NEAR(e, first, 1e-12 * std::fabs(first)) << np;
    } else {
      EXPECT_NEAR(e, first, 1e-3 * std::fabs(first));
    }
  }
}

TEST(E2r6Analysis, NotForAnOpenShell) {
  const ChildResult r = run(input("hf", "", 2));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("e2r6>"), std::string::npos);
  EXPECT_EQ(r.out.find("revo>"), std::string::npos);
}

}  // namespace e2r6_analysis_test
} // namespace
