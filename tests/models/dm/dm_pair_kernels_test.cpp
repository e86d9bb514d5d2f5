// Coordination numbers and pair multipole descriptors of the DM model:
// every derivative against central differences, zero total force, and the
// descriptor identity |V_l|^2 + S_l = sum over j != k of E_aj,l . E_ak,l.
#include "models/dm/dm_pair_kernels.hpp"
#include "models/dm/dm_params.hpp"
#include "runtime/memory_stack.hpp"

#include "finite_difference.hpp"
#include "mm_term_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace talvero {
namespace dm_pair_kernels_test {
namespace {

const double kOrigin[3] = {0, 0, 0};
const double kR[3] = {0.7, -1.1, 1.6};

// Four atoms: types of lmax 3, 1, -1 (no descriptors) and 0, two named types.
class DmPairKernels : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(8, 2); }
  void SetUp() override {
    r_ = dm_dmdata_alloc(3, 2, 0, 0);
    // The last field is lmax; -1 stands for a type without descriptors, as opposed to 0, which
    // still has one component.
    r_->type[0] = {8, 6, 1, 0, 0, 3};
    r_->type[1] = {1, 1, 0, 0, 0, 1};
    r_->type[2] = {7, 5, 1, 0, 0, -1};
    // Three types give 3 * 4 / 2 = 6 unordered pairs. Index 0 is the steepness and index 2 the
    // midpoint of the first switch.
    for (int p = 0; p < 6; ++p) {
      r_->ob[p][0] = 1.5 + 0.2 * p;
      r_->ob[p][2] = 1.8 + 0.1 * p;
    }
    // Four ordered pairs of named types, each with three groups of four values for l = 0 to 3.
    for (int e = 0; e < 4; ++e)
      for (int l = 0; l < 4; ++l) {
        r_->zb[e][l] = 0.7 - 0.1 * l + 0.05 * e;
        r_->zb[e][4 + l] = 1.1 + 0.15 * l + 0.1 * e;
        r_->zb[e][8 + l] = 1.7 + 0.1 * e - 0.05 * l;
      }
  }
  void TearDown() override { mem(r_, 0, -1); }
  dmdata_rec* r_ = nullptr;
  // An atom with lmax L owns (L + 1)^2 entries of V and L + 1 of S: 16 and 4 for atom 0, then 4
  // and 2 for atoms 1 and 3. Atom 2 owns none, so atom 3 follows atom 1 directly.
  static constexpr int n_ = 4, NV = 16 + 4 + 4, NS = 4 + 2 + 2;
  // Atoms 1 and 3 share a type but not a named type, so they have the same descriptor sizes and
  // different pair parameters.
  const int t_[4] = {0, 1, 2, 1}, b_[4] = {0, 1, 1, 0};
  const std::vector<double> R0_ = {0.1, -0.2, 0.3, 1.9, 0.4, -0.1, 0.6, 1.8, 1.2,
                                   -1.2, 0.9, -0.6};
  // Unpacks the lower triangle of the 12 x 12 Hessian, 78 entries, into the full square that the
  // difference helper returns.
  std::vector<double> full(const std::vector<double>& H) const {
    const int N = 3 * n_;
    std::vector<double> F(N * N);
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) F[i * N + j] = test::packed_at(H, i, j);
    return F;
  }
};

