// Site-moment conversions: the raise table, closed forms of the rank-1 and
// rank-2 conversions, the backward conversion as the adjoint of the forward
// one, far-field forces against finite differences of the energy of
// Cartesian moments in the potential exp(k . r), and the dipole against the
// charges times positions plus the site dipoles summed here.
#include "models/mm_terms/mm_site_conversions.hpp"

#include "mm_term_fixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <vector>

namespace talvero::mm_site_conversions_test {
namespace {

int cart_size(int L) { return (L + 1) * (L + 2) * (L + 3) / 6; }
int sph_size(int L) { return L > 0 ? (L + 1) * (L + 1) - 1 : 0; }

// Exponent triples of degrees 0..4 in the order of the Cartesian vectors.
const int kPowers[35][3] = {
    {0, 0, 0}, {1, 0, 0}, {0, 1, 0}, {0, 0, 1}, {2, 0, 0}, {0, 2, 0}, {0, 0, 2},
    {1, 1, 0}, {1, 0, 1}, {0, 1, 1}, {3, 0, 0}, {0, 3, 0}, {0, 0, 3}, {2, 1, 0},
    {2, 0, 1}, {1, 2, 0}, {0, 2, 1}, {1, 0, 2}, {0, 1, 2}, {1, 1, 1}, {4, 0, 0},
    {0, 4, 0}, {0, 0, 4}, {3, 1, 0}, {3, 0, 1}, {1, 3, 0}, {0, 3, 1}, {1, 0, 3},
    {0, 1, 3}, {2, 2, 0}, {2, 0, 2}, {0, 2, 2}, {2, 1, 1}, {1, 2, 1}, {1, 1, 2}};

TEST(MmSiteConversions, RaiseTable) {
  for (int c = 0; c < 20; ++c)
    for (int k = 0; k < 3; ++k) {
      const int t = mm_cart_raise(c, k);
      ASSERT_GE(t, 0);
      for (int a = 0; a < 3; ++a)
        EXPECT_EQ(kPowers[t][a], kPowers[c][a] + (a == k ? 1 : 0)) << c << " " << k;
    }
  const int examples[3][4] = {{0, 1, 2, 3}, {1, 4, 7, 8}, {19, 32, 33, 34}};
  for (const auto& e : examples)
    for (int k = 0; k < 3; ++k) EXPECT_EQ(mm_cart_raise(e[0], k), e[1 + k]);
}

TEST(MmSiteConversions, ClosedFormsAndAdjoint) {
  // Rank 1: (s0, s1, s2) is the dipole sqrt(3) (s1, s2, s0); rank 2, m = 0:
  // sqrt(5) (3 z^2 - r^2)/2.
  const int Lc1[1] = {2}, Ls1[1] = {2};
  double S[8] = {0.2, -0.7, 1.1, 1.0, 0, 0, 0, 0};
  double X[10] = {};
  mm_sph_cart_convert(X, S, Lc1, Ls1, 1, 1, 2.0);
  const double r3 = std::sqrt(3.0), r5 = std::sqrt(5.0);
  const double want[10] = {0.0,          2 * r3 * -0.7, 2 * r3 * 1.1, 2 * r3 * 0.2, -r5,
                           -r5,          2 * r5,        0.0,          0.0,          0.0};
  for (int c = 0; c < 10; ++c) EXPECT_NEAR(X[c], want[c], 1e-14) << c;

  // Mixed ranks, Cartesian degrees one above: backward is the adjoint of
  // forward; a rank-0 site and the charge slots are left alone.
  const std::vector<int> Ls{3, 0, 1, 2}, Lc{4, 1, 2, 3};
  int ns = 0, nc = 0;
  for (int i = 0; i < 4; ++i) ns += sph_size(Ls[i]), nc += cart_size(Lc[i]);
  std::vector<double> s(ns), x(nc), fx(nc, 0.0), bs(ns, 0.0);
  for (int k = 0; k < ns; ++k) s[k] = std::sin(1.3 * k + 0.5);
  for (int k = 0; k < nc; ++k) x[k] = std::cos(0.8 * k + 0.1);
  mm_sph_cart_convert(fx.data(), s.data(), Lc.data(), Ls.data(), 4, 1, 1.0);
  std::vector<double> xc = x;
  mm_sph_cart_convert(xc.data(), bs.data(), Lc.data(), Ls.data(), 4, -1, 1.0);
  EXPECT_EQ(xc, x);
  EXPECT_NEAR(std::inner_product(x.begin(), x.end(), fx.begin(), 0.0),
              std::inner_product(bs.begin(), bs.end(), s.begin(), 0.0), 1e-12);
  int e = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fx[e], 0.0) << i;
    if (Ls[i] == 0) {
      for (int c = 0; c < cart_size(Lc[i]); ++c) EXPECT_EQ(fx[e + c], 0.0);
    }
    // Degrees above the site's rank stay 0.
    for (int c = cart_size(Ls[i]); c < cart_size(Lc[i]); ++c) EXPECT_EQ(fx[e + c], 0.0);
    e += cart_size(Lc[i]);
  }
  // Scalars pair with the degree-0 slots, both ways.
  std::vector<double> q{0.5, -1.0, 0.25, 2.0}, fq(nc, 0.0), bq(4, 0.0);
  mm_sph_cart_convert(fq.data(), q.data(), Lc.data(), nullptr, 4, 1, -2.0);
  mm_sph_cart_convert(x.data(), bq.data(), Lc.data(), nullptr, 4, -1, 3.0);
  e = 0;
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(fq[e], -2.0 * q[i]);
    EXPECT_EQ(bq[i], 3.0 * x[e]);
    e += cart_size(Lc[i]);
  }
}

