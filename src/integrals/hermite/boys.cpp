/*
 * Computes scaled Boys functions and three related sequences, in which entry m + 1 is 2 d/dR2 of
 * entry m. The series in gint_boys_reference feeds both tables: the piecewise polynomial fit read
 * by gint_boys and gint_boys_lanes, and the Taylor grid handed out by gint_boys_taylor_table. The
 * two fit readers share boys_table and its flag, so whichever runs first fills it. Below T = 2
 * mmax + 36 they fit only the highest order and recur downward; from there on they use the
 * asymptotic form upward. gint_boys_range_separated sums two gint_boys calls; the Gaussian and
 * Laplace sequences use no table.
 */
#include "integrals/hermite/boys.hpp"

#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

// The table ends at 35^2/10 = 122.5, which must stay above the largest T sent to the fit, 2 * 40 +
// 36 = 116 at order 40. A highest order of 44 would let T reach 124 and need more intervals.
constexpr int kIntervals = 35;      // interval h covers [h^2/10, (h+1)^2/10)
constexpr int kDegree = BOYS_FIT_DEGREE; // fit polynomial degree per order and interval
constexpr int kTerms = kDegree + 1;
constexpr int kOrders = BOYS_MAX_ORDER + 1;
constexpr int kBlock = kOrders * kTerms;   // 533 coefficients per interval
constexpr double kScale = 0.1;
// Sizes the fixed work arrays of chebyshev_to_power; gint_boys_fit_table refuses a higher degree
// before they are used.
constexpr int kMaxFitDegree = 63;

constexpr double kPi = 3.141592653589793;

// The fit table: process-wide, built on the first call of gint_boys.
struct BoysTable {
  // Entry k serves T in [k/10, (k+1)/10). Interval bounds are whole tenths, so no such step
  // straddles two intervals.
  std::int32_t index[kIntervals * kIntervals];
  double midpoints[kIntervals];
  // Ordered by interval, then Boys order, then power, so one evaluation reads a single contiguous
  // row.
  double coefficients[kIntervals * kBlock];
};
BoysTable boys_table;
int boys_table_unbuilt = 1;

// Must not return: callers index the tables right after the order check.
[[noreturn, gnu::cold, gnu::noinline]] void boys_order_stop(int mmax) {
  std::printf("\n the integrals need the Boys function of order %d, and its table holds orders 0"
              " to %d: the angular momenta of the basis functions (with the derivatives asked for) are too high for these integrals; use a basis without its highest shells\n",
              mmax, BOYS_MAX_ORDER);
  run_abort();
}

// Unscaled F_0 ... F_mmax at T (mmax within the table).
inline void boys_unscaled(double* F, int mmax, double T) {
  if (T < 2.0 * mmax + 36.0) {
    // Example: T = 5 gives k = 50 and h = 7, the interval [4.9, 6.4) with midpoint 5.65, so x =
    // -0.65. A NaN T fails the test above and never reaches this index.
    const int h = boys_table.index[static_cast<int>(10.0 * T)];
    const double x = T - boys_table.midpoints[h];
    const double* c = boys_table.coefficients + h * kBlock + kTerms * mmax;
    double f = c[kDegree];
    for (int k = kDegree - 1; k >= 0; --k) f = f * x + c[k];
    F[mmax] = f;
    const double e = std::exp(-T) / 2.0;
    // Downward, both terms are positive and no digits cancel; the upward form would subtract
    // nearly equal numbers at small T.
    for (int i = mmax; i >= 1; --i) F[i - 1] = (T * F[i] + e) / (i - 0.5);
  } else {
    // Here exp(-T) is below 3e-16, so the recurrence drops its exponential term and can run
    // upward.
    double f = std::sqrt(kPi / (4.0 * T));
    F[0] = f;
    for (int m = 0; m < mmax; ++m) {
      f = f * (m + 0.5) / T;
      F[m + 1] = f;
    }
  }
}

