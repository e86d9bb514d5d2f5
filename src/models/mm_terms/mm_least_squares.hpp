// Weighted least-squares refit of model charges (and site moments) to
// target values at sample points, by the pseudo-inverse of the normal
// matrix.
#pragma once

namespace talvero {

// The threshold the MM_1 driver passes: 2^-32.
inline constexpr double MM_LSQ_THRESHOLD = 2.3283064365386963e-10;

// Inputs of the fit. The design blocks hold, per sample point kappa, the
// contribution of a unit value of each unknown: A1 is g x c row-major (the
// coefficient of x1_i at point kappa at kappa c + i), A2 is g x d.
struct mm_lsq_design {
  const double* A1 = nullptr;
  const double* A2 = nullptr; // may be null when d = 0
  const double* y = nullptr;  // g targets
  const double* w = nullptr;  // g weights
  double tau = MM_LSQ_THRESHOLD;
  int g = 0, c = 0, d = 0;
};

// Minimises sum_kappa w_kappa (sum_i A(i, kappa) x_i - y_kappa)^2 over
// x = (x1 (c values), x2 (d values)), dropping the directions whose
// eigenvalue of the normal matrix lies below tau times the largest: the
// minimum-norm solution within the kept space. x2 is untouched when d = 0.
// Returns the number of kept directions; a normal matrix without a
// positive eigenvalue (zero, or from data that are not finite) keeps none,
// gives x = 0 and says so on standard output.
int mm_pseudo_inverse_lsq(double* x1, double* x2, const mm_lsq_design& in);

} // namespace talvero
