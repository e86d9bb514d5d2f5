// Chain rule through the density blocks of two p-atoms and an s-atom with
// hard trace targets: forward derivatives, the adjoint gradient of
// E = sum_a <G_a, D_a> and its change along directions, all against
// central differences of blocks rebuilt by the block solver.
#include "models/dm_blocks/dm_block_derivatives.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"
#include "runtime/memory_stack.hpp"

#include "mm_term_fixtures.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace dm_block_derivatives_test {

// Checks analytic derivatives of density blocks D and of the energy <G, D> against central
// differences. The first test varies H and the trace targets directly, and the fixture goes one
// level up and varies coordinates, parameters and targets. The functions being differenced rebuild
// D from the displaced input, because a D held fixed would leave its response out of the
// reference. Packed vectors run atom by atom, so the angular momenta set the offsets: 10 + 1 + 10
// = 21 = LB here.
constexpr int N = 3, LB = 21, NY = LB + N;
const int kL[N] = {1, 0, 1};

std::vector<double> psd_block(double seed) {
  double M[4][4];
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) M[i][j] = std::sin(seed + 1.3 * i + 0.7 * j) * (i == j ? 1.5 : 0.6);
  std::vector<double> S(10);
  for (int i = 0, at = 0; i < 4; ++i)
    for (int j = 0; j <= i; ++j, ++at) {
      double s = i == j ? 0.05 : 0.0;
      for (int k = 0; k < 4; ++k) s += M[i][k] * M[j][k];
      S[at] = s;
    }
  return S;
}
// y = (H block vector, targets).
std::vector<double> start() {
  // The order must follow kL: ten entries of the first p-atom, one s value, ten entries of the
  // last p-atom, then the three targets from position 21.
  std::vector<double> y = psd_block(0.2);
  y.push_back(0.7);
  const std::vector<double> b = psd_block(1.4);
  y.insert(y.end(), b.begin(), b.end());
  y.insert(y.end(), {5.3, 0.9, 3.6});
  return y;
}
std::vector<double> G() {
  std::vector<double> g(LB);
  // The weights change in size and sign from entry to entry, so swapped or misplaced block entries
  // change the sum.
  for (int k = 0; k < LB; ++k) g[k] = std::cos(0.4 + 0.9 * k);
  return g;
}
std::vector<double> blocks(const std::vector<double>& y) {
  std::vector<double> D(LB);
  const double w[N] = {1, 1, 1};
  // H and the targets come from the same y, so displacing y moves both and D follows either
  // change.
  dm_density_blocks_from_h(D.data(), y.data(), y.data() + LB, w, kL, N, 0.0);
  return D;
}
// Hbar and gn in one vector.
std::vector<double> adjoint(const std::vector<double>& y) {
  // D must belong to this y. With D kept from the undisplaced point, differences of this function
  // would miss the second-order terms that come through D.
  const std::vector<double> D = blocks(y), g = G();
  std::vector<double> r(NY, 0.0);
  // Hbar goes to the front and gn to position LB, the same layout as y, so r[e] is the derivative
  // that belongs to y[e].
  dm_block_adjoint(r.data() + LB, r.data(), y.data(), g.data(), D.data(), kL, N);
  return r;
}
// Valid for e < LB only. Entry 10 is the s value and counts as diagonal; 13 maps to off = 2, the
// (1,1) element, while 12 maps to off = 1, the (1,0) element.
bool diagonal_entry(int e) {
  // Packed position within a p-atom block of the vector.
  const int off = e < 10 ? e : e >= 11 ? e - 11 : -1;
  return off < 0 || off == 0 || off == 2 || off == 5 || off == 9;
}

