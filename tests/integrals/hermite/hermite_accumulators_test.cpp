/*
 * Tests the irec_accum kernels, which combine per-axis Hermite rows of a Gaussian pair into blocks
 * indexed by one position per (t, u, v) triple. The first test expands each block back into a
 * function of r and compares it with products of the Gaussian factors and their centre
 * derivatives. The second works from the positions instead, recomputing entries from the rows and
 * requiring zeros outside the kernel's reach. The last uses hand-made rows and degenerate vectors
 * whose results are known exactly. Output buffers in the last two tests start with nonzero filler,
 * so a position left unwritten shows up.
 */
#include "integrals/hermite/hermite_accumulators.hpp"

#include "hermite_test_support.hpp"
#include "integrals/hermite/hermite_expansion.hpp"
#include "integrals/shells/cartesian_tables.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace hermite_accumulators_test {
namespace {

using test::Axis;
using test::Cart;
using test::hermite_gaussians;
using test::ncomp_of;
using test::rows_of;

// A Gaussian pair split into its three axes, which share both exponents but have their own centres
// and powers. The centres differ on every axis, so no component of A - B is zero and no term that
// contains it drops out unnoticed.
struct Pair3D {
  std::array<Axis, 3> ax;
  Pair3D(std::array<int, 3> g, std::array<int, 3> h) {
    const double A[3] = {0.3, -0.2, 0.5}, B[3] = {-0.4, 0.35, -0.1};
    for (int k = 0; k < 3; ++k) {
      ax[k] = Axis{0.9, 1.25, A[k], B[k], g[k], h[k], {}, {}, {}, {}, {}, {}};
      ax[k].build();
    }
  }
  // K sum_g block[g] Lambda_tuv(r): the function a Hermite block stands for.
  double expand(const Cart& c, const double* block, int ncomp, const double* r) const {
    // Must be at least the highest t, u or v found in a block, because lam is indexed directly by
    // the triple. The largest blocks here go up to order N + 3, which is 11 for the last entry of
    // kPowers.
    const int top = 25;
    std::array<std::vector<double>, 3> lam;
    for (int k = 0; k < 3; ++k) lam[k] = hermite_gaussians(top, r[k], ax[k].P(), ax[k].p());
    double s = 0.0;
    for (int g = 0; g < ncomp; ++g) {
      const auto t = c.triple(g);
      s += block[g] * lam[0][t[0]] * lam[1][t[1]] * lam[2][t[2]];
    }
    // The blocks are built without the pair's prefactors, so the three per-axis factors are
    // multiplied in here, once for the whole sum.
    return ax[0].K() * ax[1].K() * ax[2].K() * s;
  }
};

// No coordinate is zero or equal to a centre's, so neither the position factors nor the (x - A)
// and (x - B) factors vanish at these points.
const double kHermitePoints[][3] = {{0.1, -0.3, 0.2}, {-0.6, 0.4, 0.7}, {0.9, 0.05, -0.8}};

// Pointwise values of the per-axis quantities the rows stand for.
struct AxisValues {
  // X is the plain product of the two factors, U its derivative by B and W its derivative by A;
  // doubled letters are second derivatives, and UW takes one of each.
  double X, U, W, UU, WW, UW;
  // The suffix r raises the power at B by one, p the power at A.
  double Xr, Xp, Ur, Up, Wr, Wp; // rows (i, j+1) and (i+1, j)
};

// Multiplying by x - B or x - A raises a power. If the derivative acts on the other centre, the
// two simply multiply, as in Up and Wr. If it acts on the same centre, the product rule adds a
// minus term, as in Ur and Wp.
AxisValues axis_values(const Axis& a, double x) {
  AxisValues v{};
  const double f0 = a.F(0, x), f1 = a.F(1, x), f2 = a.F(2, x);
  const double g0 = a.G(0, x), g1 = a.G(1, x), g2 = a.G(2, x);
  const double xa = x - a.A, xb = x - a.B;
  v.X = f0 * g0;
  v.U = f0 * g1;
  v.W = f1 * g0;
  v.UU = f0 * g2;
  v.WW = f2 * g0;
  v.UW = f1 * g1;
  v.Xr = xb * v.X;
  v.Xp = xa * v.X;
  v.Ur = f0 * (xb * g1 - g0); // d/dB [(x-B)^(j+1) ...] = (x-B) dg/dB - g
  v.Up = xa * v.U;
  v.Wr = xb * v.W;
  v.Wp = (xa * f1 - f0) * g0;
  return v;
}

// Powers at A and at B, per axis. The axes are treated unequally in all but the first pair, so
// exchanged axes change the result; the last pair, for example, has the per-axis sums 2, 4, 2.
const std::vector<std::pair<std::array<int, 3>, std::array<int, 3>>> kPowers = {
    {{0, 0, 0}, {0, 0, 0}}, {{1, 0, 0}, {0, 0, 1}}, {{2, 1, 0}, {1, 0, 2}}, {{0, 3, 1}, {2, 1, 1}}};

// Every block, evaluated as a function, equals its meaning built from the
// Gaussian factors and their centre derivatives directly.
TEST(HermiteAccumulators, BlocksExpandTheirOperatorsPointwise) {
  const Cart c;
  for (const auto& [g, h] : kPowers) {
    const Pair3D pr(g, h);
    const Axis &x = pr.ax[0], &y = pr.ax[1], &z = pr.ax[2];
    const int N = x.n() + y.n() + z.n();
    // Each centre derivative and each coordinate factor raises the Hermite order by at most one.
    // The tensor has terms with two derivatives and a coordinate, so its blocks reach order N + 3;
    // the same stride then serves the smaller kernels.
    const int ncomp = ncomp_of(N + 3);
    std::vector<double> prod(ncomp), grad(6 * ncomp), hess(21 * ncomp), cpos(3 * ncomp),
        cgrad(3 * ncomp), tens(9 * ncomp);
    // s takes the place of centre B and w that of centre A, so w - s is the A - B in the expected
    // values below.
    const double s[3] = {x.B, y.B, z.B}, w[3] = {x.A, y.A, z.A};
    // Gathers the x, y and z rows of one kind; di and dj select the rows with the power at A or at
    // B raised.
    const auto R = [&](std::vector<double> Axis::*kind, int di = 0, int dj = 0) {
      return rows_of(x, y, z, kind, di, dj);
    };
    const xyz_tables T = R(&Axis::T), U = R(&Axis::U), W = R(&Axis::W);
    irec_accum_prod(prod.data(), T, c.lookup, x.n(), y.n(), z.n(), ncomp);
    irec_accum_prod_grad(grad.data(), T, U, W, c.lookup, x.n(), y.n(), z.n(), ncomp);
    irec_accum_prod_hess(hess.data(), T, U, W, R(&Axis::UU), R(&Axis::WW), R(&Axis::UW), c.lookup,
                         x.n(), y.n(), z.n(), ncomp);
    // The row with j raised supplies the coordinate: x = (x - B) + B, so x times the product is
    // the raised row plus B times the plain one.
    irec_accum_cross_pos(cpos.data(), T, R(&Axis::T, 0, 1), s, w, c.lookup, x.n(), y.n(), z.n(),
                         ncomp);
    irec_accum_cross_grad(cgrad.data(), T, U, W, c.lookup, x.n(), y.n(), z.n(), ncomp);
    irec_accum_tensor9(tens.data(), T, U, W, R(&Axis::T, 0, 1), R(&Axis::T, 1, 0),
                       R(&Axis::U, 0, 1), R(&Axis::U, 1, 0), R(&Axis::W, 0, 1), R(&Axis::W, 1, 0),
                       s, w, c.lookup, x.n(), y.n(), z.n(), ncomp);

    for (const auto& r : kHermitePoints) {
      const AxisValues vx = axis_values(x, r[0]), vy = axis_values(y, r[1]),
                       vz = axis_values(z, r[2]);
      const double X = vx.X, Y = vy.X, Z = vz.X;
      // Pairs the start of each block with the value its expansion must have at r. The pointers
      // stay valid because the output vectors are not resized after this.
      std::vector<std::pair<const double*, double>> checks;
      checks.push_back({prod.data(), X * Y * Z});
      // d/dB then d/dA along x, y, z.
      const double want_grad[6] = {vx.U * Y * Z, X * vy.U * Z, X * Y * vz.U,
                                   vx.W * Y * Z, X * vy.W * Z, X * Y * vz.W};
      for (int b = 0; b < 6; ++b) checks.push_back({grad.data() + b * ncomp, want_grad[b]});
      // Second derivatives: dB dB pairs, dA dA pairs, then dA_alpha dB_beta.
      const AxisValues v[3] = {vx, vy, vz};
      // Packed order xx, xy, yy, xz, yz, zz. Pair q sits in block q for two B derivatives and in
      // block 6 + q for two A derivatives, so yz is found in blocks 4 and 10.
      const int pairs[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};
      auto product = [&](const std::array<double, 3>& f) { return f[0] * f[1] * f[2]; };
      for (int q = 0; q < 6; ++q) {
        std::array<double, 3> fu = {X, Y, Z}, fw = {X, Y, Z};
        const int k = pairs[q][0], l = pairs[q][1];
        // Two derivatives along the same axis need that axis's second derivative, not the square
        // of the first; along different axes each factor takes one first derivative. Axes not
        // involved keep the plain product.
        if (k == l) {
          fu[k] = v[k].UU;
          fw[k] = v[k].WW;
        } else {
          fu[k] = v[k].U, fu[l] = v[l].U;
          fw[k] = v[k].W, fw[l] = v[l].W;
        }
        checks.push_back({hess.data() + q * ncomp, product(fu)});
        checks.push_back({hess.data() + (6 + q) * ncomp, product(fw)});
      }
      for (int al = 0; al < 3; ++al)
        for (int be = 0; be < 3; ++be) {
          // The A axis selects the row and the B axis the column: al = 0, be = 2 is block 12 + 0 +
          // 2 = 14, with value Wx Y Uz.
          std::array<double, 3> f = {X, Y, Z};
          if (al == be) {
            f[al] = v[al].UW;
          } else {
            f[al] = v[al].W, f[be] = v[be].U;
          }
          checks.push_back({hess.data() + (12 + 3 * al + be) * ncomp, product(f)});
        }
      // (A - B) x r times the product.
      const double D[3] = {w[0] - s[0], w[1] - s[1], w[2] - s[2]};
      const double fg = X * Y * Z;
      checks.push_back({cpos.data(), (D[1] * r[2] - D[2] * r[1]) * fg});
      checks.push_back({cpos.data() + ncomp, (D[2] * r[0] - D[0] * r[2]) * fg});
      checks.push_back({cpos.data() + 2 * ncomp, (D[0] * r[1] - D[1] * r[0]) * fg});
      // U x W with U = grad_B, W = grad_A acting on the product.
      const double Ug[3] = {vx.U * Y * Z, X * vy.U * Z, X * Y * vz.U};
      const double Wg[3] = {vx.W * Y * Z, X * vy.W * Z, X * Y * vz.W};
      (void)Ug;
      (void)Wg;
      // Both operators act on one product, so each component is a difference of mixed second
      // derivatives and the axis of the component itself keeps its plain factor.
      checks.push_back({cgrad.data(), X * (vy.U * vz.W - vy.W * vz.U)});
      checks.push_back({cgrad.data() + ncomp, Y * (vz.U * vx.W - vz.W * vx.U)});
      checks.push_back({cgrad.data() + 2 * ncomp, Z * (vx.U * vy.W - vx.W * vy.U)});
      // The nine-component tensor from the per-axis functions of its factors.
      {
        // Per axis, P is (2x - A - B) X, G is the derivative for a joint shift of both centres,
        // and S is (2x - A - B) G - 2X. The checks after the table confirm P and S for the x axis.
        const double Sx = vx.Ur + vx.Up + vx.Wr + vx.Wp, Sy = vy.Ur + vy.Up + vy.Wr + vy.Wp,
                     Sz = vz.Ur + vz.Up + vz.Wr + vz.Wp;
        const double Px = vx.Xr + vx.Xp, Py = vy.Xr + vy.Xp, Pz = vz.Xr + vz.Xp;
        const double Gx = vx.U + vx.W, Gy = vy.U + vy.W, Gz = vz.U + vz.W;
        // Position factors: the coordinate from the origin times the row.
        const double xT = r[0] * X, yT = r[1] * Y, zT = r[2] * Z;
        const double xU = r[0] * vx.U, yU = r[1] * vy.U, zU = r[2] * vz.U;
        const double xW = r[0] * vx.W, yW = r[1] * vy.W, zW = r[2] * vz.W;
        const double ux = vx.U, uy = vy.U, uz = vz.U, wx = vx.W, wy = vy.W, wz = vz.W;
        // Each Q is a coordinate times a component of the cross gradient c checked above: Q1 = -z
        // cx, Q2 = y cx, Q3 = z cy, Q4 = -x cy, Q5 = x cz, Q6 = -y cz. The C terms below use the
        // matching coordinate: y cy, z cz and x cx. The R terms are the B derivative minus the A
        // derivative along y, z and x.
        const double Q1 = X * (wy * zU - uy * zW), Q2 = X * (yU * wz - yW * uz);
        const double Q3 = Y * (zU * wx - zW * ux), Q4 = Y * (wz * xU - uz * xW);
        const double Q5 = Z * (xU * wy - xW * uy), Q6 = Z * (wx * yU - ux * yW);
        const double R1 = (uy - wy) * Z * X, R2 = (uz - wz) * X * Y, R3 = (ux - wx) * Y * Z;
        const double C1 = yT * (uz * wx - wz * ux), C2 = zT * (ux * wy - wx * uy),
                     C3 = xT * (uy * wz - wy * uz);
        // Stored row by row, with the diagonal at 0, 4 and 8. For coinciding centres D is zero and
        // just the S and P terms remain. The common factor 1/4 is applied when the checks are
        // added.
        const double want[9] = {
            Sy * Z * X + Sz * X * Y - (2 * Q1 + R1) * D[1] - (2 * Q2 + R2) * D[2],
            -Py * Gx * Z - 2 * C1 * D[2] + (2 * Q3 + R3) * D[1],
            -Gx * Pz * Y + 2 * C2 * D[1] + (2 * Q6 + R3) * D[2],
            -Px * Gy * Z + 2 * C3 * D[2] + (2 * Q1 + R1) * D[0],
            Sz * X * Y + Sx * Y * Z - (2 * Q3 + R3) * D[0] - (2 * Q4 + R2) * D[2],
            -Pz * Gy * X - 2 * C2 * D[0] + (2 * Q5 + R1) * D[2],
            -Px * Gz * Y - 2 * C3 * D[1] + (2 * Q2 + R2) * D[0],
            -Py * Gz * X + 2 * C1 * D[0] + (2 * Q4 + R2) * D[1],
            Sx * Y * Z + Sy * Z * X - (2 * Q5 + R1) * D[1] - (2 * Q6 + R3) * D[0]};
        for (int b = 0; b < 9; ++b) checks.push_back({tens.data() + b * ncomp, 0.25 * want[b]});
        // The stated meanings of the axis factors hold for the functions too.
        const double fgx = X, dfgx = -(vx.U + vx.W);
        EXPECT_NEAR(Px, (2 * r[0] - x.A - x.B) * fgx, 1e-13);
        EXPECT_NEAR(Sx, (2 * r[0] - x.A - x.B) * Gx - 2 * fgx, 1e-12);
        (void)dfgx;
      }
      // The index in a failure message identifies the block: 0 product, 1-6 gradient, 7-18 second
      // derivatives alternating between B and A pairs, 19-27 mixed derivatives, 28-30 position
      // cross product, 31-33 cross gradient, 34-42 tensor.
      for (std::size_t q = 0; q < checks.size(); ++q) {
        const double got = pr.expand(c, checks[q].first, ncomp, r);
        EXPECT_NEAR(got, checks[q].second, 1e-10 * (1.0 + std::fabs(checks[q].second)))
            << "check " << q << " powers " << g[0] << g[1] << g[2] << "/" << h[0] << h[1] << h[2];
      }
    }
  }
}

// Reference: every position of the output, its triple found backwards, the
// formula applied where the triple lies within the kernel's reach.
TEST(HermiteAccumulators, MatchReferenceLoopsOverPositions) {
  const Cart c;
  const Pair3D pr({2, 0, 1}, {1, 2, 0});
  const Axis &x = pr.ax[0], &y = pr.ax[1], &z = pr.ax[2];
  const int nx = x.n(), ny = y.n(), nz = z.n(), N = nx + ny + nz;
  // The seven extra positions lie beyond order N + 2. They too must come back as zero, so the
  // kernels have to clear the full stride and not just the part they accumulate into.
  const int ncomp = ncomp_of(N + 2) + 7; // a larger stride than needed
  std::vector<double> prod(ncomp, 5.0), grad(6 * ncomp, 5.0), hess(21 * ncomp, 5.0);
  const auto R = [&](std::vector<double> Axis::*kind) { return rows_of(x, y, z, kind); };
  irec_accum_prod(prod.data(), R(&Axis::T), c.lookup, nx, ny, nz, ncomp);
  irec_accum_prod_grad(grad.data(), R(&Axis::T), R(&Axis::U), R(&Axis::W), c.lookup, nx, ny, nz,
                       ncomp);
  irec_accum_prod_hess(hess.data(), R(&Axis::T), R(&Axis::U), R(&Axis::W), R(&Axis::UU),
                       R(&Axis::WW), R(&Axis::UW), c.lookup, nx, ny, nz, ncomp);
  for (int g = 0; g < ncomp; ++g) {
    const auto [t, u, v] = g < ncomp_of(22) ? c.triple(g) : std::array<int, 3>{99, 99, 99};
    // Reach of a kernel with r derivatives: each axis may grow by r, but so may the total only.
    // With r = 1, (nx+1, ny, nz) is inside, while (nx+1, ny+1, nz) has total N + 2 and is outside
    // although each index passes alone.
    auto within = [&](int r) {
      return t <= nx + r && u <= ny + r && v <= nz + r && t + u + v <= N + r;
    };
    auto e = [&](const Axis& a, const std::vector<double>& tab, int k) { return a.row(tab)[k]; };
    const double X = within(2) ? e(x, x.T, t) : 0, Y = within(2) ? e(y, y.T, u) : 0,
                 Z = within(2) ? e(z, z.T, v) : 0;
    EXPECT_EQ(prod[g], within(0) ? X * Y * Z : 0.0) << g;
    const double gw[6] = {e(x, x.U, t) * Y * Z, X * e(y, y.U, u) * Z, X * Y * e(z, z.U, v),
                          e(x, x.W, t) * Y * Z, X * e(y, y.W, u) * Z, X * Y * e(z, z.W, v)};
    for (int b = 0; b < 6; ++b) {
      const double want = within(1) && t <= 22 ? gw[b] : 0.0;
      EXPECT_NEAR(grad[b * ncomp + g], want, 1e-15 * (1 + std::fabs(want))) << g;
    }
    if (!within(2)) {
      for (int b = 0; b < 21; ++b) EXPECT_EQ(hess[b * ncomp + g], 0.0) << g;
    } else {
      // Samples the three groups of blocks: 0 and 4 are B pairs xx and yz, 9 is the A pair xz, and
      // 14, 18 and 20 are mixed, with (A, B) axes xz, zx and zz.
      EXPECT_NEAR(hess[0 * ncomp + g], e(x, x.UU, t) * Y * Z, 1e-15);
      EXPECT_NEAR(hess[4 * ncomp + g], X * e(y, y.U, u) * e(z, z.U, v), 1e-15);
      EXPECT_NEAR(hess[9 * ncomp + g], e(x, x.W, t) * Y * e(z, z.W, v), 1e-15);
      EXPECT_NEAR(hess[14 * ncomp + g], e(x, x.W, t) * Y * e(z, z.U, v), 1e-15);
      EXPECT_NEAR(hess[18 * ncomp + g], e(x, x.U, t) * Y * e(z, z.W, v), 1e-15);
      EXPECT_NEAR(hess[20 * ncomp + g], X * Y * e(z, z.UW, v), 1e-15);
    }
  }
}

TEST(HermiteAccumulators, SmallestPairsAndDegenerateVectors) {
  const Cart c;
  const double X[8] = {1.5, 0.25, 0, 0, 0, 0, 0, 0}, Y[8] = {0.5, 0, 0, 0, 0, 0, 0, 0},
               Z[8] = {2.0, 0, 0, 0, 0, 0, 0, 0};
  std::vector<double> out(20, 9.0);
  // With all limits zero only triple (0, 0, 0) may contribute; the nonzero X[1] must be ignored.
  irec_accum_prod(out.data(), {X, Y, Z}, c.lookup, 0, 0, 0, 20);
  EXPECT_EQ(out[0], 1.5 * 0.5 * 2.0);
  for (int g = 1; g < 20; ++g) EXPECT_EQ(out[g], 0.0);
  out.assign(20, 9.0);
  irec_accum_prod(out.data(), {X, Y, Z}, c.lookup, 1, 0, 0, 20);
  EXPECT_EQ(out[0], 1.5);
  // Raising the x limit to 1 brings in triple (1, 0, 0) at position 1, which takes X[1] = 0.25.
  EXPECT_EQ(out[1], 0.25 * 0.5 * 2.0);
  for (int g = 2; g < 20; ++g) EXPECT_EQ(out[g], 0.0);

  // The gradient kernel visits only the four triples of order <= 1: rows
  // that are nonzero further out leave the other positions at zero.
  const double ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
  std::vector<double> grad(6 * 20, 9.0);
  const xyz_tables one3{ones, ones, ones};
  // The kernel multiplies whatever the rows hold: in the block for d/dB along y, position 1
  // becomes X[1] U[0] Z[0] = 1. Plain rows must therefore be zero just past their own order, or
  // such terms would enter a real gradient.
  irec_accum_prod_grad(grad.data(), one3, one3, one3, c.lookup, 0, 0, 0, 20);
  for (int b = 0; b < 6; ++b)
    for (int g = 0; g < 20; ++g) EXPECT_EQ(grad[b * 20 + g], g < 4 ? 1.0 : 0.0);

  // w = s: no cross product; zero derivative rows: no tensor.
  const Pair3D pr({1, 1, 0}, {0, 1, 1});
  const Axis &x = pr.ax[0], &y = pr.ax[1], &z = pr.ax[2];
  const int ncomp = ncomp_of(x.n() + y.n() + z.n() + 3);
  const double s[3] = {0.2, -0.1, 0.4};
  std::vector<double> cpos(3 * ncomp, 9.0);
  // Passing s for both vectors makes their difference exactly zero, so the comparison can be exact
  // even though the rows are not zero.
  irec_accum_cross_pos(cpos.data(), rows_of(x, y, z, &Axis::T), rows_of(x, y, z, &Axis::T, 0, 1), s,
                       s, c.lookup, x.n(), y.n(), z.n(), ncomp);
  for (double v : cpos) EXPECT_EQ(v, 0.0);
  const std::vector<double> zero(kHermiteTable, 0.0);
  const xyz_tables Z0{zero.data(), zero.data(), zero.data()};
  std::vector<double> tens(9 * ncomp, 9.0);
  const double w[3] = {0.7, 0.3, -0.5};
  // Every term of the tensor contains at least one derivative row. The plain and raised rows and w
  // - s are nonzero here, so a term lacking its derivative factor would leave a nonzero entry.
  irec_accum_tensor9(tens.data(), rows_of(x, y, z, &Axis::T), Z0, Z0,
                     rows_of(x, y, z, &Axis::T, 0, 1), rows_of(x, y, z, &Axis::T, 1, 0), Z0, Z0, Z0,
                     Z0, s, w, c.lookup, x.n(), y.n(), z.n(), ncomp);
  for (double v : tens) EXPECT_EQ(v, 0.0);
}

} // namespace
}  // namespace hermite_accumulators_test
} // namespace talvero
