// The fixed-end minimum-energy path on every process count: the evaluation
// is shared (each process sums its share of the 6-12 pairs), every process
// takes part in the same evaluations and slot swaps, and the master's path
// converges to the same equal-segment path as in one process.
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "input/molecule_group.hpp"
#include "input/optimizer_settings.hpp"
#include "input/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"
#include "geometry/record_names.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace mep_perp_mpi_test {
namespace {

using Vec = std::vector<double>;

// Each process keeps its own pair of counters. They are comparable across processes only because
// both callbacks count on every rank, before any branch on master.
int g_evaluations = 0, g_swaps = 0;

// Collective: the master's "Molecule" is broadcast, pair (i, j) is summed on
// process (i + j) mod P, and the totals reach the master.
void evaluate(int) {
  ++g_evaluations;
  int natom = 0;
  molecule_rec* mol = run_state.master ? mol_load(0, rec::Molecule) : nullptr;
  if (run_state.master) natom = mol->natom;
  // The atom count has to travel first, since the other processes size their coordinate buffer
  // from it before the second broadcast.
  message(&natom, 1, MSG_INT, 0, 'b');
  Vec x(3 * static_cast<std::size_t>(natom));
  if (run_state.master) {
    std::copy(mol->coords, mol->coords + x.size(), x.begin());
    mem(mol, 0, -1);
  }
  message(x.data(), static_cast<int>(x.size()), MSG_DOUBLE, 0, 'b');
  // One buffer holds both results, so a single reduction carries them; slot 0 is the energy and
  // atom i starts at 1 + 3i.
  Vec eg(1 + x.size(), 0.0);  // energy, then gradient
  for (int i = 0; i < natom; ++i)
    for (int j = 0; j < i; ++j) {
      // With 2 processes, pair (1, 0) falls to rank 1 and pair (2, 0) to rank 0. For seven atoms i
      // + j runs from 1 to 11, so with 12 processes rank 0 gets no pair and contributes zeros, yet
      // it must still join the reduction below.
      if ((i + j) % run_state.nproc != run_state.rank) continue;
      double d[3], r2 = 0.0;
      for (int k = 0; k < 3; ++k) d[k] = x[3 * i + k] - x[3 * j + k], r2 += d[k] * d[k];
      const double r6 = 1.0 / (r2 * r2 * r2);
      eg[0] += r6 * r6 - 2.0 * r6;
      // This is (dE/dr)/r, so multiplying by the components of d gives the Cartesian gradient
      // without a square root. It vanishes at r = 1, where the pair energy has its minimum of -1.
      const double de = 12.0 * (r6 - r6 * r6) / r2;
      for (int k = 0; k < 3; ++k) eg[1 + 3 * i + k] += de * d[k], eg[1 + 3 * j + k] -= de * d[k];
    }
  message(eg.data(), static_cast<int>(eg.size()), MSG_DOUBLE, 0, '+');
  if (!run_state.master) return;
  test::write_doubles(rec::Energy, {eg[0]});
  test::write_doubles(rec::Gradient, Vec(eg.begin() + 1, eg.end()));
}

// Only the calls are counted: evaluate recomputes everything from the coordinates, so there is no
// per-point state to save or restore.
void point_records(int, int) { ++g_swaps; }

const Vec kBipyramid = {0.0, 0.0, 0.5112601998, 0.0, 0.0, -0.5112601998, 0.8518829746, 0.0, 0.0,
                        0.2632463164, 0.8101888541, 0.0, -0.6891878037, 0.5007242491, 0.0,
                        -0.6891878037, -0.5007242491, 0.0, 0.2632463164, -0.8101888541, 0.0};
const Vec kCappedOctahedron = {
    0.1016585651,  -0.6036392612, 0.1016585651,  0.0996793487, 0.8036104144,  0.0996793487,
    0.8036104144,  0.0996793487,  0.0996793487,  0.0996793487, 0.0996793487,  0.8036104144,
    -0.6036392612, 0.1016585651,  0.1016585651,  -0.6026469808, -0.6026469808, -0.6026469808,
    0.1016585651,  0.1016585651,  -0.6036392612};

TEST(MepPerpVariantMpi, EveryProcessTakesPartAndTheMasterConverges) {
  constexpr int N = 5, n = 21;
  // Input and starting records are set up on the master alone; the other processes go straight to
  // the shared calls below.
  if (run_state.master) {
    std::string t = "$molecule units=B cartesian\n";
    for (int a = 0; a < 7; ++a) {
      char line[128];
      std::snprintf(line, sizeof line, " 18 %.12f %.12f %.12f\n", kBipyramid[3 * a], kBipyramid[3 * a + 1],
                    kBipyramid[3 * a + 2]);
      t += line;
    }
    test::set_input(t + "$end\n$optimize points=5 steps=60 trust=0.4,0.1 $end\n");
    test::capture_stdout([] { ASSERT_EQ(inp_read_molecule_records(rec::Molecule, "", "molecule", 1, 0), 0); });
    char word[64] = "PATHR";
    rec_write(rec::task, 0, word, 64);
    test::capture_stdout([] { inp_read_optimize(); });
    // Both end structures lie back to back, 2 x 21 = 42 values, matching the count of 2 in
    // Path_N0.
    Vec X0 = kBipyramid;
    X0.insert(X0.end(), kCappedOctahedron.begin(), kCappedOctahedron.end());
    test::write_ints(rec::Path_N0, {2});
    test::write_doubles(rec::Path_X0, X0);
  }
  g_evaluations = g_swaps = 0;
  opt_set_job_services({.evaluate = evaluate, .point_records = point_records});
  std::string out;
  if (run_state.master)
    out = test::capture_stdout([] { path_mep_perp_variant(); });
  else
    path_mep_perp_variant();
  // The same evaluations and swaps on every process.
  int counts[2] = {g_evaluations, g_swaps}, low[2] = {g_evaluations, g_swaps};
  // The largest and smallest count over all processes agree only if every process has the same
  // one. Both reductions are collective, so they must come before the other processes return.
  message(counts, 2, MSG_INT, 0, '>');
  message(low, 2, MSG_INT, 0, '<');
  if (!run_state.master) return;
  EXPECT_EQ(counts[0], low[0]);
  EXPECT_EQ(counts[1], low[1]);
  ASSERT_NE(out.find("!===> CONVERGENCE <===!"), std::string::npos);
  const int cycles = test::count_of(out, " F=");
  // Cycle 0 evaluates all 5 points and each later cycle the 3 interior ones: 10 cycles give 5 + 9
  // * 3 = 32. Swaps include the ends, hence 5 per cycle, or 50.
  EXPECT_EQ(g_evaluations, N + (cycles - 1) * (N - 2));
  EXPECT_EQ(g_swaps, N * cycles);
  const Vec X = test::read_doubles(rec::Path_X, N * n);
  Vec s;
  for (int k = 1; k < N; ++k) {
    double s2 = 0;
    for (int i = 0; i < n; ++i) s2 += (X[k * n + i] - X[(k - 1) * n + i]) * (X[k * n + i] - X[(k - 1) * n + i]);
    s.push_back(std::sqrt(s2));
  }
  // Five points give four segments; the last three are compared with the first.
  for (int k = 1; k < N - 1; ++k) EXPECT_NEAR(s[k] / s[0], 1.0, 1e-4) << k;
}

} // namespace
}  // namespace mep_perp_mpi_test
} // namespace talvero
