// Block kernels of the projected-orbital pair steps against dense loops over
// the functions of the block lists: the rectangular packed sub-matrix over
// two block lists (overlapping, equal, empty and with a block of no
// functions) and the addition of a square block over one segment list into
// a block over another (common, disjoint and equal lists); the amplitude
// combination 2 T - T^T of blocks of 0, 1 and 3 functions.
#include "correlation/local/pao_pair_kernels.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

namespace talvero::test {
namespace pao_pair_kernels_test {
namespace {

using i64 = std::int64_t;

// Five blocks of 2, 1, 0, 3 and 3 functions.
const std::vector<int> kOff = {0, 2, 3, 3, 6, 9};

std::vector<int> functions(const std::vector<int>& blocks) {
  std::vector<int> f;
  for (int b : blocks)
    for (int x = kOff[b]; x < kOff[b + 1]; ++x) f.push_back(x);
  return f;
}

struct ListPair {
  std::vector<int> a, b;
};

TEST(PaoPairKernels, ShellPairSubmatrixEqualsDenseElements) {
  const int n = kOff.back();
  const std::vector<double> A = random_vec(std::size_t(n) * (n + 1) / 2, 5);
  auto at = [&](int p, int q) { return p >= q ? A[i64(p) * (p + 1) / 2 + q] : A[i64(q) * (q + 1) / 2 + p]; };
  const ListPair cases[] = {{{0, 2}, {1, 3}},          {{0, 1, 2, 3, 4}, {0, 1, 2, 3, 4}},
                            {{4}, {0}},                {{1, 3, 4}, {0, 3}},
                            {{}, {1}},                 {{2}, {2, 4}}};
  for (const auto& [cols, rows] : cases) {
    const std::vector<int> fc = functions(cols), fr = functions(rows);
    std::vector<double> out(fc.size() * fr.size() + 1, -7.0);
    lri_packed_submatrix_by_shell_pairs(A.data(), out.data(), kOff.data(), cols.data(),
                                        rows.data(), static_cast<int>(cols.size()),
                                        static_cast<int>(rows.size()));
    for (std::size_t t = 0; t < fr.size(); ++t)
      for (std::size_t s = 0; s < fc.size(); ++s)
        EXPECT_EQ(out[t * fc.size() + s], at(fr[t], fc[s])) << t << " " << s;
    EXPECT_EQ(out.back(), -7.0); // nothing written past the block
  }
}

TEST(PaoPairKernels, SegmentBlockAdditionEqualsDenseMatch) {
  const ListPair cases[] = {{{0, 2, 3, 4}, {1, 2, 3}}, {{0, 1}, {3, 4}}, {{0, 3, 4}, {0, 3, 4}},
                            {{1, 4}, {0, 1, 2, 3, 4}}, {{}, {0}}};
  const double c = -1.5;
  for (const auto& [sy, sx] : cases) {
    const std::vector<int> fy = functions(sy), fx = functions(sx);
    const std::size_t ny = fy.size(), nx = fx.size();
    const std::vector<double> X = random_vec(nx * nx + 1, 6), Y0 = random_vec(ny * ny + 1, 7);
    std::vector<double> Y = Y0;
    ri_block_matrix_add_segments(Y.data(), X.data(), kOff.data(), sy.data(), sx.data(),
                                 static_cast<int>(sy.size()), c, static_cast<int>(sx.size()));
    // Functions are matched by number: a function lies in both lists exactly
    // when its segment does.
    for (std::size_t s = 0; s < ny; ++s)
      for (std::size_t r = 0; r < ny; ++r) {
        double want = Y0[r + ny * s];
        for (std::size_t q = 0; q < nx; ++q)
          for (std::size_t p = 0; p < nx; ++p)
            if (fx[p] == fy[r] && fx[q] == fy[s]) want += c * X[p + nx * q];
        EXPECT_DOUBLE_EQ(Y[r + ny * s], want) << r << " " << s;
      }
    EXPECT_EQ(Y.back(), Y0.back());
  }
}

TEST(PaoPairKernels, AmplitudeCombinationOfSmallBlocks) {
  for (int n : {0, 1, 3}) {
    const std::vector<double> T = random_vec(i64(n) * n + 1, 8);
    std::vector<double> Tt(5, -1.0);
    lri_pao_amplitude_combination(T.data(), n, Tt);
    ASSERT_EQ(Tt.size(), static_cast<std::size_t>(n * n));
    for (int b = 0; b < n; ++b)
      for (int a = 0; a < n; ++a)
        EXPECT_EQ(Tt[a + n * b], 2 * T[a + n * b] - T[b + n * a]) << n << " " << a << " " << b;
  }
}

} // namespace
}  // namespace pao_pair_kernels_test
} // namespace talvero::test
