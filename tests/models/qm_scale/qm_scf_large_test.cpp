// The large-system SCF on one process: the refusals before any work (open
// shell, no iteration allowed, a model it does not have, a second set with
// model 1 over both sets), distant pairs by the treatment asked for, and
// the start record:
// the next geometry starts from it even when other records were made on top
// of it, and at the same geometry the first evaluation is converged; a
// density that has gained an electron per spin is refused, not returned as
// the energy of the molecule; H2O2 reaches the dense model's minimum.
#include "models/qm_scale/qm_scf_large.hpp"

#include "models/qm_model/qm_energy.hpp"

#include "models/record_names.hpp"
#include "qm_sections.hpp"
#include "qm_set2_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "runtime/scratch_store.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace talvero {
namespace qm_scf_large_test {

using Vec = std::vector<double>;

const std::vector<int> Z = {6, 1, 1, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.2, 0.9, 0.1, -0.8, 1.1, -0.4, 0.3, -0.5, 2.1, 0.2, -1.8, -0.7};
constexpr int N = 5;
// A record that another job makes between two geometries.
constexpr record_name<double> on_top{"qm_scf_large_test"};

qmctrl_rec control() {
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  c.distance[0] = 4.4;
  c.distance[1] = 1.5;
  c.convergence[0] = 1e-9;
  c.iterations[0] = 400;
  return c;
}

std::string run(const qmctrl_rec& c, const Vec& pos, int mult, int open_shell, const char* record, int have_start,
                double* energy = nullptr) {
  double e = 0.0, dipole[3];
  Vec g(3 * N);
  const std::string out = test::capture_stdout([&] {
    qm_scf_large(&e, g.data(), dipole, pos.data(), Z.data(), test::qm_section_set(), c, record, N, 0, mult,
                 open_shell, have_start);
  });
  if (energy) *energy = e;
  return out;
}

TEST(QmScfLarge, RefusalsComeBeforeAnyWork) {
  test::init_runtime();
  struct Case {
    int mult, open_shell, outer;
    const char* model;
    const char* text;
    bool second_set;
  } cases[] = {
      {2, 1, 25, nullptr, "open shells are not available", false},
      {3, 0, 25, nullptr, "open shells are not available", false},
      {1, 0, 0, nullptr, "iterations must be at least 1", false},
      {1, 0, 25, "m 4 0 0 0", "model 4 is not a model of the large-system SCF", false},
      {1, 0, 25, "m -1 0 0 0", "model -1 is not a model of the large-system SCF", false},
      {1, 0, 25, "m -16 0 0 0", "model -16 is not a model of the large-system SCF", false},
      {1, 0, 25, "m 1 K 0 0 0", "model 1 puts its orbitals over both function sets", true},
  };
  for (const Case& k : cases) {
    qmctrl_rec c = control();
    c.iterations[0] = k.outer;
    const test::ChildResult r = test::run_in_child([&] {
      double e = 0.0, dipole[3];
      Vec g(3 * N);
      const std::string base = k.second_set ? test::qm_set2_section() : std::string(test::QM_HC_SECTION);
      const qmdata_rec* q =
          k.model ? test::qm_section_set(test::qm_section_with("m 0 0 0 0", k.model, base)) : test::qm_section_set();
      qm_scf_large(&e, g.data(), dipole, POS.data(), Z.data(), q, c, nullptr, N, 0, k.mult, k.open_shell, 0);
    });
    EXPECT_EQ(r.status, 1) << k.text;
    EXPECT_NE(r.out.find(k.text), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("SCF: No="), std::string::npos) << r.out;
    // A model this SCF does not have is refused for what it is.
    if (k.model) {
      EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
    }
  }
}

// A pair beyond both the density cut-off and the atoms' radii: direct 0
// takes it explicitly, direct 1 through its far terms and direct 2 through
// the same far terms with the short-range forms for the explicit pairs.
TEST(QmScfLarge, DistantPairsRunWithEveryDirect) {
  test::init_runtime();
  const qmdata_rec* q = test::qm_section_set(test::qm_section_with("m 0 0 0 0", "m 2 K 0 0 0"));
  Vec far = POS;
  far[14] += 20.0;
  for (int direct : {2, 1, 0}) {
    qmctrl_rec c = control();
    c.direct = direct;
    c.iterations[0] = 2;
    const test::ChildResult r = test::run_in_child([&] {
      double e = 0.0, dipole[3];
      Vec g(3 * N);
      qm_scf_large(&e, g.data(), dipole, far.data(), Z.data(), q, c, nullptr, N, 0, 1, 0, 0);
    });
    EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Nrru=       4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(direct == 2 ? "\nNR0 = " : "\nNR = "), std::string::npos) << r.out;
  }
}

