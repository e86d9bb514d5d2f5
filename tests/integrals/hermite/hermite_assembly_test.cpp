/*
 * Checks the kernels that assemble three-dimensional Hermite coefficient blocks from
 * one-dimensional tables, for products of two powers times Gaussians. A component pair fills its
 * tables, a kernel turns their rows into blocks, and each block is summed against Hermite
 * Gaussians at a few points. That sum has to match the operator worked out straight from the two
 * factors, or its central difference where the block is a centre derivative. The remaining tests
 * cover cancellation, the number of triples visited and an empty range.
 */
#include "integrals/hermite/hermite_assembly.hpp"

#include "hermite_test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace hermite_assembly_test {
namespace {

using test::Cart;
using test::gaussian_factor;
using test::hermite_gaussians;
using test::ncomp_of;

// Kinds in the order of the kernels' arguments: E, A, B, AA, AB, BB, AAB,
// ABB, AAAB, AABB, ABBB.
constexpr int kKinds = 11;
constexpr int kNA[kKinds] = {0, 1, 0, 2, 1, 0, 2, 1, 3, 2, 1};
constexpr int kNB[kKinds] = {0, 0, 1, 0, 1, 2, 1, 2, 1, 2, 3};

// One component pair. Factor g: power jpow on centre CA with exponent alpha,
// carried on the row index (the kernels' centre A); factor f: power ipow on
// CB with exponent beta, on the plane index (the kernels' centre B).
struct ComponentPair {
  double alpha, beta;
  std::array<double, 3> CA, CB;
  std::array<int, 3> jpow, ipow;
  // Empty until build has run, so build comes before row; changing a centre, exponent or power
  // afterwards needs another build.
  std::array<std::array<std::vector<double>, kKinds>, 3> tab; // [axis][kind]

