// MP2 with an optimised virtual space: with every virtual correlated it is
// the closed-shell MP2 of the reference program (values.tsv,
// water-sto3g-mp2); its analytic orbital gradient equals central finite
// differences of its own energy; after the optimisation the energy is
// stationary under every rotation between the two virtual blocks.
#include "correlation/omp2_virtual_space.hpp"

#include "integrals/eri/eri_incore.hpp"
#include "small_reference.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

corr_omp2_space water_space(const char* basis, int nc, int nva) {
  namespace ic = test::incore;
  const ic::Reference p = ic::scf_reference(ic::kWater, basis, 5, 5, 1);
  const int n = p.n, na = 5;
  // Orbital energies of the converged orbitals: the diagonal of their Fock matrix.
  const i64 np = i64{n} * (n + 1) / 2;
  auto at = [](i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; };
  std::vector<double> D(np, 0.0), J(np), K(np);
  for (int c = 0; c < na; ++c)
    for (int x = 0; x < n; ++x)
      for (int y = 0; y <= x; ++y) D[at(x, y)] += p.Ca[i64{c} * n + x] * p.Ca[i64{c} * n + y];
  int2e_incore_jk(J.data(), K.data(), D.data(), p.eri.data(), n);
  corr_omp2_space s;
  s.no = na - nc;
  s.nvir = n - na;
  s.nva = nva;
  for (int k = nc; k < n; ++k) {
    double f = 0.0;
    for (int x = 0; x < n; ++x)
      for (int y = 0; y < n; ++y)
        f += p.Ca[i64{k} * n + x] * (p.H[at(x, y)] + J[at(x, y)] + K[at(x, y)]) *
             p.Ca[i64{k} * n + y];
    (k < na ? s.eo : s.ev0).push_back(f);
  }
  s.K0 = corr_omp2_integrals(p.eri.data(), p.Ca.data(), n, nc, na);
  return s;
}

std::vector<double> unit(int m) {
  std::vector<double> U(i64{m} * m, 0.0);
  for (int x = 0; x < m; ++x) U[x * (m + 1)] = 1.0;
  return U;
}

// Central difference of E2 along one rotation component from U.
double fd(const corr_omp2_space& s, const std::vector<double>& U, std::size_t k, double h) {
  std::vector<double> x((s.nvir - s.nva) * s.nva, 0.0);
  x[k] = h;
  const double ep = corr_omp2_evaluate(s, corr_omp2_rotate(s, U, x)).e2;
  x[k] = -h;
  const double em = corr_omp2_evaluate(s, corr_omp2_rotate(s, U, x)).e2;
  return (ep - em) / (2 * h);
}

TEST(Omp2VirtualSpace, EveryVirtualCorrelatedIsMp2) {
  const corr_omp2_space s = water_space("STO-3G", 0, 2);
  EXPECT_NEAR(corr_omp2_evaluate(s, unit(s.nvir)).e2, -0.03554565168558099, 1e-9);
}

TEST(Omp2VirtualSpace, GradientMatchesFiniteDifferencesAndVanishesAtTheEnd) {
  const corr_omp2_space s = water_space("6-31G", 1, 4);
  const corr_omp2_point start = corr_omp2_evaluate(s, unit(s.nvir));
  double largest = 0.0;
  for (std::size_t k = 0; k < start.grad.size(); ++k) {
    EXPECT_NEAR(start.grad[k], fd(s, start.U, k, 1e-4), 2e-7) << k;
    largest = std::max(largest, std::fabs(start.grad[k]));
  }
  EXPECT_GT(largest, 1e-3); // the starting space is not optimal
  corr_omp2_point end;
  test::capture_stdout([&] { end = corr_omp2_optimise(s, 1e-7, 0.0); });
  EXPECT_LT(end.e2, start.e2);
  for (std::size_t k = 0; k < end.grad.size(); ++k) {
    EXPECT_NEAR(fd(s, end.U, k, 1e-4), 0.0, 1e-6) << k;
    EXPECT_NEAR(end.grad[k], 0.0, 1e-6) << k;
  }
}

} // namespace
} // namespace talvero
