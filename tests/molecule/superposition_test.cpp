/*
 * Checks the superposition of two point sets, where X is the set that moves and Y the target.
 * Known rotations test the fit, central differences test the gradients by coordinate and by
 * rotation parameter, and special inputs cover mirror images, zero weights and a single point.
 * random_points and random_quaternion supply the input, transform builds the moved copy and
 * centred builds the expected result. The two printing checks are tested by parsing their captured
 * output. Matrices are stored by columns and quaternions are scalar last.
 */
#include "molecule/superposition.hpp"

#include "molecule/point_sets.hpp"
#include "numeric/linear_algebra/orbital_projections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace superposition_test {
namespace {

using Vec = std::vector<double>;

void random_quaternion(std::mt19937& gen, double* q) {
  std::normal_distribution<double> nd;
  double s = 0;
  for (int k = 0; k < 4; ++k) q[k] = nd(gen), s += q[k] * q[k];
  for (int k = 0; k < 4; ++k) q[k] /= std::sqrt(s);
}

Vec random_points(std::mt19937& gen, int n, double scale = 2.0) {
  std::uniform_real_distribution<double> u(-scale, scale);
  Vec x(3 * n);
  for (double& v : x) v = u(gen);
  return x;
}

// Returns a moved copy R y + t, with R[a], R[3 + a], R[6 + a] as row a of the column-stored
// matrix; y itself is left as it is.
Vec transform(const Vec& y, const double* R, const double* t) {
  Vec x(y.size());
  for (std::size_t i = 0; i < y.size() / 3; ++i)
    for (int a = 0; a < 3; ++a)
      x[3 * i + a] = R[a] * y[3 * i] + R[3 + a] * y[3 * i + 1] + R[6 + a] * y[3 * i + 2] + t[a];
  return x;
}

// Null weights count as 1 for each point. The weights must not sum to zero, because the centroid
// is divided by W.
Vec centred(const Vec& y, const double* w) {
  double c[3] = {0, 0, 0}, W = 0;
  const std::size_t n = y.size() / 3;
  for (std::size_t i = 0; i < n; ++i) {
    const double wi = w ? w[i] : 1.0;
    W += wi;
    for (int a = 0; a < 3; ++a) c[a] += wi * y[3 * i + a];
  }
  Vec z(y);
  for (std::size_t i = 0; i < n; ++i)
    for (int a = 0; a < 3; ++a) z[3 * i + a] -= c[a] / W;
  return z;
}

TEST(Superpose, RecoversAKnownRotation) {
  std::mt19937 gen(131);
  const int n = 8;
  const Vec Y = random_points(gen, n);
  Vec w(n);
  std::uniform_real_distribution<double> uw(0.3, 2.0);
  for (double& v : w) v = uw(gen);
  for (const double* weights :
       {static_cast<const double*>(nullptr), static_cast<const double*>(w.data())}) {
    double q[4], R0[9];
    random_quaternion(gen, q);
    mol_quaternion_to_matrix(R0, q);
    const double t[3] = {1.5, -0.7, 3.2};
    Vec X = transform(Y, R0, t); // X = R0 Y + t, so the best R is R0^T
    double f = -1;
    // The last argument 1 applies the fit to X in place, so X is rebuilt in each pass of the loop.
    EXPECT_EQ(mol_superpose(&f, nullptr, nullptr, X.data(), Y.data(), weights, n, 1), 0);
    EXPECT_LT(f, 1e-20);
    // Applied: X becomes Y shifted so that its centroid is the origin.
    const Vec Yc = centred(Y, weights);
    for (int k = 0; k < 3 * n; ++k) EXPECT_NEAR(X[k], Yc[k], 1e-12) << k;
  }
}

TEST(Superpose, CoordinateGradientsMatchFiniteDifferencesAndSumToZero) {
  std::mt19937 gen(132);
  const int n = 6;
  const Vec X = random_points(gen, n), Y = random_points(gen, n);
  Vec w(n);
  std::uniform_real_distribution<double> uw(0.3, 2.0);
  for (double& v : w) v = uw(gen);
  for (const double* weights :
       {static_cast<const double*>(nullptr), static_cast<const double*>(w.data())}) {
    // The call takes X through a writable pointer, so it gets the copy x; with flag 0 the copy
    // must come back equal to X.
    Vec x = X, gx(3 * n), gy(3 * n);
    double f;
    EXPECT_EQ(mol_superpose(&f, gx.data(), gy.data(), x.data(), Y.data(), weights, n, 0), 0);
    EXPECT_EQ(x, X); // not applied
    // Two unrelated random sets cannot be made to coincide, so the gradients are tested away from
    // a perfect fit, where they would vanish.
    EXPECT_GT(f, 0.1);
    double sum[6] = {0, 0, 0, 0, 0, 0}, worst = 0;
    const double h = 1e-5;
    for (int k = 0; k < 3 * n; ++k) {
      sum[k % 3] += gx[k];
      sum[3 + k % 3] += gy[k];
      for (int set = 0; set < 2; ++set) {
        // Fresh copies for each coordinate keep one shift from leaking into the next. set chooses
        // whether X or Y is shifted, and so whether gx or gy is compared.
        Vec a = X, b = Y;
        Vec& v = set == 0 ? a : b;
        double fp, fm;
        v[k] += h;
        mol_superpose_value(&fp, a.data(), b.data(), weights, n);
        // v[k] already stands at +h, so taking off 2h lands it at -h for the second value.
        v[k] -= 2 * h;
        mol_superpose_value(&fm, a.data(), b.data(), weights, n);
        worst = std::max(worst, std::fabs((set == 0 ? gx[k] : gy[k]) - (fp - fm) / (2 * h)));
      }
    }
    EXPECT_LT(worst, 1e-7);
    // Each sum covers one axis of one set; zero means that moving that whole set does not change
    // the residual.
    for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-12);
  }
}

