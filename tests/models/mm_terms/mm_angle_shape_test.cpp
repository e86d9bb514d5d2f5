// Angular shape functions of the angle charge flux: every derivative block
// against central differences (centre derivatives included), the closed
// Legendre series of the undamped case, constants, cut-offs and the
// symmetry of the two functions under exchange of the arms.
#include "models/mm_terms/mm_charge_flux.hpp"

#include "finite_difference.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>

namespace talvero::mm_angle_shape_test {
namespace {

using Block = std::array<double, 28>;
using Point = std::array<double, 3>;

// c1 and c2 belong to the two functions, while the suffixes 1 and 2 on a, o and rc mean the arms
// Q-A and Q-B. The test cases are positional initialisers, so reordering the members would
// silently change their meaning.
struct Shape {
  std::array<double, 4> c1, c2;
  double ar, a1, a2, o1, o2, rc1, rc2;
};

struct Pair {
  Block v1, v2;
};

// Zeroing the pair first means entries above the requested order read as 0. In the call, c2 comes
// after the cut-offs, not next to c1.
Pair evaluate(const Shape& s, const Point& A, const Point& B, const Point& Q, int order) {
  Pair p{};
  mm_angle_legendre_pair(p.v1.data(), p.v2.data(), A.data(), B.data(), Q.data(), s.c1.data(),
                         s.ar, s.a1, s.a2, s.o1, s.o2, s.rc1, s.rc2, s.c2.data(), order);
  return p;
}

// Analytic second derivative with respect to coordinates k, l of (A, B).
double second(const Block& b, int k, int l) {
  // Each same-point block keeps six values of a lower triangle. Swapping the indices when needed
  // makes (k, l) and (l, k) read the same entry: k = 5, l = 3 gives packed(2, 0) = 3, hence b[25].
  auto packed = [](int a, int c) { return a >= c ? a * (a + 1) / 2 + c : c * (c + 1) / 2 + a; };
  if (k < 3 && l < 3) return b[7 + packed(k, l)];
  if (k >= 3 && l >= 3) return b[22 + packed(k - 3, l - 3)];
  // The mixed block has rows from B and columns from A, so the coordinate of B must supply the row
  // whichever argument holds it. Both (4, 2) and (2, 4) read b[13 + 3 + 2] = b[18].
  if (k >= 3) return b[13 + 3 * (k - 3) + l];
  return b[13 + 3 * (l - 3) + k];
}

// Every first and second derivative of both functions, and the centre
// gradient, against five-point central differences.
void expect_derivatives(const Shape& s, const Point& A, const Point& B, const Point& Q) {
  const Pair p = evaluate(s, A, B, Q, 2);
  const double h = 1e-4;
  auto moved = [&](int k, double d) {
    Point a = A, b = B, q = Q;
    if (k < 3) a[k] += d;
    else if (k < 6) b[k - 3] += d;
    else q[k - 6] += d;
    return evaluate(s, a, b, q, 2);
  };
  for (int f = 0; f < 2; ++f) {
    const Block& an = f == 0 ? p.v1 : p.v2;
    for (int k = 0; k < 9; ++k) {
      auto comp = [&](int c) {
        return test::central_difference(
            [&](double d) {
              const Pair m = moved(k, d);
              return (f == 0 ? m.v1 : m.v2)[c];
            },
            0.0, h);
      };
      // The block stores no centre derivatives. Moving all three points together changes nothing,
      // so the gradient at Q is minus the sum of those at A and B; k = 7 uses -(an[2] + an[5]).
      const double g = k < 6 ? an[1 + k] : -(an[1 + (k - 6)] + an[4 + (k - 6)]);
      EXPECT_NEAR(g, comp(0), 1e-8) << "function " << f << " coordinate " << k;
      if (k >= 6) continue;
      // Second derivatives are checked by differencing the analytic gradient entries 1 to 6, so
      // they rely on the gradient check above. Running over all 36 pairs reads the mixed block
      // from both sides.
      for (int l = 0; l < 6; ++l)
        EXPECT_NEAR(second(an, l, k), comp(1 + l), 1e-7)
            << "function " << f << " coordinates " << l << ", " << k;
    }
  }
}

// The arms are about 1.67 and 2.15 long. They must stay unequal, or the tanh factor would make the
// second function vanish in every case.
const Point kA{1.7, 0.3, -0.2}, kB{-0.6, 1.9, 0.4}, kQ{0.1, -0.1, 0.05};

TEST(MmAngleShape, DerivativesMatchFiniteDifferences) {
  const Shape cases[] = {
      // both arms damped, distinct antisymmetric coefficients
      {{0.3, -0.7, 0.5, 0.2}, {0.1, 0.4, -0.3, 0.6}, 0.8, 1.2, 0.9, 1.5, 1.8, 4.5, 5.0},
      // undamped arms
      {{0.3, -0.7, 0.5, 0.2}, {-0.2, 0.1, 0.3, -0.4}, 1.5, 0.0, -1.0, 1.5, 1.8, 6.0, 6.0},
      // one arm inside the blend zone of its cut-off
      {{0.9, 0.2, -0.4, 0.1}, {0.9, 0.2, -0.4, 0.1}, 0.5, 1.0, 1.3, 1.2, 1.6, 3.5, 5.0},
  };
  for (const Shape& s : cases) expect_derivatives(s, kA, kB, kQ);
}

TEST(MmAngleShape, UndampedIsThePlainLegendreSeries) {
  const Shape s{{0.3, -0.7, 0.5, 0.2}, {0.1, 0.4, -0.3, 0.6}, 0.8, 0.0, -0.5, 1.5, 1.8, 9.0,
                9.0};
  double u[3], v[3], uv = 0, uu = 0, vv = 0;
  for (int a = 0; a < 3; ++a) {
    u[a] = kA[a] - kQ[a];
    v[a] = kB[a] - kQ[a];
    uv += u[a] * v[a];
    uu += u[a] * u[a];
    vv += v[a] * v[a];
  }
  // Cosine of the angle at Q, here about -0.114, which makes the first series about 0.173.
  const double x = uv / std::sqrt(uu * vv);
  const double series =
      s.c1[0] + s.c1[1] * x + s.c1[2] * (1.5 * x * x - 0.5) + s.c1[3] * (2.5 * x * x - 1.5) * x;
  const double series2 =
      s.c2[0] + s.c2[1] * x + s.c2[2] * (1.5 * x * x - 0.5) + s.c2[3] * (2.5 * x * x - 1.5) * x;
  const Pair p = evaluate(s, kA, kB, kQ, 0);
  EXPECT_NEAR(p.v1[0], series, 1e-13);
  // The second function carries an extra factor that is odd in the arm length difference, here
  // tanh(0.8 * (1.668 - 2.148)), about -0.37.
  EXPECT_NEAR(p.v2[0], std::tanh(s.ar * (std::sqrt(uu) - std::sqrt(vv))) * series2, 1e-13);

  // A constant series is exactly flat.
  const Shape one{{1, 0, 0, 0}, {0, 0, 0, 0}, 0.8, 0.0, 0.0, 1.5, 1.8, 9.0, 9.0};
  const Pair c = evaluate(one, kA, kB, kQ, 2);
  EXPECT_NEAR(c.v1[0], 1.0, 1e-14);
  for (int k = 1; k < 28; ++k) EXPECT_NEAR(c.v1[k], 0.0, 1e-13) << k;
}

TEST(MmAngleShape, ArmBeyondItsCutOffGivesZero) {
  Shape s{{0.3, -0.7, 0.5, 0.2}, {0.1, 0.4, -0.3, 0.6}, 0.8, 1.2, 0.9, 1.5, 1.8, 4.5, 5.0};
  for (int arm = 0; arm < 2; ++arm) {
    Shape t = s;
    (arm == 0 ? t.rc1 : t.rc2) = 1.0; // both arms are longer than 1 bohr
    if (arm == 1) t.a2 = 0.0;          // the cut-off holds also for an undamped arm
    const Pair p = evaluate(t, kA, kB, kQ, 2);
    // The comparison is exact and covers derivatives as well as values, so even a rounding residue
    // beyond the cut-off fails.
    for (int k = 0; k < 28; ++k) {
      EXPECT_EQ(p.v1[k], 0.0) << arm << " " << k;
      EXPECT_EQ(p.v2[k], 0.0) << arm << " " << k;
    }
  }
}

TEST(MmAngleShape, ArmExchangeAndEqualArms) {
  const Shape s{{0.3, -0.7, 0.5, 0.2}, {0.1, 0.4, -0.3, 0.6}, 0.8, 1.2, 0.9, 1.5, 1.8, 4.5, 5.0};
  // Only the per-arm parameters trade places; c1 and c2 stay, since they belong to the functions.
  const Shape swapped{s.c1, s.c2, s.ar, s.a2, s.a1, s.o2, s.o1, s.rc2, s.rc1};
  const Pair p = evaluate(s, kA, kB, kQ, 1);
  const Pair q = evaluate(swapped, kB, kA, kQ, 1);
  EXPECT_NEAR(p.v1[0], q.v1[0], 1e-14);
  EXPECT_NEAR(p.v2[0], -q.v2[0], 1e-14);
  for (int a = 0; a < 3; ++a) {
    // Entries 1 to 3 of one call pair with 4 to 6 of the other, because A is passed as the second
    // point there. The second function also changes sign, as tanh is odd.
    EXPECT_NEAR(p.v1[1 + a], q.v1[4 + a], 1e-13);
    EXPECT_NEAR(p.v2[1 + a], -q.v2[4 + a], 1e-13);
  }
  // Mirror B onto the length of A: tanh(0) = 0.
  const Point B{-1.70, 0.35, 0.05};
  const Point Bscaled = [&] {
    double la = 0, lb = 0;
    for (int a = 0; a < 3; ++a) {
      la += (kA[a] - kQ[a]) * (kA[a] - kQ[a]);
      lb += (B[a] - kQ[a]) * (B[a] - kQ[a]);
    }
    Point r;
    // Scaling about Q gives the arm the length of Q-A without changing its direction.
    for (int a = 0; a < 3; ++a) r[a] = kQ[a] + (B[a] - kQ[a]) * std::sqrt(la / lb);
    return r;
  }();
  EXPECT_NEAR(evaluate(s, kA, Bscaled, kQ, 0).v2[0], 0.0, 1e-15);
}

TEST(MmAngleShape, OrderLeavesHigherEntriesUntouched) {
  const Shape s{{0.3, -0.7, 0.5, 0.2}, {0.1, 0.4, -0.3, 0.6}, 0.8, 1.2, 0.9, 1.5, 1.8, 4.5, 5.0};
  for (int order = 0; order < 2; ++order) {
    Block b1, b2;
    // The blocks are filled with a marker instead of going through evaluate, whose zeroed blocks
    // could not tell an untouched entry from a written zero.
    b1.fill(7.0);
    b2.fill(7.0);
    mm_angle_legendre_pair(b1.data(), b2.data(), kA.data(), kB.data(), kQ.data(), s.c1.data(),
                           s.ar, s.a1, s.a2, s.o1, s.o2, s.rc1, s.rc2, s.c2.data(), order);
    // Order 0 writes the value alone, order 1 also the six gradient entries. Order 2 fills all 28,
    // leaving nothing to check.
    const int written = order == 0 ? 1 : 7;
    for (int k = written; k < 28; ++k) {
      EXPECT_EQ(b1[k], 7.0);
      EXPECT_EQ(b2[k], 7.0);
    }
    // Guards against a call that writes nothing, which would pass the loop above.
    EXPECT_NE(b1[written - 1], 7.0);
  }
}

} // namespace
} // namespace talvero::mm_angle_shape_test
