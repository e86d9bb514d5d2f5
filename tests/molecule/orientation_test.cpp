#include "molecule/orientation.hpp"

#include "molecule/point_sets.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace orientation_test {
namespace {

using Vec = std::vector<double>;

double dot3(const double* a, const double* b) { return a[0] * b[0] + a[1] * b[1] + a[2] * b[2]; }

// Applies R (column-major) and a translation to every point.
Vec moved_copy(const Vec& p, const double* R, const double* t) {
  Vec out(p.size());
  for (std::size_t k = 0; k < p.size(); k += 3)
    for (int i = 0; i < 3; ++i)
      out[k + i] = R[i] * p[k] + R[3 + i] * p[k + 1] + R[6 + i] * p[k + 2] + t[i];
  return out;
}

void random_rotation(std::mt19937& gen, double* R) {
  std::normal_distribution<double> nd;
  double q[4], n = 0;
  for (double& v : q) v = nd(gen), n += v * v;
  for (double& v : q) v /= std::sqrt(n);
  mol_quaternion_to_matrix(R, q);
}

class Orientation : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

TEST_F(Orientation, SinglePointAndTwoPointsOnALine) {
  const Vec one = {1.5, -2, 3};
  Vec moved(3, 9), centre(3), axes(9), mom(3, 9);
  double radius = 9;
  mol_standard_orientation(one.data(), moved.data(), centre.data(), axes.data(), mom.data(),
                           &radius, 1);
  EXPECT_EQ(axes, (Vec{1, 0, 0, 0, 1, 0, 0, 0, 1}));
  EXPECT_EQ(moved, (Vec{0, 0, 0}));
  EXPECT_EQ(mom, (Vec{0, 0, 0}));
  EXPECT_EQ(radius, 0.0);
  EXPECT_EQ(centre, one);

  const Vec two = {1, 1, 1, 2, 3, 3}; // length 3 apart
  mol_standard_orientation(two.data(), nullptr, nullptr, nullptr, mom.data(), &radius, 2);
  EXPECT_NEAR(mom[0], 0.0, 1e-14);
  EXPECT_NEAR(mom[1], 4.5, 1e-13); // 2 (3/2)^2
  EXPECT_NEAR(mom[2], 4.5, 1e-13);
  moved.resize(6);
  mol_standard_orientation(two.data(), moved.data(), nullptr, nullptr, nullptr, nullptr, 2);
  EXPECT_NEAR(std::fabs(moved[0]), 1.5, 1e-14);
  EXPECT_NEAR(moved[0], -moved[3], 1e-14);
  for (int k : {1, 2, 4, 5}) EXPECT_NEAR(moved[k], 0.0, 1e-14);
  EXPECT_NEAR(radius, 1.5, 1e-14);
}

TEST_F(Orientation, StandardFramesOfMoleculeLikeSets) {
  // Water-, ammonia- and benzene-like point sets (bohr).
  Vec benzene;
  for (int k = 0; k < 6; ++k) {
    const double a = k * M_PI / 3;
    benzene.insert(benzene.end(), {2.64 * std::cos(a), 2.64 * std::sin(a), 0.0});
    benzene.insert(benzene.end(), {4.68 * std::cos(a), 4.68 * std::sin(a), 0.0});
  }
  const std::vector<Vec> sets = {
      {0, 0, 0.22, 0, 1.43, -0.89, 0, -1.43, -0.89},
      {0, 0, 0.29, 0, 1.77, -0.10, 1.53, -0.89, -0.10, -1.53, -0.89, -0.10},
      benzene};
  std::mt19937 gen(9);
  for (std::size_t s = 0; s < sets.size(); ++s) {
    double R[9];
    random_rotation(gen, R);
    const double t[3] = {1.0, -2.0, 0.5};
    const Vec p = moved_copy(sets[s], R, t);
    const int n = static_cast<int>(p.size() / 3);
    Vec moved(p.size()), centre(3), axes(9), mom(3);
    double radius;
    mol_standard_orientation(p.data(), moved.data(), centre.data(), axes.data(), mom.data(),
                             &radius, n);
    // Ascending moments, orthonormal right-handed axes.
    EXPECT_LE(mom[0], mom[1]);
    EXPECT_LE(mom[1], mom[2]);
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b)
        EXPECT_NEAR(dot3(&axes[3 * a], &axes[3 * b]), a == b ? 1.0 : 0.0, 1e-13);
    const double cr[3] = {axes[4] * axes[8] - axes[5] * axes[7],
                          axes[5] * axes[6] - axes[3] * axes[8],
                          axes[3] * axes[7] - axes[4] * axes[6]};
    EXPECT_NEAR(dot3(axes.data(), cr), 1.0, 1e-13);
    // The moved set is centred, with a diagonal inertia tensor of the moments.
    double c0[3], T[6];
    mol_centroid(c0, moved.data(), n);
    for (double v : c0) EXPECT_NEAR(v, 0.0, 1e-13);
    const double origin[3] = {0, 0, 0};
    mol_inertia_unit(T, origin, moved.data(), n);
    EXPECT_NEAR(T[0], mom[0], 1e-12);
    EXPECT_NEAR(T[2], mom[1], 1e-12);
    EXPECT_NEAR(T[5], mom[2], 1e-12);
    for (int k : {1, 3, 4}) EXPECT_NEAR(T[k], 0.0, 1e-12);
    // Distances are kept; radius is the largest distance from the centroid.
    double far = 0;
    for (int i = 0; i < n; ++i) far = std::max(far, std::sqrt(dot3(&moved[3 * i], &moved[3 * i])));
    EXPECT_NEAR(radius, far, 1e-13);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        double d0 = 0, d1 = 0;
        for (int a = 0; a < 3; ++a) {
          d0 += std::pow(p[3 * i + a] - p[3 * j + a], 2);
          d1 += std::pow(moved[3 * i + a] - moved[3 * j + a], 2);
        }
        EXPECT_NEAR(d0, d1, 1e-12);
      }
    // In place gives the same.
    Vec inplace = p;
    mol_standard_orientation(inplace.data(), inplace.data(), nullptr, nullptr, nullptr, nullptr, n);
    for (std::size_t k = 0; k < p.size(); ++k) EXPECT_DOUBLE_EQ(inplace[k], moved[k]);
  }
  // The planar set lies in the plane of the first two axes.
  Vec moved(benzene.size());
  mol_standard_orientation(benzene.data(), moved.data(), nullptr, nullptr, nullptr, nullptr, 12);
  for (int i = 0; i < 12; ++i) EXPECT_NEAR(moved[3 * i + 2], 0.0, 1e-13);
}

