// The large-system SCF of the one-electron QM model on 1-3 processes: with
// a cut-off beyond the molecule it is the dense model's energy (up to the
// reference energy, taken over pair lists) and gradient; with the switching
// zone inside the molecule the gradient equals central differences of the
// converged energy. The same holds with the plain core matrix (the `d`
// option).
#include "models/qm_scale/qm_scf_large.hpp"

#include "models/qm_large/qm_terms_reference.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "qm_sections.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_scf_large_mpi_test {

using Vec = std::vector<double>;

const std::vector<int> Z = {6, 1, 1, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.2, 0.9, 0.1, -0.8, 1.1, -0.4, 0.3, -0.5, 2.1, 0.2, -1.8, -0.7};
constexpr int N = 5;

qmctrl_rec control(double rc, double w, int outer) {
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  c.distance[0] = rc;
  c.distance[1] = w;
  c.convergence[0] = 1e-11;
  c.iterations[0] = outer;
  c.iterations[1] = 24;
  return c;
}

// Energy on every process and gradient (broadcast from the master).
double run(const qmdata_rec* q, const Vec& pos, const qmctrl_rec& c, Vec* gradient = nullptr) {
  double e = 0.0, dipole[3];
  Vec g(3 * N, 0.0);
  test::capture_stdout([&] {
    qm_scf_large(&e, g.data(), dipole, pos.data(), Z.data(), q, c, nullptr, N, 0, 1, 0, 0);
  });
  message(&e, 1, MSG_DOUBLE, 0, 'b');
  message(g.data(), 3 * N, MSG_DOUBLE, 0, 'b');
  if (gradient) *gradient = g;
  return e;
}

// The one-electron set, with the plain core or without.
const qmdata_rec* one_electron_set(bool plain) {
  return plain ? test::qm_section_set(test::qm_section_d()) : test::qm_section_set();
}

class CoreMatrix : public ::testing::TestWithParam<bool> {};

// With every pair inside the cut-off: energy and gradient of the dense
// one-electron model (on this process alone), up to the reference energy,
// which the large-system SCF takes over pair lists; returns its output.
std::string expect_dense_model(const qmdata_rec* q, const std::vector<int>& z, const Vec& pos, const qmctrl_rec& c) {
  const int n = static_cast<int>(z.size());
  const std::size_t n3 = 3 * static_cast<std::size_t>(n);
  double e = 0.0, dipole[3];
  Vec g(n3, 0.0);
  const std::string out = test::capture_stdout([&] {
    qm_scf_large(&e, g.data(), dipole, pos.data(), z.data(), q, c, nullptr, n, 0, 1, 0, 0);
  });
  message(&e, 1, MSG_DOUBLE, 0, 'b');
  message(g.data(), 3 * n, MSG_DOUBLE, 0, 'b');
  double dense = 0.0, ref_dense = 0.0, ref_lists = 0.0;
  Vec gd(n3, 0.0);
  qm_energy_args a;
  a.energy = &dense;
  a.gradient = gd.data();
  a.coords = pos.data();
  a.z = z.data();
  a.q = q;
  a.natoms = n;
  test::capture_stdout([&] { qm_energy(a); });
  qm_reference_energy(&ref_dense, pos.data(), z.data(), q, n, 0);
  std::vector<int> all, lower, rows{0}, lrows{0};
  for (int i = 0; i < n; ++i) {
    for (int j = 0; j < n; ++j) {
      all.push_back(j);
      if (j <= i) lower.push_back(j);
    }
    rows.push_back(static_cast<int>(all.size()));
    lrows.push_back(static_cast<int>(lower.size()));
  }
  qm_reference_energy_lists(&ref_lists, pos.data(), z.data(), q, lower.data(), lrows.data(), all.data(), rows.data(),
                            n);
  EXPECT_NEAR(e - ref_lists, dense - ref_dense, 1e-9);
  // Both reference forms have the same geometry dependence here.
  Vec gr_dense(n3, 0.0), gr_lists(n3, 0.0);
  qm_reference_gradient(gr_dense.data(), pos.data(), z.data(), q, n);
  qm_reference_gradient_lists(gr_lists.data(), pos.data(), z.data(), q, lower.data(), lrows.data(), all.data(),
                              rows.data(), n);
  for (std::size_t k = 0; k < n3; ++k) EXPECT_NEAR(g[k] - gr_lists[k], gd[k] - gr_dense[k], 1e-9) << k;
  return out;
}

