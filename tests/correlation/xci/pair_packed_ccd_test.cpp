// Pair-packed quadratic coupled-cluster doubles terms against the direct
// sums over all spin-orbital indices of the antisymmetric extensions, and
// zero amplitudes adding nothing.
#include "correlation/xci/ccd_quadratic.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <utility>
#include <vector>

namespace talvero {
namespace pair_packed_ccd_test {
namespace {

using i64 = std::int64_t;

// Compares the ladder and ring kernels, which work on packed pairs, with brute-force sums over all
// spin-orbital indices. The struct stores one value per pair product i > j, a > b and its call
// operator restores the signs, so the reference loops can use unrestricted indices. The ladder
// result is copied before the ring kernel adds to the same residual, which lets each part be
// checked by itself.
struct Doubles {
  int no, nv;
  std::vector<double> packed;
  i64 V() const { return i64(nv) * (nv - 1) / 2; }
  // The antisymmetric extension.
  double operator()(int i, int j, int a, int b) const {
    if (i == j || a == b) return 0.0;
    double s = 1.0;
    // Each swap into descending order flips the sign, so two swaps cancel.
    if (i < j) std::swap(i, j), s = -s;
    if (a < b) std::swap(a, b), s = -s;
    // With nv = 5, V is 10, and (2,1,3,0) sits at (1 + 1) * 10 + 3 + 0 = 23; (1,2,3,0) reads the
    // same element negated.
    return s * packed[(i64(i) * (i - 1) / 2 + j) * V() + i64(a) * (a - 1) / 2 + b];
  }
};

Doubles random_doubles(int no, int nv, unsigned seed) {
  Doubles d{no, nv, {}};
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  // Four occupied and five virtual orbitals give 6 * 10 = 60 values.
  d.packed.resize(std::size_t(no) * (no - 1) / 2 * d.V());
  for (double& x : d.packed) x = u(gen);
  return d;
}

TEST(PairPackedCcd, QuadraticTermsEqualDirectSums) {
  const int no = 4, nv = 5;
  const Doubles W = random_doubles(no, nv, 1), T = random_doubles(no, nv, 2);
  const i64 U = i64(no) * (no - 1) / 2, V = W.V();
  std::vector<double> R(U * V, 0.0), X(U * U), Y4(no * no * nv * nv), Yoo(no * no), Yvv(nv * nv);
  double E = 0.0;
  corr_ccd_quadratic_ladder(R.data(), W.packed.data(), T.packed.data(), X.data(), no, nv);
  std::vector<double> ladder = R;
  corr_ccd_quadratic_ring(R.data(), W.packed.data(), T.packed.data(), Y4.data(), Yoo.data(),
                          Yvv.data(), &E, no, nv);
  double e = 0.0;
  // The free sum meets each packed product four times with equal signs in W and T, hence the 0.25.
  for (int k = 0; k < no; ++k)
    for (int l = 0; l < no; ++l)
      for (int c = 0; c < nv; ++c)
        for (int d = 0; d < nv; ++d) e += 0.25 * W(k, l, c, d) * T(k, l, c, d);
  EXPECT_NEAR(E, e, 1e-13);
  double worst = 0.0;
  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < nv; ++a)
        for (int b = 0; b < a; ++b) {
          // The energy times T belongs to the ring kernel's share, so it starts the remainder and
          // not the ladder.
          double lad = 0.0, rest = e * T(i, j, a, b);
          for (int k = 0; k < no; ++k)
            for (int l = 0; l < no; ++l)
              for (int c = 0; c < nv; ++c)
                for (int d = 0; d < nv; ++d) {
                  const double w = W(k, l, c, d);
                  lad += 0.25 * w * T(i, j, c, d) * T(k, l, a, b);
                  // The second product is the first with i and j exchanged, which keeps the result
                  // antisymmetric in the occupied pair.
                  rest += w * (T(i, k, a, c) * T(j, l, b, d) - T(j, k, a, c) * T(i, l, b, d));
                  // Summing over k, c and d first leaves an occupied-occupied intermediate; the
                  // next line does the same for a virtual-virtual one, antisymmetrized in a and b.
                  rest -= 0.5 * w * (T(i, k, d, c) * T(l, j, a, b) - T(j, k, d, c) * T(l, i, a, b));
                  rest -= 0.5 * w * (T(l, k, a, c) * T(i, j, d, b) - T(l, k, b, c) * T(i, j, d, a));
                }
          const i64 at = (i64(i) * (i - 1) / 2 + j) * V + i64(a) * (a - 1) / 2 + b;
          worst = std::max(worst, std::fabs(ladder[at] - lad));
          worst = std::max(worst, std::fabs(R[at] - lad - rest));
        }
  EXPECT_LT(worst, 1e-12);

  // Zero amplitudes: nothing added, the work arrays and E zero.
  const std::vector<double> zero(U * V, 0.0);
  // Starting from one shows that the kernels add to the residual; the sevens below show that stale
  // work values are cleared.
  std::vector<double> R0(U * V, 1.0);
  std::fill(X.begin(), X.end(), 7.0);
  std::fill(Y4.begin(), Y4.end(), 7.0);
  corr_ccd_quadratic_ladder(R0.data(), W.packed.data(), zero.data(), X.data(), no, nv);
  corr_ccd_quadratic_ring(R0.data(), W.packed.data(), zero.data(), Y4.data(), Yoo.data(),
                          Yvv.data(), &E, no, nv);
  // Exact comparison holds because products with zero amplitudes are exactly zero.
  for (double r : R0) EXPECT_EQ(r, 1.0);
  for (double x : X) EXPECT_EQ(x, 0.0);
  for (double y : Y4) EXPECT_EQ(y, 0.0);
  // E still held the energy of the earlier call, so the ring kernel must set it and not add to it.
  EXPECT_EQ(E, 0.0);
}

} // namespace
}  // namespace pair_packed_ccd_test
} // namespace talvero
