#include "molecule/point_group_detection.hpp"

#include "molecule/point_group_operations.hpp"

#include "point_group_test_molecules.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace point_group_detection_test {
namespace {

using namespace test;

struct Detected {
  int result, letter, order, suffix;
  std::array<double, 54> frames;
};

Detected detect(const Mol& m, double t = 0.01, int max_order = 20) {
  Detected d{};
  d.result = sym_find_point_group(t, d.letter, d.order, d.suffix, d.frames.data(), m.z.data(),
                                  m.xyz.data(), m.n(), max_order);
  return d;
}

// Every frame is orthonormal, and in every frame each operation of the group
// built from the generator table maps the molecule onto itself.
void expect_frames_hold(const Mol& m, const Detected& d, double t) {
  for (int f = 0; f < d.result; ++f) {
    const double* F = d.frames.data() + 9 * f;
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) {
        const double s =
            F[3 * a] * F[3 * b] + F[3 * a + 1] * F[3 * b + 1] + F[3 * a + 2] * F[3 * b + 2];
        EXPECT_NEAR(s, a == b ? 1.0 : 0.0, 1e-12) << "frame " << f;
      }
    std::vector<double> q(m.xyz.size());
    for (int i = 0; i < m.n(); ++i)
      for (int a = 0; a < 3; ++a) {
        const double* p = &m.xyz[3 * i];
        q[3 * i + a] = F[3 * a] * p[0] + F[3 * a + 1] * p[1] + F[3 * a + 2] * p[2];
      }
    double gens[27];
    int origin_only = -1;
    const int ng = sym_group_generators(gens, origin_only, d.letter, d.order, d.suffix);
    ASSERT_GE(ng, 0);
    std::vector<double> ops(9 * sym_max_operations);
    const int nops = sym_group_closure(ops.data(), gens, ng);
    ASSERT_GT(nops, 0);
    for (int k = 0; k < nops; ++k)
      EXPECT_EQ(sym_is_symmetry_op(t, m.z.data(), q.data(), &ops[9 * k], m.n()), 1)
          << "frame " << f << " operation " << k;
  }
}

struct Case {
  std::string name;
  Mol (*build)();
  int letter, order, suffix, frames;
};

TEST(PointGroupDetection, PublishedStructuresAndRotatedCopies) {
  const Case cases[] = {
      {"water", water, 'C', 2, 'v', 2},
      {"ammonia", ammonia, 'C', 3, 'v', 1},
      {"methane", methane, 'T', 0, 'd', 1},
      {"benzene", benzene, 'D', 6, 'h', 2},
      {"ethylene", ethylene, 'D', 2, 'h', 6},
      {"N2", nitrogen, 'D', -1, 'h', 1},
      {"HCN", hcn, 'C', -1, 'v', 1},
      {"SF6", sf6, 'O', 0, 'h', 1},
      {"C20", dodecahedron, 'I', 0, 'h', 1},
      {"B12H12", closo_borane, 'I', 0, 'h', 1},
      {"ethane", ethane_staggered, 'D', 3, 'd', 1},
      {"Ci set", inversion_only, 'C', 0, 'i', 1},
  };
  for (const Case& c : cases) {
    Mol m = c.build();
    centre(m);
    for (unsigned seed = 0; seed < 4; ++seed) {
      const Mol r = seed == 0 ? m : rotate_and_permute(m, 1000 * seed + 17);
      const Detected d = detect(r);
      SCOPED_TRACE(c.name + " seed " + std::to_string(seed));
      EXPECT_EQ(d.letter, c.letter);
      EXPECT_EQ(d.order, c.order);
      EXPECT_EQ(d.suffix, c.suffix);
      EXPECT_EQ(d.result, c.frames);
      expect_frames_hold(r, d, 1e-6);
    }
  }
}

TEST(PointGroupDetection, WaterFramesExchangeXAndY) {
  Mol m = water();
  centre(m);
  const Detected d = detect(m);
  ASSERT_EQ(d.result, 2);
  // z along the two-fold axis; the second frame swaps x and y.
  EXPECT_NEAR(std::fabs(d.frames[8]), 1.0, 1e-12);
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(d.frames[9 + k], d.frames[3 + k]);
    EXPECT_EQ(d.frames[12 + k], d.frames[k]);
    EXPECT_EQ(d.frames[15 + k], d.frames[6 + k]);
  }
}

