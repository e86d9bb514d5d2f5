// Radial and angular pair functions and the saturating forms: analytic
// derivatives against central differences, and the closed forms at the
// cut-off, at the peak and in the limits.
#include "models/mm_terms/mm_pair_functions.hpp"

#include "finite_difference.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace mm_pair_functions_test {
namespace {

using PairFn = std::function<void(double* out, const double* P, const double* Q, int order)>;

// Row and column of the six packed second derivatives, the upper triangle stored column by column,
// so (a, b) with a <= b sits at a + b(b + 1)/2. For example (1, 2) gives 1 + 3 = 4, and both
// tables hold that pair at index 4.
const int pair_a[6] = {0, 0, 1, 0, 1, 2};
const int pair_b[6] = {0, 1, 1, 2, 2, 2};

// Gradient and packed second derivatives with respect to P against central
// differences of the value and of the gradient.
void expect_pair_derivatives(const PairFn& f, const double* P, const double* Q, double tol) {
  // Layout of a pair output: the value at 0, the gradient at 1..3, the packed second derivatives
  // at 4..9. It is zeroed before the call because the adding forms accumulate into it.
  double out[10];
  for (double& v : out) v = 0.0;
  f(out, P, Q, 2);
  const double h = 1e-4;
  for (int c = 0; c < 3; ++c) {
    // Derivative of output entry k along P[c]: k = 0 differentiates the value, k = 1 + b the
    // gradient component b. The inner call uses order 2 as well, so the gradient entries are
    // filled.
    auto comp = [&](int k) {
      return test::central_difference(
          [&](double x) {
            double p[3] = {P[0], P[1], P[2]}, o[10] = {};
            p[c] = x;
            f(o, p, Q, 2);
            return o[k];
          },
          P[c], h);
    };
    // The bound is absolute for small entries and relative for large ones, so one tol serves forms
    // of different size.
    EXPECT_NEAR(out[1 + c], comp(0), tol * (1.0 + std::fabs(out[1 + c]))) << "grad " << c;
    for (int q = 0; q < 6; ++q)
      if (pair_a[q] == c) {
        // A packed entry is tested once, in the pass where its row equals c, as the derivative
        // along c of gradient component pair_b[q]. For c = 0 these are q = 0, 1 and 3, that is
        // out[4], out[5] and out[7].
        EXPECT_NEAR(out[4 + q], comp(1 + pair_b[q]), tol * (1.0 + std::fabs(out[4 + q])))
            << "hess " << q;
      }
  }
}

// One pair function with its parameters bound in the lambda. Only the points and the order stay
// open, so the tests can loop over forms with different signatures.
struct PairCase {
  std::string name;
  PairFn f;
  double r; // distance along a skew direction
};

// Where a form takes a cut-off as its last argument, r stays below it. Forms listed twice are
// sampled at a second distance nearer the cut-off, such as 2.9 and 4.1 with a cut-off of 4.5, so
// that the switching part is differentiated too.
std::vector<PairCase> pair_cases() {
  return {
      {"peak_linear",
       [](double* o, const double* P, const double* Q, int k) {
         mm_pair_peak_linear(o, P, Q, k, 0.7, -0.3, 1.3, 2.0, 4.5);
       },
       2.9},
      {"peak_linear_blend",
       [](double* o, const double* P, const double* Q, int k) {
         mm_pair_peak_linear(o, P, Q, k, 0.7, -0.3, 1.3, 2.0, 4.5);
       },
       4.1},
      {"damped_coulomb_full",
       [](double* o, const double* P, const double* Q, int k) {
         // The flag before the order selects the behaviour past the cut-off: 1 goes over to the
         // bare 1/r, 0 goes to zero. BeyondTheCutOff pins both down.
         mm_pair_damped_coulomb(o, P, Q, 1, k, 0.4, 1.1, 5.0);
       },
       2.5},
      {"damped_coulomb_blend",
       [](double* o, const double* P, const double* Q, int k) {
         mm_pair_damped_coulomb(o, P, Q, 0, k, 0.4, 1.1, 5.0);
       },
       3.7},
      {"quadratic_over_r",
       [](double* o, const double* P, const double* Q, int k) {
         mm_pair_quadratic_over_r(o, P, Q, k, 0.2, 0.9, 1.8);
       },
       2.3},
      {"poly_exp_add",
       [](double* o, const double* P, const double* Q, int k) {
         const double c[3] = {0.5, -0.4, 0.3};
         mm_pair_poly_exp_add(o, P, Q, c, k, 0.9, 6.0);
       },
       3.9},
      {"exp_add",
       [](double* o, const double* P, const double* Q, int k) {
         mm_pair_exp_add(o, P, Q, k, -0.6, 1.2, 4.0);
       },
       2.0},
      {"saturated",
       [](double* o, const double* P, const double* Q, int k) {
         mm_radial_saturated(o, P, Q, k, 0.8, 1.4, 2.2, 5.0);
       },
       2.6},
      {"saturated_blend",
       [](double* o, const double* P, const double* Q, int k) {
         mm_radial_saturated(o, P, Q, k, 0.8, 1.4, 2.2, 5.0);
       },
       4.3},
      {"exp_saturated",
       [](double* o, const double* P, const double* Q, int k) {
         mm_radial_exp_saturated(o, P, Q, k, 0.8, 1.4, 2.2, 5.0);
       },
       2.6},
      {"exp_saturated_blend",
       [](double* o, const double* P, const double* Q, int k) {
         mm_radial_exp_saturated(o, P, Q, k, 0.8, 1.4, 2.2, 5.0);
       },
       4.4},
  };
}

// Places P at distance r from Q along (0.3, -0.5, 0.81)/n. The components differ in size and none
// is zero, so no gradient or mixed second derivative vanishes by symmetry and a swapped axis shows
// up.
void points_at(double* P, double* Q, double r) {
  const double n = std::sqrt(0.3 * 0.3 + 0.5 * 0.5 + 0.81 * 0.81);
  Q[0] = 0.2, Q[1] = -0.4, Q[2] = 0.1;
  P[0] = Q[0] + r * 0.3 / n, P[1] = Q[1] - r * 0.5 / n, P[2] = Q[2] + r * 0.81 / n;
}

TEST(MmPairFunctions, DerivativesAgreeWithFiniteDifferences) {
  for (const auto& c : pair_cases()) {
    SCOPED_TRACE(c.name);
    double P[3], Q[3];
    points_at(P, Q, c.r);
    expect_pair_derivatives(c.f, P, Q, 1e-7);
  }
}

TEST(MmPairFunctions, OrdersWriteOnlyTheirParts) {
  for (const auto& c : pair_cases()) {
    SCOPED_TRACE(c.name);
    double P[3], Q[3];
    points_at(P, Q, c.r);
    // Number of leading entries that belong to orders 0, 1 and 2.
    const int sizes[3] = {1, 4, 10};
    for (int order = 0; order < 3; ++order) {
      // One entry more than the largest output, so that at order 2 a write past the tenth value is
      // still noticed.
      double out[11];
      for (double& v : out) v = 123.0;
      c.f(out, P, Q, order);
      for (int k = sizes[order]; k < 11; ++k) EXPECT_EQ(out[k], 123.0) << order << " " << k;
    }
  }
}

TEST(MmPairFunctions, BeyondTheCutOff) {
  double P[3], Q[3];
  points_at(P, Q, 5.5);
  const double r = 5.5;
  double o[10], bare[10];
  mm_pair_damped_coulomb(o, P, Q, 1, 2, 0.4, 1.1, 5.0);
  double d[3] = {P[0] - Q[0], P[1] - Q[1], P[2] - Q[2]};
  // Reference built from the radial value and its first and second derivatives, 1/r, -1/r^2 and
  // 2/r^3, which the assembler turns into the same ten-entry layout.
  mm_radial_assemble(bare, d, r, 2, 1.0 / r, -1.0 / (r * r), 2.0 / (r * r * r));
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(o[k], bare[k], 1e-15) << k;
  mm_pair_damped_coulomb(o, P, Q, 0, 2, 0.4, 1.1, 5.0);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(o[k], 0.0) << k;
  // The adding forms leave the output alone; the saturating forms are 0.
  for (double& v : o) v = 2.5;
  const double c[3] = {1.0, 1.0, 1.0};
  // The cut-off is 5.0 here, not the 6.0 of the case table, so that r = 5.5 lies outside it.
  mm_pair_poly_exp_add(o, P, Q, c, 2, 0.9, 5.0);
  mm_pair_exp_add(o, P, Q, 2, 1.0, 0.9, 5.0);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(o[k], 2.5);
  // The output still holds 2.5 from the adding forms, so the zeros must be written by this call;
  // returning early without touching the output would fail.
  mm_radial_saturated(o, P, Q, 2, 0.8, 1.4, 2.2, 5.0);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(o[k], 0.0);
  mm_radial_exp_saturated(o, P, Q, 2, 0.8, 1.4, 2.2, 5.0);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(o[k], 0.0);
  mm_pair_peak_linear(o, P, Q, 2, 0.7, -0.3, 1.3, 2.0, 5.0);
  for (int k = 0; k < 10; ++k) EXPECT_EQ(o[k], 0.0);
}

TEST(MmPairFunctions, AddingFormsAddInside) {
  double P[3], Q[3];
  points_at(P, Q, 2.0);
  double a[10] = {}, b[10];
  for (double& v : b) v = 1.0;
  mm_pair_exp_add(a, P, Q, 2, -0.6, 1.2, 8.0);
  mm_pair_exp_add(b, P, Q, 2, -0.6, 1.2, 8.0);
  for (int k = 0; k < 10; ++k) EXPECT_NEAR(b[k], a[k] + 1.0, 1e-15);
  // At r = 2 the exponential is e^(-1.2 * 2) = e^(-2.4). The cut-off of 8 is far enough away to
  // leave no trace at 1e-15.
  EXPECT_NEAR(a[0], -0.6 * std::exp(-2.4), 1e-15);
}

TEST(MmPairFunctions, PeakLinearClosedForms) {
  double P[3], Q[3], o[10];
  // No damping: the straight line at any distance.
  for (double r : {0.5, 3.0, 50.0}) {
    points_at(P, Q, r);
    // With zero damping the cut-off of 4.5 has no effect either: at r = 50 the expected value is
    // 0.7 - 0.3 * 48 = -13.7.
    mm_pair_peak_linear(o, P, Q, 1, 0.7, -0.3, 0.0, 2.0, 4.5);
    EXPECT_NEAR(o[0], 0.7 - 0.3 * (r - 2.0), 1e-13);
  }
  // At the peak: the value b and the radial slope c.
  points_at(P, Q, 2.0);
  mm_pair_peak_linear(o, P, Q, 1, 0.7, -0.3, 1.3, 2.0, 8.0);
  EXPECT_NEAR(o[0], 0.7, 1e-14);
  // The gradient of a radial function is its slope times a unit vector, so the norm gives |c| =
  // 0.3 whatever the direction.
  const double g = std::sqrt(o[1] * o[1] + o[2] * o[2] + o[3] * o[3]);
  EXPECT_NEAR(g, 0.3, 1e-13);
  // Saturating forms at r = o, well inside rc.
  points_at(P, Q, 2.2);
  mm_radial_saturated(o, P, Q, 0, 0.8, 1.4, 2.2, 9.0);
  // With F = e^(a(o - r)) the value is 0.8 F/(1 + F). At r = o, F is 1, which leaves half of the
  // prefactor.
  EXPECT_NEAR(o[0], 0.4, 1e-15);
  mm_radial_exp_saturated(o, P, Q, 0, 0.8, 1.4, 2.2, 9.0);
  EXPECT_NEAR(o[0], 0.8 * (1.0 - std::exp(-1.0)), 1e-15);
  // a = 0: both forms vanish.
  mm_radial_saturated(o, P, Q, 0, 0.8, 0.0, 2.2, 9.0);
  // F would be 1 here and the formula would give 0.4, so a = 0 is a separate case that switches
  // the term off and returns an exact zero.
  EXPECT_EQ(o[0], 0.0);
  mm_radial_exp_saturated(o, P, Q, 0, 0.8, 0.0, 2.2, 9.0);
  EXPECT_EQ(o[0], 0.0);
}

TEST(MmPairFunctions, SaturatingFormsAtCoincidentPoints) {
  // No pair direction: the value of r = 0 and zero derivatives.
  const double P[3] = {0.3, 0.1, -0.2};
  double o[10];
  mm_radial_saturated(o, P, P, 2, 0.8, 1.4, 2.2, 9.0);
  // F at r = 0, e^3.08 or about 21.8, so the first form is close to its limit of 0.8 without
  // reaching it.
  const double F = std::exp(1.4 * 2.2);
  EXPECT_NEAR(o[0], 0.8 * F / (1.0 + F), 1e-14);
  for (int k = 1; k < 10; ++k) EXPECT_EQ(o[k], 0.0);
  mm_radial_exp_saturated(o, P, P, 2, 0.8, 1.4, 2.2, 9.0);
  EXPECT_NEAR(o[0], 0.8 * (1.0 - std::exp(-F)), 1e-14);
  for (int k = 1; k < 10; ++k) EXPECT_EQ(o[k], 0.0);
}

TEST(MmPairFunctions, RadialTables) {
  // Three blocks of four: the powers x^0 to x^-3 at 0..3, their first derivatives at 4..7 and the
  // second derivatives at 8..11.
  double t[12];
  // Undamped inside, all zero beyond rc, whatever alpha.
  mm_radial_damped_powers(t, 2, 1.7, 0.0, 1.0, 3.0);
  for (int k = 0; k < 4; ++k) EXPECT_NEAR(t[k], std::pow(1.7, -k), 1e-15);
  mm_radial_damped_powers(t, 2, 3.2, 0.0, 1.0, 3.0);
  for (int k = 0; k < 12; ++k) EXPECT_EQ(t[k], 0.0);
  // Derivatives of both tables against central differences in x.
  for (double alpha : {0.0, 1.2}) {
    for (double x : {1.3, 4.1}) {
      auto table = [&](double y, int k) {
        double u[12];
        mm_radial_damped_powers(u, 2, y, alpha, 1.5, 5.0);
        return u[k];
      };
      mm_radial_damped_powers(t, 2, x, alpha, 1.5, 5.0);
      // Entry 4 + k is the derivative of entry k, so one loop up to 8 checks the first derivatives
      // against the values and the second against the first.
      for (int k = 0; k < 8; ++k) {
        const double fd = test::central_difference([&](double y) { return table(y, k); }, x, 1e-4);
        EXPECT_NEAR(t[4 + k], fd, 1e-8 * (1.0 + std::fabs(fd))) << alpha << " " << x << " " << k;
      }
    }
  }
}

using AngleFn = std::function<void(double* out, const double* A, const double* B, int order)>;

void expect_angle_derivatives(const AngleFn& f, const double* A, const double* B, double tol) {
  // Layout of an angle output: value at 0, dV/dA at 1..3, dV/dB at 4..6, packed AA block at 7..12,
  // full AB block at 13..21, packed BB block at 22..27. The array starts unset, so f has to assign
  // its results, not add them.
  double out[28];
  f(out, A, B, 2);
  const double h = 1e-4;
  // Derivatives of the value and of the first derivatives (1..6).
  for (int side = 0; side < 2; ++side)
    for (int c = 0; c < 3; ++c) {
      auto fd = [&](int k) {
        return test::central_difference(
            [&](double x) {
              double a[3] = {A[0], A[1], A[2]}, b[3] = {B[0], B[1], B[2]}, o[28];
              (side == 0 ? a : b)[c] = x;
              f(o, a, b, 2);
              return o[k];
            },
            (side == 0 ? A : B)[c], h);
      };
      const int g = 1 + 3 * side + c;
      EXPECT_NEAR(out[g], fd(0), tol * (1.0 + std::fabs(out[g])));
      for (int e = 0; e < 3; ++e) {
        // d/d(side, c) of dV/dA_e and of dV/dB_e.
        const int lo = std::min(c, e), hi = std::max(c, e);
        // The AA and BB blocks keep one triangle, hence the sorted indices: c = 2, e = 1 gives 1 +
        // 3 = 4, which is out[11] for AA and out[26] for BB.
        const int packed = lo + hi * (hi + 1) / 2;
        // The AB block runs fastest over the component of A, so d2V/dA_1 dB_2 is at 13 + 1 + 3 * 2
        // = 20. Its entries are reached from both sides, which also tests that the order of
        // differentiation does not matter.
        const double dA = side == 0 ? out[7 + packed] : out[13 + e + 3 * c];
        const double dB = side == 0 ? out[13 + c + 3 * e] : out[22 + packed];
        EXPECT_NEAR(dA, fd(1 + e), tol * (1.0 + std::fabs(dA))) << side << c << e;
        EXPECT_NEAR(dB, fd(4 + e), tol * (1.0 + std::fabs(dB))) << side << c << e;
      }
    }
}

// The apex stays fixed in the differences, since the outputs hold derivatives for the two arm ends
// only. It lies off the origin so that A and B differ from the arm vectors.
const double apex[3] = {0.1, 0.2, -0.3};

TEST(MmAngleForms, DerivativesAgreeWithFiniteDifferences) {
  const double A[3] = {1.9, 0.5, -0.1}, B[3] = {-0.4, 1.6, 0.7};
  const double p[4] = {0.3, -0.7, 0.5, 0.4};
  expect_angle_derivatives([&](double* o, const double* a, const double* b,
                               int k) { mm_angle_legendre(o, a, b, apex, p, k); },
                           A, B, 1e-7);
  // Both arms damped, arm 2 in its blend region; then one arm undamped.
  for (int kind1 : {2, 0}) {
    SCOPED_TRACE(kind1);
    expect_angle_derivatives(
        [&](double* o, const double* a, const double* b, int k) {
          // Arm 2 is about 1.79 long, inside its cut-off of 3.4. Arm 1, about 1.84 long, has the
          // cut-off 6.0.
          mm_angle_legendre_damped(o, a, b, apex, p, kind1, 1.1, 1.6, 1.5, 1.2, 6.0, 3.4, 2, k);
        },
        A, B, 1e-7);
  }
}

TEST(MmAngleForms, ClosedForms) {
  const double A[3] = {1.9, 0.5, -0.1}, B[3] = {-0.4, 1.6, 0.7};
  double u[3], v[3];
  for (int c = 0; c < 3; ++c) u[c] = A[c] - apex[c], v[c] = B[c] - apex[c];
  const double cosv = (u[0] * v[0] + u[1] * v[1] + u[2] * v[2]) /
                      std::sqrt((u[0] * u[0] + u[1] * u[1] + u[2] * u[2]) *
                                (v[0] * v[0] + v[1] * v[1] + v[2] * v[2]));
  double o[28];
  const double one[4] = {1.0, 0.0, 0.0, 0.0}, cosine[4] = {0.0, 1.0, 0.0, 0.0};
  mm_angle_legendre(o, A, B, apex, one, 2);
  EXPECT_NEAR(o[0], 1.0, 1e-15);
  // The coefficients select the constant polynomial alone, so all derivatives must cancel to
  // rounding.
  for (int k = 1; k < 28; ++k) EXPECT_NEAR(o[k], 0.0, 1e-15);
  mm_angle_legendre(o, A, B, apex, cosine, 0);
  EXPECT_NEAR(o[0], cosv, 1e-15);
  const double p[4] = {0.3, -0.7, 0.5, 0.4};
  // The Legendre series written out, with P2 = (3c^2 - 1)/2 and P3 = (5c^3 - 3c)/2. Here c is
  // about -0.085 and the sum about 0.1655.
  const double legendre = 0.3 - 0.7 * cosv + 0.5 * (1.5 * cosv * cosv - 0.5) +
                          0.4 * (2.5 * cosv * cosv * cosv - 1.5 * cosv);
  mm_angle_legendre(o, A, B, apex, p, 0);
  EXPECT_NEAR(o[0], legendre, 1e-14);
  // Stretching an arm leaves the undamped value as it is.
  const double A2[3] = {apex[0] + 2.7 * u[0], apex[1] + 2.7 * u[1], apex[2] + 2.7 * u[2]};
  mm_angle_legendre(o, A2, B, apex, p, 0);
  EXPECT_NEAR(o[0], legendre, 1e-14);
  // Undamped arm kinds equal the plain series; an arm beyond its rc gives 0.
  mm_angle_legendre_damped(o, A, B, apex, p, 0, 1.1, 1.6, 1.5, 1.2, 6.0, 3.4, 1, 0);
  EXPECT_NEAR(o[0], legendre, 1e-14);
  // The cut-off of arm 2 drops to 1.0, below its length of about 1.79, so the whole product
  // vanishes with its derivatives although arm 1 is still in range.
  mm_angle_legendre_damped(o, A, B, apex, p, 2, 1.1, 1.6, 1.5, 1.2, 6.0, 1.0, 2, 2);
  for (int k = 0; k < 28; ++k) EXPECT_EQ(o[k], 0.0);
  // Order 1 writes 7 values.
  double w[28];
  for (double& x : w) x = 9.0;
  mm_angle_legendre(w, A, B, apex, p, 1);
  for (int k = 7; k < 28; ++k) EXPECT_EQ(w[k], 9.0);
}

} // namespace
}  // namespace mm_pair_functions_test
} // namespace talvero
