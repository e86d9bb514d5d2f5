// Tabulated pair terms against a polynomial in the reduced distance (which
// 8-point interpolation reproduces exactly) and its analytic derivative,
// and the four-index block conversions against direct index mapping.
#include "models/nddo_sparse/tabulated_terms.hpp"

#include "models/nddo/nddo_data_record.hpp"

#include <gtest/gtest.h>

#include <array>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace {

using Vec = std::vector<double>;

// f(x) = sum c_k x^k, k <= 7, and f'(x).
double poly(double x, double* df) {
  const double c[8] = {0.3, -1.1, 0.7, 2.0, -0.4, 0.9, -0.6, 0.2};
  double f = 0, d = 0;
  for (int k = 7; k >= 0; --k) {
    d = d * x + f;
    f = f * x + c[k];
  }
  *df = d;
  return f;
}

nddo_pair_table_rec table_of_poly(int pair) {
  nddo_pair_table_rec t;
  t.r0 = 1.7;
  t.npts = 40;
  t.skip = 3;
  t.start.fill(0);
  t.start[pair] = 5; // other pairs' data before it
  t.data.assign(5, 99.0);
  const double h = 1.0 / (t.npts + t.skip - 1);
  double d;
  for (int p = 0; p < t.npts; ++p) t.data.push_back(poly((t.skip + p) * h, &d));
  return t;
}

TEST(NddoTabulatedTerms, ScalarTermInterpolatesAndDifferentiatesExactly) {
  nddo_atom_type_rec H{}, B{};
  H.Z = 1;
  B.Z = 5;
  const nddo_pair_table_rec t = table_of_poly(5 * 6 / 2 + 1);
  const double h = 1.0 / (t.npts + t.skip - 1);
  // Near contact (window at the start), middle, far (window at the end),
  // and a stored point exactly.
  const double rnode = t.r0 * (t.skip + 11) * h / (1 - (t.skip + 11) * h);
  for (double r : {1e-3, 0.9, 3.5, 60.0, rnode}) {
    const double Ra[3] = {0.2, -0.1, 0.4};
    const double u[3] = {0.48, -0.6, 0.64};
    const double Rb[3] = {Ra[0] + r * u[0], Ra[1] + r * u[1], Ra[2] + r * u[2]};
    const double x = r / (r + t.r0);
    double df;
    const double f = poly(x, &df);
    double v1, v2;
    Vec g1(3), g2(3);
    nddo_tabulated_pair_term(&v1, g1, Ra, Rb, H, B, t, 0);
    nddo_tabulated_pair_term(&v2, g2, Rb, Ra, B, H, t, 0); // atoms swapped
    EXPECT_NEAR(v1, f, 1e-12) << r;
    EXPECT_EQ(v1, v2);
    // dE/dR_a = f'(x) dx/dr dr/dR_a, with dr/dR_a = -u.
    const double dxdr = t.r0 / ((r + t.r0) * (r + t.r0));
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(g1[c], -df * dxdr * u[c], 1e-9 * std::max(1.0, std::fabs(df * dxdr))) << r;
      EXPECT_EQ(g2[c], -g1[c]);
    }
  }
}

TEST(NddoTabulatedTerms, FourIndexConversions) {
  std::mt19937 g(3);
  std::uniform_real_distribution<double> u(-1, 1);
  // F symmetric in (i, j) and in (k, l), p = 3, q = 2.
  const int p = 3, q = 2;
  Vec F(p * p * q * q);
  auto at = [&](int i, int j, int k, int l) { return i + p * j + p * p * k + p * p * q * l; };
  for (int i = 0; i < p; ++i)
    for (int j = 0; j <= i; ++j)
      for (int k = 0; k < q; ++k)
        for (int l = 0; l <= k; ++l) {
          const double x = u(g);
          F[at(i, j, k, l)] = F[at(j, i, k, l)] = F[at(i, j, l, k)] = F[at(j, i, l, k)] = x;
        }
  for (int order : {-1, 1}) {
    Vec packed(6 * 3, 0.0), back(F.size(), 0.0);
    nddo_pack_4index(packed.data(), F.data(), p, q, order, 0);
    EXPECT_EQ(packed[order < 0 ? (3 + 1) * 3 + 2 : 2 * 6 + (3 + 1)], F[at(2, 1, 1, 1)]);
    nddo_pack_4index(packed.data(), back.data(), p, q, order, 1);
    EXPECT_EQ(back, F);
  }
  // Eight-fold symmetric tensor over na = 2 then nb = 1 functions, packed
  // over the swapped order (the nb function first).
  const int na = 2, nb = 1, n = 3;
  Vec G(81);
  auto g4 = [&](int a, int b, int c, int d) { return a + n * b + n * n * c + n * n * n * d; };
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c < n; ++c)
        for (int d = 0; d <= c; ++d) {
          if (a * (a + 1) / 2 + b < c * (c + 1) / 2 + d) continue;
          const double x = u(g);
          for (auto [i, j, k, l] : {std::array<int, 4>{a, b, c, d}, {b, a, c, d}, {a, b, d, c}, {b, a, d, c},
                                    {c, d, a, b}, {d, c, a, b}, {c, d, b, a}, {d, c, b, a}})
            G[g4(i, j, k, l)] = x;
        }
  Vec packed(21);
  nddo_block_rows_unpack(packed.data(), G.data(), na, nb);
  const int old[3] = {2, 0, 1}; // swapped position -> original position
  int pos = 0;
  for (int ab = 0; ab < 6; ++ab)
    for (int cd = 0; cd <= ab; ++cd, ++pos) {
      auto split = [](int t, int& a, int& b) {
        a = 0;
        while ((a + 1) * (a + 2) / 2 <= t) ++a;
        b = t - a * (a + 1) / 2;
      };
      int a, b, c, d;
      split(ab, a, b);
      split(cd, c, d);
      EXPECT_EQ(packed[pos], G[g4(old[a], old[b], old[c], old[d])]);
    }
  // Index pairs both ways; a count of 0 copies nothing.
  Vec src = {1, 2, 3}, dst(3, 0.0);
  const int pairs[4] = {2, 0, 0, 1};
  nddo_index_pair_copy(dst.data(), src.data(), pairs, 0, 0);
  EXPECT_EQ(dst, Vec(3, 0.0));
  nddo_index_pair_copy(dst.data(), src.data(), pairs, 2, 0);
  EXPECT_EQ(dst, (Vec{2, 0, 1}));
  Vec src2(3, 0.0);
  nddo_index_pair_copy(dst.data(), src2.data(), pairs, 2, 1);
  EXPECT_EQ(src2, (Vec{1, 2, 0}));
}

} // namespace
} // namespace talvero
