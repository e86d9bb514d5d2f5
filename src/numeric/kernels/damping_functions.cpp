// Damping, cut-off, switching and step functions with analytic derivatives.
#include "numeric/kernels/damping_functions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

constexpr double kSqrt3 = 1.7320508075688772;

// Blend constants (w, p, q) of the two exponential cut-offs.
constexpr double kShortW = 1.4825738233405736, kShortP = 1.4851353844781423,
                 kShortQ = 1.0970752212239354;
constexpr double kLongW = 3.158310080245582, kLongP = 3.443525747889548,
                 kLongQ = 2.6261617624290743;

inline int clamp_order(int nderiv, int top) { return std::clamp(nderiv, 0, top); }

// Tang-Toennies value with the last three terms t_n, t_n-1, t_n-2 of
// t_k = e^(-x) x^k/k! (zero below k = 0).
struct TangToennies {
  double f, tn, tn1, tn2;
};

TangToennies tang_toennies(int n, double x) {
  if (n < 0) n = 0;
  TangToennies r{0.0, 0.0, 0.0, 0.0};
  double t = std::exp(-x);
  if (x > 0.5 * (n + 1)) {
    // Direct form: the terms subtracted from 1 one after another.
    double f = 1.0;
    for (int k = 0; k <= n; ++k) {
      if (k > 0) t = t * x / k;
      f -= t;
      r.tn2 = r.tn1;
      r.tn1 = r.tn;
      r.tn = t;
    }
    r.f = f;
    return r;
  }
  for (int k = 0; k <= n; ++k) {
    if (k > 0) t = t * x / k;
    r.tn2 = r.tn1;
    r.tn1 = r.tn;
    r.tn = t;
  }
  // Tail series from t_n+1 on, at most up to t_1023.
  double f = 0.0;
  for (int k = n + 1; k < 1024; ++k) {
    t = t * x / k;
    const double next = f + t;
    if (next == f) break;
    f = next;
  }
  r.f = f;
  return r;
}

void exp_cutoff(double* out, int nderiv, double x, double c, double w, double p, double q) {
  nderiv = clamp_order(nderiv, 3);
  if (x >= c) {
    for (int k = 0; k <= nderiv; ++k) out[k] = 0.0;
    return;
  }
  const double u = x - (c - w);
  if (u <= 0.0) {
    const double e = std::exp(-x);
    for (int k = 0; k <= nderiv; ++k) out[k] = (k & 1) ? -e : e;
    return;
  }
  spf_exp_cutoff_blend(out, nderiv, u, w, p, q);
  const double scale = std::exp(-(c - w));
  for (int k = 0; k <= nderiv; ++k) out[k] *= scale;
}

// Smooth step s = tanh(z), z = sqrt(3) x/(1 - x^2), and its first three
// derivatives; sigma = 1 - s^2 = sech^2 z is passed in from the caller's
// exponentials so that it keeps full relative accuracy.
void step_derivatives(double* d, double s, double sigma, double x) {
  const double a = 1.0 / (1.0 + x), b = 1.0 / (1.0 - x);
  const double a2 = a * a, b2 = b * b;
  const double z1 = 0.5 * kSqrt3 * (a2 + b2);
  const double z2 = kSqrt3 * (b2 * b - a2 * a);
  const double z3 = 3.0 * kSqrt3 * (a2 * a2 + b2 * b2);
  d[0] = s;
  d[1] = sigma * z1;
  d[2] = sigma * (z2 - 2.0 * s * z1 * z1);
  d[3] = sigma * (z3 - 6.0 * s * z1 * z2 + (6.0 * s * s - 2.0) * z1 * z1 * z1);
}

void smooth_step_all(double* d, double x) {
  if (x >= 1.0 || x <= -1.0) {
    d[0] = x >= 1.0 ? 1.0 : -1.0;
    d[1] = d[2] = d[3] = 0.0;
    return;
  }
  const double a = 1.0 / (1.0 + x), b = 1.0 / (1.0 - x);
  // g <= 0 on both sides: e^g never overflows and expm1 keeps s accurate
  // near 0.
  const double g = x >= 0.0 ? kSqrt3 * (a - b) : kSqrt3 * (b - a);
  const double E = std::exp(g);
  const double P = 1.0 / (1.0 + E);
  const double s = x >= 0.0 ? -std::expm1(g) * P : std::expm1(g) * P;
  step_derivatives(d, s, 4.0 * E * P * P, x);
}