TEST(DmBlockDerivatives, ForwardAdjointAndSecondOrder) {
  const std::vector<double> y = start(), D = blocks(y), g = G();
  // Two directions of H and of the targets.
  std::vector<double> dH(2 * LB), dn(2 * N);
  // Both directions sit one after the other: direction i starts at i * LB in dH and at i * N in
  // dn.
  for (int k = 0; k < 2 * LB; ++k) dH[k] = std::sin(0.3 + 0.77 * k);
  for (int k = 0; k < 2 * N; ++k) dn[k] = 0.5 - 0.3 * k;
  for (int i = 0; i < 2; ++i) {
    // Evaluates f at y displaced by s[0] times direction i. The difference helper works on
    // vectors, so the step is a vector of length one and the derivative at 0 is the directional
    // derivative.
    auto along = [&](const std::vector<double>& s, auto&& f) {
      std::vector<double> yy = y;
      for (int e = 0; e < LB; ++e) yy[e] += s[0] * dH[i * LB + e];
      for (int a = 0; a < N; ++a) yy[LB + a] += s[0] * dn[i * N + a];
      return f(yy);
    };
    const std::vector<double> dD =
        test::mm_fd_jacobian([&](const std::vector<double>& s) { return along(s, blocks); }, {0.0}, 1e-3);
    const std::vector<double> dA =
        test::mm_fd_jacobian([&](const std::vector<double>& s) { return along(s, adjoint); }, {0.0}, 1e-3);
    // The outputs start at zero because the calls add to what they are given, as the test with
    // s-atoms below shows.
    std::vector<double> o(2 * LB, 0.0), o2(2 * LB, 0.0), sn(2 * N, 0.0);
    // Both directions are applied in one call, and the slice of direction i is compared, which
    // also tests the stride between directions.
    dm_block_jac_apply_dn(o.data(), dn.data(), dH.data(), y.data(), D.data(), kL, N, 2);
    test::mm_expect_close(std::vector<double>(o.begin() + i * LB, o.begin() + (i + 1) * LB), dD, 1e-8,
                          "dD");
    dm_block_hess_apply_dn(sn.data(), o2.data(), dn.data(), dH.data(), y.data(), g.data(), D.data(),
                           kL, N, 2);
    std::vector<double> got(o2.begin() + i * LB, o2.begin() + (i + 1) * LB);
    // The target part is appended after the H part to match the layout that adjoint returns.
    got.insert(got.end(), sn.begin() + i * N, sn.begin() + (i + 1) * N);
    test::mm_expect_close(got, dA, 1e-7, "adjoint change");
  }
  // Without target directions: the target parts drop out.
  std::vector<double> a(2 * LB, 0.0), b(2 * LB, 0.0), sa(2 * N, 0.0), sb(2 * N, 0.0);
  dm_block_jac_apply(a.data(), dH.data(), y.data(), D.data(), kL, N, 2);
  dm_block_jac_apply_dn(b.data(), nullptr, dH.data(), y.data(), D.data(), kL, N, 2);
  // Exact equality is intended: a null dn must give the same numbers as the entry point without
  // target directions.
  EXPECT_EQ(a, b);
  // a and b are not cleared, but they hold equal values from the calls above, so equal
  // contributions still leave them equal.
  dm_block_hess_apply_s(sa.data(), a.data(), dH.data(), y.data(), g.data(), D.data(), kL, N, 2);
  dm_block_hess_apply_dn(sb.data(), b.data(), nullptr, dH.data(), y.data(), g.data(), D.data(), kL, N, 2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(sa, sb);
  // Adjoint against the gradient of E: symmetric-matrix convention in H.
  auto energy = [&](const std::vector<double>& yy) {
    const std::vector<double> d = blocks(yy);
    return std::vector<double>{dm_blocks_dot(nullptr, g.data(), d.data(), kL, N)};
  };
  // The differences run over the 21 entries of H and the 3 targets, in the order of r.
  const std::vector<double> dE = test::mm_fd_jacobian(energy, y, 1e-3), r = adjoint(y);
  // A packed off-diagonal entry stands for both H_ij and H_ji, so its derivative is twice Hbar:
  // entry 1 gets the factor 2, entry 2 the factor 1. The test e < LB must stay, since
  // diagonal_entry(21) sees off = 10, returns false and would double a target derivative.
  for (int e = 0; e < NY; ++e)
    EXPECT_NEAR(r[e] * (e < LB && !diagonal_entry(e) ? 2.0 : 1.0), dE[e], 1e-8 * (1 + std::fabs(dE[e]))) << e;
}

TEST(DmBlockDerivatives, OnlySAtomsAndNoDirections) {
  // With a single function on the atom the trace target alone fixes D, so H has no influence and
  // its derivative terms vanish.
  const int L[2] = {0, 0};
  const double H[2] = {0.3, 0.8}, D[2] = {0.9, 1.2}, Gs[2] = {0.4, -0.7}, dn[2] = {0.25, -0.5};
  // Nonzero starting values tell an untouched output apart from one overwritten with zero.
  double out[2] = {1, 2}, gn[2] = {0, 0}, Hbar[2] = {5, 6}, s[2] = {3, 4};
  // H also serves as the direction here; it is nonzero, yet out must stay at 1 and 2.
  dm_block_jac_apply(out, H, H, D, L, 2, 1);
  dm_block_hess_apply_dn(s, out, dn, H, H, Gs, D, L, 2, 1);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 2.0);
  EXPECT_EQ(s[0], 3.0);
  // Only the target direction counts, and it is added: 1 + 0.25 = 1.25 and 2 - 0.5 = 1.5.
  dm_block_jac_apply_dn(out, dn, H, H, D, L, 2, 1);
  EXPECT_EQ(out[0], 1.25);
  EXPECT_EQ(out[1], 1.5);
  // D equals the target on an s-atom, so dE/dn is the weight itself, and Hbar keeps its old
  // values.
  dm_block_adjoint(gn, Hbar, H, Gs, D, L, 2);
  EXPECT_EQ(gn[0], 0.4);
  EXPECT_EQ(gn[1], -0.7);
  EXPECT_EQ(Hbar[0], 5.0);
  // k = 0 writes nothing, even for p-atoms.
  dm_block_jac_apply_dn(out, dn, nullptr, nullptr, nullptr, kL, N, 0);
  // The null inputs may be passed only because there are no directions to process.
  dm_block_hess_apply_dn(s, out, dn, nullptr, nullptr, nullptr, nullptr, kL, N, 0);
  EXPECT_EQ(out[0], 1.25);
}

