// Slow references for contracted spherical Gaussian shells on two centres:
// overlap, kinetic-energy and Cartesian-moment (about the origin) blocks by
// binomial expansion of the Cartesian factors about the product centre, and
// closed forms over s functions of the attraction to a point charge and of
// the electron-repulsion integral (through the Boys function F0 = erf).
//
// A shell: angular momentum l, exponents and coefficients used on the
// unnormalised primitives r^l-type Cartesian components times the
// spherical coefficients of cart_to_sph_coefficients (spherical_reference.hpp).
// Blocks are (2lA+1) x (2lB+1), A's component fastest.
#pragma once

#include "spherical_reference.hpp"

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero::test {

struct GaussRefShell {
  int l;
  std::vector<double> a, c;
  std::array<double, 3> R;
};

// int (x-A)^i (x-B)^j exp(-a (x-A)^2 - b (x-B)^2) (x - O)^e dx, O = 0.
inline double overlap_1d(int i, int j, int e, double A, double B, double a, double b) {
  const double p = a + b, P = (a * A + b * B) / p;
  auto binom = [](int n, int k) {
    double r = 1.0;
    for (int q = 1; q <= k; ++q) r = r * (n - k + q) / q;
    return r;
  };
  double sum = 0.0;
  // (x-A)^i (x-B)^j x^e = sum of powers of (x - P).
  for (int k = 0; k <= i; ++k)
    for (int m = 0; m <= j; ++m)
      for (int q = 0; q <= e; ++q) {
        const int n = k + m + q;
        if (n % 2) continue;
        const double moment = std::tgamma(0.5 * (n + 1)) / std::pow(p, 0.5 * (n + 1));
        sum += binom(i, k) * binom(j, m) * binom(e, q) * std::pow(P - A, i - k) *
               std::pow(P - B, j - m) * std::pow(P, e - q) * moment;
      }
  return std::exp(-a * b / p * (A - B) * (A - B)) * sum;
}

// kind 0 overlap, 1 kinetic energy, 2 + c the moment x_c about the origin.
inline std::vector<double> pair_reference(const GaussRefShell& A, const GaussRefShell& B, int kind) {
  const int wa = 2 * A.l + 1, wb = 2 * B.l + 1;
  const int na = (A.l + 1) * (A.l + 2) / 2, nb = (B.l + 1) * (B.l + 2) / 2;
  const std::vector<double> CA = cart_to_sph_coefficients(A.l), CB = cart_to_sph_coefficients(B.l);
  const int* const* tri = nullptr;
  gint_cart_tables(&tri, nullptr, nullptr);
  std::vector<double> out(static_cast<std::size_t>(wa) * wb, 0.0);
  for (std::size_t p = 0; p < A.a.size(); ++p)
    for (std::size_t q = 0; q < B.a.size(); ++q) {
      const double a = A.a[p], b = B.a[q], w = A.c[p] * B.c[q];
      for (int I = 0; I < na; ++I)
        for (int J = 0; J < nb; ++J) {
          const int* ti = tri[A.l] + 3 * I;
          const int* tj = tri[B.l] + 3 * J;
          auto s = [&](int d, int e, int jshift) {
            return overlap_1d(ti[d], tj[d] + jshift, e, A.R[d], B.R[d], a, b);
          };
          double v = 0.0;
          if (kind == 0) {
            v = s(0, 0, 0) * s(1, 0, 0) * s(2, 0, 0);
          } else if (kind == 1) {
            for (int d = 0; d < 3; ++d) {
              const int j = tj[d];
              double second = -2.0 * b * (2 * j + 1) * s(d, 0, 0) + 4.0 * b * b * s(d, 0, 2);
              if (j >= 2) second += j * (j - 1) * s(d, 0, -2);
              double rest = 1.0;
              for (int o = 0; o < 3; ++o)
                if (o != d) rest *= s(o, 0, 0);
              v += -0.5 * second * rest;
            }
          } else {
            const int c = kind - 2;
            v = 1.0;
            for (int d = 0; d < 3; ++d) v *= s(d, d == c ? 1 : 0, 0);
          }
          for (int mb = 0; mb < wb; ++mb)
            for (int ma = 0; ma < wa; ++ma)
              out[static_cast<std::size_t>(mb) * wa + ma] +=
                  w * CA[static_cast<std::size_t>(I) * wa + ma] *
                  CB[static_cast<std::size_t>(J) * wb + mb] * v;
        }
    }
  return out;
}

inline double boys0(double T) {
  return T < 1e-12 ? 1.0 - T / 3.0 : 0.5 * std::sqrt(std::numbers::pi / T) * std::erf(std::sqrt(T));
}

inline double dist2(const std::array<double, 3>& a, const std::array<double, 3>& b) {
  return (a[0] - b[0]) * (a[0] - b[0]) + (a[1] - b[1]) * (a[1] - b[1]) +
         (a[2] - b[2]) * (a[2] - b[2]);
}

// int sA sB / |r - C| for two contracted s shells.
inline double s_attraction(const GaussRefShell& A, const GaussRefShell& B, const std::array<double, 3>& C) {
  double v = 0.0;
  for (std::size_t p = 0; p < A.a.size(); ++p)
    for (std::size_t q = 0; q < B.a.size(); ++q) {
      const double a = A.a[p], b = B.a[q], s = a + b;
      std::array<double, 3> P;
      for (int d = 0; d < 3; ++d) P[d] = (a * A.R[d] + b * B.R[d]) / s;
      v += A.c[p] * B.c[q] * 2.0 * std::numbers::pi / s * std::exp(-a * b / s * dist2(A.R, B.R)) *
           boys0(s * dist2(P, C));
    }
  return v;
}

// (sA sB | sC sD) for four contracted s shells.
inline double s_repulsion(const GaussRefShell& A, const GaussRefShell& B, const GaussRefShell& C,
                          const GaussRefShell& D) {
  const double pi = std::numbers::pi;
  double v = 0.0;
  for (std::size_t i = 0; i < A.a.size(); ++i)
    for (std::size_t j = 0; j < B.a.size(); ++j) {
      const double a = A.a[i], b = B.a[j], p = a + b;
      std::array<double, 3> P;
      for (int d = 0; d < 3; ++d) P[d] = (a * A.R[d] + b * B.R[d]) / p;
      const double kab = std::exp(-a * b / p * dist2(A.R, B.R));
      for (std::size_t k = 0; k < C.a.size(); ++k)
        for (std::size_t m = 0; m < D.a.size(); ++m) {
          const double c = C.a[k], d = D.a[m], q = c + d;
          std::array<double, 3> Q;
          for (int e = 0; e < 3; ++e) Q[e] = (c * C.R[e] + d * D.R[e]) / q;
          const double kcd = std::exp(-c * d / q * dist2(C.R, D.R));
          v += A.c[i] * B.c[j] * C.c[k] * D.c[m] * 2.0 * std::pow(pi, 2.5) /
               (p * q * std::sqrt(p + q)) * kab * kcd * boys0(p * q / (p + q) * dist2(P, Q));
        }
    }
  return v;
}

} // namespace talvero::test