void fermi_all(double* d, double x) {
  if (x > 0.0) {
    const double t = std::exp(-x), p = 1.0 / (1.0 + t);
    d[0] = t * p;
    d[1] = -p * d[0];
    d[2] = p * d[1] * std::expm1(-x);
  } else {
    const double t = std::exp(x), p = 1.0 / (1.0 + t);
    d[0] = p;
    d[1] = -t * p * p;
    d[2] = -d[1] * p * std::expm1(x);
  }
}

} // namespace

void spf_tang_toennies(double* out, int n, int nderiv, double x) {
  nderiv = clamp_order(nderiv, 3);
  const TangToennies r = tang_toennies(n, x);
  out[0] = r.f;
  if (nderiv >= 1) out[1] = r.tn;
  if (nderiv >= 2) out[2] = r.tn1 - r.tn;
  if (nderiv >= 3) out[3] = r.tn2 - 2.0 * r.tn1 + r.tn;
}

double spf_tang_toennies_value(int n, double x) { return tang_toennies(n, x).f; }

void spf_tang_toennies_check(int n, double x) {
  const double h = 1e-4 * x;
  double v[4], p[3], m[3];
  spf_tang_toennies(v, n, 3, x);
  spf_tang_toennies(p, n, 2, x + h);
  spf_tang_toennies(m, n, 2, x - h);
  double dev[3];
  for (int k = 0; k < 3; ++k) dev[k] = v[k + 1] - (p[k] - m[k]) / (2.0 * h);
  std::printf("x=%14.10lf v=%13.10lf, %13.10lf (%13.10lf), %13.10lf (%13.10lf), %13.10lf "
              "(%13.10lf)\n",
              x, v[0], v[1], dev[0], v[2], dev[1], v[3], dev[2]);
}

void spf_exp_cutoff_short(double* out, int nderiv, double x, double c) {
  exp_cutoff(out, nderiv, x, c, kShortW, kShortP, kShortQ);
}

void spf_exp_cutoff_long(double* out, int nderiv, double x, double c) {
  exp_cutoff(out, nderiv, x, c, kLongW, kLongP, kLongQ);
}

void spf_exp_cutoff_blend(double* out, int nderiv, double u, double w, double p, double q) {
  nderiv = clamp_order(nderiv, 3);
  if (u >= w) {
    for (int k = 0; k <= nderiv; ++k) out[k] = 0.0;
    return;
  }
  // Exponent E = u (1 + h d), h = 1/(w - u), d = q e^(-p/u); d and all its
  // derivatives vanish at u -> 0+ (and are taken as 0 for u <= 0 or once
  // e^(-p/u) underflows, where the powers of 1/u could overflow).
  const double h = 1.0 / (w - u);
  double d0 = 0.0, d1 = 0.0, d2 = 0.0, d3 = 0.0;
  if (u > 0.0) {
    d0 = q * std::exp(-p / u);
    if (d0 > 0.0) {
      const double iu = 1.0 / u;
      const double phi = p * iu * iu;          // d'/d
      const double phi1 = -2.0 * phi * iu;     // phi'
      const double phi2 = 6.0 * phi * iu * iu; // phi''
      d1 = d0 * phi;
      d2 = d0 * (phi * phi + phi1);
      d3 = d0 * (phi * phi * phi + 3.0 * phi * phi1 + phi2);
    }
  }
  const double h2 = h * h, h3 = h2 * h, h4 = h2 * h2;
  const double g0 = h * d0;
  const double g1 = h2 * d0 + h * d1;
  const double g2 = 2.0 * h3 * d0 + 2.0 * h2 * d1 + h * d2;
  const double g3 = 6.0 * h4 * d0 + 6.0 * h3 * d1 + 3.0 * h2 * d2 + h * d3;
  const double B = std::exp(-u * (1.0 + g0));
  out[0] = B;
  if (nderiv < 1) return;
  const double E1 = 1.0 + g0 + u * g1;
  out[1] = -E1 * B;
  if (nderiv < 2) return;
  const double E2 = 2.0 * g1 + u * g2;
  out[2] = (E1 * E1 - E2) * B;
  if (nderiv < 3) return;
  const double E3 = 3.0 * g2 + u * g3;
  out[3] = (3.0 * E1 * E2 - E3 - E1 * E1 * E1) * B;
}

