// Bond matrix and environment typing: the code lists of small bonded
// shapes from their definition, and named types from matching patterns.
#include "input/record_names.hpp"
#include "models/dm/dm_params.hpp"
#include "models/dm/dm_typing.hpp"
#include "models/model_parameters.hpp"
#include "runtime/memory_stack.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace talvero {
namespace dm_typing_test {
namespace {

// O H H: O bonded to both hydrogens, which are not bonded to each other.
const int kWaterZ[3] = {8, 1, 1};
const int kWaterB[9] = {0, 1, 1, 1, 0, 0, 1, 0, 0};

std::vector<uint32_t> codes(const int* Z, const int* B, int root, int n, int depth) {
  std::vector<uint32_t> w(n + 1);
  const int count = dm_env_code_build(w.data(), Z, B, root, n, depth);
  EXPECT_EQ(w[count], DM_ENV_END);
  w.resize(count);
  return w;
}

TEST(DmTyping, CodeLists) {
  struct Case {
    const char* what;
    std::vector<int> Z, B;
    int root, depth;
    std::vector<uint32_t> expect; // fields: id, level, previous, same, next
  };
  const std::vector<int> wz(kWaterZ, kWaterZ + 3), wb(kWaterB, kWaterB + 9);
  const Case cases[] = {
      {"water, root O", wz, wb, 0, 1,
       {dm_env_word(8, 0, 0, 0, 2), dm_env_word(1, 1, 1, 0, 0), dm_env_word(1, 1, 1, 0, 0)}},
      {"water, root H", wz, wb, 1, 1, {dm_env_word(8, 1, 1, 0, 0), dm_env_word(1, 0, 0, 0, 1)}},
      {"water, root O, depth 0", wz, wb, 0, 0, {dm_env_word(8, 0, 2, 0, 0)}},
      {"water, root H, depth 2", wz, wb, 1, 2,
       {dm_env_word(8, 1, 1, 0, 1), dm_env_word(1, 0, 0, 0, 1), dm_env_word(1, 2, 1, 0, 0)}},
      {"water, negative depth", wz, wb, 0, -1, {dm_env_word(8, 0, 0, 0, 0)}},
      {"ring of three", {6, 6, 6}, {0, 1, 1, 1, 0, 1, 1, 1, 0}, 0, 1,
       {dm_env_word(6, 0, 0, 0, 2), dm_env_word(6, 1, 1, 1, 0), dm_env_word(6, 1, 1, 1, 0)}},
      {"isolated atom", {6, 1}, {0, 0, 0, 0}, 1, 2, {dm_env_word(1, 0, 0, 0, 0)}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(codes(c.Z.data(), c.B.data(), c.root, static_cast<int>(c.Z.size()), c.depth),
              c.expect)
        << c.what;
  }
}

TEST(DmTyping, BondsAreStrictlyCloserThanTheRadius) {
  const int tix[3] = {0, 1, 1};
  const double R[9] = {0, 0, 0, 1.5, 0, 0, 0, 1.4999, 0};
  const double rb[3] = {0.0, 1.5, 0.0}; // (0,0), (1,0), (1,1)
  int B[9];
  dm_bond_matrix(B, tix, R, rb, 3);
  const int expect[9] = {0, 0, 1, 0, 0, 0, 1, 0, 0};
  for (int k = 0; k < 9; ++k) EXPECT_EQ(B[k], expect[k]) << k;
}

TEST(DmTyping, NamedTypesFromPatterns) {
  test::init_runtime(8, 2);
  // Patterns sorted as the typing lists them: the root word first.
  const std::string text = "$dmdata\nm 0 2 2 1 2 5\nn 1 1 0 1 0 0\nn 8 6 1 4 0 0\nt 8 ow\nt 1 hw\n"
                           "k 8 ow 2 1 1 1 0 0 1 1 1 0 0\nk 1 hw 1 8 1 1 0 0\n$end\n";
  std::FILE* f = test::text_file(text);
  dmdata_rec* r = nullptr;
  test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
  std::fclose(f);
  ASSERT_NE(r, nullptr);
  int named[3] = {7, 7, 7};
  int missing = -1;
  std::string out = test::capture_stdout([&] { missing = dm_env_code_match(named, kWaterZ, kWaterB, r, 3); });
  EXPECT_EQ(missing, 0) << out;
  EXPECT_EQ(named[0], 0);
  EXPECT_EQ(named[1], 1);
  EXPECT_EQ(named[2], 1);
  // A hydrogen bonded to nothing matches no pattern and is reported.
  const int B[9] = {0, 1, 0, 1, 0, 0, 0, 0, 0};
  out = test::capture_stdout([&] { missing = dm_env_code_match(named, kWaterZ, B, r, 3); });
  EXPECT_EQ(missing, 2);
  EXPECT_EQ(named[2], -1);
  EXPECT_EQ(out, "!   1:   8 0 0 0 1  1 1 1 0 0\n!   3:   1 0 0 0 0\n");
  mem(r, 0, -1);
}

} // namespace
}  // namespace dm_typing_test
} // namespace talvero
