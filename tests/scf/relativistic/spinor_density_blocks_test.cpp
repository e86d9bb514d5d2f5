// The five real density blocks of four-component spinors against the
// complex products C_k C_l^H formed directly, for general spinors, spinors
// with zero imaginary parts and one spinor in the first component only;
// the diagonal slots of the antisymmetric blocks are exactly zero.
#include "scf/relativistic/spinor_density_blocks.hpp"

#include "scf/record_names.hpp"

#include "random_data.hpp"
#include "records.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace spinor_density_blocks_test {
namespace {

using i64 = std::int64_t;
using cplx = std::complex<double>;

struct density_case {
  const char* name;
  int a, c;
  bool real_only;     // zero imaginary parts
  bool first_only;    // only component 1 nonzero
};

// sum_s C_k(x, s) conj(C_l(y, s)) from the record layout coef[s][k][mu][re, im].
cplx product(const std::vector<double>& coef, int a, int c, int k, int l, int x, int y) {
  cplx s = 0.0;
  for (int t = 0; t < a; ++t) {
    const double* p = coef.data() + 8 * static_cast<i64>(c) * t;
    const cplx u(p[2 * (c * k + x)], p[2 * (c * k + x) + 1]);
    const cplx v(p[2 * (c * l + y)], p[2 * (c * l + y) + 1]);
    s += u * std::conj(v);
  }
  return s;
}

TEST(SpinorDensityBlocks, EqualTheComplexProducts) {
  const density_case cases[] = {{"general", 3, 5, false, false},
                                {"real", 4, 3, true, false},
                                {"first component", 1, 4, false, true}};
  for (const density_case& dc : cases) {
    SCOPED_TRACE(dc.name);
    init_runtime(16, 4);
    const int a = dc.a, c = dc.c;
    std::vector<double> coef = random_vec(8 * static_cast<std::size_t>(a) * c, 29);
    for (std::size_t k = 0; k < coef.size(); ++k) {
      const std::size_t comp = (k / (2 * c)) % 4;
      if ((dc.real_only && k % 2 == 1) || (dc.first_only && comp != 0)) coef[k] = 0.0;
    }
    write_doubles(rec::test_C, coef);
    icc_spinor_density_blocks(rec::test_D, rec::test_C, a, c);
    const i64 np = static_cast<i64>(c) * (c + 1) / 2;
    const std::vector<double> D = read_doubles(rec::test_D, 5 * np);
    double worst = 0.0, largest[5] = {0, 0, 0, 0, 0};
    for (int y = 0; y < c; ++y)
      for (int x = 0; x <= y; ++x) {
        // Components 1..4 are indices 0..3; the slot holds element (x, y).
        const auto P = [&](int k, int l) { return product(coef, a, c, k, l, x, y); };
        const double ref[5] = {(P(0, 0) + P(2, 2)).real(), (P(1, 1) + P(3, 3)).real(),
                               (P(3, 3) - P(1, 1)).imag(), -(P(1, 3) + P(3, 1)).imag(),
                               (P(3, 1) - P(1, 3)).real()};
        const i64 slot = static_cast<i64>(y) * (y + 1) / 2 + x;
        for (int b = 0; b < 5; ++b) {
          if (b >= 2 && x == y) {
            EXPECT_EQ(D[b * np + slot], 0.0) << b << " " << x;
            EXPECT_NEAR(ref[b], 0.0, 1e-13); // the complex form is antisymmetric
            continue;
          }
          worst = std::max(worst, std::fabs(D[b * np + slot] - ref[b]));
          largest[b] = std::max(largest[b], std::fabs(ref[b]));
        }
      }
    EXPECT_LT(worst, 1e-13);
    EXPECT_GT(largest[0], 0.1);
    if (dc.first_only) {
      for (int b = 1; b < 5; ++b) EXPECT_EQ(largest[b], 0.0) << b;
    } else {
      EXPECT_GT(largest[1], 0.1);
      EXPECT_GT(largest[4], 0.1); // from the real parts alone when they are real
      if (dc.real_only) {
        EXPECT_EQ(largest[2], 0.0);
        EXPECT_EQ(largest[3], 0.0);
      } else {
        EXPECT_GT(largest[2], 0.1);
        EXPECT_GT(largest[3], 0.1);
      }
    }
  }
}

} // namespace
}  // namespace spinor_density_blocks_test
} // namespace talvero::test