TEST_F(Orientation, PrincipalBoxHoldsPointsAndCentroid) {
  // Projections on x: -2, 1, 1 (box -2..1); on y: 0, 1, -1; every z is 0.
  const Vec p = {-2, 0, 0, 1, 1, 0, 1, -1, 0};
  Vec centre(3), axes(9), half(3);
  mol_principal_box(p.data(), centre.data(), axes.data(), half.data(), 3);
  // Closed forms: tensor diag(2, 6, 8) about the centroid 0: axes x, y, z.
  EXPECT_NEAR(std::fabs(axes[0]), 1.0, 1e-14);
  EXPECT_NEAR(std::fabs(axes[4]), 1.0, 1e-14);
  EXPECT_NEAR(half[0], 1.5, 1e-14);
  EXPECT_NEAR(half[1], 1.0, 1e-14);
  EXPECT_EQ(half[2], 0.0);
  EXPECT_NEAR(centre[0], -0.5, 1e-14);
  EXPECT_NEAR(centre[1], 0.0, 1e-14);

  // Random set: the bounds along each axis start at the centroid.
  std::mt19937 gen(12);
  std::uniform_real_distribution<double> ud(-3, 3);
  Vec q(30);
  for (double& v : q) v = ud(gen);
  mol_principal_box(q.data(), centre.data(), axes.data(), half.data(), 10);
  double c[3];
  mol_centroid(c, q.data(), 10);
  for (int k = 0; k < 3; ++k) {
    double lo = 0, hi = 0; // relative to the centroid, starting at 0
    for (int i = 0; i < 10; ++i) {
      const double d[3] = {q[3 * i] - c[0], q[3 * i + 1] - c[1], q[3 * i + 2] - c[2]};
      const double s = dot3(&axes[3 * k], d);
      lo = std::min(lo, s), hi = std::max(hi, s);
    }
    EXPECT_NEAR(half[k], (hi - lo) / 2, 1e-13);
    const double off[3] = {centre[0] - c[0], centre[1] - c[1], centre[2] - c[2]};
    EXPECT_NEAR(dot3(&axes[3 * k], off), (hi + lo) / 2, 1e-13);
  }
}

