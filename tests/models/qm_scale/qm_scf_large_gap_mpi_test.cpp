// The large-system SCF of molecules whose converged levels straddle the
// first chemical potential (the midpoint of the one-centre levels): the
// density first converges with an electron too few, mu then moves into the
// gap of the Fock matrix and the SCF goes on to the dense model's energy
// and gradient, the same on every process count; with the switching zone
// inside the molecule the gradient after the move is that at fixed mu.
#include "models/qm_scale/qm_scf_large.hpp"

#include "qm_large_dense_reference.hpp"
#include "qm_sections.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_scf_large_gap_mpi_test {

using Vec = std::vector<double>;
using test::qm_test_molecule;

// A trans-bent acetylene: the bend splits the pi pair that the highest
// level would otherwise share (linear, levels 5 and 6 are equal); model 0
// of the H/C set.
const qm_test_molecule BENT_ACETYLENE{{6, 6, 1, 1}, {0.0, 0.0, 0.0, 0.0, 0.0, 2.4, 1.7, 0.0, -1.1, -1.7, 0.0, 3.5}};

qmctrl_rec control(double rc, double w) {
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  c.distance[0] = rc;
  c.distance[1] = w;
  c.convergence[0] = 1e-11;
  c.iterations[0] = 200;
  c.iterations[1] = 24;
  return c;
}

// Energy and gradient on every process, and the printed text.
double run(const qmdata_rec* q, const qm_test_molecule& m, const Vec& pos, const qmctrl_rec& c, Vec* gradient = nullptr,
           std::string* out = nullptr) {
  const int n = m.size();
  double e = 0.0, dipole[3];
  Vec g(3 * static_cast<std::size_t>(n), 0.0);
  const std::string printed = test::capture_stdout([&] {
    qm_scf_large(&e, g.data(), dipole, pos.data(), m.z.data(), q, c, nullptr, n, m.charge, 1, 0, 0);
  });
  if (out) *out = printed;
  message(&e, 1, MSG_DOUBLE, 0, 'b');
  message(g.data(), 3 * n, MSG_DOUBLE, 0, 'b');
  if (gradient) *gradient = g;
  return e;
}

struct GapCase {
  const char* name;
  const qmdata_rec* (*set)();
  qm_test_molecule molecule;
};

const qmdata_rec* hc_set() { return test::qm_section_set(); }
const qmdata_rec* two_electron_set() { return test::qm_section_set(test::qm_large_two_electron_section()); }

class StraddlingLevels : public ::testing::TestWithParam<GapCase> {};

TEST_P(StraddlingLevels, MuMovesIntoTheGapAndTheEnergyIsTheDenseModel) {
  const GapCase& k = GetParam();
  const qmdata_rec* q = k.set();
  Vec g, gd, gr;
  std::string out;
  const double e = run(q, k.molecule, k.molecule.pos, control(40.0, 1.0), &g, &out);
  if (run_state.master) {
    EXPECT_NE(out.find(" mu moved to "), std::string::npos) << out;
  }
  const double dense = test::qm_dense_less_reference(q, k.molecule, gd);
  const double lists = test::qm_reference_over_lists(q, k.molecule, gr);
  EXPECT_NEAR(e - lists, dense, 1e-8);
  for (std::size_t c = 0; c < g.size(); ++c) EXPECT_NEAR(g[c] - gr[c], gd[c], 1e-8) << c;
}

INSTANTIATE_TEST_SUITE_P(QmScfLargeGapMpi, StraddlingLevels,
                         ::testing::Values(GapCase{"BentAcetyleneModel0", hc_set, BENT_ACETYLENE},
                                           GapCase{"HydrogenPeroxideDianionModel2", two_electron_set,
                                                   {{8, 8, 1, 1},
                                                    {0.0, 1.37, 0.0, 0.0, -1.37, 0.0, 1.75, 1.60, 0.45, -1.20, -1.60, 1.30},
                                                    -2}}),
                         [](const ::testing::TestParamInfo<GapCase>& i) { return std::string(i.param.name); });

// The number after the last occurrence of `key` in the printed text.
double last_value(const std::string& out, const std::string& key) {
  const std::size_t at = out.rfind(key);
  return at == std::string::npos ? std::nan("") : std::stod(out.substr(at + key.size()));
}

// With the switching zone inside the molecule the switched density holds
// slightly fewer than Na electrons (na = tr rho - Na below 0), and the
// energy then depends on mu by dE/dmu = -2 na. mu is a constant of the
// minimisation, so the gradient is that at fixed mu: central differences
// of the energy equal it plus -2 na dmu/dR, the mu printed at each
// displaced geometry giving dmu/dR.
TEST(QmScfLargeGapMpi, GradientAtFixedMuIsCentralDifferences) {
  const qmdata_rec* q = hc_set();
  const qm_test_molecule& m = BENT_ACETYLENE;
  const qmctrl_rec c = control(6.0, 1.5);
  Vec g;
  std::string out, plus_out, minus_out;
  run(q, m, m.pos, c, &g, &out);
  double na = last_value(out, "\nna=");
  message(&na, 1, MSG_DOUBLE, 0, 'b');
  if (run_state.master) {
    EXPECT_NE(out.find(" mu moved to "), std::string::npos) << out;
  }
  EXPECT_LT(std::fabs(na), 1e-3);
  EXPECT_GT(std::fabs(na), 1e-6);  // the switch is at work
  const double h = 1e-4;
  for (int k : {2, 6, 11}) {
    Vec plus = m.pos, minus = m.pos;
    plus[k] += h;
    minus[k] -= h;
    const double fd = (run(q, m, plus, c, nullptr, &plus_out) - run(q, m, minus, c, nullptr, &minus_out)) / (2 * h);
    double dmu = (last_value(plus_out, " mu moved to ") - last_value(minus_out, " mu moved to ")) / (2 * h);
    message(&dmu, 1, MSG_DOUBLE, 0, 'b');
    EXPECT_NEAR(g[k] - 2.0 * na * dmu, fd, 2e-8) << k;
  }
}

} // namespace qm_scf_large_gap_mpi_test
} // namespace talvero
