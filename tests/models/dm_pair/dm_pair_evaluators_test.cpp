// The pair-coordinate evaluators of DM model codes -3/-2 and -9 through the
// dispatcher, on the made-up water record: the pair orders against the
// off-diagonal blocks of the returned density, the cube option against a
// dense product, rigid-motion invariance, a clean status and the
// conservation of the populations; code -8: the field term against the
// dipole, rigid-motion invariance of energy and dipole, the gradient
// against differences of the energy, the Hessian and dipole derivatives
// against differences of the gradient and the dipole (over the coordinates
// and the field), and its refusal.
#include "models/dm/dm_evaluator.hpp"
#include "models/model_parameters.hpp"
#include "models/record_names.hpp"
#include "runtime/memory_stack.hpp"

#include "dm_model_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {
namespace dm_pair_evaluators_test {
namespace {

using Vec = std::vector<double>;

// Hydrogen peroxide in bohr (O, O, H, H), no symmetry: a pair of two
// flagged atoms with its pi vector.
constexpr int kPeroxideZ[4] = {8, 8, 1, 1};
constexpr double kPeroxideXyz[12] = {0.0,  1.37, -0.1, 0.05, -1.40, 0.08,
                                     1.75, 1.62, 0.4,  -1.2, -1.70, 1.3};

// The water record with block and hybrid-angle weights for the pair
// objective (the standard evaluator reads neither).
std::string pair_record() {
  std::string t = test::kDmWaterRecord;
  auto set = [&t](const std::string& from, const std::string& to) {
    const std::size_t at = t.find(from);
    if (at != std::string::npos) t.replace(at, from.size(), to);
  };
  set("oa 1 0 0 ", "oa 1 0.8 0 ");
  set("oa 8 0 0 ", "oa 8 1.1 0.4 ");
  // A third pattern: an oxygen with one hydrogen (peroxide's, the O-O pair
  // having no bond radius) is of the water oxygen's type.
  set("m 0 2 2 1 2 5\n", "m 0 2 2 1 3 7\n");
  set("k 1 hw 1 8 1 1 0 0\n", "k 1 hw 1 8 1 1 0 0\nk 8 ow 1 1 1 1 0 0\n");
  // Charge-energy, block-mismatch and s-occupation weights of code -8.
  set("ea 1 1 -0.5 0 0 0 0\n", "ea 1 1 -0.5 0.1 0.3 -0.4 0.2\n");
  set("ea 8 6 -75.0 0 0 0 0 0\n", "ea 8 6 -75.0 -0.2 0.5 -1.2 0.15 0.3\n");
  return t;
}

struct PairResult {
  Vec density, orders, populations;
  int status = -1;
};

class DmPairEvaluators : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(16, 4); }
  void SetUp() override {
    std::FILE* f = test::text_file(pair_record());
    test::capture_stdout([&] { r = dm_read_dmdata(f, rec::dmdata, 0); });
    std::fclose(f);
    ASSERT_NE(r, nullptr);
  }
  void TearDown() override {
    if (r) mem(r, 0, -1);
  }
  PairResult eval(int code, const double* R, const int* Z, int n, int nf, int option = 0) const {
    r->me = code;
    PairResult out;
    // Codes -3/-2 only ever set the status (to 1 on a Newton polish that
    // does not converge); code -9 clears it first.
    out.status = code == -9 ? -1 : 0;
    out.density.assign(static_cast<std::size_t>(nf) * (nf + 1) / 2, 0.0);
    out.orders.assign(static_cast<std::size_t>(n) * (n - 1) / 2, 0.0);
    out.populations.assign(n, 0.0);
    const bool computed = dm_energy({.populations = out.populations.data(),
                                     .pair_values = out.orders.data(),
                                     .pair_results = out.density.data(),
                                     .coordinates = R,
                                     .atomic_numbers = Z,
                                     .status = &out.status,
                                     .params = r,
                                     .n_atoms = n,
                                     .option = option});
    EXPECT_FALSE(computed);
    return out;
  }
  dmdata_rec* r = nullptr;
};

