// Multipole interaction tensors and contractions: closed forms of the low
// orders, the Taylor expansion of point-charge potentials, finite
// differences of every tensor entry and derivative block, Laplace's equation,
// Hobson's theorem for the spherical blocks and the sign conventions of the
// potential-derivative contractions.
#include "models/mm0/mm0_tensors.hpp"

#include "finite_difference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero::mm0_tensors_test {
namespace {

using test::central_difference;

// The Cartesian components of orders 0..4 as derivative letters, in the
// documented order; powers are counted from the letters here.
const char* const kLetters[35] = {
    "",     "x",    "y",    "z",    "xx",   "yy",   "zz",   "xy",   "xz",
    "yz",   "xxx",  "yyy",  "zzz",  "xxy",  "xxz",  "xyy",  "yyz",  "xzz",
    "yzz",  "xyz",  "xxxx", "yyyy", "zzzz", "xxxy", "xxxz", "xyyy", "yyyz",
    "xzzz", "yzzz", "xxyy", "xxzz", "yyzz", "xxyz", "xyyz", "xyzz"};

std::array<int, 3> powers(int component) {
  std::array<int, 3> p{0, 0, 0};
  for (const char* c = kLetters[component]; *c; ++c) ++p[*c - 'x'];
  return p;
}
int order_of(int component) { return static_cast<int>(std::string(kLetters[component]).size()); }

double factorial(int n) { return n <= 1 ? 1.0 : n * factorial(n - 1); }
double double_factorial(int n) { return n <= 0 ? 1.0 : n * double_factorial(n - 2); }

// The tensor of all orders <= L at R in the standard layout.
std::vector<double> tensor(const std::array<double, 3>& R, int L) {
  std::vector<double> T(729, 0.0);
  double series[9];
  mm0_coulomb_radial_series(series, L, R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  mm0_coulomb_tensor(T.data(), series, R.data(), L);
  return T;
}

std::vector<double> strided(const std::array<double, 3>& R, int s, int L) {
  std::vector<double> T(static_cast<std::size_t>(s) * s * s, 0.0);
  std::vector<double> series(L + 1);
  mm0_coulomb_radial_series(series.data(), L, R[0] * R[0] + R[1] * R[1] + R[2] * R[2]);
  mm0_coulomb_tensor_strided(T.data(), series.data(), R.data(), s, L);
  return T;
}

double norm(const std::array<double, 3>& v) {
  return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]);
}

// The real solid harmonics of the blocks (sqrt(2l+1) times the harmonics
// whose m = 0 member is P_l(cos theta) r^l) as polynomials of a point.
double solid_harmonic(int l, int m, const std::array<double, 3>& p) {
  const double x = p[0], y = p[1], z = p[2];
  const double r2 = x * x + y * y + z * z;
  const double s = std::sqrt(2.0 * l + 1.0);
  switch (l * 10 + m) {
  case 0: return 1.0;
  case 10: return s * z;
  case 11: return s * x;
  case 12: return s * y;
  case 20: return s * (1.5 * z * z - 0.5 * r2);
  case 21: return s * std::sqrt(3.0) * x * z;
  case 22: return s * std::sqrt(3.0) * y * z;
  case 23: return s * std::sqrt(3.0) / 2 * (x * x - y * y);
  case 24: return s * std::sqrt(3.0) * x * y;
  case 30: return s * 0.5 * z * (5 * z * z - 3 * r2);
  case 31: return s * std::sqrt(6.0) / 4 * x * (5 * z * z - r2);
  case 32: return s * std::sqrt(6.0) / 4 * y * (5 * z * z - r2);
  case 33: return s * std::sqrt(15.0) / 2 * z * (x * x - y * y);
  case 34: return s * std::sqrt(15.0) * x * y * z;
  case 35: return s * std::sqrt(10.0) / 4 * x * (x * x - 3 * y * y);
  case 36: return s * std::sqrt(10.0) / 4 * y * (3 * x * x - y * y);
  }
  return 0.0;
}

const std::array<double, 3> kR{0.7, -1.1, 1.6};

