// Valence kernels of the MM0 force field: the worked values, the limits of
// the radial weight and cut-offs, the derivative levels, and every gradient
// and Hessian block against central differences with translation invariance.
#include "models/mm0/mm0_valence.hpp"

#include "finite_difference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace talvero::mm0_valence_test {
namespace {

using test::central_difference;

// A kernel over n atoms: energy, gradient (3n, or null) and the full 3n x 3n
// Hessian (or null) at positions P (3n).
using Kernel = std::function<void(const double* P, double* E, double* g, double* H)>;

// Unpacks the lower block triangle (6-double diagonal, 9-double row-major
// off-diagonal blocks) into a full symmetric matrix.
void unpack_blocks(double* H, double* const* blocks, int n) {
  const int m = 3 * n;
  // b walks the blocks in the order (0,0), (1,0), (1,1), (2,0) and so on: 3 blocks for two atoms,
  // 6 for three and 10 for four. The callers' pointer arrays must follow this order.
  int b = 0;
  for (int j = 0; j < n; ++j)
    for (int k = 0; k <= j; ++k, ++b)
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) {
          // A diagonal block is stored as xx, xy, yy, xz, yz, zz. Entry (2, 1) is at 2 * 3 / 2 + 1
          // = 4, and (1, 2) reads the same slot.
          double v;
          if (j == k)
            v = x >= y ? blocks[b][x * (x + 1) / 2 + y] : blocks[b][y * (y + 1) / 2 + x];
          else
            v = blocks[b][3 * x + y];
          // An off-diagonal block has the later atom j in its rows and atom k in its columns.
          // Writing the transpose as well fills the upper triangle, which the kernels do not
          // supply.
          H[(3 * j + x) * m + 3 * k + y] = v;
          H[(3 * k + y) * m + 3 * j + x] = v;
        }
}

// Adapts a pair kernel that returns derivatives for atom A alone. The energy depends only on B -
// A, so the gradient on B is -gA, the mixed block is -HAA and the BB block equals HAA. The
// translation sums checked later therefore hold by construction for these kernels.
Kernel two_centre(std::function<void(double*, double*, double*, const double*, const double*)> f) {
  return [f](const double* P, double* E, double* g, double* H) {
    double gA[3], HAA[6];
    f(E, g ? gA : nullptr, H ? HAA : nullptr, P, P + 3);
    if (g)
      for (int k = 0; k < 3; ++k) g[k] = gA[k], g[3 + k] = -gA[k];
    if (H) {
      double ba[9], bb[6];
      // The mixed block needs all nine entries, so the packed symmetric HAA is expanded here. The
      // BB block below stays packed because it is diagonal.
      for (int x = 0; x < 3; ++x)
        for (int y = 0; y < 3; ++y) ba[3 * x + y] = -HAA[x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x];
      for (int k = 0; k < 6; ++k) bb[k] = HAA[k];
      double* blocks[3] = {HAA, ba, bb};
      unpack_blocks(H, blocks, 2);
    }
  };
}

Kernel angle(const double* k, double a1, double a2, double b1, double b2, double c1, double c2) {
  // The parameters are copied because the returned kernel captures by value, and capturing k
  // itself would keep only a pointer to the caller's array.
  std::vector<double> kk(k, k + 8);
  return [=](const double* P, double* E, double* g, double* H) {
    // Every block gets room for 9 doubles, although the diagonal ones use only the first 6.
    double blk[6][9];
    double* b[6] = {blk[0], blk[1], blk[2], blk[3], blk[4], blk[5]};
    // Only the first block pointer becomes null when no Hessian is wanted. The others always point
    // at scratch space that is then ignored.
    mm0_angle_kernel(E, g, g ? g + 3 : nullptr, g ? g + 6 : nullptr, H ? b[0] : nullptr, b[1],
                     b[2], b[3], b[4], b[5], P, P + 3, P + 6, kk.data(), a1, a2, b1, b2, c1, c2);
    if (H) unpack_blocks(H, b, 3);
  };
}

