// The five-operator and two-operator pair-expansion kernels (spherical
// output over the accumulators of hermite_assembly).
#include "integrals/hermite/hermite_assembly.hpp"
#include "integrals/hermite/pair_expansion_kernels.hpp"

#include "hermite_test_support.hpp"
#include "integrals/shells/spherical_transform.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace talvero {
namespace pair_expansion_stl_test {
namespace {

using test::Cart;
using test::gaussian_factor;
using test::hermite_gaussians;
using test::ncomp_of;

int ncart(int L) { return (L + 1) * (L + 2) / 2; }

// Tables of one primitive shell pair: first shell la on A (plane index),
// second shell lb on B (row index). Kinds: T, U, W, UU, WW, UW, UUW, UWW,
// UUUW, UWWW, UUWW.
enum { T_, U_, W_, UU_, WW_, UW_, UUW_, UWW_, UUUW_, UWWW_, UUWW_, kSets };

// One primitive pair with all eleven table kinds on each axis. The constructor does all the work;
// afterwards the accessors only hand out pointers into t, which stay valid as long as the object
// lives and its vectors are not resized.
struct ShellPair {
  double a, b;
  std::array<double, 3> A, B;
  int la, lb;
  // Indexed as t[axis][kind], each entry being one full Hermite table.
  std::array<std::array<std::vector<double>, kSets>, 3> t;

