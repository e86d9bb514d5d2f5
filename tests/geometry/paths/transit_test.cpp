// The path coordinate of the synchronous transit: its gradient and Hessian
// against central differences of s(r), the end-structure form, and the
// step that reaches a target s along a direction.
#include "geometry/paths/transit.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace transit_test {
namespace {

constexpr int kN = 5;

// s(r) = |r - R0| / (|r - R0| + |r - R1|).
double s_of(const std::vector<double>& r, const std::vector<double>& R0,
            const std::vector<double>& R1) {
  double a = 0.0, b = 0.0;
  for (int k = 0; k < kN; ++k) {
    a += (r[k] - R0[k]) * (r[k] - R0[k]);
    b += (r[k] - R1[k]) * (r[k] - R1[k]);
  }
  return std::sqrt(a) / (std::sqrt(a) + std::sqrt(b));
}

struct Coordinate {
  double s = 0.0, c[3] = {0.0, 0.0, 0.0};
  std::vector<double> t, u;
};

Coordinate at(const std::vector<double>& r, const std::vector<double>& R0,
              const std::vector<double>& R1) {
  std::vector<double> a(kN), b(kN);
  for (int k = 0; k < kN; ++k) {
    a[k] = r[k] - R0[k];
    b[k] = r[k] - R1[k];
  }
  Coordinate p;
  p.t.resize(kN);
  p.u.resize(kN);
  path_transit_coordinate(a.data(), b.data(), kN, &p.s, p.t.data(), p.u.data(), p.c);
  return p;
}

const std::vector<double> kR0 = {0.1, -0.4, 1.2, 0.3, 2.0};
const std::vector<double> kR1 = {1.3, 0.5, 0.7, -0.6, 2.4};

TEST(TransitCoordinateTest, GradientAndHessianMatchDifferences) {
  const std::vector<double> r = {0.5, 0.3, 0.6, 0.1, 2.7};
  const Coordinate p = at(r, kR0, kR1);
  EXPECT_NEAR(p.s, s_of(r, kR0, kR1), 1e-15);
  const double h = 1e-5;
  for (int i = 0; i < kN; ++i) {
    std::vector<double> rp = r, rm = r;
    rp[i] += h;
    rm[i] -= h;
    EXPECT_NEAR(p.t[i], (s_of(rp, kR0, kR1) - s_of(rm, kR0, kR1)) / (2 * h), 1e-9) << i;
    // Column i of the Hessian: differences of t.
    const Coordinate cp = at(rp, kR0, kR1), cm = at(rm, kR0, kR1);
    for (int j = 0; j < kN; ++j) {
      const double hess = (i == j ? p.c[0] : 0.0) + p.c[1] * p.t[i] * p.t[j] +
                          p.c[2] * (p.t[i] * p.u[j] + p.u[i] * p.t[j]);
      EXPECT_NEAR(hess, (cp.t[j] - cm.t[j]) / (2 * h), 1e-7) << i << "," << j;
    }
  }
}

TEST(TransitCoordinateTest, EndStructureGivesTheOneSidedGradient) {
  const Coordinate p = at(kR0, kR0, kR1);
  EXPECT_EQ(p.s, 0.0);
  // At r = R0: a = 0, so t = -b / |b|^2 (the norm of a is not the larger).
  double bb = 0.0;
  for (int k = 0; k < kN; ++k)
    bb += (kR0[k] - kR1[k]) * (kR0[k] - kR1[k]);
  for (int k = 0; k < kN; ++k)
    EXPECT_NEAR(p.t[k], -(kR0[k] - kR1[k]) / bb, 1e-15);
  // Moving from R0 along t by x reaches s = x |t| to first order.
  std::vector<double> r = kR0;
  const double x = 1e-6;
  for (int k = 0; k < kN; ++k)
    r[k] += x * p.t[k];
  double tt = 0.0;
  for (double v : p.t)
    tt += v * v;
  EXPECT_NEAR(s_of(r, kR0, kR1), x * std::sqrt(tt) / std::sqrt(bb), 1e-10);
}

TEST(TransitCoordinateTest, StepReachesTheTargetAlongADirection) {
  // Near the middle of R0-R1, moving roughly from R0 towards R1: the line
  // passes close to both ends, so s runs over nearly all of (0, 1).
  const std::vector<double> r = {0.75, 0.02, 0.97, -0.11, 2.19};
  const std::vector<double> dir = {1.1, 0.8, -0.4, -1.0, 0.5};
  std::vector<double> a(kN), b(kN);
  for (int k = 0; k < kN; ++k) {
    a[k] = r[k] - kR0[k];
    b[k] = r[k] - kR1[k];
  }
  for (double target : {0.25, 0.5, 0.6}) {
    SCOPED_TRACE(target);
    double x = 0.0;
    test::capture_stdout([&] {
      x = path_transit_step(target, 1.0 - target, a.data(), b.data(), dir.data(), kN);
    });
    std::vector<double> y = r;
    for (int k = 0; k < kN; ++k)
      y[k] += x * dir[k];
    EXPECT_NEAR(s_of(y, kR0, kR1), target, 1e-12);
    EXPECT_LT(std::fabs(x), 5.0);
  }
  // No point along the direction reaches the target: no step.
  std::vector<double> far_a(kN, 0.0), far_b(kN, 0.0), along(kN, 0.0);
  far_a[0] = 1.0;
  far_b[0] = 1.0;
  far_b[1] = 1.0;
  along[2] = 1.0;
  double x = 1.0;
  const std::string out = test::capture_stdout(
      [&] { x = path_transit_step(0.9, 0.1, far_a.data(), far_b.data(), along.data(), kN); });
  EXPECT_EQ(x, 0.0);
  EXPECT_NE(out.find("no point along the direction"), std::string::npos) << out;
}

} // namespace
}  // namespace transit_test
} // namespace talvero
