// The open-shell SCF of the QM model over the processes: the energy,
// gradient and dipole of the unrestricted OH radical equal those of one
// process, without and with a second function set, with stored and with
// rebuilt (direct) two-electron terms.
#include "models/qm_open/qm_open_model.hpp"
#include "models/qm_open/qm_scf_open.hpp"
#include "runtime/run.hpp"

#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace talvero::qm_scf_open_mpi_test {
namespace {

// The unrestricted OH radical on all processes against the master alone.
void check_against_one_process(const qmdata_rec* q, int direct) {
  const std::vector<int> z = {8, 1};
  const std::vector<double> pos = {0.0, 0.0, 0.0, 0.3, 0.2, 1.85};
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  c.convergence[0] = 1e-10;
  c.iterations[0] = 100;
  c.direct = direct;
  c.print = 0;
  const double field[3] = {0, 0, 0};
  const qm_open_counts k = qm_open_count(z.data(), q, 2, 0, 2, 0);
  auto solve = [&](double* E, std::vector<double>& g, double* d) {
    std::vector<double> C(2 * static_cast<std::size_t>(k.n) * k.n), e(2 * static_cast<std::size_t>(k.n));
    qm_scf_open(E, g.data(), d, C.data(), e.data(), pos.data(), field, z.data(), q, &c, 2, 0, 2, 0, 0);
  };
  double E = 0.0, d[3] = {0, 0, 0};
  std::vector<double> g(6, 0.0);
  solve(&E, g, d);
  if (!run_state.master) return;
  const RunState keep = run_state;
  run_state.rank = 0;
  run_state.nproc = 1;
  double E1 = 0.0, d1[3] = {0, 0, 0};
  std::vector<double> g1(6, 0.0);
  solve(&E1, g1, d1);
  run_state = keep;
  EXPECT_NEAR(E, E1, 1e-10);
  for (int x = 0; x < 6; ++x) EXPECT_NEAR(g[x], g1[x], 1e-10) << x;
  for (int x = 0; x < 3; ++x) EXPECT_NEAR(d[x], d1[x], 1e-10) << x;
}

TEST(QmScfOpenMpi, SameEnergyGradientAndDipoleOnEveryProcessCount) {
  for (int direct = 0; direct < 2; ++direct) {
    SCOPED_TRACE(direct);
    check_against_one_process(test::qm_section_set(test::qm_ho_models().model2), direct);
  }
}

TEST(QmScfOpenMpi, SameEnergyGradientAndDipoleOnEveryProcessCountWithASecondSet) {
  for (int direct = 0; direct < 2; ++direct) {
    SCOPED_TRACE(direct);
    check_against_one_process(test::qm_ho_model3_second_set(), direct);
  }
}

} // namespace
} // namespace talvero::qm_scf_open_mpi_test
