// Rotational matching of per-atom fits (a fit basis with s, p and d
// functions): the solid-harmonic rotations keep the length of every block,
// the distance derivatives agree with central differences, a fit rotated by
// a known rotation is matched back to distance zero, and the distance
// matrix of a group puts that pair at zero and a different fit away from it.
#include "scf/ri/ri_fit_rotations.hpp"

#include "numeric/linear_algebra/orbital_projections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace ri_fit_rotations_test {
namespace {

const int kCounts[3] = {2, 2, 1};
const int kL = 2, kB = 2 + 2 * 3 + 5;

std::vector<double> random_vector(int n, std::mt19937& gen) {
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = u(gen);
  return v;
}

// Packed b x b positive-definite metric.
std::vector<double> random_metric(std::mt19937& gen) {
  const std::vector<double> A = random_vector(kB * kB, gen);
  std::vector<double> M;
  for (int i = 0; i < kB; ++i)
    for (int j = 0; j <= i; ++j) {
      double s = i == j ? 1.0 : 0.0;
      for (int k = 0; k < kB; ++k) s += 0.1 * A[i + kB * k] * A[j + kB * k];
      M.push_back(s);
    }
  return M;
}

// Tangent basis around the unit quaternion of q.
std::vector<double> basis_of(std::vector<double> q) {
  double n = 0.0;
  for (double x : q) n += x * x;
  for (double& x : q) x /= std::sqrt(n);
  std::vector<double> B(16);
  orth_complement_basis(B.data(), q.data(), 4);
  return B;
}

std::vector<double> rotated(const std::vector<double>& c, const std::vector<double>& B) {
  const double x[3] = {0.0, 0.0, 0.0};
  std::vector<double> out(kB);
  ri_rotate_fit_coefficients(out.data(), c.data(), B.data(), x, kCounts, kL, 0);
  return out;
}

TEST(FitRotations, RotationsKeepBlockLengths) {
  std::mt19937 gen(1);
  const std::vector<double> c = random_vector(kB, gen);
  const std::vector<double> r = rotated(c, basis_of({0.3, -0.5, 0.7, 0.4}));
  int f = 0;
  double moved = 0.0;
  for (int l = 0; l <= kL; ++l)
    for (int k = 0; k < kCounts[l]; ++k, f += 2 * l + 1) {
      double a = 0.0, b = 0.0;
      for (int m = 0; m < 2 * l + 1; ++m) {
        a += c[f + m] * c[f + m];
        b += r[f + m] * r[f + m];
        moved += std::fabs(c[f + m] - r[f + m]);
      }
      EXPECT_NEAR(a, b, 1e-13) << l;
    }
  EXPECT_GT(moved, 0.1);
}

TEST(FitRotations, DistanceDerivativesMatchDifferences) {
  std::mt19937 gen(2);
  const std::vector<double> cA = random_vector(kB, gen), cB = random_vector(kB, gen);
  const std::vector<double> M = random_metric(gen), B = basis_of({0.1, 0.8, -0.2, 0.5});
  const double x[3] = {0.05, -0.1, 0.07};
  double v[10];
  ri_rotated_distance(v, cA.data(), cB.data(), M.data(), B.data(), x, kCounts, kL, 2);
  const double h = 1e-5;
  for (int i = 0; i < 3; ++i) {
    double xp[3] = {x[0], x[1], x[2]}, xm[3] = {x[0], x[1], x[2]}, vp[4], vm[4];
    xp[i] += h;
    xm[i] -= h;
    ri_rotated_distance(vp, cA.data(), cB.data(), M.data(), B.data(), xp, kCounts, kL, 1);
    ri_rotated_distance(vm, cA.data(), cB.data(), M.data(), B.data(), xm, kCounts, kL, 1);
    EXPECT_NEAR(v[1 + i], (vp[0] - vm[0]) / (2 * h), 1e-8) << i;
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(v[4 + i * (i + 1) / 2 + j], (vp[1 + j] - vm[1 + j]) / (2 * h), 1e-7) << i << j;
  }
}

// The records of three atoms of one element: A, A rotated and another fit.
struct Group {
  std::vector<double> data;
  std::vector<ri_atom_fit_rec> records;
};

Group make_group() {
  std::mt19937 gen(4);
  const std::vector<double> cA = random_vector(kB, gen), cC = random_vector(kB, gen);
  const std::vector<double> M = random_metric(gen);
  const std::vector<double> cR = rotated(cA, basis_of({-0.6, 0.2, 0.3, 0.7}));
  Group g;
  const int per = kB + static_cast<int>(M.size());
  g.data.resize(3 * per);
  const std::vector<double>* fits[3] = {&cA, &cR, &cC};
  for (int a = 0; a < 3; ++a) {
    std::copy(fits[a]->begin(), fits[a]->end(), g.data.begin() + a * per);
    std::copy(M.begin(), M.end(), g.data.begin() + a * per + kB);
  }
  for (int a = 0; a < 3; ++a)
    g.records.push_back({g.data.data() + a * per, g.data.data() + a * per + kB, kCounts, 0.0, kL,
                         kB, 8, 0, a});
  return g;
}

TEST(FitRotations, RotatedFitIsMatchedBack) {
  Group g = make_group();
  double identical = -2.0, back = -2.0, other = -2.0;
  test::capture_stdout([&] {
    ri_best_rotation_distance(&identical, g.records[0].coef, g.records[0].coef,
                              g.records[0].metric, kCounts, kL);
    ri_best_rotation_distance(&back, g.records[0].coef, g.records[1].coef, g.records[0].metric,
                              kCounts, kL);
    ri_best_rotation_distance(&other, g.records[0].coef, g.records[2].coef, g.records[0].metric,
                              kCounts, kL);
  });
  EXPECT_NEAR(identical, 0.0, 1e-12);
  EXPECT_NEAR(back, 0.0, 1e-12);
  EXPECT_GT(other, 1e-3);
  // The best rotation is no worse than the unrotated comparison.
  double v0[1];
  const double x[3] = {0.0, 0.0, 0.0};
  const std::vector<double> B = basis_of({0.0, 0.0, 0.0, 1.0});
  ri_rotated_distance(v0, g.records[0].coef, g.records[2].coef, g.records[0].metric, B.data(), x,
                      kCounts, kL, 0);
  EXPECT_LE(other, v0[0] + 1e-12);
}

TEST(FitRotations, GroupDistanceMatrix) {
  Group g = make_group();
  std::vector<double> D(6, -1.0);
  const std::string out =
      test::capture_stdout([&] { ri_group_distance_matrix(D.data(), g.records.data(), 3); });
  EXPECT_EQ(D[0], 0.0);
  EXPECT_EQ(D[2], 0.0);
  EXPECT_EQ(D[5], 0.0);
  EXPECT_NEAR(D[1], 0.0, 1e-12);
  EXPECT_GT(D[3], 1e-3);
  EXPECT_GT(D[4], 1e-3);
  EXPECT_NE(out.find("L=2 Ls= 7 Ns= 26\n"), std::string::npos);
  // A group of one atom: a 1 x 1 zero matrix and no search.
  double one = -1.0;
  EXPECT_EQ(test::capture_stdout([&] { ri_group_distance_matrix(&one, g.records.data(), 1); }), "");
  EXPECT_EQ(one, 0.0);
}

TEST(FitRotations, FunctionsAboveSixStop) {
  const test::ChildResult r = test::run_in_child([] {
    const int counts[8] = {1, 0, 0, 0, 0, 0, 0, 1};
    std::vector<double> c(16, 0.5), M(16 * 17 / 2, 0.0);
    for (int i = 0; i < 16; ++i) M[i * (i + 1) / 2 + i] = 1.0;
    double d = 0.0;
    ri_best_rotation_distance(&d, c.data(), c.data(), M.data(), counts, 7);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "\n fit functions of l = 7 cannot be rotated (highest l = 6)\n");
}

} // namespace
}  // namespace ri_fit_rotations_test
} // namespace talvero
