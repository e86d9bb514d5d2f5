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
namespace tabulated_terms_test {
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

// Curve q of the block tests: a cubic in x, so that products of two stay
// within the degree that 8-point interpolation reproduces.
double cubic(int q, double x) { return 0.3 + 0.1 * q - (0.5 + 0.05 * q) * x + 0.7 * x * x - (0.2 + 0.03 * q) * x * x * x; }

// A cylindrical block over (s, z, x, y) x (s, z, x, y) in the bond frame
// (ss, sz, zs, zz, xx = yy), rotated so that z lies along u: closed form.
Vec rotated_cylindrical(double ss, double sz, double zs, double zz, double xx, const double* u) {
  const double uv[3] = {u[2], u[0], u[1]}; // the p functions in (z, x, y) order
  Vec M(16);
  M[0] = ss;
  for (int c = 0; c < 3; ++c) {
    M[0 + 4 * (1 + c)] = sz * uv[c];
    M[(1 + c) + 0] = zs * uv[c];
    for (int e = 0; e < 3; ++e) M[(1 + c) + 4 * (1 + e)] = (c == e ? xx : 0.0) + (zz - xx) * uv[c] * uv[e];
  }
  return M;
}

TEST(NddoTabulatedTerms, BlocksRotateIntoTheMolecularFrame) {
  nddo_atom_type_rec H{}, B{};
  H.Z = 1;
  H.L = 1;
  B.Z = 5;
  B.L = 1;
  nddo_pair_table_rec t;
  t.r0 = 1.3;
  t.npts = 30;
  t.skip = 2;
  const int pair = 5 * 6 / 2 + 1, k2 = 1 + 4 * 1;
  const double h = 1.0 / (t.npts + t.skip - 1);
  // Index lists: one-centre (ss, sz = zs, zz, xx = yy), two-centre (ss, sz,
  // zs, zz, xx = yy), and the function pairs of the smaller atom against
  // those of the larger one as products of two one-centre-like factors.
  auto push = [&](std::initializer_list<int> v) { t.index.insert(t.index.end(), v); };
  t.list1[1] = static_cast<int>(t.index.size());
  push({0, 0, 4, 1, 1, 1, 5, 2, 10, 3, 15, 3});
  t.count1[1][0] = 6;
  t.count1[1][1] = 4;
  t.list2[k2] = static_cast<int>(t.index.size());
  push({0, 0, 4, 1, 1, 2, 5, 3, 10, 4, 15, 4});
  t.count2[k2][0] = 6;
  t.count2[k2][1] = 5;
  const int cyl_pairs[5] = {0, 1, 2, 5, 9}; // ss, zs, zz, xx, yy as function pairs
  const int cyl_value[5] = {0, 1, 2, 3, 3};
  t.list9[k2] = static_cast<int>(t.index.size());
  for (int p = 0; p < 5; ++p)
    for (int q = 0; q < 5; ++q) push({cyl_pairs[p] * 10 + cyl_pairs[q], cyl_value[p] * 4 + cyl_value[q]});
  t.count9[k2][0] = 25;
  t.count9[k2][1] = 16;
  t.start[pair] = 0;
  auto at_points = [&](auto f, int nv) {
    for (int p = 0; p < t.npts; ++p)
      for (int q = 0; q < nv; ++q) t.data.push_back(f(q, (t.skip + p) * h));
  };
  at_points([](int, double x) { return x; }, 1);
  at_points([](int, double x) { return x; }, 1);
  at_points([](int q, double x) { return cubic(q, x); }, 4);     // one-centre, smaller atom
  at_points([](int q, double x) { return cubic(4 + q, x); }, 4); // one-centre, larger atom
  at_points([](int q, double x) { return cubic(8 + q, x); }, 5); // mode 2
  at_points([](int q, double x) { return cubic(13 + q, x); }, 5); // mode 3
  at_points([](int q, double x) { return cubic(q / 4, x) * cubic(4 + q % 4, x); }, 16); // mode 9

  const double RH[3] = {0.3, -0.2, 0.5};
  const std::array<std::array<double, 3>, 2> directions = {{{0.48, -0.6, 0.64}, {0.0, 0.0, -1.0}}};
  for (const auto& u0 : directions) {
    const double u[3] = {u0[0], u0[1], u0[2]};
    const double r = 2.1;
    const double RB[3] = {RH[0] - r * u[0], RH[1] - r * u[1], RH[2] - r * u[2]}; // u points from B to H
    const double x = r / (r + t.r0);
    auto c = [x](int q) { return cubic(q, x); };
    const Vec one_h = rotated_cylindrical(c(0), c(1), c(1), c(2), c(3), u);
    const Vec one_b = rotated_cylindrical(c(4), c(5), c(5), c(6), c(7), u);
    const Vec two = rotated_cylindrical(c(8), c(9), c(10), c(11), c(12), u);
    const Vec three = rotated_cylindrical(c(13), c(14), c(15), c(16), c(17), u);
    for (int swap = 0; swap < 2; ++swap) {
      const double* Ra = swap ? RB : RH;
      const double* Rb = swap ? RH : RB;
      const nddo_atom_type_rec& a = swap ? B : H;
      const nddo_atom_type_rec& b = swap ? H : B;
      for (int mode : {1, 2, 3, 9}) {
        const int size = mode == 9 ? 100 : 16;
        Vec got(size), grad(3 * size);
        nddo_tabulated_pair_term(got.data(), grad, Ra, Rb, a, b, t, mode);
        Vec want(size);
        if (mode == 1) {
          want = swap ? one_b : one_h;
        } else if (mode <= 3) {
          const Vec& M = mode == 2 ? two : three; // rows: the H functions
          for (int i = 0; i < 4; ++i)
            for (int j = 0; j < 4; ++j) want[i + 4 * j] = swap ? M[j + 4 * i] : M[i + 4 * j];
        } else {
          // b's function pairs slow, a's fast; the H factor is one_h-like.
          const Vec Mh = rotated_cylindrical(c(0), c(1), c(1), c(2), c(3), u);
          const Vec Mb = rotated_cylindrical(c(4), c(5), c(5), c(6), c(7), u);
          const Vec& Ma = swap ? Mb : Mh;
          const Vec& Mbb = swap ? Mh : Mb;
          for (int i = 0; i < 4; ++i)
            for (int j = 0; j <= i; ++j)
              for (int k = 0; k < 4; ++k)
                for (int l = 0; l <= k; ++l)
                  want[(k * (k + 1) / 2 + l) * 10 + i * (i + 1) / 2 + j] = Ma[i + 4 * j] * Mbb[k + 4 * l];
        }
        for (int e = 0; e < size; ++e) EXPECT_NEAR(got[e], want[e], 1e-12) << "mode " << mode << " swap " << swap << " " << e;
        // Gradient with respect to a's position against central differences.
        for (int k = 0; k < 3; ++k) {
          Vec plus(size), minus(size);
          double Rp[3] = {Ra[0], Ra[1], Ra[2]}, Rm[3] = {Ra[0], Ra[1], Ra[2]};
          Rp[k] += 1e-5;
          Rm[k] -= 1e-5;
          nddo_tabulated_pair_term(plus.data(), {}, Rp, Rb, a, b, t, mode);
          nddo_tabulated_pair_term(minus.data(), {}, Rm, Rb, a, b, t, mode);
          for (int e = 0; e < size; ++e)
            EXPECT_NEAR(grad[k * size + e], (plus[e] - minus[e]) / 2e-5, 1e-8) << "mode " << mode << " " << k << " " << e;
        }
      }
    }
  }
}

TEST(NddoTabulatedTerms, UnionSetSupermatrixRotatesIntoTheMolecularFrame) {
  // Bond-frame supermatrix over (H functions, B functions) as a product
  // M_ab M_cd of a symmetric cylindrical matrix M: sub-blocks HH (ss, sz,
  // zz, xx), BB (the same), HB (ss, sz, zs, zz, xx), BH = HB^T.
  nddo_atom_type_rec H{}, B{};
  H.Z = 1;
  H.L = 1;
  B.Z = 5;
  B.L = 1;
  nddo_pair_table_rec t;
  t.r0 = 0.9;
  t.npts = 24;
  t.skip = 1;
  const int pair = 5 * 6 / 2 + 1, k2 = 5, n = 8;
  const double h = 1.0 / (t.npts + t.skip - 1);
  // value id of M(a, b) (-1 zero) over the union set
  auto vid = [](int a, int b) {
    const int ha = a / 4, hb = b / 4, fa = a % 4, fb = b % 4;
    auto cyl = [](int fr, int fc, bool symmetric, int base) {
      if (fr == 0 && fc == 0) return base;
      if (fr == 0 && fc == 1) return base + 1;
      if (fr == 1 && fc == 0) return symmetric ? base + 1 : base + 2;
      if (fr == 1 && fc == 1) return symmetric ? base + 2 : base + 3;
      if (fr == fc) return symmetric ? base + 3 : base + 4;
      return -1;
    };
    if (ha == hb) return cyl(fa, fb, true, ha == 0 ? 0 : 4);
    return ha == 0 ? cyl(fa, fb, false, 8) : cyl(fb, fa, false, 8);
  };
  auto tri = [](int a) { return a * (a + 1) / 2; };
  t.start[pair] = 0;
  t.list8[k2] = 0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b)
      for (int c = 0; c < n; ++c)
        for (int d = 0; d <= c; ++d) {
          const int ab = tri(a) + b, cd = tri(c) + d;
          if (cd > ab || vid(a, b) < 0 || vid(c, d) < 0) continue;
          t.index.push_back(tri(ab) + cd);
          t.index.push_back(vid(a, b) * 13 + vid(c, d));
        }
  t.count8[k2][0] = static_cast<int>(t.index.size() / 2);
  t.count8[k2][1] = 169;
  for (int p = 0; p < 2 * t.npts; ++p) t.data.push_back(0.0); // curves 0 and 1
  for (int p = 0; p < t.npts; ++p)
    for (int q = 0; q < 169; ++q) t.data.push_back(cubic(q / 13, (t.skip + p) * h) * cubic(q % 13, (t.skip + p) * h));
  const double RH[3] = {-0.4, 0.1, 0.2}, u[3] = {0.6, 0.0, -0.8}, r = 1.7;
  const double RB[3] = {RH[0] - r * u[0], RH[1] - r * u[1], RH[2] - r * u[2]};
  const double x = r / (r + t.r0);
  auto c = [x](int q) { return cubic(q, x); };
  // Rotated M over (H, B): closed forms per sub-block.
  const Vec hh = rotated_cylindrical(c(0), c(1), c(1), c(2), c(3), u);
  const Vec bb = rotated_cylindrical(c(4), c(5), c(5), c(6), c(7), u);
  const Vec hb = rotated_cylindrical(c(8), c(9), c(10), c(11), c(12), u);
  Vec M(64);
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j) {
      M[i + 8 * j] = hh[i + 4 * j];
      M[4 + i + 8 * (4 + j)] = bb[i + 4 * j];
      M[i + 8 * (4 + j)] = hb[i + 4 * j];
      M[4 + j + 8 * i] = hb[i + 4 * j];
    }
  for (int swap = 0; swap < 2; ++swap) {
    Vec got(666), grad(3 * 666);
    nddo_tabulated_pair_term(got.data(), grad, swap ? RB : RH, swap ? RH : RB, swap ? B : H, swap ? H : B, t, 8);
    // a's functions first in the union set.
    auto g = [&](int i) { return swap ? (i + 4) % 8 : i; };
    int pos = 0;
    for (int a = 0; a < n; ++a)
      for (int b = 0; b <= a; ++b)
        for (int ab = tri(a) + b, cd = 0; cd <= ab; ++cd, ++pos) {
          int cc = 0;
          while (tri(cc + 1) <= cd) ++cc;
          const int dd = cd - tri(cc);
          EXPECT_NEAR(got[pos], M[g(a) + 8 * g(b)] * M[g(cc) + 8 * g(dd)], 1e-12) << swap << " " << pos;
        }
    const double* Ra = swap ? RB : RH;
    for (int k = 0; k < 3; ++k) {
      Vec plus(666), minus(666);
      double Rp[3] = {Ra[0], Ra[1], Ra[2]}, Rm[3] = {Ra[0], Ra[1], Ra[2]};
      Rp[k] += 1e-5;
      Rm[k] -= 1e-5;
      nddo_tabulated_pair_term(plus.data(), {}, Rp, swap ? RH : RB, swap ? B : H, swap ? H : B, t, 8);
      nddo_tabulated_pair_term(minus.data(), {}, Rm, swap ? RH : RB, swap ? B : H, swap ? H : B, t, 8);
      for (int e = 0; e < 666; ++e) EXPECT_NEAR(grad[k * 666 + e], (plus[e] - minus[e]) / 2e-5, 1e-8) << k << " " << e;
    }
  }
}

} // namespace
}  // namespace tabulated_terms_test
} // namespace talvero
