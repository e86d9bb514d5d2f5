// Multipole terms of the DM model: closed forms of the damped and bump
// blocks, finite differences of the radial factors, the pair blocks and the
// gradients of the environment field, charge-moment and moment-moment
// energies, and zero total force.
#include "models/dm/dm_moment_terms.hpp"
#include "models/dm/dm_mpole_tensor.hpp"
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
namespace dm_moment_terms_test {
namespace {

// With the partner at the origin the first position is itself the difference vector, so
// differencing a pair function over d gives its derivatives with respect to the first atom.
const double kOrigin[3] = {0, 0, 0};
const double kR[3] = {0.7, -1.1, 1.6};
const double kSqrt3 = std::sqrt(3.0);

TEST(DmMomentBlocks, RadialFactorsAndBlocksAgainstDifferences) {
  struct Case {
    const char* name;
    int kind, la, lb;
    double b, r0;
  };
  // The columns after the name are kind, la, lb, b and r0. Kind 1 is run with r0 = 0, kind 3 takes
  // both a steepness and a centre, and kind 2 is a plain power that runs with both parameters at
  // zero. The mixed ranks matter because la and lb reach the radial factor as their sum but the
  // block separately.
  const Case cases[] = {{"damped 1-0", 1, 1, 0, 1.3, 0.0},  {"damped 2-1", 1, 2, 1, 0.9, 0.0},
                        {"damped 3-3", 1, 3, 3, 1.7, 0.0},  {"bump 1-0", 3, 1, 0, 1.4, 1.8},
                        {"bump 3-0", 3, 3, 0, 0.8, 2.5},    {"power 2-0", 2, 2, 0, 0.0, 0.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::expect_vector_set_derivatives(
        [&](double* o, const double* d, int n) {
          dm_damping_radial(o, d, c.kind, c.la + c.lb, n, c.b, c.r0);
        },
        kR, {1, 0, 1}, 1e-8);
    // A block holds (2 la + 1)(2 lb + 1) entries, for example 5 * 3 = 15 for ranks 2 and 1, and
    // each value or derivative component is a full set of S entries.
    const int S = (2 * c.la + 1) * (2 * c.lb + 1);
    test::expect_vector_set_derivatives(
        [&](double* o, const double* d, int n) {
          dm_pair_tensor_block(o, d, kOrigin, c.kind, c.la, c.lb, c.b, c.r0, n);
        },
        kR, {S, 1, S}, 1e-7);
  }
  // Kind 2 with n = 1: r^2, gradient 2d, Hessian 2I.
  double f[10];
  // The third argument is the kind, the fourth the power n of r^2 and the fifth the derivative
  // order, so order 2 fills one value, three gradient and six Hessian entries.
  dm_damping_radial(f, kR, 2, 1, 2, 0.0, 0.0);
  // 0.49 + 1.21 + 2.56 = 4.26. The Hessian is stored as xx, xy, yy, xz, yz, zz, which puts the
  // three diagonal 2s at indexes 4, 6 and 9.
  const double ref[10] = {4.26, 1.4, -2.2, 3.2, 2, 0, 2, 0, 0, 2};
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(f[k], ref[k], 1e-14) << k;
}

TEST(DmMomentBlocks, ClosedForms) {
  const double z2[3] = {0, 0, 2};
  // Strong damping leaves the dipole-dipole tensor, diag(-0.75, 0.375, 0.375).
  double blk[9];
  // With b = 40 at distance 2 the departure from the undamped tensor is far below the 1e-14
  // tolerance.
  dm_pair_tensor_block(blk, z2, kOrigin, 1, 1, 1, 40.0, 0.0, 0);
  // Components run z, x, y, so the element along the bond comes first: across the bond it is 3 /
  // r^3 = 3 / 8 = 0.375, and along it -2 times that. The matrix is symmetric, so this case alone
  // can't tell rows from columns.
  const double t11[9] = {-0.75, 0, 0, 0, 0.375, 0, 0, 0, 0.375};
  for (int k = 0; k < 9; ++k) EXPECT_NEAR(blk[k], t11[k], 1e-14) << k;
  // At r = rho the bump is 1 and the rank-1 vector is -sqrt(3) times the
  // unit vector in the order z, x, y.
  double e[18] = {};
  const double d[3] = {0.6, -1.2, 0.9};
  const double r = std::sqrt(0.36 + 1.44 + 0.81);
  // For rank 1 the steepness is at index 12 and the centre at 15. The weight at index 9 stays
  // zero, yet the vector below is not zero: dm_field_bump_vector leaves the weight to its caller.
  e[12] = 1.9, e[15] = r;
  double v[3];
  dm_field_bump_vector(v, d, kOrigin, e, 1, 0);
  // The length of the vector is sqrt(3) whatever the distance, with no falloff of its own. Here r
  // = sqrt(2.61), about 1.6155, so the z entry is -1.7321 * 0.9 / 1.6155, about -0.965.
  EXPECT_NEAR(v[0], -kSqrt3 * d[2] / r, 1e-14);
  EXPECT_NEAR(v[1], -kSqrt3 * d[0] / r, 1e-14);
  EXPECT_NEAR(v[2], -kSqrt3 * d[1] / r, 1e-14);
}

// Three atoms of ranks 2, 0 and 1 with two named types whose "vb" entries
// differ in both orders; every coefficient nonzero, the self column too.
class DmMomentTerms : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(8, 2); }
  void SetUp() override {
    // Three types and two named types. The named types give 2 * 2 = 4 ordered pair entries in vb,
    // found at own type + 2 * partner type.
    r_ = dm_dmdata_alloc(3, 2, 0, 0);
    // The fifth field is the highest moment rank of the type and the last one its lmax;
    // SelfBlockHelpers sets lmax again for the za part.
    r_->type[0] = {8, 6, 1, 0, 2, 0};
    r_->type[1] = {1, 1, 0, 0, 0, 0};
    r_->type[2] = {7, 5, 1, 0, 1, 0};
    const double ua_a[3] = {1.2, 0.9, 1.5};
    for (int t = 0; t < 3; ++t) {
      r_->ua[t][2] = ua_a[t];
      for (int l = 0; l < 3; ++l) {
        // Per rank l + 1 the type holds three groups: the constant part of the self block, its
        // slope with the atom's charge, and the damping parameter of the moment. The damping
        // parameter of the charge is ua[t][2].
        r_->va[t][l] = 0.8 + 0.1 * l + 0.05 * t;
        r_->va[t][3 + l] = 0.3 - 0.07 * l;
        r_->va[t][6 + l] = 1.1 + 0.2 * l + 0.15 * t;
      }
    }
    for (int e = 0; e < 4; ++e)
      for (int l = 0; l < 3; ++l) {
        // Indexes 9 to 11 weight the bumps in the self column of U, 12 to 14 are their steepnesses
        // and 15 to 17 their centres. Each group has one value per rank, and the shift with e
        // makes a swap of own and partner type show up as a wrong number.
        double* v = r_->vb[e];
        v[l] = 0.4 - 0.1 * l + 0.05 * e;
        v[3 + l] = 0.2 + 0.03 * e;
        v[6 + l] = -0.3 + 0.04 * l;
        v[9 + l] = 0.5 + 0.1 * e - 0.05 * l;
        v[12 + l] = 1.0 + 0.2 * l + 0.1 * e;
        v[15 + l] = 1.6 + 0.1 * e;
      }
  }
  void TearDown() override { mem(r_, 0, -1); }
  dmdata_rec* r_ = nullptr;
  // Moments start at rank 1, so an atom of rank L has L(L + 2) components: 8 for atom 0, none for
  // atom 1 and 3 for atom 2, which makes 11. Atom 2 therefore starts at offset 8.
  const int n_ = 3, M_ = 11;
  // Atoms 1 and 2 have different types but share named type 1. Pairs between them use vb[3] in
  // both directions, while pairs with atom 0 use vb[1] or vb[2] depending on which atom owns the
  // entry.
  const int tix_[3] = {0, 1, 2}, nix_[3] = {0, 1, 1};
  const std::vector<double> R0_ = {0.1, -0.2, 0.3, 1.9, 0.4, -0.1, 0.6, 1.8, 1.2};
  const std::vector<double> x_ = {0.3, -0.5, 0.2};
  std::vector<double> m_ = [] {
    std::vector<double> m(11);
    for (int i = 0; i < 11; ++i) m[i] = std::sin(1.3 * i + 0.4);
    return m;
  }();
};

TEST_F(DmMomentTerms, SmallTables) {
  dmdata_rec* r = dm_dmdata_alloc(1, 0, 0, 0);
  r->type[0] = {8, 6, 1, 0, 2, 0};
  r->va[0][0] = 1, r->va[0][1] = 2, r->va[0][3] = 0.5, r->va[0][4] = 0.25;
  const int tix[1] = {0}, k[1] = {2};
  const double x[1] = {2.0};
  // Rank 2 has 8 components, hence 8 * 9 / 2 = 36 packed entries. The fill of -1 shows that the
  // routine writes the zeros off the diagonal itself.
  std::vector<double> Q(36, -1.0);
  dm_moment_self_blocks(Q.data(), x, tix, r, 1);
  // Constant plus slope times charge: 1 + 0.5 * 2 = 2 for the three rank-1 components and 2 + 0.25
  // * 2 = 2.5 for the five of rank 2.
  const double diag[8] = {2, 2, 2, 2.5, 2.5, 2.5, 2.5, 2.5};
  double off_sum = 0;
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j <= i; ++j)
      if (i == j) EXPECT_EQ(Q[i * (i + 1) / 2 + j], diag[i]);
      else off_sum += std::fabs(Q[i * (i + 1) / 2 + j]);
  EXPECT_EQ(off_sum, 0.0);
  mem(r, 0, -1);
  std::vector<double> Dp(24, 7.0);
  dm_dipole_matrix(Dp.data(), k, 1);
  for (int c = 0; c < 3; ++c)
    for (int j = 0; j < 8; ++j) {
      // Row c is Cartesian x, y, z while rank-1 components run z, x, y, so x maps to column 1, y
      // to 2 and z to 0. The rank-2 columns 3 to 7 must be zero.
      const int hot = c == 0 ? 1 : c == 1 ? 2 : 0;
      EXPECT_EQ(Dp[c * 8 + j], j == hot ? -kSqrt3 : 0.0) << c << " " << j;
    }
  const double G[6] = {1, 2, 3, 4, 5, 6};
  double Y[6];
  dm_grad_to_components(Y, G, 2);
  // The sign flips and the layout turns from atom by atom to all x, then all y, then all z: the x
  // entries 1 and 4 of the two atoms come first as -1 and -4.
  const double Yref[6] = {-1, -4, -2, -5, -3, -6};
  for (int i = 0; i < 6; ++i) EXPECT_EQ(Y[i], Yref[i]);
}