  void build() {
    for (int k = 0; k < 3; ++k) {
      const double p = alpha + beta, P = (alpha * CA[k] + beta * CB[k]) / p;
      const int i = ipow[k], j = jpow[k];
      auto& t = tab[k];
      for (auto& v : t) v.assign(kHermiteTable, 0.0);
      // The base table goes three powers beyond j and i: each centre derivative raises a power by
      // up to one, and AAAB and ABBB take three on one factor. It must be filled first, as the
      // derived tables read it through T.
      irec_hermite_e1d(t[0].data(), j + 3, i + 3, CA[k] - P, CB[k] - P, p);
      const double* T = t[0].data();
      irec_deriv_j(t[1].data(), T, j, i, alpha);
      irec_deriv_i(t[2].data(), T, j, i, beta);
      irec_deriv_jj(t[3].data(), T, j, i, alpha);
      irec_deriv_ij(t[4].data(), T, j, i, alpha, beta);
      irec_deriv_ii(t[5].data(), T, j, i, beta);
      irec_deriv_ijj(t[6].data(), T, j, i, alpha, beta);
      irec_deriv_iij(t[7].data(), T, j, i, alpha, beta);
      irec_deriv_ijjj(t[8].data(), T, j, i, alpha, beta);
      irec_deriv_iijj(t[9].data(), T, j, i, alpha, beta);
      irec_deriv_iiij(t[10].data(), T, j, i, alpha, beta);
    }
  }
  const double* row(int axis, int kind) const {
    return tab[axis][kind].data() + kHermitePlane * ipow[axis] + kHermiteRow * jpow[axis];
  }
  int N() const { return ipow[0] + jpow[0] + ipow[1] + jpow[1] + ipow[2] + jpow[2]; }
  double p() const { return alpha + beta; }
  double P(int k) const { return (alpha * CA[k] + beta * CB[k]) / p(); }
  // Prefactor from merging the two Gaussians into one at P. For the fixture's pair the squared
  // distance is 0.36 + 0.16 + 0.16 = 0.68, giving exp(-0.455 * 0.68), about 0.734; equal centres
  // give 1.
  double K() const {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += (CA[k] - CB[k]) * (CA[k] - CB[k]);
    return std::exp(-alpha * beta / p() * s);
  }
};

// Direct operator values at r for centres CA, CB: factor kind (nA, nB) on an
// axis is d^nA/dCA^nA of factor g times d^nB/dCB^nB of factor f.
double direct_op(int o, const ComponentPair& c, const std::array<double, 3>& CA,
                 const std::array<double, 3>& CB, const std::array<double, 3>& r) {
  const auto k = [&](int ax, int nA, int nB) {
    return gaussian_factor(c.jpow[ax], nA, r[ax], CA[ax], c.alpha) *
           gaussian_factor(c.ipow[ax], nB, r[ax], CB[ax], c.beta);
  };
  // Case 1 is the scalar product of the two centre gradients. Case 2, case 3 and the default are
  // the A gradient crossed with the B gradient, in the order z, x, y; the kernels' block numbers
  // follow that order.
  switch (o) {
  case 0:
    return k(0, 0, 0) * k(1, 0, 0) * k(2, 0, 0);
  case 1:
    return k(0, 1, 1) * k(1, 0, 0) * k(2, 0, 0) + k(0, 0, 0) * k(1, 1, 1) * k(2, 0, 0) +
           k(0, 0, 0) * k(1, 0, 0) * k(2, 1, 1);
  case 2:
    return (k(0, 1, 0) * k(1, 0, 1) - k(0, 0, 1) * k(1, 1, 0)) * k(2, 0, 0);
  case 3:
    return k(0, 0, 0) * (k(1, 1, 0) * k(2, 0, 1) - k(1, 0, 1) * k(2, 1, 0));
  default:
    return k(1, 0, 0) * (k(0, 0, 1) * k(2, 1, 0) - k(0, 1, 0) * k(2, 0, 1));
  }
}

// Derivative of operator o by the centre coordinates in `coords` (0-2: CA
// x, y, z; 3-5: CB), by central differences of the direct values.
double direct_deriv(int o, const ComponentPair& c, const std::vector<int>& coords,
                    const std::array<double, 3>& r) {
  // The tolerances of the derivative tests depend on this step. Truncation goes as h squared,
  // about 1e-6, while rounding in a second difference goes as 1 / h squared, roughly 1e-16 / 1e-6
  // = 1e-10.
  const double h = 1e-3;
  const auto shifted = [&](const std::vector<int>& cs, const std::vector<double>& steps) {
    auto CA = c.CA, CB = c.CB;
    for (std::size_t q = 0; q < cs.size(); ++q)
      (cs[q] < 3 ? CA[cs[q]] : CB[cs[q] - 3]) += steps[q];
    return direct_op(o, c, CA, CB, r);
  };
  if (coords.empty()) return direct_op(o, c, c.CA, c.CB, r);
  if (coords.size() == 1) return (shifted(coords, {h}) - shifted(coords, {-h})) / (2 * h);
  // The four-corner formula below would move a repeated coordinate by 2h, with four times the
  // truncation error.
  if (coords[0] == coords[1])
    return (shifted({coords[0]}, {h}) - 2 * shifted({}, {}) + shifted({coords[0]}, {-h})) / (h * h);
  return (shifted(coords, {h, h}) - shifted(coords, {h, -h}) - shifted(coords, {-h, h}) +
          shifted(coords, {-h, -h})) /
         (4 * h * h);
}

// K times the Hermite vector, evaluated at r.
double expansion_at(const double* block, int top, const ComponentPair& c,
                    const std::array<double, 3>& r) {
  const Cart cart;
  const auto Lx = hermite_gaussians(top, r[0], c.P(0), c.p());
  const auto Ly = hermite_gaussians(top, r[1], c.P(1), c.p());
  const auto Lz = hermite_gaussians(top, r[2], c.P(2), c.p());
  double s = 0;
  for (int g = 0; g < ncomp_of(top); ++g) {
    const auto t = cart.triple(g);
    s += block[g] * Lx[t[0]] * Ly[t[1]] * Lz[t[2]];
  }
  // The blocks leave K out, so it is applied here. The derivative tables are formed from powers
  // and exponents alone, so the same factor serves them.
  return c.K() * s;
}

enum Kernel { kValue, kDeriv, kDerivNoAA, kHess };

std::vector<double> run(Kernel k, const ComponentPair& c, int stride, double fill = 0.0) {
  const Cart cart;
  // Indexed by Kernel, so both orders must agree: 5 operators, 5 * 6 first derivatives twice, 2 *
  // 21 second derivatives.
  const int nb[] = {5, 30, 30, 42};
  std::vector<double> out(nb[k] * stride, fill);
  const auto R = [&](int kind) {
    return xyz_tables{c.row(0, kind), c.row(1, kind), c.row(2, kind)};
  };
  const auto E = R(0), A = R(1), B = R(2), AA = R(3), AB = R(4), BB = R(5), AAB = R(6),
             ABB = R(7), AAAB = R(8), AABB = R(9), ABBB = R(10);
  const int nx = c.ipow[0] + c.jpow[0], ny = c.ipow[1] + c.jpow[1], nz = c.ipow[2] + c.jpow[2];
  switch (k) {
  case kValue:
    gint_accum_stl_1d(out.data(), E, A, B, AB, nx, ny, nz, cart.lookup, stride);
    break;
  case kDeriv:
  case kDerivNoAA:
    // Only the x pointer of AA is null here; y and z stay valid, so a null x alone has to mark the
    // table as absent.
    gint_accum_stl_1d_deriv(out.data(), E, A, B,
                            k == kDeriv ? AA : xyz_tables{nullptr, AA.y, AA.z}, AB, BB, AAB, ABB,
                            nx, ny, nz, cart.lookup, stride);
    break;
  case kHess:
    gint_accum_stl_1d_hess(out.data(), E, A, B, AA, AB, BB, AAB, ABB, AAAB, AABB, ABBB, nx, ny, nz,
                           cart.lookup, stride);
    break;
  }
  return out;
}

// Coordinate pairs of the second-derivative blocks.
constexpr int kPairs[21][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}, {3, 3},
                               {3, 4}, {4, 4}, {3, 5}, {4, 5}, {5, 5}, {0, 3}, {1, 3},
                               {2, 3}, {0, 4}, {1, 4}, {2, 4}, {0, 5}, {1, 5}, {2, 5}};

