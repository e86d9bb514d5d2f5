// Coordinate generation, list products, non-redundant directions and the
// Cartesian-internal transformations on small molecules.
#include "geometry/coordinates/ic_directions.hpp"
#include "geometry/coordinates/ic_generation.hpp"
#include "geometry/coordinates/ic_hessian.hpp"
#include "geometry/coordinates/ic_transforms.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "molecule/geometry_helpers.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace ic_coordinates_test {
namespace {

// Checks the path from a molecule to its list of internal coordinates, on to the derivatives of
// that list, and through them to gradients, geometries and Hessians. Small molecules with known
// counts test the generator, while ethanol serves most of the numerical checks, which compare
// results with central differences, with a second route to the same quantity or with a round trip.
// The helpers must run in order: the list comes first, its length sizes the value, B and
// second-derivative arrays, and the weights follow the same record order. The Hessian tests share
// a fixture that performs these steps once per test.
constexpr double kBohr = 1.8897259885789233;

// z has one atomic number per atom and x three components per atom in the same order; n in the
// tests is the length of x.
struct Molecule {
  const char* name;
  std::vector<int> z;
  std::vector<double> x;  // angstrom in the table, bohr after scaled()
};

// Works on its own copy and returns it. It must be applied exactly once, as nothing in the struct
// records which unit x is in.
Molecule scaled(Molecule m) {
  for (double& v : m.x) v *= kBohr;
  return m;
}

Molecule water() {
  return scaled({"water", {8, 1, 1}, {0, 0, 0.1173, 0, 0.7572, -0.4692, 0, -0.7572, -0.4692}});
}
Molecule methane() {
  // The hydrogens sit on alternate corners of a cube, which gives a regular tetrahedron with C-H =
  // 0.62757974 * sqrt(3) = 1.087 angstrom.
  const double a = 0.62757974;
  return scaled({"methane", {6, 1, 1, 1, 1},
                 {0, 0, 0, a, a, a, -a, -a, a, -a, a, -a, a, -a, -a}});
}
Molecule ethanol() {
  return scaled({"ethanol",
                 {6, 6, 8, 1, 1, 1, 1, 1, 1},
                 {-1.00306706, -0.18841527, 0.0,       0.50893294, -0.18841527, 0.0,
                  0.94638292,  1.17408189,  0.0,       1.91731046, 1.18594460,  0.0,
                  -1.38479310, -1.20938796, 0.0,       -1.38479310, 0.32207107, -0.88418828,
                  -1.38479310, 0.32207107,  0.88418828, 0.89241002, -0.70897506, 0.88373516,
                  0.89241002,  -0.70897506, -0.88373516}});
}
Molecule carbon_dioxide() {
  return scaled({"carbon dioxide", {8, 6, 8}, {0, 0, -1.16, 0, 0, 0, 0, 0, 1.16}});
}
Molecule acetylene() {
  return scaled({"acetylene", {1, 6, 6, 1}, {0, 0, -1.66, 0, 0, -0.60, 0, 0, 0.60, 0, 0, 1.66}});
}
// Three argon atoms of the 6-12 surface (reduced units), all bonded, nearly
// on a line: the bend of this flat triangle needs its own pair.
Molecule flat_argon_triangle() {
  // The middle atom is only 0.01 off the line through the others. The numbers pass through
  // scaled() like angstrom values, so neighbours end up about 1.13 bohr apart.
  return scaled({"flat argon triangle", {18, 18, 18}, {0, 0, 0, 0, 0.01, 0.6, 0, 0, 1.2}});
}
Molecule benzene() {
  Molecule m{"benzene", {6, 6, 6, 6, 6, 6, 1, 1, 1, 1, 1, 1}, {}};
  // The carbon ring comes first, matching the order of z. In a hexagon the side equals the radius,
  // so C-C is 1.3914 and C-H is 2.4716 - 1.3914 = 1.0802 angstrom.
  for (double r : {1.3914, 2.4716})
    for (int k = 0; k < 6; ++k) {
      const double t = k * std::numbers::pi / 3;
      m.x.insert(m.x.end(), {r * std::cos(t), r * std::sin(t), 0.0});
    }
  return scaled(m);
}

std::vector<int> generate(const Molecule& m) {
  test::init_runtime();
  const int natom = static_cast<int>(m.z.size());
  // Five integers per record, with two records more than the limit passed to the generator.
  std::vector<int> list(5 * (3072 * natom + 2));
  const int count = ic_generate_coordinates(list.data(), m.x.data(), m.z.data(), natom,
                                            3072 * natom);
  // Keeps count + 1 records, because the extra one carries the kind 0 that ends the list. Cutting
  // to count would let the loops that search for the end run past the vector.
  list.resize(5 * (count + 1));
  return list;
}

// Gives one weight per list record, chosen by its kind. The result belongs to this list only and
// must be rebuilt if records are added or removed.
std::vector<double> weights(const std::vector<int>& list) {
  std::vector<double> w(ic_list_length(list.data()));
  ic_set_per_kind_values(list.data(), w.data(), 1.0, 0.5, 0.125);
  return w;
}

// Walks the records by their first integer and stops at kind 0, so it relies on the closing record
// that generate() retains.
int kind_count(const std::vector<int>& list, int kind) {
  int k = 0;
  for (int c = 0; list[5 * c] != 0; ++c) k += list[5 * c] == kind;
  return k;
}

TEST(IcCoordinatesTest, GeneratedListsSpanTheInternalMotions) {
  struct Case {
    Molecule m;
    // The last number is 3N - 6 for bent molecules (ethanol 27 - 6 = 21) and 3N - 5 for linear
    // ones (acetylene 12 - 5 = 7). The flat argon triangle is expected to give 4, like a linear
    // molecule. A torsion count of -1 means that it is not compared.
    int bonds, angles, torsions, bends, independent;
  } cases[] = {
      {water(), 2, 1, 0, 0, 3},
      {methane(), 4, 6, 24, 0, 9},
      {carbon_dioxide(), 2, 0, 0, 2, 4},
      {acetylene(), 3, 0, 0, 4, 7},
      {flat_argon_triangle(), 3, 0, 0, 2, 4},
      {ethanol(), 8, 13, -1, 0, 21},
      {benzene(), 12, 18, -1, 0, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.m.name);
    const std::vector<int> list = generate(c.m);
    const int count = ic_list_length(list.data());
    EXPECT_EQ(kind_count(list, 1), c.bonds);
    EXPECT_EQ(kind_count(list, 2), c.angles);
    if (c.torsions >= 0) {
      EXPECT_EQ(kind_count(list, 3), c.torsions);
    }
    // Kinds 4 and 5 are the two components of a linear bend, so a bend adds two records: acetylene
    // has one at each carbon and hence four.
    EXPECT_EQ(kind_count(list, 4) + kind_count(list, 5), c.bends);
    const int n = static_cast<int>(c.m.x.size());
    // U has room for n directions of n components, the most that can be independent; the number
    // found comes back through m.
    std::vector<double> q(count), B(12 * count), U(n * n);
    ic_evaluate(q.data(), B.data(), nullptr, c.m.x.data(), list.data());
    int m = 0;
    ic_independent_coordinates(U.data(), B.data(), weights(list).data(), nullptr, list.data(),
                               &m, n, count, 0);
    EXPECT_EQ(m, c.independent);
  }
  // Carbon dioxide's bend pair refers to the fixed axis at the first oxygen.
  const std::vector<int> co2 = generate(carbon_dioxide());
  // Offsets 10 to 19 are the third and fourth records, right after the two bonds. Both name atom 0
  // twice and differ only in their kind.
  EXPECT_EQ(std::vector<int>(co2.begin() + 10, co2.begin() + 20),
            (std::vector<int>{4, 0, 0, 1, 2, 5, 0, 0, 1, 2}));
}

// Two structures: the bonds of either, every test applied to both.
TEST(IcCoordinatesTest, TwoStructuresShareOneList) {
  test::init_runtime();
  const Molecule a = water();
  Molecule b = a;
  // The hydrogens of the second structure close enough to be bonded.
  b.x[4] = 0.3 * kBohr;
  // The hydrogens are now 0.6 angstrom apart instead of 1.51. The H-H contact counts as a bond and
  // closes a triangle, hence three bonds and three angles in the shared list.
  b.x[7] = -0.3 * kBohr;
  std::vector<int> list(5 * 100);
  const int count =
      ic_generate_coordinates_two_structures(list.data(), a.x.data(), b.x.data(), a.z.data(), 3, 98);
  list.resize(5 * (count + 1));
  EXPECT_EQ(kind_count(list, 1), 3);
  EXPECT_EQ(kind_count(list, 2), 3);
  // Each structure alone.
  EXPECT_EQ(kind_count(generate(a), 1), 2);
  EXPECT_EQ(kind_count(generate(b), 1), 3);
}

// Trans-planar hydrogen peroxide (O-O r, O-H 0.97, angles 100 degrees).
Molecule peroxide(double r) {
  // The second O-H is the first one inverted through the middle of the O-O bond, which makes the
  // molecule planar and trans. Changing r shifts the second half as a whole and leaves both O-H
  // lengths at 0.97.
  const double a = 100.0 * std::numbers::pi / 180.0, h = 0.97;
  return scaled({"peroxide", {8, 8, 1, 1},
                 {0, 0, 0, r, 0, 0, -h * std::cos(a), h * std::sin(a), 0, r + h * std::cos(a),
                  -h * std::sin(a), 0}});
}

// Returns the rank of the list at this geometry, that is, how many independent motions its
// coordinates can describe. The list may have been generated from another geometry of the same
// atoms.
int independent(const Molecule& m, const std::vector<int>& list) {
  const int n = static_cast<int>(m.x.size()), count = ic_list_length(list.data());
  std::vector<double> q(count), B(12 * count), U(n * n);
  ic_evaluate(q.data(), B.data(), nullptr, m.x.data(), list.data());
  int k = 0;
  ic_independent_coordinates(U.data(), B.data(), weights(list).data(), nullptr, list.data(), &k,
                             n, count, 0);
  return k;
}

// Here m is the geometry the list is for and kept the one whose bonds are carried over. The atom
// count is fixed at four, so this helper fits only the peroxide.
std::vector<int> generate_keeping(const Molecule& m, const Molecule& kept) {
  std::vector<int> list(5 * (3072 * 4 + 2));
  const int count = ic_generate_coordinates_keeping_bonds(list.data(), m.x.data(), kept.x.data(),
                                                          m.z.data(), 4, 3072 * 4);
  list.resize(5 * (count + 1));
  return list;
}

// An O-O bond stretched past its limit (1.56 angstrom) leaves a ring of the
// two O-H bonds and two hydrogen bonds, without a torsion, which misses the
// out-of-plane motion of the planar molecule. Keeping the bonds of the
// 1.45 angstrom geometry keeps the peroxide's three bonds, two angles and
// torsion, which span all six motions; a bond kept from 1.25 angstrom has
// grown by more than a quarter and is broken. Kept bonds of the same
// geometry give the plain list.
TEST(IcCoordinatesTest, KeptBondsStayInTheListUntilTheyBreak) {
  test::init_runtime();
  const Molecule start = peroxide(1.45), stretched = peroxide(1.60);
  const std::vector<int> ring = generate(stretched);
  EXPECT_EQ(kind_count(ring, 1), 4);
  EXPECT_EQ(kind_count(ring, 2), 4);
  EXPECT_EQ(kind_count(ring, 3), 0);
  // A planar four-atom molecule has 3 * 4 - 6 = 6 internal motions, so 5 shows that one is
  // missing.
  EXPECT_EQ(independent(stretched, ring), 5);

  const std::vector<int> list = generate_keeping(stretched, start);
  EXPECT_EQ(kind_count(list, 1), 3);
  EXPECT_EQ(kind_count(list, 2), 2);
  EXPECT_EQ(kind_count(list, 3), 1);
  EXPECT_EQ(independent(stretched, list), 6);

  // From 1.25 to 1.60 angstrom is a factor of 1.28, beyond the limit of 1.25, while 1.60 / 1.45 =
  // 1.10 above stays within it. The comparison covers whole lists, including the order of records.
  EXPECT_EQ(generate_keeping(stretched, peroxide(1.25)), ring);
  EXPECT_EQ(generate_keeping(start, start), generate(start));
}

TEST(IcCoordinatesTest, TooLongAListStops) {
  const Molecule m = ethanol();
  test::init_runtime();
  // The generator ends the process when the list overflows, so it runs in a child whose exit
  // status and output can be read. Ethanol's 8 bonds and 13 angles already exceed the limit of 10.
  const test::ChildResult r = test::run_in_child([&] {
    std::vector<int> list(5 * 12);
    ic_generate_coordinates(list.data(), m.x.data(), m.z.data(), 9, 10);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("MaxK=10"), std::string::npos) << r.out;
}

// Values wrapped for differences of torsions.
std::vector<double> values_at(const std::vector<int>& list, const std::vector<double>& x) {
  // Torsions come back as evaluated, without wrapping. A caller that subtracts two such vectors
  // has to pass the difference through mol_wrap_torsions.
  std::vector<double> q(ic_list_length(list.data()));
  ic_evaluate(q.data(), nullptr, nullptr, x.data(), list.data());
  return q;
}

TEST(IcCoordinatesTest, ListDerivativesMatchDifferences) {
  const Molecule m = ethanol();
  const std::vector<int> list = generate(m);
  const int count = ic_list_length(list.data()), n = 27;
  std::vector<double> q(count), B(12 * count), D2(78 * count);
  ic_evaluate(q.data(), B.data(), D2.data(), m.x.data(), list.data());
  // The central differences have an error of order h squared, about 1e-8 here; a much smaller step
  // would let rounding dominate after the division by 2h.
  const double h = 1e-4;
  std::mt19937 rng(7);
  std::uniform_real_distribution<double> u(-1, 1);
  std::vector<double> dir(n);
  for (double& v : dir) v = u(rng);
  std::vector<double> xp = m.x, xm = m.x;
  for (int i = 0; i < n; ++i) {
    xp[i] += h * dir[i];
    xm[i] -= h * dir[i];
  }
  // B d against differences of the values.
  std::vector<double> bd(count, 0.0), dq(count);
  ic_bmatrix_multiply(B.data(), dir.data(), bd.data(), list.data(), 0);
  const std::vector<double> qp = values_at(list, xp), qm = values_at(list, xm);
  for (int c = 0; c < count; ++c) dq[c] = qp[c] - qm[c];
  // Must come before the division: a torsion that crosses half a turn between the two points would
  // otherwise add 2 pi / 2e-4, about 31000, to its derivative.
  mol_wrap_torsions(dq.data(), list.data());
  for (int c = 0; c < count; ++c) EXPECT_NEAR(bd[c], dq[c] / (2 * h), 1e-7) << c;
  // D2 d against differences of B (per coordinate, 12 values).
  std::vector<double> Bp(12 * count), Bm(12 * count), d2d(12 * count, 0.0);
  // dq is only a place for the values here; the B matrices at the two displaced points are what is
  // needed.
  ic_evaluate(dq.data(), Bp.data(), nullptr, xp.data(), list.data());
  ic_evaluate(dq.data(), Bm.data(), nullptr, xm.data(), list.data());
  ic_second_derivative_product(D2.data(), dir.data(), d2d.data(), list.data());
  for (int e = 0; e < 12 * count; ++e) EXPECT_NEAR(d2d[e], (Bp[e] - Bm[e]) / (2 * h), 1e-6) << e;
  // The metric and curvature builders agree with the sparse products.
  std::vector<double> G(n * n, 0.0), Gp(n * (n + 1) / 2, 0.0), w = weights(list);
  // The last argument selects the storage: 1 fills the full n by n matrix, 0 the packed lower
  // triangle with element (i, j), j <= i, at i(i + 1)/2 + j.
  ic_cartesian_metric_btwb(G.data(), B.data(), B.data(), w.data(), list.data(), n, count, 1);
  ic_cartesian_metric_btwb(Gp.data(), B.data(), B.data(), w.data(), list.data(), n, count, 0);
  std::vector<double> t(count, 0.0), Gd(n, 0.0);
  ic_bmatrix_multiply(B.data(), dir.data(), t.data(), list.data(), 0);
  // Weights are applied between the two products, so Gd becomes B^T W B d without forming the
  // matrix.
  for (int c = 0; c < count; ++c) t[c] *= w[c];
  ic_bmatrix_multiply(B.data(), Gd.data(), t.data(), list.data(), 1);
  for (int i = 0; i < n; ++i) {
    double s = 0.0;
    for (int j = 0; j < n; ++j) {
      s += G[j * n + i] * dir[j];
      EXPECT_DOUBLE_EQ(G[j * n + i], G[i * n + j]);
      if (j <= i) {
        EXPECT_DOUBLE_EQ(Gp[i * (i + 1) / 2 + j], G[i * n + j]);
      }
    }
    EXPECT_NEAR(s, Gd[i], 1e-12);
  }
}

TEST(IcCoordinatesTest, InternalGradientReproducesTheCartesianOne) {
  const Molecule m = ethanol();
  const std::vector<int> list = generate(m);
  const int count = ic_list_length(list.data()), n = 27;
  std::vector<double> q(count), B(12 * count), V(6 * n);
  ic_evaluate(q.data(), B.data(), nullptr, m.x.data(), list.data());
  int nv = 0;
  ic_rigid_body_vectors(V.data(), m.x.data(), &nv, n);
  ASSERT_EQ(nv, 6);
  // A gradient without rigid-body parts.
  std::vector<double> g(n);
  std::mt19937 rng(3);
  std::uniform_real_distribution<double> u(-0.1, 0.1);
  for (double& v : g) v = u(rng);
  for (int k = 0; k < nv; ++k) {
    // Removes the component along each rigid-body vector, which relies on these being orthonormal.
    // Internal coordinates do not change under translation or rotation, so B^T times an internal
    // gradient could not reproduce such a part.
    double s = 0.0;
    for (int i = 0; i < n; ++i) s += V[k * n + i] * g[i];
    for (int i = 0; i < n; ++i) g[i] -= s * V[k * n + i];
  }
  const std::vector<double> w = weights(list);
  std::vector<double> gq(count), back(n, 0.0);
  ic_internal_gradient(gq.data(), g.data(), m.x.data(), B.data(), w.data(), list.data(), n,
                       count);
  ic_bmatrix_multiply(B.data(), back.data(), gq.data(), list.data(), 1);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(back[i], g[i], 1e-10);
  // A pure translation solves to itself.
  std::vector<double> t(n), x(n);
  for (int i = 0; i < n; ++i) t[i] = V[i];
  // B gives zero for a translation, so B^T W B alone would be singular here. Getting t back shows
  // that the solve acts as the identity on this rigid motion.
  ic_metric_solve(x.data(), t.data(), m.x.data(), B.data(), w.data(), list.data(), n, count);
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], t[i], 1e-12);
}

