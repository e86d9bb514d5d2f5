// End-to-end open-shell singlet Kohn-Sham model (theory OSDFT) of a
// distorted water (STO-3G, PBE, plain fit metric): the analytic gradient
// against central differences of the energies of the numeric Hessian job
// (three coordinates of two atoms),
// with no net force. The energies carry about 1e-9 of grid and convergence
// noise, which the differences turn into about 1e-6.
#include "energy_job_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <regex>
#include <string>
#include <vector>

namespace open_singlet_e2e {
namespace open_singlet_test {

using namespace talvero::test::e2e;
using talvero::test::write_temp_file;

struct Point {
  double E = 0.0;
  std::vector<double> G;
};

// The "num>" sections: energy and, when printed, gradient.
std::vector<Point> points(const std::string& out) {
  std::vector<Point> p;
  const std::regex section("num>\\$Energy\\d+\\n([\\s\\S]*?)num>\\$end");
  for (std::sregex_iterator it(out.begin(), out.end(), section), end; it != end; ++it) {
    const std::string body = (*it)[1].str();
    Point q;
    q.E = number_after(body, "E=(\\S+)");
    const std::size_t g = body.find("G=");
    if (g != std::string::npos) {
      std::string rest = std::regex_replace(body.substr(g + 2), std::regex("num>"), " ");
      const std::size_t next = rest.find('=');
      if (next != std::string::npos) rest = rest.substr(0, rest.rfind('\n', next));
      char* s = rest.data();
      for (char* e = nullptr;; s = e) {
        const double v = std::strtod(s, &e);
        if (e == s) break;
        q.G.push_back(v);
      }
    }
    p.push_back(q);
  }
  return p;
}

// On a grid of accuracy 1e-6 (the default is 1e-8): the analytic gradient
// differentiates the fixed grid whatever its size (the differences of the
// numeric-Hessian run keep the grid of the reference geometry), and the
// coarse grid quarters the run time. The largest difference from the
// gradient, 1.4e-6, comes from the steps (1.2e-6 on the grid of 1e-7).
TEST(OpenSingletJob, GradientMatchesCentralDifferences) {
  const std::string in =
      "$system memory=64 disk=-64 $end\n"
      "$control task=hessian theory=osdft basis=STO-3G derivative=numeric $end\n"
      "$dft functional=pbe $end\n$scf convergence=1e-8 $end\n$integral invert=0 $end\n"
      "$grid accuracy=1e-6 $end\n"
      "$d2edr2 length=0.001 displace=2 $end\n"
      "$molecule\n cartesian\n 8 0.0 0.05 0.1173\n 1 0.0 0.7572 -0.4692\n"
      " 1 0.0 -0.7572 -0.4892\n$end\n";
  const talvero::test::ChildResult r = run_difference_steps(in, 9);
  ASSERT_EQ(r.status, 0) << r.out;
  // In the order of the runs: the reference and the forward steps, then
  // the reference and the backward steps.
  const std::vector<Point> p = points(r.out);
  const int m = kLastDifferenceCoordinate - kFirstDifferenceCoordinate + 1;
  ASSERT_EQ(static_cast<int>(p.size()), 2 * (1 + m)) << r.out;
  const std::vector<double>& G = p[0].G;
  ASSERT_EQ(G.size(), 9u) << r.out;
  const double h = 1e-3;
  for (int j = 0; j < m; ++j)
    EXPECT_NEAR(G[kFirstDifferenceCoordinate - 1 + j], (p[1 + j].E - p[2 + m + j].E) / (2 * h),
                2e-6)
        << "component " << kFirstDifferenceCoordinate - 1 + j;
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(G[k] + G[3 + k] + G[6 + k], 0.0, 1e-7) << k;
}

// The model has no second derivatives: an analytic Hessian request computes
// the gradient and then stops with a message instead of handing on zeros;
// the Hessian task's default takes differences of gradients.
TEST(OpenSingletJob, SecondDerivativeRequestsGiveTheGradientOnly) {
  auto text = [](const std::string& control) {
    return write_temp_file(
        "$system memory=64 disk=-64 $end\n$control theory=osdft basis=STO-3G " + control +
        " $end\n$dft functional=pbe $end\n$scf convergence=1e-8 $end\n"
        "$integral invert=0 $end\n$grid accuracy=1e-6 $end\n"
        "$molecule\n cartesian\n 8 0.0 0.05 0.1173\n 1 0.0 0.7572 -0.4692\n"
        " 1 0.0 -0.7572 -0.4892\n$end\n");
  };
  const talvero::test::ChildResult analytic = run(text("task=hessian derivative=analytic"));
  EXPECT_EQ(analytic.status, 1) << analytic.out;
  EXPECT_NE(analytic.out.find("OSDFT computes no analytic second derivatives"),
            std::string::npos)
      << analytic.out;
  EXPECT_EQ(analytic.out.find("eng> H="), std::string::npos) << analytic.out;
  // The gradient ran before the stop.
  EXPECT_NE(analytic.out.find("Ex. - Corr.  Gradient"), std::string::npos) << analytic.out;
  const talvero::test::ChildResult numeric = run(text("task=hessian"));
  ASSERT_EQ(numeric.status, 0) << numeric.out;
  EXPECT_NE(numeric.out.find("NUMERICAL COMPUTATION OF SECOND DERIVATIVES"), std::string::npos);
  EXPECT_EQ(section_values(numeric.out, "eng>", "H=").size(), 45u) << numeric.out;
}

TEST(OpenSingletJob, GradientRefusesTheShiftedFitMetric) {
  const std::string in = write_temp_file(
      "$system memory=64 disk=-64 $end\n"
      "$control task=gradient theory=osdft basis=STO-3G $end\n"
      "$molecule\n cartesian\n 8 0.0 0.0 0.1173\n 1 0.0 0.7572 -0.4692\n"
      " 1 0.0 -0.7572 -0.4692\n$end\n");
  const talvero::test::ChildResult r = run(in);
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("give the integral key invert=0"), std::string::npos) << r.out;
}

}  // namespace open_singlet_test
} // namespace

