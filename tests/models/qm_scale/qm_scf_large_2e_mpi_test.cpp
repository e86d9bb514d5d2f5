// The large-system SCF with the two-electron terms (pair tensors, exchange
// and charge blocks) on 1-4 processes: with every pair inside the cut-offs
// it is the dense SCF of model 2 (pair coupling, exchange, no second set)
// in energy and gradient to 1e-10 on every process count, up to the
// reference energy that it takes over pair lists; with the switching zone
// inside the molecule the gradient equals central differences of the
// converged energy, reached in a few evaluations because the inner steps
// carry the two-electron response; the energy of a 20-atom chain converges
// as the density cut-off grows.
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
namespace qm_scf_large_2e_mpi_test {

using Vec = std::vector<double>;

// Water and a hydrogen molecule.
const std::vector<int> Z = {8, 1, 1, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1, 0.3, -2.6, 0.4, 0.6, -3.8, 1.0};
constexpr int N = 5;

const qmdata_rec* two_electron_set() { return test::qm_section_set(test::qm_large_two_electron_section()); }

qmctrl_rec control(double rc, double w, int direct) {
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  c.distance[0] = rc;
  c.distance[1] = w;
  c.convergence[0] = 1e-11;
  c.iterations[0] = 200;
  c.iterations[1] = 24;
  c.direct = direct;
  return c;
}

// Energy and gradient on every process.
double run(const qmdata_rec* q, const std::vector<int>& z, const Vec& pos, const qmctrl_rec& c,
           Vec* gradient = nullptr, std::string* out = nullptr) {
  const int n = static_cast<int>(z.size());
  double e = 0.0, dipole[3];
  Vec g(3 * static_cast<std::size_t>(n), 0.0);
  const std::string printed = test::capture_stdout([&] {
    qm_scf_large(&e, g.data(), dipole, pos.data(), z.data(), q, c, nullptr, n, 0, 1, 0, 0);
  });
  if (out) *out = printed;
  message(&e, 1, MSG_DOUBLE, 0, 'b');
  message(g.data(), 3 * n, MSG_DOUBLE, 0, 'b');
  if (gradient) *gradient = g;
  return e;
}

// The reference energy and gradient over all pairs as lists.
double reference_lists(const qmdata_rec* q, Vec& grad) {
  std::vector<int> all, lower, rows{0}, lrows{0};
  for (int i = 0; i < N; ++i) {
    for (int j = 0; j < N; ++j) {
      all.push_back(j);
      if (j <= i) lower.push_back(j);
    }
    rows.push_back(static_cast<int>(all.size()));
    lrows.push_back(static_cast<int>(lower.size()));
  }
  double e = 0.0;
  qm_reference_energy_lists(&e, POS.data(), Z.data(), q, lower.data(), lrows.data(), all.data(), rows.data(), N);
  grad.assign(3 * N, 0.0);
  qm_reference_gradient_lists(grad.data(), POS.data(), Z.data(), q, lower.data(), lrows.data(), all.data(),
                              rows.data(), N);
  return e;
}

// With and without the exchange option.
class WholeMolecule : public ::testing::TestWithParam<bool> {};

TEST_P(WholeMolecule, InsideTheCutOffsIsTheDenseModel2) {
  const std::string text = test::qm_large_two_electron_section();
  const qmdata_rec* q =
      GetParam() ? test::qm_section_set(text) : test::qm_section_set(test::qm_section_with("m 2 K 0 0 0", "m 2 0 0 0", text));
  ASSERT_EQ(q->options.k_flag != 0, GetParam());
  Vec g;
  // direct 1: every pair lies within the atoms' radii, so no multipole
  // term is asked for.
  const double e = run(q, Z, POS, control(40.0, 1.0, 1), &g);
  double dense = 0.0, ref_dense = 0.0;
  int status = -1;
  Vec gd(3 * N, 0.0), gr_dense(3 * N, 0.0), gr_lists;
  qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = 1e-11;
  ctrl.iterations[0] = 200;
  qm_energy_args a;
  a.energy = &dense;
  a.status = &status;
  a.gradient = gd.data();
  a.coords = POS.data();
  a.z = Z.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = N;
  a.multiplicity = 1;
  a.closed = 1;
  a.iterate = 1;
  test::capture_stdout([&] { qm_energy(a); });
  ASSERT_EQ(status, 0);
  qm_reference_energy(&ref_dense, POS.data(), Z.data(), q, N, 0);
  qm_reference_gradient(gr_dense.data(), POS.data(), Z.data(), q, N);
  const double ref_lists = reference_lists(q, gr_lists);
  // Every process count is held to the same dense numbers.
  EXPECT_NEAR(e - ref_lists, dense - ref_dense, 1e-10);
  for (int k = 0; k < 3 * N; ++k) EXPECT_NEAR(g[k] - gr_lists[k], gd[k] - gr_dense[k], 1e-10) << k;
}

INSTANTIATE_TEST_SUITE_P(QmScfLarge2eMpi, WholeMolecule, ::testing::Bool());

TEST(QmScfLarge2eMpi, SwitchedGradientIsCentralDifferences) {
  const qmdata_rec* q = two_electron_set();
  const qmctrl_rec c = control(4.4, 1.5, 0);
  Vec g;
  std::string out;
  run(q, Z, POS, c, &g, &out);
  // The inner steps see the response of the two-electron terms: a few
  // Newton-like evaluations suffice (with the response of the core terms
  // alone it takes about a hundred).
  if (run_state.master) {
    const std::size_t at = out.find("evaluations=");
    ASSERT_NE(at, std::string::npos) << out;
    EXPECT_LE(std::stoi(out.substr(at + 12)), 12) << out;
  }
  const double h = 1e-4;
  for (int k : {0, 4, 10, 14}) {
    Vec plus = POS, minus = POS;
    plus[k] += h;
    minus[k] -= h;
    const double fd = (run(q, Z, plus, c) - run(q, Z, minus, c)) / (2 * h);
    EXPECT_NEAR(g[k], fd, 1e-6) << k;
  }
}

// A dimerised chain of 20 H atoms (37.4 bohr long) with the two-electron
// terms: the energy converges as the density cut-off grows towards the
// whole chain.
TEST(QmScfLarge2eMpi, ChainEnergyConvergesWithTheCutOff) {
  const qmdata_rec* q = two_electron_set();
  constexpr int n = 20;
  Vec pos;
  double z = 0.0;
  for (int k = 0; k < n; ++k) {
    pos.insert(pos.end(), {0.3 * std::sin(0.7 * k), 0.2 * std::cos(1.3 * k), z});
    z += k % 2 == 0 ? 1.4 : 2.6;
  }
  const std::vector<int> zs(n, 1);
  auto energy = [&](double rc) {
    qmctrl_rec c = control(rc, 1.0, 0);
    c.convergence[0] = 1e-9;
    return run(q, zs, pos, c);
  };
  const double e10 = energy(10.0), e30 = energy(30.0), e40 = energy(40.0);
  EXPECT_LT(std::fabs(e30 - e40), 1e-6);
  EXPECT_GT(std::fabs(e10 - e40), 1e-5);
}

} // namespace qm_scf_large_2e_mpi_test
} // namespace talvero
