// The owned product pattern on every process count: each process computes
// the rows of its own atoms (each starting with a seed pattern), and every
// process ends with the whole pattern, equal to the dense boolean reference
// (seed row or product row).
#include "models/qm_large/qm_pattern_algebra.hpp"

#include "qm_pattern_cases.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace qm_pattern_algebra_mpi_test {

using Dense = test::bool_matrix;
using Pattern = test::owned_pattern;

Pattern from_dense(const Dense& d) { return test::pattern_of(d); }

Dense random_dense(int n, unsigned seed, double keep) {
  return test::random_bool_matrix(n, n, seed, keep);
}

TEST(QmPatternAlgebraMpi, OwnedProductIsCompleteOnEveryProcess) {
  const int n = 9;
  const Dense D = random_dense(n, 51, 0.25), S = random_dense(n, 52, 0.2);
  const Pattern d = from_dense(D), seed = from_dense(S);
  std::vector<int> owners(n);
  for (int i = 0; i < n; ++i) owners[i] = (i * 5 + 1) % run_state.nproc;
  for (bool with_seed : {true, false}) {
    const qm_pair_pattern sv = with_seed ? seed.view() : qm_pair_pattern{nullptr, nullptr, n};
    std::vector<int> rows(n + 1, -3);
    const int total = qm_pattern_product_owned(nullptr, rows.data(), d.view(), d.view(), sv, owners.data());
    std::vector<int> columns(total, -3);
    EXPECT_EQ(qm_pattern_product_owned(columns.data(), rows.data(), d.view(), d.view(), sv, owners.data()), total);
    Dense ref(n, std::vector<bool>(n, false));
    for (int i = 0; i < n; ++i)
      for (int m = 0; m < n; ++m) {
        ref[i][m] = with_seed && S[i][m];
        for (int k = 0; k < n; ++k) ref[i][m] = ref[i][m] || (D[i][k] && D[k][m]);
      }
    const Pattern expect = from_dense(ref);
    EXPECT_EQ(columns, expect.columns) << "seed " << with_seed;
    EXPECT_EQ(rows, expect.rows) << "seed " << with_seed;
  }
}

} // namespace qm_pattern_algebra_mpi_test
} // namespace talvero
