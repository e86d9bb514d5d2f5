// The large-system SCF at its defaults on the molecule kinds it exists for,
// an alkane chain and a cluster of randomly turned waters, with the
// large-system sets that keep a level gap at size: the dense model has the
// gap, and the large-system SCF converges within its default evaluations
// to the dense energy and gradient. The tests' H/C set gives the chain no
// gap, which a density cut-off cannot resolve.
#include "models/qm_scale/qm_scf_large.hpp"

#include "models/qm_model/qm_energy.hpp"
#include "molecules.hpp"
#include "qm_large_dense_reference.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace talvero {
namespace qm_scf_large_gapped_test {

using Vec = std::vector<double>;
using test::qm_test_molecule;

// A zigzag chain CnH2n+2: C-C 2.88 bohr, C-H 2.08 bohr.
qm_test_molecule alkane(int nc) {
  qm_test_molecule m;
  auto add = [&](int z, double x, double y, double w) {
    m.z.push_back(z);
    m.pos.insert(m.pos.end(), {x, y, w});
  };
  for (int k = 0; k < nc; ++k) {
    const double x = 2.4 * k, y = k % 2 ? 0.8 : -0.8, h = k % 2 ? 1.2 : -1.2;
    add(6, x, y, 0.0);
    add(1, x, y + h, 1.7);
    add(1, x, y + h, -1.7);
    if (k == 0) add(1, x - 1.9, y - 0.7, 0.0);
    if (k == nc - 1) add(1, x + 1.9, y + (k % 2 ? 0.7 : -0.7), 0.0);
  }
  return m;
}

// Waters on a cubic lattice of 5.6 bohr (rows of `side`), each turned by a
// seeded random rotation.
qm_test_molecule water_cluster(int count, int side) {
  qm_test_molecule m;
  for (int k = 0; k < count; ++k) {
    Vec w = {0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.0, 1.11};
    test::move_rigidly(w.data(), 3, 11u + static_cast<unsigned>(k),
                       {5.6 * (k / (side * side)), 5.6 * (k / side % side), 5.6 * (k % side)});
    m.z.insert(m.z.end(), {8, 1, 1});
    m.pos.insert(m.pos.end(), w.begin(), w.end());
  }
  return m;
}

// The level gap (lowest empty less highest occupied orbital energy) of the
// converged dense SCF, and its energy and gradient.
struct DenseResult {
  double gap = 0.0, energy = 0.0;
  Vec gradient;
};

DenseResult dense(const qmdata_rec* q, const qm_test_molecule& m) {
  const int n = m.size();
  int nb = 0, na = 0;
  for (int z : m.z) {
    nb += z == 1 ? 1 : 4;
    na += z == 1 ? 1 : z - 2;
  }
  na /= 2;
  DenseResult r;
  r.gradient.assign(3 * static_cast<std::size_t>(n), 0.0);
  Vec levels(static_cast<std::size_t>(nb), 0.0);
  int status = -1;
  qmctrl_rec ctrl{};
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = 1e-11;
  ctrl.iterations[0] = 200;
  qm_energy_args a;
  a.energy = &r.energy;
  a.status = &status;
  a.gradient = r.gradient.data();
  a.orbital_energies = levels.data();
  a.coords = m.pos.data();
  a.z = m.z.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = n;
  a.closed = 1;
  a.iterate = 1;
  test::capture_stdout([&] { qm_energy(a); });
  EXPECT_NE(status, 1);
  std::sort(levels.begin(), levels.end());
  r.gap = levels[static_cast<std::size_t>(na)] - levels[static_cast<std::size_t>(na - 1)];
  return r;
}

struct GappedCase {
  const char* name;
  std::string (*section)();
  qm_test_molecule (*molecule)();
};

class GappedSet : public ::testing::TestWithParam<GappedCase> {};

TEST_P(GappedSet, DenseGapAndLargeSystemConvergesAtItsDefaults) {
  test::init_runtime();
  const GappedCase& k = GetParam();
  const qmdata_rec* q = test::qm_section_set(k.section());
  const qm_test_molecule m = k.molecule();
  const DenseResult d = dense(q, m);
  EXPECT_GT(d.gap, 0.5);
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  double e = 0.0, dipole[3];
  Vec g(d.gradient.size(), 0.0);
  bool converged = false;
  const std::string out = test::capture_stdout([&] {
    converged = qm_scf_large(&e, g.data(), dipole, m.pos.data(), m.z.data(), q, c, nullptr, m.size(), 0, 1, 0, 0);
  });
  EXPECT_TRUE(converged) << out;
  EXPECT_EQ(out.find(" mu moved to "), std::string::npos) << out;
  EXPECT_NEAR(e, d.energy, 1e-8) << out;
  for (std::size_t i = 0; i < g.size(); ++i) EXPECT_NEAR(g[i], d.gradient[i], 1e-6) << i;
}

INSTANTIATE_TEST_SUITE_P(
    QmScfLargeGapped, GappedSet,
    ::testing::Values(GappedCase{"AlkaneC8", test::qm_large_gapped_hc_section, [] { return alkane(8); }},
                      GappedCase{"TwelveWaters", test::qm_large_gapped_ho_section,
                                 [] { return water_cluster(12, 2); }}),
    [](const ::testing::TestParamInfo<GappedCase>& i) { return std::string(i.param.name); });

// The one-electron levels of the tests' H/C set form a band over the chain
// that closes at the C p level: no gap for a density cut-off to resolve.
TEST(QmScfLargeGapped, TestsHcSetLeavesTheChainGapless) {
  test::init_runtime();
  EXPECT_LT(dense(test::qm_section_set(), alkane(8)).gap, 0.01);
}

} // namespace qm_scf_large_gapped_test
} // namespace talvero