struct AssemblyCase {
  std::array<int, 3> jpow, ipow;
};

// Every test of this fixture builds the pair from its parameter, runs a kernel and hands the
// blocks to check; only the powers vary between cases.
class HermiteAssembly : public ::testing::TestWithParam<AssemblyCase> {
protected:
  ComponentPair pair() const {
    // Unequal exponents and centres keep A and B distinguishable. They give p = 2 and P = (-0.01,
    // -0.16, 0.64).
    ComponentPair c{1.3, 0.7, {0.2, -0.3, 0.5}, {-0.4, 0.1, 0.9}, GetParam().jpow, GetParam().ipow, {}};
    c.build();
    return c;
  }
  std::vector<std::array<double, 3>> points(const ComponentPair& c) const {
    std::vector<std::array<double, 3>> r;
    // Offsets from P. At P itself the Hermite functions of odd order vanish, so the other three
    // points are needed to test those coefficients.
    const double d[4][3] = {{0.1, 0.2, -0.3}, {-0.5, 0.4, 0.2}, {0.7, -0.6, 0.1}, {0.0, 0.0, 0.0}};
    for (const auto& v : d) r.push_back({c.P(0) + v[0], c.P(1) + v[1], c.P(2) + v[2]});
    return r;
  }
  // Compares block b of out (Hermite orders up to top) with the direct
  // function at every point.
  void check(const std::vector<double>& out, int stride, int b, int top, const ComponentPair& c,
             const std::function<double(const std::array<double, 3>&)>& direct, double tol,
             const char* what) const {
    for (const auto& r : points(c)) {
      const double e = direct(r);
      EXPECT_NEAR(expansion_at(out.data() + b * stride, top, c, r), e, tol)
          << what << " block " << b << " at " << r[0] << "," << r[1] << "," << r[2];
    }
    // Entries past the highest order are zero.
    for (int g = ncomp_of(top); g < stride; ++g) EXPECT_EQ(out[b * stride + g], 0.0);
  }
};

TEST_P(HermiteAssembly, ValueBlocksEqualTheOperators) {
  const ComponentPair c = pair();
  // The operators differentiate each factor at most once, hence two orders above the powers. With
  // all powers zero, top is 2 with 10 entries and stride is 13: three spare entries per block that
  // must turn from 9.0 to 0.
  const int top = c.N() + 2, stride = ncomp_of(top) + 3;
  const auto out = run(kValue, c, stride, 9.0);
  for (int o = 0; o < 5; ++o)
    check(out, stride, o, top, c, [&](const auto& r) { return direct_op(o, c, c.CA, c.CB, r); },
          1e-12, "value");
}

TEST_P(HermiteAssembly, FirstDerivativeBlocksEqualCentreDerivatives) {
  const ComponentPair c = pair();
  // One more derivative, one more order. Block 6 * o + d is operator o by coordinate d: block 9 is
  // the gradient product by the x coordinate of CB.
  const int top = c.N() + 3, stride = ncomp_of(top) + 2;
  const auto out = run(kDeriv, c, stride, 9.0);
  const auto partial = run(kDerivNoAA, c, stride, 9.0);
  for (int o = 0; o < 5; ++o)
    for (int d = 0; d < 6; ++d)
      check(out, stride, 6 * o + d, top, c,
            [&](const auto& r) { return direct_deriv(o, c, {d}, r); }, 2e-6, "deriv");
  // Without the AA table only the first two operators are formed.
  for (int k = 0; k < 12 * stride; ++k) EXPECT_EQ(partial[k], out[k]);
  // Blocks 12 to 29, the cross product derivatives, must be cleared and not merely skipped, since
  // the buffer held 9.0.
  for (int k = 12 * stride; k < 30 * stride; ++k) EXPECT_EQ(partial[k], 0.0);
}

