// Spinor sweeps: every element of the swept block is scaled by the product
// of the coefficients that the j of its two spinor indices selects (an s
// shell, with j = 1/2 only, always takes the j + 1/2 coefficient).
#include "integrals/pairs/spinor_sweeps.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <vector>

namespace talvero {
namespace spinor_sweeps_test {
namespace {

// A distinct value per double.
std::vector<double> ramp(std::int64_t n) {
  std::vector<double> v(n);
  for (std::int64_t k = 0; k < n; ++k) v[k] = 0.5 + 0.01 * k;
  return v;
}

// Distinct coefficients for both j, and equal ones on either side or both
// (the sweeps then take one weight per row or per block).
TEST(SpinorSweeps, EachElementTakesTheCoefficientsOfItsJ) {
  const std::array<int, 4> shapes[] = {{0, 0, 0, 0}, {1, 0, 2, 1}, {2, 1, 0, 1}, {0, 2, 1, 0}};
  const std::array<double, 4> weights[] = {
      {2.0, 3.0, 5.0, 7.0}, {3.0, 3.0, 5.0, 7.0}, {2.0, 3.0, 7.0, 7.0}, {3.0, 3.0, 7.0, 7.0}};
  for (const auto& [cm, cp, gm, gp] : weights)
    for (const auto& [a, b, c, d] : shapes) {
      const auto pick = [](int idx, int l, double m, double p) { return idx < 2 * l ? m : p; };
      { // three-index: [i < 4c+2][j < 4b+2][k < 2a+1]
        const int ni = 4 * c + 2, nj = 4 * b + 2, nk = 2 * a + 1;
        const std::vector<double> X = ramp(2 * ni * nj * nk);
        std::vector<double> Y(X.size(), 1.0);
        gint_spinor_axpy_3i(Y.data(), X.data(), a, b, c, cm, cp, gm, gp);
        for (int i = 0; i < ni; ++i)
          for (int j = 0; j < nj; ++j)
            for (int k = 0; k < 2 * nk; ++k) {
              const std::size_t at = (static_cast<std::size_t>(i) * nj + j) * 2 * nk + k;
              EXPECT_DOUBLE_EQ(Y[at], 1.0 + pick(i, c, gm, gp) * pick(j, b, cm, cp) * X[at]);
            }
      }
      { // lead: [r < (4c+2)(4d+2)][j < 4b+2][k < 8a+4]
        const int nr = (4 * c + 2) * (4 * d + 2), nj = 4 * b + 2, nk = 8 * a + 4;
        const std::vector<double> X = ramp(2 * nr * nj * nk);
        std::vector<double> Y(X.size(), 1.0);
        gint_spinor_axpy_4i_lead(Y.data(), X.data(), a, b, c, d, cm, cp, gm, gp);
        for (int r = 0; r < nr; ++r)
          for (int j = 0; j < nj; ++j)
            for (int k = 0; k < nk; ++k)
              for (int z = 0; z < 2; ++z) {
                const std::size_t at = ((static_cast<std::size_t>(r) * nj + j) * nk + k) * 2 + z;
                const double w = (k < 4 * a ? cm : cp) * pick(j, b, gm, gp);
                EXPECT_DOUBLE_EQ(Y[at], 1.0 + w * X[at]);
              }
      }
      { // pair: [r < 3][j < 4c+2][k < 4d+2]
        const int nr = 3, nj = 4 * c + 2, nk = 4 * d + 2;
        const std::vector<double> X = ramp(2 * nr * nj * nk);
        std::vector<double> Y(X.size(), 1.0);
        gint_spinor_axpy_pair(Y.data(), X.data(), nr, c, d, cm, cp, gm, gp);
        for (int r = 0; r < nr; ++r)
          for (int j = 0; j < nj; ++j)
            for (int k = 0; k < nk; ++k)
              for (int z = 0; z < 2; ++z) {
                const std::size_t at = ((static_cast<std::size_t>(r) * nj + j) * nk + k) * 2 + z;
                EXPECT_DOUBLE_EQ(Y[at], 1.0 + pick(k, d, cm, cp) * pick(j, c, gm, gp) * X[at]);
              }
      }
      { // trail: [i < 4d+2][j < 4c+2][k < (8a+4)(4b+2)]
        const int ni = 4 * d + 2, nj = 4 * c + 2, nk = (8 * a + 4) * (4 * b + 2);
        const std::vector<double> X = ramp(2 * ni * nj * nk);
        std::vector<double> Y(X.size(), 1.0);
        gint_spinor_axpy_4i_trail(Y.data(), X.data(), a, b, c, d, cm, cp, gm, gp);
        for (int i = 0; i < ni; ++i)
          for (int j = 0; j < nj; ++j)
            for (int k = 0; k < 2 * nk; ++k) {
              const std::size_t at = (static_cast<std::size_t>(i) * nj + j) * 2 * nk + k;
              EXPECT_DOUBLE_EQ(Y[at], 1.0 + pick(j, c, cm, cp) * pick(i, d, gm, gp) * X[at]);
            }
      }
    }
}

} // namespace
}  // namespace spinor_sweeps_test
} // namespace talvero