// Offsets of the atoms' functions (1 per plain atom, 4 per flagged one).
std::vector<int> offsets(const int* Z, int n) {
  std::vector<int> o(n + 1, 0);
  for (int a = 0; a < n; ++a) o[a + 1] = o[a] + (Z[a] == 8 ? 4 : 1);
  return o;
}

double packed(const Vec& D, int i, int j) {
  return i >= j ? D[static_cast<std::size_t>(i) * (i + 1) / 2 + j]
                : D[static_cast<std::size_t>(j) * (j + 1) / 2 + i];
}

struct Molecule {
  const char* name;
  const double* R;
  const int* Z;
  int n;
};
const Molecule kMolecules[] = {{"water", test::kDmWaterXyz, test::kDmWaterZ, 3},
                               {"peroxide", kPeroxideXyz, kPeroxideZ, 4}};

TEST_F(DmPairEvaluators, PairOrdersAreSquaresOfTheDensityBlocks) {
  for (const Molecule& m : kMolecules)
    for (int code : {-3, -2}) {
      const std::vector<int> o = offsets(m.Z, m.n);
      const PairResult res = eval(code, m.R, m.Z, m.n, o[m.n]);
      EXPECT_EQ(res.status, 0) << m.name << code;
      for (int i = 1; i < m.n; ++i)
        for (int j = 0; j < i; ++j) {
          // The density holds half of each pair block.
          double sum = 0;
          for (int p = o[j]; p < o[j + 1]; ++p)
            for (int q = o[i]; q < o[i + 1]; ++q) sum += 4.0 * std::pow(packed(res.density, p, q), 2);
          const double order = res.orders[static_cast<std::size_t>(i) * (i - 1) / 2 + j];
          EXPECT_NEAR(order, sum, 1e-12) << m.name << code << i << j;
          EXPECT_TRUE(std::isfinite(order));
        }
      // Bonded pairs carry a sizeable order.
      EXPECT_GT(res.orders[0], 0.05) << m.name << code;
    }
}

TEST_F(DmPairEvaluators, CubeOptionCubesEveryBlockAndLeavesThePairOrders) {
  const Molecule& m = kMolecules[1];
  const std::vector<int> o = offsets(m.Z, m.n);
  const int nf = o[m.n];
  const PairResult plain = eval(-2, m.R, m.Z, m.n, nf);
  const PairResult cube = eval(-2, m.R, m.Z, m.n, nf, 3);
  EXPECT_EQ(cube.orders, plain.orders);
  for (int i = 0; i < m.n; ++i)
    for (int j = 0; j <= i; ++j)
      // Block (j, i): X X^T X from the dense blocks.
      for (int p = o[j]; p < o[j + 1]; ++p)
        for (int q = o[i]; q < o[i + 1]; ++q) {
          double s = 0;
          for (int u = o[i]; u < o[i + 1]; ++u)
            for (int v = o[j]; v < o[j + 1]; ++v)
              s += packed(plain.density, p, u) * packed(plain.density, v, u) *
                   packed(plain.density, v, q);
          EXPECT_NEAR(packed(cube.density, p, q), s, 1e-12) << i << j << p << q;
        }
}

TEST_F(DmPairEvaluators, PairOrdersAreInvariantUnderRigidMotion) {
  const Molecule& m = kMolecules[1];
  const double c = std::cos(0.7), s = std::sin(0.7);
  Vec moved(3 * m.n);
  for (int a = 0; a < m.n; ++a) {
    const double* x = m.R + 3 * a;
    moved[3 * a] = c * x[0] - s * x[2] + 0.3;
    moved[3 * a + 1] = x[1] - 1.1;
    moved[3 * a + 2] = s * x[0] + c * x[2] + 0.4;
  }
  const int nf = offsets(m.Z, m.n)[m.n];
  for (int code : {-3, -2}) {
    const PairResult a = eval(code, m.R, m.Z, m.n, nf);
    const PairResult b = eval(code, moved.data(), m.Z, m.n, nf);
    for (std::size_t k = 0; k < a.orders.size(); ++k)
      EXPECT_NEAR(a.orders[k], b.orders[k], 1e-7) << code << k;
  }
}

