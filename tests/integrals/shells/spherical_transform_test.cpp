/*
 * Checks the conversion of Cartesian shell components to real spherical ones and back for L = 0 to
 * 9, for single vectors and for two-index blocks. Mode 0 applies the transpose of the coefficient
 * matrix C_L, mode 1 applies C_L in the other direction and writes the first argument, and mode -2
 * applies the least-squares inverse P_L. Written coefficients and harmonics from a Legendre
 * recurrence fix mode 0 independently. C_L is then read out of mode 0 with unit vectors and serves
 * as the reference for the inverse and block tests.
 */
#include "integrals/shells/spherical_transform.hpp"

#include "integrals/shells/cartesian_tables.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace spherical_transform_test {
namespace {

// Number of triples with nx + ny + nz = L, for example 6 for L = 2; the spherical side has 2L + 1
// = 5.
int ncart(int L) { return (L + 1) * (L + 2) / 2; }

// Exponents of component k stand at positions 3k to 3k + 2 of the returned array, which belongs to
// the table code and is not freed here.
const int* triples_of(int L) {
  const int* const* per_L = nullptr;
  gint_cart_tables(&per_L, nullptr, nullptr);
  return per_L[L];
}

// C_L[k][m], row k from the unit Cartesian vector of component k.
std::vector<std::vector<double>> coef_matrix(int L) {
  std::vector<std::vector<double>> C(ncart(L), std::vector<double>(2 * L + 1));
  for (int k = 0; k < ncart(L); ++k) {
    std::vector<double> unit(ncart(L), 0.0);
    unit[k] = 1.0;
    // With a single 1 in position k, the output is row k of the matrix, one coefficient per
    // spherical component.
    gint_cart_to_sph(unit.data(), C[k].data(), L, 0);
  }
  return C;
}

// A fixed seed per call makes a failure repeat with the same numbers.
std::vector<double> random_vector(int n, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> dist(-1.0, 1.0);
  std::vector<double> v(n);
  for (double& x : v) x = dist(gen);
  return v;
}

// Values of x^nx y^ny z^nz in table order, the layout the transform expects as input.
std::vector<double> monomials(int L, double x, double y, double z) {
  const int* t = triples_of(L);
  std::vector<double> v(ncart(L));
  for (int k = 0; k < ncart(L); ++k)
    v[k] = std::pow(x, t[3 * k]) * std::pow(y, t[3 * k + 1]) * std::pow(z, t[3 * k + 2]);
  return v;
}

// Associated Legendre function without the Condon-Shortley phase.
double legendre(int l, int m, double x) {
  double pmm = 1.0;
  const double s = std::sqrt(1.0 - x * x);
  // Start value P_mm = (2m - 1)!! s^m, from which the recurrence climbs in l at fixed m.
  for (int i = 1; i <= m; ++i) pmm *= (2 * i - 1) * s;
  if (l == m) return pmm;
  double p1 = x * (2 * m + 1) * pmm;
  // Here pmm and p1 hold the degrees ll - 2 and ll - 1; for l = m + 1 the loop is empty and p1 is
  // already the answer.
  for (int ll = m + 2; ll <= l; ++ll) {
    const double p2 = ((2 * ll - 1) * x * p1 - (ll + m - 1) * pmm) / (ll - m);
    pmm = p1;
    p1 = p2;
  }
  return p1;
}

// Component in position c of the system order (m = 0, +1, -1, +2, ...) of
// sqrt(2L+1) times the Racah-normalised real harmonic at (theta, phi).
double reference_harmonic(int L, int c, double theta, double phi) {
  // Position to |m|: c = 3 and c = 4 both give 2, the odd position being the cosine and the even
  // one the sine.
  const int am = (c + 1) / 2;
  const bool sine = c > 0 && c % 2 == 0;
  double norm = (2 * L + 1) * (am == 0 ? 1.0 : 2.0);
  // Divides by (L + am)! / (L - am)! factor by factor; for am = 0 the loop is empty. With L = 1,
  // am = 1 the norm is 3 * 2 / (1 * 2) = 3, so the component is sqrt(3) x on the unit sphere.
  for (int i = L - am + 1; i <= L + am; ++i) norm /= i;
  const double angular = am == 0 ? 1.0 : sine ? std::sin(am * phi) : std::cos(am * phi);
  return std::sqrt(norm) * legendre(L, am, std::cos(theta)) * angular;
}

// Gauss-Legendre nodes and weights on [-1, 1].
void gauss_legendre(int n, std::vector<double>& x, std::vector<double>& w) {
  x.assign(n, 0.0);
  w.assign(n, 0.0);
  for (int i = 0; i < n; ++i) {
    // The cosine guess lies close enough to root i for Newton's method to settle on it, so the n
    // starts give n different nodes.
    double z = std::cos(M_PI * (i + 0.75) / (n + 0.5)), dp = 0.0;
    for (int it = 0; it < 100; ++it) {
      double p0 = 1.0, p1 = z;
      for (int k = 2; k <= n; ++k) {
        const double p2 = ((2 * k - 1) * z * p1 - (k - 1) * p0) / k;
        p0 = p1;
        p1 = p2;
      }
      // Derivative of P_n from P_n and P_(n-1); the last value is used again in the weight below.
      dp = n * (z * p1 - p0) / (z * z - 1.0);
      const double dz = p1 / dp;
      z -= dz;
      if (std::fabs(dz) < 1e-16) break;
    }
    x[i] = z;
    w[i] = 2.0 / ((1.0 - z * z) * dp * dp);
  }
}

// One nonzero entry of C_L, keyed by the exponents and not by k, so the list does not depend on
// the order of the Cartesian components.
struct Worked {
  int L, c;       // c: position in the spherical order
  int nx, ny, nz; // monomial
  double value;
};

TEST(CartToSph, WorkedCoefficientsOfLowL) {
  const double s21_8 = std::sqrt(21.0 / 8), s35_8 = std::sqrt(35.0 / 8),
               s315_8 = std::sqrt(315.0 / 8);
  const std::vector<Worked> worked = {{0, 0, 0, 0, 0, 1.0},
                                      {1, 0, 0, 0, 1, std::sqrt(3.0)},
                                      {1, 1, 1, 0, 0, std::sqrt(3.0)},
                                      {1, 2, 0, 1, 0, std::sqrt(3.0)},
                                      {2, 0, 2, 0, 0, -std::sqrt(5.0) / 2},
                                      {2, 0, 0, 2, 0, -std::sqrt(5.0) / 2},
                                      {2, 0, 0, 0, 2, std::sqrt(5.0)},
                                      {2, 1, 1, 0, 1, std::sqrt(15.0)},
                                      {2, 2, 0, 1, 1, std::sqrt(15.0)},
                                      {2, 3, 2, 0, 0, std::sqrt(15.0) / 2},
                                      {2, 3, 0, 2, 0, -std::sqrt(15.0) / 2},
                                      {2, 4, 1, 1, 0, std::sqrt(15.0)},
                                      {3, 0, 0, 0, 3, std::sqrt(7.0)},
                                      {3, 0, 2, 0, 1, -std::sqrt(63.0) / 2},
                                      {3, 0, 0, 2, 1, -std::sqrt(63.0) / 2},
                                      {3, 1, 3, 0, 0, -s21_8},
                                      {3, 1, 1, 2, 0, -s21_8},
                                      {3, 1, 1, 0, 2, std::sqrt(42.0)},
                                      {3, 2, 0, 3, 0, -s21_8},
                                      {3, 2, 2, 1, 0, -s21_8},
                                      {3, 2, 0, 1, 2, std::sqrt(42.0)},
                                      {3, 3, 2, 0, 1, std::sqrt(105.0) / 2},
                                      {3, 3, 0, 2, 1, -std::sqrt(105.0) / 2},
                                      {3, 4, 1, 1, 1, std::sqrt(105.0)},
                                      {3, 5, 3, 0, 0, s35_8},
                                      {3, 5, 1, 2, 0, -s315_8},
                                      {3, 6, 0, 3, 0, -s35_8},
                                      {3, 6, 2, 1, 0, s315_8},
                                      {4, 0, 4, 0, 0, 1.125},
                                      {4, 0, 0, 4, 0, 1.125},
                                      {4, 0, 0, 0, 4, 3.0},
                                      {4, 0, 2, 2, 0, 2.25},
                                      {4, 0, 2, 0, 2, -9.0},
                                      {4, 0, 0, 2, 2, -9.0}};
  for (int L = 0; L <= 4; ++L) {
    const auto C = coef_matrix(L);
    const int* t = triples_of(L);
    // For L = 4 the list holds the m = 0 component alone, so the other eight are not compared.
    for (int c = 0; c < (L == 4 ? 1 : 2 * L + 1); ++c)
      for (int k = 0; k < ncart(L); ++k) {
        // A monomial missing from the list must have coefficient zero, so the test also catches
        // stray entries.
        double want = 0.0;
        for (const Worked& w : worked)
          if (w.L == L && w.c == c && w.nx == t[3 * k] && w.ny == t[3 * k + 1] &&
              w.nz == t[3 * k + 2])
            want = w.value;
        EXPECT_NEAR(C[k][c], want, 1e-15 * (1.0 + std::fabs(want)))
            << "L=" << L << " c=" << c << " k=" << k;
      }
  }
}

// On the unit sphere the transformed monomials are the real harmonics in the
// system order and sign convention, and they are orthonormal in the mean.
TEST(CartToSph, RealSolidHarmonicsOrthonormalOnTheSphere) {
  std::vector<double> xg, wg;
  // Products of two harmonics reach degree 18. Twelve Gauss nodes are exact to degree 23 and 24
  // equal steps in phi integrate frequencies up to 23, so the Gram matrix carries rounding error
  // only.
  gauss_legendre(12, xg, wg);
  const int nphi = 24;
  for (int L = 0; L <= 9; ++L) {
    const int ns = 2 * L + 1;
    std::vector<double> gram(ns * ns, 0.0), s(ns);
    for (int i = 0; i < 12; ++i)
      for (int j = 0; j < nphi; ++j) {
        const double theta = std::acos(xg[i]), phi = 2 * M_PI * j / nphi;
        auto mono =
            monomials(L, std::sin(theta) * std::cos(phi), std::sin(theta) * std::sin(phi), xg[i]);
        gint_cart_to_sph(mono.data(), s.data(), L, 0);
        for (int c = 0; c < ns; ++c) {
          const double ref = reference_harmonic(L, c, theta, phi);
          EXPECT_NEAR(s[c], ref, 1e-12 * (1.0 + std::fabs(ref))) << "L=" << L << " c=" << c;
        }
        // The Gauss weights add up to 2 and there are nphi angles, so these weights add up to 1
        // and a unit Gram matrix means a mean square of 1, not a unit integral over the sphere.
        const double weight = wg[i] / (2.0 * nphi); // mean over the sphere
        for (int a = 0; a < ns; ++a)
          for (int b = 0; b < ns; ++b) gram[a + ns * b] += weight * s[a] * s[b];
      }
    for (int a = 0; a < ns; ++a)
      for (int b = 0; b < ns; ++b)
        EXPECT_NEAR(gram[a + ns * b], a == b ? 1.0 : 0.0, 1e-12)
            << "L=" << L << " " << a << "," << b;
  }
}

TEST(CartToSph, BackIsTheTransposeAndInverseRestores) {
  for (int L = 0; L <= 9; ++L) {
    const int nc = ncart(L), ns = 2 * L + 1;
    auto c = random_vector(nc, 11 + L), s = random_vector(ns, 91 + L);
    std::vector<double> fwd(ns), back(nc), again(ns);
    gint_cart_to_sph(c.data(), fwd.data(), L, 0);
    gint_cart_to_sph(back.data(), s.data(), L, 1);
    double lhs = 0.0, rhs = 0.0;
    // Mode 1 is the transpose of mode 0 exactly when s . (C^T c) equals (C s) . c for arbitrary
    // vectors, so neither matrix is needed here.
    for (int m = 0; m < ns; ++m) lhs += s[m] * fwd[m];
    for (int k = 0; k < nc; ++k) rhs += back[k] * c[k];
    EXPECT_NEAR(lhs, rhs, 1e-12 * (1.0 + std::fabs(lhs))) << "L=" << L;

    // back already lies in the column space of C_L, so the inverse recovers s without loss; a
    // general Cartesian vector would lose its other parts.
    gint_cart_to_sph(back.data(), again.data(), L, -2);
    for (int m = 0; m < ns; ++m) EXPECT_NEAR(again[m], s[m], 1e-13) << "L=" << L;
  }
}

// P_L is the Euclidean least-squares inverse: the residual c - C_L P_L c is
// orthogonal to every column of C_L.
TEST(CartToSph, InverseIsTheEuclideanPseudoInverse) {
  for (int L = 0; L <= 9; ++L) {
    const int nc = ncart(L), ns = 2 * L + 1;
    const auto C = coef_matrix(L);
    auto c = random_vector(nc, 5 + L);
    std::vector<double> s(ns), back(nc);
    gint_cart_to_sph(c.data(), s.data(), L, -2);
    // back is now C_L P_L c, the part of c that the spherical components can represent.
    gint_cart_to_sph(back.data(), s.data(), L, 1);
    for (int m = 0; m < ns; ++m) {
      double dot = 0.0;
      for (int k = 0; k < nc; ++k) dot += C[k][m] * (c[k] - back[k]);
      EXPECT_NEAR(dot, 0.0, 1e-12) << "L=" << L << " m=" << m;
    }
  }
  // Worked rows of P_1, P_2, P_3 (Cartesian positions in the system order).
  auto row = [](int L, int m) {
    // Row m of P_L, gathered one column at a time: unit vector k gives column k, and its element m
    // is kept.
    std::vector<double> r(ncart(L));
    for (int k = 0; k < ncart(L); ++k) {
      std::vector<double> unit(ncart(L), 0.0), s(2 * L + 1);
      unit[k] = 1.0;
      gint_cart_to_sph(unit.data(), s.data(), L, -2);
      r[k] = s[m];
    }
    return r;
  };
  const double r3 = 1 / std::sqrt(3.0), r5 = 1 / (3 * std::sqrt(5.0)), r15 = 1 / std::sqrt(15.0);
  // Where a column of C_L is orthogonal to the others, its row is the column divided by its
  // squared length: for L = 2, m = 0 the length is 5/4 + 5/4 + 5 = 7.5 and the zz entry sqrt(5) /
  // 7.5 = 2 * r5. The row {3, 5} is different: columns 1 and 5 share xxx and xyy, so xzz gets a
  // nonzero entry although column 5 has none there.
  const std::vector<std::pair<std::pair<int, int>, std::vector<double>>> rows = {
      {{1, 0}, {0, 0, r3}},
      {{1, 1}, {r3, 0, 0}},
      {{1, 2}, {0, r3, 0}},
      {{2, 0}, {-r5, -r5, 2 * r5, 0, 0, 0}},
      {{2, 1}, {0, 0, 0, 0, r15, 0}},
      {{2, 2}, {0, 0, 0, 0, 0, r15}},
      {{2, 3}, {r15, -r15, 0, 0, 0, 0}},
      {{2, 4}, {0, 0, 0, r15, 0, 0}},
      // xxx, yyy, zzz, xxy, xxz, xyy, yyz, xzz, yzz, xyz
      {{3, 0},
       {0, 0, 0.06872081327440493, 0, -0.1030812199116074, 0, -0.1030812199116074, 0, 0, 0}},
      {{3, 5},
       {0.05432857315156336, 0, 0, 0, 0, -0.1412542901940647, 0, -0.02173142926062533, 0, 0}}};
  for (const auto& [key, want] : rows) {
    const auto got = row(key.first, key.second);
    for (std::size_t k = 0; k < want.size(); ++k)
      EXPECT_NEAR(got[k], want[k], 1e-15) << "L=" << key.first << " m=" << key.second << " k=" << k;
  }
}

TEST(CartToSph, LowestAngularMomenta) {
  double c0 = 2.5, s0 = -1.0;
  for (int mode : {0, -2}) {
    // Reset for each mode, so the result of the previous one cannot satisfy the check.
    s0 = -1.0;
    gint_cart_to_sph(&c0, &s0, 0, mode);
    EXPECT_EQ(s0, 2.5);
  }
  s0 = -1.0;
  gint_cart_to_sph(&c0, &s0, 0, 1);
  EXPECT_EQ(c0, -1.0);

  const double r3 = std::sqrt(3.0);
  double c[3] = {1.0, 2.0, 3.0}, s[3];
  // For L = 1 the transform is a reordering to z, x, y times sqrt(3), so the inverse divides by
  // sqrt(3) in the same order.
  gint_cart_to_sph(c, s, 1, 0);
  EXPECT_DOUBLE_EQ(s[0], 3 * r3);
  EXPECT_DOUBLE_EQ(s[1], 1 * r3);
  EXPECT_DOUBLE_EQ(s[2], 2 * r3);
  gint_cart_to_sph(c, s, 1, -2);
  EXPECT_DOUBLE_EQ(s[0], 3 / r3);
  EXPECT_DOUBLE_EQ(s[1], 1 / r3);
  EXPECT_DOUBLE_EQ(s[2], 2 / r3);
  double m[3] = {4.0, 5.0, 6.0};
  // Overwrites c, which was the input until now: m[0] = 4 belongs to z and lands in c[2].
  gint_cart_to_sph(c, m, 1, 1);
  EXPECT_DOUBLE_EQ(c[0], 5 * r3);
  EXPECT_DOUBLE_EQ(c[1], 6 * r3);
  EXPECT_DOUBLE_EQ(c[2], 4 * r3);
}

// x^2 + y^2 + z^2 has no degree-2 harmonic part.
TEST(CartToSph, RadialFactorMapsToZero) {
  double c[6] = {1.0, 1.0, 1.0, 0.0, 0.0, 0.0}; // xx, yy, zz, xy, xz, yz
  for (int mode : {0, -2}) {
    // Starts from 9 so that a call that writes nothing fails; for m = 0 the terms are -sqrt(5)/2 -
    // sqrt(5)/2 + sqrt(5) = 0.
    double s[5] = {9, 9, 9, 9, 9};
    gint_cart_to_sph(c, s, 2, mode);
    for (double v : s) EXPECT_NEAR(v, 0.0, 1e-15) << "mode " << mode;
  }
}

TEST(CartToSph, InvalidArgumentsWriteNothing) {
  // 66 is the Cartesian count for L = 10 and 23 exceeds its 21 spherical components, so a wrongly
  // accepted L = 10 would change marked values inside the arrays.
  std::vector<double> c(66, 1.0), s(23, 7.0);
  for (auto [L, mode] : {std::pair{10, 0}, {-1, 0}, {-1, 1}, {2, 2}, {3, -1}, {10, 1}}) {
    // The single-vector form returns its first argument even when it rejects the call.
    EXPECT_EQ(gint_cart_to_sph(c.data(), s.data(), L, mode), c.data());
    for (double v : s) EXPECT_EQ(v, 7.0);
    for (double v : c) EXPECT_EQ(v, 1.0);
  }
  std::vector<double> A(66 * 66, 1.0), B(23 * 23, 7.0);
  // An angular momentum of 10 is refused on either side, and so is an unknown mode with valid
  // momenta.
  gint_cart_to_sph_block(A.data(), B.data(), 10, 1, 0);
  gint_cart_to_sph_block(A.data(), B.data(), 2, 2, 3);
  gint_cart_to_sph_block(A.data(), B.data(), 1, 10, 1);
  for (double v : B) EXPECT_EQ(v, 7.0);
  for (double v : A) EXPECT_EQ(v, 1.0);
}

// Block forms against matrix products of the coefficient matrices.
TEST(CartToSph, BlockTransformsInAllModes) {
  // Unequal pairs such as {1, 2} and {3, 1} expose exchanged dimensions or sides, which {4, 4}
  // could hide in the sizes.
  for (auto [La, Lb] : {std::pair{0, 0}, {1, 2}, {3, 1}, {4, 4}, {9, 0}, {9, 9}}) {
    const int na = ncart(La), nb = ncart(Lb), sa = 2 * La + 1, sb = 2 * Lb + 1;
    const auto Ca = coef_matrix(La), Cb = coef_matrix(Lb);
    // P_La as a matrix, column k from the unit vector.
    std::vector<std::vector<double>> Pa(sa, std::vector<double>(na));
    for (int k = 0; k < na; ++k) {
      std::vector<double> unit(na, 0.0), s(sa);
      unit[k] = 1.0;
      gint_cart_to_sph(unit.data(), s.data(), La, -2);
      for (int m = 0; m < sa; ++m) Pa[m][k] = s[m];
    }
    // Blocks are stored with the first index running fastest: element (i, j) of A is at i + j *
    // na, and (ma, mb) of B at ma + mb * sa.
    auto A = random_vector(na * nb, 3 + La * 10 + Lb);
    std::vector<double> B(sa * sb), Binv(sa * sb);
    gint_cart_to_sph_block(A.data(), B.data(), La, Lb, 0);
    gint_cart_to_sph_block(A.data(), Binv.data(), La, Lb, -2);
    for (int ma = 0; ma < sa; ++ma)
      for (int mb = 0; mb < sb; ++mb) {
        double fwd = 0.0, inv = 0.0;
        for (int i = 0; i < na; ++i)
          for (int j = 0; j < nb; ++j) {
            fwd += Ca[i][ma] * A[i + j * na] * Cb[j][mb];
            // In block mode -2 the inverse acts on the first index alone; the second still takes
            // the forward coefficients Cb, as in mode 0.
            inv += Pa[ma][i] * A[i + j * na] * Cb[j][mb];
          }
        EXPECT_NEAR(B[ma + mb * sa], fwd, 1e-11 * (1 + std::fabs(fwd))) << La << "," << Lb;
        EXPECT_NEAR(Binv[ma + mb * sa], inv, 1e-12 * (1 + std::fabs(inv))) << La << "," << Lb;
      }
    auto S = random_vector(sa * sb, 77 + La + Lb);
    // The output starts at -3 to show that mode 1 overwrites the block and does not add to it.
    std::vector<double> back(na * nb, -3.0);
    gint_cart_to_sph_block(back.data(), S.data(), La, Lb, 1);
    for (int i = 0; i < na; ++i)
      for (int j = 0; j < nb; ++j) {
        double want = 0.0;
        // The expected block is Ca S Cb^T, with the coefficient matrices on both sides.
        for (int ma = 0; ma < sa; ++ma)
          for (int mb = 0; mb < sb; ++mb) want += Ca[i][ma] * S[ma + mb * sa] * Cb[j][mb];
        EXPECT_NEAR(back[i + j * na], want, 1e-11 * (1 + std::fabs(want))) << La << "," << Lb;
      }
  }
}

} // namespace
}  // namespace spherical_transform_test
} // namespace talvero
