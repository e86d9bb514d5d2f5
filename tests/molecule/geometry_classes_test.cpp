/*
 * Checks equivalence of geometries and probe positions, pair distances with packed type indices,
 * and copies between block-partitioned or strided arrays. The class tests build their inputs from
 * known symmetry operations, so the expected classes follow from the construction. The range-copy
 * test compares random partitions with the plain loops of reference_common, then adds two small
 * fixed cases. The copy tests fill their output with a marker value first, so entries that must
 * stay untouched are compared as well.
 */
#include "molecule/geometry_classes.hpp"

#include "molecule/point_sets.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace geometry_classes_test {
namespace {

class GeometryClasses : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 4); }
};

// Rotation by the unit quaternion q of every point.
std::vector<double> rotated(const std::vector<double>& x, const double* q) {
  // The rows of R act as the images of the three axes: y = x0 * R[0..2] + x1 * R[3..5] + x2 *
  // R[6..8].
  double R[9];
  mol_quaternion_to_matrix(R, q);
  std::vector<double> y(x.size());
  for (std::size_t i = 0; i < x.size() / 3; ++i)
    for (int a = 0; a < 3; ++a)
      y[3 * i + a] = R[a] * x[3 * i] + R[3 + a] * x[3 * i + 1] + R[6 + a] * x[3 * i + 2];
  return y;
}

TEST_F(GeometryClasses, RotatedMirroredAndRenumberedCopiesAreOneGeometry) {
  // A chiral set of five atoms (types 6, 1, 1, 8, 9).
  const std::vector<double> g0 = {0,   0,   0,    1.1, 0.2,  0,    -0.3, 1.0,
                                  0.1, 0.2, -0.4, 1.3, -1.2, -0.5, -0.6};
  const std::vector<int> types = {6, 1, 1, 8, 9};
  // The first three squares sum to 0.09 + 0.25 + 0.01 = 0.35, so the last component brings the
  // norm to 1, as a rotation matrix needs.
  const double q[4] = {0.3, -0.5, 0.1, std::sqrt(1 - 0.35)};
  std::vector<double> g1 = rotated(g0, q);
  for (double& v : g1) v = -v + 0.7;                                // inversion and a shift
  // Coordinates 3-5 belong to atom 1 and 6-8 to atom 2. Both have type 1, so the one shared types
  // array still describes the renumbered copy.
  std::swap_ranges(g1.begin() + 3, g1.begin() + 6, g1.begin() + 6); // exchange the two H
  std::vector<double> g2 = g0;
  // Moves only the x of the type 9 atom, from -1.2 to -0.7, which changes its distances to the
  // others.
  g2[12] += 0.5; // a different geometry
  std::vector<double> all = g0;
  all.insert(all.end(), g1.begin(), g1.end());
  all.insert(all.end(), g2.begin(), g2.end());
  all.insert(all.end(), g1.begin(), g1.end());
  int unique[4] = {-1, -1, -1, -1};
  EXPECT_EQ(mol_unique_geometries(all.data(), types.data(), unique, 5, 2, 1e-6), 1);
  // The order is g0, g1, g2, g1. The second and fourth sets fall into the class of set 0, so two
  // classes remain, and unique holds the index of the first member of each: 0 and 2.
  EXPECT_EQ(mol_unique_geometries(all.data(), types.data(), unique, 5, 4, 1e-6), 2);
  EXPECT_EQ(unique[0], 0);
  EXPECT_EQ(unique[1], 2);
}

TEST_F(GeometryClasses, ProbePositionsRelatedBySymmetryShareAClass) {
  // C2v water: C2 axis z, mirror planes xz and yz.
  const std::vector<double> mol = {0, 0, 0, 1.43, 0, 1.1, -1.43, 0, 1.1};
  const std::vector<int> types = {8, 1, 1};
  // Probes 0, 1, 3 and 5 are (±1, ±0.7, 3), which the C2v operations turn into one another. Probes
  // 2 and 4 lie on the axis on opposite sides. Probe 6 swaps x and y of probe 0: it is equally far
  // from the oxygen but not from the hydrogens, so it needs its own class.
  const std::vector<double> probes = {1.0, 0.7, 3.0, -1.0, 0.7,  3.0,  0,   0,   -3.0, 1.0, -0.7,
                                      3.0, 0,   0,   4.0,  -1.0, -0.7, 3.0, 0.7, 1.0,  3.0};
  // The start value -9 is no class number, so a probe left unclassified would show. Classes are
  // numbered in order of first appearance.
  std::vector<int> cls(7, -9);
  mol_classify_placements(cls.data(), types.data(), mol.data(), probes.data(), 3, 7, 1e-6);
  EXPECT_EQ(cls, (std::vector<int>{0, 0, 1, 0, 2, 0, 3}));
}

TEST(PairDistances, PackedIndexAndOrder) {
  // The pairs come as (1,0), (2,0), (2,1), with distances 5, 2 and sqrt(9 + 16 + 4).
  const double p[9] = {0, 0, 0, 3, 4, 0, 0, 0, 2};
  const int atoms[3] = {3, 5, 5};
  double d[3];
  int idx[3];
  mol_pair_distances(d, idx, p, atoms, 3);
  EXPECT_EQ(std::vector<double>(d, d + 3), (std::vector<double>{5, 2, std::sqrt(29.0)}));
  // The index is hi * (hi + 1) / 2 + lo of the two types: 5 and 3 give 15 + 3 = 18, 5 and 5 give
  // 15 + 5 = 20.
  EXPECT_EQ(std::vector<int>(idx, idx + 3), (std::vector<int>{18, 18, 20}));
}

