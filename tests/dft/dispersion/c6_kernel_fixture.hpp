// Small point sets for the nonlocal C6 kernel tests: points scattered around
// a few atoms with quantities from the local routines, and a direct pair
// sum of the energy written from the kernel formulas.
#pragma once

#include "dft/dispersion/c6_kernel.hpp"
#include "random_data.hpp"

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {

// One kernel setting: form, local mode, pair variant.
struct C6Case {
  int form, mode, variant;
};

inline c6_params c6_test_params() { return c6_params{0.0093, 5.9, 0.0, 4.0, 1.3853985113968192}; }

struct C6System {
  C6Case k{};
  c6_params params{};
  int n = 0, natoms = 0;
  std::vector<double> Q, R;
  std::vector<std::int32_t> atom;

  c6_pair_args args() const {
    c6_pair_args in;
    in.Q = Q.data();
    in.R = R.data();
    in.atom = atom.data();
    in.n = n;
    in.natoms = natoms;
    in.form = k.form;
    in.variant = k.variant;
    in.a = params.a;
    return in;
  }
};

// n points around natoms atoms (point p on atom p mod natoms, within about
// 1.5 bohr of it), densities in (0.02, 0.6), grid weights in (0.02, 0.2).
inline C6System c6_make_system(C6Case k, int n, int natoms, unsigned seed) {
  C6System s;
  s.k = k;
  s.params = c6_test_params();
  s.n = n;
  s.natoms = natoms;
  const std::vector<double> u = random_values(static_cast<std::size_t>(n) * 8, seed);
  const double centre[4][3] = {{0.0, 0.0, 0.0}, {2.9, 0.4, -0.3}, {-0.8, 2.6, 0.5}, {1.0, -1.2, 2.4}};
  s.Q.assign(static_cast<std::size_t>(n) * k.form, 0.0);
  s.R.resize(3 * static_cast<std::size_t>(n));
  s.atom.resize(n);
  for (int p = 0; p < n; ++p) {
    const double* r = &u[8 * p];
    const int t = p % natoms;
    s.atom[p] = t;
    for (int c = 0; c < 3; ++c) s.R[3 * p + c] = centre[t % 4][c] + 1.5 * r[c];
    const double dens = 0.31 + 0.29 * r[3];
    const c6_point_rec pt{dens, 0.4 * r[4], 0.3 * r[5], 0.5 * r[6]};
    const double w = 0.11 + 0.09 * r[7];
    xc_c6_local(&s.Q[static_cast<std::size_t>(k.form) * p], pt, s.params, k.form, k.mode, w);
  }
  return s;
}

// Pair energy of points j and i with the pair factor f (0.5 for the self
// pair), straight from the kernel formulas.
inline double c6_pair_energy(const C6System& s, int j, int i, double f) {
  const int np = s.k.form;
  const double* qj = &s.Q[np * j];
  const double* qi = &s.Q[np * i];
  double r2 = 0.0;
  for (int c = 0; c < 3; ++c) {
    const double d = s.R[3 * j + c] - s.R[3 * i + c];
    r2 += d * d;
  }
  const double a2 = s.params.a * s.params.a;
  switch (np) {
  case 1: return f * qi[0] * qj[0] * -1.0 / std::pow(r2 + a2, 3);
  case 2: {
    if (qi[0] <= 0.0 || qj[0] <= 0.0) return 0.0;
    const double ui = qi[1], uj = qj[1];
    double K;
    const unsigned v = static_cast<unsigned>(s.k.variant);
    if (v <= 1u) {
      const double gi = v == 0 ? 1.0 + ui * r2 : ui + r2, gj = v == 0 ? 1.0 + uj * r2 : uj + r2;
      K = -1.5 * f / (gi * gj * (gi + gj));
    } else if (v == 2u) {
      K = -0.75 * f / std::pow(r2 + 0.5 * (ui + uj), 3);
    } else {
      const double c = a2, y = 1.0 / (r2 + c), W = 0.5 * (ui + uj);
      const double N = (ui + uj) * c + 2.8 * c * std::sqrt(ui * uj) +
                       3.2 * std::pow(c, 3.5) * std::pow(ui * uj, -0.75) - 8.0 * c * c;
      K = -0.75 * f * (std::pow(y, 3) + 3.0 * (c - W) * std::pow(y, 4) + N * std::pow(y, 5));
    }
    return qi[0] * qj[0] * K;
  }
  case 3: {
    if (qi[0] <= 0.0 || qj[0] <= 0.0) return 0.0;
    const double gi = qi[1] * r2 + qi[2], gj = qj[1] * r2 + qj[2];
    return qi[0] * qj[0] * -1.5 * f / (gi * gj * (gi + gj));
  }
  case 4: {
    if (qi[0] <= 0.0 || qj[0] <= 0.0) return 0.0;
    const double m = 1.0 / (r2 + a2);
    const double b0 = -0.75 * f * m * m * m, b1 = a2 * m * b0, b2 = a2 * m * b1;
    const double K00 = b0 + 3.0 * b1 - 8.0 * b2, K01 = -1.5 * b1 + b2;
    return K00 * qi[0] * qj[0] + K01 * (qi[0] * qj[1] + qi[1] * qj[0]) + 2.8 * b2 * qi[2] * qj[2] +
           3.2 * b2 * qi[3] * qj[3];
  }
  default: return 0.0;
  }
}

// E = sum over unordered pairs of distinct points plus the self pairs (f = 1/2).
inline double c6_direct_energy(const C6System& s) {
  double E = 0.0;
  for (int i = 0; i < s.n; ++i) {
    for (int j = 0; j < i; ++j) E += c6_pair_energy(s, j, i, 1.0);
    E += c6_pair_energy(s, i, i, 0.5);
  }
  return E;
}

} // namespace talvero::test
