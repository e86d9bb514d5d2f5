// Atom environments of small hand-made bond graphs (shells, bond counts
// towards the previous, the same and the next shell, depth limits), the
// record and list orders, and the classification by the environment
// patterns of a small parameter set, including the unmatched report.
#include "models/qm_large/qm_pattern_env.hpp"

#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace qm_pattern_env_test {

using Record = std::array<int, 5>;

std::vector<int> bond_matrix(int n, const std::vector<std::pair<int, int>>& bonds) {
  std::vector<int> b(n * n, 0);
  for (auto [i, k] : bonds) b[i * n + k] = b[k * n + i] = 1;
  return b;
}

std::vector<Record> describe(const std::vector<int>& z, const std::vector<int>& bonds, int centre, int depth) {
  const int n = static_cast<int>(z.size());
  std::vector<int> rec(5 * (n + 1), 99);
  const int c = qm_env_describe(rec.data(), z.data(), bonds.data(), centre, n, depth);
  std::vector<Record> out;
  for (int r = 0; r <= c; ++r) out.push_back({rec[5 * r], rec[5 * r + 1], rec[5 * r + 2], rec[5 * r + 3], rec[5 * r + 4]});
  return out;
}

const Record END = {-1, 0, 0, 0, 0};

TEST(QmPatternEnv, EnvironmentsOfSmallGraphs) {
  // Two bonded atoms.
  EXPECT_EQ(describe({1, 6}, bond_matrix(2, {{0, 1}}), 0, 1),
            (std::vector<Record>{{0, 1, 0, 0, 1}, {1, 6, 1, 0, 0}, END}));
  // A triangle: both neighbours in shell 1, bonded to each other.
  EXPECT_EQ(describe({6, 8, 1}, bond_matrix(3, {{0, 1}, {1, 2}, {0, 2}}), 0, 1),
            (std::vector<Record>{{0, 6, 0, 0, 2}, {1, 8, 1, 1, 0}, {1, 1, 1, 1, 0}, END}));
  // A chain 0-1-2-3-4 seen from atom 1 at depth 2: atom 4 is not reached,
  // atom 3 (last shell) has no children.
  const std::vector<int> chain = bond_matrix(5, {{0, 1}, {1, 2}, {2, 3}, {3, 4}});
  EXPECT_EQ(describe({6, 7, 8, 9, 1}, chain, 1, 2),
            (std::vector<Record>{{1, 6, 1, 0, 0}, {0, 7, 0, 0, 2}, {1, 8, 1, 0, 1}, {2, 9, 1, 0, 0}, END}));
  // A square 0-1-2-3-0 from atom 0 at depth 2: atom 2 has two parents.
  const std::vector<int> square = bond_matrix(4, {{0, 1}, {1, 2}, {2, 3}, {3, 0}});
  EXPECT_EQ(describe({6, 6, 6, 6}, square, 0, 2),
            (std::vector<Record>{{0, 6, 0, 0, 2}, {1, 6, 1, 0, 1}, {2, 6, 2, 0, 0}, {1, 6, 1, 0, 1}, END}));
  // Depth 0 and a negative depth: the centre alone with no counts; an
  // isolated atom likewise.
  for (int depth : {0, -1})
    EXPECT_EQ(describe({6, 7, 8, 9, 1}, chain, 2, depth), (std::vector<Record>{{0, 8, 0, 0, 0}, END}));
  EXPECT_EQ(describe({1, 6}, bond_matrix(2, {}), 1, 3), (std::vector<Record>{{0, 6, 0, 0, 0}, END}));
}

TEST(QmPatternEnv, RecordAndListOrder) {
  const int a[5] = {1, 6, 1, 0, 0}, b[5] = {1, 6, 1, 1, 0}, c[5] = {1, 6, 1, 0, 0};
  EXPECT_EQ(qm_env_record_compare(a, b), -1);
  EXPECT_EQ(qm_env_record_compare(b, a), 1);
  EXPECT_EQ(qm_env_record_compare(a, c), 0);
  const int l1[15] = {0, 6, 0, 0, 1, 1, 1, 1, 0, 0, -1, 0, 0, 0, 0};
  const int l2[10] = {0, 6, 0, 0, 1, -1, 0, 0, 0, 0};
  const int l3[15] = {0, 6, 0, 0, 1, 1, 8, 1, 0, 0, -1, 0, 0, 0, 0};
  EXPECT_EQ(qm_env_list_compare(l1, l1), 0);
  EXPECT_EQ(qm_env_list_compare(l2, l1), -1);
  EXPECT_EQ(qm_env_list_compare(l1, l2), 1);
  EXPECT_EQ(qm_env_list_compare(l1, l3), -1);
}

// Depth 1; H patterns: isolated (0.5), bonded to one C (0.75); C pattern:
// bonded to one H (1.25). Rows: element, shell, parents, same, children.
const char* const ENV_LINES =
    "n 6 1 -1 2 2\nl 1 3 5\n";
const char* const ENV_RECORDS =
    "k 1 0.5 0\n"
    "k 1 0.75 1\n 6 1 1 0 0\n"
    "k 6 1.25 1\n 1 1 1 0 0\n$end";

TEST(QmPatternEnv, ClassifyTakesTheFirstExactMatch) {
  test::init_runtime();
  std::string text = test::qm_section_with("n 6 1 -1 2 2\n", ENV_LINES);
  text = test::qm_section_with("$end", ENV_RECORDS, text);
  const qmdata_rec* q = test::qm_section_set(text);
  // H0 alone; H1-C2; C3 with H4 and H5 (one H more than the C pattern);
  // O6 has no parameters.
  const std::vector<int> z = {1, 1, 6, 6, 1, 1, 8};
  const std::vector<int> bonds = bond_matrix(7, {{1, 2}, {3, 4}, {3, 5}});
  std::vector<double> v(7, -1.0);
  const std::string out = test::capture_stdout([&] { qm_env_classify(v.data(), z.data(), bonds.data(), q, 7); });
  EXPECT_EQ(v, (std::vector<double>{0.5, 0.75, 1.25, 0.0, 0.75, 0.75, 0.0}));
  EXPECT_EQ(test::count_of(out, "error:\n"), 2);
  // C3's sorted environment, one column per record with the terminator.
  EXPECT_NE(out.find("error:\n      0      1      1     -1\n      6      1      1      0\n"), std::string::npos) << out;
  EXPECT_NE(out.find("error:\n      0     -1\n      8      0\n"), std::string::npos) << out;
}

} // namespace qm_pattern_env_test
} // namespace talvero