TEST(MultipoleTensors, LowOrderBlocksHaveTheirClosedForms) {
  const double r = norm(kR), r3 = r * r * r;
  double b[40];
  mm0_multipole_interaction_block(b, kR.data(), 0, 0, 1);
  EXPECT_NEAR(b[0], 1 / r, 1e-15);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(b[1 + i], -kR[i] / r3, 1e-15);

  const double s3 = std::sqrt(3.0);
  const double dip[3] = {s3 * kR[2] / r3, s3 * kR[0] / r3, s3 * kR[1] / r3}; // m = 0, 1c, 1s
  mm0_multipole_interaction_block(b, kR.data(), 0, 1, 0);
  for (int m = 0; m < 3; ++m) EXPECT_NEAR(b[m], dip[m], 1e-14);
  mm0_multipole_interaction_block(b, kR.data(), 1, 0, 0);
  for (int m = 0; m < 3; ++m) EXPECT_NEAR(b[m], -dip[m], 1e-14);

  // Cartesian 1 x 1: charge and gradient entries of 1/r, with the B-side sign.
  double d[10], k[16];
  const double zero[3] = {0, 0, 0};
  mm0_inverse_distance_derivs(d, kR.data(), zero, 2);
  EXPECT_NEAR(d[4] + d[6] + d[9], 0.0, 1e-15);
  const int hess[3][3] = {{4, 5, 7}, {5, 6, 8}, {7, 8, 9}};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      EXPECT_NEAR(d[hess[i][j]], 3 * kR[i] * kR[j] / (r3 * r * r) - (i == j) / r3, 1e-15);
  mm0_cartesian_interaction_block(k, kR.data(), 1, 1, 0);
  EXPECT_NEAR(k[0], d[0], 1e-15);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(k[1 + i], d[1 + i], 1e-15);
    EXPECT_NEAR(k[4 * (1 + i)], -d[1 + i], 1e-15);
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(k[(1 + i) + 4 * (1 + j)], -d[hess[i][j]], 1e-15);
  }
}

// 1/|R - d| = sum_j (-1)^|j| d^j / j! T(j): the tensors of orders <= L
// reproduce point-charge potentials up to the truncation (|d|/r)^(L+1).
TEST(MultipoleTensors, TensorsAreTheTaylorCoefficientsOfPointChargePotentials) {
  struct Case {
    int s, L;
    double scale; // |d| / r about this
  };
  const Case cases[] = {{9, 8, 0.02}, {11, 10, 0.04}, {15, 14, 0.08}};
  const std::vector<double> d = test::random_values(4 * 5, 7);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.L);
    const std::vector<double> T = c.s == 9 ? tensor(kR, c.L) : strided(kR, c.s, c.L);
    const double r = norm(kR);
    double exact = 0.0, expansion = 0.0;
    for (int p = 0; p < 5; ++p) {
      const double q = 0.5 + d[4 * p + 3];
      const std::array<double, 3> dp{c.scale * r * d[4 * p], c.scale * r * d[4 * p + 1],
                                     c.scale * r * d[4 * p + 2]};
      exact += q / norm({kR[0] - dp[0], kR[1] - dp[1], kR[2] - dp[2]});
      for (int cz = 0; cz <= c.L; ++cz)
        for (int by = 0; by + cz <= c.L; ++by)
          for (int ax = 0; ax + by + cz <= c.L; ++ax) {
            const double mono = std::pow(dp[0], ax) * std::pow(dp[1], by) * std::pow(dp[2], cz) /
                                (factorial(ax) * factorial(by) * factorial(cz));
            const double sign = ((ax + by + cz) & 1) ? -1.0 : 1.0;
            expansion += q * sign * mono * T[ax + c.s * by + c.s * c.s * cz];
          }
    }
    EXPECT_NEAR(expansion, exact, 1e-12 * std::fabs(exact));
  }
}