TEST_F(DmMomentTerms, GradientsAgainstDifferences) {
  // The field is contracted with fixed moments to get one scalar, which can then be differenced
  // over the coordinates or over the charges.
  auto energy_h = [&](const std::vector<double>& R, const std::vector<double>& x) {
    std::vector<double> h(M_);
    dm_env_field(h.data(), x.data(), R.data(), tix_, nix_, r_, n_);
    return std::inner_product(h.begin(), h.end(), m_.begin(), 0.0);
  };
  auto energy_u = [&](const std::vector<double>& R) {
    std::vector<double> U(M_ * n_, 0.0);
    dm_charge_moment_matrix(U.data(), R.data(), tix_, nix_, r_, n_);
    double e = 0;
    // U is column major with one column per charge and one row per moment component.
    for (int c = 0; c < n_; ++c)
      for (int i = 0; i < M_; ++i) e += m_[i] * U[i + c * M_] * x_[c];
    return std::vector<double>{e};
  };
  auto energy_p = [&](const std::vector<double>& R) {
    std::vector<double> P(M_ * (M_ + 1) / 2);
    dm_moment_moment_matrix(P.data(), R.data(), tix_, r_, n_);
    double e = 0;
    // The sum runs over the full square, so each off-diagonal packed element enters twice; the
    // factor 0.5 brings that back to one count per pair.
    for (int i = 0; i < M_; ++i)
      for (int j = 0; j < M_; ++j) e += 0.5 * m_[i] * test::packed_at(P, i, j) * m_[j];
    return std::vector<double>{e};
  };
  std::vector<double> Gh(9, 0.0), gx(3, 0.0), Gu(9, 0.0), Gp(9, 0.0);
  // One call returns both derivatives of h . m: Gh over the coordinates at fixed charges, and gx
  // over the charges at fixed coordinates.
  dm_env_field_grad(Gh.data(), gx.data(), m_.data(), x_.data(), R0_.data(), tix_, nix_, r_, n_);
  dm_charge_moment_grad(Gu.data(), x_.data(), m_.data(), R0_.data(), tix_, nix_, r_, n_);
  dm_moment_moment_grad(Gp.data(), m_.data(), R0_.data(), tix_, r_, n_);
  const double tol = 1e-7;
  test::mm_expect_close(
      Gh,
      test::mm_fd_jacobian_rows(
          [&](const std::vector<double>& R) { return std::vector<double>{energy_h(R, x_)}; }, R0_),
      tol, "field grad");
  test::mm_expect_close(
      gx,
      test::mm_fd_jacobian_rows(
          [&](const std::vector<double>& x) { return std::vector<double>{energy_h(R0_, x)}; },
          x_),
      tol, "field charge grad");
  test::mm_expect_close(Gu, test::mm_fd_jacobian_rows(energy_u, R0_), tol, "charge-moment grad");
  test::mm_expect_close(Gp, test::mm_fd_jacobian_rows(energy_p, R0_), tol, "moment-moment grad");
  // A gradient that vanished would agree with differences of a vanishing energy, so the
  // comparisons above count only if the results are not zero.
  for (const auto* G : {&Gh, &Gu, &Gp})
    EXPECT_GT(std::inner_product(G->begin(), G->end(), G->begin(), 0.0), 1e-6);
  EXPECT_GT(std::fabs(gx[0]) + std::fabs(gx[1]) + std::fabs(gx[2]), 1e-4);
  // The terms depend on position differences alone, so for each Cartesian direction the gradients
  // of the three atoms must cancel.
  for (const auto* G : {&Gh, &Gu, &Gp})
    for (int c = 0; c < 3; ++c) EXPECT_NEAR((*G)[c] + (*G)[3 + c] + (*G)[6 + c], 0.0, 1e-13);
}

