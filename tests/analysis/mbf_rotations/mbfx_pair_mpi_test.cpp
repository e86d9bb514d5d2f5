// The collective steps of the pair-penalty localisation on every process
// count: the rotation gradient and Hessian product at a size where the
// products are split over the processes, against differences of the dense
// objective; the vector energies there against x^T F x; the Newton solver
// and the localisation driver ending their runs on every process.
#include "analysis/mbf_rotations/mbfx_pair_localization.hpp"
#include "analysis/mbf_rotations/mbfx_pair_penalty.hpp"
#include "analysis/mbf_rotations/mbfx_pair_rotation_newton.hpp"
#include "analysis/mbf_rotations/mbfx_vector_energies.hpp"

#include "blockden_test_support.hpp"
#include "finite_difference.hpp"
#include "pair_penalty_reference.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace mbfx_pair_mpi_test {

using dvec = std::vector<double>;
using test::pk;

double dot(const dvec& a, const dvec& b) {
  double s = 0.0;
  for (std::size_t q = 0; q < a.size(); ++q) s += a[q] * b[q];
  return s;
}

// 100 functions in blocks of 10 (products split for up to 3 processes).
TEST(MbfxPairMpi, RotationDerivativesAtADistributedSize) {
  const int n = 100, m = 3, np = 3;
  std::vector<int> offs;
  for (int b = 0; b <= 10; ++b) offs.push_back(10 * b);
  const dvec F = test::random_symmetric(n, 81);
  const dvec z = test::random_values(55, 82, 0.0, 1.0);
  dvec Y = test::random_values(static_cast<std::size_t>(n) * m, 83);
  // Gram-Schmidt: orthonormal rows.
  for (int i = 0; i < m; ++i) {
    for (int j = 0; j < i; ++j) {
      double s = 0.0;
      for (int u = 0; u < n; ++u) s += Y[i * n + u] * Y[j * n + u];
      for (int u = 0; u < n; ++u) Y[i * n + u] -= s * Y[j * n + u];
    }
    double s = 0.0;
    for (int u = 0; u < n; ++u) s += Y[i * n + u] * Y[i * n + u];
    for (int u = 0; u < n; ++u) Y[i * n + u] /= std::sqrt(s);
  }
  const dvec kappa = test::random_values(np, 84);
  for (int k : {-1, 2}) {
    double f = 0.0;
    dvec g(np, 0.0), h(np, 0.0);
    mbfx_rotation_gradient(&f, g.data(), Y.data(), F.data(), z.data(), offs.data(), 0.6, m, k, 10);
    mbfx_rotation_hvp(h.data(), kappa.data(), Y.data(), F.data(), z.data(), offs.data(), 0.6, m, k,
                      10);
    if (!run_state.master) continue;
    auto along = [&](double t) {
      dvec kt(np);
      for (int a = 0; a < np; ++a) kt[a] = t * kappa[a];
      return test::pair_penalty_objective(test::rotated_by_exponential(Y, kt, m, n), F, z, offs, m,
                                          0.6, k);
    };
    EXPECT_NEAR(f, along(0.0), 1e-11 * (1.0 + std::fabs(f)));
    const double e = 1e-3;
    const double d1 = test::central_difference(along, 0.0, e);
    EXPECT_NEAR(dot(g, kappa), d1, 1e-8 * (1.0 + std::fabs(d1)));
    auto second = [&](double s) { return (along(s) - 2.0 * along(0.0) + along(-s)) / (s * s); };
    const double d2 = test::richardson(second(e), second(e / 2));
    EXPECT_NEAR(dot(h, kappa), d2, 1e-6 * (1.0 + std::fabs(d2)));
  }
  // Vector energies of the same rows.
  dvec X = Y, en(m, 0.0);
  mbfx_vector_energies(F.data(), X.data(), en.data(), n, m);
  if (run_state.master)
    for (int i = 0; i < m; ++i) {
      double s = 0.0;
      for (int u = 0; u < n; ++u)
        for (int v = 0; v < n; ++v) s += X[i * n + u] * F[pk(u, v)] * X[i * n + v];
      EXPECT_NEAR(en[i], s, 1e-12);
      if (i > 0) {
        EXPECT_LE(en[i - 1], en[i]);
      }
    }
}

TEST(MbfxPairMpi, SolverAndDriverRunsEndOnEveryProcess) {
  const std::vector<int> offs = {0, 4, 5, 6};
  const int n = 6, nblk = 3;
  const dvec F = test::random_symmetric(n, 91);
  const dvec R = {0.0, 0.0, 0.0, 1.8, 0.0, 0.0, -0.5, 1.7, 0.0};
  const double penalty[5] = {0.5, 1.0, 1.0, 0.0, 0.0}, distance[2] = {1.5, 0.5};
  for (int sub : {1, 2, 3}) {
    const std::string out = test::capture_stdout([&] {
      mbfx_pair_localization_driver(F.data(), R.data(), offs.data(), penalty, distance, 3, nblk,
                                    sub);
    });
    if (!run_state.master) continue;
    EXPECT_NE(out.find("\n\n No = 3  N = 6\n"), std::string::npos) << sub;
    if (sub == 1) {
      const auto at = out.find("max=");
      ASSERT_NE(at, std::string::npos);
      EXPECT_LT(std::strtod(out.c_str() + at + 4, nullptr), 1e-7);
    } else {
      // The last Newton run converged: its last "It=" line has a negative counter.
      const auto at = out.rfind("It=");
      ASSERT_NE(at, std::string::npos);
      EXPECT_LT(std::atoi(out.c_str() + at + 3), 0) << sub << out;
    }
  }
  // The Jacobi analysis and the bond table take their collective steps too.
  const dvec X = test::spectrum_basis(n, 92);
  const std::string out = test::capture_stdout([&] {
    mbfx_jacobi_analysis(F.data(), n);
    mbfx_bond_analysis(F.data(), X.data(), offs.data(), nblk, n, 1);
  });
  if (run_state.master) {
    EXPECT_NE(out.find(" it= 0: f="), std::string::npos);
    EXPECT_NE(out.find("bond:\n"), std::string::npos);
  }
}

} // namespace mbfx_pair_mpi_test
} // namespace talvero