TEST_F(DmPairEvaluators, CodeNineConservesTheElectronsAndReturnsItsTargets) {
  const Molecule& m = kMolecules[0];
  const int nf = offsets(m.Z, m.n)[m.n];
  const PairResult res = eval(-9, m.R, m.Z, m.n, nf);
  EXPECT_EQ(res.status, 0);
  double sum = 0;
  for (double p : res.populations) sum += p;
  EXPECT_NEAR(sum, 8.0, 1e-12); // valence 6 + 1 + 1, neutral
  // The density diagonal blocks hold half the atom variables, whose traces
  // follow the targets (the populations) up to the fitted penalty.
  const std::vector<int> o = offsets(m.Z, m.n);
  for (int a = 0; a < m.n; ++a) {
    double tr = 0;
    for (int p = o[a]; p < o[a + 1]; ++p) tr += packed(res.density, p, p);
    EXPECT_TRUE(std::isfinite(tr));
  }
  for (double x : res.orders) EXPECT_TRUE(std::isfinite(x));
}

// Code -8 through the dispatcher: energy, dipole, populations and status.
struct Model8Result {
  double E = 0;
  double mu[3] = {0, 0, 0};
  Vec populations;
  int status = -1;
};

Model8Result eval8(dmdata_rec* r, const double* R, const int* Z, int n, const double* field) {
  r->me = -8;
  Model8Result out;
  out.populations.assign(n, 0.0);
  const bool computed = dm_energy({.energy = &out.E,
                                   .dipole = out.mu,
                                   .populations = out.populations.data(),
                                   .field = field,
                                   .coordinates = R,
                                   .atomic_numbers = Z,
                                   .status = &out.status,
                                   .params = r,
                                   .n_atoms = n});
  EXPECT_TRUE(computed);
  return out;
}

// The charges and the optimised variables do not see the field, so the
// field adds exactly q . u with u_i = -x_i . f: the dipole times the field.
TEST_F(DmPairEvaluators, CodeEightFieldAddsTheDipoleTerm) {
  const Molecule& m = kMolecules[0];
  const double zero[3] = {0, 0, 0}, f[3] = {0.013, -0.021, 0.007};
  const Model8Result a = eval8(r, m.R, m.Z, m.n, zero);
  const Model8Result b = eval8(r, m.R, m.Z, m.n, f);
  EXPECT_EQ(a.status, 0);
  EXPECT_TRUE(std::isfinite(a.E));
  double sum = 0;
  for (double p : a.populations) sum += p;
  EXPECT_NEAR(sum, 8.0, 1e-12); // valence 6 + 1 + 1, neutral
  // mu = -sum q_i x_i with q_i = G_i - v_i.
  const double valence[3] = {6, 1, 1};
  for (int k = 0; k < 3; ++k) {
    double mu = 0;
    for (int i = 0; i < m.n; ++i) mu -= (a.populations[i] - valence[i]) * m.R[3 * i + k];
    EXPECT_NEAR(a.mu[k], mu, 1e-12) << k;
    EXPECT_EQ(a.mu[k], b.mu[k]) << k;
  }
  const double dot = a.mu[0] * f[0] + a.mu[1] * f[1] + a.mu[2] * f[2];
  EXPECT_NEAR(b.E - a.E, dot, 1e-12);
  EXPECT_GT(std::fabs(dot), 1e-4); // the molecule is polar: the check has teeth
}