// Hessians and coordinate-derivative rows against differences of the
// gradients, potentials and fields; the field's rows with the charges
// following the coordinates linearly, x(R) = x0 + D^T (R - R0).
TEST_F(DmMomentTerms, HessiansAgainstDifferences) {
  const int N3 = 3 * n_;
  // Row i belongs to a coordinate and column c to a charge: D[i * n_ + c] is the derivative of
  // charge c with respect to coordinate i.
  std::vector<double> D(N3 * n_);
  for (int i = 0; i < N3 * n_; ++i) D[i] = 0.05 * std::cos(0.7 * i + 0.2);
  // The relation is linear and returns x_ exactly at R0_, so its derivative is D and differencing
  // through it adds no curvature of the charges.
  auto x_of = [&](const std::vector<double>& R) {
    std::vector<double> x = x_;
    for (int i = 0; i < N3; ++i)
      for (int c = 0; c < n_; ++c) x[c] += D[i * n_ + c] * (R[i] - R0_[i]);
    return x;
  };
  auto full = [&](const std::vector<double>& H) {
    std::vector<double> F(N3 * N3);
    for (int i = 0; i < N3; ++i)
      for (int j = 0; j < N3; ++j) F[i * N3 + j] = test::packed_at(H, i, j);
    return F;
  };
  // Derivative rows are 3n x K row major; the differences come back the same way.
  auto matrix_u = [&](const std::vector<double>& R) {
    std::vector<double> U(M_ * n_, 0.0);
    dm_charge_moment_matrix(U.data(), R.data(), tix_, nix_, r_, n_);
    return U;
  };
  auto ut_m = [&](const std::vector<double>& R) {
    const std::vector<double> U = matrix_u(R);
    std::vector<double> v(n_, 0.0);
    for (int c = 0; c < n_; ++c)
      for (int i = 0; i < M_; ++i) v[c] += U[i + c * M_] * m_[i];
    return v;
  };
  auto u_x = [&](const std::vector<double>& R) {
    const std::vector<double> U = matrix_u(R);
    std::vector<double> v(M_, 0.0);
    for (int c = 0; c < n_; ++c)
      for (int i = 0; i < M_; ++i) v[i] += U[i + c * M_] * x_[c];
    return v;
  };
  auto p_m = [&](const std::vector<double>& R) {
    std::vector<double> P(M_ * (M_ + 1) / 2), v(M_, 0.0);
    dm_moment_moment_matrix(P.data(), R.data(), tix_, r_, n_);
    for (int i = 0; i < M_; ++i)
      for (int j = 0; j < M_; ++j) v[i] += test::packed_at(P, i, j) * m_[j];
    return v;
  };
  // This is the one function in the test whose charges move with the coordinates. Its differences
  // therefore contain the explicit derivative of the field plus D times its charge derivative, and
  // Qh must hold both.
  auto field = [&](const std::vector<double>& R) {
    std::vector<double> h(M_);
    const std::vector<double> x = x_of(R);
    dm_env_field(h.data(), x.data(), R.data(), tix_, nix_, r_, n_);
    return h;
  };
  // The charges stay at x_ here, so Qxh is the explicit coordinate derivative of gx, without a
  // chain term through D.
  auto field_gx = [&](const std::vector<double>& R) {
    std::vector<double> G(N3, 0.0), gx(n_, 0.0);
    dm_env_field_grad(G.data(), gx.data(), m_.data(), x_.data(), R.data(), tix_, nix_, r_, n_);
    return gx;
  };
  auto grad = [&](int which) {
    // The selector is captured by value because the parameter no longer exists when the returned
    // function is called. The other captures live until the end of the test.
    return [&, which](const std::vector<double>& R) {
      std::vector<double> G(N3, 0.0), gx(n_, 0.0);
      // The charges are fixed in this gradient as well, so Hh is compared as a Hessian at constant
      // charges even though the call that builds it also receives D.
      if (which == 0)
        dm_env_field_grad(G.data(), gx.data(), m_.data(), x_.data(), R.data(), tix_, nix_, r_,
                          n_);
      else if (which == 1)
        dm_charge_moment_grad(G.data(), x_.data(), m_.data(), R.data(), tix_, nix_, r_, n_);
      else
        dm_moment_moment_grad(G.data(), m_.data(), R.data(), tix_, r_, n_);
      return G;
    };
  };
  const int NH = N3 * (N3 + 1) / 2;
  std::vector<double> Hh(NH, 0.0), Hu(NH, 0.0), Hp(NH, 0.0);
  // Rows that differentiate a quantity on moment components are 9 x 11, and rows for a quantity on
  // charges are 9 x 3.
  std::vector<double> Qh(N3 * M_, 0.0), Qxh(N3 * n_, 0.0), Qx(N3 * n_, 0.0), Qm(N3 * M_, 0.0),
      Qp(N3 * M_, 0.0);
  dm_env_field_hess(Hh.data(), Qh.data(), Qxh.data(), m_.data(), x_.data(), D.data(), R0_.data(),
                    tix_, nix_, r_, n_);
  dm_charge_moment_hess(Hu.data(), Qx.data(), Qm.data(), x_.data(), m_.data(), R0_.data(), tix_,
                        nix_, r_, n_);
  dm_moment_moment_hess(Hp.data(), Qp.data(), m_.data(), R0_.data(), tix_, r_, n_);
  for (const auto* A : {&Hh, &Hu, &Hp, &Qh, &Qxh, &Qx, &Qm, &Qp})
    EXPECT_GT(std::inner_product(A->begin(), A->end(), A->begin(), 0.0), 1e-6);
  const double tol = 1e-7;
  test::mm_expect_close(full(Hh), test::mm_fd_jacobian_rows(grad(0), R0_), tol, "field hess");
  test::mm_expect_close(full(Hu), test::mm_fd_jacobian_rows(grad(1), R0_), tol, "U hess");
  test::mm_expect_close(full(Hp), test::mm_fd_jacobian_rows(grad(2), R0_), tol, "P hess");
  test::mm_expect_close(Qh, test::mm_fd_jacobian_rows(field, R0_), tol, "field rows");
  test::mm_expect_close(Qxh, test::mm_fd_jacobian_rows(field_gx, R0_), tol, "field x rows");
  test::mm_expect_close(Qx, test::mm_fd_jacobian_rows(ut_m, R0_), tol, "U^T m rows");
  test::mm_expect_close(Qm, test::mm_fd_jacobian_rows(u_x, R0_), tol, "U x rows");
  test::mm_expect_close(Qp, test::mm_fd_jacobian_rows(p_m, R0_), tol, "P m rows");
}

