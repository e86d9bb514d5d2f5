// Open-shell SCF of the QM model (theory QM_N3) on water and the OH
// radical with the synthetic H/O set (exchange and pair coupling):
//  - the orbital gradient is half the central difference of the energy
//    under each rotation (unrestricted, restricted open, closed shell);
//  - unrestricted equals restricted for the closed shell (energy, gradient,
//    <S^2> = 0);
//  - stored and direct two-electron terms agree;
//  - the SCF (its distributed sparse builds) gives the energy, gradient
//    and dipole of the dense terms at its final orbitals;
//  - the hybrid [AA|AB] sub-blocks take no part: the set without hybrid
//    records gives the same results;
//  - the closed shell and the unrestricted doublet equal the small-molecule
//    SCF of model 2 on the set without third-order tensors and with the
//    hybrid records off, with and without the spin one-centre tensors (the
//    restricted open doublet too, also with a second set), and with a second
//    function set that of model 3 (the same shell-normalised fold); with the
//    hybrid records on, theory QM differs;
//  - all of these with a second function set as well (s on H, s and p on O,
//    every second-set record);
//  - the nuclear gradient equals central differences of the converged
//    energy, and the dipole the field derivative;
//  - the print values select their reports;
//  - bad counts and mixing indices stop with a message.
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_open/qm_open_model.hpp"
#include "models/qm_open/qm_open_sparse.hpp"
#include "models/qm_open/qm_scf_open.hpp"
#include "models/qm_params/qm_control.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include "finite_difference.hpp"
#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <vector>