TEST_P(HermiteAssembly, SecondDerivativeBlocksEqualCentreDerivatives) {
  const ComponentPair c = pair();
  // Only operators 0 and 1 have second derivatives, 21 blocks each in the order of kPairs. Block
  // 21 + 12 = 33 is the gradient product by the x coordinates of both centres.
  const int top = c.N() + 4, stride = ncomp_of(top) + 1;
  const auto out = run(kHess, c, stride, 9.0);
  for (int o = 0; o < 2; ++o)
    for (int p = 0; p < 21; ++p)
      check(out, stride, 21 * o + p, top, c,
            [&](const auto& r) { return direct_deriv(o, c, {kPairs[p][0], kPairs[p][1]}, r); },
            2e-5, "hess");
}

// The powers total 0, 5, 5 and 6, so the second derivative kernel reaches order 10.
INSTANTIATE_TEST_SUITE_P(ComponentPairs, HermiteAssembly,
                         ::testing::Values(AssemblyCase{{0, 0, 0}, {0, 0, 0}}, AssemblyCase{{1, 0, 2}, {0, 1, 1}},
                                           AssemblyCase{{2, 1, 0}, {1, 0, 1}}, AssemblyCase{{0, 3, 1}, {2, 0, 0}}));

// The cross product blocks vanish for two identical factors (a = b).
TEST(HermiteAssemblyEdges, CrossProductOfEqualFactorsVanishes) {
  // With exponents, centres and powers equal, differentiating by A or by B gives the same factor,
  // and the two products in each cross component cancel up to rounding.
  ComponentPair c{0.9, 0.9, {0.3, 0.1, -0.2}, {0.3, 0.1, -0.2}, {1, 2, 0}, {1, 2, 0}, {}};
  c.build();
  const int stride = ncomp_of(c.N() + 2);
  const auto out = run(kValue, c, stride);
  double scale = 0;
  for (int k = 0; k < stride; ++k) scale = std::max(scale, std::fabs(out[k]));
  for (int k = 2 * stride; k < 5 * stride; ++k) EXPECT_NEAR(out[k], 0.0, 1e-14 * scale);
}

// With rows of ones each visited triple adds exactly 1 to block 0: an s-s
// pair visits 10, 20 and 35 triples in the three kernels.
TEST(HermiteAssemblyEdges, TripleCountsOfAnSPair) {
  const Cart cart;
  const std::vector<double> ones(46, 1.0);
  const xyz_tables o{ones.data(), ones.data(), ones.data()};
  // Order 6 leaves room beyond the 35 entries of the largest kernel, so surplus triples up to that
  // order are counted in block 0 and do not spill into block 1.
  const int stride = ncomp_of(6);
  std::vector<double> out(42 * stride, 5.0);
  // A triple visited twice would leave a 2 and a missed clear a 5 or more, and both fail the first
  // check. The buffer is not reset between kernels, so each must also clear the previous results.
  const auto count = [&](int blocks) {
    int n = 0;
    for (int k = 0; k < stride; ++k) {
      EXPECT_TRUE(out[k] == 0.0 || out[k] == 1.0);
      n += out[k] == 1.0;
    }
    for (int k = stride; k < blocks * stride; ++k) EXPECT_TRUE(std::isfinite(out[k]));
    return n;
  };
  gint_accum_stl_1d(out.data(), o, o, o, o, 0, 0, 0, cart.lookup, stride);
  EXPECT_EQ(count(5), 10);
  gint_accum_stl_1d_deriv(out.data(), o, o, o, o, o, o, o, o, 0, 0, 0, cart.lookup, stride);
  EXPECT_EQ(count(30), 20);
  gint_accum_stl_1d_hess(out.data(), o, o, o, o, o, o, o, o, o, o, o, 0, 0, 0, cart.lookup,
                         stride);
  EXPECT_EQ(count(42), 35);
}

// The output is cleared even when no triple is visited.
TEST(HermiteAssemblyEdges, OutputClearedWithoutTriples) {
  const Cart cart;
  const std::vector<double> ones(46, 1.0);
  const xyz_tables o{ones.data(), ones.data(), ones.data()};
  std::vector<double> out(5 * 4, 3.0);
  // An nx of -3 takes the highest order to -3 + 2 = -1, so no triple exists, yet the 3.0 entries
  // must become 0.
  gint_accum_stl_1d(out.data(), o, o, o, o, -3, 0, 0, cart.lookup, 4);
  for (double v : out) EXPECT_EQ(v, 0.0);
}

} // namespace
}  // namespace hermite_assembly_test
} // namespace talvero