namespace open_singlet_e2e {
namespace open_singlet_test {

// Energies of the open-shell singlet and of the fractional-occupation SCF
// (smeared occupations of water's highest orbital, one electron removed in
// halves) on one and on two processes.
TEST(OpenSingletJob, EnergiesAreTheSameOnTwoProcesses) {
  const char* const theories[2] = {"theory=osdft", "theory=dft"};
  std::string scfs[2], inputs[2];
  for (int t = 0; t < 2; ++t) {
    scfs[t] = t == 1 ? "ttype=2 temperature=0.001 fraction=1" : "";
    inputs[t] = write_temp_file(
        "$system memory=64 disk=-64 $end\n$control task=energy " + std::string(theories[t]) +
        " basis=STO-3G $end\n$dft functional=pbe $end\n$scf convergence=1e-8 " + scfs[t] +
        " $end\n$molecule\n cartesian\n 8 0.0 0.0 0.1173\n 1 0.0 0.7572 -0.4692\n"
        " 1 0.0 -0.7572 -0.4692\n$end\n");
  }
  // Both single-process runs side by side on the two cores the test reserves.
  const std::vector<talvero::test::ChildResult> ones = run_together({inputs[0], inputs[1]});
  for (int t = 0; t < 2; ++t) {
    const char* words = theories[t];
    SCOPED_TRACE(words);
    const std::string& scf = scfs[t];
    const talvero::test::ChildResult& one = ones[t];
    const talvero::test::ChildResult two = run(inputs[t], 2);
    ASSERT_EQ(one.status, 0) << one.out;
    ASSERT_EQ(two.status, 0) << two.out;
    EXPECT_NEAR(energy(one.out), energy(two.out), 1e-9);
    EXPECT_NE(one.out.find(scf.empty() ? "Open-Shell Singlet" : " t=0.00100000,2 q= 1.00000000"),
              std::string::npos)
        << one.out;
  }
}

}  // namespace open_singlet_test
} // namespace