void spf_damped_series(double* out, int n, int nderiv, double x, double c) {
  nderiv = clamp_order(nderiv, 2);
  double S[3];
  spf_exp_cutoff_long(S, nderiv, x, c);
  // Partial sums P_n, P_n-1, P_n-2 of the exponential series (0 below
  // order 0).
  double pn = 1.0, pn1 = 0.0, pn2 = 0.0;
  double term = 1.0;
  for (int k = 1; k <= n; ++k) {
    term = term * x / k;
    pn2 = pn1;
    pn1 = pn;
    pn += term;
  }
  out[0] = 1.0 - S[0] * pn;
  if (nderiv >= 1) out[1] = -(S[1] * pn + S[0] * pn1);
  if (nderiv >= 2) out[2] = -(S[2] * pn + 2.0 * S[1] * pn1 + S[0] * pn2);
}

double spf_incomplete_gamma_series(int n, double x) {
  if (n < 0) return 1.0 - std::exp(-x);
  if (x < 0.5 * n || x == 0.0) {
    // Alternating series; x == 0 lands here so that A_0(0) = 1 instead of
    // the closed form's 0/0.
    double c = 1.0;
    for (int k = 2; k <= n; ++k) c /= k;
    double num = c; // c (-x)^j / j!
    double sum = 0.0;
    for (int j = 0; j < 999; ++j) {
      if (sum + num == sum) break;
      sum += num / (n + j + 1);
      num = -num * x / (j + 1);
    }
    return sum;
  }
  // Closed form: (1 - e^(-x) sum over k <= n of x^k/k!) / x^(n+1).
  double poly = 1.0;
  for (int k = n; k >= 1; --k) poly = 1.0 + poly * x / k;
  double r = 1.0 - std::exp(-x) * poly;
  const double ix = 1.0 / x;
  for (int k = 0; k <= n; ++k) r *= ix;
  return r;
}

void spf_smooth_step(double* out, int nderiv, double x) {
  nderiv = clamp_order(nderiv, 3);
  double d[4];
  smooth_step_all(d, x);
  for (int k = 0; k <= nderiv; ++k) out[k] = d[k];
}

void spf_smooth_step2(double* out, double x) {
  double d[4];
  smooth_step_all(d, x);
  out[0] = d[0];
  out[1] = d[1];
  out[2] = d[2];
}

void spf_smooth_step_exp(double* out, int nderiv, double x) {
  nderiv = clamp_order(nderiv, 3);
  double d[4];
  if (x >= 1.0 || x <= -1.0) {
    d[0] = x < 0.0 ? -1.0 : 1.0;
    d[1] = d[2] = d[3] = 0.0;
  } else {
    const double E1 = std::exp(kSqrt3 / (1.0 - x));
    const double E2 = std::exp(kSqrt3 / (1.0 + x));
    const double sum = E1 + E2;
    step_derivatives(d, (E1 - E2) / sum, 4.0 * E1 * E2 / (sum * sum), x);
  }
  for (int k = 0; k <= nderiv; ++k) out[k] = d[k];
}

void spf_smooth_step_check() {
  constexpr double h = 1e-5;
  for (int i = -1000; i <= 1000; i += 2) {
    const double x = i / 1000.0;
    double d[4], p[3], m[3];
    spf_smooth_step(d, 3, x);
    spf_smooth_step2(p, x + h);
    spf_smooth_step2(m, x - h);
    std::printf("%9.6lf %18.15lf %18.15lf %18.15lf %18.15lf %18.15lf %18.15lf %18.15lf\n", x, d[0],
                d[1], d[1] - (p[0] - m[0]) / (2.0 * h), d[2], d[2] - (p[1] - m[1]) / (2.0 * h),
                d[3], d[3] - (p[2] - m[2]) / (2.0 * h));
  }
}

void spf_soft_clamp(double* out, int nderiv, double x, double w) {
  nderiv = clamp_order(nderiv, 2);
  const double r1 = std::sqrt((x + 1.0) * (x + 1.0) + w * w);
  const double r2 = std::sqrt((1.0 - x) * (1.0 - x) + w * w);
  out[0] = 2.0 * x / (r1 + r2);
  if (nderiv >= 1) out[1] = 0.5 * ((x + 1.0) / r1 + (1.0 - x) / r2);
  if (nderiv >= 2) out[2] = 0.5 * w * w * (1.0 / (r1 * r1 * r1) - 1.0 / (r2 * r2 * r2));
}

void spf_acos_soft(double* out, int nderiv, double x, double w) {
  nderiv = clamp_order(nderiv, 2);
  double u[3] = {x, 1.0, 0.0};
  if (w != 0.0) spf_soft_clamp(u, 2, x, w);
  out[0] = std::acos(u[0]);
  if (nderiv < 1) return;
  const double f = 1.0 / (1.0 - u[0] * u[0]);
  const double rf = std::sqrt(f);
  out[1] = -rf * u[1];
  if (nderiv >= 2) out[2] = -rf * (u[0] * f * u[1] * u[1] + u[2]);
}