// The same pair with a second set folded in: direct 1 and 2 take the far
// form of the mixed tensors as well, direct 0 the pair explicitly.
TEST(QmScfLarge, DistantPairsWithASecondSetRunWithEveryDirect) {
  test::init_runtime();
  const qmdata_rec* q = test::qm_large_second_set("m 3 K 0 0 0", "1.0", false);
  const std::vector<int> zo = {8, 1, 1, 1, 1};
  Vec far = POS;
  far[14] += 20.0;
  for (int direct : {2, 1, 0}) {
    qmctrl_rec c = control();
    c.direct = direct;
    c.iterations[0] = 2;
    const test::ChildResult r = test::run_in_child([&] {
      double e = 0.0, dipole[3];
      Vec g(3 * N);
      qm_scf_large(&e, g.data(), dipole, far.data(), zo.data(), q, c, nullptr, N, 0, 1, 0, 0);
    });
    EXPECT_EQ(r.out.find("not available"), std::string::npos) << r.out;
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Nrru=       4"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("Ev="), std::string::npos) << r.out;
  }
}

TEST(QmScfLarge, StartRecordSurvivesRecordsMadeBetweenGeometries) {
  test::init_runtime();
  const char* name = rec::qm_start.text;
  if (rec_exists(name)) rec_free(name);
  const qmctrl_rec c = control();
  double e1 = 0.0, e2 = 0.0, e3 = 0.0;
  run(c, POS, 1, 0, name, 0, &e1);
  ASSERT_TRUE(rec_exists(name));
  // A record made on top (an optimiser's), then the same geometry again: the
  // start is the converged density, so no inner step is taken.
  const double other = 1.0;
  rec_write_as(on_top, &other, 1);
  std::string out = run(c, POS, 1, 0, name, 1, &e2);
  EXPECT_NE(out.find("start density from record"), std::string::npos) << out;
  EXPECT_EQ(out.find("xg="), std::string::npos) << out;
  EXPECT_NEAR(e2, e1, 1e-10);
  // A moved geometry starts from the record and converges to its own energy.
  Vec moved = POS;
  moved[3] += 0.05;
  out = run(c, moved, 1, 0, name, 1, &e3);
  EXPECT_NE(out.find("start density from record"), std::string::npos) << out;
  double fresh = 0.0;
  run(c, moved, 1, 0, nullptr, 0, &fresh);
  EXPECT_NEAR(e3, fresh, 1e-8);
  rec_free(on_top.text);
  rec_free(name);
}

