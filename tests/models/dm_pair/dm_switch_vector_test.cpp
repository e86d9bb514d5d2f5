// Pair switch vector: values against the logistic switch in closed form
// (second channel doubled), the Jacobian, weighted gradient and Hessian
// against differences, and the report formats.
#include "models/dm_pair/dm_switch_vector.hpp"

#include "models/dm/dm_params.hpp"
#include "runtime/memory_stack.hpp"

#include "dm_model_data.hpp"
#include "dm_objective_fixture.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace dm_switch_vector_test {
namespace {

using Vec = std::vector<double>;
constexpr int kN = test::kDmPairN;
const int* const kFlags = test::kDmPairFlags;

using SwitchRecord = test::DmPairSwitchRecord;

// Each level is checked against an earlier one: the values against the formula, J against
// differences of the values, the gradient against J times the weights, the Hessian against
// differences of the gradient. An error in the values therefore shows again further down.
TEST(DmSwitchVector, ValuesAndDerivatives) {
  const SwitchRecord rec;
  const int T = dm_switch_vector_length(kFlags, kN), n3 = 3 * kN;
  // One value a pair and a second where both atoms are flagged: 13 = 10 + 3, which is five atoms
  // with three of them flagged.
  ASSERT_EQ(T, 13);
  const Vec R(test::kDmPairXyz, test::kDmPairXyz + n3);
  auto vector = [&](const Vec& X) {
    Vec S(T);
    dm_pair_switch_vector(S.data(), X.data(), kFlags, rec.types, rec.r, kN);
    return S;
  };
  const Vec S = vector(R);
  // p follows the storage order of S, pair by pair with j > k; the second value of a pair, if it
  // has one, comes directly after the first.
  int p = 0;
  for (int j = 1; j < kN; ++j)
    for (int k = 0; k < j; ++k) {
      double r2 = 0;
      for (int m = 0; m < 3; ++m) r2 += std::pow(R[3 * k + m] - R[3 * j + m], 2);
      const double* o = rec.r->ob[dm_pair_index(rec.types[j], rec.types[k])];
      const double r = std::sqrt(r2);
      EXPECT_NEAR(S[p++], 1 / (1 + std::exp(o[0] * (r - o[2]))), 1e-15);
      if (kFlags[j] && kFlags[k]) {
        EXPECT_NEAR(S[p++], 2 / (1 + std::exp(o[1] * (r - o[3]))), 1e-15);
      }
      // Such a pair has a single value, so S[p - 1] is its first channel. Exactly 0.5 needs a zero
      // exponent, as when r equals o[2].
      if (!kFlags[j] && !kFlags[k]) {
        EXPECT_EQ(S[p - 1], 0.5);
      }
    }
  Vec J(n3 * T);
  EXPECT_EQ(dm_pair_switch_vector_dgeom(J.data(), R.data(), kFlags, rec.types, rec.r, kN), kN);
  const Vec w = test::random_vec(T, 51);
  Vec g(n3, 0.0), H(n3 * (n3 + 1) / 2, 0.0);
  dm_pair_switch_vector_grad(g.data(), w.data(), R.data(), kFlags, rec.types, rec.r, kN);
  dm_pair_switch_vector_hess(H.data(), w.data(), R.data(), kFlags, rec.types, rec.r, kN);
  for (int c = 0; c < n3; ++c) {
    auto moved = [&](double s) {
      Vec X = R;
      X[c] += s;
      return X;
    };
    const Vec dS = test::central_difference_vector([&](double s) { return vector(moved(s)); });
    for (int q = 0; q < T; ++q) EXPECT_NEAR(J[c * T + q], dS[q], 1e-10) << c << " " << q;
    double wj = 0;
    for (int q = 0; q < T; ++q) wj += w[q] * J[c * T + q];
    // Both sides are analytic, so the bound can be far tighter than the 1e-10 used against
    // differences.
    EXPECT_NEAR(g[c], wj, 1e-14);
    const Vec dg = test::central_difference_vector([&](double s) {
      Vec gg(n3, 0.0);
      const Vec X = moved(s);
      dm_pair_switch_vector_grad(gg.data(), w.data(), X.data(), kFlags, rec.types, rec.r, kN);
      return gg;
    });
    for (int d = 0; d < n3; ++d) {
      // H holds the lower triangle by rows: c = 1, d = 3 gives 3 * 4 / 2 + 1 = 7. An off-diagonal
      // element is compared twice, once from each side.
      const int hi = std::max(c, d), lo = std::min(c, d);
      EXPECT_NEAR(H[hi * (hi + 1) / 2 + lo], dg[d], 1e-10) << c << " " << d;
    }
  }
  // One atom: nothing to visit.
  EXPECT_EQ(dm_pair_switch_vector_dgeom(J.data(), R.data(), kFlags, rec.types, rec.r, 1), 0);
}

TEST(DmSwitchVector, Reports) {
  const int flags[3] = {1, 0, 1};
  const double S[4] = {0.125, 0.75, 0.5, 0.25};
  testing::internal::CaptureStdout();
  dm_print_pair_switch_vector(nullptr, S, flags, 3);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  1  2 0.125000\n  1  3 0.750000 0.500000\n  2  3 0.250000\n");
  // Atom-hybrid coordinates: angles, then t10, t20 with q20, t21; only pairs
  // with |t| or |q|^2 at the threshold are shown (t21 is below, the 1-3
  // pair shows through its pi vector alone).
  const double X[9] = {0, 0, 0, 1, 0, 0, 0, 0, 2};
  // Two angles (atoms 1 and 3 are flagged), t10, t20 with three q components, t21. The 1-3 line
  // prints t, |q|^2 = 0.25 * 0.25 = 0.0625, |q| and the vector.
  const double W[8] = {0.5, 1.25, 0.75, 0.001, 0.25, 0.0, 0.0, 0.001};
  testing::internal::CaptureStdout();
  dm_print_pair_coords(W, X, flags, 3, 0, 0.01);
  EXPECT_EQ(testing::internal::GetCapturedStdout(),
            "  1 a = 0.50000000\n  3 a = 1.25000000\n  1  2  0.75000000\n"
            "  1  3  0.00100000  0.06250000 0.25000000   0.25000000  0.00000000  0.00000000\n");
  // A flagged atom has a packed 4 x 4 block of 10 numbers, an unflagged one a single number: 10 +
  // 1 + 10 = 21. The printed d is the trace, 1 + 2 + 3 + 4 = 10 for the first atom.
  const double B[21] = {1, 0, 2, 0, 0, 3, 0, 0, 0, 4, 0.5, 1, 0, 1, 0, 0, 1, 0, 0, 0, 1};
  testing::internal::CaptureStdout();
  dm_print_atom_blocks(B, flags, 3);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_NE(out.find("  1 d = 10.00000000\n"), std::string::npos);
  EXPECT_NE(out.find("  2 d = 0.50000000\n"), std::string::npos);
  EXPECT_NE(out.find("  3 d = 4.00000000\n"), std::string::npos);
}

} // namespace
}  // namespace dm_switch_vector_test
} // namespace talvero
