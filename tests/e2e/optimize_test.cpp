// End-to-end geometry optimisations with the Cartesian optimiser: HF minima
// of water and ammonia that a second optimisation leaves in place, the
// 13-atom 6-12 cluster, and the FREP and H0 model surfaces.
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace {

using talvero::test::ChildResult;
using talvero::test::run_command;
using talvero::test::write_temp_file;

std::string run_line(int np, const std::string& input) {
  std::string line = "basis=" + talvero::test::source_dir() + "/data/basis ";
  if (np > 1) line += talvero::test::mpiexec_exe() + " -n " + std::to_string(np) + " ";
  return line + talvero::test::talvero_exe() + " " + input;
}

const std::string kHead = "$system memory=32 disk=-64 $end\n";

std::string job(const std::string& control, const std::string& optimize,
                const std::string& molecule) {
  return kHead + "$control task=optimize " + control + " $end\n$scf convergence=1e-9 $end\n" +
         "$optimize " + optimize + " $end\n" + molecule;
}

// The converged geometry: the "MOL>" lines up to "$end", tags removed.
std::string converged_group(const std::string& out) {
  std::istringstream in(out);
  std::string line, group;
  while (std::getline(in, line))
    if (line.starts_with("MOL>") && !line.starts_with("MOL> Energy")) group += line.substr(4) + "\n";
  return group;
}

double converged_energy(const std::string& out) {
  const std::size_t at = out.find("MOL> Energy = ");
  return at == std::string::npos ? 0.0 : std::stod(out.substr(at + 14));
}

// Cartesian coordinates (angstrom) of the "xyz>" block.
std::vector<double> xyz_coordinates(const std::string& out) {
  std::istringstream in(out);
  std::string line;
  std::vector<double> x;
  int row = 0;
  while (std::getline(in, line)) {
    if (!line.starts_with("xyz> ")) continue;
    if (row++ < 2) continue;
    std::istringstream f(line.substr(5));
    std::string symbol;
    double c[3];
    f >> symbol >> c[0] >> c[1] >> c[2];
    x.insert(x.end(), c, c + 3);
  }
  return x;
}

double distance(const std::vector<double>& x, int a, int b) {
  double s = 0.0;
  for (int k = 0; k < 3; ++k) s += (x[3 * a + k] - x[3 * b + k]) * (x[3 * a + k] - x[3 * b + k]);
  return std::sqrt(s);
}

double angle_degrees(const std::vector<double>& x, int a, int vertex, int b) {
  double u[3], v[3];
  for (int k = 0; k < 3; ++k) {
    u[k] = x[3 * a + k] - x[3 * vertex + k];
    v[k] = x[3 * b + k] - x[3 * vertex + k];
  }
  const double c = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                   std::sqrt((u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                             (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  return std::acos(c) * 180.0 / std::acos(-1.0);
}

// The largest atomic gradient of the last step.
double last_max_gradient(const std::string& out) {
  const std::size_t at = out.rfind(" Max. Gradient     = ");
  return at == std::string::npos ? 1.0 : std::stod(out.substr(at + 21));
}

TEST(Optimize, HartreeFockMinimaStayPutOnReoptimisation) {
  struct Case {
    const char* name;
    const char* molecule;
    double bond;   // X-H at the minimum, angstrom (published HF/STO-3G values)
    double angle;  // H-X-H, degrees
  };
  const Case cases[] = {
      {"water",
       "$molecule\n cartesian\n 8 0.0 0.0 0.12\n 1 0.0 0.80 -0.45\n 1 0.0 -0.74 -0.50\n$end\n",
       0.989, 100.0},
      {"ammonia",
       "$molecule\n cartesian\n 7 0.0 0.0 0.10\n 1 0.0 0.98 -0.30\n 1 0.85 -0.47 -0.28\n"
       " 1 -0.82 -0.50 -0.33\n$end\n",
       1.033, 104.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string control = "theory=hf basis=STO-3G";
    const ChildResult first =
        run_command(run_line(2, write_temp_file(job(control, "cartesian=1", c.molecule))));
    ASSERT_EQ(first.status, 0) << first.out;
    ASSERT_NE(first.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << first.out;
    EXPECT_LT(last_max_gradient(first.out), 1e-4);
    const std::vector<double> x = xyz_coordinates(first.out);
    const int nh = static_cast<int>(x.size() / 3) - 1;
    for (int h = 1; h <= nh; ++h) EXPECT_NEAR(distance(x, 0, h), c.bond, 2e-3);
    EXPECT_NEAR(angle_degrees(x, 1, 0, 2), c.angle, 0.3);

    const ChildResult again = run_command(
        run_line(2, write_temp_file(job(control, "cartesian=1", converged_group(first.out)))));
    ASSERT_EQ(again.status, 0) << again.out;
    EXPECT_NE(again.out.find(" OPTIMIZATION CONVERGED in 0 steps!"), std::string::npos)
        << again.out;
    EXPECT_NEAR(converged_energy(again.out), converged_energy(first.out), 1e-9);
    const std::vector<double> y = xyz_coordinates(again.out);
    ASSERT_EQ(y.size(), x.size());
    // The group carries 8 decimals.
    for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(y[i], x[i], 1e-8);
  }
}

// The model Hessian starts the search; in the reduced units of the 6-12
// potential (minimum at r = 1) it is closest to the surface for helium.
TEST(Optimize, LennardJonesThirteenWithTheModelHessian) {
  const double phi = 0.5 * (1.0 + std::sqrt(5.0));
  std::string molecule = "$molecule units=b\n cartesian\n 2 0.02 -0.03 0.01\n";
  int k = 0;
  for (int s1 : {-1, 1})
    for (int s2 : {-1, 1}) {
      const double a = 0.5 * s1, b = 0.5 * phi * s2;
      const double p[3][3] = {{0, a, b}, {a, b, 0}, {b, 0, a}};
      for (const auto& v : p) {
        char line[96];
        std::snprintf(line, sizeof line, " 2 %.6f %.6f %.6f\n", v[0] + 0.05 * std::sin(k + 0.5),
                      v[1] + 0.05 * std::cos(2.0 * k), v[2] - 0.04 * std::sin(3.0 * k));
        molecule += line;
        ++k;
      }
    }
  molecule += "$end\n";
  const ChildResult r = run_command(
      run_line(1, write_temp_file(job("theory=6-12", "cartesian=1 tolerance=1e-6", molecule))));
  ASSERT_EQ(r.status, 0) << r.out;
  ASSERT_NE(r.out.find(" OPTIMIZATION CONVERGED in "), std::string::npos) << r.out;
  EXPECT_NEAR(converged_energy(r.out), -44.326801, 1e-6) << r.out;
}

TEST(Optimize, H0SurfaceConvergesAtOnce) {
  // Zero energy and gradient everywhere.
  const ChildResult r = run_command(run_line(
      2, write_temp_file(job("theory=h0", "cartesian=1",
                             "$molecule units=b\n cartesian\n 2 0 0 0\n /\n 10 0.3 0 2.2\n$end\n"))));
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(" OPTIMIZATION CONVERGED in 0 steps!"), std::string::npos) << r.out;
}

} // namespace
