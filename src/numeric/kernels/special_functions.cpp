// Special functions with analytic derivatives, the random number generator
// and two small array helpers.
#include "numeric/kernels/special_functions.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <utility>

namespace talvero {

namespace {

constexpr int kBesselMaxOrder = 40;
// The power series serves while 4b^2 (a + L) stays below this.
constexpr double kSeriesLimit = 400.0;

[[noreturn, gnu::cold, gnu::noinline]] void order_stop(const char* name, int L, int top) {
  std::printf("\n the derivative %s of order %d is outside 0 to %d: the angular momenta of the"
              " basis functions are too high for it; use a basis without its highest shells\n",
              name, L, top);
  run_abort();
}

// Coefficients of the reverse Bessel polynomials: T[n][k], k <= n <= 40.
struct BesselTable {
  double T[kBesselMaxOrder + 1][kBesselMaxOrder + 1];
  BesselTable() {
    for (auto& row : T)
      for (double& t : row) t = 0.0;
    T[0][0] = 1.0;
    T[1][1] = 1.0;
    for (int i = 1; i < kBesselMaxOrder; ++i) {
      T[i + 1][i + 1] = 1.0;
      for (int k = 1; k <= i; ++k) T[i + 1][k] = (2 * i - k) * T[i][k] + T[i][k - 1];
    }
  }
};

const BesselTable& bessel_table() {
  static const BesselTable table;
  return table;
}

// e^(-z^2), cut to 0 once z^2 >= 40.
inline double gauss_cut(double z) {
  const double z2 = z * z;
  return z2 < 40.0 ? std::exp(-z2) : 0.0;
}

// v[n] from the power series of G in a:
// G(a) = e^(-a - b^2) sum over j of (4 b^2 a)^j/(2j+1)!, so that
//   v[n] = (-2 d/da)^n G
//        = 2^n e^(-a - b^2) sum over j of (4b^2)^j/(2j+1)!
//              * sum over i <= min(n, j) of C(n,i) (-1)^i j!/(j-i)! a^(j-i).
// The terms fall once (2j+2)(2j+3) exceeds 4b^2 (a + L). Zeros where the larger Gaussian
// e^(-(y - |b|)^2) is cut, as in the difference form.
void bessel_gauss_series(double* v, int L, double a, double b) {
  const double gap = std::sqrt(a) - std::fabs(b);
  if (gap * gap >= 40.0) {
    for (int n = 0; n <= L; ++n) v[n] = 0.0;
    return;
  }
  constexpr int kTerms = 400;
  const double b2 = 4.0 * b * b;
  double apow[kTerms + 1]; // a^j, filled as j grows
  apow[0] = 1.0;
  double acc[kBesselMaxOrder + 1];
  for (int n = 0; n <= L; ++n) acc[n] = 1.0; // j = 0
  double coef = 1.0;                         // (4b^2)^j/(2j+1)!
  // The inner sums are at most (a + L)^j: stop once coef (a + L)^j < 1e-18
  // (compared in logarithms, as the power alone may overflow).
  const double log_base = std::log(a + L);
  for (int j = 1; j <= kTerms; ++j) {
    coef *= b2 / ((2.0 * j) * (2.0 * j + 1.0));
    if (!(coef > 0.0) || std::log(coef) + j * log_base < -41.44653167389282) break;
    apow[j] = apow[j - 1] * a;
    for (int n = 0; n <= L; ++n) {
      double inner = 0.0;
      double binom = 1.0, falling = 1.0;
      const int top = std::min(n, j);
      for (int i = 0; i <= top; ++i) {
        const double term = binom * falling * apow[j - i];
        inner += (i & 1) ? -term : term;
        binom = binom * (n - i) / (i + 1);
        falling *= j - i;
      }
      acc[n] += coef * inner;
    }
  }
  double scale = std::exp(-a - b * b);
  for (int n = 0; n <= L; ++n) {
    v[n] = scale * acc[n];
    scale *= 2.0;
  }
}

} // namespace

void spf_bessel_gauss_derivs(double* v, int L, double a, double b) {
  if (static_cast<unsigned>(L) > static_cast<unsigned>(kBesselMaxOrder)) [[unlikely]]
    order_stop("of the Gaussian-weighted Bessel function", L, kBesselMaxOrder);
  const BesselTable& table = bessel_table();
  const double y = std::sqrt(a);
  // The difference form below loses all accuracy when b is small against y
  // (F_0 is a difference of nearly equal Gaussians) and when y is small
  // against the order (the y^-(2n-k) terms cancel); the power series in a is
  // exact there and converges fast when 4b^2 (a + L) is moderate.
  if (!(b / y > 1e-4) || 4.0 * b * b * (a + L) <= kSeriesLimit || 2.0 * a < L) {
    bessel_gauss_series(v, L, a, b);
    return;
  }
  // F_n = (-d/dy)^n G from G = (E(y - b) - E(y + b))/(4 b y).
  double F[kBesselMaxOrder + 1];
  const double zm = y - b, zp = y + b;
  const double m = gauss_cut(zm), o = gauss_cut(zp);
  const double inv = 1.0 / (4.0 * b * y);
  double hm0 = 1.0, hp0 = 1.0;           // H_n-1
  double hm1 = 2.0 * zm, hp1 = 2.0 * zp; // H_n
  F[0] = (m - o) * inv;
  for (int n = 1; n <= L; ++n) {
    F[n] = (n / y) * F[n - 1] + (hm1 * m - hp1 * o) * inv;
    const double hm2 = 2.0 * (zm * hm1 - n * hm0);
    const double hp2 = 2.0 * (zp * hp1 - n * hp0);
    hm0 = hm1;
    hm1 = hm2;
    hp0 = hp1;
    hp1 = hp2;
  }
  // v[n] = sum over k of T[n][k] y^(-(2n-k)) F_k.
  const double iy = 1.0 / y;
  for (int n = 0; n <= L; ++n) {
    double sum = 0.0;
    double p = 1.0;
    for (int j = 0; j < n; ++j) p *= iy; // y^-n for k = n
    for (int k = n; k >= 0; --k) {
      sum += table.T[n][k] * p * F[k];
      p *= iy;
    }
    v[n] = sum;
  }
}

void spf_exp_pair(double* f, double* grad, double* hess, const double* p, const double* q,
                  int nderiv, double b, double c) {
  const double dx[3] = {p[0] - q[0], p[1] - q[1], p[2] - q[2]};
  const double r = std::sqrt(dx[0] * dx[0] + dx[1] * dx[1] + dx[2] * dx[2]);
  const double F = std::exp(-b * (r - c));
  *f = F;
  if (nderiv < 1) return;
  const double fr = -b * F / r; // f'/r
  for (int a = 0; a < 3; ++a) grad[a] = fr * dx[a];
  if (nderiv < 2) return;
  const double cross = (b * b * F - fr) / (r * r);
  int k = 0;
  for (int a = 0; a < 3; ++a)
    for (int e = 0; e <= a; ++e) hess[k++] = (a == e ? fr : 0.0) + dx[a] * dx[e] * cross;
}

double spf_pw92_g(double* d1, double* d2, double* d3, int nderiv, double rs, double A,
                  double a1, double b1, double b2, double b3, double b4) {
  const double r = std::sqrt(rs);
  const double A2 = 2.0 * A;
  const double Q = A2 * (b1 * r + (b2 + (b3 + b4 * r) * r) * rs);
  const double P = -A2 * (1.0 + a1 * rs);
  const double L = std::log1p(1.0 / Q);
  const double G = P * L;
  if (nderiv < 1) return G;
  // Q and its rs-derivatives; L = ln(1 + 1/Q) with W = Q (Q + 1).
  const double ri = 1.0 / r;
  const double Q1 = A2 * (0.5 * b1 * ri + b2 + 1.5 * b3 * r + 2.0 * b4 * rs);
  const double Wi = 1.0 / (Q * (Q + 1.0));
  const double L1 = -Q1 * Wi;
  const double P1 = -A2 * a1;
  *d1 = P1 * L + P * L1;
  if (nderiv < 2) return G;
  const double ri3 = ri / rs;
  const double Q2 = A2 * (-0.25 * b1 * ri3 + 0.75 * b3 * ri + 2.0 * b4);
  const double u = 2.0 * Q + 1.0;
  const double L2 = -Q2 * Wi + u * Q1 * Q1 * Wi * Wi;
  *d2 = 2.0 * P1 * L1 + P * L2;
  if (nderiv < 3) return G;
  const double Q3 = A2 * (0.375 * b1 * ri3 / rs - 0.375 * b3 * ri3);
  const double L3 = -Q3 * Wi + (3.0 * u * Q1 * Q2 + 2.0 * Q1 * Q1 * Q1) * Wi * Wi -
                    2.0 * u * u * Q1 * Q1 * Q1 * Wi * Wi * Wi;
  *d3 = 3.0 * P1 * L2 + P * L3;
  return G;
}

namespace {
std::uint64_t random_state = 1;
} // namespace

double spf_random_uniform48(int seed) {
  constexpr std::uint64_t kMultiplier = 44485709377909ULL;
  constexpr std::uint64_t kMask = (std::uint64_t{1} << 48) - 1;
  std::uint64_t x = seed != 0 ? std::uint64_t{static_cast<std::uint32_t>(seed)} : random_state;
  x = (x * kMultiplier) & kMask; // the product wraps mod 2^64, a multiple of 2^48
  random_state = x;
  return static_cast<double>(x) * 0x1p-48;
}

void mat_exp_series(double* E, const double* A, int n) {
  if (n < 1) return;
  const std::int64_t nn = static_cast<std::int64_t>(n) * n;
  auto* work = static_cast<double*>(mem(nullptr, 2 * nn * 8, 1));
  double* term = work;
  double* next = work + nn;
  vec_copy(E, A, nn);
  for (int i = 0; i < n; ++i) E[static_cast<std::int64_t>(i) * n + i] += 1.0;
  vec_copy(term, A, nn);
  for (int k = 2; k <= 23; ++k) {
    mat_mult_blocked(term, A, next, n, n, n, 1.0 / k, 0.0, 1, 1, 1);
    std::swap(term, next);
    vec_axpy(E, term, nn, 1.0);
  }
  mem(work, 0, -1);
}

void vec_scatter_rows_add(double* M, const double* v, const int* idx, int rows, int n, int ld) {
  if (rows < 1) return;
  vec_fill(M, static_cast<std::int64_t>(rows) * ld, 0.0);
  for (int r = 0; r < rows; ++r) {
    double* row = M + static_cast<std::int64_t>(r) * ld;
    const double* src = v + static_cast<std::int64_t>(r) * n;
    for (int i = 0; i < n; ++i) row[idx[i]] += src[i];
  }
}

} // namespace talvero
