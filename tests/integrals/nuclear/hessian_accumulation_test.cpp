// Packed Hessian accumulation against the exact nuclear Hessian of quadratic
// translation-invariant model quantities, J^T M J, built densely here.
#include "integrals/nuclear/hessian_accumulation.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace hessian_accumulation_test {
namespace {

// Nine coordinates give 45 packed elements. The lower triangle is stored row by row, element (p,
// q) with q <= p at p(p+1)/2 + q, so (2, 1) is at 3 + 1 = 4.
constexpr int kAtoms = 3, kDim = 3 * kAtoms, kPacked = kDim * (kDim + 1) / 2;

// Dense J^T M J for the rows of J given as (+1 column, -1 column) per model
// coordinate (column -1 for none).
std::vector<double> dense_hessian(const std::vector<double>& M, int m,
                                  const std::vector<std::array<int, 2>>& rows) {
  // Entries are added, not assigned, so a row such as {4, 4} gives 1 - 1 = 0: a difference between
  // a centre and itself does not depend on the coordinate.
  std::vector<double> J(static_cast<std::size_t>(m) * kDim, 0.0);
  for (int r = 0; r < m; ++r) {
    J[r * kDim + rows[r][0]] += 1.0;
    if (rows[r][1] >= 0) J[r * kDim + rows[r][1]] -= 1.0;
  }
  std::vector<double> H(kDim * kDim, 0.0);
  for (int p = 0; p < kDim; ++p)
    for (int q = 0; q < kDim; ++q)
      for (int r = 0; r < m; ++r)
        for (int s = 0; s < m; ++s) H[p * kDim + q] += J[r * kDim + p] * M[r * m + s] * J[s * kDim + q];
  return H;
}

// One number is drawn per lower-triangle element and mirrored, so M is exactly symmetric. That is
// needed because the Hessian of 1/2 d^T M d is M itself only for symmetric M.
std::vector<double> random_symmetric(int m, unsigned seed) {
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  std::vector<double> M(m * m);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j <= i; ++j) M[i * m + j] = M[j * m + i] = u(gen);
  return M;
}

// Compares the increment H - before, so a routine that overwrites instead of adding fails. Only q
// <= p is read from the dense matrix, which holds both triangles.
void expect_packed(const std::vector<double>& H, const std::vector<double>& before,
                   const std::vector<double>& dense) {
  for (int p = 0; p < kDim; ++p)
    for (int q = 0; q <= p; ++q)
      EXPECT_NEAR(H[p * (p + 1) / 2 + q] - before[p * (p + 1) / 2 + q], dense[p * kDim + q], 1e-13)
          << "element " << p << "," << q;
}

TEST(HessianAccumulation, ThreeCentreBlocksMatchExactHessian) {
  // f = 1/2 d^T M d, d = (A - T, B - T): AA = M11, BB = M22, d2/dB_i dA_j = M[3 + i][j].
  const auto M = random_symmetric(6, 7);
  // Layout of s: 0 to 5 the lower triangle of AA by rows (xx, yx, yy, zx, zy, zz), 6 to 11 that of
  // BB, 12 to 20 the mixed block. The counter k runs on from the first loop into the second.
  double s[21];
  int k = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) s[k++] = M[i * 6 + j];
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) s[k++] = M[(3 + i) * 6 + 3 + j];
  // The mixed block has no symmetry of its own, so all nine elements are stored, with the
  // component of B as the row: s[17] is M[4][2], the derivative by B_y and A_z.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) s[12 + 3 * i + j] = M[(3 + i) * 6 + j];
  // The offsets 0, 3, 6 are the first coordinates of the atoms. The 27 combinations cover every
  // order of the three centres and every coincidence among them.
  for (int a = 0; a < kDim; a += 3)
    for (int b = 0; b < kDim; b += 3)
      for (int t = 0; t < kDim; t += 3) {
        SCOPED_TRACE(testing::Message() << "a=" << a << " b=" << b << " t=" << t);
        std::vector<std::array<int, 2>> rows;
        for (int i = 0; i < 3; ++i) rows.push_back({a + i, t + i});
        for (int i = 0; i < 3; ++i) rows.push_back({b + i, t + i});
        // Coinciding +1 and -1 columns cancel in J.
        const auto dense = dense_hessian(M, 6, rows);
        std::vector<double> H(kPacked);
        // A different start value in each element makes a lost or replaced previous content
        // visible.
        for (int n = 0; n < kPacked; ++n) H[n] = 0.01 * n;
        const auto before = H;
        gint_hess_add_pair_full(H.data(), s, a, b, t);
        expect_packed(H, before, dense);
      }
}