namespace talvero {
namespace qm_scf_open_test {

using Vec = std::vector<double>;

const std::vector<int> WATER_Z = {8, 1, 1};
const Vec WATER = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};
const std::vector<int> OH_Z = {8, 1};
const Vec OH = {0.0, 0.0, 0.0, 0.3, 0.2, 1.85};

// The set lives on the memory stack of the current test's runtime.
const qmdata_rec* current_set = nullptr;
const qmdata_rec* model_set() { return current_set; }

const qmdata_rec* second_set() { return test::qm_ho_model3_second_set(); }
std::string without_third_order(const std::string& text) { return test::qm_without_third_order(text); }

qmctrl_rec controls(double conv = 1e-11, int iterations = 200) {
  qmctrl_rec c{};
  qm_scf_option_defaults(&c);
  c.convergence[0] = conv;
  c.iterations[0] = iterations;
  c.direct = 0;
  c.print = 0;
  return c;
}

struct Result {
  double E = 0;
  Vec grad, dipole = Vec(3), C, e;
  std::string out;
};

// start: orbitals to start from (else those of the core matrix).
Result run(const std::vector<int>& z, const Vec& pos, int mult, int restricted, const qmctrl_rec& c,
           const double* field = nullptr, int charge = 0, const Vec* start = nullptr) {
  const int N = static_cast<int>(z.size());
  const qm_open_counts k = qm_open_count(z.data(), model_set(), N, charge, mult, restricted);
  Result r;
  r.grad.assign(3 * static_cast<std::size_t>(N), 0.0);
  const int sets = restricted ? 1 : 2;
  r.C.assign(static_cast<std::size_t>(sets) * k.n * k.n, 0.0);
  r.e.assign(static_cast<std::size_t>(sets) * k.n, 0.0);
  if (start) r.C = *start;
  const double none[3] = {0, 0, 0};
  r.out = test::capture_stdout([&] {
    qm_scf_open(&r.E, r.grad.data(), r.dipole.data(), r.C.data(), r.e.data(), pos.data(), field ? field : none,
                z.data(), model_set(), &c, N, charge, mult, restricted, start ? 1 : 0);
  });
  return r;
}

class QmScfOpen : public ::testing::Test {
 protected:
  void SetUp() override {
    test::init_runtime();
    current_set = test::qm_section_set(test::qm_ho_models().model2);
  }
};

// The orbital gradient against differences of the energy under each
// rotation parameter, at orbitals away from self-consistency.
struct GradientCase {
  const char* name;
  bool oh;
  int mult, restricted, direct;
  bool second = false;
};

TEST_F(QmScfOpen, OrbitalGradientIsHalfTheRotationDerivativeOfTheEnergy) {
  const GradientCase cases[] = {
      {"unrestricted doublet", true, 2, 0, 0},
      {"restricted doublet", true, 2, 1, 1},
      {"closed shell", false, 1, 1, 0},
      {"restricted quartet", true, 4, 1, 0},
      {"second set: unrestricted doublet", true, 2, 0, 0, true},
      {"second set: restricted doublet, direct", true, 2, 1, 1, true},
      {"second set: closed shell", false, 1, 1, 0, true},
  };
  const qmdata_rec* first = current_set;
  const qmdata_rec* both = second_set();
  for (const GradientCase& g : cases) {
    SCOPED_TRACE(g.name);
    current_set = g.second ? both : first;
    const std::vector<int>& z = g.oh ? OH_Z : WATER_Z;
    const Vec& pos = g.oh ? OH : WATER;
    const int N = static_cast<int>(z.size());
    const qm_open_counts k = qm_open_count(z.data(), model_set(), N, 0, g.mult, g.restricted);
    ASSERT_STREQ(qm_open_count_fault(k, g.mult), "");
    ASSERT_GT(k.n_rot, 0);
    ASSERT_EQ(k.n2 > 0, g.second);
    qm_open_model m;
    qm_open_setup(m, pos.data(), nullptr, z.data(), model_set(), N, k, g.direct);
    qm_open_store_tensors(m);
    const int n = k.n, sets = g.restricted ? 1 : 2;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    Vec C(sets * nn), e(static_cast<std::size_t>(sets) * n);
    Vec A(m.H);
    eig_sym(A.data(), C.data(), e.data(), n);
    if (sets == 2) std::copy(C.begin(), C.begin() + static_cast<std::ptrdiff_t>(nn), C.begin() + static_cast<std::ptrdiff_t>(nn));
    // A random rotation away from the core orbitals (the two spin sets
    // differently).
    Vec t = test::random_values(static_cast<std::size_t>(k.n_rot), 7, -0.3, 0.3);
    qm_open_rotate(k, C.data(), t.data());
    qm_open_fock f;
    qm_open_build(m, C.data(), f);
    if (g.second) {
      // The fold is on: its mixed density block is not zero.
      double w = 0;
      for (double x : f.W) w = std::max(w, std::abs(x));
      EXPECT_GT(w, 1e-3);
    }
    Vec grad(static_cast<std::size_t>(k.n_rot));
    qm_open_orbital_gradient(k, C.data(), f.F.data(), f.Fs.data(), grad.data());
    const double h = 1e-4;
    double largest = 0;
    for (int r = 0; r < k.n_rot; ++r) {
      double E[2];
      for (int side = 0; side < 2; ++side) {
        Vec Cs(C), step(static_cast<std::size_t>(k.n_rot), 0.0);
        step[static_cast<std::size_t>(r)] = side == 0 ? h : -h;
        qm_open_rotate(k, Cs.data(), step.data());
        qm_open_fock fs;
        qm_open_build(m, Cs.data(), fs);
        E[side] = fs.E;
      }
      const double fd = (E[0] - E[1]) / (2 * h);
      EXPECT_NEAR(2.0 * grad[static_cast<std::size_t>(r)], fd, 2e-7) << "parameter " << r;
      largest = std::max(largest, std::abs(fd));
    }
    EXPECT_GT(largest, 1e-2);  // the test point is far from stationary
  }
}

// The closed shell: unrestricted and restricted orbitals give one energy
// and gradient, <S^2> = 0, and stored and direct terms agree.
TEST_F(QmScfOpen, ClosedShellAgreesUnrestrictedRestrictedStoredAndDirect) {
  const qmdata_rec* sets[] = {current_set, second_set()};
  for (const qmdata_rec* q : sets) {
    SCOPED_TRACE(q == sets[0] ? "first set only" : "second set");
    current_set = q;
    const qmctrl_rec c = controls();
    qmctrl_rec cd = c;
    cd.direct = 1;
    const Result rhf = run(WATER_Z, WATER, 1, 1, c);
    const Result uhf = run(WATER_Z, WATER, 1, 0, c);
    const Result direct = run(WATER_Z, WATER, 1, 1, cd);
    ASSERT_NE(rhf.out.find("converged!"), std::string::npos) << rhf.out;
    ASSERT_NE(uhf.out.find("converged!"), std::string::npos) << uhf.out;
    EXPECT_NE(uhf.out.find(" Spin Squared =   0.000000 ( 0.000000)"), std::string::npos) << uhf.out;
    EXPECT_NE(rhf.out.find(" e: "), std::string::npos) << rhf.out;
    EXPECT_NEAR(uhf.E, rhf.E, 1e-10);
    EXPECT_NEAR(direct.E, rhf.E, 1e-12);
    for (std::size_t x = 0; x < rhf.grad.size(); ++x) {
      EXPECT_NEAR(uhf.grad[x], rhf.grad[x], 1e-8) << x;
      EXPECT_NEAR(direct.grad[x], rhf.grad[x], 1e-12) << x;
    }
    // The printed gmax is the largest norm of an atom's gradient.
    double gmax = 0;
    for (int a = 0; a < 3; ++a)
      gmax = std::max(gmax, std::hypot(rhf.grad[3 * a], rhf.grad[3 * a + 1], rhf.grad[3 * a + 2]));
    char line[64];
    std::snprintf(line, sizeof line, " gmax = %10.8lf\n", gmax);
    EXPECT_NE(rhf.out.find(line), std::string::npos) << rhf.out;
    // Stored and direct terms of the unrestricted doublet.
    const Result us = run(OH_Z, OH, 2, 0, c), ud = run(OH_Z, OH, 2, 0, cd);
    EXPECT_NEAR(ud.E, us.E, 1e-12);
    for (std::size_t x = 0; x < us.grad.size(); ++x) EXPECT_NEAR(ud.grad[x], us.grad[x], 1e-12) << x;
    for (std::size_t x = 0; x < 3; ++x) EXPECT_NEAR(ud.dipole[x], us.dipole[x], 1e-12) << x;
  }
}

// Against theory QM's model 2 (its own trust-region optimiser), which has
// the same energy terms when the set has neither third-order nor spin
// one-centre tensors nor hybrid sub-blocks (which theory QM has and QM_N3
// has not), and with a second set against model 3, whose fold of the
// second set is the same shell-normalised one (model 2 folds without the
// normalisation, and its energy differs): energy, dipole and gradient of
// the closed shell and of the unrestricted doublet.
TEST_F(QmScfOpen, EqualsTheSmallMoleculeScfOfModelsTwoAndThree) {
  const std::string model2 = without_third_order(test::qm_ho_models().model2);
  const qmdata_rec* q2 = test::qm_section_set(test::qm_without_hybrids(model2));
  const qmdata_rec* q3 = test::qm_ho_model3_second_set("m 3 K", 0);
  // The spin density's one-centre term of the "za" records kept.
  const qmdata_rec* qz = test::qm_section_set(
      test::qm_without_hybrids(test::qm_without_records(test::qm_ho_models().model2, {"ha"})));
  const qmdata_rec* qz3 = test::qm_second_set_tensor_set(test::qm_section_with(
      "$end", test::qm_second_set_oxygen_lines() + "$end",
      test::qm_without_hybrids(
          test::qm_second_set_lines(test::qm_without_records(test::qm_ho_models().model3, {"ha"})))));
  const struct {
    const char* name;
    bool oh;
    int mult, restricted;
    const qmdata_rec* q;
    bool same = true;
    int charge = 0;
  } cases[] = {{"model 2: closed shell", false, 1, 1, q2},
               // The unrestricted OH radical of this set has its lowest
               // state off the axial symmetry: a ring of states of one
               // energy and different dipoles. The water cation has none.
               {"model 2: unrestricted doublet (the water cation)", false, 2, 0, q2, true, 1},
               {"model 2 with the spin one-centre term: unrestricted doublet", false, 2, 0, qz, true, 1},
               {"model 2 with the spin one-centre term: restricted open doublet", false, 2, 1, qz, true, 1},
               {"model 2 with the spin one-centre term: closed shell", false, 1, 1, qz},
               // (Its unrestricted cation has two states close by, which the
               // two SCFs reach from their own starts.)
               {"model 3 with a second set and the spin one-centre term: restricted open doublet", false, 2, 1,
                qz3, true, 1},
               {"model 3 with a second set: closed shell", false, 1, 1, q3},
               {"model 3 with a second set: unrestricted doublet", true, 2, 0, q3},
               {"model 2 with a second set (the plain fold): closed shell", false, 1, 1,
                test::qm_ho_model3_second_set("m 2 K", 0), false},
               {"model 2 with the hybrid records on: closed shell", false, 1, 1, test::qm_section_set(model2),
                false}};
  for (const auto& g : cases) {
    SCOPED_TRACE(g.name);
    const qmdata_rec* q = g.q;
    const std::vector<int>& z = g.oh ? OH_Z : WATER_Z;
    const Vec& pos = g.oh ? OH : WATER;
    const int N = static_cast<int>(z.size());
    current_set = q;
    const qmctrl_rec c = controls();
    const Result r = run(z, pos, g.mult, g.restricted, c, nullptr, g.charge);
    ASSERT_NE(r.out.find("converged!"), std::string::npos) << r.out;
    double E2 = 0, d2[3] = {0, 0, 0};
    Vec grad2(3 * static_cast<std::size_t>(N), 0.0), C2(r.C.size()), e2(r.e.size());
    int status = 0;
    qmctrl_rec c2 = c;
    c2.iterations[0] = 64;
    qm_energy_args a;
    a.energy = &E2;
    a.status = &status;
    a.dipole = d2;
    a.gradient = grad2.data();
    a.orbitals_out = C2.data();
    a.orbital_energies = e2.data();
    a.coords = pos.data();
    a.field = nullptr;
    a.z = z.data();
    a.q = q;
    a.ctrl = &c2;
    a.natoms = N;
    a.multiplicity = g.mult;
    a.charge = g.charge;
    a.closed = g.restricted;
    test::capture_stdout([&] { qm_energy(a); });
    ASSERT_EQ(status, 0);
    if (!g.same) {
      EXPECT_GT(std::abs(r.E - E2), 1e-6);
      continue;
    }
    EXPECT_NEAR(r.E, E2, 1e-10);
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(r.dipole[static_cast<std::size_t>(x)], d2[x], 1e-8) << x;
    for (std::size_t x = 0; x < grad2.size(); ++x) EXPECT_NEAR(r.grad[x], grad2[x], 1e-8) << x;
  }
}

// The SCF builds its Fock matrices over the processes' shares of the atom
// pairs (sparse pair tensors, stored or rebuilt); at its final orbitals the
// dense block tensor and pair matrix of the same terms give the same
// energy, dipole and nuclear gradient, with and without a second set and a
// field, stored and direct.
TEST_F(QmScfOpen, ScfEqualsTheDenseTermsAtItsOrbitals) {
  const struct {
    const char* name;
    bool oh;
    int mult, restricted, direct;
    bool second;
    double field[3];
  } cases[] = {{"unrestricted doublet", true, 2, 0, 0, false, {0, 0, 0}},
               {"restricted doublet, direct", true, 2, 1, 1, false, {0, 0, 0}},
               {"closed shell in a field", false, 1, 1, 0, false, {0.01, -0.02, 0.015}},
               {"second set: unrestricted doublet, direct", true, 2, 0, 1, true, {0, 0, 0}},
               {"second set: closed shell in a field", false, 1, 1, 0, true, {0.01, -0.02, 0.015}}};
  const qmdata_rec* first = current_set;
  const qmdata_rec* both = second_set();
  for (const auto& g : cases) {
    SCOPED_TRACE(g.name);
    current_set = g.second ? both : first;
    const std::vector<int>& z = g.oh ? OH_Z : WATER_Z;
    const Vec& pos = g.oh ? OH : WATER;
    const int N = static_cast<int>(z.size());
    qmctrl_rec c = controls();
    c.direct = g.direct;
    const Result r = run(z, pos, g.mult, g.restricted, c, g.field);
    ASSERT_NE(r.out.find("converged!"), std::string::npos) << r.out;
    const qm_open_counts k = qm_open_count(z.data(), model_set(), N, 0, g.mult, g.restricted);
    qm_open_model m;
    qm_open_setup(m, pos.data(), g.field, z.data(), model_set(), N, k, 0);
    qm_open_store_tensors(m);
    qm_open_fock f;
    qm_open_build(m, r.C.data(), f);
    EXPECT_NEAR(r.E, f.E, 1e-10);
    double dipole[3];
    qm_open_dipole(m, f.D.data(), dipole, k.n2 > 0 ? f.W.data() : nullptr);
    for (int x = 0; x < 3; ++x) EXPECT_NEAR(r.dipole[static_cast<std::size_t>(x)], dipole[x], 1e-10) << x;
    Vec grad(3 * static_cast<std::size_t>(N), 0.0);
    qm_open_nuclear_gradient(m, f.D.data(), f.Ds.data(), grad.data(), 3, k.n2 > 0 ? f.W.data() : nullptr,
                             k.n2 > 0 ? f.Ws.data() : nullptr);
    for (std::size_t x = 0; x < grad.size(); ++x) EXPECT_NEAR(r.grad[x], grad[x], 1e-10) << x;
  }
}

// The hybrid records take no part in the model: the set without them runs
// and gives the same energy, gradient and dipole, with and without a
// second set.
TEST_F(QmScfOpen, HybridRecordsTakeNoPart) {
  const qmdata_rec* sets[][2] = {
      {current_set, test::qm_section_set(test::qm_without_records(test::qm_ho_models().model2, {"yb"}))},
      {second_set(), test::qm_ho_model3_second_set("m 3 K", -1)}};
  const qmctrl_rec c = controls();
  for (const auto& pair : sets) {
    SCOPED_TRACE(pair[0] == current_set ? "first set only" : "second set");
    EXPECT_EQ(pair[1]->options.yb_read, 0);
    current_set = pair[0];
    const Result with = run(OH_Z, OH, 2, 0, c);
    current_set = pair[1];
    const Result without = run(OH_Z, OH, 2, 0, c);
    ASSERT_NE(without.out.find("converged!"), std::string::npos) << without.out;
    EXPECT_NEAR(without.E, with.E, 1e-12);
    for (std::size_t x = 0; x < with.grad.size(); ++x) EXPECT_NEAR(without.grad[x], with.grad[x], 1e-12) << x;
    for (std::size_t x = 0; x < 3; ++x) EXPECT_NEAR(without.dipole[x], with.dipole[x], 1e-12) << x;
    current_set = sets[0][0];
  }
}

// The nuclear gradient equals central differences of the converged energy
// (a few coordinates), for the unrestricted and the restricted doublet and
// the closed shell in a field; the dipole equals the field derivative.
struct NuclearCase {
  const char* name;
  bool oh;
  int mult, restricted;
  double field[3];
  std::vector<int> coordinates;
  bool second = false, follow = false;
  int charge = 0;
  bool saddle = false;  // the first SCF meets a saddle point and leaves it
};

TEST_F(QmScfOpen, NuclearGradientAndDipoleMatchDifferences) {
  const NuclearCase cases[] = {
      // The water cation: the OH radical of this set (unrestricted, and
      // restricted through the spin density's one-centre term) has a ring
      // of lowest states off the axial symmetry, whose dipole is no field
      // derivative.
      {"unrestricted doublet", false, 2, 0, {0, 0, 0}, {2, 5}, false, false, 1},
      // Its restricted form has states close by in a field: the displaced
      // runs follow the converged one.
      {"restricted doublet", false, 2, 1, {0, 0, 0}, {0, 4}, false, true, 1},
      {"closed shell in a field", false, 1, 1, {0.01, -0.02, 0.015}, {3, 7}},
      {"second set: unrestricted doublet", true, 2, 0, {0, 0, 0}, {2, 3}, true},
      {"second set: restricted doublet in a field", true, 2, 1, {-0.01, 0.015, 0.02}, {1, 5}, true, true, 0, true},
      {"second set: closed shell in a field", false, 1, 1, {0.01, -0.02, 0.015}, {0, 8}, true},
  };
  const qmctrl_rec c = controls();
  const qmdata_rec* first = current_set;
  const qmdata_rec* both = second_set();
  for (const NuclearCase& g : cases) {
    SCOPED_TRACE(g.name);
    current_set = g.second ? both : first;
    const std::vector<int>& z = g.oh ? OH_Z : WATER_Z;
    const Vec& pos = g.oh ? OH : WATER;
    const Result r0 = run(z, pos, g.mult, g.restricted, c, g.field, g.charge);
    ASSERT_NE(r0.out.find("converged!"), std::string::npos) << r0.out;
    // follow: the displaced runs start from the converged orbitals, so
    // that they stay on its state (from the core orbitals this doublet's
    // SCF first meets a saddle point of the orbital rotations, which its
    // stability test leaves for the minimum below).
    if (g.saddle) {
      EXPECT_NE(r0.out.find(" lowest orbital Hessian eigenvalue"), std::string::npos) << r0.out;
    }
    auto energy = [&](const Vec& at, const double* f) {
      return run(z, at, g.mult, g.restricted, c, f, g.charge, g.follow ? &r0.C : nullptr).E;
    };
    const double h = 1e-4;
    for (int x : g.coordinates) {
      Vec p = pos, q = pos;
      p[static_cast<std::size_t>(x)] += h;
      q[static_cast<std::size_t>(x)] -= h;
      const double fd = (energy(p, g.field) - energy(q, g.field)) / (2 * h);
      EXPECT_NEAR(r0.grad[static_cast<std::size_t>(x)], fd, 1e-6) << "coordinate " << x;
    }
    // Five-point differences in the field: the open shells' large third
    // field derivatives leave 2e-6 in the two-point ones.
    for (int d = 0; d < 3; ++d) {
      const double fd = test::central_difference(
          [&](double t) {
            double f[3] = {g.field[0], g.field[1], g.field[2]};
            f[d] += t;
            return energy(pos, f);
          },
          0.0, 1e-4);
      EXPECT_NEAR(r0.dipole[static_cast<std::size_t>(d)], fd, 1e-6) << "component " << d;
    }
  }
}

// Pass control: iterations 0 runs one pass (its energy line ends the SCF,
// no x value); the start mixing with amix 0.5 exchanges the highest
// occupied and the lowest empty orbital before the first pass; without
// rotations the SCF converges on pass 0.
TEST_F(QmScfOpen, OnePassAtZeroIterationsAndTheHalfTurnMixing) {
  qmctrl_rec c = controls(1e-11, 0);
  const Result one = run(WATER_Z, WATER, 1, 1, c);
  EXPECT_NE(one.out.find("it= 0: E="), std::string::npos) << one.out;
  EXPECT_EQ(one.out.find("it= 1:"), std::string::npos) << one.out;
  EXPECT_EQ(one.out.find(" x="), std::string::npos) << one.out;
  EXPECT_NE(one.out.find(" gmax = "), std::string::npos) << one.out;
  // Swapping HOMO and LUMO raises the energy of the one pass above that of
  // the aufbau start.
  c.amix[0] = 0.5;
  const Result swapped = run(WATER_Z, WATER, 1, 1, c);
  EXPECT_GT(swapped.E, one.E + 1e-3);
  // A filled first set (the oxide ion, eight electrons in four functions)
  // has no rotations: converged on pass 0 with g and x zero.
  const Result filled = run({8}, {0.0, 0.0, 0.0}, 1, 0, controls(), nullptr, -2);
  EXPECT_NE(filled.out.find("it= 0: E="), std::string::npos) << filled.out;
  EXPECT_NE(filled.out.find("g=0.0000000000 x=0.0000000000\nconverged!\nit= 1:"), std::string::npos) << filled.out;
}

// The reports the print value selects after the gradient (unrestricted
// doublet): the charge table with spin columns, the orbitals, the density,
// the pair analysis and the density decay; 8 prints the start sums.
TEST_F(QmScfOpen, PrintValuesSelectTheirReports) {
  const struct {
    int print;
    const char* marker;
  } cases[] = {{2, "atom :   charge    spin"}, {3, nullptr}, {4, "D:\n"}, {5, "   1   2   8   1 :"},
               {99, " Dmax(r):"}, {8, " E0a = "}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.print);
    qmctrl_rec ctrl = controls(1e-10, 100);
    ctrl.print = c.print;
    const Result r = run(OH_Z, OH, 2, 0, ctrl);
    // The orbital listing shows the final energies (the highest occupied
    // alpha orbital here).
    char energy[32];
    std::snprintf(energy, sizeof energy, "%.7f", r.e[3]);
    EXPECT_NE(r.out.find(c.marker ? c.marker : energy), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(" gmax = "), std::string::npos) << r.out;
  }
}