// Every entry of order < L raised by one power is the finite difference of
// that entry; the trace over any pair of raised powers vanishes; the two
// layouts agree.
TEST(MultipoleTensors, EveryEntryIsTheDerivativeOfTheOrderBelowAndTraceless) {
  const int L = 8;
  const std::vector<double> T = tensor(kR, L);
  const std::vector<double> Ts = strided(kR, 11, L);
  const double r = norm(kR);
  const double h = 1e-3;
  for (int c = 0; c <= L; ++c)
    for (int b = 0; b + c <= L; ++b)
      for (int a = 0; a + b + c <= L; ++a) {
        const int n = a + b + c;
        const int idx = a + 9 * b + 81 * c;
        const double scale = double_factorial(2 * n - 1) / std::pow(r, n + 1);
        EXPECT_NEAR(Ts[a + 11 * b + 121 * c], T[idx], 1e-14 * scale);
        if (n + 2 <= L) {
          EXPECT_NEAR(T[idx + 2] + T[idx + 18] + T[idx + 162], 0.0,
                      1e-13 * double_factorial(2 * n + 3) / std::pow(r, n + 3));
        }
        if (n == L) continue;
        const int step[3] = {1, 9, 81};
        for (int axis = 0; axis < 3; ++axis) {
          const double fd = central_difference(
              [&](double u) {
                std::array<double, 3> Q = kR;
                Q[axis] = u;
                return tensor(Q, n)[idx];
              },
              kR[axis], h);
          EXPECT_NEAR(T[idx + step[axis]], fd, 1e-7 * scale * (2 * n + 1) / r);
        }
      }
}

// The derivative blocks of every pair of orders: x, y, z blocks are finite
// differences of the value block, the second-derivative blocks of the first.
TEST(MultipoleTensors, DerivativeBlocksAreFiniteDifferencesOfTheBlockBelow) {
  const double h = 1e-4;
  const int first_of[10][2] = {{0, 0}, {0, 0}, {0, 1}, {0, 2}, {1, 0},
                               {2, 0}, {2, 1}, {3, 0}, {3, 1}, {3, 2}};
  // Slot s (s >= 1) is d/d(axis) of slot `below`: {below, axis}.
  for (int form = 0; form < 2; ++form)
    for (int lA = 0; lA <= 3; ++lA)
      for (int lB = 0; lB <= 3; ++lB) {
        SCOPED_TRACE(std::to_string(form) + ":" + std::to_string(lA) + "," + std::to_string(lB));
        const int size = form == 0 ? (2 * lA + 1) * (2 * lB + 1)
                                   : mm0_cart_count(lA) * mm0_cart_count(lB);
        auto block = [&](const std::array<double, 3>& R) {
          std::vector<double> out(10 * size);
          if (form == 0)
            mm0_multipole_interaction_block(out.data(), R.data(), lA, lB, 2);
          else
            mm0_cartesian_interaction_block(out.data(), R.data(), lA, lB, 2);
          return out;
        };
        const std::vector<double> B = block(kR);
        double big = 0.0;
        for (double v : B) big = std::max(big, std::fabs(v));
        for (int slot = 1; slot < 10; ++slot) {
          const int below = first_of[slot][0], axis = first_of[slot][1];
          for (int e = 0; e < size; ++e) {
            const double fd = central_difference(
                [&](double u) {
                  std::array<double, 3> Q = kR;
                  Q[axis] = u;
                  return block(Q)[below * size + e];
                },
                kR[axis], h);
            EXPECT_NEAR(B[slot * size + e], fd, 1e-8 * big);
          }
        }
        // The lower-order requests write the leading blocks of the full one.
        for (int d = 0; d < 2; ++d) {
          std::vector<double> out(10 * size, 0.0);
          if (form == 0)
            mm0_multipole_interaction_block(out.data(), kR.data(), lA, lB, d);
          else
            mm0_cartesian_interaction_block(out.data(), kR.data(), lA, lB, d);
          for (int e = 0; e < (d == 0 ? 1 : 4) * size; ++e)
            EXPECT_NEAR(out[e], B[e], 1e-14 * big);
        }
      }
}

