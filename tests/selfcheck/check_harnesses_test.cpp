// The hand-called harnesses: running statistics against closed forms, and
// the rotation-matrix derivative checks on quadratic builds of the frame
// (whose central differences are exact): a correct build gives rounding-
// level differences, a build with one derivative term left out is caught;
// the check of one occupied triple over the closed-shell family's triple
// routines passes, and catches a flipped sign in the back-contraction.
#include "selfcheck/check_harnesses.hpp"

#include "correlation/coupled_cluster/triples.hpp"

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

TEST(CheckHarnesses, RefusedDegree) {
  std::vector<double> frame(kFrameDoubles, 0.0);
  const test::ChildResult r = test::run_in_child([&] {
    test::init_runtime(16, 16);
    test_rotation_derivs_fd(quadratic_build(false), frame.data(), 4);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("degree l = 4 must lie in 0 .. 3"), std::string::npos) << r.out;
}

// The closed-shell family's routines of one triple, the blocks of dealt
// index m in X[m] (doubles), pass[m] (vvvo) and pass[3 + m] (vooo); with
// `flip` the back-contraction has the sign of one doubles derivative of the
// second index flipped, a planted fault.
test_triples_ijk_routines closed_shell_triples(bool flip) {
  auto blocks = [](const test_triples_ijk_inputs& in, int m) {
    return dcc_triples_index_blocks{in.X[m], in.pass[m], in.pass[3 + m], nullptr};
  };
  test_triples_ijk_routines r;
  r.build = [=](double* W, const test_triples_ijk_inputs& in) {
    dcc_triples_w_build(W, blocks(in, 0), blocks(in, 1), blocks(in, 2), in.i, in.j, in.k, in.o,
                        in.t);
  };
  r.energy = [](const double* W, double* Wb, double* d_occ, double* d_vir, double* sums,
                const test_triples_ijk_inputs& in) {
    dcc_triples_point(W, in.E1, in.E2, {Wb, nullptr, d_occ, d_vir, sums}, in.i, in.j, in.k, in.t);
  };
  r.gradient = [=](const double* Wb, double* const G[3], const test_triples_ijk_inputs& in) {
    const std::size_t t = std::size_t(in.t), o = std::size_t(in.o);
    std::vector<double> vvvo(3 * t * t * t, 0.0), vooo(3 * t * o * o, 0.0);
    auto acc = [&](int m) {
      return dcc_triples_index_accumulators{G[m], vvvo.data() + m * t * t * t,
                                            vooo.data() + m * t * o * o, nullptr};
    };
    dcc_triples_backcontract(Wb, blocks(in, 0), blocks(in, 1), blocks(in, 2), acc(0), acc(1),
                             acc(2), in.i, in.j, in.k, in.o, in.t);
    if (flip) G[1][1] = -G[1][1];
  };
  return r;
}

// The triple (i, j, k) of random blocks: the back-contraction agrees with
// the central differences of the triple's energy by the doubles of all
// three indices, and the flipped sign shows in the second only.
TEST(CheckHarnesses, TripleEnergyDerivativesCatchAFlippedSign) {
  struct Case {
    int i, j, k;
  } cases[] = {{2, 1, 0}, {1, 1, 0}, {2, 2, 2}};
  const int o = 3, t = 3;
  for (const Case& c : cases)
    for (const bool fault : {false, true}) {
      std::vector<std::vector<double>> R3(3), R1(3), X(3);
      for (int m = 0; m < 3; ++m) {
        R3[m] = test::random_values(t * t * t, 10 + m, -0.5, 0.5);
        R1[m] = test::random_values(t * o * o, 20 + m, -0.5, 0.5);
        X[m] = test::random_values(o * t * t, 30 + m, -0.2, 0.2);
      }
      const std::vector<double> eo = {-1.3, -0.9, -0.6}, ev = {0.4, 0.7, 1.1};
      test_triples_ijk_inputs in;
      for (int m = 0; m < 3; ++m) {
        in.pass[m] = R3[m].data();
        in.pass[3 + m] = R1[m].data();
        in.X[m] = X[m].data();
      }
      in.E1 = eo.data();
      in.E2 = ev.data();
      in.i = c.i, in.j = c.j, in.k = c.k, in.o = o, in.t = t;
      const std::vector<std::vector<double>> X0 = X;
      std::vector<double> r;
      const std::string out = test::capture_stdout(
          [&] { r = test_triples_ijk_grad_fd(in, closed_shell_triples(fault)); });
      EXPECT_EQ(X, X0);
      ASSERT_EQ(r.size(), 3u);
      // Reported in the order of the second, first and third index.
      EXPECT_EQ(fault, r[0] > 1e-4) << out;
      EXPECT_LT(r[1], 1e-7) << out;
      EXPECT_LT(r[2], 1e-7) << out;
      if (!fault) {
        EXPECT_LT(r[0], 1e-7) << out;
      }
      EXPECT_NE(out.find("i,j,k=" + std::to_string(c.i) + "," + std::to_string(c.j) + "," +
                         std::to_string(c.k) + ":\nr="),
                std::string::npos)
          << out;
    }
  // No virtual orbital: nothing varied, three zero reports.
  test_triples_ijk_inputs none;
  none.o = 2;
  const std::string out =
      test::capture_stdout([&] { test_triples_ijk_grad_fd(none, closed_shell_triples(false)); });
  EXPECT_EQ(out, "i,j,k=0,0,0:\nr= 0.0e+00\ni,j,k=0,0,0:\nr= 0.0e+00\ni,j,k=0,0,0:\nr= 0.0e+00\n");
}

} // namespace
}  // namespace check_harnesses_test
} // namespace talvero
