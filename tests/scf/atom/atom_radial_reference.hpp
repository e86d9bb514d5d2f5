// Independent long-double radial quadrature for the spherical-atom kernel
// tests: radial functions of contracted shells, one-dimensional integrals
// over r by composite Gauss-Legendre on geometric panels, and the Coulomb
// interaction of two spherical densities by the nested shell-theorem
// integral (no Coulomb function, no Boys function).
#pragma once

#include "../integrals/long_double_quadrature.hpp"
#include "molecule/basis_record.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <vector>

namespace talvero::test {

using ld = long double;
constexpr ld kPiL = 3.14159265358979323846264338327950288L;

// A shell for bas_shell_set_build: exponents and up to four coefficient sets
// (missing sets, and entries missing at the end of a shorter set, zero).
inline shell_input_rec radial_shell(int L, const std::vector<double>& a,
                                    const std::vector<std::vector<double>>& coef) {
  shell_input_rec s;
  std::memset(&s, 0, sizeof s);
  s.L = L;
  s.n = static_cast<int>(a.size());
  for (int p = 0; p < s.n; ++p) {
    s.exponent[p] = a[p];
    for (std::size_t k = 0; k < coef.size(); ++k)
      s.coef[k][p] = static_cast<std::size_t>(p) < coef[k].size() ? coef[k][p] : 0.0;
  }
  return s;
}

// Radial value v and derivative d at r of shell s of a set for the
// coefficient matrix C (c1 ... c4).
inline void shell_radial(const shell_set_rec* set, const double* C, int s, ld r, ld& v, ld& d) {
  const int l = set->shell_l[s];
  v = 0;
  d = 0;
  const ld rl = std::pow(r, static_cast<ld>(l));
  for (int e = 0; e < set->ne; ++e) {
    const double c = C[e * set->ns + s];
    if (c == 0.0) continue;
    const ld a = set->exponent[e];
    const ld g = c * std::exp(-a * r * r);
    v += g * rl;
    d += g * ((l > 0 ? l * std::pow(r, static_cast<ld>(l - 1)) : 0) - 2 * a * r * rl);
  }
}

// Composite Gauss-Legendre nodes over [0, inf): a first panel [0, r0], then
// panels growing by `ratio` up to rmax.
struct RadialRule {
  std::vector<ld> bounds; // panel boundaries
  GaussLegendre g;
  RadialRule(double amax, double amin, int order = 16, double ratio = 1.25)
      : g(gauss_legendre(order)) {
    ld r = 2e-3L / std::sqrt(static_cast<ld>(amax));
    const ld rmax = 14.0L / std::sqrt(static_cast<ld>(amin));
    bounds.push_back(0);
    while (r < rmax) {
      bounds.push_back(r);
      r *= ratio;
    }
    bounds.push_back(rmax);
  }
  // Integral of f over [lo, hi] (clipped to the panels).
  template <class F>
  ld integrate(F&& f, ld lo = 0, ld hi = -1) const {
    if (hi < 0) hi = bounds.back();
    ld sum = 0;
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      const ld a = std::max(bounds[k], lo), b = std::min(bounds[k + 1], hi);
      if (b <= a) continue;
      const ld h = (b - a) / 2, m = (a + b) / 2;
      for (std::size_t i = 0; i < g.x.size(); ++i) sum += h * g.w[i] * f(m + h * g.x[i]);
    }
    return sum;
  }
  // All nodes and weights of the whole range.
  void nodes(std::vector<ld>& r, std::vector<ld>& w) const {
    r.clear();
    w.clear();
    for (std::size_t k = 0; k + 1 < bounds.size(); ++k) {
      const ld a = bounds[k], b = bounds[k + 1], h = (b - a) / 2, m = (a + b) / 2;
      for (std::size_t i = 0; i < g.x.size(); ++i) {
        r.push_back(m + h * g.x[i]);
        w.push_back(h * g.w[i]);
      }
    }
  }
};

// Volume integral 4 pi int r^2 f(r) dr.
template <class F>
ld volume_integral(const RadialRule& rule, F&& f) {
  return rule.integrate([&](ld r) { return 4 * kPiL * r * r * f(r); });
}

// Potential of a spherical density at the nodes of the rule (shell
// theorem): Q(r)/r + Phi(r), Q the charge inside r and
// Phi = int_r^inf 4 pi r' rho(r') dr'.
template <class F>
std::vector<ld> spherical_potential(const RadialRule& rule, F&& rho) {
  auto gl = [&](auto&& f, ld a, ld b) {
    ld s = 0;
    const ld h = (b - a) / 2, m = (a + b) / 2;
    for (std::size_t i = 0; i < rule.g.x.size(); ++i) s += h * rule.g.w[i] * f(m + h * rule.g.x[i]);
    return s;
  };
  auto charge = [&](ld y) { return 4 * kPiL * y * y * rho(y); };
  auto field = [&](ld y) { return 4 * kPiL * y * rho(y); };
  const std::size_t P = rule.bounds.size() - 1;
  // Charge inside each panel start, and Phi from each panel start outwards.
  std::vector<ld> Q(P + 1, 0), Phi(P + 1, 0);
  for (std::size_t k = 0; k < P; ++k)
    Q[k + 1] = Q[k] + gl(charge, rule.bounds[k], rule.bounds[k + 1]);
  for (std::size_t k = P; k-- > 0;) Phi[k] = Phi[k + 1] + gl(field, rule.bounds[k], rule.bounds[k + 1]);
  std::vector<ld> V;
  for (std::size_t k = 0; k < P; ++k) {
    const ld a = rule.bounds[k], b = rule.bounds[k + 1], h = (b - a) / 2, m = (a + b) / 2;
    for (std::size_t i = 0; i < rule.g.x.size(); ++i) {
      const ld x = m + h * rule.g.x[i];
      V.push_back((Q[k] + gl(charge, a, x)) / x + Phi[k + 1] + gl(field, x, b));
    }
  }
  return V;
}

// Coulomb interaction of a spherical density with the potential V of
// spherical_potential.
template <class F>
ld spherical_coulomb(const RadialRule& rule, const std::vector<ld>& V, F&& rho1) {
  std::vector<ld> r, w;
  rule.nodes(r, w);
  ld sum = 0;
  for (std::size_t k = 0; k < r.size(); ++k) sum += w[k] * 4 * kPiL * r[k] * r[k] * rho1(r[k]) * V[k];
  return sum;
}

// Potential at r of the normalised-charge-times-q Gaussian density
// v exp(-f r^2): v (pi/f)^(3/2) erf(sqrt(f) r)/r.
inline ld gaussian_potential(ld v, ld f, ld r) {
  return v * std::pow(kPiL / f, 1.5L) * std::erf(std::sqrt(f) * r) / r;
}

// Rank of shell s among the shells of its L.
inline int shell_rank(const shell_set_rec* set, int s) { return s - set->l_first[set->shell_l[s]]; }

} // namespace talvero::test
