// Shell-averaging constraints and shell offsets: the shell boundaries of
// blocks of 1, 4 and 9 functions, the groups of every constraint type against
// the literal boundaries, the projection onto group means, the counting call,
// and the stops on blocks that are not squares.
#include "analysis/mbf_fock/mbfx_shell_constraints.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <numeric>
#include <vector>

namespace talvero {
namespace mbfx_shell_constraints_test {

using dvec = std::vector<double>;
using ivec = std::vector<int>;

const ivec kOffs = {0, 1, 5, 14}; // blocks of 1, 4 and 9 functions

// The groups as boundary lists: group k covers b[k] .. b[k+1] - 1.
ivec groups_of(int type) {
  switch (type) {
  case 0: return {0, 14};
  case 1: return {0, 1, 5, 14};
  case 2: return {0, 1, 2, 5, 6, 9, 14};
  default: {
    ivec b(15);
    std::iota(b.begin(), b.end(), 0);
    return b;
  }
  }
}

TEST(MbfxShellConstraints, ShellOffsetsOfSquareBlocks) {
  ivec so(15, -7);
  EXPECT_EQ(mbfx_shell_offsets(so.data(), kOffs.data(), 3), 6);
  EXPECT_EQ(ivec(so.begin(), so.begin() + 7), (ivec{0, 1, 2, 5, 6, 9, 14}));
  // An empty block adds no shell.
  const ivec offs = {0, 4, 4, 5};
  EXPECT_EQ(mbfx_shell_offsets(so.data(), offs.data(), 3), 3);
  EXPECT_EQ(ivec(so.begin(), so.begin() + 4), (ivec{0, 1, 4, 5}));
}

TEST(MbfxShellConstraints, ShellOffsetsRefuseNonSquareBlocks) {
  ivec so(10);
  for (const ivec& offs : {ivec{0, 2}, ivec{0, 1, 6}, ivec{0, 4, 7}})
    EXPECT_EQ(mbfx_shell_offsets(so.data(), offs.data(), static_cast<int>(offs.size()) - 1), -1);
}

TEST(MbfxShellConstraints, GroupsAndMeansOfEveryType) {
  test::init_runtime(8, 1);
  const int n = 14;
  for (const int type : {0, 1, 2, 3, -1}) {
    const ivec b = groups_of(type);
    const int count = static_cast<int>(b.size()) - 1;
    const dvec v0 = test::random_values(n, 30u + type);
    dvec v = v0, Cs(static_cast<std::size_t>(count) * n, 5.0);
    // Counting call: v untouched.
    EXPECT_EQ(mbfx_shell_average_constraints(nullptr, v.data(), kOffs.data(), 3, type), count);
    EXPECT_EQ(v, v0);
    ASSERT_EQ(mbfx_shell_average_constraints(Cs.data(), v.data(), kOffs.data(), 3, type), count)
        << type;
    for (int k = 0; k < count; ++k) {
      double mean = 0.0;
      for (int p = b[k]; p < b[k + 1]; ++p) mean += v0[p];
      mean /= b[k + 1] - b[k];
      for (int p = 0; p < n; ++p) {
        const bool in = p >= b[k] && p < b[k + 1];
        EXPECT_EQ(Cs[static_cast<std::size_t>(k) * n + p], in ? 1.0 : 0.0) << type << " " << k;
        if (in) {
          EXPECT_NEAR(v[p], mean, 1e-15) << type << " " << p;
        }
      }
    }
  }
}

TEST(MbfxShellConstraints, ShellConstantVectorIsKept) {
  test::init_runtime(8, 1);
  const ivec b = groups_of(2);
  dvec v(14), Cs(6 * 14);
  for (int k = 0; k < 6; ++k)
    for (int p = b[k]; p < b[k + 1]; ++p) v[p] = 0.25 * (k + 1);
  const dvec v0 = v;
  mbfx_shell_average_constraints(Cs.data(), v.data(), kOffs.data(), 3, 2);
  EXPECT_EQ(v, v0);
}

TEST(MbfxShellConstraints, ShellAveragingOverANonSquareBlockStops) {
  const ivec offs = {0, 1, 3}; // blocks of 1 and 2 functions
  for (const bool with_cs : {false, true}) {
    const test::ChildResult r = test::run_in_child([&] {
      test::init_runtime(8, 1);
      dvec v(3, 1.0), Cs(9);
      mbfx_shell_average_constraints(with_cs ? Cs.data() : nullptr, v.data(), offs.data(), 2, 2);
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("block 2 has 2 functions, not a square"), std::string::npos) << r.out;
  }
}

} // namespace mbfx_shell_constraints_test
} // namespace talvero
