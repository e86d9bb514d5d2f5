/*
 * Turns draws of a uniform sequence into normal deviates and blends them into noise that is
 * correlated in time. A deviate is the inverse error function of a uniform draw, found from a
 * closed form and then Newton steps. The noise keeps its state in the caller's ring, phase and
 * index, so a call with a null out has to come before the first advance.
 */
#include "numeric/kernels/gaussian_noise.hpp"

#include "numeric/kernels/special_functions.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdio>
#include <vector>

namespace talvero {

double test_erfinv_approx(double y) {
  // erf^-1(y) ~ sign(y) sqrt(sqrt(P^2 - L/a) - P), L = ln(1 - y^2),
  // P = 2/(pi a) + L/2, a = 0.1400122886866666.
  const double L = std::log1p(-y * y);
  const double P = 4.546884979448285 + 0.5 * L;
  // L is not positive for |y| < 1, so the inner root is at least |P| and the outer root gets no
  // negative argument.
  const double r = std::sqrt(std::sqrt(P * P - 7.142230224076254 * L) - P);
  return y >= 0 ? r : -r;
}

double test_erfinv(double y) {
  double r = test_erfinv_approx(y);
  for (int it = 0; it < 4; ++it) {
    // d erf(r)/dr = 2/sqrt(pi) exp(-r^2).
    const double d = (y - std::erf(r)) / (1.1283791670955126 * std::exp(-r * r));
    r += d;
    // The step is already added here, so the last correction counts even when it ends the loop.
    if (std::fabs(d) <= 1e-8) break;
  }
  return r;
}

void test_gaussian_fill(double* x, int n) {
  for (int i = 0; i < n; ++i) {
    double u = 0;
    while (u == 0) u = spf_random_uniform48(0);
    x[i] = test_erfinv(2 * u - 1);
  }
}

void test_correlated_noise(double* out, double* ring, double* phase, int* index, int n, int b,
                           double dt) {
  const std::size_t blk = static_cast<std::size_t>(n);
  if (!out) {
    *phase = 1, *index = 0;
    std::fill(ring, ring + 2 * static_cast<std::size_t>(b) * blk, 0.0);
    return;
  }
  const double t = dt + *phase;
  const double whole = std::floor(t);
  *phase = t - whole;
  // Blocks drawn more than 2b units back have left the ring again.
  const int k = static_cast<int>(std::min(whole, 2.0 * b));
  // A fresh block enters at offset b and slips one offset per unit passed. Its weight does not
  // jump, because phase drops by 1 at the same time: offset 3 at phase 1 and offset 2 at phase 0
  // both give exp(-8).
  for (int m = 0; m < k; ++m) {
    *index = (*index + 1) % (2 * b);
    test_gaussian_fill(ring + static_cast<std::size_t>((*index + b) % (2 * b)) * blk, n);
  }
  std::fill(out, out + blk, 0.0);
  for (int i = 1 - b; i <= b; ++i) {
    const double w = std::exp(-2 * (*phase - i) * (*phase - i));
    // Adding 2b keeps the left operand of % non-negative: with b = 5, index 0 and i = -4 the slot
    // is 6, not -4.
    const double* slot = ring + static_cast<std::size_t>((*index + 2 * b + i) % (2 * b)) * blk;
    for (std::size_t j = 0; j < blk; ++j) out[j] += w * slot[j];
  }
}

void test_correlated_noise_series(int n, int steps, double dt) {
  if (steps < 1 || n < 1) return;
  constexpr int b = 5;
  std::vector<double> ring(2 * b * static_cast<std::size_t>(n)), out(n);
  double phase = 0;
  int index = 0;
  test_correlated_noise(nullptr, ring.data(), &phase, &index, n, b, 0);
  for (int s = 0; s < steps; ++s) {
    // The reset left phase at 1, so even this first advance by 0 passes a whole unit and draws one
    // block.
    test_correlated_noise(out.data(), ring.data(), &phase, &index, n, b, s == 0 ? 0.0 : dt);
    if (run_state.master) std::printf("%12.8lf ", s * dt);
    out_print_matrix(out.data(), 1, n, 0);
  }
}

void test_erfinv_table(int count, double h) {
  for (int i = 0; i <= count; ++i) {
    const double y = -std::expm1(-i * h) + 0.0; // no negative zero at i h = 0
    // With h = 1 this ends the table at i = 38, where 1 - exp(-38) rounds to 1 and the inverse is
    // no longer finite.
    if (y >= 1) break;
    const double x = test_erfinv(y);
    if (run_state.master)
      std::printf("x=%18.15lf y=%18.15lf d=%18.15lf\n", x, y, y - std::erf(x));
  }
}

} // namespace talvero
