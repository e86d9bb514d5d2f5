// Chain rule through the density blocks of two p-atoms and an s-atom with
// hard trace targets: forward derivatives, the adjoint gradient of
// E = sum_a <G_a, D_a> and its change along directions, all against
// central differences of blocks rebuilt by the block solver.
#include "models/dm_blocks/dm_block_derivatives.hpp"
#include "models/dm_blocks/dm_density_blocks.hpp"

#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace dm_block_derivatives_test {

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
  std::vector<double> y = psd_block(0.2);
  y.push_back(0.7);
  const std::vector<double> b = psd_block(1.4);
  y.insert(y.end(), b.begin(), b.end());
  y.insert(y.end(), {5.3, 0.9, 3.6});
  return y;
}
std::vector<double> G() {
  std::vector<double> g(LB);
  for (int k = 0; k < LB; ++k) g[k] = std::cos(0.4 + 0.9 * k);
  return g;
}
std::vector<double> blocks(const std::vector<double>& y) {
  std::vector<double> D(LB);
  const double w[N] = {1, 1, 1};
  dm_density_blocks_from_h(D.data(), y.data(), y.data() + LB, w, kL, N, 0.0);
  return D;
}
// Hbar and gn in one vector.
std::vector<double> adjoint(const std::vector<double>& y) {
  const std::vector<double> D = blocks(y), g = G();
  std::vector<double> r(NY, 0.0);
  dm_block_adjoint(r.data() + LB, r.data(), y.data(), g.data(), D.data(), kL, N);
  return r;
}
bool diagonal_entry(int e) {
  // Packed position within a p-atom block of the vector.
  const int off = e < 10 ? e : e >= 11 ? e - 11 : -1;
  return off < 0 || off == 0 || off == 2 || off == 5 || off == 9;
}

TEST(DmBlockDerivatives, ForwardAdjointAndSecondOrder) {
  const std::vector<double> y = start(), D = blocks(y), g = G();
  // Two directions of H and of the targets.
  std::vector<double> dH(2 * LB), dn(2 * N);
  for (int k = 0; k < 2 * LB; ++k) dH[k] = std::sin(0.3 + 0.77 * k);
  for (int k = 0; k < 2 * N; ++k) dn[k] = 0.5 - 0.3 * k;
  for (int i = 0; i < 2; ++i) {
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
    std::vector<double> o(2 * LB, 0.0), o2(2 * LB, 0.0), sn(2 * N, 0.0);
    dm_block_jac_apply_dn(o.data(), dn.data(), dH.data(), y.data(), D.data(), kL, N, 2);
    test::mm_expect_close(std::vector<double>(o.begin() + i * LB, o.begin() + (i + 1) * LB), dD, 1e-8,
                          "dD");
    dm_block_hess_apply_dn(sn.data(), o2.data(), dn.data(), dH.data(), y.data(), g.data(), D.data(),
                           kL, N, 2);
    std::vector<double> got(o2.begin() + i * LB, o2.begin() + (i + 1) * LB);
    got.insert(got.end(), sn.begin() + i * N, sn.begin() + (i + 1) * N);
    test::mm_expect_close(got, dA, 1e-7, "adjoint change");
  }
  // Without target directions: the target parts drop out.
  std::vector<double> a(2 * LB, 0.0), b(2 * LB, 0.0), sa(2 * N, 0.0), sb(2 * N, 0.0);
  dm_block_jac_apply(a.data(), dH.data(), y.data(), D.data(), kL, N, 2);
  dm_block_jac_apply_dn(b.data(), nullptr, dH.data(), y.data(), D.data(), kL, N, 2);
  EXPECT_EQ(a, b);
  dm_block_hess_apply_s(sa.data(), a.data(), dH.data(), y.data(), g.data(), D.data(), kL, N, 2);
  dm_block_hess_apply_dn(sb.data(), b.data(), nullptr, dH.data(), y.data(), g.data(), D.data(), kL, N, 2);
  EXPECT_EQ(a, b);
  EXPECT_EQ(sa, sb);
  // Adjoint against the gradient of E: symmetric-matrix convention in H.
  auto energy = [&](const std::vector<double>& yy) {
    const std::vector<double> d = blocks(yy);
    return std::vector<double>{dm_blocks_dot(nullptr, g.data(), d.data(), kL, N)};
  };
  const std::vector<double> dE = test::mm_fd_jacobian(energy, y, 1e-3), r = adjoint(y);
  for (int e = 0; e < NY; ++e)
    EXPECT_NEAR(r[e] * (e < LB && !diagonal_entry(e) ? 2.0 : 1.0), dE[e], 1e-8 * (1 + std::fabs(dE[e]))) << e;
}

TEST(DmBlockDerivatives, OnlySAtomsAndNoDirections) {
  const int L[2] = {0, 0};
  const double H[2] = {0.3, 0.8}, D[2] = {0.9, 1.2}, Gs[2] = {0.4, -0.7}, dn[2] = {0.25, -0.5};
  double out[2] = {1, 2}, gn[2] = {0, 0}, Hbar[2] = {5, 6}, s[2] = {3, 4};
  dm_block_jac_apply(out, H, H, D, L, 2, 1);
  dm_block_hess_apply_dn(s, out, dn, H, H, Gs, D, L, 2, 1);
  EXPECT_EQ(out[0], 1.0);
  EXPECT_EQ(out[1], 2.0);
  EXPECT_EQ(s[0], 3.0);
  dm_block_jac_apply_dn(out, dn, H, H, D, L, 2, 1);
  EXPECT_EQ(out[0], 1.25);
  EXPECT_EQ(out[1], 1.5);
  dm_block_adjoint(gn, Hbar, H, Gs, D, L, 2);
  EXPECT_EQ(gn[0], 0.4);
  EXPECT_EQ(gn[1], -0.7);
  EXPECT_EQ(Hbar[0], 5.0);
  // k = 0 writes nothing, even for p-atoms.
  dm_block_jac_apply_dn(out, dn, nullptr, nullptr, nullptr, kL, N, 0);
  dm_block_hess_apply_dn(s, out, dn, nullptr, nullptr, nullptr, nullptr, kL, N, 0);
  EXPECT_EQ(out[0], 1.25);
}

} // namespace dm_block_derivatives_test
} // namespace talvero
