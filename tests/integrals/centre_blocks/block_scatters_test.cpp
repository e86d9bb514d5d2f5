// Screened scatter of seven-component shell-triple blocks: placement against
// an explicit index formula, the screening of whole triples (all seven
// blocks looked at, absent groups left alone).
#include "integrals/centre_blocks/block_scatters.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvero {
namespace block_scatters_test {
namespace {

TEST(BlockScatter4, PlacesComponentsAndScreensWholeTriples) {
  // Two A shells of 3, one B shell of 1, two C shells of 5 functions, at
  // offsets 1, 2, 0 of tensors 7 x 4 x 11.
  const int a = 3, b = 1, c = 5, nA = 2, nB = 1, nC = 2, nfA = 7, nfB = 4, nfC = 11;
  const int A0 = 1, B0 = 2, C0 = 0;
  const std::int64_t blk = a * b * c, T = nfA * nfB * nfC;
  std::vector<double> src(7 * blk * nA * nB * nC);
  for (std::size_t k = 0; k < src.size(); ++k) src[k] = 1.0 + double(k);
  // Triple (A 1, B 0, C 0): every value small except one entry of
  // component 5, so it is kept; triple (A 0, B 0, C 1): all small, dropped.
  const std::int64_t t10 = (1 * nB * nC + 0) * 7 * blk, t01 = (0 * nB * nC + 1) * 7 * blk;
  for (std::int64_t k = 0; k < 7 * blk; ++k) {
    src[t10 + k] = 1e-12;
    src[t01 + k] = 1e-12;
  }
  src[t10 + 5 * blk + 2] = 0.5;
  for (bool with_second : {false, true}) {
    std::vector<double> value(T, -1.0), first(3 * T, -1.0), second(3 * T, -1.0);
    gint_block_scatter4_deriv_screened(value.data(), first.data(),
                                       with_second ? second.data() : nullptr, src.data(), nfC, nfB,
                                       1e-10, nfA, C0, B0, A0, c, b, a, nC, nB, nA);
    for (int sA = 0; sA < nA; ++sA)
      for (int sC = 0; sC < nC; ++sC) {
        const std::int64_t t = (sA * nB * nC + sC) * 7 * blk;
        const bool kept = !(sA == 0 && sC == 1);
        for (int comp = 0; comp < 7; ++comp)
          for (int mA = 0; mA < a; ++mA)
            for (int mC = 0; mC < c; ++mC) {
              const std::int64_t at =
                  (std::int64_t(A0 + sA * a + mA) * nfB + B0) * nfC + C0 + sC * c + mC;
              const double want = src[t + comp * blk + mA * c + mC];
              const double got = comp == 0   ? value[at]
                                 : comp <= 3 ? first[(comp - 1) * T + at]
                                             : second[(comp - 4) * T + at];
              const bool written = kept && (comp <= 3 || with_second);
              ASSERT_EQ(got, written ? want : -1.0) << sA << " " << sC << " " << comp;
            }
      }
  }
  // No B shells: nothing is written.
  std::vector<double> value(T, -1.0);
  gint_block_scatter4_deriv_screened(value.data(), nullptr, nullptr, src.data(), nfC, nfB, 0.0,
                                     nfA, C0, B0, A0, c, b, a, nC, 0, nA);
  for (double v : value) ASSERT_EQ(v, -1.0);
}

} // namespace
}  // namespace block_scatters_test
} // namespace talvero