// Hobson's theorem: a harmonic polynomial S of degree l applied to 1/r gives
// (-1)^l (2l-1)!! S(R) / r^(2l+1); the blocks with one charge side follow.
TEST(MultipoleTensors, OneSidedSphericalBlocksAreSolidHarmonicsOverPowersOfR) {
  const std::array<double, 3> points[] = {kR, {0.0, 0.0, 2.0}, {-1.3, 0.4, -0.2}};
  for (const auto& R : points) {
    const double r = norm(R);
    for (int l = 0; l <= 3; ++l) {
      double ab[7], ba[7];
      mm0_multipole_interaction_block(ab, R.data(), 0, l, 0);
      mm0_multipole_interaction_block(ba, R.data(), l, 0, 0);
      for (int m = 0; m < 2 * l + 1; ++m) {
        const double expect =
            double_factorial(2 * l - 1) * solid_harmonic(l, m, R) / std::pow(r, 2 * l + 1);
        const double sign = (l & 1) ? -1.0 : 1.0;
        EXPECT_NEAR(ab[m], expect, 1e-14 * (1 + std::fabs(expect)));
        EXPECT_NEAR(ba[m], sign * expect, 1e-14 * (1 + std::fabs(expect)));
      }
    }
  }
}

// A cluster of point charges near B, reduced to its spherical moments of
// orders 0..3, acts at A through the blocks as the charges themselves: the
// harmonic derivatives S(lA, mA) of its potential agree to the truncation
// (|d|/r)^4.
TEST(MultipoleTensors, MultipoleBuiltFromPointChargesActsLikeTheCharges) {
  const std::vector<double> v = test::random_values(4 * 6, 11);
  const double r = norm(kR), a = 3e-4 * r;
  std::vector<std::array<double, 3>> d;
  std::vector<double> q;
  for (int p = 0; p < 6; ++p) {
    d.push_back({a * v[4 * p], a * v[4 * p + 1], a * v[4 * p + 2]});
    q.push_back(v[4 * p + 3] + 0.3);
  }
  // Spherical moments Q(l, m) = sum_p q_p S_lm(d_p) / ((2l-1)!! (2l+1)).
  double Q[4][7] = {};
  for (int l = 0; l <= 3; ++l)
    for (int m = 0; m < 2 * l + 1; ++m)
      for (std::size_t p = 0; p < q.size(); ++p)
        Q[l][m] += q[p] * solid_harmonic(l, m, d[p]) / (double_factorial(2 * l - 1) * (2 * l + 1));
  for (int lA = 0; lA <= 3; ++lA)
    for (int mA = 0; mA < 2 * lA + 1; ++mA) {
      double exact = 0.0;
      for (std::size_t p = 0; p < q.size(); ++p) {
        const std::array<double, 3> Rp{kR[0] - d[p][0], kR[1] - d[p][1], kR[2] - d[p][2]};
        const double rp = norm(Rp);
        exact += q[p] * ((lA & 1) ? -1.0 : 1.0) * double_factorial(2 * lA - 1) *
                 solid_harmonic(lA, mA, Rp) / std::pow(rp, 2 * lA + 1);
      }
      double through = 0.0;
      for (int lB = 0; lB <= 3; ++lB) {
        double b[49];
        mm0_multipole_interaction_block(b, kR.data(), lA, lB, 0);
        for (int mB = 0; mB < 2 * lB + 1; ++mB) through += b[mA + (2 * lA + 1) * mB] * Q[lB][mB];
      }
      double scale = 0.0;
      for (double qp : q) scale += std::fabs(qp);
      scale *= double_factorial(2 * lA + 1) / std::pow(r, lA + 1);
      EXPECT_NEAR(through, exact, 1e-12 * scale) << lA << "," << mA;
    }
}