TEST_P(CoreMatrix, WholeMoleculeInsideTheCutOffIsTheDenseModel) {
  const qmdata_rec* q = one_electron_set(GetParam());
  ASSERT_EQ(q->options.d_flag, GetParam() ? 1 : 0);
  expect_dense_model(q, Z, POS, control(40.0, 1.0, 40));
}

TEST_P(CoreMatrix, SwitchedGradientIsCentralDifferences) {
  const qmdata_rec* q = one_electron_set(GetParam());
  const qmctrl_rec c = control(4.4, 1.5, 400);
  Vec g;
  run(q, POS, c, &g);
  const double h = 1e-4;
  for (int k : {0, 4, 11}) {
    Vec plus = POS, minus = POS;
    plus[k] += h;
    minus[k] -= h;
    const double fd = (run(q, plus, c) - run(q, minus, c)) / (2 * h);
    EXPECT_NEAR(g[k], fd, 1e-6) << k;
  }
}

INSTANTIATE_TEST_SUITE_P(QmScfLargeMpi, CoreMatrix, ::testing::Bool());

// Nine methane-like CH4 on a 3 x 3 grid (72 first-set functions) with the
// third set's product terms in the pair blocks ("fo") and the diagonal
// blocks ("uo"): on one and two processes each domain holds several groups,
// whose blocks carry the product of the third set's coupling blocks; with
// every pair inside the cut-off it is the dense model.
TEST(QmScfLargeMpi, ThirdSetProductOverSeveralGroupsIsTheDenseModel) {
  const qmdata_rec* q = test::qm_section_set(test::qm_section_three_centre("fo"));
  std::vector<int> z;
  Vec pos;
  for (int k = 0; k < 9; ++k) {
    const double cx = 6.5 * (k % 3) + 0.3 * (k % 2), cy = 6.5 * (k / 3) - 0.2 * (k % 4), cz = 0.4 * (k % 3);
    z.insert(z.end(), Z.begin(), Z.end());
    for (int a = 0; a < N; ++a) pos.insert(pos.end(), {cx + POS[3 * a], cy + POS[3 * a + 1], cz + POS[3 * a + 2]});
  }
  const std::string out = expect_dense_model(q, z, pos, control(60.0, 1.0, 40));
  if (run_state.master && run_state.nproc <= 2) {
    const std::size_t at = out.find(" m=32 n=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_GE(std::stoi(out.substr(at + 8)), 2 * run_state.nproc) << out;
  }
}

// A dimerised chain of 20 H atoms (37.4 bohr long): the energy converges as
// the density cut-off grows towards the whole chain.
TEST(QmScfLargeMpi, ChainEnergyConvergesWithTheCutOff) {
  const qmdata_rec* q = test::qm_section_set();
  constexpr int n = 20;
  Vec pos;
  double z = 0.0;
  for (int k = 0; k < n; ++k) {
    pos.insert(pos.end(), {0.3 * std::sin(0.7 * k), 0.2 * std::cos(1.3 * k), z});
    z += k % 2 == 0 ? 1.4 : 2.6;
  }
  const std::vector<int> zs(n, 1);
  auto energy = [&](double rc) {
    qmctrl_rec c = control(rc, 1.0, 400);
    c.convergence[0] = 1e-9;
    double e = 0.0, dipole[3];
    Vec g(3 * n);
    test::capture_stdout([&] {
      qm_scf_large(&e, g.data(), dipole, pos.data(), zs.data(), q, c, nullptr, n, 0, 1, 0, 0);
    });
    message(&e, 1, MSG_DOUBLE, 0, 'b');
    return e;
  };
  const double e10 = energy(10.0), e30 = energy(30.0), e40 = energy(40.0);
  EXPECT_LT(std::fabs(e30 - e40), 1e-6);
  EXPECT_GT(std::fabs(e10 - e40), 1e-4);
}

} // namespace qm_scf_large_mpi_test
} // namespace talvero