TEST(PointGroupDetection, RegularPolygonsAreDkh) {
  for (int k = 3; k <= 20; ++k) {
    SCOPED_TRACE("k = " + std::to_string(k));
    Mol m = regular_polygon(k, 1.0 + 0.4 * k);
    const Detected d = detect(m);
    EXPECT_EQ(d.letter, 'D');
    EXPECT_EQ(d.order, k);
    EXPECT_EQ(d.suffix, 'h');
    EXPECT_EQ(d.result, k % 2 == 0 ? 2 : 1);
    // z along the k-fold axis, the xz plane a mirror plane.
    EXPECT_NEAR(d.frames[8], 1.0, 1e-12);
    double M[9];
    sym_reflection_matrix(M, d.frames.data() + 3);
    EXPECT_EQ(sym_is_symmetry_op(1e-9, m.z.data(), m.xyz.data(), M, m.n()), 1);
    expect_frames_hold(m, d, 1e-9);
    const Detected r = detect(rotate_and_permute(m, 31 * k));
    EXPECT_EQ(r.letter, 'D');
    EXPECT_EQ(r.order, k);
    EXPECT_EQ(r.suffix, 'h');
  }
}

TEST(PointGroupDetection, AxisOrdersAboveTheLimitAreNotFound) {
  const Mol m = regular_polygon(7, 3.0);
  const Detected d = detect(m, 0.01, 6);
  // Seven two-fold axes and no principal axis fit no group.
  EXPECT_EQ(d.result, -1);
  EXPECT_EQ(d.letter, '?');
  EXPECT_EQ(d.order, 0);
  EXPECT_EQ(d.suffix, 0);
  const Detected ok = detect(m, 0.01, 7);
  EXPECT_EQ(ok.order, 7);
}

TEST(PointGroupDetection, SmallSets) {
  Mol one;
  one.add(6, 0, 0, 0, 1.0);
  Detected d = detect(one);
  EXPECT_EQ(d.result, 1);
  EXPECT_EQ(std::string(sym_point_group_name(d.letter, d.order, d.suffix)), "D*h");
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(d.frames[k], identity[k]);

  Mol like;
  like.add(1, 0.3, -0.2, 0.5, 1.0);
  like.add(1, -0.3, 0.2, -0.5, 1.0);
  d = detect(like);
  EXPECT_EQ(std::string(sym_point_group_name(d.letter, d.order, d.suffix)), "D*h");
  // The axis points to the first of the (equally far) atoms.
  const double r = std::sqrt(0.38);
  EXPECT_NEAR(d.frames[6], 0.3 / r, 1e-15);
  EXPECT_NEAR(d.frames[7], -0.2 / r, 1e-15);
  EXPECT_NEAR(d.frames[8], 0.5 / r, 1e-15);

  Mol unlike;
  unlike.add(1, 0, 0, 0.7, 1.0);
  unlike.add(9, 0, 0, -0.7, 1.0);
  d = detect(unlike);
  EXPECT_EQ(std::string(sym_point_group_name(d.letter, d.order, d.suffix)), "C*v");
  // Without types any atom maps onto any atom.
  d = Detected{};
  d.result = sym_find_point_group(0.01, d.letter, d.order, d.suffix, d.frames.data(), nullptr,
                                  unlike.xyz.data(), 2, 20);
  EXPECT_EQ(std::string(sym_point_group_name(d.letter, d.order, d.suffix)), "D*h");
}