TEST(Superpose, ParameterDerivativesMatchFiniteDifferences) {
  std::mt19937 gen(133);
  const int n = 5;
  const Vec X = random_points(gen, n), Y = random_points(gen, n);
  double q[4], U[16];
  random_quaternion(gen, q);
  orth_complement_basis(U, q, 4);
  // |r|^2 = 0.0144 + 0.09 + 0.04 = 0.1444, so the parameters and their shifted copies stay well
  // inside the unit ball.
  const double r[3] = {0.12, -0.3, 0.2}, h = 1e-5;
  double f, g[3], H[6], qr[4];
  mol_superpose_at_params(&f, g, H, nullptr, nullptr, X.data(), Y.data(), nullptr, qr, U, r, n);
  EXPECT_NEAR(qr[0] * qr[0] + qr[1] * qr[1] + qr[2] * qr[2] + qr[3] * qr[3], 1.0, 1e-14);
  double worst = 0;
  for (int c = 0; c < 3; ++c) {
    double rp[3] = {r[0], r[1], r[2]}, rm[3] = {r[0], r[1], r[2]};
    rp[c] += h;
    rm[c] -= h;
    double fp, fm, gp[3], gm[3];
    mol_superpose_at_params(&fp, gp, nullptr, nullptr, nullptr, X.data(), Y.data(), nullptr,
                            nullptr, U, rp, n);
    mol_superpose_at_params(&fm, gm, nullptr, nullptr, nullptr, X.data(), Y.data(), nullptr,
                            nullptr, U, rm, n);
    worst = std::max(worst, std::fabs(g[c] - (fp - fm) / (2 * h)));
    for (int b = 0; b < 3; ++b) {
      // H packs the lower triangle of a 3 x 3 matrix, so (b,c) and (c,b) share an entry: 0 and 2
      // give index 2 * 3 / 2 + 0 = 3. Both orders are compared with it.
      const int hi = std::max(b, c), lo = std::min(b, c);
      worst = std::max(worst, std::fabs(H[hi * (hi + 1) / 2 + lo] - (gp[b] - gm[b]) / (2 * h)));
    }
  }
  EXPECT_LT(worst, 1e-7);
  // The printing check reports the same differences.
  const std::string out = test::capture_stdout(
      [&] { mol_superpose_check_params(X.data(), Y.data(), nullptr, U, r, n); });
  // A number follows every opening bracket in the output. Counting them guards the loop, which
  // would accept empty output without a single comparison.
  int lines = 0;
  for (std::size_t p = out.find('('); p != std::string::npos; p = out.find('(', p + 1), ++lines)
    EXPECT_LT(std::fabs(std::strtod(out.c_str() + p + 1, nullptr)), 1e-6) << out;
  EXPECT_EQ(lines, 12) << out;
}

