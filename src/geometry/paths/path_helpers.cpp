// Helpers shared by the reaction-path, scan and dynamics tasks.
#include "geometry/paths/path_helpers.hpp"

#include "molecule/superposition.hpp"
#include "numeric/kernels/damping_functions.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {

namespace {

// Real roots of x^2 + b x + c = 0 by the cancellation-free formula. With a
// negative discriminant the real part -b/2 is returned as a candidate: the
// squared forms solved here turn double roots into pairs that rounding may
// push off the real axis, and the callers test every candidate.
void quadratic_roots(double b, double c, std::vector<double>& roots) {
  const double disc = b * b - 4 * c;
  if (disc < 0) {
    roots.push_back(-0.5 * b);
    return;
  }
  const double q = -0.5 * (b + std::copysign(std::sqrt(disc), b));
  if (q == 0) {
    roots.push_back(0);
    return;
  }
  roots.push_back(q);
  roots.push_back(c / q);
}

// Largest real root of m^3 + a2 m^2 + a1 m + a0 = 0: Cardano's formula for
// one real root, the trigonometric form for three.
double cubic_largest_root(double a2, double a1, double a0) {
  const double Q = (a2 * a2 - 3 * a1) / 9;
  const double R = (2 * a2 * a2 * a2 - 9 * a2 * a1 + 27 * a0) / 54;
  if (R * R < Q * Q * Q) {
    const double phi = std::atan2(std::sqrt(Q * Q * Q - R * R), R);
    const double sq = -2 * std::sqrt(Q);
    const double r0 = sq * std::cos(phi / 3);
    const double r1 = sq * std::cos((phi + 2 * std::numbers::pi) / 3);
    const double r2 = sq * std::cos((phi - 2 * std::numbers::pi) / 3);
    return std::max({r0, r1, r2}) - a2 / 3;
  }
  const double A = -std::copysign(std::cbrt(std::abs(R) + std::sqrt(R * R - Q * Q * Q)), R);
  const double B = A != 0 ? Q / A : 0;
  return A + B - a2 / 3;
}

// Real roots of c4 x^4 + c3 x^3 + c2 x^2 + c1 x + c0 = 0 (leading
// coefficients negligible against the largest one drop the degree). The
// quartic is depressed and split into two quadratics through the largest
// root of its resolvent cubic; each root is polished by two Newton steps.
std::vector<double> polynomial_real_roots(double c4, double c3, double c2, double c1, double c0) {
  double c[5] = {c0, c1, c2, c3, c4};
  const double big = std::max({std::abs(c0), std::abs(c1), std::abs(c2), std::abs(c3), std::abs(c4)});
  int deg = 4;
  while (deg > 0 && std::abs(c[deg]) <= 1e-14 * big) --deg;
  std::vector<double> roots;
  if (deg == 0) return roots;
  if (deg == 1) {
    roots.push_back(-c[0] / c[1]);
  } else if (deg == 2) {
    quadratic_roots(c[1] / c[2], c[0] / c[2], roots);
  } else if (deg == 3) {
    const double a2 = c[2] / c[3], a1 = c[1] / c[3], a0 = c[0] / c[3];
    const double m = cubic_largest_root(a2, a1, a0);
    roots.push_back(m);
    // Deflate: x^3 + a2 x^2 + a1 x + a0 = (x - m)(x^2 + (a2 + m) x + (a1 + m (a2 + m))).
    quadratic_roots(a2 + m, a1 + m * (a2 + m), roots);
  } else {
    const double a = c[3] / c[4], b = c[2] / c[4], cc = c[1] / c[4], d = c[0] / c[4];
    const double p = b - 3 * a * a / 8;
    const double q = cc - a * b / 2 + a * a * a / 8;
    const double r = d - a * cc / 4 + a * a * b / 16 - 3 * a * a * a * a / 256;
    std::vector<double> y;
    if (std::abs(q) <= 1e-14 * std::max({1.0, std::abs(p), std::abs(r)})) {
      std::vector<double> z;
      quadratic_roots(p, r, z);
      for (double zi : z) {
        if (zi > 0) {
          y.push_back(std::sqrt(zi));
          y.push_back(-std::sqrt(zi));
        } else if (zi == 0) {
          y.push_back(0);
        }
      }
    } else {
      // y^4 + p y^2 + q y + r = (y^2 + p/2 + m)^2 - 2m (y - q/(4m))^2 with
      // m > 0 a root of 8 m^3 + 8 p m^2 + (2 p^2 - 8 r) m - q^2 = 0.
      const double m = cubic_largest_root(p, (p * p - 4 * r) / 4, -q * q / 8);
      const double w = std::sqrt(2 * std::max(m, 0.0));
      if (w > 0) {
        quadratic_roots(w, p / 2 + m - q / (2 * w), y);
        quadratic_roots(-w, p / 2 + m + q / (2 * w), y);
      }
    }
    for (double yi : y) roots.push_back(yi - a / 4);
  }
  for (double& x : roots) {
    for (int it = 0; it < 2; ++it) {
      double f = 0, df = 0;
      for (int k = deg; k >= 0; --k) {
        df = df * x + f;
        f = f * x + c[k];
      }
      if (df == 0) break;
      const double dx = f / df;
      if (!std::isfinite(dx) || std::abs(dx) > 1e-6 * std::max(1.0, std::abs(x))) break;
      x -= dx;
    }
  }
  return roots;
}

double block_norm(const double* v) { return std::sqrt(v[0] * v[0] + v[1] * v[1] + v[2] * v[2]); }

} // namespace

