// Denominator-model cases shared by the tests of the implicit-denominator
// derivatives, the denominator energy model and its minimiser and checks.
//
// General case: blocks of 1, 4 and 1 functions (shells {0}, {1}, {2,3,4},
// {5}), F = (I/2 - C C^T) o (a_k + a_l) + a small symmetric perturbation,
// C a random orthonormal pair of columns and a shell-constant values, so
// that the diagonal idempotency residual has a solution near a for every
// constraint type; block-pair factors V in (0.7, 1) with shifts U = 1 - V^2,
// trace target N = 2, a reference matrix H and directions S, A.
//
// Pair case: two one-function blocks, no factors, one overall denominator
// (constraint type 0). There the solved model density is the projector on
// the lower eigenvector of F, so Tr(H D) >= the lower eigenvalue of H, with
// equality when F and H share that eigenvector.
#pragma once

#include "orbital_value_fit_cases.hpp"
#include "random_data.hpp"

#include <cmath>
#include <vector>

namespace talvero::test {

struct DenEnergyCase {
  std::vector<int> offs;
  int count = 0, n = 0;
  double N = 0.0;
  std::vector<double> F, H, V, U, e0, S, A;
  bool factors = true; // V and U given
  const double* v() const { return factors ? V.data() : nullptr; }
  const double* u() const { return factors ? U.data() : nullptr; }
  std::size_t packed() const { return static_cast<std::size_t>(n) * (n + 1) / 2; }
};

inline DenEnergyCase den_energy_general_case(bool factors = true) {
  const OrbitalValueFitCase fc = orbital_value_projector_case(0.05);
  DenEnergyCase c;
  c.offs = fc.offs;
  c.count = fc.nblk;
  c.n = fc.n;
  c.N = fc.N;
  c.F = fc.F;
  const std::vector<double> dF = random_symmetric(c.n, 91);
  for (std::size_t k = 0; k < c.F.size(); ++k) c.F[k] += 0.02 * dF[k];
  c.e0 = fc.x0;
  c.factors = factors;
  const int npair = c.count * (c.count + 1) / 2;
  c.V = random_values(npair, 92, 0.7, 1.0);
  for (double v : c.V) c.U.push_back(1.0 - v * v);
  c.H = random_symmetric(c.n, 93);
  c.S = random_symmetric(c.n, 94);
  c.A = random_symmetric(c.n, 95);
  return c;
}

inline DenEnergyCase den_energy_pair_case() {
  DenEnergyCase c;
  c.offs = {0, 1, 2};
  c.count = 2;
  c.n = 2;
  c.N = 1.0;
  c.F = {0.4, 0.3, -0.2};
  c.H = {0.3, 0.2, -0.4};
  c.factors = false;
  c.e0 = {0.5, 0.5};
  c.S = {0.3, -0.5, 0.7};
  c.A = {0.6, 0.1, -0.3};
  return c;
}

// The lower eigenvalue of the packed symmetric 2 x 2 matrix M.
inline double lower_eigenvalue_2x2(const std::vector<double>& M) {
  const double m = 0.5 * (M[0] + M[2]), d = 0.5 * (M[0] - M[2]);
  return m - std::sqrt(d * d + M[1] * M[1]);
}

} // namespace talvero::test