// A chiral set of eight atoms with like atoms (types 6, 6, 1, 1, 1, 1, 8, 7).
struct Geometry {
  Vec points;
  std::vector<int> types;
};

Geometry chiral_set() {
  return {{0.1, 0.2, -0.3, 2.9, 0.1,  0.4, -0.7, 1.9,  0.2,  0.3, -1.1, 1.7,
           3.5, 1.6, -0.8, 3.3, -1.4, 1.2, -1.9, -0.8, -1.5, 1.2, 2.3,  -2.6},
          {6, 6, 1, 1, 1, 1, 8, 7}};
}

TEST_F(Orientation, GeometryDistanceOfRotatedRenumberedAndMirroredCopies) {
  const Geometry g = chiral_set();
  const int n = 8;
  std::mt19937 gen(21);
  double R[9];
  random_rotation(gen, R);
  const double t[3] = {4, -3, 2};
  const Vec rotated = moved_copy(g.points, R, t);
  // Renumber like atoms: b[perm[j]] = rotated a[j].
  const std::vector<int> perm = {1, 0, 4, 2, 5, 3, 6, 7};
  Vec b(3 * n);
  std::vector<int> tb(n);
  for (int j = 0; j < n; ++j) {
    for (int a = 0; a < 3; ++a) b[3 * perm[j] + a] = rotated[3 * j + a];
    tb[perm[j]] = g.types[j];
  }
  std::vector<int> match(n, -7);
  const double tol = 1e-3;
  const double d = mol_geometry_distance(match.data(), g.points.data(), b.data(), g.types.data(),
                                         tb.data(), n, tol, 0);
  EXPECT_NEAR(d, 0.0, 1e-6);
  EXPECT_EQ(match, perm);

  // Mirror image (x -> -x) of the renumbered copy: zero only with invert.
  Vec mirror = b;
  for (int j = 0; j < n; ++j) mirror[3 * j] = -mirror[3 * j];
  const double plain = mol_geometry_distance(nullptr, g.points.data(), mirror.data(),
                                             g.types.data(), tb.data(), n, tol, 0);
  const double inverted = mol_geometry_distance(match.data(), g.points.data(), mirror.data(),
                                                g.types.data(), tb.data(), n, tol, 1);
  EXPECT_GT(plain, 0.1);
  EXPECT_NEAR(inverted, 0.0, 1e-6);
  EXPECT_EQ(match, perm);
  // The plain copy compared with inversion is far.
  EXPECT_GT(mol_geometry_distance(nullptr, g.points.data(), b.data(), g.types.data(), tb.data(), n,
                                  tol, 1),
            0.1);
}