double dyn_arc_angle_bound(double alpha, double beta, double gamma) {
  const double pi = std::numbers::pi;
  if (alpha + gamma <= 0.25) return pi;
  // With w = sin^2(theta/2) the condition is
  //   1 - 4 alpha w + 4 (alpha - gamma) w^2 = 8 beta w^(3/2) sqrt(1 - w);
  // squared it is a quartic in w.
  const double A = 4 * (alpha - gamma), Bq = -4 * alpha, b2 = 64 * beta * beta;
  const std::vector<double> roots =
      polynomial_real_roots(A * A + b2, 2 * A * Bq - b2, Bq * Bq + 2 * A, 2 * Bq, 1);
  // Squaring turns each simple root into a nearly double one, which the
  // closed form resolves only to about the square root of the rounding
  // error; Newton steps on the unsquared condition restore full accuracy.
  auto condition = [&](double w) {
    return (A * w - 4 * alpha - 8 * beta * std::sqrt(w) * std::sqrt(1 - w)) * w + 1;
  };
  double theta = pi;
  for (double w : roots) {
    if (!(w > 0 && w <= 1)) continue;
    for (int it = 0; it < 8 && w < 1; ++it) {
      const double sw = std::sqrt(w), cw = std::sqrt(1 - w);
      const double slope = -4 * alpha + 2 * A * w - 8 * beta * (1.5 * sw * cw - 0.5 * w * sw / cw);
      if (slope == 0) break;
      const double next = w - condition(w) / slope;
      if (!(next > 0 && next < 1)) break;
      w = next;
    }
    const double residual = condition(w);
    const double sw = std::sqrt(w);
    if (std::abs(residual) > std::ldexp(1.0, -25)) continue;
    theta = std::min(theta, 2 * std::asin(sw));
  }
  return theta;
}

double dyn_series_step_bound(double alpha, double beta, double gamma) {
  if (alpha <= 0 && gamma <= 0) return 0;
  if (alpha > 0 && alpha * std::sqrt(alpha) * std::ldexp(1.0, -10) >= std::abs(beta) &&
      std::abs(gamma) <= alpha * alpha * std::ldexp(1.0, -10)) {
    const double I = 1 / std::sqrt(alpha);
    const double J = beta * I * I * I, K = gamma * I * I * I * I;
    return I / (1 + (J + K) / 2 - J * ((0.375 - 0.5 * J) * J + K) - 0.625 * K * K);
  }
  // y = 1/s solves y^4 - alpha y^2 - beta y - gamma = 0; scaled by k.
  const double k = std::pow(4 * std::abs(gamma) + alpha * alpha, 0.25);
  if (!(k > 0)) return 0;
  const std::vector<double> z = polynomial_real_roots(1, 0, -alpha / (k * k), -beta / (k * k * k),
                                                      -gamma / (k * k * k * k));
  const double a = alpha / (k * k), b = beta / (k * k * k), c = gamma / (k * k * k * k);
  double zmax = 0;
  for (double zi : z) {
    // Real parts of complex pairs are candidates only; keep true roots.
    const double z2 = zi * zi;
    const double residual = z2 * z2 - a * z2 - b * zi - c;
    const double scale = z2 * z2 + std::abs(a) * z2 + std::abs(b * zi) + std::abs(c);
    if (std::abs(residual) <= 1e-8 * scale) zmax = std::max(zmax, zi);
  }
  if (!(zmax > 0)) return 0;
  return 1 / (k * zmax);
}

