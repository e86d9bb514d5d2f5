// Special functions with analytic derivatives.
#include "numeric/special_functions.hpp"

#include <cmath>

namespace talvero {

double spf_pw92_g(double* d1, double* d2, double* d3, int nderiv, double rs, double A,
                  double a1, double b1, double b2, double b3, double b4) {
  const double r = std::sqrt(rs);
  const double A2 = 2.0 * A;
  const double Q = A2 * (b1 * r + (b2 + (b3 + b4 * r) * r) * rs);
  const double P = -A2 * (1.0 + a1 * rs);
  // For large Q the argument is small, where log1p keeps digits that forming 1 + 1/Q would lose.
  const double L = std::log1p(1.0 / Q);
  const double G = P * L;
  if (nderiv < 1) return G;
  // Q and its rs-derivatives; L = ln(1 + 1/Q) with W = Q (Q + 1).
  const double ri = 1.0 / r;
  const double Q1 = A2 * (0.5 * b1 * ri + b2 + 1.5 * b3 * r + 2.0 * b4 * rs);
  const double Wi = 1.0 / (Q * (Q + 1.0));
  const double L1 = -Q1 * Wi;
  // P is linear in rs, so its second derivative is zero; the product rule then leaves only two
  // terms in each of d2 and d3.
  const double P1 = -A2 * a1;
  *d1 = P1 * L + P * L1;
  if (nderiv < 2) return G;
  const double ri3 = ri / rs;
  const double Q2 = A2 * (-0.25 * b1 * ri3 + 0.75 * b3 * ri + 2.0 * b4);
  const double u = 2.0 * Q + 1.0;
  // Since dW/drs = u Q1, differentiating Wi gives -u Q1 Wi^2; the third derivative applies the
  // same rule again, with du/drs = 2 Q1.
  const double L2 = -Q2 * Wi + u * Q1 * Q1 * Wi * Wi;
  *d2 = 2.0 * P1 * L1 + P * L2;
  if (nderiv < 3) return G;
  const double Q3 = A2 * (0.375 * b1 * ri3 / rs - 0.375 * b3 * ri3);
  const double L3 = -Q3 * Wi + (3.0 * u * Q1 * Q2 + 2.0 * Q1 * Q1 * Q1) * Wi * Wi -
                    2.0 * u * u * Q1 * Q1 * Q1 * Wi * Wi * Wi;
  *d3 = 3.0 * P1 * L2 + P * L3;
  return G;
}

} // namespace talvero
