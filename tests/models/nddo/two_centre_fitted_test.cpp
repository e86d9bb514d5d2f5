// The fitted builder's closed form for a pair of s shells against its
// general path with the bond frame and rotations: the same bits for every
// record form, the value and the derivatives, bonds along the axes and in
// general directions; larger shells take the general path in both.
#include "models/nddo/two_centre_fitted.hpp"

#include "models/nddo/nddo_data_record.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero {
namespace two_centre_fitted_test {
namespace {

TEST(NddoTwoCentreBlock, SShellPairInClosedFormGivesTheGeneralBuildersBits) {
  std::vector<nddo_fit_term_rec> t(14);
  const auto c = test::random_values(14 * 3, 11);
  for (int i = 0; i < 14; ++i)
    t[static_cast<std::size_t>(i)] = {
        3, 0, 0.0, 0.7 + 0.04 * i, {c[3 * i], c[3 * i + 1], c[3 * i + 2]}};
  const double B[3] = {0.1, -0.2, 0.3};
  // Second atom minus first: along +z, -z, x, and general directions.
  const double bonds[][3] = {{0.0, 0.0, 1.45}, {0.0, 0.0, -2.1}, {1.3, 0.0, 0.0},
                             {0.8, 0.7, -1.0}, {-2.5, 1.9, 0.6}, {1e-3, -2e-3, 4.0}};
  for (const auto& d : bonds) {
    const double A[3] = {B[0] + d[0], B[1] + d[1], B[2] + d[2]};
    for (int mode : {NDDO_BLOCK_AXIAL, NDDO_BLOCK_MULTIPOLE_SYM, NDDO_BLOCK_MULTIPOLE_ALL})
      for (int deriv = 0; deriv < 2; ++deriv) {
        // s-s pairs and, through the general builder, p-s and p-p pairs.
        for (int l = 0; l < 2; ++l) {
          double fast[3 * 16], general[3 * 16];
          const int lb = mode == NDDO_BLOCK_MULTIPOLE_SYM ? l : 0;
          EXPECT_EQ(nddo_two_centre_block_fitted(fast, A, B, t.data(), l, lb, mode, deriv),
                    nddo_two_centre_block_general(general, A, B, t.data(), l, lb, mode, deriv));
          const int m = deriv ? 3 * (l + 1) * (l + 1) * (lb + 1) * (lb + 1)
                              : (l + 1) * (l + 1) * (lb + 1) * (lb + 1);
          for (int e = 0; e < m; ++e)
            EXPECT_EQ(fast[e], general[e]) << d[0] << " " << d[1] << " " << d[2] << " mode " << mode
                                           << " deriv " << deriv << " l " << l << " element " << e;
        }
      }
  }
}

} // namespace
} // namespace two_centre_fitted_test
} // namespace talvero