TEST_F(DmPairKernels, CoordinationDerivatives) {
  const std::vector<double> w = {0.4, -1.1, 0.7, 1.3};
  // A null second argument asks for the values alone.
  auto cn = [&](const std::vector<double>& R) {
    std::vector<double> c(n_, 0.0);
    dm_coord_numbers(c.data(), nullptr, R.data(), t_, r_, n_);
    return c;
  };
  auto energy = [&](const std::vector<double>& R) {
    const std::vector<double> c = cn(R);
    return std::vector<double>{std::inner_product(c.begin(), c.end(), w.begin(), 0.0)};
  };
  auto grad = [&](const std::vector<double>& R) {
    std::vector<double> G(3 * n_, 0.0);
    dm_coord_gradient(G.data(), w.data(), R.data(), t_, r_, n_);
    return G;
  };
  std::vector<double> c(n_, 0.0), D(3 * n_ * n_, 0.0), H(78, 0.0);
  dm_coord_numbers(c.data(), D.data(), R0_.data(), t_, r_, n_);
  dm_coord_hessian(H.data(), w.data(), R0_.data(), t_, r_, n_);
  // Exact equality is intended: asking for the derivatives must not change the values.
  EXPECT_EQ(c, cn(R0_));
  const double tol = 1e-7;
  test::mm_expect_close(D, test::mm_fd_jacobian_rows(cn, R0_), tol, "dc/dR");
  test::mm_expect_close(grad(R0_), test::mm_fd_jacobian_rows(energy, R0_), tol, "cn grad");
  test::mm_expect_close(full(H), test::mm_fd_jacobian_rows(grad, R0_), tol, "cn hess");
  const std::vector<double> G = grad(R0_);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(G[k] + G[3 + k] + G[6 + k] + G[9 + k], 0.0, 1e-13);
  // Two atoms share one switch value.
  std::vector<double> c2(2, 0.0);
  dm_coord_numbers(c2.data(), nullptr, R0_.data(), t_, r_, 2);
  // A pair adds the same switch value to both of its atoms, so with two atoms the numbers agree to
  // the last bit.
  EXPECT_EQ(c2[0], c2[1]);
  EXPECT_GT(c2[0], 0.0);
}

TEST_F(DmPairKernels, DescriptorBlockAgainstDifferences) {
  for (int L = 0; L <= 3; ++L) {
    // The block holds all ranks from 0 to L together, 1 + 3 + 5 + 7 = 16 entries for L = 3.
    const int w = (L + 1) * (L + 1);
    test::expect_vector_set_derivatives(
        [&](double* o, const double* d, int k) {
          dm_pair_mpole_block(o, d, kOrigin, r_->zb[1], L, k);
        },
        kR, {w, 1, w}, 1e-7);
  }
  // L = -1 means an empty block, and the 5 must survive the call to prove that nothing is written.
  double E[1] = {5.0};
  dm_pair_mpole_block(E, kR, kOrigin, r_->zb[1], -1, 0);
  EXPECT_EQ(E[0], 5.0);
}

TEST_F(DmPairKernels, DescriptorsAgainstDifferences) {
  // U and W play the part of the energy's derivatives with respect to V and S. Fixed weights turn
  // the descriptors into one scalar whose gradient and Hessian can be differenced.
  std::vector<double> U(NV), W(NS);
  for (int i = 0; i < NV; ++i) U[i] = std::sin(0.8 * i + 0.3);
  for (int i = 0; i < NS; ++i) W[i] = 0.5 * std::cos(1.1 * i);
  auto vs = [&](const std::vector<double>& R, bool want_s) {
    std::vector<double> V(NV, 0.0), S(NS, 0.0);
    dm_pair_mpole_energy(V.data(), S.data(), nullptr, nullptr, R.data(), t_, b_, r_, n_);
    return want_s ? S : V;
  };
  auto energy = [&](const std::vector<double>& R) {
    const std::vector<double> V = vs(R, false), S = vs(R, true);
    return std::vector<double>{std::inner_product(V.begin(), V.end(), U.begin(), 0.0) +
                               std::inner_product(S.begin(), S.end(), W.begin(), 0.0)};
  };
  auto grad = [&](const std::vector<double>& R) {
    std::vector<double> G(3 * n_, 0.0);
    dm_pair_mpole_grad(G.data(), U.data(), W.data(), R.data(), t_, b_, r_, n_);
    return G;
  };
  std::vector<double> V(NV, 0.0), S(NS, 0.0), DV(3 * n_ * NV, 0.0), DS(3 * n_ * NS, 0.0),
      H(78, 0.0);
  dm_pair_mpole_energy(V.data(), S.data(), DV.data(), DS.data(), R0_.data(), t_, b_, r_, n_);
  dm_pair_mpole_hess(H.data(), U.data(), W.data(), R0_.data(), t_, b_, r_, n_);
  const double tol = 1e-7;
  test::mm_expect_close(DV, test::mm_fd_jacobian_rows([&](const std::vector<double>& R) {
                          return vs(R, false);
                        }, R0_), tol, "dV/dR");
  test::mm_expect_close(DS, test::mm_fd_jacobian_rows([&](const std::vector<double>& R) {
                          return vs(R, true);
                        }, R0_), tol, "dS/dR");
  test::mm_expect_close(grad(R0_), test::mm_fd_jacobian_rows(energy, R0_), tol, "grad");
  test::mm_expect_close(full(H), test::mm_fd_jacobian_rows(grad, R0_), tol, "hess");
  // Zero total force; the atom without descriptors feels none.
  const std::vector<double> G = grad(R0_);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(G[k] + G[3 + k] + G[6 + k] + G[9 + k], 0.0, 1e-13);
  // Exact zero, not a tolerance: atom 2 has no descriptors and must also leave those of its
  // neighbours untouched.
  EXPECT_EQ(G[6] * G[6] + G[7] * G[7] + G[8] * G[8], 0.0);
  // Identity of atom 0 (rank 3) from its pair blocks with atoms 1 and 3.
  double E1[16], E3[16];
  // The zb index is atom 0's named type plus twice the partner's, which gives entry 2 for atom 1
  // and entry 0 for atom 3.
  dm_pair_mpole_block(E1, R0_.data(), R0_.data() + 3, r_->zb[0 + 2 * 1], 3, 0);
  dm_pair_mpole_block(E3, R0_.data(), R0_.data() + 9, r_->zb[0 + 2 * 0], 3, 0);
  // With two partners V is E1 + E3 and S removes |E1|^2 + |E3|^2, which leaves the cross term 2 E1
  // . E3. Atom 2 does not enter.
  for (int l = 0; l <= 3; ++l) {
    double vv = 0, cross = 0;
    // Rank l occupies entries l^2 to (l + 1)^2 - 1, for example 4 to 8 for l = 2.
    for (int i = l * l; i < (l + 1) * (l + 1); ++i) vv += V[i] * V[i], cross += 2 * E1[i] * E3[i];
    EXPECT_NEAR(vv + S[l], cross, 1e-13) << l;
  }
}