// Self-block helpers: the charge derivative of <Q, W> against differences,
// the coordinate rows of Q m with x(R) = x0 + D^T (R - R0), the assembled
// blocks against a dense sum, and the za expansion as the transpose of the
// contraction.
TEST_F(DmMomentTerms, SelfBlockHelpers) {
  // These are packed lower triangles laid end to end: 8 * 9 / 2 = 36 for atom 0, nothing for the
  // rank-0 atom and 3 * 4 / 2 = 6 for atom 2, which starts at 36.
  const int k[3] = {2, 0, 1}, NB = 36 + 0 + 6, N3 = 9;
  std::vector<double> W(NB);
  for (int i = 0; i < NB; ++i) W[i] = 0.3 * std::sin(0.9 * i + 0.1);
  // The dot product runs over the packed entries, so an off-diagonal weight counts once, not
  // twice.
  auto self_dot = [&](const std::vector<double>& x) {
    std::vector<double> Q(NB);
    dm_moment_self_blocks(Q.data(), x.data(), tix_, r_, n_);
    return std::vector<double>{std::inner_product(Q.begin(), Q.end(), W.begin(), 0.0)};
  };
  std::vector<double> g(3, 0.0);
  dm_moment_self_dx(g.data(), W.data(), tix_, r_, n_);
  test::mm_expect_close(g, test::mm_fd_jacobian_rows(self_dot, x_), 1e-9, "self dx");
  // Identity blocks: sum over ranks of (2l + 1) vs_l.
  std::vector<double> I(NB, 0.0), gi(3, 0.0);
  // The diagonal of packed row j is at j(j + 1)/2 + j = j(j + 3)/2, that is 0, 2, 5 and so on.
  for (int j = 0; j < 8; ++j) I[j * (j + 3) / 2] = 1;
  for (int j = 0; j < 3; ++j) I[36 + j * (j + 3) / 2] = 1;
  dm_moment_self_dx(gi.data(), I.data(), tix_, r_, n_);
  // The slopes are 0.3 and 0.23, so the result is 0.9 + 1.15 = 2.05. Atom 1 has no components and
  // must get exactly zero.
  EXPECT_NEAR(gi[0], 3 * r_->va[0][3] + 5 * r_->va[0][4], 1e-15);
  EXPECT_EQ(gi[1], 0.0);
  EXPECT_NEAR(gi[2], 3 * r_->va[2][3], 1e-15);

  std::vector<double> D(N3 * n_);
  for (int i = 0; i < N3 * n_; ++i) D[i] = 0.05 * std::cos(0.7 * i + 0.2);
  // The coordinates act on Q only through the charges, so these differences isolate the chain
  // term.
  auto q_m = [&](const std::vector<double>& R) {
    std::vector<double> x = x_, Q(NB), P(M_ * (M_ + 1) / 2, 0.0), v(M_, 0.0);
    for (int i = 0; i < N3; ++i)
      for (int c = 0; c < n_; ++c) x[c] += D[i * n_ + c] * (R[i] - R0_[i]);
    dm_moment_self_blocks(Q.data(), x.data(), tix_, r_, n_);
    dm_moment_blocks_assemble(P.data(), Q.data(), k, n_);
    for (int i = 0; i < M_; ++i)
      for (int j = 0; j < M_; ++j) v[i] += test::packed_at(P, i, j) * m_[j];
    return v;
  };
  std::vector<double> Qm(N3 * M_, 0.0);
  // Neither charges nor coordinates are passed: the self blocks are linear in the charge, so the
  // slopes, D and the moments fix the rows.
  dm_moment_self_chain(Qm.data(), D.data(), m_.data(), tix_, r_, n_);
  test::mm_expect_close(Qm, test::mm_fd_jacobian_rows(q_m, R0_), 1e-9, "self chain");

  // Outer blocks assembled: the diagonal atom blocks of m m^T / 2.
  std::vector<double> O(NB), P(M_ * (M_ + 1) / 2, 0.0);
  dm_moment_outer_blocks(O.data(), m_.data(), k, n_);
  dm_moment_blocks_assemble(P.data(), O.data(), k, n_);
  // Owner of each moment component. Atom 1 is missing because rank 0 contributes none.
  const int atom_of[11] = {0, 0, 0, 0, 0, 0, 0, 0, 2, 2, 2};
  for (int i = 0; i < M_; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_EQ(test::packed_at(P, i, j), atom_of[i] == atom_of[j] ? 0.5 * m_[i] * m_[j] : 0.0);

  // za: lmax 2, 0, 3 give 3 + 1 + 4 values.
  r_->type[0].lmax = 2, r_->type[1].lmax = 0, r_->type[2].lmax = 3;
  for (int t = 0; t < 3; ++t)
    for (int l = 0; l < 4; ++l) r_->za[t][8 + l] = 0.2 * t - 0.3 * l + 0.7;
  const double q[8] = {0.3, -0.1, 0.5, 0.9, -0.4, 0.2, 0.6, -0.8};
  const double w[3] = {0.7, -1.3, 0.4};
  double sv[3] = {0, 0, 0}, Z[6] = {0, 0, 0, 0, 0, 0}, e[8] = {};
  // Two columns of eight values, the second twice the first, to check the stride between columns.
  double r2[16];
  for (int i = 0; i < 16; ++i) r2[i] = i < 8 ? q[i] : 2 * q[i - 8];
  // The values are laid out by atom as 3, 1 and 4 entries; sv takes the single vector q and Z the
  // two columns of r2.
  dm_za_contract(sv, Z, q, r2, tix_, r_, n_, 2);
  dm_za_expand(e, w, tix_, r_, n_);
  // Transposes satisfy contract(q) . w = q . expand(w), which catches a coefficient or offset used
  // differently in the two routines.
  double lhs = 0, rhs = 0;
  for (int a = 0; a < 3; ++a) lhs += sv[a] * w[a];
  for (int i = 0; i < 8; ++i) rhs += q[i] * e[i];
  EXPECT_NEAR(lhs, rhs, 1e-14);
  for (int a = 0; a < 3; ++a) {
    EXPECT_NEAR(Z[a], sv[a], 1e-15);
    EXPECT_NEAR(Z[a + 3], 2 * sv[a], 1e-15);
  }
  // Atom 1 owns just the fourth value: 0.9 * 0.9 = 0.81.
  EXPECT_NEAR(sv[1], r_->za[1][8] * q[3], 1e-15);
}

// Columns and blocks against the pair functions: U's charge columns are
// damped fields, its self column the v-weighted bumps, the rank-0 atom has
// no rows, and P's blocks are the damped tensors of each atom pair.
TEST_F(DmMomentTerms, MatrixLayout) {
  std::vector<double> U(M_ * n_, 0.0), P(M_ * (M_ + 1) / 2);
  dm_charge_moment_matrix(U.data(), R0_.data(), tix_, nix_, r_, n_);
  dm_moment_moment_matrix(P.data(), R0_.data(), tix_, r_, n_);
  const double* R = R0_.data();
  // Atom 2 (rank 1, offset 8) against the charge of atom 0.
  double blk[9], bump[3];
  // The damping of a pair is the harmonic mean of the moment's and the charge's parameters: 2 *
  // 1.4 * 1.2 / 2.6, about 1.292.
  const double beta = 2 * r_->va[2][6] * r_->ua[0][2] / (r_->va[2][6] + r_->ua[0][2]);
  dm_pair_tensor_block(blk, R + 6, R, 1, 1, 0, beta, 0.0, 0);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(U[8 + i + 0 * M_], blk[i], 1e-15);
  // Self column of atom 2: bumps against atoms 0 (vb (1, 0)) and 1 (vb (1, 1)).
  double self[3] = {0, 0, 0};
  for (int b = 0; b < 2; ++b) {
    // The atom that owns the moment comes first in the index, so atom 2 reads vb[1] against atom 0
    // and vb[3] against atom 1.
    const double* e = r_->vb[1 + 2 * nix_[b]];
    dm_field_bump_vector(bump, R + 6, R + 3 * b, e, 1, 0);
    for (int i = 0; i < 3; ++i) self[i] += e[9] * bump[i];
  }
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(U[8 + i + 2 * M_], self[i], 1e-15);
    // Guards against the two bumps cancelling, which would let an empty self column pass.
    EXPECT_NE(self[i], 0.0);
  }
  // Moment-moment block of atom 2's rank 1 with atom 0's rank 2 (offset 3).
  double b12[15];
  // Here both parameters are moment dampings, taken at each atom's own rank: 2 * 1.4 * 1.3 / 2.7,
  // about 1.348.
  const double beta2 = 2 * r_->va[2][6] * r_->va[0][7] / (r_->va[2][6] + r_->va[0][7]);
  dm_pair_tensor_block(b12, R + 6, R, 1, 1, 2, beta2, 0.0, 0);
  // The component of the first atom runs fastest in the block, so entry (mu, nu) is at mu + 3 *
  // nu.
  for (int mu = 0; mu < 3; ++mu)
    for (int nu = 0; nu < 5; ++nu)
      EXPECT_NEAR(test::packed_at(P, 8 + mu, 3 + nu), b12[mu + 3 * nu], 1e-15);
  // Diagonal atom blocks vanish.
  for (int i = 0; i < 8; ++i)
    for (int j = 0; j <= i; ++j) EXPECT_EQ(test::packed_at(P, i, j), 0.0);
}

} // namespace
}  // namespace dm_moment_terms_test
} // namespace talvero
