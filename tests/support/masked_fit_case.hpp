// A small masked orbital fit problem shared by the tests of the masked
// objective, its Hessian and its solvers: three atoms (blocks of 4, 1 and 1
// functions, water-like geometry in bohr), a random symmetric Fock matrix
// with a dominant ascending diagonal, random rows and centroids near the
// atoms, a sphere whose switching zone cuts through the farther atoms, and
// weights that switch on every term.
#pragma once

#include "random_data.hpp"

#include <cmath>
#include <vector>

namespace talvero::test {

struct MaskedFitCase {
  std::vector<int> offs{0, 4, 5, 6};
  int nblk = 3;
  int n = 6;
  int m = 3;
  std::vector<double> R{0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.0, 1.11};
  std::vector<double> F;
  std::vector<double> B;
  std::vector<double> b;
  double a = 2.6, d = 1.4;
  double wE = 1.0, wf = 0.7, ws = 1.3, wc = 0.9, wr = 0.4, wq = 0.6;

  explicit MaskedFitCase(unsigned seed = 7) {
    F = random_symmetric(n, seed);
    for (int i = 0; i < n; ++i) F[i * (i + 3) / 2] = -2.0 + 0.6 * i;
    B = random_values(static_cast<std::size_t>(n) * m, seed + 1);
    // Centroids 0.3 bohr or so from atoms 0, 1 and 0.
    const std::vector<double> shift = random_values(3 * m, seed + 2, -0.3, 0.3);
    const int atom[3] = {0, 1, 0};
    b.resize(3 * m);
    for (int i = 0; i < m; ++i)
      for (int k = 0; k < 3; ++k) b[3 * i + k] = R[3 * atom[i % 3] + k] + shift[3 * i + k];
  }
};

// A larger case: atoms of per_atom functions each at random points of a
// 6-bohr cube, m rows with centroids on the first m atoms, the same
// weights and sphere.
inline MaskedFitCase masked_large_case(int atoms, int per_atom, int m, unsigned seed) {
  MaskedFitCase c(seed);
  c.nblk = atoms;
  c.n = atoms * per_atom;
  c.m = m;
  c.offs.resize(atoms + 1);
  for (int A = 0; A <= atoms; ++A) c.offs[A] = A * per_atom;
  c.R = random_values(3 * atoms, seed + 3, 0.0, 6.0);
  c.F = random_symmetric(c.n, seed + 4);
  for (int i = 0; i < c.n; ++i) c.F[i * (i + 3) / 2] = -2.0 + 0.05 * i;
  c.B = random_values(static_cast<std::size_t>(c.n) * m, seed + 5);
  c.b.assign(c.R.begin(), c.R.begin() + 3 * m);
  return c;
}

// The switch: 1 up to a - d, 0 from a on, (1 - tanh(sqrt3 z/(1 - z^2)))/2
// with z = 2(R - a + d)/d - 1 between; the hard step for d = 0.
inline double masked_switch_reference(double R, double a, double d) {
  if (d <= 0.0) return R <= a ? 1.0 : 0.0;
  const double z = 2.0 * (R - a + d) / d - 1.0;
  if (z <= -1.0) return 1.0;
  if (z >= 1.0) return 0.0;
  return 0.5 * (1.0 - std::tanh(std::sqrt(3.0) * z / (1.0 - z * z)));
}

inline double masked_case_fock(const MaskedFitCase& c, int i, int j) {
  return i >= j ? c.F[i * (i + 1) / 2 + j] : c.F[j * (j + 1) / 2 + i];
}

// f of the case at (B, b) from its definition, term by term.
inline double masked_objective_reference(const MaskedFitCase& c, const std::vector<double>& B,
                                         const std::vector<double>& b) {
  const int n = c.n, m = c.m;
  std::vector<double> dm(n * m), s(m);
  for (int i = 0; i < m; ++i) {
    double cc = 0.0;
    for (int A = 0; A < c.nblk; ++A) {
      double r2 = 0.0;
      for (int k = 0; k < 3; ++k) r2 += std::pow(b[3 * i + k] - c.R[3 * A + k], 2);
      const double w = masked_switch_reference(std::sqrt(r2), c.a, c.d);
      for (int mu = c.offs[A]; mu < c.offs[A + 1]; ++mu) dm[i * n + mu] = w * B[i * n + mu];
    }
    for (int mu = 0; mu < n; ++mu) cc += dm[i * n + mu] * dm[i * n + mu];
    s[i] = std::sqrt(cc);
    for (int mu = 0; mu < n; ++mu) dm[i * n + mu] /= s[i];
  }
  double f = 0.0;
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) {
      double S = 0.0, P = 0.0;
      for (int mu = 0; mu < n; ++mu) {
        S += dm[i * n + mu] * dm[j * n + mu];
        for (int nu = 0; nu < n; ++nu) P += dm[i * n + mu] * masked_case_fock(c, mu, nu) * dm[j * n + nu];
      }
      if (i == j)
        f += c.wE * P;
      else
        f += c.ws * S * S + c.wf * P * P;
    }
  for (int i = 0; i < m; ++i) {
    double X[3] = {-b[3 * i], -b[3 * i + 1], -b[3 * i + 2]};
    for (int A = 0; A < c.nblk; ++A) {
      double t = 0.0;
      for (int mu = c.offs[A]; mu < c.offs[A + 1]; ++mu) t += dm[i * n + mu] * dm[i * n + mu];
      f -= c.wq * t * t;
      for (int k = 0; k < 3; ++k) X[k] += t * c.R[3 * A + k];
    }
    f += c.wr * (X[0] * X[0] + X[1] * X[1] + X[2] * X[2]);
    for (int mu = 0; mu < n; ++mu) f += c.wc * std::pow(B[i * n + mu] / s[i] - dm[i * n + mu], 2);
  }
  return f;
}

} // namespace talvero::test