// Sets made of generic-point orbits of every kind of group, built in the
// group's own frame, then rotated and renumbered.
TEST(PointGroupDetection, GenericOrbitsOfEveryGroupKind) {
  struct G {
    int letter, order, suffix;
  };
  const G groups[] = {{'C', 1, 0},   {'C', 0, 's'}, {'C', 0, 'i'}, {'C', 2, 0},   {'C', 3, 0},
                      {'C', 2, 'h'}, {'C', 3, 'h'}, {'C', 4, 'v'}, {'C', 5, 'v'}, {'S', 4, 0},
                      {'S', 6, 0},   {'S', 8, 0},   {'D', 2, 0},   {'D', 3, 0},   {'D', 4, 0},
                      {'D', 2, 'd'}, {'D', 3, 'd'}, {'D', 4, 'd'}, {'D', 2, 'h'}, {'D', 3, 'h'},
                      {'D', 5, 'h'}, {'D', 6, 'd'}, {'T', 0, 0},   {'T', 0, 'h'}, {'T', 0, 'd'},
                      {'O', 0, 0},   {'O', 0, 'h'}, {'I', 0, 0},   {'I', 0, 'h'}};
  const double seeds[4][3] = {
      {1.3, 0.4, 0.7}, {-0.5, 1.7, -0.9}, {0.8, -1.1, 1.6}, {2.1, 0.6, -0.4}};
  for (const G& g : groups) {
    const std::string name = sym_point_group_name(g.letter, g.order, g.suffix);
    SCOPED_TRACE(name);
    double gens[27];
    int origin_only = 0;
    const int ng = sym_group_generators(gens, origin_only, g.letter, g.order, g.suffix);
    ASSERT_GE(ng, 0);
    std::vector<double> ops(9 * sym_max_operations);
    const int m = sym_group_closure(ops.data(), gens, ng);
    ASSERT_GT(m, 0);
    const int orbits = m >= 48 ? 1 : m >= 12 ? 2 : 4;
    Mol mol;
    for (int s = 0; s < orbits; ++s) {
      for (int k = 0; k < m; ++k) {
        const double* M = &ops[9 * k];
        const double* p = seeds[s];
        const std::array<double, 3> q = {M[0] * p[0] + M[3] * p[1] + M[6] * p[2],
                                         M[1] * p[0] + M[4] * p[1] + M[7] * p[2],
                                         M[2] * p[0] + M[5] * p[1] + M[8] * p[2]};
        mol.add(s + 1, q[0], q[1], q[2], 1.0);
      }
    }
    centre(mol);
    for (unsigned seed = 0; seed < 2; ++seed) {
      const Mol r = seed == 0 ? mol : rotate_and_permute(mol, 77 + g.letter * 131 + g.order);
      const Detected d = detect(r);
      EXPECT_EQ(sym_point_group_name(d.letter, d.order, d.suffix), name) << "seed " << seed;
      expect_frames_hold(r, d, 1e-6);
    }
  }
}

TEST(PointGroupDetection, ToleranceDecidesNearlySymmetricSets) {
  // Water with one O-H bond stretched.
  const double t = 0.01;
  for (const double shift : {0.3 * t, 5.0 * t}) {
    Mol m = water();
    double bond[3], len = 0;
    for (int k = 0; k < 3; ++k) {
      bond[k] = m.xyz[3 + k] - m.xyz[k];
      len += bond[k] * bond[k];
    }
    for (int k = 0; k < 3; ++k) m.xyz[3 + k] += shift * bond[k] / std::sqrt(len);
    centre(m);
    const Detected d = detect(m, t);
    const std::string name = sym_point_group_name(d.letter, d.order, d.suffix);
    EXPECT_EQ(name, shift < t ? "C2v" : "Cs") << "shift " << shift;
  }
}

// Pyramids of three like atoms around a fourth, from an ammonia
// (N 0.2 bohr above the plane of the H atoms, 0.72 apart) to flatter ones
// whose mirror image in that plane moves N by more than 0.1 bohr: every
// tolerance up to 0.1 bohr finds the C3v of 0.001. The H pairs lie a
// little above the centre of their triangle as seen from the centroid; the
// axis perpendicular to both of them misses them by far more than that.
TEST(PointGroupDetection, PyramidsKeepTheirGroupUpToTheLargestTolerance) {
  for (const double height : {0.72, 0.3, 0.07}) {
    Mol m;
    m.add(7, 0.0, 0.0, 0.2, 1.0);
    for (int k = 0; k < 3; ++k)
      m.add(1, 1.77 * std::cos(k * 120 * deg), 1.77 * std::sin(k * 120 * deg), 0.2 - height, 1.0);
    centre(m);
    for (const double t : {0.001, 0.01, 0.05, 0.09, 0.099, 0.1}) {
      SCOPED_TRACE("height " + std::to_string(height) + " t " + std::to_string(t));
      const Detected d = detect(m, t);
      EXPECT_EQ(std::string(sym_point_group_name(d.letter, d.order, d.suffix)), "C3v");
      expect_frames_hold(m, d, 1e-9);
    }
  }
  // A pair of H atoms of that ammonia: two candidates, one of them
  // the three-fold axis.
  Mol m;
  m.add(7, 0.0, 0.0, 0.2, 1.0);
  m.add(1, 1.77, 0.0, -0.52, 1.0);
  m.add(1, -0.885, 1.5329, -0.52, 1.0);
  m.add(1, -0.885, -1.5329, -0.52, 1.0);
  centre(m);
  double out[6];
  ASSERT_EQ(sym_axis_candidates_pair(0.099, out, &m.xyz[3], &m.xyz[6], 3), 2);
  EXPECT_NEAR(std::max(std::fabs(out[2]), std::fabs(out[5])), 1.0, 1e-4);
}

