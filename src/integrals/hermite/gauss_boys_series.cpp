/*
 * Differentiates the product of a Gaussian and a Boys function by building both derivative
 * sequences, g and f, and combining them with the Leibniz rule. b must be nonzero, since p = b^2/s
 * enters as 1/sqrt(p).
 */
#include "integrals/hermite/gauss_boys_series.hpp"

#include "integrals/hermite/boys.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

constexpr int kGaussBoysMaxOrder = 43;

} // namespace

void spf_gauss_boys_derivs(double* out, int L, double x, double b, double c) {
  if (static_cast<unsigned>(L) > static_cast<unsigned>(kGaussBoysMaxOrder)) [[unlikely]]
    {
    std::printf("\n the integrals of the Gaussian-damped Coulomb operator need its derivative of"
                " order %d, outside 0 to %d: the angular momenta of the basis functions (with the derivatives asked for) are too high for these integrals; use a basis without its highest shells\n",
                L, kGaussBoysMaxOrder);
    run_abort();
  }
  const double s = b + c, d = b * c / s, p = b * b / s;
  constexpr double kTwoPi = 6.283185307179586;
  // Written as a negated comparison, so a NaN product also gives zeros. For b = c = 1, d is 0.5
  // and the cutoff is x = 80.
  if (!(d * x < 40.0)) {
    for (int j = 0; j <= L; ++j) out[j] = 0.0;
    return;
  }
  double g[kGaussBoysMaxOrder + 1], f[kGaussBoysMaxOrder + 1];
  g[0] = (kTwoPi / s) * std::exp(-d * x);
  for (int k = 1; k <= L; ++k) g[k] = g[k - 1] * (-2.0 * d);
  if (L <= BOYS_MAX_ORDER) {
    // The prefactor 1/sqrt(p) cancels the sqrt(a) in gint_boys, leaving f[m] = (-2p)^m F_m(p x).
    gint_boys(f, L, x, p, 1.0 / std::sqrt(p));
  } else {
    // Orders above the fit table: the reference series, scaled alike.
    gint_boys_reference(f, L, p * x);
    double scale = 1.0;
    for (int m = 0; m <= L; ++m) {
      f[m] *= scale;
      scale *= -2.0 * p;
    }
  }
  // Leibniz rule with the binomial row built as Pascal's triangle.
  double C[kGaussBoysMaxOrder + 1];
  C[0] = 1.0;
  for (int j = 0; j <= L; ++j) {
    if (j > 0) {
      C[j] = 1.0;
      // Runs from high k to low so that C[k-1] still belongs to the previous row: 1 2 1 becomes 1
      // 3 3 1.
      for (int k = j - 1; k >= 1; --k) C[k] += C[k - 1];
    }
    double sum = 0.0;
    for (int k = 0; k <= j; ++k) sum += C[k] * g[k] * f[j - k];
    out[j] = sum;
  }
}

} // namespace talvero
