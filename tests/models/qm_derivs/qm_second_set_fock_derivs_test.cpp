// Second-set two-electron derivative Fock matrices of the QM model against
// central differences of the Fock builds over tensors rebuilt at displaced
// geometries: the full packed form against the second-set Coulomb and
// exchange builds, the split form against the cross-set builds over the
// part linear in the second set; both with the exchange-only second
// density, and the translational sum of the derivative matrices; the
// second-set gradient and Hessian kernels against differences of the
// contracted energy and of the gradient, at both tensor levels.
#include "models/qm_derivs/qm_two_electron_derivs.hpp"
#include "models/qm_derivs/qm_two_electron_kernels.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"

#include "qm_set2_tensor_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace qm_second_set_fock_derivs_test {
namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

// Packed index of a symmetric matrix stored as its lower triangle, row after row. The arguments
// may come in either order: pk(2, 1) and pk(1, 2) both give 2 * 3 / 2 + 1 = 4.
i64 pk(i64 i, i64 j) { return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i; }

// Three atoms, so there are nine coordinates; direction c of atom a is coordinate 3 * a + c in
// every derivative array below.
const std::vector<int> Z = {8, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};
// A_X scales exchange and must be the same in the derivative call and in the builds it is compared
// with. H is half the width of the central difference: its truncation error falls as H squared,
// about 1e-8 times a third derivative, which leaves room under the 1e-7 tolerances.
const double A_X = -0.35, H = 1e-4;
// Displaced coordinates (atom, direction) checked by differences.
const int COORDS[][2] = {{0, 1}, {1, 0}, {2, 2}};

// Deterministic packed matrix with no special structure. Different phases give independent P and
// Q, so a kernel that mixed up the two densities would not pass by chance.
Vec symmetric(i64 n, double phase) {
  Vec P(static_cast<std::size_t>(n * (n + 1) / 2));
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j) P[static_cast<std::size_t>(pk(i, j))] = std::sin(phase + 1.3 * i - 0.7 * j * j);
  return P;
}

class QmSecondSetFockDerivs : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmSecondSetFockDerivs, FullFormAgainstCentralDifferences) {
  const qmdata_rec* q = test::qm_second_set_tensor_set();
  // Seven block starts: s[0] to s[3] bound the first-set blocks of the three atoms and s[3] to
  // s[6] their second-set blocks. Hence s[3] is the first-set size and s[6] the size of the
  // combined basis.
  const std::vector<int> s = test::qm_block_starts(q, Z);
  const int n = s[6];
  const i64 len = static_cast<i64>(n) * (n + 1) / 2;
  const Vec P = symmetric(n, 0.4), Q = symmetric(n, 1.9);
  // One packed matrix per coordinate, stored one after another: element e of coordinate k is at k
  // * len + e, the spacing passed as the stride.
  Vec dF(static_cast<std::size_t>(9 * len), 0.0), dG(dF.size(), 0.0);
  qm_fock_deriv_args a;
  a.F = dF.data();
  a.G = dG.data();
  a.P = P.data();
  a.Q = Q.data();
  a.pos = POS.data();
  a.z = Z.data();
  a.q = q;
  a.a = A_X;
  a.stride = len;
  a.natoms = 3;
  qm_fock_deriv_2e_second_set(a);
  // The second-set builds at a geometry.
  auto builds = [&](const Vec& pos, Vec& F, Vec& G) {
    // Only s2, the second-set size at level 2, is used for the allocation; s1 is filled by the
    // call and ignored.
    i64 s1 = 0, s2 = 0;
    qm_block_tensor_sizes(&s1, &s2, s.data(), 3, 2);
    Vec t(static_cast<std::size_t>(s2));
    qm_build_block_tensor_set2(t.data(), pos.data(), Z.data(), q, 3, 2, 1);
    // The Coulomb and exchange builds both add into F, so it has to start from zero; assign also
    // sizes the empty vectors handed in by the caller.
    F.assign(static_cast<std::size_t>(len), 0.0);
    G.assign(static_cast<std::size_t>(len), 0.0);
    qm_fock_coulomb_blocks_set2(F.data(), P.data(), t.data(), s.data(), 3);
    qm_fock_exchange_blocks_set2(F.data(), P.data(), t.data(), s.data(), 3, A_X);
    // G gets exchange from Q and no Coulomb term, matching what the derivative call puts in dG.
    qm_fock_exchange_blocks_set2(G.data(), Q.data(), t.data(), s.data(), 3, A_X);
  };
  // Largest difference seen, checked after the loop so that the comparison cannot pass with both
  // sides zero.
  double largest = 0;
  for (const auto& xc : COORDS) {
    // Flat coordinate index; the three entries of COORDS give 1, 3 and 8, one for each atom and
    // one for each direction.
    const int k = 3 * xc[0] + xc[1];
    Vec up = POS, down = POS, Fu, Gu, Fd, Gd;
    up[static_cast<std::size_t>(k)] += H;
    down[static_cast<std::size_t>(k)] -= H;
    builds(up, Fu, Gu);
    builds(down, Fd, Gd);
    for (i64 e = 0; e < len; ++e) {
      const double fd = (Fu[static_cast<std::size_t>(e)] - Fd[static_cast<std::size_t>(e)]) / (2 * H);
      const double gd = (Gu[static_cast<std::size_t>(e)] - Gd[static_cast<std::size_t>(e)]) / (2 * H);
      EXPECT_NEAR(dF[static_cast<std::size_t>(k * len + e)], fd, 1e-7) << k << " " << e;
      EXPECT_NEAR(dG[static_cast<std::size_t>(k * len + e)], gd, 1e-7) << k << " " << e;
      largest = std::max(largest, std::fabs(fd));
    }
  }
  EXPECT_GT(largest, 0.01);
  // A rigid translation changes nothing: the three atoms' matrices sum to zero.
  for (int c = 0; c < 3; ++c)
    for (i64 e = 0; e < len; ++e) {
      // No finite difference enters here, so the tolerance can be near rounding level, and all
      // elements and directions are covered, not just the sampled coordinates.
      const double sum = dF[static_cast<std::size_t>(c * len + e)] + dF[static_cast<std::size_t>((3 + c) * len + e)] +
                         dF[static_cast<std::size_t>((6 + c) * len + e)];
      EXPECT_NEAR(sum, 0.0, 1e-12);
    }
}