void dyn_arc_step_limit(double* s_out, const double* u, const double* g, int n, double kappa,
                        double d, double a) {
  const int natom = n / 3;
  // No displacement allowed: no step (the bounds below divide by d).
  if (!(d > 0)) {
    *s_out = 0;
    return;
  }
  if (kappa <= std::ldexp(1.0, -40)) {
    double umax = 0;
    for (int i = 0; i < natom; ++i) umax = std::max(umax, block_norm(u + 3 * i));
    *s_out = d / umax;
    return;
  }
  const double d2 = d * d;
  if (kappa <= std::ldexp(1.0, -12)) {
    double s = a / kappa;
    for (int i = 0; i < natom; ++i) {
      const double* ui = u + 3 * i;
      const double* gi = g + 3 * i;
      const double uu = ui[0] * ui[0] + ui[1] * ui[1] + ui[2] * ui[2];
      const double ug = ui[0] * gi[0] + ui[1] * gi[1] + ui[2] * gi[2];
      const double gg = gi[0] * gi[0] + gi[1] * gi[1] + gi[2] * gi[2];
      const double r = dyn_series_step_bound(uu / d2, ug / d2, (gg / 4 - kappa * kappa * uu / 3) / d2);
      if (r > 0) s = std::min(s, r);
    }
    *s_out = s;
    return;
  }
  double theta = a;
  const double k2 = kappa * kappa;
  for (int i = 0; i < natom; ++i) {
    const double* ui = u + 3 * i;
    const double* gi = g + 3 * i;
    const double uu = ui[0] * ui[0] + ui[1] * ui[1] + ui[2] * ui[2];
    const double ug = ui[0] * gi[0] + ui[1] * gi[1] + ui[2] * gi[2];
    const double gg = gi[0] * gi[0] + gi[1] * gi[1] + gi[2] * gi[2];
    theta = std::min(theta, dyn_arc_angle_bound(uu / (k2 * d2), ug / (k2 * kappa * d2),
                                                gg / (k2 * k2 * d2)));
  }
  *s_out = theta / kappa;
}

void dyn_history_bias(double* et_out, double* grad_out, const dyn_history_bias_args& args) {
  const int n = args.n;
  const int natom = n / 3;
  double et = 0;
  std::fill(grad_out, grad_out + n, 0.0);
  std::vector<double> X(args.X, args.X + n), dfdx(n), dfdy(n);
  for (int v = 0; v < args.M; ++v) {
    const int k = (args.next_slot + v) % args.M;
    const double Sk = args.ring_stamps[k];
    if (Sk < 0) continue;
    const double age = args.S - Sk;
    if (age > args.t5) continue;
    double c = 0;
    if (age > args.t3) {
      double sig[1];
      if (args.t4 > age - args.t3) {
        spf_smooth_step(sig, 0, 2 * (age - args.t3) / args.t4 - 1);
        c = args.t1 * 0.5 * (1 + sig[0]);
      } else if (args.t4 > args.t5 - age) {
        spf_smooth_step(sig, 0, 2 * (args.t5 - age) / args.t4 - 1);
        c = args.t1 * 0.5 * (1 + sig[0]);
      } else {
        c = args.t1;
      }
    }
    // Half the arc-length interval that the slot stands for.
    const double after = v + 1 < args.M ? args.ring_stamps[(k + 1) % args.M] : args.S;
    double w = 0.5 * (after - Sk);
    if (v > 0) {
      const double before = args.ring_stamps[(k + args.M - 1) % args.M];
      if (before > 0) w = 0.5 * (after - before);
    }
    double f = 0;
    std::copy(args.X, args.X + n, X.begin());
    mol_superpose(&f, dfdx.data(), dfdy.data(), X.data(), args.ring_geometries + std::size_t(k) * n,
                  nullptr, natom, 0);
    const double r = std::sqrt(std::max(f, 0.0));
    double e = 0;
    if (r <= args.t2) {
      e = 0.5 * (r - args.t2) * (r - args.t2);
      et += w * c * e;
      // On a stored geometry (r = 0) the direction is undefined; no push.
      if (r > 0) {
        const double scale = (r - args.t2) * w * c * 0.5 / r;
        for (int j = 0; j < n; ++j) grad_out[j] += scale * dfdx[j];
      }
    }
    std::printf(" t=%9.6lf r=%9.6lf c=%8.6lf d=%8.6lf e=%8.6lf\n", age, r, c, w, e);
  }
  *et_out = et;
}

void path_print_energy_profile(const double* s, const double* E, const double* g, int n) {
  if (n < 2) return;
  const char* rule = g ? " ======================================================"
                       : " ===========================================";
  if (g) {
    std::printf("\n ======================================================\n       s     |"
                "       E(s)     | E(s) - E(0) |  g(s)    \n"
                " ------------------------------------------------------\n");
  } else {
    std::printf("\n ===========================================\n       s     |       E(s)     "
                "| E(s) - E(0) \n -------------------------------------------\n");
  }
  const bool forward = s[n - 1] > 0;
  for (int k = 0; k < n; ++k) {
    const int i = forward ? k : n - 1 - k;
    std::printf("  %11.7lf %16.7lf    %10.7lf", s[i], E[i], E[i] - E[0]);
    if (g)
      std::printf(" %10.7lf\n", g[i]);
    else
      std::printf("\n");
  }
  std::printf("%s\n", rule);
  const double emin = *std::min_element(E, E + n), emax = *std::max_element(E, E + n);
  if (!(emax > emin)) return;
  std::printf("\n PLOT\n");
  for (int i = 0; i < n; ++i) {
    const int col = std::clamp(int((E[i] - emin) * 75 / (emax - emin)), 0, 75);
    std::string line;
    if (i == 0) {
      line.assign(76, '-');
      line[0] = '0';
    } else {
      line.assign(col + 1, ' ');
      if (col > 0) line[0] = '|';
    }
    line[col] = '*';
    std::printf("%s\n", line.c_str());
  }
}

} // namespace talvero
