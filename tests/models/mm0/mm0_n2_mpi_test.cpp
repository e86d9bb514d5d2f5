// The list-based MM0 evaluation over all processes against the same
// evaluation on each process alone, the block deal of the Coulomb sum, and
// the tree self-test printed once.
#include "models/mm0/mm0_n2.hpp"

#include "mm0_n2_fixtures.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero::mm0_n2_mpi_test {
namespace {

using test::mm0_n2_molecule;

// Runs the same test body on every process, with the driver or the Coulomb routine sharing the
// work, and compares the results on the master. Calls that involve all processes come before the
// point where the others leave a loop or test; moving that exit up could leave the master waiting.
// The reference is either a run with the global run state set to one process or a plain double
// loop.
double evaluate(const mm0data_rec* p, const mm0_n2_molecule& m, std::vector<double>& g,
                int mode = 1) {
  mm0_n2_input in;
  in.coords = m.x.data();
  in.z = m.z.data();
  in.klist = m.klist.data();
  in.kmult = m.kmult.data();
  in.params = p;
  in.K = m.K;
  in.n = m.n();
  in.mode = mode;
  double E = 0.0;
  g.assign(3 * m.n(), 0.0);
  mm0_n2_driver(&E, g.data(), in);
  return E;
}

// The evaluation of this process alone, as a one-process job would do it.
double serial(const mm0data_rec* p, const mm0_n2_molecule& m, std::vector<double>& g) {
  // The whole run state is saved and put back, because later parallel calls depend on the true
  // rank and process count.
  const RunState keep = run_state;
  run_state.rank = 0;
  run_state.nproc = 1;
  run_state.master = 1;
  const double E = evaluate(p, m, g);
  run_state = keep;
  return E;
}

TEST(Mm0N2Mpi, SameEnergyAndGradientOnEveryProcessCount) {
  const auto p = test::mm0_n2_params();
  for (const mm0_n2_molecule& m : {test::mm0_n2_cluster(), test::mm0_n2_water_box(100)}) {
    std::vector<double> g, g1;
    const double E = evaluate(p.get(), m, g);
    const double E1 = serial(p.get(), m, g1);
    if (!run_state.master) continue;
    // A tolerance is needed because the order of the floating-point additions changes with the
    // division of work.
    EXPECT_NEAR(E, E1, 1e-10) << m.n();
    double worst = 0.0;
    for (std::size_t k = 0; k < g.size(); ++k) worst = std::max(worst, std::fabs(g[k] - g1[k]));
    EXPECT_LT(worst, 1e-10) << m.n();
  }
}

TEST(Mm0N2Mpi, CoulombBlocksAreDealtOnceOverTheProcesses) {
  // The sizes cover a partly filled block, an exactly full one of 128, and a sum that needs
  // several blocks.
  for (const int n : {100, 128, 300}) {
    std::vector<double> x, q(n);
    for (int i = 0; i < n; ++i) {
      // Places atoms on a 7 by 7 by layer grid without coincidences; atom 60 has indices (4, 1, 1)
      // and lies at (6.8, 1.9, 2.1).
      x.insert(x.end(), {1.7 * (i % 7), 1.9 * ((i / 7) % 7), 2.1 * (i / 49)});
      q[i] = std::sin(0.7 * i);
    }
    std::vector<double> V(n, 0.0), g(3 * n, 0.0);
    double E = 0.0;
    mm0_n2_coulomb_all_pairs(&E, g.data(), V.data(), q.data(), x.data(), n);
    // n <= 128: one block, on process 0 alone.
    if (n <= 128 && run_state.rank != 0) {
      EXPECT_EQ(E, 0.0) << n;
    }
    // Adds the partial results on process 0. A block left out or computed twice would show up as a
    // difference from the reference.
    message(&E, 1, MSG_DOUBLE, 0, '+');
    message(V.data(), n, MSG_DOUBLE, 0, '+');
    if (!run_state.master) continue;
    double ref = 0.0;
    std::vector<double> Vref(n, 0.0);
    // Each pair is visited once for the energy, while the potential is updated at both of its
    // atoms.
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < i; ++j) {
        const double dx = x[3 * i] - x[3 * j], dy = x[3 * i + 1] - x[3 * j + 1],
                     dz = x[3 * i + 2] - x[3 * j + 2];
        const double w = 1.0 / std::sqrt(dx * dx + dy * dy + dz * dz);
        ref += q[i] * q[j] * w;
        Vref[i] += q[j] * w;
        Vref[j] += q[i] * w;
      }
    EXPECT_NEAR(E, ref, 1e-11 * std::fabs(ref) + 1e-12) << n;
    for (int i = 0; i < n; ++i) EXPECT_NEAR(V[i], Vref[i], 1e-11) << i;
  }
}

TEST(Mm0N2Mpi, NegativeModeRunsTheTreeTestOnceAndChangesNothing) {
  const auto p = test::mm0_n2_params();
  const mm0_n2_molecule m = test::mm0_n2_water_box(60);
  std::vector<double> g, gt;
  const double E = evaluate(p.get(), m, g);
  double Et = 0.0;
  // All processes take part and capture their own output, so silence can be checked on the others.
  const std::string out = test::capture_stdout([&] { Et = evaluate(p.get(), m, gt, -1); });
  if (run_state.master) {
    EXPECT_NE(out.find("dE="), std::string::npos);
    EXPECT_NE(out.find(" L=16 a=  2.35429"), std::string::npos);
  } else {
    EXPECT_EQ(out.find("dE="), std::string::npos);
  }
  if (!run_state.master) return;
  // Exact equality holds the self-test to leaving the energy and gradient of the ordinary
  // evaluation untouched.
  EXPECT_EQ(Et, E);
  for (std::size_t k = 0; k < g.size(); ++k) EXPECT_EQ(gt[k], g[k]);
}

} // namespace
} // namespace talvero::mm0_n2_mpi_test
