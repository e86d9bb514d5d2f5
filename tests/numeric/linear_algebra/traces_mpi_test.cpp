#include "numeric/linear_algebra/traces.hpp"

#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>
#include <vector>

namespace talvero {
namespace traces_mpi_test {
namespace {

// Every process holds the records in its own store; only the master
// evaluates, the others leave their output untouched.
TEST(MatRecTraceProductsMpi, MasterComputesWorkersUntouched) {
  const int n = 6, na = 2, nb = 3;
  const std::size_t s = n * (n + 1) / 2;
  std::mt19937 gen(5);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> A(na * s), B(nb * s);
  for (auto& v : A) v = u(gen);
  for (auto& v : B) v = u(gen);
  rec_write(rec::test::mtrA, 0, A.data(), static_cast<std::int64_t>(A.size() * 8));
  rec_write(rec::test::mtrB, 0, B.data(), static_cast<std::int64_t>(B.size() * 8));

  std::vector<double> out(nb, -3.0);
  mat_rec_trace_products(rec::test::mtrA, rec::test::mtrB, out.data(), 1, nb, n);
  for (int i = 0; i < nb; ++i) {
    if (!run_state.master) {
      EXPECT_EQ(out[i], -3.0);
      continue;
    }
    // Tr(A1 Bi) of symmetric matrices: sum over all (p, q) of A(p,q) B(p,q).
    double want = 0.0;
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) {
        const std::size_t e = p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p;
        want += A[s + e] * B[i * s + e];
      }
    EXPECT_NEAR(out[i], want, 1e-13);
  }
  rec_free(rec::test::mtrB);
  rec_free(rec::test::mtrA);
}

} // namespace
}  // namespace traces_mpi_test
} // namespace talvero