TEST(IcCoordinatesTest, BackTransformationRoundTrips) {
  const Molecule m = ethanol();
  const std::vector<int> list = generate(m);
  const int count = ic_list_length(list.data()), n = 27;
  const std::vector<double> w = weights(list), target = values_at(list, m.x);
  // Targets equal to the current values leave the geometry as it is.
  std::vector<double> x = m.x;
  const std::string out = test::capture_stdout([&] {
    ic_backtransform_to_cartesian(x.data(), target.data(), w.data(), list.data(), n, count, 1);
  });
  // The comparison is exact, and the log must show no first iteration: a start that meets its
  // targets may not be touched.
  EXPECT_EQ(x, m.x);
  EXPECT_EQ(out.find("iter   1"), std::string::npos) << out;
  // From a distorted geometry the internal values come back, every step at
  // most 0.1 bohr per component.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-0.15, 0.15);
  for (double& v : x) v += u(rng);
  std::vector<double> before = x;
  const std::string log = test::capture_stdout([&] {
    ic_backtransform_to_cartesian(x.data(), target.data(), w.data(), list.data(), n, count, 1);
  });
  std::vector<double> dq = values_at(list, x);
  for (int c = 0; c < count; ++c) dq[c] -= target[c];
  // Torsions that agree apart from a whole turn count as equal, so the differences are wrapped
  // before the comparison.
  mol_wrap_torsions(dq.data(), list.data());
  for (int c = 0; c < count; ++c) EXPECT_NEAR(dq[c], 0.0, 1e-9) << c;
  double xmax = 0.0;
  // Collects the largest step from every "xmax = " in the log; the label is seven characters long,
  // and stod stops at the end of the number.
  for (std::size_t p = log.find("xmax = "); p != std::string::npos; p = log.find("xmax = ", p + 1))
    xmax = std::max(xmax, std::stod(log.substr(p + 7)));
  EXPECT_LE(xmax, 0.1);
  // A torsion target shifted by a whole turn is the same target.
  std::vector<double> turned = target;
  for (int c = 0; c < count; ++c)
    if (list[5 * c] == 3) turned[c] += turned[c] > 0 ? -2 * std::numbers::pi : 2 * std::numbers::pi;
  // The reference is the geometry just reached and not m.x. Internal values do not fix position or
  // orientation, so the round trip may end at a moved or rotated copy of the start.
  before = x;
  test::capture_stdout([&] {
    ic_backtransform_to_cartesian(x.data(), turned.data(), w.data(), list.data(), n, count, 0);
  });
  for (int i = 0; i < n; ++i) EXPECT_NEAR(x[i], before[i], 1e-9);
}

