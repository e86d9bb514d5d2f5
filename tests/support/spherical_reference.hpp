// Slow references for spherical Gaussian functions: the Cartesian-to-
// spherical coefficients of one angular momentum, a Cartesian block of
// several shells turned spherical in extended precision, the spherical
// components of one primitive at a point, and one-centre Gaussian integrals.
#pragma once

#include "integrals/shells/cartesian_tables.hpp"
#include "integrals/shells/spherical_transform.hpp"

#include <array>
#include <cmath>
#include <cstddef>
#include <numbers>
#include <vector>

namespace talvero::test {

// Coefficient of Cartesian component I in spherical component m of
// angular momentum L, at I (2L + 1) + m: the spherical components
// gint_cart_to_sph (mode 0) gives for each Cartesian unit vector.
inline std::vector<double> cart_to_sph_coefficients(int L) {
  const int nc = (L + 1) * (L + 2) / 2, ns = 2 * L + 1;
  std::vector<double> C(static_cast<std::size_t>(nc) * ns), unit(nc, 0.0), col(ns);
  for (int I = 0; I < nc; ++I) {
    unit[I] = 1.0;
    gint_cart_to_sph(unit.data(), col.data(), L, 0);
    unit[I] = 0.0;
    for (int m = 0; m < ns; ++m) C[static_cast<std::size_t>(I) * ns + m] = col[m];
  }
  return C;
}

// A block over the Cartesian components of shells of angular momenta Ls
// (row-major, the last shell fastest) turned spherical one index at a
// time, summed in long double; the result is row-major over the spherical
// components. Products of coefficients that vanish are skipped before the
// last index.
inline std::vector<double> sph_from_cart_reference(const std::vector<long double>& cart,
                                                   const std::vector<int>& Ls) {
  const int N = static_cast<int>(Ls.size());
  std::vector<std::vector<double>> C(N);
  std::vector<int> nc(N), ns(N);
  std::size_t total = 1;
  for (int k = 0; k < N; ++k) {
    C[k] = cart_to_sph_coefficients(Ls[k]);
    nc[k] = (Ls[k] + 1) * (Ls[k] + 2) / 2;
    ns[k] = 2 * Ls[k] + 1;
    total *= static_cast<std::size_t>(ns[k]);
  }
  std::vector<double> out(total, 0.0);
  std::vector<int> m(N, 0);
  long double s = 0;
  // Sums over the Cartesian index of shell k and the later ones; f is the
  // product of the coefficients of the earlier shells, base their
  // Cartesian offset.
  const auto sum = [&](const auto& self, int k, long double f, std::size_t base) -> void {
    for (int i = 0; i < nc[k]; ++i) {
      const double c = C[k][static_cast<std::size_t>(i) * ns[k] + m[k]];
      const long double g = k == 0 ? static_cast<long double>(c) : f * c;
      const std::size_t at = base * nc[k] + i;
      if (k == N - 1) {
        s += g * cart[at];
      } else if (g != 0) {
        self(self, k + 1, g, at);
      }
    }
  };
  for (std::size_t o = 0; o < total; ++o) {
    std::size_t r = o;
    for (int k = N - 1; k >= 0; --k) {
      m[k] = static_cast<int>(r % ns[k]);
      r /= ns[k];
    }
    s = 0;
    sum(sum, 0, 1.0L, 0);
    out[o] = static_cast<double>(s);
  }
  return out;
}

// Spherical components of S_Lm(r - C) exp(-a |r - C|^2) at the point r.
inline std::vector<double> sph_values(int L, double a, const std::array<double, 3>& C,
                                      const std::array<double, 3>& r) {
  const int* const* per_L = nullptr;
  gint_cart_tables(&per_L, nullptr, nullptr);
  const int nc = (L + 1) * (L + 2) / 2;
  std::vector<double> cart(nc), sph(2 * L + 1);
  const double d[3] = {r[0] - C[0], r[1] - C[1], r[2] - C[2]};
  const double g = std::exp(-a * (d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  // Powers of the three distances by repeated products.
  std::vector<double> pw(3 * static_cast<std::size_t>(L + 1));
  for (int ax = 0; ax < 3; ++ax) {
    pw[static_cast<std::size_t>(ax) * (L + 1)] = 1.0;
    for (int e = 1; e <= L; ++e)
      pw[static_cast<std::size_t>(ax) * (L + 1) + e] = pw[static_cast<std::size_t>(ax) * (L + 1) + e - 1] * d[ax];
  }
  for (int k = 0; k < nc; ++k) {
    const int* n = per_L[L] + 3 * k;
    cart[k] = pw[n[0]] * pw[(L + 1) + n[1]] * pw[2 * (L + 1) + n[2]] * g;
  }
  gint_cart_to_sph(cart.data(), sph.data(), L, 0);
  return sph;
}

// 4 pi times the integral of r^k exp(-a r^2) over r >= 0.
inline double gaussian_radial_integral(int k, double a) {
  return 2.0 * std::numbers::pi * std::tgamma(0.5 * (k + 1)) / std::pow(a, 0.5 * (k + 1));
}

// Coulomb self-repulsion integral of two solid-harmonic primitives of
// degree L and exponents a and b on one centre, without the normalisation
// of the harmonics.
inline double gaussian_coulomb_integral(int L, double a, double b) {
  double g = 1.0 / std::sqrt(a + b);
  for (int k = 1; k <= L; ++k) g *= (k - 0.5) / (a + b);
  return 2.0 * std::pow(std::numbers::pi, 2.5) * g / (a * b);
}

} // namespace talvero::test