// The drivers over coordinates and parameters on O, H, O, H (pairs (1,0),
// (2,0) with a pi vector, (2,1), (3,0), (3,1), (3,2)).
class DmBlockDrivers : public ::testing::Test {
protected:
  // Runs once before the first test of the fixture; the drivers below rely on this setup.
  static void SetUpTestSuite() { test::init_runtime(16, 1); }
  // lb is the packed length for L = {1, 0, 1, 0}: 10 + 1 + 10 + 1 = 22. P must equal the length of
  // p0.
  static constexpr int n = 4, P = 11, lb = 22;
  const int L[n] = {1, 0, 1, 0};
  const std::vector<double> R0 = {0.0, 0.1, -0.05, 1.75, 0.2, 0.1, 0.3, 2.55, 0.4, -0.5, 2.9, 1.6};
  const std::vector<double> p0 = {1.0, 0.95, 0.7, 0.9, 0.2, -0.3, 0.25, 0.1, 0.6, 0.15, 0.3};
  const std::vector<double> n0 = {6.1, 0.8, 5.7, 1.1};
  // The lambda needs no capture because lb is a static constant.
  std::vector<double> g = [] {
    std::vector<double> v(lb);
    for (int k = 0; k < lb; ++k) v[k] = std::cos(0.4 + 0.9 * k);
    return v;
  }();
  std::vector<double> D(const std::vector<double>& p, const std::vector<double>& R,
                        const std::vector<double>& ne) const {
    std::vector<double> d(lb);
    const double w[n] = {1, 1, 1, 1};
    dm_density_blocks(d.data(), p.data(), ne.data(), R.data(), w, L, 0.0, n);
    return d;
  }
  double E(const std::vector<double>& p, const std::vector<double>& R,
           const std::vector<double>& ne) const {
    const std::vector<double> d = D(p, R, ne);
    return dm_blocks_dot(nullptr, g.data(), d.data(), L, n);
  }
  // Recomputes D at R, so differencing this gradient yields the full second derivative, including
  // the change of D with the coordinates.
  std::vector<double> grad_coord(const std::vector<double>& R) const {
    std::vector<double> out(3 * n, 0.0);
    const std::vector<double> d = D(p0, R, n0);
    dm_block_energy_grad_coord(out.data(), g.data(), d.data(), p0.data(), R.data(), L, n);
    return out;
  }
  // (gp, gn) at p, R, targets.
  std::vector<double> grad_params(const std::vector<double>& p, const std::vector<double>& R,
                                  const std::vector<double>& ne) const {
    // gp fills the first P places and gn the n places after them, the order used for y and for the
    // rows of M in the tests below.
    std::vector<double> out(P + n, 0.0);
    const std::vector<double> d = D(p, R, ne);
    dm_block_energy_grad_params(out.data(), p.data(), out.data() + P, g.data(), d.data(), R.data(),
                                L, n);
    return out;
  }
};

