/*
 * Computes a threshold T from the radius x and distance y, returns 0 when z does not exceed it,
 * and otherwise multiplies a ramp in z - T by an amplitude A. The one-line functions supply the
 * shapes, and their coefficients are themselves functions of y. Nothing is stored between calls.
 */
#include "dft/grids/angular_order_model.hpp"

#include <cmath>

namespace talvero {

double test_model_expm1_ramp(double x, double k) {
  if (x <= 0) return 0;
  // Also covers k = 0, where the quotient would be 0/0. The dropped term is about k x / 2 relative
  // to x, below 3e-8 for positive k.
  if (k * x < 5.960464477539063e-08) return x;
  return std::expm1(k * x) / k;
}

double test_model_quartic_two_lorentz(double x, double c0, double c1, double c2, double c3,
                                      double c4, double g, double h, double x0) {
  const double p = c0 + x * (c1 + x * (c2 + x * (c3 + x * c4)));
  return p / ((g * (x - h) * (x - h) + 1) * ((x - x0) * (x - x0) / g + 1));
}

double test_model_exp_ratio(double x, double b, double c) {
  // The second form multiplied through by exp(-(b + c) x), so for positive b and c no exponent is
  // positive in either branch. Both give 1 at x = 0.
  if (x > 0) return (b + c) * std::exp(-b * x) / (b * std::exp(-(b + c) * x) + c);
  return (b + c) * std::exp(c * x) / (b + c * std::exp((b + c) * x));
}

double test_model_log_exp(double x, double b, double c, double d, double e, double f, double g,
                          double h) {
  return f * std::exp(-g * x) + (e * x) * (e * x) + c - b * std::log(x / std::sqrt(x * x + h * h)) +
         d * x;
}

double test_model_logistic(double x) {
  if (x > 0) {
    const double t = std::exp(-x);
    return t / (1 + t);
  }
  return 1 / (1 + std::exp(x));
}

double test_model_softplus(double x, double k) {
  // At k x = 36 the neglected exp(-36) is about 2e-16, below the resolution of a double near 36.
  if (k * x < 36) return std::log1p(std::exp(k * x)) / k;
  return x;
}

double test_model_smooth_cap(double x, double b, double c) {
  const double y = b * x;
  const double r = y / c;
  const double q = 1 + r * r * r * r * r * r * r * r;
  // Three square roots make the eighth root; at y = c the result is c / 2^(1/8), about 0.917 c.
  return y / std::sqrt(std::sqrt(std::sqrt(q)));
}

double test_model_quartic_pade(double x, double c0, double c1, double c2, double c3, double c4,
                               double g) {
  const double p = c0 + x * (c1 + x * (c2 + x * (c3 + x * c4)));
  return p / (x * x + g * x + 1);
}

double test_model_angular_order(double x, double y, double z) {
  const auto sigma = test_model_logistic;
  // Threshold in -log2 of the accuracy below which the neighbour adds nothing.
  const double c = test_model_quartic_pade(0.169755366 * y, 0.789609734, 4.10945429, -11.6359735,
                                           -8.17218131, 4.73484405, -1.66480653);
  // y must be positive for the logarithm and the divisions. x = 0 is harmless: the logarithm in T
  // becomes minus infinity, T plus infinity, and a finite z returns 0.
  const double d = -0.691117413 * std::log(y) - 2.53307029 +
                   13.3158093 * test_model_exp_ratio(y - 7.05430131, 0.0619037945, 0.929786879);
  const double e = 1.0234127 * sigma(1.09338554 * (y - 4.34679065)) - 0.0247806394;
  const double f = 128.465198 * sigma(-1.3748018 * (y - 5.01229765)) + 8.28469547;
  const double T = test_model_log_exp(x, 5.13862547, c, d, e, f, 4.59153158 / y, 0.125754657 * y);
  if (z <= T) return 0;

  const double u = x * (2.96116919 - 0.777060497 * std::exp(-0.386868702 * y)) / y;
  const double A = test_model_quartic_two_lorentz(
      u, 186.641143 * sigma(-0.811747781 * (y - 7.91647624)) + 0.668676279,
      -357.497539 * sigma(-1.04815549 * (y - 7.29100798)) + 1.08222907,
      366.348638 * sigma(-1.12810997 * (y - 7.24506698)) - 2.38602515,
      -167.262891 * sigma(-1.18103821 * (y - 7.25207491)) + 1.36035206 - 0.370781147 * y,
      28.1888933 * sigma(-1.22619196 * (y - 7.27043411)) + 0.228585146 + 0.0772105404 * y,
      0.35095038 - 0.134561547 * sigma(-1.71544291 * (y - 2.07928644)),
      0.424179982 + 2.5309853 * sigma(-0.947678571 * (y - 3.24854968)) -
          4.78594889 * sigma(-0.976692589 * (y - 7.14486694)),
      0.124042954 * y + 1.11180008);
  const double S = sigma(1.46148448 * (y - 1.3245427));
  const double Y = 33.07231 * test_model_softplus(y - 8.71490344, 1.47695611) + 0.0677721947;
  const double W = 18.6441594 + 1.10579589 * std::exp(-0.478453287 * y);
  const double a = x / test_model_smooth_cap(y, 0.667913966, 4.10526088) - 1;
  const double k = (0.0242344273 + 0.00551760331 * S) * test_model_exp_ratio(a, Y, W);
  // The ramp starts from zero at z = T, so the order joins the zero region without a jump.
  return test_model_expm1_ramp(z - T, k) * A;
}

} // namespace talvero