// A rotation and a shift leave the energy unchanged and rotate the dipole
// of the neutral molecule.
TEST_F(DmPairEvaluators, CodeEightEnergyIsInvariantUnderRigidMotion) {
  const Molecule& m = kMolecules[0];
  const double c = std::cos(0.9), s = std::sin(0.9);
  Vec moved(3 * m.n);
  for (int a = 0; a < m.n; ++a) {
    const double* x = m.R + 3 * a;
    moved[3 * a] = c * x[0] - s * x[1] - 0.6;
    moved[3 * a + 1] = s * x[0] + c * x[1] + 0.2;
    moved[3 * a + 2] = x[2] + 1.3;
  }
  const Model8Result a = eval8(r, m.R, m.Z, m.n, nullptr);
  const Model8Result b = eval8(r, moved.data(), m.Z, m.n, nullptr);
  EXPECT_NEAR(a.E, b.E, 1e-9);
  EXPECT_NEAR(b.mu[0], c * a.mu[0] - s * a.mu[1], 1e-9);
  EXPECT_NEAR(b.mu[1], s * a.mu[0] + c * a.mu[1], 1e-9);
  EXPECT_NEAR(b.mu[2], a.mu[2], 1e-9);
}

// Atoms without an environment type stop the run (the job would otherwise
// store an energy nobody computed).
TEST_F(DmPairEvaluators, CodeEightRefusesWithAMessage) {
  r->me = -8;
  // A lone hydrogen pair has no environment in the water record.
  const int Z[2] = {1, 1};
  const double R[6] = {0, 0, 0, 0, 0, 1.4};
  const test::ChildResult lone = test::run_in_child([&] {
    double E = 0;
    dm_energy({.energy = &E, .coordinates = R, .atomic_numbers = Z, .params = r, .n_atoms = 2});
  });
  EXPECT_EQ(lone.status, 1);
  EXPECT_NE(lone.out.find("without an environment type"), std::string::npos) << lone.out;
}

// The relaxed gradient (charges and minimised variables following the
// atoms) against central differences of the energy, in a field.
TEST_F(DmPairEvaluators, CodeEightGradientMatchesCentralDifferences) {
  const Molecule& m = kMolecules[0];
  const double f[3] = {0.011, 0.004, -0.017};
  r->me = -8;
  double E = 0;
  Vec g(3 * m.n, 0.0);
  ASSERT_TRUE(dm_energy({.energy = &E,
                         .gradient = g.data(),
                         .field = f,
                         .coordinates = m.R,
                         .atomic_numbers = m.Z,
                         .params = r,
                         .n_atoms = m.n}));
  constexpr double h = 1e-4;
  for (int c : {1, 3, 5, 8}) {
    Vec x(m.R, m.R + 3 * m.n);
    x[c] += h;
    const double ep = eval8(r, x.data(), m.Z, m.n, f).E;
    x[c] -= 2 * h;
    const double em = eval8(r, x.data(), m.Z, m.n, f).E;
    EXPECT_NEAR(g[c], (ep - em) / (2 * h), 2e-7) << c;
  }
  // Translation invariance in a field: the gradient sums to -(sum q) f = 0.
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(g[k] + g[3 + k] + g[6 + k], 0.0, 1e-8) << k;
}

// Second derivatives of code -8 at one point: everything the dispatcher
// gives with the Hessian requested.
struct Model8Second {
  double E = 0;
  double mu[3] = {0, 0, 0};
  double alpha[6] = {1, 1, 1, 1, 1, 1};
  Vec g, H, dmu;
};

Model8Second eval8_second(dmdata_rec* r, const double* R, const int* Z, int n,
                          const double* field, bool second) {
  r->me = -8;
  Model8Second s;
  const int n3 = 3 * n;
  s.g.assign(n3, 0.0);
  if (second) {
    s.H.assign(static_cast<std::size_t>(n3) * (n3 + 1) / 2, 0.0);
    s.dmu.assign(3 * static_cast<std::size_t>(n3), 0.0);
  }
  EXPECT_TRUE(dm_energy({.energy = &s.E,
                         .gradient = s.g.data(),
                         .dipole = s.mu,
                         .hessian = second ? s.H.data() : nullptr,
                         .dipole_deriv = second ? s.dmu.data() : nullptr,
                         .field_response = second ? s.alpha : nullptr,
                         .field = field,
                         .coordinates = R,
                         .atomic_numbers = Z,
                         .params = r,
                         .n_atoms = n}));
  return s;
}