// Converts, in place, the Chebyshev sum c[0]/2 + sum_j c[j] T_j(s x) into its
// power series in x.
void chebyshev_to_power(double* c, int degree, double s) {
  double prev[kMaxFitDegree + 1];
  double cur[kMaxFitDegree + 1];
  double next[kMaxFitDegree + 1];
  c[0] = c[0] / 2.0;
  if (degree < 1) return;
  c[1] = c[1] * s;
  prev[0] = 1.0;          // T_0
  cur[0] = 0.0;           // T_1 = s x
  cur[1] = s;
  const double s2 = 2.0 * s;
  for (int j = 2; j <= degree; ++j) {
    // T_j = 2 s x T_{j-1} - T_{j-2}
    next[0] = -prev[0];
    for (int k = 1; k <= j; ++k) {
      // prev holds T_{j-2}, whose highest power is j - 2; the entries above that are not set for
      // this step.
      const double lower = k <= j - 2 ? prev[k] : 0.0;
      next[k] = s2 * cur[k - 1] - lower;
    }
    // In place works because T_j reaches only powers up to j: c[j] is read before it is
    // overwritten, and c[j+1] onward are still Chebyshev coefficients. With s = 1, (2, 3, 4)
    // becomes (-3, 3, 8), that is 1 + 3x + 4(2x^2 - 1).
    const double cj = c[j];
    for (int k = 0; k < j; ++k) c[k] += cj * next[k];
    c[j] = cj * next[j];
    for (int k = 0; k < j; ++k) prev[k] = cur[k];
    for (int k = 0; k <= j; ++k) cur[k] = next[k];
  }
}

} // namespace

void gint_boys_reference(double* values, int mmax, double x) {
  if (x < 200.0) {
    const double base = mmax + 0.5;
    // Sums F_m = exp(-x)/2 * sum over k of x^k / ((m + 1/2) ... (m + k + 1/2)) for the highest
    // order only. At x = 0 the second term is zero and the result is 1/(2m + 1).
    double term = 1.0 / base;
    double sum = term;
    for (int k = 1;; ++k) {
      term *= x / (base + k);
      const double next = sum + term;
      // Terms may grow until base + k passes x and then shrink, so the sum first stands still when
      // the tail is below rounding.
      if (next == sum) break;
      sum = next;
    }
    const double e = std::exp(-x) / 2.0;
    values[mmax] = sum * e;
    for (int i = mmax; i >= 1; --i) values[i - 1] = (x * values[i] + e) / (i - 0.5);
  } else {
    double f = std::sqrt(kPi / (4.0 * x));
    values[0] = f;
    for (int m = 0; m < mmax; ++m) {
      f = f * (m + 0.5) / x;
      values[m + 1] = f;
    }
  }
}

void gint_boys_fit_table(double* midpoints, double* coefficients, std::int32_t* index, int N,
                         int degree, double scale) {
  if (degree < 0 || degree > kMaxFitDegree) {
    std::printf("\n Boys function fit table: polynomial degree %d outside 0 to %d\n", degree,
                kMaxFitDegree);
    run_abort();
  }
  for (int k = 0; k < N * N; ++k) {
    // The floating root is a first guess; the loops below settle r^2 <= k < (r+1)^2 in integers,
    // so a square such as 49 starts interval 7 exactly.
    int r = static_cast<int>(std::sqrt(static_cast<double>(k)));
    while (r * r > k) --r;
    while ((r + 1) * (r + 1) <= k) ++r;
    index[k] = r;
  }
  const int n = degree + 1;
  const int block = kOrders * n;
  double F[kOrders];
  for (int h = 0; h < N; ++h) {
    const double lo = scale * (h * h);
    const double hi = scale * ((h + 1) * (h + 1));
    midpoints[h] = (lo + hi) / 2.0;
    // Maps T - midpoint onto [-1, 1], the range of the Chebyshev polynomials.
    const double s = 2.0 / (hi - lo);
    double* c = coefficients + static_cast<long>(h) * block;
    for (int q = 0; q < block; ++q) c[q] = 0.0;
    for (int i = 0; i < n; ++i) {
      const double xi = std::cos(kPi * (i + 0.5) / n);
      const double Ti = ((hi - lo) * xi + (lo + hi)) / 2.0;
      // One call yields all the orders at this node, so each order's coefficients build up node by
      // node from the zeros set above.
      gint_boys_reference(F, BOYS_MAX_ORDER, Ti);
      for (int j = 0; j < n; ++j) {
        // The factor 2/n is used for j = 0 too; chebyshev_to_power halves c[0] to make up for it.
        const double w = (2.0 / n) * std::cos(j * kPi * (i + 0.5) / n);
        for (int m = 0; m < kOrders; ++m) c[m * n + j] += w * F[m];
      }
    }
    for (int m = 0; m < kOrders; ++m) chebyshev_to_power(c + m * n, degree, s);
  }
}