Kernel four(bool torsion, const double* k, const double* a, const double* b, const double* c,
            int chain) {
  // The torsion takes 8 coefficients and the out-of-plane term 2. Copying 8 from the shorter array
  // would read past its end.
  std::vector<double> kk(k, k + (torsion ? 8 : 2));
  // Vectors are used so that the lambda owns its copies. In a, b and c, entries 0 and 1 go with
  // the first two atoms' bonds and entry 2 with the remaining one.
  std::vector<double> aa(a, a + 3), bb(b, b + 3), cc(c, c + 3);
  return [=](const double* P, double* E, double* g, double* H) {
    double blk[10][9];
    double* q[10];
    for (int i = 0; i < 10; ++i) q[i] = blk[i];
    // The gradient is one block of 12 doubles, cut into four atoms. The offsets are formed only
    // when g is non-null, so a request without a gradient passes four null pointers.
    double* g1 = g, *g2 = g ? g + 3 : nullptr, *g3 = g ? g + 6 : nullptr, *g4 = g ? g + 9 : nullptr;
    double* H11 = H ? q[0] : nullptr;
    if (torsion)
      mm0_torsion_kernel(E, g1, g2, g3, g4, H11, q[1], q[2], q[3], q[4], q[5], q[6], q[7], q[8],
                         q[9], P, P + 3, P + 6, P + 9, kk.data(), aa[0], aa[1], aa[2], bb[0],
                         bb[1], bb[2], cc[0], cc[1], cc[2]);
    else
      mm0_out_of_plane_kernel(E, g1, g2, g3, g4, H11, q[1], q[2], q[3], q[4], q[5], q[6], q[7],
                              q[8], q[9], P, P + 3, P + 6, P + 9, kk.data(), aa[0], aa[1], aa[2],
                              bb[0], bb[1], bb[2], cc[0], cc[1], cc[2], chain);
    if (H) unpack_blocks(H, q, 4);
  };
}

double energy(const Kernel& K, const std::vector<double>& P) {
  double E = 0.0;
  K(P.data(), &E, nullptr, nullptr);
  return E;
}

// Gradient by differences of the energy, Hessian by differences of the
// gradient, zero sums over the atoms (translation), and the levels agree.
void expect_derivatives(const Kernel& K, const std::vector<double>& P, double tol) {
  const int m = static_cast<int>(P.size());
  double E1 = 0, E2 = 0;
  std::vector<double> g(m), gh(m), H(m * m);
  K(P.data(), &E1, g.data(), nullptr);
  K(P.data(), &E2, gh.data(), H.data());
  // The energy has to be bit for bit the same whether or not derivatives are requested, hence the
  // exact comparison. The gradients of the two levels may differ by rounding.
  EXPECT_EQ(E1, energy(K, P));
  EXPECT_EQ(E2, E1);
  // Tolerances are relative to the largest Hessian entry. The floor of 1e-3 keeps them from
  // shrinking to nothing when a kernel is almost flat.
  double scale = 1e-3;
  for (double v : H) scale = std::max(scale, std::fabs(v));
  for (int i = 0; i < m; ++i) {
    EXPECT_NEAR(gh[i], g[i], 1e-14 * scale);
    const double fd = central_difference(
        [&](double u) {
          // Each evaluation moves one coordinate in a fresh copy, so P stays unchanged for the
          // next difference.
          std::vector<double> Q = P;
          Q[i] = u;
          return energy(K, Q);
        },
        P[i], 1e-3);
    EXPECT_NEAR(g[i], fd, tol * scale) << "g " << i;
    for (int j = 0; j < m; ++j) {
      const double fdh = central_difference(
          [&](double u) {
            std::vector<double> Q = P;
            Q[j] = u;
            // Twelve entries cover the largest case, four atoms with three coordinates each.
            double e, gg[12];
            K(Q.data(), &e, gg, nullptr);
            return gg[i];
          },
          P[j], 1e-3);
      // Differencing component i of the gradient along coordinate j tests the full matrix, both
      // triangles included, and so also checks how unpack_blocks places the blocks.
      EXPECT_NEAR(H[i * m + j], fdh, tol * scale) << "H " << i << "," << j;
    }
  }
  for (int x = 0; x < 3; ++x) {
    double s = 0.0;
    // Moving all atoms together leaves the energy unchanged, so the gradient must sum to zero over
    // the atoms for each direction x. The same holds for every column of the Hessian.
    for (int a = 0; a < m / 3; ++a) s += g[3 * a + x];
    EXPECT_NEAR(s, 0.0, 1e-12 * scale);
    for (int j = 0; j < m; ++j) {
      double h = 0.0;
      for (int a = 0; a < m / 3; ++a) h += H[(3 * a + x) * m + j];
      EXPECT_NEAR(h, 0.0, 1e-12 * scale);
    }
  }
}