// Bad input stops with a message and exit status 1.
TEST_F(QmScfOpen, BadCountsAndMixingIndicesStop) {
  struct Bad {
    const char* name;
    int mult, charge, iterations, ij0;
    double amix;
    const char* text;
  };
  const Bad bad[] = {
      {"parity", 2, 0, 10, 0, 0.0, "parity"},
      {"multiplicity too high", 11, 0, 10, 0, 0.0, "too high"},
      {"too many electrons", 1, -6, 10, 0, 0.0, "more electrons"},
      {"negative iterations", 1, 0, -1, 0, 0.0, "iteration limit"},
      {"mixing index", 1, 0, 10, 7, 0.5, "start mixing"},
  };
  for (const Bad& b : bad) {
    SCOPED_TRACE(b.name);
    const test::ChildResult r = test::run_in_child([&] {
      qmctrl_rec c = controls(1e-8, b.iterations);
      c.amix[0] = b.amix;
      c.ijmix[0] = b.ij0;
      double E = 0, grad[9], dipole[3], C[72], e[12];
      const double none[3] = {0, 0, 0};
      qm_scf_open(&E, grad, dipole, C, e, WATER.data(), none, WATER_Z.data(), model_set(), &c, 3, b.charge, b.mult,
                  1, 0);
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(b.text), std::string::npos) << r.out;
  }
}

TEST_F(QmScfOpen, DistributedGradientWithASecondSetNeedsTheMixedBlocks) {
  // Without the fold's mixed density blocks the gradient of a molecule with
  // a second set stops with a message, for the one- and the two-electron
  // part alike.
  const qmdata_rec* q = test::qm_ho_model3_second_set();
  const qm_open_counts k = qm_open_count(WATER_Z.data(), q, 3, 0, 1, 1);
  ASSERT_GT(k.n2, 0);
  for (int what : {1, 2}) {
    SCOPED_TRACE(what);
    const test::ChildResult r = test::run_in_child([&] {
      qm_open_model m;
      qm_open_setup(m, WATER.data(), nullptr, WATER_Z.data(), q, 3, k, 0);
      const qm_open_sparse_builds builds(WATER.data(), WATER_Z.data(), q, 3, 0);
      std::vector<double> D(static_cast<std::size_t>(k.n) * (k.n + 1) / 2, 0.0), grad(9, 0.0);
      qm_open_sparse_gradient(m, builds, D.data(), nullptr, grad.data(), nullptr, nullptr, what);
    });
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find("QM_N3: the gradient with a second set needs its mixed density blocks"), std::string::npos)
        << r.out;
  }
}

} // namespace qm_scf_open_test
} // namespace talvero