TEST_F(QmSecondSetFockDerivs, SplitFormAgainstTheCrossBuilds) {
  const qmdata_rec* q = test::qm_second_set_tensor_set();
  const std::vector<int> s = test::qm_block_starts(q, Z);
  const int n1 = s[3], n2 = s[6] - s[3];
  // The first-set block is a packed triangle, but the cross block couples two different sets and
  // has no symmetry to exploit, so all n1 * n2 elements are stored.
  const i64 len1 = static_cast<i64>(n1) * (n1 + 1) / 2, lenx = static_cast<i64>(n1) * n2;
  const Vec P = symmetric(n1, 0.2), Q = symmetric(n1, 2.3);
  Vec Px(static_cast<std::size_t>(lenx)), Qx(Px.size());
  for (i64 k = 0; k < lenx; ++k) {
    Px[static_cast<std::size_t>(k)] = std::cos(0.3 + 0.9 * k);
    Qx[static_cast<std::size_t>(k)] = std::sin(1.1 - 0.5 * k);
  }
  Vec dF(static_cast<std::size_t>(9 * len1), 0.0), dG(dF.size(), 0.0);
  Vec dFx(static_cast<std::size_t>(9 * lenx), 0.0), dGx(dFx.size(), 0.0);
  qm_fock_deriv_cross_args a;
  a.first.F = dF.data();
  a.first.G = dG.data();
  a.first.P = P.data();
  a.first.Q = Q.data();
  a.first.pos = POS.data();
  a.first.z = Z.data();
  a.first.q = q;
  a.first.a = A_X;
  // The stride is that of the packed first-set matrices; the cross matrices are read below at a
  // spacing of lenx.
  a.first.stride = len1;
  a.first.natoms = 3;
  a.Fx = dFx.data();
  a.Gx = dGx.data();
  a.Px = Px.data();
  a.Qx = Qx.data();
  qm_fock_deriv_2e_cross(a);
  // First-set and cross blocks of the builds over the linear part.
  auto builds = [&](const Vec& pos, Vec& F, Vec& Fx, Vec& G, Vec& Gx) {
    Vec t(static_cast<std::size_t>(qm_cross_tensor_size(s.data(), 3)));
    qm_build_block_tensor_set2(t.data(), pos.data(), Z.data(), q, 3, 1, 1);
    F.assign(static_cast<std::size_t>(len1), 0.0);
    G.assign(F.size(), 0.0);
    Fx.assign(static_cast<std::size_t>(lenx), 0.0);
    Gx.assign(Fx.size(), 0.0);
    // The linear part of the tensor couples the blocks crosswise: the cross density Px feeds the
    // first-set matrix F, while the first-set density P feeds the cross matrix Fx. G and Gx follow
    // the same pattern with Qx and Q, exchange only.
    qm_fock_coulomb_from_cross(F.data(), Px.data(), t.data(), s.data(), 3);
    qm_fock_exchange_from_cross(F.data(), Px.data(), t.data(), s.data(), 3, A_X);
    qm_fock_coulomb_mixed(Fx.data(), P.data(), t.data(), s.data(), 3);
    qm_fock_exchange_mixed(Fx.data(), P.data(), t.data(), s.data(), 3, A_X);
    qm_fock_exchange_from_cross(G.data(), Qx.data(), t.data(), s.data(), 3, A_X);
    qm_fock_exchange_mixed(Gx.data(), Q.data(), t.data(), s.data(), 3, A_X);
  };
  double largest = 0;
  for (const auto& xc : COORDS) {
    const int k = 3 * xc[0] + xc[1];
    Vec up = POS, down = POS;
    up[static_cast<std::size_t>(k)] += H;
    down[static_cast<std::size_t>(k)] -= H;
    Vec Fu, Fxu, Gu, Gxu, Fd, Fxd, Gd, Gxd;
    builds(up, Fu, Fxu, Gu, Gxu);
    builds(down, Fd, Fxd, Gd, Gxd);
    // Compares one derivative block at the current k with its difference; len is both the element
    // count and the spacing between coordinates, so it must be len1 for first-set blocks and lenx
    // for cross blocks.
    auto check = [&](const Vec& d, const Vec& u, const Vec& w, i64 len) {
      for (i64 e = 0; e < len; ++e) {
        const double fd = (u[static_cast<std::size_t>(e)] - w[static_cast<std::size_t>(e)]) / (2 * H);
        EXPECT_NEAR(d[static_cast<std::size_t>(k * len + e)], fd, 1e-7) << k << " " << e;
        largest = std::max(largest, std::fabs(fd));
      }
    };
    check(dF, Fu, Fd, len1);
    check(dFx, Fxu, Fxd, lenx);
    check(dG, Gu, Gd, len1);
    check(dGx, Gxu, Gxd, lenx);
  }
  EXPECT_GT(largest, 0.01);
}