  ShellPair(double a_, double b_, std::array<double, 3> A_, std::array<double, 3> B_, int la_,
            int lb_)
      : a(a_), b(b_), A(A_), B(B_), la(la_), lb(lb_) {
    for (int k = 0; k < 3; ++k) {
      auto& s = t[k];
      // Starts every table at zero so that rows the builders do not reach hold defined values.
      for (auto& v : s) v.assign(kHermiteTable, 0.0);
      const double p = a + b, P = (a * A[k] + b * B[k]) / p;
      // T is built three powers beyond each shell, because a derivative by a centre raises the
      // power by one and the highest kinds, such as UUUW, differentiate one shell three times. The
      // second shell's arguments come first.
      irec_hermite_e1d(s[T_].data(), lb + 3, la + 3, B[k] - P, A[k] - P, p);
      const double* T = s[T_].data();
      // All derivative tables are formed from T, so T must be complete before this point. U kinds
      // differentiate the second shell and scale with b; W kinds differentiate the first and scale
      // with a.
      irec_deriv_j(s[U_].data(), T, lb, la, b);
      irec_deriv_i(s[W_].data(), T, lb, la, a);
      irec_deriv_jj(s[UU_].data(), T, lb, la, b);
      irec_deriv_ii(s[WW_].data(), T, lb, la, a);
      irec_deriv_ij(s[UW_].data(), T, lb, la, b, a);
      irec_deriv_ijj(s[UUW_].data(), T, lb, la, b, a);
      irec_deriv_iij(s[UWW_].data(), T, lb, la, b, a);
      irec_deriv_ijjj(s[UUUW_].data(), T, lb, la, b, a);
      irec_deriv_iiij(s[UWWW_].data(), T, lb, la, b, a);
      irec_deriv_iijj(s[UUWW_].data(), T, lb, la, b, a);
    }
  }
  const double* x(int s) const { return t[0][s].data(); }
  const double* y(int s) const { return t[1][s].data(); }
  const double* z(int s) const { return t[2][s].data(); }
  xyz_tables tables(int s) const { return {x(s), y(s), z(s)}; }
  double p() const { return a + b; }
  double P(int k) const { return (a * A[k] + b * B[k]) / p(); }
  // Gaussian product prefactor exp(-a b |A - B|^2 / p). The tables leave it out, so only the
  // pointwise test needs it.
  double K() const {
    double s = 0;
    for (int k = 0; k < 3; ++k) s += (A[k] - B[k]) * (A[k] - B[k]);
    return std::exp(-a * b / p() * s);
  }
};

enum Kernel { kStl, kSt, kStlGrad, kStGrad, kStHess, kKernels };
// Blocks per component pair in the order of Kernel: 5 operators; 2 operators; 5 + 5 * 6 first
// derivatives; 2 + 2 * 6; and 14 + 2 * 21 second derivatives.
constexpr int kBlocks[kKernels] = {5, 2, 35, 14, 56};

std::vector<double> run(Kernel k, const ShellPair& s, int ncomp) {
  const Cart c;
  // Prefilled with 77.0 so that an entry a kernel leaves unwritten cannot pass for a computed
  // value or for zero padding.
  std::vector<double> out((2 * s.la + 1) * (2 * s.lb + 1) * kBlocks[k] * ncomp, 77.0);
  const auto S = [&](int n) { return s.tables(n); };
  switch (k) {
  case kStl:
    irec_pairexp_stl_sph(out.data(), S(T_), S(U_), S(W_), S(UW_), c.lookup, c.per_L, ncomp, s.lb,
                         s.la);
    break;
  case kSt:
    irec_pairexp_st_sph(out.data(), S(T_), S(U_), S(W_), S(UW_), c.lookup, c.per_L, ncomp, s.lb,
                        s.la);
    break;
  case kStlGrad:
    // The order here is UU, UW, WW, while the Hessian kernel below takes UU, WW, UW. All these
    // arguments have the same type, so the compiler would not notice a swap.
    irec_pairexp_stl_sph_grad(out.data(), S(T_), S(U_), S(W_), S(UU_), S(UW_), S(WW_), S(UUW_),
                              S(UWW_), c.lookup, c.per_L, ncomp, s.lb, s.la);
    break;
  case kStGrad:
    irec_pairexp_st_sph_grad(out.data(), S(T_), S(U_), S(W_), S(UW_), S(UUW_), S(UWW_), c.lookup,
                             c.per_L, ncomp, s.lb, s.la);
    break;
  case kStHess:
    // UUUW and UWWW come ahead of UUWW in this call, whereas the Hessian accumulator used by the
    // reference takes UUUW, UUWW, UWWW.
    irec_pairexp_st_sph_hess(out.data(), S(T_), S(U_), S(W_), S(UU_), S(WW_), S(UW_), S(UUW_),
                             S(UWW_), S(UUUW_), S(UWWW_), S(UUWW_), c.lookup, c.per_L, ncomp, s.lb,
                             s.la);
    break;
  default:
    break;
  }
  return out;
}

// Reference: sum over Cartesian pairs of C[I][mA] C[J][mB] times the
// accumulator blocks, with the accumulators called directly. `blocks` lists,
// per output block, (accumulator, block of that accumulator): accumulator 0
// value, 1 first derivatives (full), 2 first derivatives without AA, 3 hess.
std::vector<double> reference(const ShellPair& s, int ncomp,
                              const std::vector<std::array<int, 2>>& blocks) {
  const Cart c;
  // The number of output blocks comes from the list and not from kBlocks, so comparing output
  // sizes also checks the two against each other.
  const int sa = 2 * s.la + 1, sb = 2 * s.lb + 1, nblk = static_cast<int>(blocks.size());
  std::vector<double> out(sa * sb * nblk * ncomp, 0.0);
  // The accumulators run with a stride that suits all four of them.
  const int as = ncomp_of(s.la + s.lb + 4) + 2;
  std::vector<double> acc[4];
  // The buffers are not cleared between component pairs, so the sums below rely on each
  // accumulator call overwriting the entries that are read.
  acc[0].resize(5 * as);
  acc[1].resize(30 * as);
  acc[2].resize(30 * as);
  acc[3].resize(42 * as);
  // Sized for shells up to L = 9, which has 55 Cartesian and 19 spherical components.
  std::vector<double> unit(55, 0.0), cA(19), cB(19);
  for (int I = 0; I < ncart(s.la); ++I) {
    unit.assign(55, 0.0);
    unit[I] = 1;
    gint_cart_to_sph(unit.data(), cA.data(), s.la, 0);
    const int* g = c.per_L[s.la] + 3 * I;
    for (int J = 0; J < ncart(s.lb); ++J) {
      unit.assign(55, 0.0);
      unit[J] = 1;
      gint_cart_to_sph(unit.data(), cB.data(), s.lb, 0);
      const int* h = c.per_L[s.lb] + 3 * J;
      // Offset of the table row for these powers, one per axis: the first shell's power picks the
      // plane, the second shell's the row. The same offset holds for every table kind.
      const int o[3] = {kHermitePlane * g[0] + kHermiteRow * h[0],
                        kHermitePlane * g[1] + kHermiteRow * h[1],
                        kHermitePlane * g[2] + kHermiteRow * h[2]};
      const int nx = g[0] + h[0], ny = g[1] + h[1], nz = g[2] + h[2];
      const auto R3 = [&](int n) -> xyz_tables {
        return {s.x(n) + o[0], s.y(n) + o[1], s.z(n) + o[2]};
      };
      gint_accum_stl_1d(acc[0].data(), R3(T_), R3(U_), R3(W_), R3(UW_), nx, ny, nz, c.lookup, as);
      gint_accum_stl_1d_deriv(acc[1].data(), R3(T_), R3(U_), R3(W_), R3(UU_), R3(UW_), R3(WW_),
                              R3(UUW_), R3(UWW_), nx, ny, nz, c.lookup, as);
      // Passing empty UU and WW tables selects the form without the AA derivatives, whose first 12
      // blocks are the ones the two-operator kernels use.
      gint_accum_stl_1d_deriv(acc[2].data(), R3(T_), R3(U_), R3(W_), {}, R3(UW_), {}, R3(UUW_),
                              R3(UWW_), nx, ny, nz, c.lookup, as);
      gint_accum_stl_1d_hess(acc[3].data(), R3(T_), R3(U_), R3(W_), R3(UU_), R3(UW_), R3(WW_),
                             R3(UUW_), R3(UWW_), R3(UUUW_), R3(UUWW_), R3(UWWW_), nx, ny, nz,
                             c.lookup, as);
      for (int mA = 0; mA < sa; ++mA)
        for (int mB = 0; mB < sb; ++mB)
          for (int bl = 0; bl < nblk; ++bl)
            for (int k = 0; k < ncomp; ++k)
              out[((mA * sb + mB) * nblk + bl) * ncomp + k] +=
                  cA[mA] * cB[mB] * acc[blocks[bl][0]][blocks[bl][1] * as + k];
    }
  }
  return out;
}

// Says which accumulator blocks make up a kernel's output, in output order. For kStHess the list
// has 2 + 12 + 42 = 56 entries, the value blocks first and the second derivatives last.
std::vector<std::array<int, 2>> layout(Kernel k) {
  std::vector<std::array<int, 2>> b;
  const auto add = [&](int acc, int first, int n) {
    for (int i = 0; i < n; ++i) b.push_back({acc, first + i});
  };
  switch (k) {
  case kStl: add(0, 0, 5); break;
  case kSt: add(0, 0, 2); break;
  case kStlGrad: add(0, 0, 5); add(1, 0, 30); break;
  case kStGrad: add(0, 0, 2); add(2, 0, 12); break;
  case kStHess: add(0, 0, 2); add(2, 0, 12); add(3, 0, 42); break;
  default: break;
  }
  return b;
}

struct Shells {
  int la, lb;
};

class PairExpansionStl : public ::testing::TestWithParam<Shells> {
protected:
  void SetUp() override { test::init_runtime(16, 4); }
};

TEST_P(PairExpansionStl, KernelsAssembleTheirAccumulatorBlocks) {
  const ShellPair s(1.1, 0.6, {0.1, -0.2, 0.3}, {-0.5, 0.4, 0.9}, GetParam().la, GetParam().lb);
  for (int k = 0; k < kKernels; ++k) {
    // Highest Hermite order above la + lb: the operators already differentiate both shells once,
    // giving 2, and each centre derivative adds one more.
    const int reach = k == kStl || k == kSt ? 2 : k == kStHess ? 4 : 3;
    const int ncomp = ncomp_of(s.la + s.lb + reach) + 2; // two spare entries per block
    const auto out = run(static_cast<Kernel>(k), s, ncomp);
    const auto ref = reference(s, ncomp, layout(static_cast<Kernel>(k)));
    ASSERT_EQ(out.size(), ref.size());
    double scale = 0;
    // The tolerance is relative to the largest reference entry, since small entries arise from
    // cancellation and carry the absolute error of the large ones.
    for (double v : ref) scale = std::max(scale, std::fabs(v));
    for (std::size_t i = 0; i < out.size(); ++i) {
      ASSERT_NEAR(out[i], ref[i], 1e-14 * scale) << "kernel " << k << " at " << i;
      // The last two entries of each block lie beyond the highest order and must be exactly zero,
      // not merely small.
      if (static_cast<int>(i % ncomp) >= ncomp - 2) {
        ASSERT_EQ(out[i], 0.0);
      }
    }
  }
}

// The two-operator kernels are the first blocks of the five-operator ones.
TEST_P(PairExpansionStl, TwoOperatorKernelsAreSubsets) {
  const ShellPair s(0.8, 1.7, {0.0, 0.3, -0.1}, {0.6, -0.2, 0.2}, GetParam().la, GetParam().lb);
  const int np = (2 * s.la + 1) * (2 * s.lb + 1);
  const int n2 = ncomp_of(s.la + s.lb + 2), n3 = ncomp_of(s.la + s.lb + 3),
            n4 = ncomp_of(s.la + s.lb + 4);
  const auto stl = run(kStl, s, n2), st = run(kSt, s, n2);
  const auto stl_grad = run(kStlGrad, s, n3), st_grad = run(kStGrad, s, n3);
  const auto st_hess = run(kStHess, s, n4);
  // The gradient is run again with the Hessian's ncomp, so that both outputs have the same stride
  // and the leading 14 blocks of each pair can be compared entry by entry.
  const auto st_grad4 = run(kStGrad, s, n4);
  for (int q = 0; q < np; ++q) {
    for (int k = 0; k < 2 * n2; ++k) EXPECT_EQ(st[q * 2 * n2 + k], stl[q * 5 * n2 + k]);
    // st_grad: product, gradient product, then operator 0 and 1 derivatives
    // (blocks 5-16 of the five-operator kernel).
    for (int bl = 0; bl < 14; ++bl) {
      // Skips the three cross-product blocks 2 to 4 that only the five-operator kernel has: block
      // 2 maps to 5 and block 13 to 16.
      const int from = bl < 2 ? bl : bl + 3;
      for (int k = 0; k < n3; ++k)
        EXPECT_EQ(st_grad[(q * 14 + bl) * n3 + k], stl_grad[(q * 35 + from) * n3 + k]);
    }
    for (int k = 0; k < 14 * n4; ++k) EXPECT_EQ(st_hess[q * 56 * n4 + k], st_grad4[q * 14 * n4 + k]);
  }
}

INSTANTIATE_TEST_SUITE_P(ShellPairs, PairExpansionStl,
                         ::testing::Values(Shells{0, 0}, Shells{1, 0}, Shells{0, 2}, Shells{2, 1},
                                           Shells{3, 2}));

// Direct evaluation of the five value blocks for two p shells: block 1 is
// sum_k U_k W_k and blocks 2-4 the z, x, y components of U x W, with U the
// derivatives of the second shell's function by its centre B and W those of
// the first shell's function by A.
TEST(PairExpansionStlDirect, OperatorsOfSphericalPFunctions) {
  // This test has no fixture, so it has to set up the runtime itself before anything else.
  test::init_runtime(16, 4);
  const ShellPair s(1.1, 0.6, {0.1, -0.2, 0.3}, {-0.5, 0.4, 0.9}, 1, 1);
  const int ncomp = ncomp_of(4);
  const auto out = run(kStl, s, ncomp);
  const Cart cart;
  const int axis_of_m[3] = {2, 0, 1}; // spherical p: z, x, y, each sqrt(3) times the Cartesian
  // Function of shell (power on axis `ax`), differentiated by its centre along `d` (or not).
  const auto chi = [&](bool first, int m, int d, const std::array<double, 3>& r) {
    double v = std::sqrt(3.0);
    for (int k = 0; k < 3; ++k)
      v *= gaussian_factor(k == axis_of_m[m] ? 1 : 0, k == d ? 1 : 0, r[k], first ? s.A[k] : s.B[k],
                           first ? s.a : s.b);
    return v;
  };
  const std::array<std::array<double, 3>, 3> points = {
      {{0.0, 0.1, 0.5}, {-0.4, 0.3, 0.2}, {0.3, -0.2, 0.9}}};
  for (const auto& r : points) {
    // Order 4 is enough on each axis, because the block's triples have a total order of at most 1
    // + 1 + 2.
    const auto Lx = hermite_gaussians(4, r[0], s.P(0), s.p());
    const auto Ly = hermite_gaussians(4, r[1], s.P(1), s.p());
    const auto Lz = hermite_gaussians(4, r[2], s.P(2), s.p());
    for (int mA = 0; mA < 3; ++mA)
      for (int mB = 0; mB < 3; ++mB) {
        double U[3], W[3];
        for (int k = 0; k < 3; ++k) {
          U[k] = chi(false, mB, k, r);
          W[k] = chi(true, mA, k, r);
        }
        // The cross product takes the second shell's gradient U as its left factor; exchanging the
        // factors would flip the sign of the last three blocks.
        const double expected[5] = {chi(true, mA, -1, r) * chi(false, mB, -1, r),
                                    U[0] * W[0] + U[1] * W[1] + U[2] * W[2],
                                    U[0] * W[1] - W[0] * U[1], U[1] * W[2] - W[1] * U[2],
                                    U[2] * W[0] - W[2] * U[0]};
        for (int bl = 0; bl < 5; ++bl) {
          // Start of one block: for mA = 2, mB = 1, bl = 3 the pair index is 7 and the block index
          // 7 * 5 + 3 = 38.
          const double* v = out.data() + ((mA * 3 + mB) * 5 + bl) * ncomp;
          double sum = 0;
          for (int g = 0; g < ncomp; ++g) {
            const auto t = cart.triple(g);
            sum += v[g] * Lx[t[0]] * Ly[t[1]] * Lz[t[2]];
          }
          EXPECT_NEAR(s.K() * sum, expected[bl], 1e-12) << mA << mB << " block " << bl;
        }
      }
  }
}

} // namespace
}  // namespace pair_expansion_stl_test
} // namespace talvero