TEST(IcCoordinatesTest, ConstrainedDirectionsComeLast) {
  const Molecule m = water();
  const std::vector<int> list = generate(m);
  const int count = 3, n = 9;
  std::vector<double> q(count), B(12 * count), U(n * n), w = weights(list);
  ic_evaluate(q.data(), B.data(), nullptr, m.x.data(), list.data());
  // One bond constrained: only the last direction changes it.
  const std::vector<double> e = {1, 0, 0};
  int m1 = 0;
  ic_independent_coordinates(U.data(), B.data(), w.data(), e.data(), list.data(), &m1, n, count,
                             1);
  ASSERT_EQ(m1, 3);
  std::vector<double> s(n, 0.0);
  std::vector<double> one = e;
  // B^T e is the Cartesian gradient of the constrained bond. A direction orthogonal to it leaves
  // the bond length unchanged to first order, which the loop demands of every direction but the
  // last.
  ic_bmatrix_multiply(B.data(), s.data(), one.data(), list.data(), 1);
  for (int r = 0; r < m1; ++r) {
    double o = 0.0;
    for (int i = 0; i < n; ++i) o += U[r * n + i] * s[i];
    if (r < m1 - 1) EXPECT_NEAR(o, 0.0, 1e-12) << r;
    else EXPECT_GT(std::fabs(o), 0.1);
  }
  // Two identical constraints are reported.
  const std::vector<double> twice = {1, 0, 0, 1, 0, 0};
  const std::string out = test::capture_stdout([&] {
    ic_independent_coordinates(U.data(), B.data(), w.data(), twice.data(), list.data(), &m1, n,
                               count, 2);
  });
  EXPECT_NE(out.find("Constraints are not independent!"), std::string::npos) << out;
}

