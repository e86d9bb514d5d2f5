/*
 * Checks the point group code from the bottom up: labels become generators, generators are closed
 * into operation matrices, these yield axes and planes, and molecules are split into orbits with
 * free parameters. build_ops and elements_of supply the group data; analyse chains them with the
 * detection, and symmetrize and worst_image_miss work on its result. Operation matrices are stored
 * by columns, detection frames by rows. The maps of an analysed molecule form one linear operator
 * A: projecting applies A, expanding adds A^T, and several tests rest on A A^T = I.
 */
#include "molecule/point_group_operations.hpp"

#include "molecule/point_group_detection.hpp"

#include "point_group_test_molecules.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <string>
#include <vector>

namespace talvero {
namespace point_group_operations_test {
namespace {

using namespace test;

// suffix is a character or 0 for none; order is 0 where the symbol has no number, as in Cs or Td.
// Order -1 is printed as * and closes to as many operations as order 2: 4 with 'v', 8 with 'h'.
struct Group {
  int letter, order, suffix;
};

// Returns room for sym_max_operations matrices, of which the first m are filled. m is -1 when the
// generator step refuses the label, in which case the closure is not called, or when the closure
// itself fails; look at m before indexing ops.
std::vector<double> build_ops(const Group& g, int& m, int* origin_only = nullptr) {
  double gens[27];
  int flag = -1;
  const int ng = sym_group_generators(gens, flag, g.letter, g.order, g.suffix);
  std::vector<double> ops(9 * sym_max_operations);
  m = ng < 0 ? -1 : sym_group_closure(ops.data(), gens, ng);
  if (origin_only) *origin_only = flag;
  return ops;
}

double det3(const double* M) {
  return M[0] * (M[4] * M[8] - M[7] * M[5]) - M[3] * (M[1] * M[8] - M[7] * M[2]) +
         M[6] * (M[1] * M[5] - M[4] * M[2]);
}

// C = A B by columns. C is written while A and B are still being read, so it must not overlap
// them.
void mult(double* C, const double* A, const double* B) {
  for (int j = 0; j < 3; ++j)
    for (int i = 0; i < 3; ++i)
      C[3 * j + i] = A[i] * B[3 * j] + A[3 + i] * B[3 * j + 1] + A[6 + i] * B[3 * j + 2];
}

double diff9(const double* A, const double* B) {
  double s = 0;
  for (int k = 0; k < 9; ++k) s += std::fabs(A[k] - B[k]);
  return s;
}

TEST(PointGroupOperations, ClosureOrdersAndOriginFlags) {
  // origin is 1 where the group leaves no point but the origin fixed: in C3h the axis and the
  // plane across it meet in one point, while C6v keeps its whole axis and has 0.
  struct Row {
    Group g;
    int order, origin;
  };
  const Row rows[] = {
      {{'C', 1, 0}, 1, 0},     {{'C', 0, 's'}, 2, 0},   {{'C', 0, 'i'}, 2, 1},
      {{'C', 2, 0}, 2, 0},     {{'C', 5, 0}, 5, 0},     {{'C', 3, 'h'}, 6, 1},
      {{'C', 2, 'v'}, 4, 0},   {{'C', 6, 'v'}, 12, 0},  {{'C', -1, 'v'}, 4, 0},
      {{'S', 4, 0}, 4, 1},     {{'S', 8, 0}, 8, 1},     {{'D', 2, 0}, 4, 1},
      {{'D', 5, 0}, 10, 1},    {{'D', 2, 'h'}, 8, 1},   {{'D', 6, 'h'}, 24, 1},
      {{'D', -1, 'h'}, 8, 1},  {{'D', 2, 'd'}, 8, 1},   {{'D', 5, 'd'}, 20, 1},
      {{'D', 20, 'h'}, 80, 1}, {{'T', 0, 0}, 12, 1},    {{'T', 0, 'h'}, 24, 1},
      {{'T', 0, 'd'}, 24, 1},  {{'O', 0, 0}, 24, 1},    {{'O', 0, 'h'}, 48, 1},
      {{'I', 0, 0}, 60, 1},    {{'I', 0, 'h'}, 120, 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(sym_point_group_name(r.g.letter, r.g.order, r.g.suffix));
    int m = 0, origin = -1;
    const std::vector<double> ops = build_ops(r.g, m, &origin);
    ASSERT_EQ(m, r.order);
    EXPECT_EQ(origin, r.origin);
    const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
    EXPECT_EQ(diff9(ops.data(), identity), 0.0);
    // Orthogonal matrices, closed under products.
    for (int a = 0; a < m; ++a) {
      const double* A = &ops[9 * a];
      EXPECT_NEAR(std::fabs(det3(A)), 1.0, 1e-12);
      double AtA[9], At[9];
      for (int i = 0; i < 3; ++i)
        for (int j = 0; j < 3; ++j) At[3 * j + i] = A[3 * i + j];
      mult(AtA, At, A);
      EXPECT_LT(diff9(AtA, identity), 1e-12);
      // Each product must be in the list again. The tolerance of 1e-8 is wide against rounding,
      // yet tiny against the difference between two distinct operations.
      for (int b = 0; b < m; ++b) {
        double P[9];
        mult(P, A, &ops[9 * b]);
        bool listed = false;
        for (int c = 0; c < m && !listed; ++c) listed = diff9(P, &ops[9 * c]) < 1e-8;
        EXPECT_TRUE(listed);
      }
    }
  }
  const Group bad[] = {{'C', 0, 0}, {'C', 2, 'd'}, {'S', 3, 0},   {'S', 4, 'h'}, {'D', 1, 'h'},
                       {'T', 2, 0}, {'O', 0, 'd'}, {'I', 0, 'd'}, {'X', 1, 0}};
  for (const Group& g : bad) {
    int m = 0;
    build_ops(g, m);
    EXPECT_EQ(m, -1) << sym_point_group_name(g.letter, g.order, g.suffix);
  }
  // A rotation by one radian generates no finite group.
  double gen[9] = {std::cos(1.0), std::sin(1.0), 0, -std::sin(1.0), std::cos(1.0), 0, 0, 0, 1};
  // One radian is an irrational part of a full turn, so the powers of this matrix never return to
  // the identity and the closure has to give up with -1.
  std::vector<double> ops(9 * sym_max_operations);
  EXPECT_EQ(sym_group_closure(ops.data(), gen, 1), -1);
}

TEST(PointGroupOperations, Names) {
  // An order or suffix of 0 leaves no trace in the name, order -1 becomes *, and a letter of -1 is
  // left out, so (-1, 2, 'v') gives 2v.
  EXPECT_STREQ(sym_point_group_name('D', -1, 'h'), "D*h");
  EXPECT_STREQ(sym_point_group_name('C', 0, 's'), "Cs");
  EXPECT_STREQ(sym_point_group_name('S', 8, 0), "S8");
  EXPECT_STREQ(sym_point_group_name('C', 1, 0), "C1");
  EXPECT_STREQ(sym_point_group_name('C', 2, 'v'), "C2v");
  EXPECT_STREQ(sym_point_group_name('T', 0, 'd'), "Td");
  EXPECT_STREQ(sym_point_group_name('O', 0, 'h'), "Oh");
  EXPECT_STREQ(sym_point_group_name('C', 0, 'i'), "Ci");
  EXPECT_STREQ(sym_point_group_name('D', 12, 'd'), "D12d");
  EXPECT_STREQ(sym_point_group_name('?', 0, 0), "?");
  EXPECT_STREQ(sym_point_group_name(-1, 2, 'v'), "2v");
}

TEST(PointGroupOperations, OperationAxis) {
  // The return value classes the matrix: 1 identity, 0 inversion, -1 reflection, 2 other proper
  // rotation, -2 other improper operation. The axis of a reflection is the plane normal; for the
  // inversion, which has no special direction, it is set to zero.
  double axis[3];
  const double identity[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  EXPECT_EQ(sym_operation_axis(axis, identity), 1);
  const double inversion[9] = {-1, 0, 0, 0, -1, 0, 0, 0, -1};
  EXPECT_EQ(sym_operation_axis(axis, inversion), 0);
  EXPECT_EQ(axis[0] * axis[0] + axis[1] * axis[1] + axis[2] * axis[2], 0.0);

  // A unit vector off the coordinate axes: 1/9 + 4/9 + 4/9 = 1. The checks take the absolute value
  // of the dot product because n and -n describe the same axis.
  const double n[3] = {1.0 / 3, 2.0 / 3, 2.0 / 3};
  double M[9];
  sym_reflection_matrix(M, n);
  ASSERT_EQ(sym_operation_axis(axis, M), -1);
  EXPECT_NEAR(std::fabs(axis[0] * n[0] + axis[1] * n[1] + axis[2] * n[2]), 1.0, 1e-14);
  sym_rotation_matrix(M, n, 1, 2 * M_PI / 3);
  ASSERT_EQ(sym_operation_axis(axis, M), 2);
  EXPECT_NEAR(std::fabs(axis[0] * n[0] + axis[1] * n[1] + axis[2] * n[2]), 1.0, 1e-14);
  sym_rotation_matrix(M, n, -1, M_PI / 2);
  ASSERT_EQ(sym_operation_axis(axis, M), -2);
  EXPECT_NEAR(std::fabs(axis[0] * n[0] + axis[1] * n[1] + axis[2] * n[2]), 1.0, 1e-14);

  // Oh: E, i; 23 proper rotations (8 C3, 6 C2, 6 C4, 3 C2 = C4^2); 9 planes;
  // 14 other improper rotations (6 S4, 8 S6).
  int m = 0;
  const std::vector<double> ops = build_ops({'O', 0, 'h'}, m);
  int count[5] = {0, 0, 0, 0, 0};
  // Adding 2 moves the classes -2..2 to the indices 0..4. The expected counts add up to 14 + 9 + 1
  // + 1 + 23 = 48, the order of Oh.
  for (int k = 0; k < m; ++k) ++count[sym_operation_axis(axis, &ops[9 * k]) + 2];
  EXPECT_EQ(count[0], 14);
  EXPECT_EQ(count[1], 9);
  EXPECT_EQ(count[2], 1);
  EXPECT_EQ(count[3], 1);
  EXPECT_EQ(count[4], 23);
}

// el (three numbers each), kinds and class_of run over the ne elements. ckind, csize and cnu run
// over classes counted from 1; entry 0 stands for the origin and the entry after the last class
// for a general position.
struct Elements {
  int ne;
  std::vector<double> el;
  std::vector<int> kinds, class_of, ckind, csize, cnu;
};

Elements elements_of(const std::vector<double>& ops, int m) {
  Elements e;
  // m elements are room enough, since an axis needs a rotation and a plane a reflection of its
  // own. The class arrays take two more for their end entries.
  e.el.resize(3 * m);
  e.kinds.resize(m);
  e.class_of.resize(m);
  e.ckind.resize(m + 2);
  e.csize.resize(m + 2);
  e.cnu.resize(m + 2);
  e.ne = sym_group_elements(e.el.data(), ops.data(), e.kinds.data(), e.class_of.data(),
                            e.ckind.data(), e.csize.data(), e.cnu.data(), m);
  return e;
}

TEST(PointGroupOperations, ElementClasses) {
  // kind is n for an n-fold axis and -1 for a mirror plane; nu is the number of images of a point
  // on such an element. In Oh, 6 of the 48 operations leave a point on a three-fold axis alone, so
  // nu = 48 / 6 = 8, two on each of the 4 axes. In Td the two ends of the axis differ and nu is 4.
  struct Cls {
    int kind, size, nu;
  };
  struct Row {
    Group g;
    std::vector<Cls> classes;
  };
  const Row rows[] = {
      {{'C', 2, 'v'}, {{2, 1, 1}, {-1, 1, 2}, {-1, 1, 2}}},
      {{'D', 6, 'h'}, {{6, 1, 2}, {2, 3, 6}, {2, 3, 6}, {-1, 3, 12}, {-1, 3, 12}, {-1, 1, 12}}},
      {{'T', 0, 'd'}, {{3, 4, 4}, {2, 3, 6}, {-1, 6, 12}}},
      {{'O', 0, 'h'}, {{4, 3, 6}, {3, 4, 8}, {2, 6, 12}, {-1, 6, 24}, {-1, 3, 24}}},
      {{'I', 0, 'h'}, {{5, 6, 12}, {3, 10, 20}, {2, 15, 30}, {-1, 15, 60}}},
      {{'C', 1, 0}, {}},
      {{'C', 0, 'i'}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(sym_point_group_name(r.g.letter, r.g.order, r.g.suffix));
    int m = 0;
    const std::vector<double> ops = build_ops(r.g, m);
    const Elements e = elements_of(ops, m);
    int total = 0;
    for (const Cls& c : r.classes) total += c.size;
    ASSERT_EQ(e.ne, total);
    const int nc = static_cast<int>(r.classes.size());
    // The inversion centre is not listed as an element, so Ci has nc = 0 like C1, and entries 0
    // and 1 are then the two end entries.
    EXPECT_EQ(e.cnu[0], 1);
    EXPECT_EQ(e.csize[0], 0);
    EXPECT_EQ(e.cnu[nc + 1], m);
    EXPECT_EQ(e.csize[nc + 1], 0);
    EXPECT_EQ(e.ckind[nc + 1], 0);
    int pos = 0;
    for (int c = 1; c <= nc; ++c) {
      EXPECT_EQ(e.ckind[c], r.classes[c - 1].kind) << "class " << c;
      EXPECT_EQ(e.csize[c], r.classes[c - 1].size) << "class " << c;
      EXPECT_EQ(e.cnu[c], r.classes[c - 1].nu) << "class " << c;
      for (int k = 0; k < e.csize[c]; ++k, ++pos) {
        EXPECT_EQ(e.class_of[pos], c);
        EXPECT_EQ(e.kinds[pos], e.ckind[c]);
        const double* u = &e.el[3 * pos];
        EXPECT_NEAR(u[0] * u[0] + u[1] * u[1] + u[2] * u[2], 1.0, 1e-12);
        // Every operation maps the element onto an element of its class.
        for (int o = 0; o < m; ++o) {
          const double* M = &ops[9 * o];
          const double w[3] = {M[0] * u[0] + M[3] * u[1] + M[6] * u[2],
                               M[1] * u[0] + M[4] * u[1] + M[7] * u[2],
                               M[2] * u[0] + M[5] * u[1] + M[8] * u[2]};
          bool hit = false;
          for (int j = 0; j < e.ne && !hit; ++j) {
            // Directions are unit vectors without a preferred sign, so a match means |d| near 1.
            // The cosine is flat there: a deviation of 1e-8 still allows an angle of about 1.4e-4
            // radian.
            const double d = w[0] * e.el[3 * j] + w[1] * e.el[3 * j + 1] + w[2] * e.el[3 * j + 2];
            hit = e.class_of[j] == c && std::fabs(std::fabs(d) - 1.0) < 1e-8;
          }
          EXPECT_TRUE(hit);
        }
      }
    }
  }

  // Alignment decides between equal classes: in C2v the plane with normal y
  // (the xz plane) comes first; in D6h the two-fold axes along x come first.
  int m = 0;
  std::vector<double> ops = build_ops({'C', 2, 'v'}, m);
  Elements e = elements_of(ops, m);
  EXPECT_NEAR(std::fabs(e.el[3 + 1]), 1.0, 1e-15);
  ops = build_ops({'D', 6, 'h'}, m);
  e = elements_of(ops, m);
  bool x_axis = false;
  // Elements 1 to 3 are the first class of two-fold axes, after the six-fold axis; one of them has
  // to lie along x, whatever its place in the class.
  for (int k = 1; k <= 3; ++k) x_axis = x_axis || std::fabs(std::fabs(e.el[3 * k]) - 1.0) < 1e-12;
  EXPECT_TRUE(x_axis);
}

TEST(PointGroupOperations, SiteElement) {
  int m = 0;
  const std::vector<double> ops = build_ops({'C', 2, 'v'}, m);
  const Elements e = elements_of(ops, m);
  const double t = 0.01;
  // The point is hypot(0.004, 0.003) = 0.005 off the axis, within t. Its whole distance from the
  // origin is kept, not just its z.
  double p[3] = {0.004, -0.003, 1.5};
  // The z axis comes first: the point is put on it with the sign of p_z.
  ASSERT_EQ(sym_site_element(t, p, e.el.data(), e.kinds.data(), e.ne, 0), 0);
  EXPECT_NEAR(p[2], std::sqrt(0.004 * 0.004 + 0.003 * 0.003 + 1.5 * 1.5), 1e-15);
  EXPECT_NEAR(std::hypot(p[0], p[1]), 0.0, 1e-15);
  // Far from the axis but 0.005 from the xz plane. Here the point is projected: y goes to zero and
  // x stays exactly 0.8, so its length does change.
  double q[3] = {0.8, 0.005, -0.7};
  const int s = sym_site_element(t, q, e.el.data(), e.kinds.data(), e.ne, 0);
  ASSERT_GE(s, 1);
  EXPECT_EQ(e.kinds[s], -1);
  EXPECT_NEAR(q[1], 0.0, 1e-15);
  EXPECT_EQ(q[0], 0.8);
  double r[3] = {0.8, 0.5, -0.7};
  EXPECT_EQ(sym_site_element(t, r, e.el.data(), e.kinds.data(), e.ne, 0), -1);
  // The length is 0.0071, below t. With the last argument at 1 the point counts as the origin,
  // reported as -3 and set to zero.
  double o[3] = {0.005, 0.0, 0.005};
  EXPECT_EQ(sym_site_element(t, o, e.el.data(), e.kinds.data(), e.ne, 1), -3);
  EXPECT_EQ(o[0], 0.0);
  EXPECT_EQ(o[2], 0.0);
}

// The whole chain as the molecule reader runs it: detection, frame, group,
// elements and orbits.
struct Symmetry {
  Mol mol; // in the symmetry frame
  // m is the number of operations in ops. orbits is negative after a failure, so check it before
  // using it as an index.
  int letter = 0, order = 0, suffix = 0, m = 0, origin_only = 0, orbits = -1;
  // maps holds nine numbers per atom: a row for each free parameter of its orbit, with the columns
  // x, y and z. An orbit with fewer than three parameters uses only the first rows.
  std::vector<double> ops, maps;
  Elements e;
  // unique[i] is the orbit of atom i. Orbit u owns the parameters offsets[u] to offsets[u + 1] -
  // 1, so offsets[orbits] is their total.
  std::vector<int> unique, offsets;
};

// Centring comes first because the operations keep the origin fixed. The turn into the first frame
// found precedes the orbit search because ops are built from the label alone, in standard
// orientation. ASSERT macros need a function returning void, so a failed detection does not stop
// here and a test has to assert on orbits itself.
Symmetry analyse(Mol mol, double t = 0.01) {
  Symmetry s;
  centre(mol);
  double frames[54];
  const int nf = sym_find_point_group(t, s.letter, s.order, s.suffix, frames, mol.z.data(),
                                      mol.xyz.data(), mol.n(), 20);
  EXPECT_GT(nf, 0);
  s.mol = mol;
  for (int i = 0; i < mol.n(); ++i)
    for (int a = 0; a < 3; ++a)
      s.mol.xyz[3 * i + a] = frames[3 * a] * mol.xyz[3 * i] +
                             frames[3 * a + 1] * mol.xyz[3 * i + 1] +
                             frames[3 * a + 2] * mol.xyz[3 * i + 2];
  s.ops = build_ops({s.letter, s.order, s.suffix}, s.m, &s.origin_only);
  s.e = elements_of(s.ops, s.m);
  s.maps.assign(9 * mol.n(), -7.0);
  s.unique.assign(mol.n(), -7);
  s.offsets.assign(mol.n() + 1, -7);
  s.orbits =
      sym_unique_atoms(t, s.maps.data(), s.unique.data(), s.offsets.data(), s.mol.xyz.data(),
                       s.mol.z.data(), s.ops.data(), s.e.el.data(), s.e.kinds.data(),
                       s.e.class_of.data(), s.e.cnu.data(), s.m, s.e.ne, s.origin_only, mol.n());
  return s;
}

// Symmetrisation as the molecule reader does it; returns the largest atomic
// displacement.
double symmetrize(const Symmetry& s, std::vector<double>& xyz) {
  const int n = s.mol.n();
  std::vector<double> params(s.offsets[s.orbits], 0.0);
  sym_project_unique(params.data(), xyz.data(), s.maps.data(), s.unique.data(), s.offsets.data(),
                     n);
  // sym_expand_unique adds to its output. Started from the negated positions, it leaves new minus
  // old: an atom at 1.003 whose symmetric place is 1.000 ends as -0.003. The second call starts
  // from zeros and leaves the symmetric geometry itself.
  for (double& v : xyz) v = -v;
  sym_expand_unique(xyz.data(), params.data(), s.maps.data(), s.unique.data(), s.offsets.data(), n);
  double err = 0;
  for (int i = 0; i < n; ++i)
    err = std::max(err, std::sqrt(xyz[3 * i] * xyz[3 * i] + xyz[3 * i + 1] * xyz[3 * i + 1] +
                                  xyz[3 * i + 2] * xyz[3 * i + 2]));
  std::fill(xyz.begin(), xyz.end(), 0.0);
  sym_expand_unique(xyz.data(), params.data(), s.maps.data(), s.unique.data(), s.offsets.data(), n);
  return err;
}

// Largest distance between an operation's image of an atom and the nearest
// atom of the same orbit, over all operations and atoms.
double worst_image_miss(const Symmetry& s, const std::vector<double>& xyz) {
  double worst = 0;
  const int n = s.mol.n();
  for (int k = 0; k < s.m; ++k) {
    const double* M = &s.ops[9 * k];
    for (int i = 0; i < n; ++i) {
      const double* p = &xyz[3 * i];
      const double q[3] = {M[0] * p[0] + M[3] * p[1] + M[6] * p[2],
                           M[1] * p[0] + M[4] * p[1] + M[7] * p[2],
                           M[2] * p[0] + M[5] * p[1] + M[8] * p[2]};
      double best = 1e300;
      for (int j = 0; j < n; ++j) {
        // Atom i passes this filter itself, so best ends finite; an image without a partner shows
        // as a large distance, not as 1e300.
        if (s.unique[j] != s.unique[i] || s.mol.z[j] != s.mol.z[i]) continue;
        const double dx = q[0] - xyz[3 * j], dy = q[1] - xyz[3 * j + 1], dz = q[2] - xyz[3 * j + 2];
        best = std::min(best, std::sqrt(dx * dx + dy * dy + dz * dz));
      }
      worst = std::max(worst, best);
    }
  }
  return worst;
}

// params is the expected offsets[orbits]. Water has 3: the height of the oxygen on the axis and
// two in-plane coordinates for the hydrogen pair. The inversion-only set has three orbits in
// general position with 3 each, hence 9.
struct MolCase {
  const char* name;
  Mol (*build)();
  int orbits, params;
};

// Free parameters = totally symmetric vibrations plus totally symmetric
// translations.
const MolCase mol_cases[] = {
    {"water", water, 2, 3},
    {"ammonia", ammonia, 2, 3},
    {"methane", methane, 2, 1},
    {"benzene", benzene, 2, 2},
    {"ethylene", ethylene, 2, 3},
    {"SF6", sf6, 2, 1},
    {"ethane", ethane_staggered, 2, 3},
    {"C20", dodecahedron, 1, 1},
    {"B12H12", closo_borane, 2, 2},
    {"Ci set", inversion_only, 3, 9},
    {"HCN", hcn, 3, 3},
    {"N2", nitrogen, 1, 1},
};

TEST(PointGroupOperations, OrbitsAndFreeParameters) {
  for (const MolCase& c : mol_cases) {
    SCOPED_TRACE(c.name);
    const Symmetry s = analyse(c.build());
    ASSERT_EQ(s.orbits, c.orbits);
    EXPECT_EQ(s.offsets[s.orbits], c.params);
    EXPECT_EQ(s.offsets[0], 0);
    for (int i = 0; i < s.mol.n(); ++i) {
      ASSERT_GE(s.unique[i], 0);
      ASSERT_LT(s.unique[i], s.orbits);
    }
    // Orbits hold like atoms only; orbit u starts at the first atom not in an
    // earlier orbit.
    int next = 0;
    for (int i = 0; i < s.mol.n(); ++i) {
      // next counts the orbits met so far. The numbers 0, 1, 1 pass; 0, 2 fails at the second
      // atom, where next is 1.
      if (s.unique[i] == next) ++next;
      EXPECT_LE(s.unique[i], next);
      for (int j = 0; j < i; ++j) {
        if (s.unique[i] == s.unique[j]) {
          EXPECT_EQ(s.mol.z[i], s.mol.z[j]);
        }
      }
    }
  }
  // Water: the oxygen on the axis (which also lies in both planes) has one
  // parameter, the hydrogens in a plane two.
  const Symmetry w = analyse(water());
  EXPECT_EQ(w.offsets[1] - w.offsets[0], 1);
  EXPECT_EQ(w.offsets[2] - w.offsets[1], 2);
  EXPECT_EQ(w.unique[0], 0);
  EXPECT_EQ(w.unique[1], 1);
  EXPECT_EQ(w.unique[2], 1);
}

TEST(PointGroupOperations, MapsAreOrthonormalAndSymmetric) {
  for (const MolCase& c : mol_cases) {
    SCOPED_TRACE(c.name);
    const Symmetry s = analyse(rotate_and_permute(c.build(), 5));
    ASSERT_GT(s.orbits, 0);
    const int n = s.mol.n(), L = s.offsets[s.orbits];
    // Dense A (L x 3n) from the maps: A A^T = I.
    std::vector<double> A(static_cast<std::size_t>(L) * 3 * n, 0.0);
    // The target is row offsets[u] + r, column 3 i + a. For water with the oxygen first, offsets
    // are 0, 1, 3, so atom 2 with r = 1 and a = 1 takes maps[22] to row 2, column 7.
    for (int i = 0; i < n; ++i) {
      const int u = s.unique[i];
      for (int r = 0; r < s.offsets[u + 1] - s.offsets[u]; ++r)
        for (int a = 0; a < 3; ++a)
          A[(s.offsets[u] + r) * 3 * n + 3 * i + a] = s.maps[9 * i + 3 * r + a];
    }
    // Orthonormal rows mean that the maps carry the weight of the orbit: for N2 with its single
    // parameter, each atom has an entry of size 1/sqrt(2) along the axis, and the squares add up
    // to 1.
    for (int p = 0; p < L; ++p)
      for (int q = 0; q < L; ++q) {
        double d = 0;
        for (int k = 0; k < 3 * n; ++k) d += A[p * 3 * n + k] * A[q * 3 * n + k];
        EXPECT_NEAR(d, p == q ? 1.0 : 0.0, 1e-12);
      }
    // Any parameter vector expands to a geometry that every operation maps
    // onto itself, atoms onto atoms of their own orbit.
    std::mt19937_64 rng(11);
    std::uniform_real_distribution<double> u(-1, 1);
    std::vector<double> params(L), xyz(3 * n, 0.0);
    for (double& v : params) v = u(rng);
    sym_expand_unique(xyz.data(), params.data(), s.maps.data(), s.unique.data(), s.offsets.data(),
                      n);
    EXPECT_LT(worst_image_miss(s, xyz), 1e-12);
    // The expansion applied A^T and the projection applies A, so the round trip gives A A^T p = p.
    // The reverse order, as in symmetrize, gives the symmetric part of a geometry.
    std::vector<double> back(L, 0.0);
    sym_project_unique(back.data(), xyz.data(), s.maps.data(), s.unique.data(), s.offsets.data(),
                       n);
    for (int p = 0; p < L; ++p) EXPECT_NEAR(back[p], params[p], 1e-12);
  }
}

TEST(PointGroupOperations, Symmetrisation) {
  std::mt19937_64 rng(3);
  // A coordinate moves by up to 1e-3, hence an atom by up to sqrt(3) * 1e-3 = 1.73e-3.
  // Symmetrising averages these shifts over the operations and cannot lengthen them, which keeps
  // the result within 2e-3 of the original.
  std::uniform_real_distribution<double> u(-1e-3, 1e-3);
  for (const MolCase& c : mol_cases) {
    SCOPED_TRACE(c.name);
    const Symmetry s = analyse(rotate_and_permute(c.build(), 9));
    ASSERT_GT(s.orbits, 0);
    // An exactly symmetric geometry stays where it is.
    std::vector<double> xyz = s.mol.xyz;
    const double err = symmetrize(s, xyz);
    EXPECT_LT(err, 1e-12);
    for (std::size_t k = 0; k < xyz.size(); ++k) EXPECT_NEAR(xyz[k], s.mol.xyz[k], 1e-12);
    // A perturbed copy becomes symmetric again, close to the original, and a
    // second pass leaves it in place.
    std::vector<double> noisy = s.mol.xyz;
    for (double& v : noisy) v += u(rng);
    std::vector<double> fixed = noisy;
    const double moved = symmetrize(s, fixed);
    EXPECT_GT(moved, 0.0);
    EXPECT_LT(moved, 2e-3);
    EXPECT_LT(worst_image_miss(s, fixed), 1e-12);
    for (std::size_t k = 0; k < xyz.size(); ++k) EXPECT_NEAR(fixed[k], s.mol.xyz[k], 2e-3);
    std::vector<double> again = fixed;
    EXPECT_LT(symmetrize(s, again), 1e-12);
  }
}

TEST(PointGroupOperations, HessianInFreeParameters) {
  for (const MolCase& c : mol_cases) {
    SCOPED_TRACE(c.name);
    const Symmetry s = analyse(c.build());
    ASSERT_GT(s.orbits, 0);
    const int n = s.mol.n(), N = 3 * n, L = s.offsets[s.orbits];
    std::mt19937_64 rng(21);
    std::uniform_real_distribution<double> u(-1, 1);
    // One triangle of a random symmetric matrix. It needs no molecular symmetry, because the
    // identity under test, A H A^T, holds for any symmetric H.
    std::vector<double> hcart(static_cast<std::size_t>(N) * (N + 1) / 2);
    for (double& v : hcart) v = u(rng);
    // Starts at 0.5 because sym_symmetrize_hessian adds to its output; a routine that overwrote it
    // would miss the expected 0.5 + ref.
    std::vector<double> hp(static_cast<std::size_t>(L) * (L + 1) / 2, 0.5);
    sym_symmetrize_hessian(hp.data(), hcart.data(), s.maps.data(), s.unique.data(),
                           s.offsets.data(), n);
    // Reference: A H A^T with the dense A of the maps.
    std::vector<double> A(static_cast<std::size_t>(L) * N, 0.0);
    for (int i = 0; i < n; ++i) {
      const int o = s.unique[i];
      for (int r = 0; r < s.offsets[o + 1] - s.offsets[o]; ++r)
        for (int a = 0; a < 3; ++a)
          A[(s.offsets[o] + r) * N + 3 * i + a] = s.maps[9 * i + 3 * r + a];
    }
    for (int p = 0; p < L; ++p)
      for (int q = 0; q <= p; ++q) {
        double ref = 0;
        for (int k = 0; k < N; ++k)
          for (int l = 0; l < N; ++l) ref += A[p * N + k] * hcart[pk(k, l)] * A[q * N + l];
        EXPECT_NEAR(hp[pk(p, q)], 0.5 + ref, 1e-12) << p << "," << q;
      }
  }
}

TEST(PointGroupOperations, AtomsThatMissTheirImages) {
  const double t = 0.01;
  // A 12-gon with an atom 1.5 t off its axis: its images under the twelve-fold
  // rotations fall within t of each other.
  Mol m = regular_polygon(12, 3.0);
  // At 0.015 from the axis the atom is too far off to be put on it, yet neighbouring images are 2
  // * 0.015 * sin(15 degrees) = 0.0078 apart, below t. With y = 0 it lies in a mirror plane, so 48
  // / 2 = 24 images are due and only two such atoms exist.
  m.add(8, 1.5 * t, 0.0, 1.0, 1.0);
  m.add(8, 1.5 * t, 0.0, -1.0, 1.0);
  int mops = 0, origin = 0;
  const std::vector<double> ops = build_ops({'D', 12, 'h'}, mops, &origin);
  const Elements e = elements_of(ops, mops);
  std::vector<double> maps(9 * m.n());
  std::vector<int> unique(m.n()), offsets(m.n() + 1);
  int result = 0;
  const std::string out = capture_stdout([&] {
    result = sym_unique_atoms(t, maps.data(), unique.data(), offsets.data(), m.xyz.data(),
                              m.z.data(), ops.data(), e.el.data(), e.kinds.data(),
                              e.class_of.data(), e.cnu.data(), mops, e.ne, origin, m.n());
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(out.rfind(" nu=24,", 0), 0u) << out;

  // Water without one hydrogen in C2v: the second image of the hydrogen has
  // no atom.
  Symmetry w = analyse(water());
  // Operations and elements stay those of the whole molecule; the remaining pair alone is linear
  // and would be given another group.
  Mol oh = w.mol;
  oh.z.pop_back();
  oh.xyz.resize(6);
  const std::string out2 = capture_stdout([&] {
    result = sym_unique_atoms(t, maps.data(), unique.data(), offsets.data(), oh.xyz.data(),
                              oh.z.data(), w.ops.data(), w.e.el.data(), w.e.kinds.data(),
                              w.e.class_of.data(), w.e.cnu.data(), w.m, w.e.ne, w.origin_only, 2);
  });
  EXPECT_EQ(result, -1);
  // The first number is the zero-based index of the atom whose image is missing, here the
  // remaining hydrogen.
  EXPECT_EQ(out2, "ir: 1 -1\n");

  // C2 about z: atoms 0 and 1 form an orbit; atom 2 has no partner. Atom 1
  // is nearer to the missing image than any free atom, but it belongs to the
  // first orbit and is not taken again: the orbits stay disjoint.
  Mol c2;
  c2.add(6, 1.0, 0.0, 0.0, 1.0);
  c2.add(6, -1.0, 0.0, 0.0, 1.0);
  // The half turn takes this atom to (-0.2, -1, 0), which is 1.28 from atom 1 and 2.04 from atom 2
  // itself.
  c2.add(6, 0.2, 1.0, 0.0, 1.0);
  const std::vector<double> ops2 = build_ops({'C', 2, 0}, mops, &origin);
  const Elements e2 = elements_of(ops2, mops);
  const std::string out3 = capture_stdout([&] {
    result = sym_unique_atoms(t, maps.data(), unique.data(), offsets.data(), c2.xyz.data(),
                              c2.z.data(), ops2.data(), e2.el.data(), e2.kinds.data(),
                              e2.class_of.data(), e2.cnu.data(), mops, e2.ne, origin, 3);
  });
  EXPECT_EQ(result, -1);
  EXPECT_EQ(out3, "ir: 2 -1\n");
}

// The operations of molecules in their own frame (off-centre, turned):
// every one carries the atoms onto atoms of their kind, the identity comes
// first, their number is the group order, and the symmetry elements are
// named by kind and direction.
TEST(PointGroupOperations, MoleculeOperationsInTheInputFrame) {
  struct Case {
    const char* name;
    Mol mol;
    int order;
    const char* group;
    std::vector<std::string> elements; // texts each found among the descriptions
  };
  Mol distorted = ammonia();
  // Moves atom 1 along x and atom 2 along z, by far more than the 1e-5 passed below, so that the
  // identity alone survives.
  distorted.xyz[3] += 0.05;
  distorted.xyz[8] -= 0.03;
  const Case cases[] = {
      {"water", water(), 4, "C2v", {"C2 axis along", "mirror plane normal to"}},
      {"ammonia", ammonia(), 6, "C3v", {"C3 axis along", "mirror plane normal to"}},
      {"ethylene", ethylene(), 8, "D2h", {"inversion centre", "C2 axis along"}},
      {"methane", methane(), 24, "Td", {"C3 axis along", "S4 axis along", "C2 axis along"}},
      {"distorted ammonia", distorted, 1, "C1", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Shifted off the origin and turned: the operations follow the input.
    Mol m = rotate_and_permute(c.mol, 3u);
    for (int i = 0; i < m.n(); ++i) m.xyz[3 * i] += 1.3;
    std::vector<double> ops(9 * sym_max_operations);
    double centre[3];
    const char* name = nullptr;
    const int order = sym_molecule_operations(ops.data(), centre, &name, m.z.data(), m.xyz.data(),
                                              m.n(), 1e-5);
    ASSERT_EQ(order, c.order);
    EXPECT_STREQ(name, c.group);
    for (int k = 0; k < 9; ++k) EXPECT_EQ(ops[k], k % 4 == 0 ? 1.0 : 0.0);
    std::vector<std::string> texts;
    for (int g = 0; g < order; ++g) {
      const double* R = ops.data() + 9 * g;
      for (int i = 0; i < m.n(); ++i) {
        double y[3];
        // The operations act about centre, not about the origin: y = centre + R (x - centre), with
        // R stored by columns.
        for (int k = 0; k < 3; ++k)
          y[k] = centre[k] + R[k] * (m.xyz[3 * i] - centre[0]) +
                 R[3 + k] * (m.xyz[3 * i + 1] - centre[1]) + R[6 + k] * (m.xyz[3 * i + 2] - centre[2]);
        double nearest = 1e9;
        for (int j = 0; j < m.n(); ++j)
          if (m.z[j] == m.z[i])
            nearest = std::min(nearest, std::hypot(y[0] - m.xyz[3 * j], y[1] - m.xyz[3 * j + 1],
                                                   y[2] - m.xyz[3 * j + 2]));
        EXPECT_LT(nearest, 1e-8) << g << " " << i;
      }
      char text[96];
      sym_describe_operation(text, sizeof text, R);
      texts.emplace_back(text);
    }
    EXPECT_EQ(texts[0], "identity");
    // Only the start of each text is compared, since the direction printed after it depends on how
    // the molecule was turned.
    for (const std::string& e : c.elements)
      EXPECT_TRUE(std::any_of(texts.begin(), texts.end(),
                              [&](const std::string& t) { return t.rfind(e, 0) == 0; }))
          << e;
  }
  // A mirror plane normal to y and the two-fold axis along z, by columns.
  const double mirror[9] = {1, 0, 0, 0, -1, 0, 0, 0, 1}, axis[9] = {-1, 0, 0, 0, -1, 0, 0, 0, 1};
  char text[96];
  // diag(1, -1, 1) reverses y alone; of the two possible normals the text gives +y.
  sym_describe_operation(text, sizeof text, mirror);
  EXPECT_STREQ(text, "mirror plane normal to ( 0.0000,  1.0000,  0.0000)");
  sym_describe_operation(text, sizeof text, axis);
  EXPECT_STREQ(text, "C2 axis along ( 0.0000,  0.0000,  1.0000)");
}

} // namespace
}  // namespace point_group_operations_test
} // namespace talvero