// Ammonia displaced by up to 0.004 bohr: within 0.01 and 0.02 bohr its three
// mirror planes hold and their rotation does not, which fits no group; the
// search takes the group of the largest of t/2, t/4, ... that finds one (Cs
// of 0.005), as a tighter tolerance does, and 0.05 finds C3v.
TEST(PointGroupDetection, ElementsThatFitNoGroupGiveTheGroupOfATighterTolerance) {
  Mol m;
  m.add(7, 0.003977, 0.003460, 0.197025, 1.0);
  m.add(1, 1.773992, -0.002111, -0.520827, 1.0);
  m.add(1, -0.885897, 1.534258, -0.516516, 1.0);
  m.add(1, -0.882230, -1.534394, -0.519804, 1.0);
  centre(m);
  EXPECT_EQ(detect(m, 0.01).result, -1);
  const struct {
    double t, used;
    const char* group;
  } cases[] = {{0.001, 0.001, "C1"}, {0.005, 0.005, "Cs"}, {0.01, 0.005, "Cs"},
               {0.02, 0.005, "Cs"},  {0.05, 0.05, "C3v"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.t);
    Detected d{};
    double t = c.t;
    d.result = sym_find_point_group_within(t, d.letter, d.order, d.suffix, d.frames.data(),
                                           m.z.data(), m.xyz.data(), m.n(), 20);
    ASSERT_GE(d.result, 1);
    EXPECT_EQ(std::string(sym_point_group_name(d.letter, d.order, d.suffix)), c.group);
    EXPECT_DOUBLE_EQ(t, c.used);
  }
}