TEST(IcCoordinatesTest, LookupAndPrinting) {
  std::vector<int> list = {1, 0, 1, -1, -1, 2, 0, 1, 2, -1, 3, 0, 1, 2, 3, 0, -1, -1, -1, -1};
  // Zeros fill the list up to eight records, which supplies the closing kind 0 and the room that
  // the appending lookup below needs.
  list.resize(5 * 8, 0);
  EXPECT_EQ(ic_list_lookup(list.data(), 1, 1, 0, -1, -1), 0);
  // The atoms are given in reverse, yet the stored record is found: an angle 2-1-0 is the same
  // coordinate as 0-1-2, and likewise for the bond and torsion.
  EXPECT_EQ(ic_list_lookup(list.data(), 2, 2, 1, 0, -1), 1);
  EXPECT_EQ(ic_list_lookup(list.data(), 3, 3, 2, 1, 0), 2);
  // A negative kind searches for its absolute value without appending; an absent record then gives
  // the list length, here 3.
  EXPECT_EQ(ic_list_lookup(list.data(), -4, 0, 1, 2, 3), 3);  // absent, not appended
  EXPECT_EQ(ic_list_lookup(list.data(), 0, 0, 1, 2, 3), -1);
  EXPECT_EQ(ic_list_lookup(list.data(), 1, 2, 3, -1, -1), 3);  // appended
  EXPECT_EQ(ic_list_length(list.data()), 4);
  EXPECT_EQ(ic_list_lookup(list.data(), -3, 3, 2, 1, 0), 2);  // removed
  EXPECT_EQ(ic_list_length(list.data()), 3);
  // Removing the torsion at record 2 moves the appended bond down from record 3, so offset 10 now
  // holds kind 1 and offset 15 the closing 0.
  EXPECT_EQ(list[10], 1);
  EXPECT_EQ(list[15], 0);
  const std::string out = test::capture_stdout([&] { ic_print_coordinate_list(list.data()); });
  // Printing uses one-based atoms, so the filler -1 appears as 0 and the bond 2-3 as "3, 4".
  EXPECT_EQ(out, " coord=\n  1, 1, 2, 0, 0,\n  1, 3, 4, 0, 0,\n  2, 1, 2, 3, 0,\n");
}

} // namespace
}  // namespace ic_coordinates_test
} // namespace talvero