// Bond-direction kernels: R-derivatives against differences of the values
// (a in z, x, y order, R Cartesian), a-derivatives likewise, the parallel
// case and the starting bond parameters.
TEST(DmDirectionKernels, DerivativesAgainstDifferences) {
  const std::vector<double> a = {0.4, -0.7, 1.1}, b = {-0.3, 0.9, 0.5}, R0 = {0.7, -1.1, 1.6};
  const double tol = 1e-8;
  auto packed_full = [](const double* S) {
    std::vector<double> F(9);
    // Row and column of each packed element in the order 00, 10, 11, 20, 21, 22; both mirror
    // positions are filled.
    const int I[6] = {0, 1, 1, 2, 2, 2}, J[6] = {0, 0, 1, 0, 1, 2};
    for (int k = 0; k < 6; ++k) F[I[k] * 3 + J[k]] = F[J[k] * 3 + I[k]] = S[k];
    return F;
  };
  // (a.u)^2 and 2 (a.u)(b.u) as functions of R = R1 - 0.
  auto sq = [&](const std::vector<double>& R) {
    double v;
    dm_dir_sq_value(&v, a.data(), R.data(), kOrigin);
    return std::vector<double>{v};
  };
  auto sq_g = [&](const std::vector<double>& R) {
    std::vector<double> g(3);
    dm_dir_sq_grad(g.data(), a.data(), R.data(), kOrigin);
    return g;
  };
  auto pair = [&](const std::vector<double>& R) {
    double v;
    dm_dir_pair_value(&v, a.data(), b.data(), R.data(), kOrigin);
    return std::vector<double>{v};
  };
  auto pair_g = [&](const std::vector<double>& R) {
    std::vector<double> g(3);
    dm_dir_pair_grad(g.data(), a.data(), b.data(), R.data(), kOrigin);
    return g;
  };
  double S[6], P[6] = {};
  dm_dir_sq_hess(S, a.data(), R0.data(), kOrigin);
  // This routine adds into its output with a factor, so P has to start at zero, whereas S above is
  // passed uninitialised and must be written in full.
  dm_dir_pair_hess_add(1.0, P, a.data(), b.data(), R0.data(), kOrigin);
  test::mm_expect_close(sq_g(R0), test::mm_fd_jacobian_rows(sq, R0), tol, "sq grad");
  test::mm_expect_close(packed_full(S), test::mm_fd_jacobian_rows(sq_g, R0), tol, "sq hess");
  test::mm_expect_close(pair_g(R0), test::mm_fd_jacobian_rows(pair, R0), tol, "pair grad");
  test::mm_expect_close(packed_full(P), test::mm_fd_jacobian_rows(pair_g, R0), tol, "pair hess");
  // Over a: gradient, the mixed block and the second derivatives.
  const double s = 0.7;
  auto sq_a = [&](const std::vector<double>& av) {
    double v;
    dm_dir_sq_value(&v, av.data(), R0.data(), kOrigin);
    return std::vector<double>{s * v};
  };
  auto ga = [&](const std::vector<double>& av) {
    std::vector<double> g(3, 0.0);
    dm_dir_sq_grad_add(s, g.data(), av.data(), R0.data(), kOrigin);
    return g;
  };
  // The derivative over a is taken here as a function of R. Differencing it gives rows over
  // Cartesian R and columns over the components of a in z, x, y order, the layout expected of M.
  auto ga_of_R = [&](const std::vector<double>& R) {
    std::vector<double> g(3, 0.0);
    dm_dir_sq_grad_add_b(s, g.data(), a.data(), R.data(), kOrigin);
    return g;
  };
  std::vector<double> M(9, 0.0), U(6);
  dm_dir_sq_hess_add(s, M.data(), a.data(), R0.data(), kOrigin);
  // No a is needed: the value is quadratic in a, so its second derivative depends on the bond
  // alone.
  dm_dir_unit_hess(s, U.data(), nullptr, R0.data(), kOrigin);
  test::mm_expect_close(ga(a), test::mm_fd_jacobian_rows(sq_a, a), tol, "a grad");
  test::mm_expect_close(M, test::mm_fd_jacobian_rows(ga_of_R, R0), tol, "mixed");
  test::mm_expect_close(packed_full(U.data()), test::mm_fd_jacobian_rows(ga, a), tol, "a hess");
  // Parallel to the bond: (a.u)^2 = |a|^2 and no force.
  const double ap[3] = {R0[2], R0[0], R0[1]};
  double v, g[3];
  dm_dir_sq_value(&v, ap, R0.data(), kOrigin);
  dm_dir_sq_grad(g, ap, R0.data(), kOrigin);
  EXPECT_NEAR(v, 2 * (R0[0] * R0[0] + R0[1] * R0[1] + R0[2] * R0[2]), 1e-13);
  for (double gi : g) EXPECT_NEAR(gi, 0.0, 1e-14);
  // Products at zero step direction.
  const double ca[4] = {1.5, a[0], a[1], a[2]}, zero[4] = {0, 0, 0, 0};
  double out[6];
  // The first entry of each four-vector is a scalar and the other three are a direction. With a
  // zero step just the products of ca with itself can remain.
  dm_dir_products(out, ca, zero, R0.data(), kOrigin);
  // The scalar part is 1.5 * 1.5 = 2.25, which is exact in binary.
  EXPECT_EQ(out[0], 2.25);
  EXPECT_EQ(out[1], 0.0);
  EXPECT_EQ(out[2], 0.0);
  EXPECT_EQ(out[3], sq_a(a)[0] / s);
  EXPECT_EQ(out[4], 0.0);
  EXPECT_EQ(out[5], 0.0);
}