TEST(PointGroupDetection, BuildingBlocks) {
  // Rotation matrix: element (1, 0) = f nx ny + s nz; improper = reflection * rotation.
  const double axis[3] = {1.0, 2.0, 2.0};
  double R[9], S[9], P[9];
  sym_rotation_matrix(R, axis, 1, 0.7);
  const double n[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  EXPECT_NEAR(R[1], (1 - std::cos(0.7)) * n[0] * n[1] + std::sin(0.7) * n[2], 1e-15);
  double Rn[3];
  for (int i = 0; i < 3; ++i) Rn[i] = R[i] * n[0] + R[3 + i] * n[1] + R[6 + i] * n[2];
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(Rn[i], n[i], 1e-15);
  sym_rotation_matrix(S, axis, -1, 0.7);
  sym_reflection_matrix(P, axis);
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i) {
      double s = 0;
      for (int k = 0; k < 3; ++k) s += P[3 * k + i] * R[3 * j + k];
      EXPECT_NEAR(S[3 * j + i], s, 1e-15);
    }

  // Frame completion: right-handed orthonormal frame.
  double x[3], y[3];
  sym_frame_from_axis(x, y, n);
  EXPECT_NEAR(x[1] * y[2] - x[2] * y[1], n[0], 1e-15);
  EXPECT_NEAR(x[2] * y[0] - x[0] * y[2], n[1], 1e-15);
  EXPECT_NEAR(x[0] * y[1] - x[1] * y[0], n[2], 1e-15);
  const double ez[3] = {0, 0, 1};
  sym_frame_from_axis(x, y, ez);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(y[1], 1.0);

  // Candidate axes of two atoms of a square around z at height 0.5.
  const double a[3] = {1.0, 0.0, 0.5}, b[3] = {0.0, 1.0, 0.5};
  double out[6];
  ASSERT_EQ(sym_axis_candidates_pair(0.01, out, a, b, 4), 2);
  bool has_z = false;
  for (int c = 0; c < 2; ++c) has_z = has_z || std::fabs(std::fabs(out[3 * c + 2]) - 1.0) < 1e-12;
  EXPECT_TRUE(has_z);
  ASSERT_EQ(sym_axis_candidates_pair(0.01, out, a, b, 2), 1);
  EXPECT_NEAR(out[0], 1.0 / std::sqrt(3.0), 1e-15);
  const double c2[3] = {-1.0, 0.0, -0.5};
  EXPECT_EQ(sym_axis_candidates_pair(0.01, out, a, c2, 2), -1);
  const double far[3] = {3.0, 0.0, 0.0};
  EXPECT_EQ(sym_axis_candidates_pair(0.01, out, a, far, 3), 0);
  // In-plane pair of a regular k-gon: the perpendicular axis alone.
  const double p0[3] = {1.0, 0.0, 0.0}, p1[3] = {std::cos(2 * M_PI / 5), std::sin(2 * M_PI / 5), 0};
  ASSERT_EQ(sym_axis_candidates_pair(0.01, out, p0, p1, 5), 1);
  EXPECT_NEAR(std::fabs(out[2]), 1.0, 1e-12);

  const double u[3] = {2.0, 0.0, 0.0}, v[3] = {0.0, 3.0, 0.0};
  ASSERT_EQ(sym_axis_candidates_cross(0.01, out, u, v), 2);
  EXPECT_EQ(out[2], 1.0);
  EXPECT_EQ(out[4], 1.0);
  EXPECT_EQ(sym_axis_candidates_cross(0.01, out, u, u), 0);

  double normal[3];
  EXPECT_EQ(sym_bisector_plane(0.01, normal, u, v), 0); // unequal distances
  const double w[3] = {0.0, 2.0, 0.0};
  ASSERT_EQ(sym_bisector_plane(0.01, normal, u, w), 1);
  EXPECT_NEAR(normal[0], 1.0 / std::sqrt(2.0), 1e-15);
  EXPECT_NEAR(normal[1], -1.0 / std::sqrt(2.0), 1e-15);

  // Planar and linear sets.
  Mol m = water();
  centre(m);
  ASSERT_EQ(sym_molecular_plane(0.01, normal, m.xyz.data(), m.n()), 1);
  EXPECT_NEAR(normal[0], 1.0, 1e-12);
  double ax[3];
  EXPECT_EQ(sym_linear_axis(0.01, ax, m.xyz.data(), m.n()), 0);
  const Mol lin = hcn();
  EXPECT_EQ(sym_linear_axis(0.01, ax, lin.xyz.data(), lin.n()), 1);
  EXPECT_EQ(sym_molecular_plane(0.01, normal, lin.xyz.data(), lin.n()), -1);
  EXPECT_EQ(ax[2], 1.0); // towards the farthest atom, N
  EXPECT_EQ(sym_has_inversion(0.01, m.z.data(), m.xyz.data(), m.n()), 0);
  EXPECT_EQ(sym_is_symmetry_op(0.01, nullptr, m.xyz.data(), R, 0), 1);

  // Methane: four three-fold axes, three two-fold axes, six planes.
  Mol ch4 = methane();
  std::vector<double> found(3 * 16);
  EXPECT_EQ(sym_find_rotation_axes(0.01, found.data(), ch4.z.data(), ch4.xyz.data(), nullptr, 3,
                                   ch4.n(), 11),
            4);
  EXPECT_EQ(sym_find_rotation_axes(0.01, found.data(), ch4.z.data(), ch4.xyz.data(), nullptr, 2,
                                   ch4.n(), 16),
            3);
  EXPECT_EQ(sym_find_mirror_planes(0.01, found.data(), ch4.z.data(), ch4.xyz.data(), nullptr,
                                   ch4.n(), 16),
            6);
  EXPECT_EQ(
      sym_find_mirror_planes(0.01, found.data(), ch4.z.data(), ch4.xyz.data(), nullptr, ch4.n(), 2),
      2);
  // Planes containing the z axis (a two-fold axis of methane): two.
  EXPECT_EQ(
      sym_find_mirror_planes(0.01, found.data(), ch4.z.data(), ch4.xyz.data(), ez, ch4.n(), 16), 2);

  // Choice of frame axes.
  const double vecs[9] = {0.0, -2.0, 0.1, 3.0, 0.5, 0.0, -0.2, 0.0, -4.0};
  double first[3], second[3];
  sym_choose_frame_axes(first, second, vecs, 2, 0, 3);
  // first: the third vector (largest |z|), negated and normalised.
  EXPECT_NEAR(first[0], 0.2 / std::sqrt(16.04), 1e-15);
  EXPECT_EQ(first[1], 0.0);
  EXPECT_NEAR(first[2], 4.0 / std::sqrt(16.04), 1e-15);
  EXPECT_GT(second[0], 0.0);
  EXPECT_NEAR(second[0] * first[0] + second[1] * first[1] + second[2] * first[2], 0.0, 1e-15);
}

} // namespace
}  // namespace point_group_detection_test
} // namespace talvero
