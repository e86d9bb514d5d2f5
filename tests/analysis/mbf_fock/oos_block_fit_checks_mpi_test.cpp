// The collective difference checks of the block fits on every process
// count: every process takes part in every refit and returns, and the
// master prints differences at truncation level and ends at the solution
// for the undisplaced input.
#include "analysis/mbf_fock/oos_block_fit_checks.hpp"

#include "analysis/mbf_fock/oos_packed_fit.hpp"
#include "block_fit_cases.hpp"
#include "block_fit_reference.hpp"
#include "packed_block_model.hpp"
#include "printed_values.hpp"
#include "random_data.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace oos_block_fit_checks_mpi_test {

using dvec = std::vector<double>;
using test::PackedBlockCase;

// The captured text and the numerical results are examined on the master alone, so each test runs
// its check on every process first and lets the others return only afterwards.
bool master() { return run_state.master != 0; }

// The count of "head..." lines and the largest |d| of their "v (d)".
struct Lines {
  // Starts at zero, and worst does too, so a bound on worst would hold with no line matched; the
  // tests therefore compare count with the expected number as well.
  int count = 0;
  double worst = 0.0;
};
Lines lines_with(const std::string& out, const std::string& head) {
  Lines s;
  for (const std::string& line : test::lines_of(out))
    if (line.rfind(head, 0) == 0) {
      ++s.count;
      s.worst = std::max(s.worst, std::fabs(test::parenthesised(line)));
    }
  return s;
}

// Returns -1 when no such line was printed. The callers' EXPECT_GE against 0.0 thus catches a
// missing line, and a printed NaN fails it too.
double diff_max(const std::string& out) {
  for (const std::string& line : test::lines_of(out))
    if (line.rfind("diff: max = ", 0) == 0) return test::value_after(line, "diff: max = ");
  return -1.0;
}

// Every process reaches this point: the master's count reaches them all.
int shared(int v) {
  message(&v, 1, MSG_INT, 0, 'b');
  return v;
}

TEST(OosBlockFitChecksMpi, FitDensityResponseCheck) {
  // Starts at -1 so that a solve that never sets it cannot pass the later comparison with 0.
  int rc = -1;
  const test::BlockFitProblem p = test::solved_block_fit(true, 0x1p-40, &rc);
  const dvec G = test::random_symmetric(p.m.N, 61);
  // Working copies, since the check refits R and e in place; the last assertion of the test looks
  // at what it leaves in them.
  dvec R = p.R, e = p.e;
  const std::string out = test::capture_stdout([&] {
    oos_fit_density_response_check(R.data(), e.data(), G.data(), p.m.F.data(), p.m.c.data(),
                                   p.m.offs.data(), p.m.a, p.m.nblk, 0);
  });
  // All processes pass the same constant, so the value proves little; what counts is that the
  // broadcast completes, with every process out of the check. It must stand before the early
  // return, or the other processes would not join it.
  EXPECT_EQ(shared(7), 7);
  if (!master()) return;
  EXPECT_EQ(rc, 0);
  EXPECT_GE(diff_max(out), 0.0);
  EXPECT_LT(diff_max(out), 1e-6);
  EXPECT_LT(test::block_idempotency_error(p.m, R, e, false), 1e-10);
}

TEST(OosBlockFitChecksMpi, KronFitMatrixGradCheck) {
  const PackedBlockCase c = test::packed_block_case({0, 2, 3, 6}, 23);
  const dvec W = test::random_symmetric(c.N, 81);
  dvec P = c.P0;
  const std::string out = test::capture_stdout([&] {
    oos_kron_fit_matrix_grad_check(P.data(), nullptr, W.data(), c.M.data(), c.off.data(), c.nblk,
                                   c.n_total);
  });
  EXPECT_EQ(shared(8), 8);
  if (!master()) return;
  const Lines d = lines_with(out, "D(");
  // One line for each packed entry: blocks of 2, 1 and 3 functions give N = 6 and 6 * 7 / 2 = 21
  // lines.
  EXPECT_EQ(d.count, c.N * (c.N + 1) / 2);
  EXPECT_LT(d.worst, 1e-6);
  EXPECT_GE(diff_max(out), 0.0);
  EXPECT_LT(diff_max(out), 1e-6);
  EXPECT_LT(test::diagonal_block_idempotency_error(c, test::packed_block_dense_density(c, P, c.M)),
            1e-9);
}

TEST(OosBlockFitChecksMpi, BlockEnergyGradCheck) {
  const PackedBlockCase c = test::packed_block_case({0, 2, 3, 6}, 23);
  const int T = c.N * (c.N + 1) / 2;
  dvec F0 = c.M;
  const dvec d = test::random_symmetric(c.N, 24);
  // Moves F0 off M, because a term in their difference would vanish if the two were equal.
  for (int k = 0; k < T; ++k) F0[k] += 0.1 * d[k];
  // One weight per pair of blocks, a block with itself included: 3 * 4 / 2 = 6.
  const dvec pw = test::random_values(6, 25, 0.2, 1.0);
  dvec P = c.P0;
  const std::string out = test::capture_stdout([&] {
    oos_block_energy_grad_check(c.M.data(), F0.data(), P.data(), pw.data(), c.off.data(), 1,
                                c.n_total, 0.8, 0.6, 0.3, 1e-13, c.nblk);
  });
  EXPECT_EQ(shared(9), 9);
  if (!master()) return;
  const Lines g = lines_with(out, "G(");
  EXPECT_EQ(g.count, T);
  // Looser than the 1e-6 of the other checks, as the truncation error of this energy's differences
  // is itself about 1e-5.
  EXPECT_LT(g.worst, 3e-5);
  EXPECT_GE(diff_max(out), 0.0);
  EXPECT_LT(diff_max(out), 3e-5);
  // The leading newline counts only rows that begin a line, one for each of the T packed entries.
  EXPECT_EQ(test::count_of(out, "\nH: "), T);
}

} // namespace oos_block_fit_checks_mpi_test
} // namespace talvero