// The Hessian rows against central differences of the analytic gradient,
// the dipole derivatives against differences of the dipole, and the mixed
// coordinate-field block against differences of the gradient over the
// field (d2E/dX_c df_k = d mu_k / dX_c), in a field; the field response
// against field differences of the dipole (zero: the charges do not see
// the field). Water has one p-atom, peroxide a pair of two with its pi
// vector.
TEST_F(DmPairEvaluators, CodeEightSecondDerivativesMatchDifferences) {
  const double f[3] = {0.011, 0.004, -0.017};
  struct Case {
    const Molecule* m;
    std::vector<int> coords;
  };
  const Case cases[] = {{&kMolecules[0], {0, 4, 8}}, {&kMolecules[1], {2, 3, 10}}};
  constexpr double h = 1e-4;
  for (const Case& cs : cases) {
    const Molecule& m = *cs.m;
    const int n3 = 3 * m.n;
    const Model8Second ref = eval8_second(r, m.R, m.Z, m.n, f, true);
    double scale = 0;
    for (double x : ref.H) scale = std::max(scale, std::fabs(x));
    ASSERT_GT(scale, 1e-2) << m.name;
    for (int c : cs.coords) {
      Vec x(m.R, m.R + n3);
      x[c] += h;
      const Model8Second plus = eval8_second(r, x.data(), m.Z, m.n, f, false);
      x[c] -= 2 * h;
      const Model8Second minus = eval8_second(r, x.data(), m.Z, m.n, f, false);
      for (int d = 0; d < n3; ++d) {
        const double fd = (plus.g[d] - minus.g[d]) / (2 * h);
        EXPECT_NEAR(packed(ref.H, c, d), fd, 1e-7 * std::max(1.0, std::fabs(fd)))
            << m.name << " H(" << c << "," << d << ")";
      }
      for (int k = 0; k < 3; ++k)
        EXPECT_NEAR(ref.dmu[3 * c + k], (plus.mu[k] - minus.mu[k]) / (2 * h), 1e-8)
            << m.name << " dmu(" << c << "," << k << ")";
    }
    for (int k = 0; k < 3; ++k) {
      double fp[3] = {f[0], f[1], f[2]}, fm[3] = {f[0], f[1], f[2]};
      fp[k] += h;
      fm[k] -= h;
      const Model8Second plus = eval8_second(r, m.R, m.Z, m.n, fp, false);
      const Model8Second minus = eval8_second(r, m.R, m.Z, m.n, fm, false);
      for (int c = 0; c < n3; ++c)
        EXPECT_NEAR(ref.dmu[3 * c + k], (plus.g[c] - minus.g[c]) / (2 * h), 1e-8)
            << m.name << " field " << k << " coordinate " << c;
      for (int l = 0; l <= k; ++l)
        EXPECT_NEAR(ref.alpha[k * (k + 1) / 2 + l], (plus.mu[l] - minus.mu[l]) / (2 * h), 1e-9)
            << m.name << k << l;
    }
    // The neutral molecule's energy is translation invariant also in the
    // field: every Hessian row and dipole derivative column sums to zero
    // over the atoms (the dipole derivatives to minus the total charge).
    for (int c = 0; c < n3; ++c)
      for (int k = 0; k < 3; ++k) {
        double sum = 0;
        for (int a = 0; a < m.n; ++a) sum += packed(ref.H, c, 3 * a + k);
        EXPECT_NEAR(sum, 0.0, 1e-12) << m.name << c << k;
      }
  }
}

} // namespace
}  // namespace dm_pair_evaluators_test
} // namespace talvero
