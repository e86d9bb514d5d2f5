// The fourth-order energies of the unrestricted spin-orbital family over a
// random non-canonical model: invariance under the exchange of the spins
// (which exchanges the all-alpha and all-beta triples, and the two mixed
// kinds), no first-order singles terms without vo Fock blocks, and no
// quadruples term without same-spin pairs.
#include "correlation/unrestricted/ucc_mp4.hpp"

#include "test_support.hpp"
#include "ucc_model_blocks.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <regex>
#include <string>
#include <vector>

namespace talvero::ucc_mp4_test {
namespace {

using namespace test::ucc;

double printed(const std::string& out, const char* label) {
  std::smatch m;
  const std::regex re(std::string("\n") + label + "=(\\S+)\n");
  if (!std::regex_search(out, m, re)) return std::nan("");
  return std::stod(m[1]);
}

TEST(UccMp4, SpinExchangeAndVanishingTerms) {
  test::init_runtime();
  const Model m = random_model({3, 4, 3, 2}, 51, 0.15);
  const ucc_mp4_energies e = ucc_mp4_terms(blocks_of(m));
  const ucc_mp4_energies x = ucc_mp4_terms(blocks_of(m, true));
  const double pairs[][2] = {{e.e2, x.e2},     {e.e3_1, x.e3_1}, {e.e3_2, x.e3_2},
                             {e.e4_1, x.e4_1}, {e.e4_2, x.e4_2}, {e.e4_3, x.e4_3},
                             {e.e4_4, x.e4_4}, {e.e4, x.e4}};
  for (const auto& p : pairs) EXPECT_NEAR(p[0], p[1], 1e-12);
  EXPECT_NEAR(e.total(), (e.e2 + e.e3) + e.e4, 0.0);
  EXPECT_NE(e.e2_1, 0.0);

  // The triples spin components as printed (twelve decimals).
  const test::ChildResult a = test::run_in_child([&] { ucc_mp4_terms(blocks_of(m)); });
  const test::ChildResult b = test::run_in_child([&] { ucc_mp4_terms(blocks_of(m, true)); });
  ASSERT_EQ(a.status, 0);
  ASSERT_EQ(b.status, 0);
  EXPECT_EQ(printed(a.out, "Eaaa"), printed(b.out, "Ebbb"));
  EXPECT_EQ(printed(a.out, "Ebbb"), printed(b.out, "Eaaa"));
  EXPECT_EQ(printed(a.out, "Eaab"), printed(b.out, "Eabb"));
  EXPECT_EQ(printed(a.out, "Eabb"), printed(b.out, "Eaab"));
  EXPECT_NE(printed(a.out, "Eaaa"), 0.0); // three alpha electrons and virtuals

  // Without vo Fock blocks there are no first-order singles.
  Model z = m;
  for (const char* name : {"voa", "vob"})
    for (double& v : z.F.at(name).v) v = 0.0;
  const ucc_mp4_energies f = ucc_mp4_terms(blocks_of(z));
  EXPECT_EQ(f.e2_1, 0.0);
  EXPECT_EQ(f.e3_1, 0.0);
  EXPECT_NE(f.e4_1, 0.0); // second-order singles from the doubles

  // One electron of each spin: the quadruples term vanishes, the
  // renormalisation term does not.
  const ucc_mp4_energies two = ucc_mp4_terms(blocks_of(random_model({1, 1, 3, 3}, 52, 0.15)));
  EXPECT_NEAR(two.e4_4, 0.0, 1e-14);
  EXPECT_NE(two.e4_r, 0.0);
}

} // namespace
} // namespace talvero::ucc_mp4_test
