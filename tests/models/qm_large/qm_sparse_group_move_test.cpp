// Stops of the move between atom and group blocks: an atom pair whose group
// pair is missing, directly and as the mirror of a symmetric matrix.
#include "models/qm_large/qm_sparse_multiply.hpp"

#include "qm_sparse_cases.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvero {
namespace qm_sparse_group_move_test {

using test::sparse_pattern;

struct Case {
  int orientation;
  std::vector<int> map, group_sizes;
  const char* message;
};

TEST(QmSparseGroupMove, MissingGroupPairsStop) {
  // Atoms 0 and 1 share a group, atom 2 has its own.
  const std::vector<int> off = test::function_offsets({1, 4, 1}), in_group{0, 1, 0};
  // Atom pairs: (0,0) (1,0) (1,1) (2,0) (2,2); group pattern: the diagonal only.
  const sparse_pattern atoms = test::pattern_where(3, [](int i, int j) { return j == i || (j == 0 && i > 0); });
  const sparse_pattern groups = test::pattern_where(2, [](int a, int b) { return a == b; });
  test::sparse_blocks ab(off.data(), off.data(), atoms.view());
  for (const Case& c : {Case{1, {0, 0, 1}, {5, 1}, "ir,jr=0,2 ic,jc=0,1"},
                        // Atom 0 in group 1, atom 2 in group 0: (2, 0) lies above the
                        // group diagonal, its mirror group pair (1, 0) is missing.
                        Case{0, {1, 1, 0}, {1, 5}, "jr,ir=2,0 jc,ic=0,1"}}) {
    const std::vector<int> group_off = test::function_offsets(c.group_sizes);
    test::sparse_blocks gb(group_off.data(), group_off.data(), groups.view());
    const test::ChildResult r = test::run_in_child([&] {
      qm_group_block_move(gb.get(), ab.get(), off.data(), off.data(), in_group.data(), in_group.data(), group_off.data(),
                          group_off.data(), c.map.data(), atoms.view(), groups.view(), c.orientation, 0);
    });
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

} // namespace qm_sparse_group_move_test
} // namespace talvero
