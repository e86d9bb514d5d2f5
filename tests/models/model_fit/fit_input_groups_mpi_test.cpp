// The master reads the parameter names and ties; every process receives
// the same counts, names and numbers.
#include "models/model_fit/fit_input_groups.hpp"

#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

namespace talvero::fit_input_groups_mpi_test {
namespace {

TEST(FitInputGroupsMpi, EveryProcessGetsTheNamesAndNumbers) {
  // Only the master's input holds the group.
  std::FILE* f = test::text_file(run_state.master ? "$parameter a = b =- c d $end" : "");
  int n = -1, nf = -1;
  qm_fit_read_parameters(f, nullptr, nullptr, nullptr, &n, &nf);
  ASSERT_EQ(n, 4);
  ASSERT_EQ(nf, 2);
  std::vector<fit_param_rec> d(4);
  std::vector<int> numbers(4), positions(4);
  std::vector<int*> lists(3);
  lists[0] = positions.data();
  qm_fit_read_parameters(f, d.data(), numbers.data(), lists.data(), &n, &nf);
  std::fclose(f);
  EXPECT_EQ(numbers, (std::vector<int>{1, 1, -1, 2}));
  EXPECT_STREQ(d[2].name, "c");
  EXPECT_EQ(d[2].value, nullptr);
  EXPECT_EQ(lists[1] - lists[0], 3);
  EXPECT_EQ(lists[2] - lists[1], 1);
}

} // namespace
} // namespace talvero::fit_input_groups_mpi_test
