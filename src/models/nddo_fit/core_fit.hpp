// One-variable fits of the two-centre terms of the NDDO_INTEGRAL task: a
// reference curve y(r) is fitted by
//   f(r) = c_m P(d, a r)/r^d + exp(-a (r - r0)) sum_k c_k L_k^(2)(2a (r - r0)),
// P the regularised lower incomplete gamma function, with the exponent a
// refined by Newton steps, scanned over start values and the number of terms
// grown until an error target is met. Coefficients are returned as the b_k
// of c_m P(d, a r)/r^d + exp(-a r) sum_k b_k r^k.
#pragma once

#include <span>

namespace talvero {

// The data of one fit: nf functions of n reference values each (function
// after function) on the points r with weights w.
struct nddo_core_fit_data {
  std::span<const double> y;
  std::span<const double> r;
  std::span<const double> w;
  double r0 = 0.0;  // shift of the Laguerre argument
  double cm = 0.0;  // long-range coefficient (0: no long-range term)
  int d = 1;        // long-range power
  int n = 0;        // points
  int nf = 1;       // functions sharing one exponent
  int laguerre = 2; // Laguerre parameter
};

// Outputs: err[f] = sum_i w_i (y_i - f(r_i))^2 (after a scan: its square
// root), derr[f] = dE/da (optional), coef[f*N + k] = b_k.
struct nddo_core_fit_out {
  std::span<double> err;
  std::span<double> derr;
  std::span<double> coef;
  int dropped = 0; // eigen-directions of the normal equations cut off (largest seen)
};

// Least-squares fit at fixed exponent a with N terms.
void nddo_core_fit_solve(nddo_core_fit_out& out, const nddo_core_fit_data& data, double a, int N);

// Newton refinement of a (in and out), at most 16 passes.
void nddo_core_fit_newton(nddo_core_fit_out& out, const nddo_core_fit_data& data, double& a, int N);

// Bounds and start of the exponent search.
struct nddo_core_fit_range {
  double lower = 0.5, upper = 4.0;
  double start = 1.0; // used only when scan < 0
  int scan = 0;       // >= 0: lower, then scan geometric steps up to upper
};

// Scan of start exponents with refinement; err becomes sqrt(|E|). Returns a.
double nddo_core_fit_scan(nddo_core_fit_out& out, const nddo_core_fit_data& data,
                          const nddo_core_fit_range& range, int N);

// Start exponents the scan refines from (in order, without the final
// refinement from the best one).
void nddo_core_fit_scan_starts(std::span<double> starts, const nddo_core_fit_range& range);

// Grows N from first to last until the largest error is at most target,
// printing " N=%2d e=... a=... c=" and the coefficients per N; out.coef must
// hold last*nf entries. a receives the exponent. Returns the N reached
// (first, without a fit, when first > last).
int nddo_fit_grow_terms(nddo_core_fit_out& out, double& a, const nddo_core_fit_data& data,
                        const nddo_core_fit_range& range, double target, int first, int last);

} // namespace talvero
