// The magnetic finite-field word RM_HF end to end: the printed 3nat x 3
// matrix of mixed field-moment derivatives of hydrogen fluoride against the
// analytic Hartree-Fock shieldings of task=nmr on the same molecule (within
// the finite-field error), the zero-field complex SCF at the job's energy,
// and the runs it refuses.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace magnetic_field_e2e {
namespace magnetic_field_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

const Geometry kHydrogenFluoride = {{9, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.917}};

std::string input(const std::string& theory, const Geometry& g, int mult,
                  const std::string& task = "energy") {
  std::ostringstream s;
  s << "$system memory=64 disk=-64 $end\n"
    << "$control task=" << task << " theory=" << theory << " basis=6-31G $end\n"
    << "$scf convergence=1e-10 $end\n"
    << "$integral cutij=1e-14 $end\n"
    << molecule_group(g, mult);
  return write_temp_file(s.str());
}

// The rows of three numbers after the last SCF iteration line.
std::vector<double> printed_matrix(const std::string& out) {
  std::istringstream in(out.substr(out.rfind("it=")));
  std::string line;
  std::getline(in, line);
  std::vector<double> v;
  while (std::getline(in, line)) {
    std::istringstream row(line);
    double x[3];
    std::string rest;
    if (!(row >> x[0] >> x[1] >> x[2]) || (row >> rest)) break;
    v.insert(v.end(), x, x + 3);
  }
  return v;
}

// Hydrogen fluoride, 6-31G: the isotropic values of the matrix (ppm) differ
// from the analytic ones by 14.8 for fluorine and 0.01 for hydrogen at the
// step h = 1/32.
TEST(MagneticFiniteField, HydrogenFluorideAgainstAnalyticShieldings) {
  const ChildResult nmr = run(input("hf", kHydrogenFluoride, 1, "nmr"));
  ASSERT_EQ(nmr.status, 0) << nmr.out;
  const std::vector<double> iso = isotropic_shieldings(nmr.out);
  ASSERT_EQ(iso.size(), 2u) << nmr.out;
  const ChildResult r = run(input("RM_HF", kHydrogenFluoride, 1));
  ASSERT_EQ(r.status, 0) << r.out;
  // 1 + 6 + 36 nat SCFs; the first starts from the converged orbitals.
  const double e = energy(r.out);
  const double first = number_after(r.out, "it=  0: E= *(-?[0-9.]+) g=");
  EXPECT_NEAR(first, e, 1e-9) << r.out;
  const std::vector<double> R = printed_matrix(r.out);
  ASSERT_EQ(R.size(), 18u) << r.out;
  const double ppm = 1e6 / (137.0359895 * 137.0359895);
  const double tol[2] = {0.045, 0.002};
  for (int a = 0; a < 2; ++a) {
    const double fd = (R[9 * a] + R[9 * a + 4] + R[9 * a + 8]) / 3.0 * ppm;
    EXPECT_NEAR(fd, iso[a], tol[a] * iso[a]) << a << "\n" << r.out;
  }
}

TEST(MagneticFiniteField, RefusedRuns) {
  struct Case {
    const char* theory;
    int mult;
    const char* task;
    const char* message;
  } cases[] = {
      {"RM_MP2", 1, "energy", "the magnetic finite-field family has no method \"MP2\""},
      {"RM_HF", 2, "energy", "needs a closed-shell reference"},
      {"RM_HF", 1, "gradient", "not available in this version: analytic derivatives of the"
                               " magnetic finite-field family"},
  };
  const Geometry hydroxyl = {{8, 0.0, 0.0, 0.0}, {1, 0.0, 0.0, 0.9697}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.theory);
    const ChildResult r = run(input(c.theory, c.mult == 1 ? kHydrogenFluoride : hydroxyl,
                                    c.mult, c.task));
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

TEST(MagneticFiniteField, RefusesTwoProcesses) {
  const ChildResult r = run(input("RM_HF", kHydrogenFluoride, 1), 2);
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find("runs on one process only"), std::string::npos) << r.out;
}

}  // namespace magnetic_field_test
} // namespace magnetic_field_e2e