// Plain reference: the entries of every index in both selections.
void reference_common(std::vector<double>& dst, const std::vector<double>& src,
                      const std::vector<int>& offA, const std::vector<int>& offB,
                      const std::vector<int>& selA, const std::vector<int>& selB) {
  // Maps a global index to its position in the packed source, or -1 if no selected block of B
  // holds it. Both arrays are packed: only selected blocks take up room, in selection order.
  std::vector<long> posB(offB.back() + 1, -1);
  long p = 0;
  for (int b : selB)
    for (int i = offB[b]; i < offB[b + 1]; ++i) posB[i] = p++;
  p = 0;
  // p advances for every index of the selected A blocks, matched or not, so an unmatched entry of
  // dst keeps its old value.
  for (int a : selA)
    for (int i = offA[a]; i < offA[a + 1]; ++i, ++p)
      if (i < static_cast<int>(posB.size()) && posB[i] >= 0) dst[p] = src[posB[i]];
}

TEST(BlockRangeCopies, CommonRangesMatchPlainLoops) {
  std::mt19937 gen(121);
  for (int trial = 0; trial < 40; ++trial) {
    // Two block partitions of 0 ... 59 and random increasing selections.
    auto partition = [&](int nb) {
      // nb - 1 random cuts plus the ends 0 and 60 give nb + 1 offsets. Equal cuts are allowed and
      // make empty blocks.
      std::vector<int> cut(nb - 1);
      std::uniform_int_distribution<int> u(0, 60);
      for (int& c : cut) c = u(gen);
      cut.push_back(0);
      cut.push_back(60);
      std::sort(cut.begin(), cut.end());
      return cut;
    };
    auto select = [&](int nb) {
      std::vector<int> s;
      std::bernoulli_distribution keep(0.5);
      for (int b = 0; b < nb; ++b)
        if (keep(gen)) s.push_back(b);
      return s;
    };
    const std::vector<int> offA = partition(7), offB = partition(9);
    const std::vector<int> selA = select(7), selB = select(9);
    long na = 0, nb = 0;
    for (int a : selA) na += offA[a + 1] - offA[a];
    for (int b : selB) nb += offB[b + 1] - offB[b];
    // The extra last element is a guard: dst and ref are compared whole, so a write past na
    // entries would be seen.
    std::vector<double> src(nb), dst(na + 1, -1.0), ref(na + 1, -1.0);
    for (long i = 0; i < nb; ++i) src[i] = 100.0 + i;
    mol_copy_common_ranges(dst.data(), src.data(), offA.data(), offB.data(), selA.data(),
                           selB.data(), static_cast<int>(selA.size()),
                           static_cast<int>(selB.size()));
    reference_common(ref, src, offA, offB, selA, selB);
    EXPECT_EQ(dst, ref) << trial;
  }
  // One block of A spans two blocks of B: both overlaps arrive in order.
  const int offA[2] = {0, 10}, offB[3] = {2, 5, 8}, selA[1] = {0}, selB[2] = {0, 1};
  const double src[6] = {1, 2, 3, 4, 5, 6};
  double dst[10];
  std::fill(dst, dst + 10, 0.0);
  mol_copy_common_ranges(dst, src, offA, offB, selA, selB, 1, 2);
  EXPECT_EQ(std::vector<double>(dst, dst + 10),
            (std::vector<double>{0, 0, 1, 2, 3, 4, 5, 6, 0, 0}));
  // No common index: nothing copied.
  const int offC[3] = {0, 4, 8}, selC0[1] = {0}, selC1[1] = {1};
  std::fill(dst, dst + 10, -2.0);
  mol_copy_common_ranges(dst, src, offC, offC, selC0, selC1, 1, 1);
  for (double v : dst) EXPECT_EQ(v, -2.0);
}

TEST(BlockRangeCopies, StridedBlocksMatchPlainLoops) {
  const int stride = 7, rows = 5, start = 1, offset = 2, first = 1, length = 3, count = 3,
            planes = 2;
  std::vector<double> src(4 * stride * rows);
  // Each source value equals its own index, so a wrong value tells where it was read. The first
  // output is 1 * 35 + 1 * 7 + 2 = 44 and the last is 2 * 35 + 3 * 7 + 4 = 95.
  for (std::size_t i = 0; i < src.size(); ++i) src[i] = static_cast<double>(i);
  std::vector<double> dst(planes * count * length + 1, -1.0);
  mol_copy_strided_blocks(src.data(), dst.data(), stride, rows, start, offset, first, length, count,
                          planes);
  for (int i = 0; i < planes; ++i)
    for (int j = 0; j < count; ++j)
      for (int k = 0; k < length; ++k)
        EXPECT_EQ(dst[(i * count + j) * length + k],
                  src[(first + i) * stride * rows + (start + j) * stride + offset + k]);
  EXPECT_EQ(dst.back(), -1.0);
}

} // namespace
}  // namespace geometry_classes_test
} // namespace talvero
