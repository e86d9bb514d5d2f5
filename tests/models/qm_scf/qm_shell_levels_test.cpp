// The per-function parameter vectors of the QM model's three function sets
// (C, H, H, C with s and p shells on C and an s shell on H in each set):
// every function carries its shell's value from the section, atom by atom;
// the first and second sets fill one vector in two parts, the third set
// one of its own, and a set without a second or third set adds no entry
// for it.
#include "models/qm_scf/qm_shell_levels.hpp"

#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace qm_shell_levels_test {

using Vec = std::vector<double>;

TEST(QmShellLevels, EachSetsFunctionsCarryTheirShellsParameter) {
  test::init_runtime();
  // Levels "fa": H s -0.5, C s -0.8, p -0.3; "f2a" as below; third-set
  // weights "cf": H s 0.7, C s 0.5, p -0.4.
  const std::string text =
      test::qm_section_with("$end", "f2a 1 0 -0.2\nf2a 6 0 -0.6\nf2a 6 1 -0.1\n$end", test::qm_section_second_set());
  const int z[4] = {6, 1, 1, 6};
  const qmdata_rec* q = test::qm_section_set(text);
  Vec levels(20, 9.0), third(10, 9.0);
  qm_shell_parameter_vector(levels.data(), z, q, 4);
  EXPECT_EQ(levels, (Vec{-0.8, -0.3, -0.3, -0.3, -0.5, -0.5, -0.8, -0.3, -0.3, -0.3,  // first set
                         -0.6, -0.1, -0.1, -0.1, -0.2, -0.2, -0.6, -0.1, -0.1, -0.1}));
  qm_third_set_vector(third.data(), z, q, 4);
  EXPECT_EQ(third, (Vec{0.5, -0.4, -0.4, -0.4, 0.7, 0.7, 0.5, -0.4, -0.4, -0.4}));
  // A set without third or second sets: the first-set levels alone, and
  // no third-set entry.
  const qmdata_rec* plain = test::qm_section_set();
  Vec first(11, 9.0), none(1, 9.0);
  qm_shell_parameter_vector(first.data(), z, plain, 4);
  EXPECT_EQ(first, (Vec{-0.8, -0.3, -0.3, -0.3, -0.5, -0.5, -0.8, -0.3, -0.3, -0.3, 9.0}));
  qm_third_set_vector(none.data(), z, plain, 4);
  EXPECT_EQ(none, Vec{9.0});
}

} // namespace qm_shell_levels_test
} // namespace talvero
