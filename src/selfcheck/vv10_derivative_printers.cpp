/*
 * Prints analytic derivatives of two functions of the density beside central differences. Second
 * derivatives are checked by differencing analytic first derivatives, so rounding is divided by
 * one step length and not by its square. Every rank does the arithmetic, but only the master
 * prints.
 */
#include "selfcheck/vv10_derivative_printers.hpp"

#include "dft/dispersion/vv10_terms.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

constexpr double kRelativeStep = 1.52587890625e-05; // 2^-16
constexpr double kFourPiOverThree = 4.188790204786391;

// (w, w_n, w_s) in closed form.
void omega_triple(double* t, double n, double s, double c) {
  // The derivatives divide by 2 t[0], so the root has to be stored first.
  const double n4 = n * n * n * n;
  t[0] = std::sqrt(c * s * s / n4 + kFourPiOverThree * n);
  t[1] = (-4 * c * s * s / (n4 * n) + kFourPiOverThree) / (2 * t[0]);
  t[2] = (2 * c * s / n4) / (2 * t[0]);
}

void line(const char* label, double analytic, double numeric) {
  std::printf("%s = %20.15lf (%20.15lf)\n", label, analytic, analytic - numeric);
}

} // namespace

void test_vv10_omega0_fd(double n, double s, double c) {
  double w[6];
  // The code under test supplies all six values; the differences come from omega_triple, a
  // separate closed form.
  disp_vv10_omega0(w, 2, n, s, c);
  const double hn = n * kRelativeStep, hs = s * kRelativeStep;
  double np[3], nm[3], sp[3], sm[3];
  omega_triple(np, n + hn, s, c);
  omega_triple(nm, n - hn, s, c);
  omega_triple(sp, n, s + hs, c);
  omega_triple(sm, n, s - hs, c);
  if (!run_state.master) return;
  std::printf("f   = %20.15lf\n", w[0]);
  line("fd ", w[1], (np[0] - nm[0]) / (2 * hn));
  line("fs ", w[2], (sp[0] - sm[0]) / (2 * hs));
  line("fdd", w[3], (np[1] - nm[1]) / (2 * hn));
  line("fds", w[4], (np[2] - nm[2]) / (2 * hn));
  line("fss", w[5], (sp[2] - sm[2]) / (2 * hs));
}

void test_vv10_kappa_fd(double n, double b) {
  // K = (3 pi^2)^(2/3) / sqrt(4 pi) b; kappa = K n^(1/6).
  const double K = 2.6998671913905574 * b;
  auto kappa = [K](double x) { return K * std::cbrt(std::sqrt(x)); };
  const double k = kappa(n);
  // Powers of n^(1/6) give kappa / (6 n), then a factor -5 / (6 n): at n = 64, k = 2 K, kn = K /
  // 192 and knn = -5 K / 73728.
  const double kn = 0.16666666666666666 * k / n;
  const double knn = -0.8333333333333334 * kn / n;
  const double h = n * kRelativeStep;
  const double kp = kappa(n + h), km = kappa(n - h);
  const double knp = kp / (6 * (n + h)), knm = km / (6 * (n - h));
  if (!run_state.master) return;
  std::printf("f   = %20.15lf\n", k);
  line("fd ", kn, (kp - km) / (2 * h));
  line("fdd", knn, (knp - knm) / (2 * h));
}

} // namespace talvero
