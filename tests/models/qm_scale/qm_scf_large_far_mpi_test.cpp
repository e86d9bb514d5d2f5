// The far-pair terms of the large-system SCF (direct 1) on 1-3 processes.
// Beyond the sum of the atoms' radii the pair tensors are the bare
// multipole interactions of their records and the charge blocks are
// exactly -c_A c_B / r^6, so the multipole terms of the atoms' deviation
// blocks and the -1/r^6 terms of their shell charges must give the energy
// and gradient of the explicit pairs (direct 0) wherever the parameter set
// has a record for every multipole channel; the gradient is central
// differences of the energy also where it has not (the far terms then
// differ from the explicit ones); the energy of a 20-atom chain converges
// to that of direct 0 as the density cut-off grows.
#include "models/qm_scale/qm_scf_large.hpp"

#include "qm_sections.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace qm_scf_large_far_mpi_test {

using Vec = std::vector<double>;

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

int far_pairs(const std::string& out) {
  const std::size_t at = out.find("Nrru=");
  return at == std::string::npos ? -1 : std::stoi(out.substr(at + 5));
}

// Water with two H2 molecules far from it and from each other: O-H and H-H
// far pairs, each channel with its record (the O-O channels above the
// dipole have none, so there is one O only).
const std::vector<int> Z = {8, 1, 1, 1, 1, 1, 1};
const Vec POS = {0.0, 0.0, 0.0,  1.45, 1.12, 0.05, -1.40, 1.15, -0.1, 0.6, -8.3, 1.1,
                 1.3, -9.4, 1.9, 9.1,  1.2,  -2.4, 10.0,  1.8,  -3.0};
constexpr int N = 7;

TEST(QmScfLargeFarMpi, FarTermsAreTheExplicitPairsBeyondTheRadii) {
  const qmdata_rec* q = two_electron_set();
  Vec g0, g1;
  std::string out0, out1;
  const double e0 = run(q, Z, POS, control(5.0, 1.0, 0), &g0, &out0);
  const double e1 = run(q, Z, POS, control(5.0, 1.0, 1), &g1, &out1);
  if (run_state.master) {
    // Every pair between the three fragments is far.
    const int mine = far_pairs(out1);
    EXPECT_GE(mine, run_state.nproc == 1 ? 16 : 0) << out1;
    EXPECT_EQ(out1.find("not available"), std::string::npos) << out1;
  }
  EXPECT_NEAR(e1, e0, 1e-10);
  for (int k = 0; k < 3 * N; ++k) EXPECT_NEAR(g1[k], g0[k], 1e-9) << k;
}

// Two waters far apart: the O-O channels above the dipole have no record,
// so the far terms are not the explicit pairs, and the gradient is that of
// their own energy.
TEST(QmScfLargeFarMpi, GradientWithFarPairsIsCentralDifferences) {
  const qmdata_rec* q = two_electron_set();
  const std::vector<int> z = {8, 1, 1, 8, 1, 1};
  const Vec pos = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1,
                   0.5, -1.2, 9.3, 1.7, -0.4, 10.1, -0.9, -0.6, 10.4};
  const qmctrl_rec c = control(5.0, 1.0, 1);
  Vec g;
  const double e1 = run(q, z, pos, c, &g);
  const double e0 = run(q, z, pos, control(5.0, 1.0, 0));
  // The missing quadrupole channels of the explicit O-O pair make a
  // difference well above the convergence.
  EXPECT_GT(std::fabs(e1 - e0), 1e-7);
  const double h = 1e-4;
  for (int k : {1, 5, 9, 11, 16}) {
    Vec plus = pos, minus = pos;
    plus[k] += h;
    minus[k] -= h;
    const double fd = (run(q, z, plus, c) - run(q, z, minus, c)) / (2 * h);
    EXPECT_NEAR(g[k], fd, 1e-6) << k;
  }
}

// The 20-atom chain of the cut-off test: with direct 1 the energy tends to
// that of direct 0 as the density cut-off grows (the far pairs move into
// the explicit lists); printed as a table.
TEST(QmScfLargeFarMpi, ChainEnergyConvergesToDirectZero) {
  const qmdata_rec* q = two_electron_set();
  constexpr int n = 20;
  Vec pos;
  double zc = 0.0;
  for (int k = 0; k < n; ++k) {
    pos.insert(pos.end(), {0.3 * std::sin(0.7 * k), 0.2 * std::cos(1.3 * k), zc});
    zc += k % 2 == 0 ? 1.4 : 2.6;
  }
  const std::vector<int> zs(n, 1);
  auto energy = [&](double rc, int direct, int* nfar = nullptr) {
    qmctrl_rec c = control(rc, 1.0, direct);
    c.convergence[0] = 1e-9;
    std::string out;
    const double e = run(q, zs, pos, c, nullptr, &out);
    if (nfar) {
      *nfar = far_pairs(out);
      message(nfar, 1, MSG_INT, 0, 'b');
    }
    return e;
  };
  const double ref = energy(40.0, 0), at10 = energy(10.0, 0);
  double e30 = 0.0, e10 = 0.0;
  for (double rc : {6.0, 10.0, 20.0, 30.0}) {
    int nfar = 0;
    const double e1 = energy(rc, 1, &nfar);
    if (run_state.master && run_state.nproc == 1)
      std::printf(" rc=%5.1f far pairs=%4d E(direct 1)=%16.10f E - E(rc 40, direct 0)=%9.2e\n", rc, nfar, e1,
                  e1 - ref);
    if (rc == 10.0) e10 = e1;
    if (rc == 30.0) e30 = e1;
  }
  // H carries a monopole only, whose far form is exact: the same energy
  // as the explicit pairs at the same cut-off.
  EXPECT_NEAR(e10, at10, 1e-10);
  EXPECT_LT(std::fabs(e30 - ref), 1e-9);
  EXPECT_GT(std::fabs(e10 - ref), 1e-6);
}

} // namespace qm_scf_large_far_mpi_test
} // namespace talvero