// The potential derivatives of Cartesian moments: closed forms, the sign
// modes on R and -R, and the Taylor moments of a cluster.
TEST(MultipoleContractions, PotentialDerivativesOfCartesianMoments) {
  const double r = norm(kR), r3 = r * r * r;
  const std::vector<double> T = tensor(kR, 7);
  const std::array<double, 3> minus{-kR[0], -kR[1], -kR[2]};
  const std::vector<double> Tm = tensor(minus, 7);

  double M[20] = {0.8, 0.3, -0.5, 0.9};
  double out[35] = {};
  mm0_multipole_potential_derivs(out, T.data(), M, 0, 0, 0);
  EXPECT_NEAR(out[0], 0.8 / r, 1e-15);
  out[0] = 0;
  mm0_multipole_potential_derivs(out, T.data(), M, 1, 0, 1);
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(out[1 + i], -0.8 * kR[i] / r3, 1e-15);
  double dip = 0.0;
  mm0_multipole_potential_derivs(&dip, T.data(), M, 0, 1, 0);
  EXPECT_NEAR(dip, 0.8 / r + (0.3 * kR[0] - 0.5 * kR[1] + 0.9 * kR[2]) / r3, 1e-15);

  // A cluster with Taylor moments M_j = sum q d^j / j! acts through the
  // contraction as its charges (truncation (|d|/r)^4), in both modes.
  const std::vector<double> v = test::random_values(4 * 5, 3);
  const double a = 3e-4 * r;
  double Mc[20] = {};
  std::vector<double> exact(35, 0.0);
  for (int p = 0; p < 5; ++p) {
    const std::array<double, 3> dp{a * v[4 * p], a * v[4 * p + 1], a * v[4 * p + 2]};
    const double q = v[4 * p + 3] + 0.4;
    for (int j = 0; j < 20; ++j) {
      const std::array<int, 3> e = powers(j);
      Mc[j] += q * std::pow(dp[0], e[0]) * std::pow(dp[1], e[1]) * std::pow(dp[2], e[2]) /
               (factorial(e[0]) * factorial(e[1]) * factorial(e[2]));
    }
    const std::vector<double> Tp = tensor({kR[0] - dp[0], kR[1] - dp[1], kR[2] - dp[2]}, 4);
    for (int k = 0; k < 35; ++k) {
      const std::array<int, 3> e = powers(k);
      exact[k] += q * Tp[e[0] + 9 * e[1] + 81 * e[2]];
    }
  }
  for (int mode : {0, -1}) {
    double got[35] = {};
    mm0_multipole_potential_derivs(got, mode == 0 ? T.data() : Tm.data(), Mc, 4, 3, mode);
    for (int k = 0; k < 35; ++k) {
      const double scale = double_factorial(2 * order_of(k) + 1) / std::pow(r, order_of(k) + 1);
      EXPECT_NEAR(got[k], exact[k], 1e-12 * scale) << mode << ":" << kLetters[k];
    }
  }

  // Every pair of orders: mode < 0 on -R equals mode >= 0 on R, and both add.
  const std::vector<double> Mr = test::random_values(20, 5);
  for (int La = 0; La <= 4; ++La)
    for (int Lm = 0; Lm <= 3; ++Lm) {
      std::vector<double> p(35, 1.0), n(35, 1.0);
      mm0_multipole_potential_derivs(p.data(), T.data(), Mr.data(), La, Lm, 0);
      mm0_multipole_potential_derivs(n.data(), Tm.data(), Mr.data(), La, Lm, -1);
      for (int k = 0; k < 35; ++k) {
        EXPECT_NEAR(n[k], p[k], 1e-13 * (1 + std::fabs(p[k])));
        if (k >= mm0_cart_count(La)) {
          EXPECT_EQ(p[k], 1.0);
        }
      }
    }
}

// The paired contraction against a plain double loop, over the strided
// layout, for an odd and an even number of outputs.
TEST(MultipoleContractions, PairedContractionIsThePlainSumOnBothHalves) {
  const int s = 8;
  const std::vector<double> T = strided(kR, s, 7);
  int offsets[35];
  for (int j = 0; j < 35; ++j) {
    const std::array<int, 3> e = powers(j);
    offsets[j] = e[0] + s * e[1] + s * s * e[2];
  }
  const std::vector<double> M = test::random_values(2 * 35, 9);
  const int cases[][2] = {{4, 3}, {3, 4}, {0, 2}, {2, 2}, {1, 0}};
  for (const auto& c : cases) {
    const int La = c[0], Lb = c[1];
    std::vector<double> out(2 * 35 + 2, 7.0);
    mm0_tensor_contract_pairs(out.data(), M.data(), T.data(), offsets, La, Lb);
    for (int i = 0; i < mm0_cart_count(La); ++i)
      for (int h = 0; h < 2; ++h) {
        double sum = 0.0;
        for (int j = 0; j < mm0_cart_count(Lb); ++j)
          sum += T[offsets[i] + offsets[j]] * M[2 * j + h];
        EXPECT_NEAR(out[2 * i + h], sum, 1e-13 * (1 + std::fabs(sum)));
      }
    EXPECT_EQ(out[2 * mm0_cart_count(La)], 7.0);
  }
}

} // namespace
} // namespace talvero::mm0_tensors_test