TEST_F(QmSecondSetFockDerivs, GradientAndHessianKernelsAgainstDifferences) {
  const qmdata_rec* q = test::qm_second_set_tensor_set();
  const std::vector<int> s = test::qm_block_starts(q, Z);
  // Level 1 keeps the part of the tensor linear in the second set, level 2 the larger form used by
  // the full Fock test.
  for (int level : {1, 2}) {
    i64 s1 = 0, s2 = 0;
    qm_block_tensor_sizes(&s1, &s2, s.data(), 3, level);
    Vec W(static_cast<std::size_t>(s2));
    // W stays fixed while the atoms move, so the derivatives of E come from the tensor alone.
    for (i64 k = 0; k < s2; ++k) W[static_cast<std::size_t>(k)] = std::sin(0.37 * k + level);
    // E = sum of W times the tensor at a geometry.
    auto energy = [&](const Vec& pos) {
      Vec t(static_cast<std::size_t>(s2));
      qm_build_block_tensor_set2(t.data(), pos.data(), Z.data(), q, 3, level, 1);
      double e = 0;
      for (i64 k = 0; k < s2; ++k) e += W[static_cast<std::size_t>(k)] * t[static_cast<std::size_t>(k)];
      return e;
    };
    auto gradient = [&](const Vec& pos) {
      Vec g(9, 0.0);
      // The kernel returns the number of tensor elements it walked; equality with s2 shows that it
      // covers the same layout as the builder.
      EXPECT_EQ(qm_grad_2e_second_set(g.data(), W.data(), pos.data(), Z.data(), q, 3, level), s2);
      return g;
    };
    const Vec g = gradient(POS);
    // Packed lower triangle over nine coordinates: 9 * 10 / 2 = 45 elements.
    Vec hess(45, 0.0);
    EXPECT_EQ(qm_hess_2e_second_set(hess.data(), W.data(), POS.data(), Z.data(), q, 3, level), s2);
    double sum[3] = {0, 0, 0};
    for (int k = 0; k < 9; ++k) {
      sum[k % 3] += g[static_cast<std::size_t>(k)];
      Vec up = POS, down = POS;
      up[static_cast<std::size_t>(k)] += H;
      down[static_cast<std::size_t>(k)] -= H;
      EXPECT_NEAR(g[static_cast<std::size_t>(k)], (energy(up) - energy(down)) / (2 * H), 1e-7) << level << " " << k;
      // One pair of displaced gradients yields the whole row k of the Hessian; only j <= k is
      // compared because the storage holds each symmetric pair once.
      const Vec gu = gradient(up), gd = gradient(down);
      for (int j = 0; j <= k; ++j)
        EXPECT_NEAR(hess[static_cast<std::size_t>(pk(k, j))],
                    (gu[static_cast<std::size_t>(j)] - gd[static_cast<std::size_t>(j)]) / (2 * H), 1e-7)
            << level << " " << k << " " << j;
    }
    for (double x : sum) EXPECT_NEAR(x, 0.0, 1e-12);
    // Guards against a gradient that is zero throughout, which would satisfy the translational sum
    // trivially; 3 and 4 are x and y of the second atom.
    EXPECT_GT(std::fabs(g[3]) + std::fabs(g[4]), 1e-3);
  }
}

} // namespace
} // namespace qm_second_set_fock_derivs_test
} // namespace talvero
