// Density plot of the property report (print option PLOT) for the helium
// atom: the half line of 1601 points along x, the derived columns against
// central differences of the printed density, the closed form of column 5
// for one doubly occupied orbital (|grad rho|^2 / (rho t) = 4), the fitted
// density of a DFT run (no orbital term: column 5 is 0), and the same lines
// on one and two processes.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace density_plot_e2e {
namespace density_plot_test {

using talvero::test::ChildResult;
using talvero::test::write_temp_file;
using namespace talvero::test::e2e;

std::string helium(const char* theory) {
  return std::string("$system memory=64 disk=-64 $end\n$control task=energy theory=") + theory +
         " basis=STO-3G print=plot $end\n$dft functional=pbe $end\n$scf convergence=1e-9 $end\n"
         "$molecule units=b\n cartesian\n 2 0.0 0.0 0.0\n$end\n";
}

// The "f>" lines (five numbers each) and the text of all of them.
std::vector<std::vector<double>> plot_lines(const std::string& out, std::string* text = nullptr) {
  std::istringstream in(out);
  std::string line;
  std::vector<std::vector<double>> rows;
  while (std::getline(in, line)) {
    if (line.rfind("f> ", 0) != 0) continue;
    if (text) *text += line + "\n";
    std::istringstream v(line.substr(3));
    std::vector<double> r;
    double x;
    while (v >> x) r.push_back(x);
    rows.push_back(r);
  }
  return rows;
}

TEST(DensityPlot, HeliumHalfLineColumnsAndProcessCounts) {
  const std::string file = write_temp_file(helium("hf"));
  const ChildResult r1 = run(file), r2 = run(file, 2);
  ASSERT_EQ(r1.status, 0) << r1.out;
  ASSERT_EQ(r2.status, 0) << r2.out;
  EXPECT_NE(r1.out.find(" DeNSiTy PLoT:\nf># nx=1600 ny=0 nz=0 nf=5\n"), std::string::npos)
      << r1.out;
  std::string t1, t2;
  const auto f = plot_lines(r1.out, &t1);
  plot_lines(r2.out, &t2);
  ASSERT_EQ(f.size(), 1601u);
  EXPECT_EQ(t1, t2);
  for (const auto& row : f) ASSERT_EQ(row.size(), 5u);

  const double h = 0.005;
  EXPECT_GT(f[0][0], f[1][0]);  // the density falls off from the nucleus
  for (int k : {100, 200, 400}) {
    const double r = k * h, rho = f[k][0];
    const double d1 = (f[k + 1][0] - f[k - 1][0]) / (2 * h);
    const double d2 = (f[k + 1][0] - 2 * rho + f[k - 1][0]) / (h * h);
    EXPECT_NEAR(f[k][1], std::fabs(d1) * std::pow(rho, -4.0 / 3.0), 1e-4 * f[k][1]) << k;
    // Spherical density: laplacian = rho'' + 2 rho'/r.
    // (The two terms nearly cancel near 0.5 bohr: the tolerance follows
    // their size, since the differences of 8-digit values carry ~1e-8/h^2.)
    EXPECT_NEAR(f[k][2], (d2 + 2 * d1 / r) * std::pow(rho, -5.0 / 3.0),
                2e-3 * (std::fabs(d2) + std::fabs(2 * d1 / r)) * std::pow(rho, -5.0 / 3.0))
        << k;
    // g.H.g = rho'^2 rho'' along the radial direction.
    EXPECT_NEAR(f[k][3], d1 * d1 * d2 * std::pow(rho, -13.0 / 3.0), 1e-3 * std::fabs(f[k][3]))
        << k;
    EXPECT_NEAR(f[k][4], 4.0, 1e-9) << k;
  }
  // At the nucleus the gradient vanishes.
  EXPECT_EQ(f[0][1], 0.0);
}

TEST(DensityPlot, FittedDensityHasNoOrbitalColumn) {
  const ChildResult r = run(write_temp_file(helium("dft")));
  ASSERT_EQ(r.status, 0) << r.out;
  const auto f = plot_lines(r.out);
  ASSERT_EQ(f.size(), 1601u);
  for (const auto& row : f) EXPECT_EQ(row[4], 0.0);
  EXPECT_GT(f[0][0], 1.0);
}

}  // namespace density_plot_test
} // namespace