TEST(Superpose, CoordinateCheckPrintsASmallMaximum) {
  std::mt19937 gen(134);
  const Vec X = random_points(gen, 4), Y = random_points(gen, 4);
  const std::string out =
      test::capture_stdout([&] { mol_superpose_check_coords(X.data(), Y.data(), nullptr, 4); });
  const std::size_t p = out.find("fxmax=");
  ASSERT_NE(p, std::string::npos) << out;
  // p + 6 skips the six characters of the label "fxmax=".
  EXPECT_LT(std::strtod(out.c_str() + p + 6, nullptr), 1e-6) << out;
  // Four points have twelve coordinates, numbered 0 to 11, so this label shows that the listing
  // reached the last one.
  EXPECT_NE(out.find("fxb: 11: "), std::string::npos) << out;
}

TEST(Superpose, MirrorImageZeroWeightsAndOnePoint) {
  // A chiral tetrahedron and its mirror image: no proper rotation fits.
  const Vec Y = {0, 0, 0, 1.2, 0, 0, 0, 1.6, 0, 0, 0, 2.1};
  Vec X = Y;
  // The three edges from the first point are perpendicular and have unequal lengths 1.2, 1.6 and
  // 2.1. With two of them equal, the figure would have a mirror plane and its image would fit
  // exactly.
  for (std::size_t i = 0; i < X.size(); i += 3) X[i] = -X[i];
  double f;
  mol_superpose(&f, nullptr, nullptr, X.data(), Y.data(), nullptr, 4, 0);
  EXPECT_GT(f, 0.1);

  // A point of weight 0 changes nothing.
  std::mt19937 gen(135);
  const Vec A = random_points(gen, 5), B = random_points(gen, 5);
  Vec A6 = A, B6 = B;
  // The extra points lie far outside the others and far from each other, so any influence on the
  // centroids or the fit would be plain to see.
  A6.insert(A6.end(), {40, -3, 8});
  B6.insert(B6.end(), {-9, 17, 2});
  const double w5[5] = {1, 2, 1, 0.5, 3}, w6[6] = {1, 2, 1, 0.5, 3, 0};
  double f5, f6;
  Vec g5x(15), g5y(15), g6x(18), g6y(18);
  Vec a5 = A, a6 = A6;
  mol_superpose(&f5, g5x.data(), g5y.data(), a5.data(), B.data(), w5, 5, 0);
  mol_superpose(&f6, g6x.data(), g6y.data(), a6.data(), B6.data(), w6, 6, 0);
  EXPECT_NEAR(f5, f6, 1e-12);
  for (int k = 0; k < 15; ++k) EXPECT_NEAR(g5x[k], g6x[k], 1e-12);
  // The gradient of the weightless point must be exactly zero, not merely small.
  for (int k = 15; k < 18; ++k) EXPECT_EQ(g6x[k], 0.0);

  // One point in each set always fits: once both centroids are removed the points coincide,
  // however far apart they were.
  const double one[3] = {1, 2, 3}, other[3] = {-4, 0, 7};
  double p[3] = {one[0], one[1], one[2]};
  EXPECT_EQ(mol_superpose(&f, nullptr, nullptr, p, other, nullptr, 1, 0), 0);
  EXPECT_EQ(f, 0.0);
}

TEST(Superpose, RotationAboutTheCentroid) {
  const double q[4] = {0, 0, std::sqrt(0.5), std::sqrt(0.5)}; // 90 degrees about z
  Vec X = {1, 0, 0, 3, 0, 0};
  mol_rotate_by_quaternion(X.data(), nullptr, q, 2);
  // The centroid is (2, 0, 0), so the offsets are -1 and +1 along x, and a quarter turn about z
  // takes them to -y and +y. The result stays centred on the origin; the centroid is not added
  // back.
  const Vec expect = {0, -1, 0, 0, 1, 0};
  for (int k = 0; k < 6; ++k) EXPECT_NEAR(X[k], expect[k], 1e-15);
}

} // namespace
}  // namespace superposition_test
} // namespace talvero
