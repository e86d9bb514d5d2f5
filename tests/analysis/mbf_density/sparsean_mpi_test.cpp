// The sparse-orbital analysis is collective: on any process count every
// process returns together, the master's report has the exact occupied
// energy (the test's Jacobi solver) and orthonormal final orbitals, for the
// Jacobi refinement (k = 1) and the collective Newton refinement (k = 2).
#include "analysis/mbf_density/sparsean_orbitals.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace sparsean_mpi_test {

double last_value(const std::string& out, const std::string& prefix) {
  double v = NAN;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind(prefix, 0) == 0) v = test::value_after(line, prefix);
  return v;
}

TEST(SparseanMpi, SparseOrbitalsOnEveryProcessCount) {
  const std::vector<int> off{0, 4, 5, 9};
  const int n = 9, No = 4;
  std::vector<double> F = test::random_symmetric(n, 41);
  for (double& x : F) x *= 0.2;
  for (int i = 0; i < n; ++i) F[test::packed_at(i, i)] = -1.5 + 0.3 * i;
  const std::vector<double> w = test::jacobi_eigenvalues(test::packed_to_dense(F, n), n);
  const double E0 = w[0] + w[1] + w[2] + w[3];
  const double penalty[5] = {1.0, 1.0, 1.0, 0.0, 0.0};
  for (int k : {1, 2}) {
    testing::internal::CaptureStdout();
    mbfx_sparse_orbitals(run_state.master ? F.data() : nullptr, off.data(), penalty, No, 3, k);
    const std::string out = testing::internal::GetCapturedStdout();
    if (!run_state.master) {
      EXPECT_EQ(out, "") << k;
      continue;
    }
    EXPECT_NEAR(last_value(out, " E0 = "), E0, 1e-8) << k;
    EXPECT_NEAR(last_value(out, "  E = "), E0, 1e-4) << k << "\n" << out;
    EXPECT_LT(last_value(out, " dS = "), 1e-4) << k << "\n" << out;
  }
}

} // namespace sparsean_mpi_test
} // namespace talvero