TEST(MmSiteConversions, FarFieldForcesMatchFiniteDifferences) {
  // V_i[c] = d^c phi(x_i) for phi = exp(k . r): k^powers(c) phi.
  const double kv[3] = {0.3, -0.5, 0.2};
  const std::vector<int> Lx{0, 1, 2, 3}, Lv{1, 3, 3, 4};
  std::vector<double> X;
  for (int i = 0; i < 4; ++i)
    for (int c = 0; c < cart_size(Lx[i]); ++c) X.push_back(std::sin(0.9 * X.size() + 0.4));
  auto field = [&](const std::vector<double>& r) {
    std::vector<double> V;
    for (int i = 0; i < 4; ++i) {
      const double phi =
          std::exp(kv[0] * r[3 * i] + kv[1] * r[3 * i + 1] + kv[2] * r[3 * i + 2]);
      for (int c = 0; c < cart_size(Lv[i]); ++c)
        V.push_back(phi * std::pow(kv[0], kPowers[c][0]) * std::pow(kv[1], kPowers[c][1]) *
                    std::pow(kv[2], kPowers[c][2]));
    }
    return V;
  };
  auto energy = [&](const std::vector<double>& r) {
    const std::vector<double> V = field(r);
    double E = 0.0;
    int ev = 0, ex = 0;
    for (int i = 0; i < 4; ++i) {
      for (int c = 0; c < cart_size(Lx[i]); ++c) E += X[ex + c] * V[ev + c];
      ev += cart_size(Lv[i]);
      ex += cart_size(Lx[i]);
    }
    return std::vector<double>{E};
  };
  const std::vector<double> r{0.1, 0.2, -0.3, 1.5, -0.4, 0.7, -1.1, 0.9, 0.5, 0.6, 1.4, -0.8};
  std::vector<double> g(12, 0.0);
  const std::vector<double> V = field(r);
  mm_far_field_forces(g.data(), V.data(), X.data(), Lv.data(), Lx.data(), 4, 1.0);
  test::mm_expect_close(g, test::mm_fd_jacobian(energy, r), 1e-9, "forces");
  // A point charge: q times the degree-1 part of its field derivatives.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k], X[0] * V[1 + k], 1e-15);
}

TEST(MmSiteConversions, DipoleOfChargesAndSites) {
  const int n = 3;
  const std::vector<int> L{2, 0, 1};
  const std::vector<double> q{0.4, -0.9, 0.5};
  const std::vector<double> r{0.1, 0.2, -0.3, 1.5, -0.4, 0.7, -1.1, 0.9, 0.5};
  std::vector<double> S{0.3, -0.2, 0.6, 9, 9, 9, 9, 9, -0.5, 0.1, 0.8};
  const double r3 = std::sqrt(3.0);
  double want[3];
  for (int k = 0; k < 3; ++k) want[k] = q[0] * r[k] + q[1] * r[3 + k] + q[2] * r[6 + k];
  want[0] += r3 * (-0.2 + 0.1);
  want[1] += r3 * (0.6 + 0.8);
  want[2] += r3 * (0.3 - 0.5);
  double d[3] = {0.0, 0.0, 0.0};
  mm_dipole_charges(d, q.data(), r.data(), n);
  mm_dipole_moments(d, S.data(), L.data(), n);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(d[k], want[k], 1e-14);
  // The same from the degree-1 Cartesian components of the sites.
  std::vector<double> X(cart_size(2) + cart_size(0) + cart_size(1), 0.0);
  mm_sph_cart_convert(X.data(), S.data(), L.data(), L.data(), n, 1, 1.0);
  const int e2 = cart_size(2) + cart_size(0);
  for (int k = 0; k < 3; ++k)
    EXPECT_NEAR(want[k] - (q[0] * r[k] + q[1] * r[3 + k] + q[2] * r[6 + k]),
                X[1 + k] + X[e2 + 1 + k], 1e-14);
  // The dipole matrix is the derivative: D S gives the site part.
  const int len = static_cast<int>(S.size());
  std::vector<double> D(3 * len, 7.0);
  mm_dipole_moment_matrix(D.data(), L.data(), len, n);
  double site[3] = {0.0, 0.0, 0.0}, ds[3] = {0.0, 0.0, 0.0};
  mm_dipole_moments(site, S.data(), L.data(), n);
  for (int k = 0; k < 3; ++k)
    for (int c = 0; c < len; ++c) ds[k] += D[k * len + c] * S[c];
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(ds[k], site[k], 1e-14);
}

TEST(MmSiteConversions, SmallVectorHelpers) {
  const std::vector<double> in{1, 2, 3, 4, 5, 6};
  std::vector<double> t(6);
  mm_transpose_n3(t.data(), in.data(), 2);
  EXPECT_EQ(t, (std::vector<double>{1, 4, 2, 5, 3, 6}));
  std::vector<double> v{1, 1, 1, 0, 0, 0};
  const double s[2] = {2.0, -1.0}, w[3] = {0.5, 1.0, -2.0};
  mm_add_scaled_vec3(v.data(), s, w, 2);
  EXPECT_EQ(v, (std::vector<double>{2, 3, -3, -0.5, -1, 2}));
  std::vector<double> B(18, 1.0);
  mm_add_block_diagonal(B.data(), s, 2);
  for (int i = 0; i < 2; ++i)
    for (int a = 0; a < 3; ++a)
      for (int b = 0; b < 3; ++b) EXPECT_EQ(B[9 * i + 3 * a + b], a == b ? 1.0 + s[i] : 1.0);
}

} // namespace
} // namespace talvero::mm_site_conversions_test