TEST_F(Orientation, GeometryDistanceOfLinearMolecules) {
  // Exactly on the z axis: every atom lies on the first reference line, so
  // the frames take their second direction from a coordinate axis.
  const Vec a = {0, 0, -2.2, 0, 0, 0, 0, 0, 2.2, 0, 0, 4.4};
  const std::vector<int> ta = {8, 6, 8, 1};
  // Cyclic exchange of coordinates (a proper rotation) and the two O swapped.
  Vec b(12);
  const std::vector<int> perm = {2, 1, 0, 3};
  std::vector<int> tb(4);
  for (int j = 0; j < 4; ++j) {
    b[3 * perm[j]] = a[3 * j + 2];
    b[3 * perm[j] + 1] = a[3 * j];
    b[3 * perm[j] + 2] = a[3 * j + 1];
    tb[perm[j]] = ta[j];
  }
  std::vector<int> match(4);
  EXPECT_NEAR(
      mol_geometry_distance(match.data(), a.data(), b.data(), ta.data(), tb.data(), 4, 1e-3, 0),
      0.0, 1e-12);
  EXPECT_EQ(match, perm);
  // Along a general direction, rotated and translated.
  std::mt19937 gen(31);
  double R[9];
  random_rotation(gen, R);
  const double dir[3] = {0.48, -0.6, 0.64}, t[3] = {1, 2, 3};
  Vec line(12);
  for (int j = 0; j < 4; ++j)
    for (int k = 0; k < 3; ++k) line[3 * j + k] = a[3 * j + 2] * dir[k];
  const Vec moved = moved_copy(line, R, t);
  EXPECT_NEAR(
      mol_geometry_distance(nullptr, line.data(), moved.data(), ta.data(), ta.data(), 4, 1e-3, 0),
      0.0, 1e-6);
}

TEST_F(Orientation, GeometryDistanceSpecialCases) {
  const Geometry g = chiral_set();
  const int n = 8;
  // Type counts that differ: -1, and the work space is released.
  std::int64_t left_before = 0, left_after = 0;
  mem(&left_before, 0, 'm');
  std::vector<int> tb = g.types;
  tb[2] = 6;
  EXPECT_EQ(mol_geometry_distance(nullptr, g.points.data(), g.points.data(), g.types.data(),
                                  tb.data(), n, 1e-3, 0),
            -1.0);
  mem(&left_after, 0, 'm');
  EXPECT_EQ(left_before, left_after);
  // n < 1 and n == 1.
  std::vector<int> match = {5};
  EXPECT_EQ(mol_geometry_distance(match.data(), nullptr, nullptr, nullptr, nullptr, 0, 1e-3, 0),
            -1.0);
  const double p1[3] = {1, 2, 3}, q1[3] = {-4, 0, 1};
  const int t1 = 1, t2 = 2;
  EXPECT_EQ(mol_geometry_distance(match.data(), p1, q1, &t1, &t2, 1, 1e-3, 0), 0.0);
  EXPECT_EQ(match[0], 0);
  // The same geometry: 0 with the identity match.
  match.assign(n, -1);
  EXPECT_NEAR(mol_geometry_distance(match.data(), g.points.data(), g.points.data(), g.types.data(),
                                    g.types.data(), n, 1e-3, 0),
              0.0, 1e-6);
  EXPECT_EQ(match, (std::vector<int>{0, 1, 2, 3, 4, 5, 6, 7}));
  // B twice as large: no atom of B lies within the tolerance of A's largest
  // distance, so the result is the smallest of those mismatches.
  Vec c = g.points, big(3 * n);
  mol_centroid(nullptr, c.data(), n);
  double Ra = 0;
  for (int i = 0; i < n; ++i) Ra = std::max(Ra, std::sqrt(dot3(&c[3 * i], &c[3 * i])));
  double expect = 1e300;
  for (int i = 0; i < n; ++i) {
    for (int a = 0; a < 3; ++a) big[3 * i + a] = 2 * c[3 * i + a];
    expect = std::min(expect, std::fabs(2 * std::sqrt(dot3(&c[3 * i], &c[3 * i])) - Ra));
  }
  const double d = mol_geometry_distance(nullptr, g.points.data(), big.data(), g.types.data(),
                                         g.types.data(), n, 1e-3, 0);
  EXPECT_NEAR(d, expect, 1e-12);
  EXPECT_GT(d, 1e-3);
  mem(&left_after, 0, 'm');
  EXPECT_EQ(left_before, left_after);
}

} // namespace
}  // namespace orientation_test
} // namespace talvero