const double* gint_boys_taylor_table() {
  // At order 16 the Taylor branch takes T < 68, and rounding to the nearest sixteenth gives j <=
  // 1088; the 1090 rows cover that.
  constexpr int points = 16 * (2 * BOYS_TAYLOR_MAX_ORDER + 36) + 2;
  static const std::vector<double> table = [] {
    std::vector<double> t(static_cast<std::size_t>(points) * BOYS_TAYLOR_WIDTH);
    for (int j = 0; j < points; ++j)
      gint_boys_reference(t.data() + static_cast<std::size_t>(j) * BOYS_TAYLOR_WIDTH,
                          BOYS_TAYLOR_WIDTH - 1, j / BOYS_TAYLOR_PER_UNIT);
    return t;
  }();
  return table.data();
}

void gint_boys_build_table() {
  gint_boys_fit_table(boys_table.midpoints, boys_table.coefficients, boys_table.index, kIntervals,
                      kDegree, kScale);
}

void gint_boys(double* out, int mmax, double R2, double a, double d) {
  // As unsigned, a negative mmax becomes huge, so one comparison rejects both ends.
  if (static_cast<unsigned>(mmax) > static_cast<unsigned>(BOYS_MAX_ORDER)) [[unlikely]]
    boys_order_stop(mmax);
  if (boys_table_unbuilt) [[unlikely]] {
    gint_boys_build_table();
    boys_table_unbuilt = 0;
  }
  // T must not be negative: the fit turns 10 T into an array index without a lower check.
  const double T = a * R2;
  boys_unscaled(out, mmax, T);
  double g = d * std::sqrt(a);
  out[0] = g * out[0];
  const double step = -2.0 * a;
  for (int m = 1; m <= mmax; ++m) {
    g = g * step;
    out[m] = g * out[m];
  }
}

namespace {

using BoysLanes = double __attribute__((vector_size(8 * BOYS_LANES)));
// A lane vector in memory of any alignment.
using BoysSlot = double __attribute__((vector_size(8 * BOYS_LANES), aligned(8), may_alias));
using BoysIndex = std::int64_t __attribute__((vector_size(8 * BOYS_LANES)));

static_assert(BOYS_LANES == 8, "the transpose below moves 8 x 8 blocks");

// v[l][k] -> v[k][l] for an 8 x 8 block (values moved, not formed).
[[gnu::always_inline]] inline void transpose_lanes(BoysLanes* v) {
  // Pairs of rows are interleaved, then pairs of pairs, then the halves joined. Element 5 of row 2
  // goes to s[3] lane 4, u[1] lane 6 and ends in v[5] lane 2.
  BoysLanes s[8], u[8];
  for (int i = 0; i < 8; i += 2) {
    s[i] = __builtin_shuffle(v[i], v[i + 1], BoysIndex{0, 8, 2, 10, 4, 12, 6, 14});
    s[i + 1] = __builtin_shuffle(v[i], v[i + 1], BoysIndex{1, 9, 3, 11, 5, 13, 7, 15});
  }
  for (int h = 0; h < 8; h += 4)
    for (int j = 0; j < 2; ++j) {
      u[h + j] = __builtin_shuffle(s[h + j], s[h + j + 2], BoysIndex{0, 1, 8, 9, 4, 5, 12, 13});
      u[h + j + 2] =
          __builtin_shuffle(s[h + j], s[h + j + 2], BoysIndex{2, 3, 10, 11, 6, 7, 14, 15});
    }
  // u[k] (lanes 0-3) and u[4 + k] (lanes 4-7) hold the columns k and k + 4.
  for (int k = 0; k < 4; ++k) {
    v[k] = __builtin_shuffle(u[k], u[4 + k], BoysIndex{0, 1, 2, 3, 8, 9, 10, 11});
    v[k + 4] = __builtin_shuffle(u[k], u[4 + k], BoysIndex{4, 5, 6, 7, 12, 13, 14, 15});
  }
}

} // namespace