TEST(Mm0Valence, WorkedValues) {
  const double o[3] = {0, 0, 0};
  double E = 0.0;
  const double b2[3] = {2, 0, 0};
  mm0_bond_stretch(&E, nullptr, nullptr, o, b2, 1.0, 0.5, 1.5);
  EXPECT_NEAR(E, 1.0625, 1e-15);
  const double b15[3] = {1.5, 0, 0};
  const double p[3] = {1, 0.5, 0.25};
  mm0_bond_sech(&E, nullptr, nullptr, o, b15, p, 2.0, 1.0, 0.0);
  EXPECT_NEAR(E, 0.5670474894558997, 1e-15);

  // Angle with unit weights and k = (1, 1, 1, 1): 0.5 at 90, 0 at 180 degrees.
  const double k[8] = {1, 1, 1, 1, 0, 0, 0, 0};
  // The vertex of the angle is the third position, here the origin. mx2 lies at distance 2 rather
  // than 1, which makes no difference as long as the weights are one.
  const double x1[3] = {1, 0, 0}, y1[3] = {0, 1, 0}, mx2[3] = {-2, 0, 0};
  double g[3] = {7, 7, 7};
  mm0_angle_kernel(&E, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, x1, y1, o, k, 0, 0, 0, 0, 0, 0);
  EXPECT_NEAR(E, 0.5, 1e-15);
  mm0_angle_kernel(&E, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                   nullptr, x1, mx2, o, k, 0, 0, 0, 0, 0, 0);
  EXPECT_NEAR(E, 0.0, 1e-15);

  // Torsion at phi = 0, 180 and 90 degrees.
  const double h[8] = {0.1, 0.2, 0.3, 0.4, 0, 0, 0, 0};
  const double zero3[3] = {0, 0, 0};
  const double ends[3][3] = {{1, 1, 0}, {1, -1, 0}, {1, 0, 1}};
  // The axis runs from atom 3 at the origin to atom 4 on x, at right angles to both end bonds, so
  // E = h0 + h1 cos(phi) + h2 cos(2 phi) + h3 cos(3 phi). At 0 that is 0.1 + 0.2 + 0.3 + 0.4 =
  // 1.0, at 180 degrees 0.1 - 0.2 + 0.3 - 0.4 = -0.2, and at 90 degrees 0.1 - 0.3 = -0.2.
  const double expect[3] = {1.0, -0.2, -0.2};
  for (int i = 0; i < 3; ++i) {
    mm0_torsion_kernel(&E, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, y1, ends[i], o, x1,
                       h, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    EXPECT_NEAR(E, expect[i], 1e-15) << i;
  }
  // Out of plane: three perpendicular bonds, k = (0.3, 0.8).
  const double z1[3] = {0, 0, 1}, kt[2] = {0.3, 0.8};
  mm0_out_of_plane_kernel(&E, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, x1, y1,
                          z1, zero3, kt, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  EXPECT_NEAR(E, 0.7, 1e-15);

  // Triple charge weights.
  double w[3];
  mm0_angle_charge_weights(&w[0], &w[1], &w[2], 0.0);
  EXPECT_NEAR(w[0], -0.5, 1e-15);
  EXPECT_NEAR(w[1], -0.5, 1e-15);
  EXPECT_NEAR(w[2], 1.0, 1e-15);
  // In both worked cases the three weights add up to zero: -0.5 - 0.5 + 1 and 1 - 1 + 0.
  mm0_angle_charge_weights(&w[0], &w[1], &w[2], 0.25);
  EXPECT_NEAR(w[0], 1.0, 1e-15);
  EXPECT_NEAR(w[1], -1.0, 1e-15);
  EXPECT_NEAR(w[2], 0.0, 1e-15);
  // Energy only: the gradient is left as it was.
  EXPECT_EQ(g[0], 7.0);
}

TEST(Mm0Valence, RadialWeightAndCutOffs) {
  double f[3];
  for (double r : {0.3, 1.0, 9.0}) {
    // With 0.0 as the parameter after r, the weight is one at every distance. That includes r = 9,
    // far beyond the cut-off argument of 2, so a cut-off has no effect on a unit weight.
    mm0_radial_weight(&f[0], &f[1], &f[2], r, 0.0, 1.0, 2.0);
    EXPECT_EQ(f[0], 1.0);
    EXPECT_EQ(f[1] + f[2], 0.0);
  }
  // A last argument of 0.0 means no cut-off, not a cut-off at zero distance. The kernel cases
  // below rely on this when they pass zeros for c.
  mm0_radial_weight(&f[0], &f[1], &f[2], 1.7, 1.2, 1.7, 0.0);
  EXPECT_NEAR(f[0], 1.0, 1e-15); // the maximum at r0
  EXPECT_NEAR(f[1], 0.0, 1e-15);
  mm0_radial_weight(&f[0], &f[1], &f[2], 4.01, 1.2, 1.7, 4.0);
  EXPECT_EQ(f[0] + f[1] + f[2], 0.0);
  // Below the blend the cut-off form is the plain one.
  double g[3];
  mm0_radial_weight(&f[0], &f[1], &f[2], 1.0, 2.0, 1.0, 4.0);
  mm0_radial_weight(&g[0], &g[1], &g[2], 1.0, 2.0, 1.0, 0.0);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(f[k], g[k], 1e-14);
  // Derivatives against differences, inside the blend region too.
  for (double r : {0.8, 2.6, 3.5, 3.9})
    for (double c : {0.0, 4.0}) {
      mm0_radial_weight(&f[0], &f[1], &f[2], r, 2.0, 1.0, c);
      // Returns output k at distance u, so the first derivative is tested by differencing the
      // value and the second by differencing the first.
      auto at = [&](int k, double u) {
        double o[3];
        mm0_radial_weight(&o[0], &o[1], &o[2], u, 2.0, 1.0, c);
        return o[k];
      };
      EXPECT_NEAR(f[1], central_difference([&](double u) { return at(0, u); }, r, 1e-4), 1e-8);
      // The second derivative gets a tolerance ten times wider than the first.
      EXPECT_NEAR(f[2], central_difference([&](double u) { return at(1, u); }, r, 1e-4), 1e-7);
    }
  // The sech bond beyond its cut-off is exactly zero.
  const double o[3] = {0, 0, 0}, far[3] = {0, 0, 3.0}, p[3] = {1, 0.5, 0.25};
  double E, gA[3], HAA[6];
  // The distance equals the cut-off of 3.0 exactly, so this also settles that the edge itself
  // counts as outside.
  mm0_bond_sech(&E, gA, HAA, o, far, p, 2.0, 1.0, 3.0);
  EXPECT_EQ(E, 0.0);
  for (int k = 0; k < 3; ++k) EXPECT_EQ(gA[k], 0.0);
  // The exp-Yukawa pair has a stationary point of depth b at r = a.
  const double at[3] = {0, 0, 1.8};
  mm0_pair_exp_yukawa(&E, gA, nullptr, o, at, 1.8, -0.3, 0.7, 0.2, 0.4, 1.1);
  EXPECT_NEAR(E, -0.3, 1e-15);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(gA[k], 0.0, 1e-15);
}

TEST(Mm0Valence, DerivativesOfEveryKernelAgreeWithDifferences) {
  const double p[3] = {0.4, -0.3, 0.2};
  const double k[8] = {0.3, -0.4, 0.5, 0.2, 0.6, -0.2, 0.3, 0.7};
  const double h[8] = {0.1, 0.2, -0.3, 0.4, 0.05, -0.1, 0.2, 0.15};
  // Entries 0 and 1 of a, b and c differ on purpose: a kernel that mixed up the parameters of two
  // bonds would not go unnoticed as it would with equal values.
  const double a[3] = {1.1, 0.9, 0.8}, b[3] = {1.9, 2.0, 2.7}, c0[3] = {0, 0, 0},
               c[3] = {4.5, 4.8, 5.2};
  const double kt[2] = {0.3, 0.8};
  struct Case {
    std::string name;
    Kernel K;
    std::vector<double> P;
  };
  // The two atoms are about 1.77 apart, inside the 2.2 cut-off of the "sech cut" case, so that
  // case does not merely compare zeros.
  const std::vector<double> pair = {0.1, -0.2, 0.3, 1.3, 0.9, -0.4};
  // The vertex comes last, as mm0_angle_kernel expects. None of the geometries here has a symmetry
  // that would make derivative entries vanish and hide an error.
  const std::vector<double> tri = {1.6, 0.5, -0.2, -0.7, 1.5, 0.3, 0.1, 0.0, 0.05};
  // The two end atoms come first and the two axis atoms last: atom 1 is bonded to atom 3 and atom
  // 2 to atom 4.
  const std::vector<double> quad = {0.3, 1.7, 0.4, 2.6, -1.2, 0.9, 0.0, 0.1, 0.0,
                                    2.8, 0.2, -0.1};
  // The centre is the fourth atom, with the other three arranged around it.
  const std::vector<double> star = {1.5, 0.3, 0.6, -0.6, 1.6, 0.2, -0.5, -0.8, 1.4,
                                    0.1, -0.2, 0.3};
  const Case cases[] = {
      {"stretch", two_centre([](double* E, double* g, double* H, const double* A, const double* B) {
         mm0_bond_stretch(E, g, H, A, B, 0.2, 0.5, 1.5);
       }), pair},
      {"sech", two_centre([&](double* E, double* g, double* H, const double* A, const double* B) {
         // p is captured by reference, which works because the cases are built and run while p is
         // still in scope.
         mm0_bond_sech(E, g, H, A, B, p, 1.3, 1.4, 0.0);
       }), pair},
      {"sech cut", two_centre([&](double* E, double* g, double* H, const double* A, const double* B) {
         mm0_bond_sech(E, g, H, A, B, p, 1.3, 1.4, 2.2);
       }), pair},
      {"yukawa", two_centre([](double* E, double* g, double* H, const double* A, const double* B) {
         mm0_pair_exp_yukawa(E, g, H, A, B, 1.8, -0.3, 0.7, 0.2, 0.4, 1.1);
       }), pair},
      {"radial pair", two_centre([](double* E, double* g, double* H, const double* A, const double* B) {
         mm0_radial_pair(E, g, H, A, B, 1.2, 1.4, 3.0, 0.5, -0.3);
       }), pair},
      {"angle", angle(k, a[0], a[1], b[0], b[1], 0.0, 0.0), tri},
      {"angle cut", angle(k, a[0], a[1], b[0], b[1], c[0], c[1]), tri},
      {"torsion", four(true, h, a, b, c0, 0), quad},
      {"torsion cut", four(true, h, a, b, c, 0), quad},
      {"out of plane", four(false, kt, a, b, c, 0), star},
      {"out of plane chain", four(false, kt, a, b, c0, 1), quad},
  };
  for (const Case& cs : cases) {
    // The trace adds the kernel's name to each failure message, since all cases fail on the same
    // lines of expect_derivatives.
    SCOPED_TRACE(cs.name);
    expect_derivatives(cs.K, cs.P, 1e-8);
  }
}

TEST(Mm0Valence, InvariancesOfTheFourCentreKernels) {
  const double h[8] = {0.1, 0.2, -0.3, 0.4, 0.05, -0.1, 0.2, 0.15};
  const double a[3] = {1.1, 0.9, 0.8}, b[3] = {1.9, 2.0, 2.7}, c[3] = {4.5, 4.8, 5.2};
  const std::vector<double> quad = {0.3, 1.7, 0.4, 2.6, -1.2, 0.9, 0.0, 0.1, 0.0,
                                    2.8, 0.2, -0.1};
  // Exchanging the ends and the axis atoms with their bond parameters.
  const double as[3] = {a[1], a[0], a[2]}, bs[3] = {b[1], b[0], b[2]}, cs[3] = {c[1], c[0], c[2]};
  std::vector<double> swapped(12);
  const int perm[4] = {1, 0, 3, 2};
  for (int i = 0; i < 4; ++i)
    for (int x = 0; x < 3; ++x) swapped[3 * i + x] = quad[3 * perm[i] + x];
  EXPECT_NEAR(energy(four(true, h, as, bs, cs, 0), swapped), energy(four(true, h, a, b, c, 0), quad),
              1e-14);
  // Reflection through the xy plane leaves the out-of-plane energy.
  const double kt[2] = {0.3, 0.8};
  std::vector<double> mirror = quad;
  // A reflection keeps all distances and angles but reverses handedness, so the energy may not
  // depend on which side of the plane an atom lies.
  for (int i = 0; i < 4; ++i) mirror[3 * i + 2] = -mirror[3 * i + 2];
  EXPECT_NEAR(energy(four(false, kt, a, b, c, 0), mirror), energy(four(false, kt, a, b, c, 0), quad),
              1e-14);
  // Unit weights: the torsion is the cosine series in phi.
  const double zero[3] = {0, 0, 0};
  // The last four coefficients are zero, so that only the plain cosine terms remain to be compared
  // with the closed form.
  const double hp[8] = {0.1, 0.2, -0.3, 0.4, 0, 0, 0, 0};
  for (double phi : {0.3, 1.2, 2.5}) {
    const double t1 = 1.1, t2 = 1.9; // bond angles at atoms 3 and 4
    std::vector<double> P = {std::sin(t1), 0, std::cos(t1) * -1.0, 0, 0, 0, 0, 0, 0, 0, 0, 1.3};
    // Atom 3 at the origin, atom 4 on +z, atom 1 off atom 3, atom 2 off atom 4.
    P[0] = 1.2 * std::sin(t1);
    P[2] = 1.2 * std::cos(t1);
    // Atom 1 lies in the xz plane, so the azimuth of atom 2 about z is the torsion angle phi
    // itself.
    P[3] = 0.9 * std::sin(t2) * std::cos(phi);
    P[4] = 0.9 * std::sin(t2) * std::sin(phi);
    // The angle at atom 4 is measured from the direction back to atom 3, which is -z, and this is
    // why the cosine is subtracted from 1.3.
    P[5] = 1.3 - 0.9 * std::cos(t2);
    // Each cos(n phi) term carries the n-th power of s, so it fades out smoothly as an end bond
    // lines up with the axis, where phi is undefined. Here s is about 0.843; at right angles it is
    // 1, as in the worked values above.
    const double s = std::sin(t1) * std::sin(t2);
    const double expect = 0.1 + 0.2 * s * std::cos(phi) - 0.3 * s * s * std::cos(2 * phi) +
                          0.4 * s * s * s * std::cos(3 * phi);
    EXPECT_NEAR(energy(four(true, hp, zero, zero, zero, 0), P), expect, 1e-14) << phi;
  }
}

} // namespace
} // namespace talvero::mm0_valence_test