TEST(DmDirectionKernels, BondPairFeatures) {
  // Atoms: p, s, p. Pairs (1,0) s-p, (2,0) p-p, (2,1) s-p.
  const int sp[3] = {1, 0, 1};
  const double R[9] = {0, 0, 0, 1, 0, 0, 0, 0, 2};
  // One value per pair and channel: 4 for (1,0), 9 and 8 for the two channels of (2,0), and 16 for
  // (2,1).
  const double v[4] = {4.0, 9.0, 8.0, 16.0};
  const double x = 1.0471975511965976;
  double out[10];
  dm_bond_pair_features(out, v, R, sp, 3, 1, x);
  // p-p vector: sqrt(8/2) times the unit vector from atom 2 to atom 0, (0, 0, -1) in z, x, y.
  const double ref[10] = {2, x, 3, x, x, -2, 0, 0, 4, x};
  for (int i = 0; i < 10; ++i) EXPECT_NEAR(out[i], ref[i], 1e-15) << i;
  double lean[6];
  // With the flag at 0 the four x entries are left out and the rest closes up, which leaves 1 + 4
  // + 1 = 6 values in the same order.
  dm_bond_pair_features(lean, v, R, sp, 3, 0, x);
  const double ref0[6] = {2, 3, -2, 0, 0, 4};
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(lean[i], ref0[i], 1e-15) << i;
}

} // namespace
}  // namespace dm_pair_kernels_test
} // namespace talvero