namespace talvero {
namespace ic_coordinates_test {
namespace {

// Ethanol with its list, derivatives, weights, a projected gradient, a
// random symmetric Cartesian Hessian and the packed pseudo-inverse X of
// B^T W B.
struct HessianFixture {
  // These initializers run in declaration order and each uses the one before it, so m, list and
  // count must stay in this order.
  Molecule m = ethanol();
  std::vector<int> list = generate(m);
  int count = ic_list_length(list.data()), n = 27;
  std::vector<double> q, B, D2, w, gx, Hx, X;
  HessianFixture() {
    q.resize(count);
    B.resize(12 * count);
    D2.resize(78 * count);
    ic_evaluate(q.data(), B.data(), D2.data(), m.x.data(), list.data());
    w = weights(list);
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> u(-0.05, 0.05);
    gx.resize(n);
    for (double& v : gx) v = u(rng);
    std::vector<double> V(6 * n);
    int nv = 0;
    ic_rigid_body_vectors(V.data(), m.x.data(), &nv, n);
    for (int k = 0; k < nv; ++k) {
      double s = 0.0;
      for (int i = 0; i < n; ++i) s += V[k * n + i] * gx[i];
      for (int i = 0; i < n; ++i) gx[i] -= s * V[k * n + i];
    }
    // Packed lower triangle of a symmetric matrix; the 0.5 added below lands on the diagonal
    // elements at i(i + 1)/2 + i.
    Hx.resize(n * (n + 1) / 2);
    for (double& v : Hx) v = u(rng);
    for (int i = 0; i < n; ++i) Hx[i * (i + 1) / 2 + i] += 0.5;
    std::vector<double> U(n * n);
    int nind = 0;
    ic_independent_coordinates(U.data(), B.data(), w.data(), nullptr, list.data(), &nind, n,
                               count, 0);
    // X is the sum of the outer products of the independent directions, which is the
    // pseudo-inverse because they are orthonormal in the metric B^T W B. Terms are accumulated, so
    // it must start at zero.
    X.assign(n * (n + 1) / 2, 0.0);
    for (int r = 0; r < nind; ++r)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) X[i * (i + 1) / 2 + j] += U[r * n + i] * U[r * n + j];
  }
  std::vector<double> internal_hessian(const std::vector<double>& H) const {
    // The result is packed over the list records, not the Cartesian components. The internal
    // gradient is also produced by the call but is dropped here.
    std::vector<double> Hq(count * (count + 1) / 2), gq(count);
    ic_hessian_transform_test(Hq.data(), gq.data(), H.data(), gx.data(), X.data(), B.data(),
                              D2.data(), w.data(), list.data(), n, count);
    return Hq;
  }
};

TEST(IcHessianTest, VectorProductMatchesTheFullInternalHessian) {
  const HessianFixture f;
  const std::vector<double> Hq = f.internal_hessian(f.Hx);
  std::vector<double> v(f.count), y(f.count);
  for (int c = 0; c < f.count; ++c) v[c] = std::sin(1.0 + c);
  // Receives the geometry where the full transform receives X, so the two results reach the same
  // product by different inputs.
  ic_hessian_vector_product(y.data(), v.data(), f.Hx.data(), f.gx.data(), nullptr, f.m.x.data(),
                            f.B.data(), f.D2.data(), f.w.data(), f.list.data(), f.n, f.count);
  for (int p = 0; p < f.count; ++p) {
    // Only one triangle of Hq is stored, so the larger index goes first: p = 1, c = 3 reads
    // element 3 * 4 / 2 + 1 = 7.
    double s = 0.0;
    for (int c = 0; c < f.count; ++c)
      s += Hq[p >= c ? p * (p + 1) / 2 + c : c * (c + 1) / 2 + p] * v[c];
    EXPECT_NEAR(y[p], s, 1e-9) << p;
  }
}

TEST(IcHessianTest, TransportOverAZeroStepKeepsTheInternalHessian) {
  const HessianFixture f;
  std::vector<double> Hnew(f.Hx.size());
  // Holds plain pointers into the fixture's arrays, so f must outlive it. Using it for both the
  // old and the new geometry makes the step zero.
  const ic_geometry_derivs at{f.q.data(), f.B.data(), f.D2.data()};
  ic_hessian_transport(Hnew.data(), f.Hx.data(), f.gx.data(), f.X.data(), at, at, f.w.data(),
                       f.list.data(), f.n, f.count);
  // Compared in internal form because the random Cartesian Hessian also has parts along rigid-body
  // motions, which the internal Hessian need not preserve.
  const std::vector<double> before = f.internal_hessian(f.Hx), after = f.internal_hessian(Hnew);
  for (std::size_t e = 0; e < before.size(); ++e) EXPECT_NEAR(after[e], before[e], 1e-9) << e;
}

TEST(IcHessianTest, ModelForceConstantsDoNotDependOnAtomOrder) {
  test::init_runtime();
  const Molecule m = ethanol();
  // C-H bond listed both ways, the C-C-O angle both ways, the torsion
  // H-C-C-O and its reverse.
  const std::vector<int> list = {1, 0, 4,  -1, -1, 1, 4, 0, -1, -1, 2, 0, 1, 2, -1, 2, 2,
                                 1, 0, -1, 3,  4,  0, 1, 2, 3,  2,  1, 0, 4, 0, -1, -1, -1, -1};
  std::vector<double> k(6);
  ic_model_force_constants(list.data(), m.x.data(), m.z.data(), k.data());
  // The bond constants must match to the last bit, while the angle and torsion ones may differ by
  // rounding when their atoms are taken in reverse.
  EXPECT_EQ(k[0], k[1]);
  EXPECT_NEAR(k[2], k[3], 1e-15);
  EXPECT_NEAR(k[4], k[5], 1e-15);
  // Every constant must reach at least 0.001, so no coordinate is left without stiffness in the
  // model.
  for (double v : k) EXPECT_GE(v, 0.001);
}

} // namespace
}  // namespace ic_coordinates_test
} // namespace talvero