TEST(HessianAccumulation, EqualCentresCancelAndTEqualALeavesBB) {
  const auto M = random_symmetric(6, 11);
  double s[21];
  for (int n = 0; n < 21; ++n) s[n] = M[n % 36] + 0.1 * n;
  std::vector<double> H(kPacked, 0.5);
  // With all three centres on one atom both differences A - T and B - T vanish identically, so
  // nothing may be added whatever s holds.
  gint_hess_add_pair_full(H.data(), s, 3, 3, 3);
  for (double v : H) EXPECT_NEAR(v, 0.5, 1e-15);
  std::vector<double> G(kPacked, 0.0);
  // With T on A only B - T is left. Its second derivative with respect to T is again BB, which
  // therefore appears in the diagonal block of atom 0.
  gint_hess_add_pair_full(G.data(), s, 0, 6, 0);
  const int sym[6][2] = {{0, 0}, {1, 0}, {1, 1}, {2, 0}, {2, 1}, {2, 2}};
  for (int n = 0; n < 6; ++n)
    EXPECT_NEAR(G[sym[n][0] * (sym[n][0] + 1) / 2 + sym[n][1]], s[6 + n], 1e-14);
}

TEST(HessianAccumulation, SwappingCentresGivesSameHessian) {
  double s[21], w[21];
  for (int n = 0; n < 21; ++n) s[n] = std::sin(1.0 + n);
  for (int n = 0; n < 6; ++n) {
    w[n] = s[6 + n];
    w[6 + n] = s[n];
  }
  // Renaming A and B exchanges AA with BB and transposes the mixed block: w[13] takes s[15]. The
  // offsets 0 and 6 are exchanged in the second call to match, while T stays at 3 between them.
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) w[12 + 3 * i + j] = s[12 + 3 * j + i];
  std::vector<double> H1(kPacked, 0.0), H2(kPacked, 0.0);
  gint_hess_add_pair_full(H1.data(), s, 0, 6, 3);
  gint_hess_add_pair_full(H2.data(), w, 6, 0, 3);
  for (int n = 0; n < kPacked; ++n) EXPECT_NEAR(H1[n], H2[n], 1e-14);
}

// The model is 1/2 d^T M d with d = A - B, so S enters both diagonal blocks with a plus sign and
// the block between the two atoms with a minus sign.
TEST(HessianAccumulation, TwoCentreBlockMatchesExactHessianAndKeepsRowSums) {
  const auto M = random_symmetric(3, 5);
  double S[6];
  int k = 0;
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j) S[k++] = M[i * 3 + j];
  for (const auto& ab : std::vector<std::array<int, 2>>{{0, 3}, {0, 6}, {3, 6}}) {
    std::vector<std::array<int, 2>> rows;
    for (int i = 0; i < 3; ++i) rows.push_back({ab[0] + i, ab[1] + i});
    const auto dense = dense_hessian(M, 3, rows);
    std::vector<double> H(kPacked, 0.0);
    gint_hess_add_pair_sym(H.data(), S, ab[0], ab[1]);
    expect_packed(H, std::vector<double>(kPacked, 0.0), dense);
    // Translational invariance: each row sums to zero over the atoms' blocks.
    for (int p = 0; p < kDim; ++p)
      for (int c = 0; c < 3; ++c) {
        double sum = 0.0;
        for (int atom = 0; atom < kAtoms; ++atom) {
          const int q = 3 * atom + c;
          // Elements right of the diagonal are read from their mirror image. For the pair {0, 3}
          // and p = c = 0 the sum is S[0] - S[0] + 0.
          sum += p >= q ? H[p * (p + 1) / 2 + q] : H[q * (q + 1) / 2 + p];
        }
        EXPECT_NEAR(sum, 0.0, 1e-14);
      }
  }
}

} // namespace
}  // namespace hessian_accumulation_test
} // namespace talvero