TEST_F(DmBlockDrivers, CoordinateDerivatives) {
  const std::vector<double> d = D(p0, R0, n0);
  // One row of lb entries for each of the 12 coordinates.
  std::vector<double> dD(3 * n * lb);
  dm_density_blocks_dcoord(dD.data(), p0.data(), d.data(), R0.data(), L, n);
  test::mm_expect_close(
      dD, test::mm_fd_jacobian_rows([&](const std::vector<double>& R) { return D(p0, R, n0); }, R0, 1e-3),
      1e-8, "dD/dR");
  const std::vector<double> G = grad_coord(R0);
  test::mm_expect_close(
      G, test::mm_fd_jacobian([&](const std::vector<double>& R) { return std::vector<double>{E(p0, R, n0)}; }, R0, 1e-3),
      1e-8, "dE/dR");
  // Packed lower triangle of a 12 x 12 matrix, 78 entries.
  std::vector<double> Hc(3 * n * (3 * n + 1) / 2, 0.0);
  dm_block_energy_hess_coord(Hc.data(), g.data(), d.data(), p0.data(), R0.data(), L, n);
  const std::vector<double> Hn = test::mm_fd_jacobian([&](const std::vector<double>& R) { return grad_coord(R); }, R0, 1e-3);
  for (int i = 0; i < 3 * n; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(Hc[i * (i + 1) / 2 + j], Hn[i + 3 * n * j], 1e-7 * (1 + std::fabs(Hn[i + 3 * n * j]))) << i << " " << j;
  // Mixed: the coordinate derivatives of (gp, gn).
  std::vector<double> gp1(3 * n * P, 0.0), gn1(3 * n * n, 0.0);
  dm_block_energy_hess_coord_param(gp1.data(), p0.data(), gn1.data(), g.data(), d.data(), R0.data(), L, P, n);
  // Each row holds the 15 derivatives (gp, gn) for one coordinate, so for c = 1 the gp part starts
  // at M[15] and the gn part at M[26].
  const std::vector<double> M = test::mm_fd_jacobian_rows(
      [&](const std::vector<double>& R) { return grad_params(p0, R, n0); }, R0, 1e-3);
  for (int c = 0; c < 3 * n; ++c) {
    for (int k = 0; k < P; ++k) EXPECT_NEAR(gp1[c * P + k], M[c * (P + n) + k], 1e-7) << c << " " << k;
    for (int a = 0; a < n; ++a) EXPECT_NEAR(gn1[c * n + a], M[c * (P + n) + P + a], 1e-7) << c << " " << a;
  }
}

TEST_F(DmBlockDrivers, ParameterDerivatives) {
  const std::vector<double> d = D(p0, R0, n0);
  // Gradient in the parameters and targets.
  std::vector<double> y = p0;
  // Parameters and targets form one variable vector, which energy splits again at P.
  y.insert(y.end(), n0.begin(), n0.end());
  auto energy = [&](const std::vector<double>& yy) {
    return std::vector<double>{E(std::vector<double>(yy.begin(), yy.begin() + P), R0,
                                 std::vector<double>(yy.begin() + P, yy.end()))};
  };
  test::mm_expect_close(grad_params(p0, R0, n0), test::mm_fd_jacobian(energy, y, 1e-3), 1e-8, "dE/dp");
  // Two directions of (p, n): dD and the change of (gp, gn) along them.
  const int k = 2;
  // The same directions are stored twice. Rows of dirs are P + lb = 33 long, with the last lb
  // places left zero; rows of dirm are 11 long. Direction 1 therefore starts at 33 in one and at
  // 11 in the other.
  std::vector<double> dirs(k * (P + lb), 0.0), dirm(k * P), dn(k * n);
  for (int i = 0; i < k; ++i) {
    // The two copies must agree, because the differences step along dirm while dD is computed from
    // dirs.
    for (int j = 0; j < P; ++j) dirs[i * (P + lb) + j] = dirm[i * P + j] = std::sin(0.3 + 0.7 * j + 1.9 * i);
    for (int a = 0; a < n; ++a) dn[i * n + a] = 0.2 - 0.15 * a + 0.1 * i;
  }
  std::vector<double> dD(k * lb), gp1(k * P, 0.0), gn1(k * n, 0.0);
  dm_density_blocks_dparam(dD.data(), dirs.data(), p0.data(), d.data(), dn.data(), R0.data(), L, n, k);
  dm_block_energy_hess_param(gp1.data(), dirm.data(), p0.data(), gn1.data(), dn.data(), g.data(), d.data(),
                             R0.data(), L, P, n, k);
  for (int i = 0; i < k; ++i) {
    // Parameters and targets move together, so the differences hold the sum of both responses, as
    // the analytic calls do when given dirs or dirm along with dn.
    auto along = [&](double s) {
      std::vector<double> p = p0, ne = n0;
      for (int j = 0; j < P; ++j) p[j] += s * dirm[i * P + j];
      for (int a = 0; a < n; ++a) ne[a] += s * dn[i * n + a];
      return std::make_pair(p, ne);
    };
    const std::vector<double> fd_D = test::mm_fd_jacobian(
        [&](const std::vector<double>& s) { auto [p, ne] = along(s[0]); return D(p, R0, ne); }, {0.0}, 1e-3);
    const std::vector<double> fd_g = test::mm_fd_jacobian(
        [&](const std::vector<double>& s) { auto [p, ne] = along(s[0]); return grad_params(p, R0, ne); }, {0.0}, 1e-3);
    test::mm_expect_close(std::vector<double>(dD.begin() + i * lb, dD.begin() + (i + 1) * lb), fd_D, 1e-8, "dD/dp");
    std::vector<double> got(gp1.begin() + i * P, gp1.begin() + (i + 1) * P);
    // Joined as (gp, gn) to match the order of grad_params.
    got.insert(got.end(), gn1.begin() + i * n, gn1.begin() + (i + 1) * n);
    test::mm_expect_close(got, fd_g, 1e-7, "d(gp, gn)/dp");
  }
}

TEST_F(DmBlockDrivers, DeveloperChecksAtTheirStepSquared) {
  // Central differences of step 2^-12 (2^-16 for the parameter gradient):
  // deviations of the order of the step squared times the third derivatives.
  std::vector<double> dirs(3 * n * (P + lb), 0.0), dn(3 * n * n);
  // Twelve directions, one for each coordinate, are used here instead of the two above.
  for (int i = 0; i < 3 * n; ++i) {
    for (int j = 0; j < P; ++j) dirs[i * (P + lb) + j] = std::sin(0.2 + 0.9 * j + 0.37 * i);
    for (int a = 0; a < n; ++a) dn[i * n + a] = 0.1 * std::cos(0.5 * a + i);
  }
  double w[4];
  // The checks print their deviations as well as returning a value, so the output is captured and
  // searched below.
  const std::string out = test::capture_stdout([&] {
    w[0] = dm_check_grad_params(g.data(), p0.data(), n0.data(), R0.data(), L, n);
    w[1] = dm_check_coord_derivs(g.data(), p0.data(), n0.data(), R0.data(), L, n);
    w[2] = dm_check_hess_coord_param(g.data(), p0.data(), n0.data(), R0.data(), L, n);
    w[3] = dm_check_hess_param(g.data(), p0.data(), dirs.data(), n0.data(), dn.data(), R0.data(), L, n);
  });
  // Steps squared: 2.3e-10 and 6.0e-8.
  EXPECT_LT(w[0], 1e-9);
  // The limit lies just above the squared step 6.0e-8, so a larger step in the check would soon
  // exceed it.
  EXPECT_LT(w[1], 1e-7);
  EXPECT_LT(w[2], 1e-7);
  EXPECT_LT(w[3], 1e-6);
  EXPECT_NE(out.find("dx: max="), std::string::npos);
  // The index 12 equals 3 * n, so the printed list has to reach the last of them.
  EXPECT_NE(out.find("vx(12): max="), std::string::npos);
}

} // namespace dm_block_derivatives_test
} // namespace talvero