// Each lane runs the steps of boys_unscaled and of the scaling in gint_boys
// in the same order; the vector operations round lane by lane as the scalar
// ones do (no contraction), square roots and exponentials are taken lane by
// lane.
[[gnu::target_clones("avx512f", "avx2", "default")]]
void gint_boys_lanes(double* out, int mmax, const double* R2, const double* a, const double* d) {
  constexpr int W = BOYS_LANES;
  if (static_cast<unsigned>(mmax) > static_cast<unsigned>(BOYS_MAX_ORDER)) [[unlikely]]
    boys_order_stop(mmax);
  if (boys_table_unbuilt) [[unlikely]] {
    gint_boys_build_table();
    boys_table_unbuilt = 0;
  }
  const BoysLanes A = *reinterpret_cast<const BoysSlot*>(a);
  const BoysLanes T = A * *reinterpret_cast<const BoysSlot*>(R2);
  const double limit = 2.0 * mmax + 36.0;
  bool fit[W];
  bool any_far = false;
  double x[W], e[W];
  const double* c[W];
  BoysLanes root;
  for (int l = 0; l < W; ++l) root[l] = std::sqrt(A[l]);
  for (int l = 0; l < W; ++l) {
    fit[l] = T[l] < limit;
    any_far = any_far || !fit[l];
    // Lanes on the asymptotic form run the fit on interval 0 (discarded).
    const int h = fit[l] ? boys_table.index[static_cast<int>(10.0 * T[l])] : 0;
    x[l] = fit[l] ? T[l] - boys_table.midpoints[h] : 0.0;
    c[l] = boys_table.coefficients + h * kBlock + kTerms * mmax;
    // Only the downward recurrence uses the exponential, so order 0 skips it.
    e[l] = fit[l] && mmax > 0 ? std::exp(-T[l]) / 2.0 : 0.0;
  }
  BoysLanes F[kOrders];
  {
    const BoysLanes X = *reinterpret_cast<const BoysSlot*>(x);
    // The lanes' coefficient rows turned into one vector per power.
    static_assert(kDegree == 16, "two 8 x 8 blocks and the last power");
    BoysLanes K[kTerms];
    for (int l = 0; l < W; ++l) {
      K[l] = *reinterpret_cast<const BoysSlot*>(c[l]);
      K[8 + l] = *reinterpret_cast<const BoysSlot*>(c[l] + 8);
      // A row has 17 coefficients: two blocks of eight go through the transpose, and the last is
      // placed directly.
      K[16][l] = c[l][16];
    }
    transpose_lanes(K);
    transpose_lanes(K + 8);
    BoysLanes f = K[kDegree];
    for (int k = kDegree - 1; k >= 0; --k) f = f * X + K[k];
    F[mmax] = f;
    const BoysLanes E = *reinterpret_cast<const BoysSlot*>(e);
    for (int i = mmax; i >= 1; --i) F[i - 1] = (T * F[i] + E) / (i - 0.5);
  }
  if (any_far) {
    double f[W];
    for (int l = 0; l < W; ++l) f[l] = fit[l] ? 0.0 : std::sqrt(kPi / (4.0 * T[l]));
    // Far lanes are overwritten at every order from 0 to mmax, so nothing of their placeholder fit
    // survives.
    for (int l = 0; l < W; ++l)
      if (!fit[l]) F[0][l] = f[l];
    for (int m = 0; m < mmax; ++m)
      for (int l = 0; l < W; ++l)
        if (!fit[l]) {
          f[l] = f[l] * (m + 0.5) / T[l];
          F[m + 1][l] = f[l];
        }
  }
  BoysLanes g = *reinterpret_cast<const BoysSlot*>(d) * root;
  const BoysLanes step = -2.0 * A;
  BoysSlot* o = reinterpret_cast<BoysSlot*>(out);
  o[0] = g * F[0];
  for (int m = 1; m <= mmax; ++m) {
    g = g * step;
    o[m] = g * F[m];
  }
}

