// The one-electron QM model through the energy driver: the gradient against
// central differences of the energy, rotation and atom-order invariance,
// closed and open shells agreeing, electron counts of a doublet, and the
// refusals (charge and multiplicity that do not fit, later models); the
// orbital energies of both spins as C_k^T H C_k of the returned orbitals; the
// Fock output (the core matrix per spin) and the density transform X X^T X
// of the atom-pair blocks against a dense product; the print levels (the
// counts line with the store sizes by their layout, H, e and C).
#include "models/qm_model/qm_energy.hpp"

#include "models/qm_kernels/qm_core_matrix.hpp"

#include "finite_difference.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <string>
#include <vector>

namespace talvero {
namespace qm_energy_test {
namespace {

using Vec = std::vector<double>;

const std::vector<int> Z4 = {6, 1, 1, 6};
const Vec POS4 = {0.0, 0.0, 0.0, 1.2, 0.9, 0.1, -0.8, 1.1, -0.4, 0.3, -0.5, 2.1};

struct QmRun {
  double energy = 0;
  Vec gradient, atom_values, density;
};

QmRun run(const qmdata_rec* q, const Vec& pos, const std::vector<int>& z, int charge = 0, int mult = 1,
        int closed = 1, int transform = 0, double* fock = nullptr) {
  QmRun r;
  const int n = static_cast<int>(z.size());
  r.gradient.assign(3 * z.size(), 9.0);
  r.atom_values.assign(z.size(), 0.0);
  r.density.assign(2 * 10 * 11 / 2, 0.0);
  qm_energy_args a;
  a.energy = &r.energy;
  a.gradient = r.gradient.data();
  a.atom_values = r.atom_values.data();
  a.density_out = r.density.data();
  a.coords = pos.data();
  a.z = z.data();
  a.q = q;
  a.natoms = n;
  a.charge = charge;
  a.multiplicity = mult;
  a.closed = closed;
  a.density_transform = transform;
  a.fock_out = fock;
  a.fock_out_len = fock ? 55 : 0;
  qm_energy(a);
  return r;
}

class QmEnergy : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// The plain set and the sets with the further model-0 terms switched on.
std::vector<std::string> model0_sections() {
  return {test::QM_HC_SECTION, test::qm_section_ec(), test::qm_section_d(test::qm_section_ec()),
          test::qm_section_three_centre("fo"), test::qm_section_three_centre("fs"),
          test::qm_section_three_centre("fb"), test::qm_section_element()};
}

TEST_F(QmEnergy, GradientAgainstCentralDifferences) {
  for (const std::string& text : model0_sections()) {
  const qmdata_rec* q = test::qm_section_set(text);
  const QmRun r = run(q, POS4, Z4);
  double sum[3] = {0, 0, 0};
  for (std::size_t i = 0; i < POS4.size(); ++i) {
    const double fd = test::central_difference(
        [&](double t) {
          Vec x = POS4;
          x[i] = t;
          return run(q, x, Z4).energy;
        },
        POS4[i], 1e-3);
    EXPECT_NEAR(r.gradient[i], fd, 1e-8) << i;
    sum[i % 3] += r.gradient[i];
  }
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-12);
  }
}

TEST_F(QmEnergy, RotationAndAtomOrderInvariance) {
  for (const std::string& text : model0_sections()) {
  const qmdata_rec* q = test::qm_section_set(text);
  const double e = run(q, POS4, Z4).energy;
  const double ax[3] = {2.0 / 3, -1.0 / 3, 2.0 / 3}, c = std::cos(0.7), s = std::sin(0.7);
  Vec rotated(POS4.size());
  for (std::size_t a = 0; a < Z4.size(); ++a) {
    const double* p = &POS4[3 * a];
    const double d = ax[0] * p[0] + ax[1] * p[1] + ax[2] * p[2];
    const double x[3] = {ax[1] * p[2] - ax[2] * p[1], ax[2] * p[0] - ax[0] * p[2], ax[0] * p[1] - ax[1] * p[0]};
    for (int k = 0; k < 3; ++k) rotated[3 * a + k] = c * p[k] + s * x[k] + (1 - c) * d * ax[k] - 0.3 * k;
  }
  EXPECT_NEAR(run(q, rotated, Z4).energy, e, 1e-10);
  Vec permuted;
  std::vector<int> zp;
  for (int a : {2, 3, 0, 1}) {
    zp.push_back(Z4[static_cast<std::size_t>(a)]);
    for (int k = 0; k < 3; ++k) permuted.push_back(POS4[3 * static_cast<std::size_t>(a) + k]);
  }
  EXPECT_NEAR(run(q, permuted, zp).energy, e, 1e-10);
  }
}

TEST_F(QmEnergy, ElementTermsWithZeroExponentsGiveThePlainEnergy) {
  const QmRun a = run(test::qm_section_set(test::qm_section_element(true)), POS4, Z4);
  const QmRun b = run(test::qm_section_set(), POS4, Z4);
  const QmRun c = run(test::qm_section_set(test::qm_section_element()), POS4, Z4);
  EXPECT_EQ(a.energy, b.energy);
  for (std::size_t i = 0; i < a.gradient.size(); ++i) EXPECT_EQ(a.gradient[i], b.gradient[i]) << i;
  EXPECT_GT(std::fabs(c.energy - b.energy), 1e-4);
}

TEST_F(QmEnergy, ZeroPairFactorExponentsGiveTheEnergyWithoutPairPaths) {
  // Exponents "aff" of 0 make the pair factor of the scaled form 0: the
  // energy and gradient are those of the set without pair-block paths.
  std::string off = test::qm_section_three_centre("fb");
  for (const char* w : {"aff 1 0 0.35", "aff 6 0 0.3", "aff 6 1 0.45"}) {
    const std::string from(w);
    off = test::qm_section_with(from, from.substr(0, from.rfind(' ')) + " 0.0", off);
  }
  const QmRun a = run(test::qm_section_set(off), POS4, Z4);
  const QmRun b = run(test::qm_section_set(test::qm_section_three_centre("0")), POS4, Z4);
  const QmRun c = run(test::qm_section_set(test::qm_section_three_centre("fb")), POS4, Z4);
  EXPECT_EQ(a.energy, b.energy);
  for (std::size_t i = 0; i < a.gradient.size(); ++i) EXPECT_EQ(a.gradient[i], b.gradient[i]) << i;
  EXPECT_GT(std::fabs(c.energy - b.energy), 1e-4);
}

TEST_F(QmEnergy, ClosedAndOpenShells) {
  const qmdata_rec* q = test::qm_section_set();
  // Singlet as one set and as two sets.
  EXPECT_NEAR(run(q, POS4, Z4, 0, 1, 0).energy, run(q, POS4, Z4, 0, 1, 1).energy, 1e-10);
  // Doublet cation (9 electrons): both forms agree; one set counts 9
  // electrons, two sets differ by one in their traces.
  const QmRun one = run(q, POS4, Z4, 1, 2, 1), two = run(q, POS4, Z4, 1, 2, 0);
  EXPECT_NEAR(one.energy, two.energy, 1e-10);
  EXPECT_NEAR(std::accumulate(one.atom_values.begin(), one.atom_values.end(), 0.0), 9.0, 1e-12);
  double ta = 0, tb = 0;
  for (int i = 0; i < 10; ++i) {
    ta += two.density[static_cast<std::size_t>(i * (i + 1) / 2 + i)];
    tb += two.density[55 + static_cast<std::size_t>(i * (i + 1) / 2 + i)];
  }
  EXPECT_NEAR(ta, 5.0, 1e-12);
  EXPECT_NEAR(tb, 4.0, 1e-12);
  // The gradient of the open form still matches differences.
  const double fd = test::central_difference(
      [&](double t) {
        Vec x = POS4;
        x[4] = t;
        return run(q, x, Z4, 1, 2, 0).energy;
      },
      POS4[4], 1e-3);
  EXPECT_NEAR(two.gradient[4], fd, 1e-8);
}

TEST_F(QmEnergy, Refusals) {
  struct Case { std::string text; int charge; int mult; const char* message; };
  const Case cases[] = {
      {test::QM_HC_SECTION, 0, 2, "cannot have multiplicity 2"},
      {test::QM_HC_SECTION, -12, 1, "do not fit"},
      {test::qm_section_with("m 0 0 0 0", "m 4 0 0 0"), 0, 1, "model 4 gives energies only"},
  };
  for (const Case& c : cases) {
    const test::ChildResult r = test::run_in_child([&] { run(test::qm_section_set(c.text), POS4, Z4, c.charge, c.mult); });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(c.message), std::string::npos) << r.out;
  }
}

TEST_F(QmEnergy, FockOutputAndDensityTransform) {
  const qmdata_rec* q = test::qm_section_set();
  Vec fock(2 * 55, 0.0), H(55);
  const QmRun plain = run(q, POS4, Z4, 1, 2, 0), cubed = run(q, POS4, Z4, 1, 2, 0, 3, fock.data());
  EXPECT_EQ(cubed.energy, plain.energy);
  qm_build_1e_first(H.data(), POS4.data(), Z4.data(), q, 4, 0);
  for (int k = 0; k < 55; ++k) {
    EXPECT_EQ(fock[k], H[k]);
    EXPECT_EQ(fock[55 + k], H[k]);
  }
  // Atoms C, H, H, C: functions 0-3, 4, 5, 6-9.
  const int off[5] = {0, 4, 5, 6, 10};
  auto p = [](int r, int c) { return r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r; };
  double largest = 0;
  for (int spin = 0; spin < 2; ++spin) {
    const double* d = plain.density.data() + 55 * spin;
    for (int i = 0; i < 4; ++i)
      for (int j = 0; j <= i; ++j)
        for (int r = off[j]; r < off[j + 1]; ++r)
          for (int c = off[i]; c < off[i + 1]; ++c) {
            // (X X^T X)(r, c) with X the block of rows of atom j, columns of atom i.
            double want = 0;
            for (int u = off[i]; u < off[i + 1]; ++u)
              for (int w = off[j]; w < off[j + 1]; ++w) want += d[p(r, u)] * d[p(w, u)] * d[p(w, c)];
            largest = std::max(largest, std::fabs(want - d[p(r, c)]));
            EXPECT_NEAR(cubed.density[55 * spin + p(r, c)], want, 1e-13) << spin << " " << r << " " << c;
          }
  }
  EXPECT_GT(largest, 1e-3);
}

TEST_F(QmEnergy, OrbitalEnergiesOfBothSpins) {
  const qmdata_rec* q = test::qm_section_set();
  // The doublet cation in two sets: the energies returned per spin are
  // those of the returned orbitals, C_k^T H C_k, in ascending order.
  const int nb = 10;
  Vec e(2 * nb, 7.0), C(2 * nb * nb, 0.0), H(55);
  double energy = 0;
  qm_energy_args a;
  a.energy = &energy;
  a.orbital_energies = e.data();
  a.orbitals_out = C.data();
  a.coords = POS4.data();
  a.z = Z4.data();
  a.q = q;
  a.natoms = 4;
  a.charge = 1;
  a.multiplicity = 2;
  a.closed = 0;
  qm_energy(a);
  qm_build_1e_first(H.data(), POS4.data(), Z4.data(), q, 4, 0);
  auto p = [](int r, int c) { return r >= c ? r * (r + 1) / 2 + c : c * (c + 1) / 2 + r; };
  for (int spin = 0; spin < 2; ++spin)
    for (int k = 0; k < nb; ++k) {
      const double* c = C.data() + (spin * nb + k) * nb;
      double want = 0;
      for (int i = 0; i < nb; ++i)
        for (int j = 0; j < nb; ++j) want += c[i] * H[p(i, j)] * c[j];
      EXPECT_NEAR(e[spin * nb + k], want, 1e-12) << spin << " " << k;
      if (k > 0) {
        EXPECT_LE(e[spin * nb + k - 1], e[spin * nb + k]);
      }
    }
}

TEST_F(QmEnergy, PrintLevels) {
  const qmdata_rec* q = test::qm_section_set();
  auto printed = [&](int print) {
    return test::capture_stdout([&] {
      double energy = 0;
      qm_energy_args a;
      a.energy = &energy;
      a.coords = POS4.data();
      a.z = Z4.data();
      a.q = q;
      a.natoms = 4;
      a.charge = 1;
      a.multiplicity = 2;
      a.closed = 0;
      a.print = print;
      qm_energy(a);
    });
  };
  EXPECT_EQ(printed(0), "");
  // Block tensor of C, H, H, C (4, 1, 1, 4 functions): per atom T(T(n)),
  // per pair T(nA) T(nB) + (T(nA) + T(nB)) nA nB + T(nA nB).
  const long long n[4] = {4, 1, 1, 4};
  auto T = [](long long k) { return k * (k + 1) / 2; };
  long long two = 0, one = 0;
  for (int A = 0; A < 4; ++A) {
    one += T(T(n[A]));
    for (int B = 0; B < A; ++B) two += T(n[A]) * T(n[B]) + (T(n[A]) + T(n[B])) * n[A] * n[B] + T(n[A] * n[B]);
  }
  const std::string out = printed(3);
  const std::string head = " N=10 Ne=5,4\n NR=" + std::to_string(two + one) + "+0," + std::to_string(one) + "+0,";
  EXPECT_EQ(out.find(head), 0u) << out;
  const std::size_t h = out.find("\nH:\n"), e = out.find("\ne:\n"), c = out.find("\nC:\n");
  EXPECT_NE(h, std::string::npos) << out;
  EXPECT_NE(c, std::string::npos) << out;
  EXPECT_LT(h, e);
  EXPECT_LT(e, c);
  EXPECT_EQ(printed(2).find("\nH:\n"), std::string::npos);
}

} // namespace
}  // namespace qm_energy_test
} // namespace talvero
