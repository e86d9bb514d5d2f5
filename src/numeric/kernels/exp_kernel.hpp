// The exponential as straight-line arithmetic, so that a loop over it
// vectorises (no library call, no branch). Results are within about one unit
// in the last place of the exact value over the whole double range,
// subnormal results and overflow to infinity included; -inf gives 0, +inf
// gives inf and NaN gives NaN. A loop and a single call give the same bits
// (plain IEEE operations, no contraction), so block and point forms of a
// kernel that both use it agree exactly.
#pragma once

#include <bit>
#include <cstdint>

namespace talvero {

// e^x = 2^k e^r, k = round(x / ln 2), |r| <= ln 2 / 2; e^r by its Taylor
// series to r^13 (the first left-out term is below 2^-57 of the sum), 2^k
// applied as two exact powers of two so that k may run past either end of
// the exponent range.
// Arguments within [-746, 710] (or NaN): exp_kernel_range clamps to it.
[[gnu::always_inline]] inline double exp_kernel_core(double x) {
  constexpr double kInvLn2 = 1.4426950408889634;
  // ln 2 split so that k ln2_hi is exact for |k| < 2^20.
  constexpr double kLn2Hi = 0x1.62e42fefp-1;
  constexpr double kLn2Lo = 0x1.473de6af278edp-34;
  constexpr double kShift = 0x1.8p52; // adding it rounds to an integer
  constexpr std::int64_t kShiftBits = 0x4338000000000000;
  const double kd = (x * kInvLn2 + kShift) - kShift;
  const double r = (x - kd * kLn2Hi) - kd * kLn2Lo;
  double q = 1.0 / 6227020800.0;
  q = q * r + 1.0 / 479001600.0;
  q = q * r + 1.0 / 39916800.0;
  q = q * r + 1.0 / 3628800.0;
  q = q * r + 1.0 / 362880.0;
  q = q * r + 1.0 / 40320.0;
  q = q * r + 1.0 / 5040.0;
  q = q * r + 1.0 / 720.0;
  q = q * r + 1.0 / 120.0;
  q = q * r + 1.0 / 24.0;
  q = q * r + 1.0 / 6.0;
  q = q * r + 0.5;
  const double e = 1.0 + (r + (r * r) * q);
  // k = k1 + k2 with both halves in the normal exponent range.
  const double k1 = (kd * 0.5 + kShift) - kShift;
  const double k2 = kd - k1;
  const std::int64_t i1 = std::bit_cast<std::int64_t>(k1 + kShift) - kShiftBits;
  const std::int64_t i2 = std::bit_cast<std::int64_t>(k2 + kShift) - kShiftBits;
  const double s1 = std::bit_cast<double>((i1 + 1023) << 52);
  const double s2 = std::bit_cast<double>((i2 + 1023) << 52);
  return (e * s1) * s2;
}

// e^-746 rounds to 0 and e^710 overflows, so clamping to [-746, 710]
// leaves every result as it is; NaN passes through. (A plain selection of
// one of the two operands, which the compiler vectorises; arithmetic on the
// selected value in the same loop would not vectorise.)
[[gnu::always_inline]] inline double exp_kernel_range(double x) {
  return x < -746.0 ? -746.0 : (x > 710.0 ? 710.0 : x);
}

[[gnu::always_inline]] inline double exp_kernel(double x) {
  return exp_kernel_core(exp_kernel_range(x));
}

// y[i] = e^x[i] for i < N, N fixed (y may be x): two vectorised passes.
template <int N>
[[gnu::always_inline]] inline void exp_kernel_fixed(double* y, const double* x) {
  double t[N];
  for (int i = 0; i < N; ++i) t[i] = exp_kernel_range(x[i]);
  for (int i = 0; i < N; ++i) y[i] = exp_kernel_core(t[i]);
}

} // namespace talvero
