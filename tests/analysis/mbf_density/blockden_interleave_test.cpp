// Component interleave kernels for l = 0 .. 3 against a plain loop, for odd
// and even counts, one record, and no records.
#include "analysis/mbf_density/blockden_interleave.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace blockden_interleave_test {

using Kernel = void (*)(double*, const double*, int);

TEST(BlockdenInterleave, RecordsOfAllComponents) {
  const Kernel kernels[4] = {oos_interleave_l0, oos_interleave_l1, oos_interleave_l2,
                             oos_interleave_l3};
  for (int l = 0; l < 4; ++l) {
    const int k = 2 * l + 1;
    for (int m : {1, 4, 7}) {
      const std::vector<double> src = test::random_vec(static_cast<std::size_t>(k) * m, 31 + m);
      std::vector<double> dst(static_cast<std::size_t>(k) * m + 1, -9.0);
      kernels[l](dst.data(), src.data(), m);
      for (int i = 0; i < m; ++i)
        for (int c = 0; c < k; ++c)
          EXPECT_EQ(dst[k * i + c], src[c * m + i]) << "l=" << l << " m=" << m;
      EXPECT_EQ(dst.back(), -9.0); // nothing past the m records
    }
    std::vector<double> dst(2, -9.0);
    const double src[1] = {1.0};
    for (int m : {0, -3}) kernels[l](dst.data(), src, m);
    EXPECT_EQ(dst[0], -9.0);
  }
}

} // namespace blockden_interleave_test
} // namespace talvero