// The functional holds no electron count. On hydrogen peroxide with the
// second-set H/O set (model 2) the SCF first converges to an idempotent
// density of 8 alpha electrons, not 7: its last energy there is the dense
// model's minimum for the dianion less 2 mu (the energy is corrected for mu
// times 7, not 8, electrons per spin), 0.93 hartree below the neutral
// molecule's. mu then moves into the gap of that Fock matrix and the run
// ends with 7 electrons per spin, on a closed-shell state 0.22 hartree
// below the one the dense driver converges to; the hydroxide anion keeps
// its count and never moves mu.
TEST(QmScfLarge, ADensityThatGainsAnElectronPerSpinMovesMu) {
  test::init_runtime();
  const qmdata_rec* q = test::qm_second_set_ho_set(
      "m 2 K 0 0 0", test::qm_without_records(test::qm_second_set_tensor_section(), {"yb", "ha", "za"}));
  const std::vector<int> z = {8, 8, 1, 1};
  const Vec pos = {0.0, 1.37, -0.12, 0.0, -1.37, -0.12, 1.55, 1.65, 0.95, -1.55, -1.65, 0.95};
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);  // a cut-off of 25 bohr: every pair explicit
  c.convergence[0] = 1e-9;
  c.iterations[0] = 200;
  const test::ChildResult r = test::run_in_child([&] {
    double e = 0.0, dipole[3];
    Vec g(12);
    qm_scf_large(&e, g.data(), dipole, pos.data(), z.data(), q, c, nullptr, 4, 0, 1, 0, 0);
  });
  EXPECT_EQ(r.status, 0) << r.out;
  const std::size_t moved_at = r.out.find(" mu moved to ");
  ASSERT_NE(moved_at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.find(" mu moved to ", moved_at + 1), std::string::npos) << r.out;  // once is enough
  EXPECT_NE(r.out.find("(the density held 8.0000 electrons per spin", moved_at), std::string::npos) << r.out;
  const std::size_t mu_at = r.out.find(" mu="), e_at = r.out.rfind("\nE =", moved_at);
  const std::size_t final_at = r.out.rfind("\nE ="), na_at = r.out.rfind("\nna=");
  ASSERT_NE(mu_at, std::string::npos) << r.out;
  ASSERT_NE(e_at, std::string::npos) << r.out;
  ASSERT_GT(final_at, moved_at) << r.out;
  ASSERT_GT(na_at, moved_at) << r.out;
  const double mu = std::atof(r.out.c_str() + mu_at + 4), last = std::atof(r.out.c_str() + e_at + 4);
  const double final_energy = std::atof(r.out.c_str() + final_at + 4);
  EXPECT_LT(std::fabs(std::atof(r.out.c_str() + na_at + 4)), 1e-6) << r.out;
  static qmctrl_rec dense;
  qm_scf_option_defaults(&dense);
  dense.convergence[0] = 1e-11;
  dense.iterations[0] = 200;
  double energy[2] = {0.0, 0.0};
  for (int k = 0; k < 2; ++k) {
    qm_energy_args a;
    a.energy = &energy[k];
    a.coords = pos.data();
    a.z = z.data();
    a.q = q;
    a.ctrl = &dense;
    a.natoms = 4;
    a.charge = k == 0 ? 0 : -2;
    a.closed = 1;
    qm_energy(a);
  }
  // mu is printed with eight decimals.
  EXPECT_NEAR(last, energy[1] - 2.0 * mu, 1e-7);
  EXPECT_GT(energy[0] - last, 0.9);
  EXPECT_LT(final_energy, energy[0]) << r.out;
  EXPECT_GT(final_energy, energy[0] - 0.3) << r.out;
  // The anion OH-: the count holds, the run ends normally.
  const std::vector<int> zo = {8, 1};
  const Vec po = {0.0, 0.0, 0.0, 0.3, 0.2, 1.8};
  const test::ChildResult ro = test::run_in_child([&] {
    double e = 0.0, dipole[3];
    Vec g(6);
    qm_scf_large(&e, g.data(), dipole, po.data(), zo.data(), q, c, nullptr, 2, -1, 1, 0, 0);
  });
  EXPECT_EQ(ro.status, 0) << ro.out;
  EXPECT_EQ(ro.out.find("electrons per spin"), std::string::npos) << ro.out;
  EXPECT_EQ(ro.out.find(" mu moved to "), std::string::npos) << ro.out;
}

// H2O2 with the two-electron set at the default cut-off (every pair
// inside): from the core start the path turns the occupied space a long
// way. It reaches the minimum of the dense model (the lower of two) within
// 30 evaluations (46 with unpurified linear steps), with the dense energy
// and gradient.
TEST(QmScfLarge, PeroxideReachesTheDenseMinimumWithinThirtyEvaluations) {
  test::init_runtime();
  const qmdata_rec* q = test::qm_section_set(test::qm_large_two_electron_section());
  const std::vector<int> z = {8, 8, 1, 1};
  const Vec pos = {0.0, 0.0, 0.0, 2.74, 0.1, 0.05, -0.45, 1.75, 0.3, 3.2, -0.4, 1.7};
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  c.iterations[0] = 30;
  double e = 0.0, dipole[3];
  Vec g(12, 0.0);
  bool converged = false;
  const std::string out = test::capture_stdout([&] {
    converged = qm_scf_large(&e, g.data(), dipole, pos.data(), z.data(), q, c, nullptr, 4, 0, 1, 0, 0);
  });
  EXPECT_TRUE(converged) << out;
  qmctrl_rec tight{};
  qm_scf_option_defaults(&tight);
  tight.convergence[0] = 1e-11;
  tight.iterations[0] = 400;
  double dense = 0.0;
  Vec gd(12, 0.0);
  qm_energy_args a;
  a.energy = &dense;
  a.gradient = gd.data();
  a.coords = pos.data();
  a.z = z.data();
  a.q = q;
  a.ctrl = &tight;
  a.natoms = 4;
  a.closed = 1;
  test::capture_stdout([&] { qm_energy(a); });
  EXPECT_NEAR(e, dense, 1e-8) << out;
  for (std::size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(g[k], gd[k], 1e-6) << k;
}

} // namespace qm_scf_large_test
} // namespace talvero
