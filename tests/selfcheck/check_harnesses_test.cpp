// The hand-called harnesses: running statistics against closed forms, and
// the rotation-matrix derivative checks on quadratic builds of the frame
// (whose central differences are exact): a correct build gives rounding-
// level differences, a build with one derivative term left out is caught.
#include "selfcheck/check_harnesses.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace check_harnesses_test {
namespace {

TEST(CheckHarnesses, StatisticsOfASeries) {
  struct Case {
    std::vector<double> xs;
    double min, max, mean, sd;
  } cases[] = {
      {{3.0, 5.0}, 3, 5, 4, 1},
      {{2.0}, 2, 2, 2, 0},
      {{-1.0, 4.0, 0.5, 2.5}, -1, 4, 1.5, std::sqrt((6.25 + 6.25 + 1 + 1) / 4)},
  };
  for (const Case& c : cases) {
    double rec[4] = {};
    for (std::size_t k = 0; k < c.xs.size(); ++k)
      test_stats_accumulate(rec, static_cast<int>(k), c.xs[k]);
    test_stats_accumulate(rec, -1, 100.0);  // ignored
    const int n = static_cast<int>(c.xs.size());
    EXPECT_EQ(rec[0], c.min);
    EXPECT_EQ(rec[1], c.max);
    test_stats_finish(rec, 0);  // nothing changes
    EXPECT_NEAR(rec[2] / n, c.mean, 1e-15);
    test_stats_finish(rec, n);
    EXPECT_NEAR(rec[2], c.mean, 1e-15);
    EXPECT_NEAR(rec[3], c.sd, 1e-14);
  }
}

// Degree 0: C_0 = sum_q R_q^2; degree 1: C_1 = R R. drop_term leaves the
// R d2R part out of the second derivatives of degree 1.
RotationMatrixBuild quadratic_build(bool drop_term) {
  return [drop_term](double* const* table, const double* f, int l, int order) {
    const double* R = f;
    auto dR = [&](int t) { return f + 9 + 9 * t; };
    auto d2R = [&](int p) { return f + 36 + 9 * p; };
    // Column-major 3 x 3 product into out (added).
    auto mul_add = [](const double* a, const double* b, double* out) {
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j)
          for (int k = 0; k < 3; ++k) out[i + 3 * j] += a[i + 3 * k] * b[k + 3 * j];
    };
    for (int k = 0; k <= l; ++k) {
      const int oo = (2 * k + 1) * (2 * k + 1);
      double* C = table[k];
      std::fill(C, C + 10 * oo, 0.0);
      if (k == 0) {
        for (int q = 0; q < 9; ++q) C[0] += R[q] * R[q];
        for (int t = 0; order >= 1 && t < 3; ++t)
          for (int q = 0; q < 9; ++q) C[1 + t] += 2 * R[q] * dR(t)[q];
        for (int a = 0; order >= 2 && a < 3; ++a)
          for (int b = 0; b <= a; ++b)
            for (int q = 0; q < 9; ++q)
              C[4 + a * (a + 1) / 2 + b] +=
                  2 * (dR(a)[q] * dR(b)[q] + R[q] * d2R(a * (a + 1) / 2 + b)[q]);
        continue;
      }
      mul_add(R, R, C);
      for (int t = 0; order >= 1 && t < 3; ++t) {
        mul_add(dR(t), R, C + 9 * (1 + t));
        mul_add(R, dR(t), C + 9 * (1 + t));
      }
      for (int a = 0; order >= 2 && a < 3; ++a)
        for (int b = 0; b <= a; ++b) {
          const int p = a * (a + 1) / 2 + b;
          double* S = C + 9 * (4 + p);
          mul_add(d2R(p), R, S);
          if (!drop_term) mul_add(R, d2R(p), S);
          mul_add(dR(a), dR(b), S);
          mul_add(dR(b), dR(a), S);
        }
    }
  };
}

TEST(CheckHarnesses, RotationDerivativesAgainstCentralDifferences) {
  const std::vector<double> start = test::random_vec(kFrameDoubles, 11u);
  struct Case {
    int l;
    bool drop;
    bool caught;
  } cases[] = {{0, false, false}, {1, false, false}, {1, true, true}};
  for (const Case& c : cases) {
    std::vector<double> frame = start;
    double worst = 0;
    const std::string out = test::capture_stdout(
        [&] { worst = test_rotation_derivs_fd(quadratic_build(c.drop), frame.data(), c.l); });
    EXPECT_EQ(frame, start) << c.l;  // restored exactly
    EXPECT_EQ(test::count_of(out, "diff:\n"), 12) << out;
    char label[32];
    std::snprintf(label, sizeof label, "C%dzy: max=", c.l);
    EXPECT_EQ(test::count_of(out, label), 1) << out;
    if (c.caught) {
      EXPECT_GT(worst, 1e-2) << out;
    } else {
      EXPECT_LT(worst, 1e-10) << out;
    }
  }
}

TEST(CheckHarnesses, RotationDerivativesThroughTheFrameOfAVector) {
  for (const bool drop : {false, true}) {
    std::vector<double> v = {0.3, -0.7, 1.1};
    const std::vector<double> v0 = v;
    double worst = 0;
    const std::string out = test::capture_stdout(
        [&] { worst = test_rotation_derivs_fd_vector(quadratic_build(drop), v.data(), 1); });
    EXPECT_EQ(v, v0);
    EXPECT_NE(out.find("L=1\n"), std::string::npos) << out;
    const std::size_t m1 = out.find("max1="), m2 = out.find("max2=");
    ASSERT_NE(m1, std::string::npos) << out;
    ASSERT_NE(m2, std::string::npos) << out;
    // First derivatives are whole in both builds; the dropped term shows in
    // the second ones only. The frame's derivatives come from the molecule
    // layer, so this also checks them.
    EXPECT_LT(std::stod(out.substr(m1 + 5)), 1e-6) << out;
    if (drop) {
      EXPECT_GT(std::stod(out.substr(m2 + 5)), 1e-3) << out;
    } else {
      EXPECT_LT(worst, 1e-6) << out;
    }
  }
}

TEST(CheckHarnesses, RefusedDegreeAndMissingTripleRoutines) {
  std::vector<double> frame(kFrameDoubles, 0.0);
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime(16, 16);
    test_rotation_derivs_fd(quadratic_build(false), frame.data(), 4);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("degree l = 4 must lie in 0 .. 3"), std::string::npos) << r.out;
  const test::ChildResult t = test::run_in_child([] {
    test::init_runtime(16, 16);
    test_triples_ijk_grad_fd();
  });
  EXPECT_EQ(t.status, 1);
  EXPECT_NE(t.out.find("not available in this version: derivative check of the energy of one"
                       " occupied triple"),
            std::string::npos)
      << t.out;
}

} // namespace
}  // namespace check_harnesses_test
} // namespace talvero
