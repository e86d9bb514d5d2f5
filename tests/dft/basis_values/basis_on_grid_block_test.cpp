/*
 * Checks the block evaluator of basis functions against the single-point routines, with and
 * without gradients. The test builds four atoms from two shared shell sets, sets the cutoff radii,
 * evaluates one block of points and then repeats each point on its own. Results are matched by
 * function number, because the block may list functions that a given point skips. The shell sets
 * and the basis live on the runtime's memory stack, so the runtime is initialised first and the
 * stack released at the end.
 */
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <vector>

namespace talvero {
namespace basis_on_grid_block_test {
namespace {

// Each shell is given as its angular momentum and a flat list of alternating exponents and
// coefficients: {5.0, 0.4, 1.2, 0.7} becomes two primitives with exponents 5.0 and 1.2.
shell_set_rec* make_set(const std::vector<std::pair<int, std::vector<double>>>& shells) {
  std::vector<shell_input_rec> in(shells.size());
  for (std::size_t k = 0; k < shells.size(); ++k) {
    in[k] = shell_input_rec{};
    in[k].L = shells[k].first;
    in[k].n = static_cast<int>(shells[k].second.size() / 2);
    for (int p = 0; p < in[k].n; ++p) {
      in[k].exponent[p] = shells[k].second[2 * p];
      in[k].coef[0][p] = shells[k].second[2 * p + 1];
    }
  }
  return bas_shell_set_build(in.data(), static_cast<int>(in.size()), 0);
}

struct BlockCase {
  int np;
  int gradient;
  double cutoff;
};

class BasisValuesBlock : public ::testing::TestWithParam<BlockCase> {};

// Every point of a block carries exactly the entries of the single-point
// routine (zeros for functions that routine does not emit), padding is zero.
TEST_P(BasisValuesBlock, MatchesSinglePointRoutine) {
  const BlockCase bc = GetParam();
  test::init_runtime(32, 4);
  shell_set_rec* heavy = make_set({{0, {5.0, 0.4, 1.2, 0.7}},
                                   {0, {0.35, 1.0}},
                                   {1, {2.1, 0.5, 0.5, 0.8}},
                                   {2, {0.8, 1.0}},
                                   {3, {1.2, 0.6}},
                                   {4, {0.9, 1.0}}});
  // The first set is the lowest allocation of the test, so releasing from this mark also covers
  // the second set and the basis.
  void* mark = heavy;
  shell_set_rec* light = make_set({{0, {3.0, 0.3, 0.6, 0.9}}, {1, {0.6, 1.0}}});
  std::vector<double> coords{0.0, 0.0, 0.0, 1.4, -0.3, 0.5, -0.8, 1.1, 0.9, 6.0, 0.0, 0.0};
  const shell_set_rec* const sets[2] = {heavy, light};
  const int index[4] = {0, 1, 0, 1};
  basis_rec* basis = bas_build(4, index, sets, coords.data());
  bfg_shell_cutoff_radii(basis, bc.cutoff);
  const int atoms[5] = {0, 1, 2, 3, -1};
  // Entries per function: the value alone, or the value followed by three derivatives.
  const int m = bc.gradient ? 4 : 1;
  const int nf = basis->nf;

  std::vector<double> pts(3 * BFG_BLOCK);
  for (int p = 0; p < bc.np; ++p) {
    const double t = 0.37 * p + 0.1;
    const double r = 0.2 + 0.25 * p;  // from near the first atom to far away
    pts[3 * p] = r * std::sin(t) * std::cos(2.3 * t);
    pts[3 * p + 1] = r * std::sin(t) * std::sin(2.3 * t);
    pts[3 * p + 2] = r * std::cos(t);
  }
  // The nonzero fill exposes any slot of an emitted function that the block routine leaves
  // unwritten, including the padding beyond np.
  std::vector<double> block(static_cast<std::size_t>(m) * nf * BFG_BLOCK, -7.0);
  std::vector<int> numbers(nf, -1);
  const int n = bfg_basis_values_block(basis, pts.data(), bc.np, atoms, block.data(),
                                       numbers.data(), bc.gradient);
  ASSERT_GE(n, 0);
  ASSERT_LE(n, nf);
  std::map<int, int> row;  // function number -> emitted position
  for (int i = 0; i < n; ++i) row[numbers[i]] = i;
  // A function number emitted twice would collapse in the map and make it smaller than n.
  ASSERT_EQ(static_cast<int>(row.size()), n);

  std::vector<double> one(static_cast<std::size_t>(m) * nf);
  std::vector<int> num(nf), off(5);
  int emitted_somewhere = 0;
  // Runs over the full block width, not just np. For padding points the single-point map stays
  // empty, so every expected entry is zero.
  for (int p = 0; p < BFG_BLOCK; ++p) {
    std::map<int, int> single;
    if (p < bc.np) {
      const int k = bc.gradient ? bfg_basis_values_d1(basis, &pts[3 * p], atoms, one.data(),
                                                      num.data(), off.data())
                                : bfg_basis_values(basis, &pts[3 * p], atoms, one.data(),
                                                   num.data(), off.data());
      for (int i = 0; i < k; ++i) single[num[i]] = i;
      emitted_somewhere += k;
    }
    // The block must list at least the functions each point needs; extra ones are allowed and are
    // checked for zeros below.
    for (const auto& [f, i] : single) ASSERT_TRUE(row.count(f)) << "function " << f;
    for (const auto& [f, i] : row) {
      for (int c = 0; c < m; ++c) {
        // The point is the fastest index: with m = 4, entry 1 of emitted function 2 starts at 9 *
        // BFG_BLOCK. The single-point array has no point index.
        const double got = block[(static_cast<std::size_t>(i) * m + c) * BFG_BLOCK + p];
        const auto it = single.find(f);
        const double want =
            it == single.end() ? 0.0 : one[static_cast<std::size_t>(it->second) * m + c];
        // Exact equality is intended: both paths must give identical floating-point results, not
        // merely close ones.
        EXPECT_EQ(got, want) << "point " << p << " function " << f << " entry " << c;
      }
    }
  }
  // Guards against passing on zeros alone when no point reaches any shell.
  EXPECT_GT(emitted_somewhere, 0);
  mem(mark, 0, -1);
}

INSTANTIATE_TEST_SUITE_P(Cases, BasisValuesBlock,
                         ::testing::Values(BlockCase{1, 0, 1e-10}, BlockCase{1, 1, 1e-10},
                                           BlockCase{17, 1, 1e-3}, BlockCase{17, 0, 1e-3},
                                           BlockCase{BFG_BLOCK, 1, 1e-6},
                                           BlockCase{BFG_BLOCK, 0, 1e-12}));

} // namespace
}  // namespace basis_on_grid_block_test
} // namespace talvero
