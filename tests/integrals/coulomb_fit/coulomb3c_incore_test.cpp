// In-core three-index Coulomb integrals: the packed array and the row record
// of one process against the slow quadrature reference (P|mn).
#include "integrals/coulomb_fit/coulomb3c_incore.hpp"

#include "runtime/scratch_store.hpp"

#include "fit_projection_support.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace coulomb3c_incore_test {
namespace {

using i64 = std::int64_t;

TEST(Coulomb3cIncore, PackedArrayAndRowRecordMatchReference) {
  init_runtime(64, 64);
  const FitSystem sys({0.0, 0.0, 0.0, 0.4, -0.3, 1.5, -1.2, 0.9, 6.0}, {0, 1, 1},
                      orbital_elements(), fit_elements());
  const int N = sys.nbf(), M = sys.nfit();
  const std::vector<double> ref = sys.reference_tensor(); // (P nbf + m) nbf + n
  const auto r = [&](int P, int m, int n) {
    return ref[(static_cast<std::size_t>(P) * N + m) * N + n];
  };

  std::vector<double> packed(sys.packed() * M, -1.0);
  int2e_coulomb3c_full_incore(sys.orbital, sys.fit, packed.data(), 1e-14);
  for (int m = 0; m < N; ++m)
    for (int n = 0; n <= m; ++n)
      for (int P = 0; P < M; ++P)
        ASSERT_NEAR(packed[(i64{m} * (m + 1) / 2 + n) * M + P], r(P, m, n),
                    1e-10 * (1.0 + std::fabs(r(P, m, n))))
            << m << " " << n << " " << P;

  // One process owns every function: the count, the indices in order, then
  // the dense rows over both triangles.
  int2e_coulomb3c_rows_to_record(sys.orbital, sys.fit, rec::test::IROWS, 1e-14);
  std::int32_t h = -1;
  rec_read(rec::test::IROWS, 0, &h, 4);
  ASSERT_EQ(h, N);
  std::vector<std::int32_t> idx(static_cast<std::size_t>(N));
  rec_read(rec::test::IROWS, 4, idx.data(), 4 * i64{N});
  std::vector<double> rows(static_cast<std::size_t>(N) * N * M);
  rec_read(rec::test::IROWS, 4 + 4 * i64{N}, rows.data(), 8 * static_cast<i64>(rows.size()));
  for (int k = 0; k < N; ++k) {
    ASSERT_EQ(idx[k], k);
    for (int n = 0; n < N; ++n)
      for (int P = 0; P < M; ++P)
        ASSERT_NEAR(rows[(i64{k} * N + n) * M + P], r(P, k, n),
                    1e-10 * (1.0 + std::fabs(r(P, k, n))))
            << k << " " << n << " " << P;
  }
  rec_free(rec::test::IROWS);
}

} // namespace
}  // namespace coulomb3c_incore_test
} // namespace talvero::test
