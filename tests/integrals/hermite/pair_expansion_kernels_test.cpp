/*
 * Checks the spherical pair-expansion kernels in two independent ways: against Cartesian Hermite
 * blocks built with the accumulators and then transformed, and against products of Gaussians
 * evaluated at points in space. A shell pair first builds its one-dimensional tables per axis, and
 * both the kernels and the reference read those same tables. Results are stored pair by pair, with
 * the first shell's component outermost, then the derivative block, then the Hermite index. The
 * pointwise tests sum a block over Hermite Gaussians and compare it with the product or with its
 * central differences under shifts of the centres.
 */
#include "integrals/hermite/pair_expansion_kernels.hpp"

#include "hermite_test_support.hpp"
#include "integrals/hermite/hermite_accumulators.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstdint>
#include <functional>
#include <vector>

namespace talvero {
namespace pair_expansion_kernels_test {
namespace {

using test::Axis;
using test::Cart;
using test::hermite_gaussians;
using test::ncomp_of;
using test::tables_of;

// Number of Cartesian powers (i, j, k) with i + j + k = L; L = 2 gives 6.
int ncart(int L) { return (L + 1) * (L + 2) / 2; }

// Tables of the three axes for a shell pair (la on A, lb on B).
struct ShellPair {
  double a, b;
  std::array<double, 3> A, B;
  int la, lb;
  std::array<Axis, 3> ax;
  ShellPair(double a_, double b_, std::array<double, 3> A_, std::array<double, 3> B_, int la_,
            int lb_)
      : a(a_), b(b_), A(A_), B(B_), la(la_), lb(lb_) {
    for (int k = 0; k < 3; ++k) {
      // The empty vectors are placeholders for the tables that build() has to fill before a kernel
      // may read this axis.
      ax[k] = Axis{a, b, A[k], B[k], la, lb, {}, {}, {}, {}, {}, {}};
      ax[k].build();
    }
  }
  // Factor common to all Hermite terms of the pair. The blocks do not contain it, so a pointwise
  // comparison has to multiply by it.
  double K() const { return ax[0].K() * ax[1].K() * ax[2].K(); }
};

enum Kind { kPlain, kGrad, kHess, kCross };
// Blocks per component pair, indexed by Kind, so the order must follow the enum: 1 value; 1 + 6
// first derivatives; 7 + 21 second derivatives; 1 + 3 cross components.
constexpr int kBlocks[] = {1, 7, 28, 4};

// Runs one kernel and returns its whole output. The kernels take lb ahead of la, the reverse of
// the order in ShellPair.
std::vector<double> run_kernel(Kind kind, const ShellPair& sp, int ncomp) {
  const Cart c;
  const auto &x = sp.ax[0], &y = sp.ax[1], &z = sp.ax[2];
  // The filler 123.0 is nonzero on purpose: an entry the kernel fails to write stays at 123 and
  // breaks the comparisons, including those that expect zero padding.
  std::vector<double> out((2 * sp.la + 1) * (2 * sp.lb + 1) * kBlocks[kind] * ncomp, 123.0);
  // Takes a pointer to a table member, so the same table kind is picked from all three axes at
  // once.
  const auto T = [&](std::vector<double> Axis::*k) { return tables_of(x, y, z, k); };
  switch (kind) {
  case kPlain:
    irec_pairexp_sph(out.data(), T(&Axis::T), c.lookup, c.per_L, ncomp, sp.lb, sp.la);
    break;
  case kGrad:
    irec_pairexp_sph_grad(out.data(), T(&Axis::T), T(&Axis::U), T(&Axis::W), c.lookup, c.per_L,
                          ncomp, sp.lb, sp.la);
    break;
  case kHess:
    irec_pairexp_sph_hess(out.data(), T(&Axis::T), T(&Axis::U), T(&Axis::W), T(&Axis::UU),
                          T(&Axis::WW), T(&Axis::UW), c.lookup, c.per_L, ncomp, sp.lb, sp.la);
    break;
  case kCross:
    irec_pairexp_cross_sph(out.data(), T(&Axis::T), sp.B.data(), sp.A.data(), c.lookup, c.per_L,
                           ncomp, sp.lb, sp.la);
    break;
  }
  return out;
}

// Cartesian Hermite blocks of component pair (I, J) from the accumulators,
// with the rows (g, h) of the shell pair's tables.
std::vector<double> cartesian_blocks(Kind kind, const ShellPair& sp, int I, int J, int ncomp) {
  const Cart c;
  const int* g = c.per_L[sp.la] + 3 * I;
  const int* h = c.per_L[sp.lb] + 3 * J;
  const auto &x = sp.ax[0], &y = sp.ax[1], &z = sp.ax[2];
  // The Hermite order along an axis is bounded by the summed powers of the two components there,
  // for example xx with xy gives nx = 3, ny = 1, nz = 0.
  const int nx = g[0] + h[0], ny = g[1] + h[1], nz = g[2] + h[2];
  // Rows (g, h + dj) of the tables of one kind.
  auto R = [&](std::vector<double> Axis::*k, int dj = 0) -> xyz_tables {
    // The first shell's power selects the plane and the second shell's power selects the row
    // inside it. A nonzero dj reads the row with the second power raised by dj.
    return {(x.*k).data() + kHermitePlane * g[0] + kHermiteRow * (h[0] + dj),
            (y.*k).data() + kHermitePlane * g[1] + kHermiteRow * (h[1] + dj),
            (z.*k).data() + kHermitePlane * g[2] + kHermiteRow * (h[2] + dj)};
  };
  std::vector<double> out(kBlocks[kind] * ncomp);
  irec_accum_prod(out.data(), R(&Axis::T), c.lookup, nx, ny, nz, ncomp);
  if (kind == kGrad || kind == kHess) {
    // Derivative blocks follow the value block, so they start at ncomp; the second derivatives
    // below start at 7 * ncomp, after the value and the six first derivatives.
    irec_accum_prod_grad(out.data() + ncomp, R(&Axis::T), R(&Axis::U), R(&Axis::W), c.lookup, nx,
                         ny, nz, ncomp);
  }
  if (kind == kHess) {
    irec_accum_prod_hess(out.data() + 7 * ncomp, R(&Axis::T), R(&Axis::U), R(&Axis::W),
                         R(&Axis::UU), R(&Axis::WW), R(&Axis::UW), c.lookup, nx, ny, nz, ncomp);
  }
  if (kind == kCross) {
    // Needs the ordinary rows and also those with the second shell's power one higher, hence the
    // extra argument with dj = 1.
    irec_accum_cross_pos(out.data() + ncomp, R(&Axis::T), R(&Axis::T, 1), sp.B.data(),
                         sp.A.data(), c.lookup, nx, ny, nz, ncomp);
  }
  return out;
}

class PairExpansion : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(16, 1); }
};

// The centres differ in every coordinate, so no term drops out because A - B vanishes along an
// axis.
const std::array<double, 3> kA = {0.3, -0.25, 0.45}, kB = {-0.35, 0.2, -0.15};

// Reference: sum over Cartesian pairs of C_la[I][mA] C_lb[J][mB] times the
// pair's Hermite blocks, with the coefficient tables of gint_sph_coef_tables.
TEST_F(PairExpansion, MatchesCartesianSumsTransformed) {
  const double* const* sph = nullptr;
  gint_sph_coef_tables(&sph);
  for (auto [la, lb] : {std::pair{0, 0}, {1, 0}, {0, 2}, {2, 1}, {1, 3}, {3, 2}}) {
    const ShellPair sp(0.85, 1.3, kA, kB, la, lb);
    const int sa = 2 * la + 1, sb = 2 * lb + 1;
    for (Kind kind : {kPlain, kGrad, kHess, kCross}) {
      const int nblk = kBlocks[kind];
      // Derivatives and the cross product raise the Hermite order. For la = 2, lb = 1 the plain
      // kernel needs order 3, the gradient and cross kernels 4, and the Hessian kernel 5.
      const int ncomp = ncomp_of(la + lb + (kind == kHess ? 2 : kind == kPlain ? 0 : 1));
      const auto out = run_kernel(kind, sp, ncomp);
      std::vector<double> ref(out.size(), 0.0);
      for (int I = 0; I < ncart(la); ++I)
        for (int J = 0; J < ncart(lb); ++J) {
          const auto e = cartesian_blocks(kind, sp, I, J, ncomp);
          for (int mA = 0; mA < sa; ++mA)
            for (int mB = 0; mB < sb; ++mB) {
              // The coefficient tables are stored row by row with the spherical component as the
              // row, so row mA of shell la starts at mA * ncart(la).
              const double cc = sph[la][mA * ncart(la) + I] * sph[lb][mB * ncart(lb) + J];
              for (int q = 0; q < nblk * ncomp; ++q)
                ref[(mA * sb + mB) * nblk * ncomp + q] += cc * e[q];
            }
        }
      for (std::size_t q = 0; q < out.size(); ++q)
        ASSERT_NEAR(out[q], ref[q], 1e-13 * (1.0 + std::fabs(ref[q])))
            << "kind " << kind << " la=" << la << " lb=" << lb << " at " << q;
    }
  }
}

// Spherical Gaussian of angular momentum l at centre C, component c.
double spherical_gaussian(int l, int comp, double alpha, const std::array<double, 3>& C,
                          const double* r) {
  const Cart cart;
  const double d[3] = {r[0] - C[0], r[1] - C[1], r[2] - C[2]};
  std::vector<double> mono(ncart(l)), s(2 * l + 1);
  for (int k = 0; k < ncart(l); ++k) {
    const int* n = cart.per_L[l] + 3 * k;
    mono[k] = std::pow(d[0], n[0]) * std::pow(d[1], n[1]) * std::pow(d[2], n[2]);
  }
  // Evaluates every Cartesian monomial first, because each spherical component is a linear
  // combination of them; the radial factor is shared and is applied afterwards.
  gint_cart_to_sph(mono.data(), s.data(), l, 0);
  return s[comp] * std::exp(-alpha * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
}

// Value at point r of one Hermite block: the sum over g of the coefficient times the three axis
// functions of the triple (t, u, v) belonging to g, times the pair prefactor.
double expand(const ShellPair& sp, const double* block, int ncomp, const double* r) {
  const Cart c;
  std::array<std::vector<double>, 3> lam;
  // Order 24 is far above what the callers here reach, so every triple with g below ncomp finds
  // its axis function.
  for (int k = 0; k < 3; ++k) lam[k] = hermite_gaussians(24, r[k], sp.ax[k].P(), sp.ax[k].p());
  double s = 0.0;
  for (int g = 0; g < ncomp; ++g) {
    const auto t = c.triple(g);
    s += block[g] * lam[0][t[0]] * lam[1][t[1]] * lam[2][t[2]];
  }
  return sp.K() * s;
}

// Block 0 is the product of the two spherical Gaussians; blocks 1-6 are its
// derivatives by B and then by A (central differences of the product).
TEST_F(PairExpansion, GradientBlocksExpandCentreDerivativesPointwise) {
  // With this step the truncation error of a central difference is of order h squared, about
  // 1e-10, and the rounding error about 1e-11, both well under the 1e-8 allowed below.
  const int la = 2, lb = 1;
  const double a = 0.75, b = 1.1, h = 1e-5;
  const ShellPair sp(a, b, kA, kB, la, lb);
  const int ncomp = ncomp_of(la + lb + 1), nblk = 7, sa = 2 * la + 1, sb = 2 * lb + 1;
  const auto out = run_kernel(kGrad, sp, ncomp);
  for (const auto& rv : {std::array<double, 3>{0.1, 0.2, -0.3}, {-0.5, 0.4, 0.6}}) {
    const double* r = rv.data();
    for (int mA = 0; mA < sa; ++mA)
      for (int mB = 0; mB < sb; ++mB) {
        auto product = [&](const std::array<double, 3>& A, const std::array<double, 3>& B) {
          return spherical_gaussian(la, mA, a, A, r) * spherical_gaussian(lb, mB, b, B, r);
        };
        // Start of the pair's 7 blocks. With sb = 3, the pair mA = 1, mB = 2 has index 5 and
        // starts at block 35.
        const double* base = out.data() + (mA * sb + mB) * nblk * ncomp;
        EXPECT_NEAR(expand(sp, base, ncomp, r), product(kA, kB), 1e-11);
        for (int d = 0; d < 6; ++d) {
          auto A1 = kA, A2 = kA, B1 = kB, B2 = kB;
          // d = 0 to 2 shifts B along x, y, z and d = 3 to 5 shifts A, which matches the kernel's
          // order of blocks 1 to 6. Swapping the branches would compare derivatives of the wrong
          // centre.
          if (d < 3) {
            B1[d] += h, B2[d] -= h;
          } else {
            A1[d - 3] += h, A2[d - 3] -= h;
          }
          const double fd = (product(A1, B1) - product(A2, B2)) / (2 * h);
          EXPECT_NEAR(expand(sp, base + (1 + d) * ncomp, ncomp, r), fd, 1e-8)
              << "mA=" << mA << " mB=" << mB << " d=" << d;
        }
      }
  }
}

// Blocks 7-27 are the second centre derivatives of the product: by B
// (xx, xy, yy, xz, yz, zz), by A (the same), then 19 + 3 alpha + beta by
// A along alpha and B along beta (second differences of the product).
TEST_F(PairExpansion, HessianBlocksExpandSecondCentreDerivativesPointwise) {
  const int la = 2, lb = 1;
  // The step is larger than in the gradient test because a second difference divides by h squared,
  // which magnifies rounding errors; 1e-5 would leave errors near the tolerance.
  const double a = 0.75, b = 1.1, h = 1e-4;
  const ShellPair sp(a, b, kA, kB, la, lb);
  const int ncomp = ncomp_of(la + lb + 2), nblk = 28, sa = 2 * la + 1, sb = 2 * lb + 1;
  const auto out = run_kernel(kHess, sp, ncomp);
  const double r[3] = {0.1, 0.2, -0.3};
  const int pairs[6][2] = {{0, 0}, {0, 1}, {1, 1}, {0, 2}, {1, 2}, {2, 2}};
  for (int mA = 0; mA < sa; ++mA)
    for (int mB = 0; mB < sb; ++mB) {
      // The product with coordinate u of the six (B x, y, z, A x, y, z)
      // moved by su and coordinate v by sv.
      auto product = [&](int u, double su, int v, double sv) {
        std::array<double, 6> c = {kB[0], kB[1], kB[2], kA[0], kA[1], kA[2]};
        c[u] += su;
        c[v] += sv;
        return spherical_gaussian(la, mA, a, {c[3], c[4], c[5]}, r) *
               spherical_gaussian(lb, mB, b, {c[0], c[1], c[2]}, r);
      };
      // Mixed second difference by coordinates u and v. It also covers u = v: the two middle terms
      // then return to the unshifted point, leaving (f(2h) - 2 f(0) + f(-2h)) / (4 h^2).
      auto second = [&](int u, int v) {
        return (product(u, h, v, h) - product(u, h, v, -h) - product(u, -h, v, h) +
                product(u, -h, v, -h)) /
               (4 * h * h);
      };
      const double* base = out.data() + (mA * sb + mB) * nblk * ncomp;
      for (int k = 0; k < 6; ++k) {
        // The pair table lists the packed symmetric order; k = 3 is (0, 2), so block 10 is the xz
        // derivative by B and block 16 the one by A.
        const int u = pairs[k][0], v = pairs[k][1];
        EXPECT_NEAR(expand(sp, base + (7 + k) * ncomp, ncomp, r), second(u, v), 1e-6) << k;
        EXPECT_NEAR(expand(sp, base + (13 + k) * ncomp, ncomp, r), second(3 + u, 3 + v), 1e-6)
            << k;
      }
      for (int al = 0; al < 3; ++al)
        for (int be = 0; be < 3; ++be)
          EXPECT_NEAR(expand(sp, base + (19 + 3 * al + be) * ncomp, ncomp, r), second(3 + al, be),
                      1e-6)
              << al << " " << be;
    }
}

TEST_F(PairExpansion, PShellOnSShellIsScaledCartesianZXY) {
  const ShellPair sp(0.9, 0.6, kA, kB, 1, 0);
  const int ncomp = ncomp_of(1);
  const auto out = run_kernel(kPlain, sp, ncomp);
  const int order[3] = {2, 0, 1}; // z, x, y
  for (int m = 0; m < 3; ++m) {
    const auto e = cartesian_blocks(kPlain, sp, order[m], 0, ncomp);
    // The spherical p functions are the Cartesian ones times sqrt(3) in the order z, x, y, so m =
    // 0 is compared with Cartesian component 2.
    for (int k = 0; k < ncomp; ++k) EXPECT_NEAR(out[m * ncomp + k], std::sqrt(3.0) * e[k], 1e-15);
  }
  // s-s: the plain accumulator's block itself.
  const ShellPair ss(0.9, 0.6, kA, kB, 0, 0);
  const auto o = run_kernel(kHess, ss, ncomp_of(2));
  const auto e = cartesian_blocks(kHess, ss, 0, 0, ncomp_of(2));
  // Exact equality is intended: for two s shells the transformation must pass the accumulator's
  // numbers through without any rounding.
  for (std::size_t q = 0; q < e.size(); ++q) EXPECT_EQ(o[q], e[q]);
}

TEST_F(PairExpansion, ExchangedShellsGiveTransposedComponents) {
  const int la = 3, lb = 2;
  // Exponents, centres and momenta are all exchanged together, so both pairs describe the same
  // product about the same centre and only the component order differs.
  const ShellPair ab(0.7, 1.4, kA, kB, la, lb), ba(1.4, 0.7, kB, kA, lb, la);
  const int ncomp = ncomp_of(la + lb);
  const auto o1 = run_kernel(kPlain, ab, ncomp), o2 = run_kernel(kPlain, ba, ncomp);
  const int sa = 2 * la + 1, sb = 2 * lb + 1;
  for (int mA = 0; mA < sa; ++mA)
    for (int mB = 0; mB < sb; ++mB)
      for (int k = 0; k < ncomp; ++k) {
        // The stride changes with the exchange. With sa = 7 and sb = 5, the pair mA = 2, mB = 4 is
        // number 14 in o1 and number 30 in o2.
        const double v1 = o1[(mA * sb + mB) * ncomp + k], v2 = o2[(mB * sa + mA) * ncomp + k];
        EXPECT_NEAR(v1, v2, 1e-13 * (1.0 + std::fabs(v1)));
      }
}

TEST_F(PairExpansion, BlockFamiliesShareTheirLeadingBlocksAndPadWithZeros) {
  const int la = 2, lb = 2;
  const ShellPair sp(1.05, 0.8, kA, kB, la, lb);
  const int ncomp = ncomp_of(la + lb + 2) + 5; // larger than any kernel needs
  const auto plain = run_kernel(kPlain, sp, ncomp), grad = run_kernel(kGrad, sp, ncomp),
             hess = run_kernel(kHess, sp, ncomp), cross = run_kernel(kCross, sp, ncomp);
  const int pairs = (2 * la + 1) * (2 * lb + 1);
  // Orders beyond la + lb that each kernel fills, in the order of Kind. The padding of the plain
  // output therefore begins at ncomp_of(4) and that of the Hessian at ncomp_of(6).
  const int reach[] = {0, 1, 2, 1};
  const std::vector<double>* outs[] = {&plain, &grad, &hess, &cross};
  for (int q = 0; q < pairs; ++q) {
    for (int k = 0; k < ncomp; ++k) {
      // Leading blocks must agree bit for bit, so a kernel that computes them by another order of
      // operations fails here even when it is accurate.
      EXPECT_EQ(grad[q * 7 * ncomp + k], plain[q * ncomp + k]);
      EXPECT_EQ(cross[q * 4 * ncomp + k], plain[q * ncomp + k]);
      for (int b = 0; b < 7; ++b)
        EXPECT_EQ(hess[(q * 28 + b) * ncomp + k], grad[(q * 7 + b) * ncomp + k]);
    }
    for (int kind = 0; kind < 4; ++kind)
      for (int b = 0; b < kBlocks[kind]; ++b)
        for (int k = ncomp_of(la + lb + reach[kind]); k < ncomp; ++k)
          EXPECT_EQ((*outs[kind])[(q * kBlocks[kind] + b) * ncomp + k], 0.0);
  }
}

// Takes the same memory-stack reading before and after a large gradient run (9 with 9, order 19)
// and requires both to match, so a kernel that keeps its work space is caught.
TEST_F(PairExpansion, WorkSpaceIsReleased) {
  std::int64_t before = 0, after = 0;
  mem_stack(&before, 0, 'm');
  const ShellPair sp(1.0, 1.0, kA, kB, 9, 9);
  const auto out = run_kernel(kGrad, sp, ncomp_of(19));
  mem_stack(&after, 0, 'm');
  EXPECT_EQ(before, after);
  EXPECT_TRUE(std::isfinite(out[0]));
}

} // namespace
}  // namespace pair_expansion_kernels_test
} // namespace talvero
