// Objective terms of discrete reaction paths: the spring and tension terms
// of a chain of structures (distances measured after optimal superposition)
// and the perpendicular-gradient objective, which vanishes when every
// interior image's gradient is parallel to its path tangent.
#pragma once

namespace talvero {

// Spring-plus-tension value S of the path X (n structures of N atoms, 3N
// doubles each) with atom weights w (N doubles):
//   S = kt sum_r d_r + (ks/2) sum_{r>=1} (d_r - d_{r-1})^2,
// d_r the superposed distance of structures r and r + 1. T (optional) gets
// the tension part, grad (optional, n*3N doubles, zeroed first) the gradient
// of S with respect to every coordinate. n < 2: S = T = 0.
void path_spring_energy(double* S, double* T, double* grad, const double* X, const double* w,
                        int N, int n, double ks, double kt);
// The same S alone.
void path_spring_value(double* S, const double* X, const double* w, int N, int n, double ks,
                       double kt);
// Developer check: the analytic gradient beside its difference from central
// differences of step 1e-4. Printing only.
void path_spring_check(const double* X, const double* w, int N, int n, double ks, double kt);

// Inputs of the perpendicular-gradient objective: n interior images X_0 ..
// X_{n-1} of len coordinates each; X points at X_0 inside the full path, so
// that the fixed ends X_{-1} and X_n lie directly before and after. c: the n
// gradients; H: the n packed Hessians (len(len+1)/2 each); w: len weights.
struct path_perp_args {
  const double* X = nullptr;
  const double* c = nullptr;
  const double* H = nullptr;
  const double* w = nullptr;
  int len = 0;
  int n = 0;
};
// F = sum_i (a_i b_i - s_i^2)/2 with q_i = X_{i+1} - X_{i-1}, a = q.Wq,
// b = c.W^-1 c, s = q.c, and its gradient (n*len) with respect to the
// interior images (energy third derivatives neglected). Prints "f[i]=" lines.
void path_perp_objective(double* F, double* grad, const path_perp_args& a);
// The same plus, when D is given, the diagonal blocks D_i (packed, n of
// them) and the dense couplings O_j (n - 1 blocks; row r on X_{j+1}, column
// k on X_j) of the second derivatives.
void path_perp_objective_hessian(double* F, double* grad, double* D, double* O,
                                 const path_perp_args& a);
// Developer check of the gradient and blocks against central differences.
void path_perp_objective_check(const path_perp_args& a);

} // namespace talvero