void spf_tanh_saturate(double* out, int nderiv, double x, double c, double d) {
  nderiv = clamp_order(nderiv, 2);
  const double dc = d * c;
  const double T = std::tanh((x - c) / dc);
  out[0] = c + dc * T;
  if (nderiv >= 1) out[1] = 1.0 - T * T;
  if (nderiv >= 2) out[2] = -2.0 * T * (1.0 - T * T) / dc;
}

void spf_fermi(double* out, int nderiv, double x) {
  nderiv = clamp_order(nderiv, 2);
  double d[3];
  fermi_all(d, x);
  for (int k = 0; k <= nderiv; ++k) out[k] = d[k];
}

void spf_fermi_check(int n, double a, double h) {
  if (n < 1) return;
  for (int i = -n; i <= n; ++i) {
    const double x = i * a / n;
    double f[3], p[3], m[3];
    fermi_all(f, x);
    fermi_all(p, x + h);
    fermi_all(m, x - h);
    std::printf("%20.15lf  %17.15lf  %18.15lf %18.15lf  %18.15lf %18.15lf\n", x, f[0], f[1],
                f[1] - (p[0] - m[0]) / (2.0 * h), f[2], f[2] - (p[1] - m[1]) / (2.0 * h));
  }
}

double spf_poly_step(double t) {
  if (t < -1.0) return 1.0;
  if (t > 1.0) return 0.0;
  const double t2 = t * t;
  return 0.5 - t * (1.09375 - t2 * (1.09375 - t2 * (0.65625 - 0.15625 * t2)));
}

double spf_poly_step_occupations(double* occ, const double* e, int n, double mu, double w) {
  double sum = 0.0;
  for (int i = 0; i < n; ++i) {
    occ[i] = spf_poly_step((e[i] - mu) / w);
    sum += occ[i];
  }
  return sum;
}

int spf_fermi_occupations(double* occ, const double* e, int n, int mode, double w, double N) {
  if (n < 1) return 0;
  // The bisection ends when the midpoint meets an end, which a bracket of
  // numbers that are not finite never does.
  bool finite = std::isfinite(w) && std::isfinite(N);
  for (int i = 0; i < n; ++i) finite = finite && std::isfinite(e[i]);
  if (!finite) {
    std::fill(occ, occ + n, 0.0);
    return -1;
  }
  auto occupy = [&](double mu) {
    const double s = mode == 2 ? w : std::fabs(w * mu);
    return spf_poly_step_occupations(occ, e, n, mu, s);
  };
  double lo, hi;
  if (mode == 2) {
    // Levels f-1 and f bracket the Fermi level (indices kept inside the
    // list for counts outside 0..n).
    const int f = std::clamp(static_cast<int>(std::trunc(std::clamp(N, 0.0, double(n)))), 0, n);
    lo = (f <= 1 ? e[0] : e[f - 1]) - w;
    hi = e[std::min(f, n - 1)] + w;
  } else {
    const int k = std::max(std::min(static_cast<int>(std::ceil(N)), n) - 1, 0);
    if (e[k] >= 0.0) {
      // A width relative to a non-negative Fermi level means nothing:
      // plain aufbau filling.
      for (int i = 0; i < n; ++i) occ[i] = i < k ? 1.0 : 0.0;
      occ[k] = N - k;
      return k + 1;
    }
    lo = -0.1;
    double step = 0.1;
    for (int it = 0; it < 25; ++it) {
      if (occupy(lo) < N) break;
      lo -= step;
      step *= 1.25;
    }
    hi = -0.1;
    step = 0.1;
    for (int it = 0; it < 25; ++it) {
      if (occupy(hi) >= N) break;
      hi += step;
      step *= 1.25;
    }
  }
  for (;;) {
    const double mu = 0.5 * (lo + hi);
    if (!std::isfinite(mu)) {  // a bracket beyond the range of doubles
      std::fill(occ, occ + n, 0.0);
      return -1;
    }
    const double sum = occupy(mu);
    const bool done = mu == lo || mu == hi;
    if (sum < N)
      lo = mu;
    else
      hi = mu;
    if (done) break;
  }
  int count = 0;
  while (count < n && occ[count] > 0.0) ++count;
  return count;
}

} // namespace talvero
