// Construction of the per-shell Lebedev counts by the shell energy test:
// against an independent restatement of the level test, spherical single
// atoms, the ends of the ladder, monotonicity in the accuracy, closed shells,
// use43, and the density-matrix construction with its report.
#include "dft/grids/molecular_grid.hpp"

#include "molecular_grid_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <numbers>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace molecular_grid_construct_test {
namespace {

using test::GridFixture;
using test::kLadderCount;
using test::shell_counts;

void construct(GridFixture& F, const functional_rec& f, int fine, int closed = 1,
               const double* cb = nullptr) {
  grid_construct(&F.molecule, F.basis, F.grid, F.coef.data(), cb, F.coef.data(), f, closed, fine);
}

// Totals, per-atom sums and positive ladder counts after a construction.
void expect_consistent(const grid_rec* g) {
  int total[2] = {0, 0};
  for (int a = 0; a < g->natom; ++a) {
    int sum[2] = {0, 0};
    for (int j = 0; j < g->nradial[a]; ++j)
      for (int s = 0; s < 2; ++s) {
        const int c = g->shell_sizes[a][2 * j + s];
        EXPECT_TRUE(std::find(kLadderCount, kLadderCount + 22, c) != kLadderCount + 22) << c;
        sum[s] += c;
      }
    for (int s = 0; s < 2; ++s) {
      EXPECT_EQ(g->max_points[2 * a + s], sum[s]);
      total[s] += sum[s];
    }
  }
  EXPECT_EQ(g->npoints[0], total[0]);
  EXPECT_EQ(g->npoints[1], total[1]);
}

int order_of(int count) {
  for (int L = 0; L < 22; ++L)
    if (kLadderCount[L] == count) return test::kLadderOrder[L];
  return -1;
}

// The counts of both point sets, and the markers, agree with the level test
// restated over independently computed shell energies (shells whose energy
// change came within 1e-6 of a threshold are not compared).
TEST(GridConstruct, MatchesIndependentLevelTest) {
  test::init_runtime(32, 4);
  for (int fine : {1, 0}) {
    GridFixture F(test::water_atoms(12, 8), -1, 1e-6, 1e-4);
    const test::ReferenceConstruction R = test::reference_construct(F, 1202, 302, fine);
    construct(F, test::unscreened_functional("LDA"), fine);
    expect_consistent(F.grid);
    const std::vector<int> c0 = shell_counts(F.grid, 0), c1 = shell_counts(F.grid, 1);
    bool any_border = false;
    for (std::size_t i = 0; i < c0.size(); ++i) {
      if (R.borderline[i]) {
        any_border = true;
        continue;
      }
      EXPECT_EQ(c0[i], R.slot0[i]) << "shell " << i << " fine " << fine;
      EXPECT_EQ(c1[i], R.slot1[i]) << "shell " << i << " fine " << fine;
    }
    if (!any_border) {
      EXPECT_EQ(F.grid->construct[0], test::kLadderOrder[R.marker[0]]);
      EXPECT_EQ(F.grid->construct[1], test::kLadderOrder[R.marker[1]]);
    }
    // The water shells need more than the smallest rules.
    EXPECT_GT(F.grid->construct[0], 7);
  }
}

// A spherical density on a single atom: the frame is the identity, every
// shell's energy is the same for every rule, so slot 0 settles at level 0
// (26 points); slot 1 gets 26 where the shell energy exceeds accuracy[1] and
// keeps its entry count elsewhere.
TEST(GridConstruct, SphericalSingleAtom) {
  test::init_runtime(32, 4);
  GridFixture F({{0.5, -0.3, 0.2, 30, {{4.0, 1.5}, {0.6, 2.5}}}}, -1, 1e-8, 1e-5);
  for (int k = 0; k < 9; ++k) F.grid->orientation[k] = 7.0;  // overwritten by the construction
  construct(F, test::unscreened_functional("PBE"), 1);
  for (int k = 0; k < 9; ++k) EXPECT_EQ(F.grid->orientation[k], k % 4 == 0 ? 1.0 : 0.0);
  int kept = 0;
  for (int j = 0; j < 30; ++j) {
    EXPECT_EQ(F.grid->shell_sizes[0][2 * j], 26);
    const double E = test::reference_shell_energy(F, 0, j, 26, 0);
    if (std::fabs(std::fabs(E) / 1e-5 - 1.0) < 1e-6) continue;
    const int expect = std::fabs(E) > 1e-5 ? 26 : 302;
    EXPECT_EQ(F.grid->shell_sizes[0][2 * j + 1], expect) << j;
    kept += expect == 302;
  }
  EXPECT_GT(kept, 0);  // both cases occur
  EXPECT_LT(kept, 30);
  EXPECT_EQ(F.grid->construct[0], 7);
  EXPECT_EQ(F.grid->construct[1], 7);
  expect_consistent(F.grid);
}

// A shell that never settles keeps the last rule: 5810 points, order 131.
TEST(GridConstruct, UnsettledShellsKeepTheLargestRule) {
  test::init_runtime(32, 4);
  GridFixture F({{0.0, 0.0, 0.0, 3, {{1.0, 1.0}}}}, -1, -1.0, -1.0);
  construct(F, test::unscreened_functional("LDA"), 1);
  for (int j = 0; j < 3; ++j) {
    EXPECT_EQ(F.grid->shell_sizes[0][2 * j], 5810);
    EXPECT_EQ(F.grid->shell_sizes[0][2 * j + 1], 5810);
  }
  EXPECT_EQ(F.grid->construct[0], 131);
  EXPECT_EQ(F.grid->construct[1], 131);
  EXPECT_EQ(F.grid->npoints[0], 3 * 5810);
}

// Tighter accuracy never gives a shell fewer points (OLD partition: the
// energies do not depend on the accuracy); the markers name the largest
// rule in use.
TEST(GridConstruct, CountsGrowMonotonicallyWithTheAccuracy) {
  test::init_runtime(32, 4);
  std::vector<int> last;
  int last_total = 0;
  for (double acc : {1e-3, 1e-5, 1e-7}) {
    GridFixture F(test::water_atoms(12, 8), 0, acc, 1e-3);
    construct(F, test::unscreened_functional("LDA"), 1);
    expect_consistent(F.grid);
    const std::vector<int> c0 = shell_counts(F.grid, 0);
    int largest = 0;
    for (int c : c0) largest = std::max(largest, c);
    EXPECT_EQ(F.grid->construct[0], order_of(largest));
    if (!last.empty()) {
      for (std::size_t i = 0; i < c0.size(); ++i) EXPECT_GE(c0[i], last[i]) << i;
    }
    EXPECT_GT(F.grid->npoints[0], last_total);
    last = c0;
    last_total = F.grid->npoints[0];
  }
}

// With fine = 0 both slots come from accuracy[1]: equal counts, except that
// a shell never exceeding it settles at 26 in slot 0 and keeps its entry
// count in slot 1.
TEST(GridConstruct, CoarseFlagUsesOneThreshold) {
  test::init_runtime(32, 4);
  GridFixture F(test::water_atoms(12, 8), -1, 1e-9, 1e-5);
  construct(F, test::unscreened_functional("LDA"), 0);
  const std::vector<int> c0 = shell_counts(F.grid, 0), c1 = shell_counts(F.grid, 1);
  for (std::size_t i = 0; i < c0.size(); ++i)
    EXPECT_TRUE(c0[i] == c1[i] || (c0[i] == 26 && c1[i] == 302)) << i << ": " << c0[i] << " " << c1[i];
}

// A closed-shell call equals the open-shell call with cb = ca; with use43
// the functional does not matter.
TEST(GridConstruct, ClosedShellAndUse43) {
  test::init_runtime(32, 4);
  std::vector<std::vector<int>> results;
  for (int variant = 0; variant < 3; ++variant) {
    GridFixture F(test::water_atoms(10, 6), -1, 1e-6, 1e-4);
    functional_rec f = test::unscreened_functional(variant == 2 ? "B3LYP" : "LDA");
    if (variant == 2) f.np = 1;  // a nonlocal term is switched off with the rest
    if (variant == 1)
      construct(F, f, 1, 0, F.coef.data());
    else
      construct(F, f, 1);
    std::vector<int> r = shell_counts(F.grid, 0);
    const std::vector<int> r1 = shell_counts(F.grid, 1);
    r.insert(r.end(), r1.begin(), r1.end());
    results.push_back(r);
  }
  EXPECT_EQ(results[0], results[1]);
  EXPECT_EQ(results[0], results[2]);
}

// ---------------------------------------------------------------------------
// Construction from density matrices.

// Packed diagonal density matrix giving the model density of squared
// functions: rho = sum_k d_k chi_k^2.
std::vector<double> diagonal_density(const basis_rec* b, const std::vector<double>& d) {
  std::vector<double> D(static_cast<std::size_t>(b->nf) * (b->nf + 1) / 2, 0.0);
  for (int k = 0; k < b->nf; ++k) D[static_cast<std::size_t>(k) * (k + 3) / 2] = d[k];
  return D;
}

std::vector<std::string> lines(const std::string& s) {
  std::vector<std::string> out;
  std::istringstream in(s);
  for (std::string l; std::getline(in, l);) out.push_back(l);
  return out;
}

// Single atom, spherical density: level 1 is compared with zero, level 2
// changes nothing, so shells above the accuracy settle at 50 points and the
// others at 26, in both slots; one report line per level.
TEST(GridConstructAdaptive, SphericalSingleAtomAndShortReport) {
  test::init_runtime(32, 4);
  GridFixture F({{0.5, -0.3, 0.2, 30, {{4.0, 1.5}, {0.6, 2.5}}}}, -1, 1e-8, 1e-5);
  const std::vector<double> D = diagonal_density(F.basis, {0.8, 0.9});
  const functional_rec f = test::unscreened_functional("PBE");
  const std::string out = test::capture_stdout(
      [&] { grid_construct_adaptive(F.basis, F.grid, D.data(), nullptr, 1, 1, &f); });
  int n26[2] = {0, 0}, n50[2] = {0, 0};
  for (int j = 0; j < 30; ++j)
    for (int s = 0; s < 2; ++s) {
      const int c = F.grid->shell_sizes[0][2 * j + s];
      EXPECT_TRUE(c == 26 || c == 50) << c;
      n26[s] += c == 26;
      n50[s] += c == 50;
    }
  EXPECT_GT(n26[0], 0);
  EXPECT_GT(n50[0], 0);
  EXPECT_GE(n26[1], n26[0]);  // the looser accuracy settles more shells at level 1
  expect_consistent(F.grid);
  const std::vector<std::string> L = lines(out);
  ASSERT_EQ(L.size(), 2u) << out;
  char head[64];
  std::snprintf(head, sizeof head, " ns =   26: nr =%6d, n =%8d, e = ", n26[0], 26 * n26[0]);
  EXPECT_EQ(L[0].substr(0, std::string(head).size()), head);
  std::snprintf(head, sizeof head, " ns =   50: nr =%6d, n =%8d, e = ", n50[0], 50 * n50[0]);
  EXPECT_EQ(L[1].substr(0, std::string(head).size()), head);
  // The largest change of level 2 is rounding only.
  EXPECT_LT(std::stod(L[1].substr(L[1].find("e = ") + 4)), 1e-12);
  EXPECT_EQ(F.grid->construct[0], 11);
}

// The long report counts both point sets; unsettled shells end with the
// "e = ?" line and keep 5810 points.
TEST(GridConstructAdaptive, LongReportAndUnsettledShells) {
  test::init_runtime(32, 4);
  GridFixture F({{0.0, 0.0, 0.0, 2, {{1.0, 1.0}}}}, -1, -1.0, -1.0);
  const std::vector<double> D = diagonal_density(F.basis, {1.0});
  const functional_rec f = test::unscreened_functional("LDA");
  const std::string out = test::capture_stdout(
      [&] { grid_construct_adaptive(F.basis, F.grid, D.data(), nullptr, 1, 2, &f); });
  const std::vector<std::string> L = lines(out);
  ASSERT_EQ(L.size(), 22u) << out;
  EXPECT_EQ(L[0].rfind(" ns =   26: nr =     0,     0 n =       0,       0 e = ", 0), 0u) << L[0];
  EXPECT_EQ(L[20].rfind(" ns = 5294: nr =     0,     0 n =       0,       0 e = ", 0), 0u) << L[20];
  EXPECT_EQ(L[21], " ns = 5810: nr =     2,     2                      e = ?");
  EXPECT_EQ(F.grid->shell_sizes[0][0], 5810);
  EXPECT_EQ(F.grid->shell_sizes[0][3], 5810);
  EXPECT_EQ(F.grid->construct[0], 131);
  EXPECT_EQ(F.grid->construct[1], 131);
}

// A shell whose change never exceeds accuracy[1] gets 26 points in slot 1
// (grid_construct would keep the entry count); a two-spin call with Db = Da
// equals the closed-shell call; the frames are those of the atoms.
TEST(GridConstructAdaptive, WaterOpenEqualsClosedAndSlotOneSettles) {
  test::init_runtime(32, 4);
  std::vector<int> first;
  for (int closed : {1, 0}) {
    GridFixture F(test::water_atoms(10, 6), 4, 1e-6, 1e-2);
    const std::vector<double> D = diagonal_density(F.basis, {0.2, 1.0, 1.2, 0.3, 0.3, 0.3, 0.3});
    const functional_rec f = test::unscreened_functional("LDA");
    test::capture_stdout([&] {
      grid_construct_adaptive(F.basis, F.grid, D.data(), closed ? nullptr : D.data(), closed, 0, &f);
    });
    for (int a = 0; a < 3; ++a) {
      double e[9];
      grid_atom_orientation(e, F.coords.data(), a, 3, 0.0);
      for (int k = 0; k < 9; ++k) EXPECT_EQ(F.grid->orientation[9 * a + k], e[k]);
    }
    const std::vector<int> c1 = shell_counts(F.grid, 1);
    EXPECT_TRUE(std::find(c1.begin(), c1.end(), 302) == c1.end());
    EXPECT_TRUE(std::find(c1.begin(), c1.end(), 26) != c1.end());
    expect_consistent(F.grid);
    std::vector<int> all = shell_counts(F.grid, 0);
    all.insert(all.end(), c1.begin(), c1.end());
    if (closed)
      first = all;
    else
      EXPECT_EQ(all, first);
  }
}

} // namespace
}  // namespace molecular_grid_construct_test
} // namespace talvero