void gint_boys_range_separated(double* out, int mmax, double R2, double a, double w, double c,
                               double d) {
  double work[BOYS_MAX_ORDER + 2];
  // This call also checks mmax, before work is filled.
  gint_boys(out, mmax, R2, a, c);
  // With w = 0 the reduced exponent is zero and so is its square root, leaving the c term alone.
  gint_boys(work, mmax, R2, a * w / (a + w), d);
  for (int m = 0; m <= mmax; ++m) out[m] += work[m];
}

void gint_gauss_potential_aux(double* out, int mmax, double R2, double p, double t) {
  const double mu = p * t / (p + t);
  // exp(-40) is about 4e-18; from there on every order is set to zero, not just the first.
  if (mu * R2 >= 40.0) {
    for (int m = 0; m <= mmax; ++m) out[m] = 0.0;
    return;
  }
  const double q = kPi / (p + t);
  double v = q * std::sqrt(q) * std::exp(-mu * R2);
  const double step = -2.0 * mu;
  out[0] = v;
  for (int m = 0; m < mmax; ++m) {
    v = v * step;
    out[m + 1] = v;
  }
}

// Writes the single value out[0]; the caller passes out + i to place it.
void gint_laplace_aux_term(double* out, int i, int n, double a, double B) {
  // t in (0,1) mapped to r in (0,inf); Omega is the root of x e^x = 1.
  constexpr double kOmega = 0.5671432904097838;
  auto integrand = [=](double t) {
    const double r = std::exp(-kOmega / t) / (1.0 - t);
    const double dr = r * (kOmega / (t * t) + 1.0 / (1.0 - t));
    const double s = B / (B + r);
    const double rs = r * s;
    double pi_ = 1.0;
    for (int q = 0; q < i; ++q) pi_ *= rs;
    double pn = 1.0;
    for (int q = 0; q < n; ++q) pn *= r;
    return dr * (s * std::sqrt(s)) * pi_ * pn * std::exp(-(s * a * r + r));
  };
  constexpr double kTolerance = 3.552713678800501e-15;   // 2^-48
  double previous = 0.0;
  double estimate = 0.0;
  for (int level = 6; level <= 20; ++level) {
    const int points = 1 << level;
    const double h = 1.0 / points;
    double sum = 0.0;
    if (level == 6) {
      // The end points are left out: the mapping divides by zero there, while the integrand itself
      // vanishes.
      for (int j = 1; j < points; ++j) sum += integrand(j * h);
      estimate = h * sum;
    } else {
      for (int j = 1; j < points; j += 2) sum += integrand(j * h);
      // Halving the step keeps the old points, whose share is half the previous estimate. Level 7
      // evaluates only the 64 odd multiples of 1/128.
      estimate = h * sum + previous / 2.0;
    }
    // previous starts at zero, so level 6 can stop only on a zero estimate. If level 20 is reached
    // without agreement, its estimate is returned.
    if (std::fabs(estimate - previous) <= kTolerance * std::fabs(estimate)) break;
    previous = estimate;
  }
  out[0] = estimate;
}

void gint_laplace_aux(double* out, int mmax, int n, double R2, double B, double D, double E) {
  const double a = R2 * D;
  // Each order is its own quadrature; the factors E (-2D)^i are applied afterwards.
  for (int i = 0; i <= mmax; ++i) gint_laplace_aux_term(out + i, i, n, a, B);
  double f = E;
  out[0] *= f;
  const double step = -2.0 * D;
  for (int i = 1; i <= mmax; ++i) {
    f *= step;
    out[i] *= f;
  }
}

} // namespace talvero
