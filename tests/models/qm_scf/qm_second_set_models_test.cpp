// The self-consistent models of the QM model with a second function set
// (s on H, s and p on O; synthetic one- and two-electron second-set
// records): the nuclear gradients of models 1, 2, 3 and -1 against central
// differences of the energy (closed shells, model 1's unrestricted form
// and the cation doublet of model 2); the unrestricted form with equal
// spins equal to the restricted one for models 2 and 3 (model 1's
// restricted solution is a saddle point of its unrestricted energy on this
// set, which reaches a lower, spin-polarised solution; at the restricted
// orbitals it has the restricted energy and no gradient);
// model 1's Fock matrix projected onto the primary set with the occupied
// levels; model 1's Hessian, dipole derivatives and polarizability against
// central differences of its analytic gradient and dipole (the driver's
// finite-difference check: closed shell, unrestricted with equal spins and
// unrestricted doublet; closed shell on a water trimer);
// the DIIS SCF over both sets against model 1's optimiser; model 4 as the
// primary SCF plus the printed second-order energy, and the correction's
// derivatives through the builds of both sets.
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_kernels/qm_onecentre_tensors.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_orbital_optimiser.hpp"
#include "models/qm_scf/qm_second_order.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "finite_difference.hpp"
#include "jacobi_eigen.hpp"
#include "mm_driver_fixtures.hpp"
#include "qm_sections.hpp"
#include "qm_set2_sections.hpp"
#include "qm_fd_check.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace qm_second_set_models_test {

using Vec = std::vector<double>;

const std::vector<int> Z = {8, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};
constexpr int N = 3;

const qmdata_rec* model_set(const char* model_line) { return test::qm_second_set_ho_set(model_line); }

struct Result {
  double energy = 0;
  int status = -1;
  Vec gradient, orbitals, energies, fock;
};

// fock: the Fock output over the primary set.
Result run(const qmdata_rec* q, const Vec& pos, bool gradient, int mult = 1, int closed = 1, int print = 0,
           bool fock = false) {
  const int charge = mult == 2 ? 1 : 0;
  Result r;
  const int nb = qm_count_functions(Z.data(), q, N);
  r.gradient.assign(gradient ? 3 * N : 0, 0.0);
  r.orbitals.assign(2 * static_cast<std::size_t>(nb) * nb, 0.0);
  r.energies.assign(2 * static_cast<std::size_t>(nb), 0.0);
  static qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = 1e-11;
  ctrl.iterations[0] = 64;
  qm_energy_args a;
  a.energy = &r.energy;
  a.status = &r.status;
  a.gradient = gradient ? r.gradient.data() : nullptr;
  a.orbitals_out = r.orbitals.data();
  a.orbital_energies = r.energies.data();
  if (fock) {
    r.fock.assign(static_cast<std::size_t>(nb) * (nb + 1), 0.0);
    a.fock_out = r.fock.data();
    a.fock_out_len = static_cast<long long>(nb) * (nb + 1) / 2;
  }
  a.coords = pos.data();
  a.z = Z.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = N;
  a.charge = charge;
  a.multiplicity = mult;
  a.closed = closed;
  a.iterate = 1;
  a.print = print;
  qm_energy(a);
  return r;
}

// The model matrices over both sets: block starts, core matrix, reference
// occupations (zero on the second set), block tensor and one-centre tensors.
struct BothSets {
  std::vector<int> pattern;
  int natoms = N, nb = 0, n = 0;
  Vec H, D0, tensor, onecentre;
  explicit BothSets(const qmdata_rec* q, const std::vector<int>& z = Z, const Vec& pos = POS)
      : pattern(test::qm_block_starts(q, z)), natoms(static_cast<int>(z.size())) {
    nb = pattern[natoms];
    n = pattern[2 * natoms];
    H.assign(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
    D0.assign(static_cast<std::size_t>(n), 0.0);
    qm_build_1e_matrix(H.data(), pos.data(), z.data(), q, natoms, 0);
    qm_reference_occupations(D0.data(), z.data(), q, natoms);
    std::int64_t s1 = 0, s2 = 0, o1 = 0, o2 = 0;
    qm_block_tensor_sizes(&s1, &s2, pattern.data(), natoms, 2);
    tensor.assign(static_cast<std::size_t>(s1 + s2), 0.0);
    qm_build_block_tensors(tensor.data(), pos.data(), z.data(), q, natoms, 2, 1);
    qm_onecentre_tensor_sizes(&o1, &o2, pattern.data(), natoms);
    onecentre.assign(static_cast<std::size_t>(o1 + o2), 0.0);
    qm_onecentre_tensors_first(onecentre.data(), pos.data(), z.data(), q, natoms);
    qm_onecentre_tensors_mixed(onecentre.data() + o1, pos.data(), z.data(), q, natoms);
  }
};

class QmSecondSetModels : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmSecondSetModels, GradientsAgainstCentralDifferences) {
  struct Case {
    const char* model;
    int mult, closed;
  };
  for (const Case c : {Case{"m 1 K 0 0 0", 1, 1}, Case{"m 1 K 0 0 0", 1, 0}, Case{"m 2 K 0 0 0", 1, 1},
                       Case{"m 3 K 0 0 0", 1, 1}, Case{"m 2 K 0 0 0", 2, 1}, Case{"m -1 K 0 0 0", 1, 1}}) {
    SCOPED_TRACE(testing::Message() << c.model << " multiplicity " << c.mult << " closed " << c.closed);
    const qmdata_rec* q = model_set(c.model);
    const Result r = run(q, POS, true, c.mult, c.closed);
    if (c.model[2] != '-') {
      EXPECT_EQ(r.status, 0);
    }
    // Two coordinates of different atoms, five-point differences.
    for (int k : {1, 6}) {
      const double h = 1e-3;
      auto e = [&](double t) {
        Vec p = POS;
        p[static_cast<std::size_t>(k)] += t;
        return run(q, p, false, c.mult, c.closed).energy;
      };
      const double d = (8.0 * (e(h) - e(-h)) - (e(2 * h) - e(-2 * h))) / (12.0 * h);
      EXPECT_NEAR(r.gradient[static_cast<std::size_t>(k)], d, 1e-7);
    }
  }
}

TEST_F(QmSecondSetModels, UnrestrictedWithEqualSpinsIsRestricted) {
  for (const char* model : {"m 2 K 0 0 0", "m 3 K 0 0 0"}) {
    SCOPED_TRACE(model);
    const qmdata_rec* q = model_set(model);
    const Result r = run(q, POS, false, 1, 1), u = run(q, POS, false, 1, 0);
    EXPECT_EQ(u.status, 0);
    EXPECT_NEAR(u.energy, r.energy, 1e-10);
  }
}

// Model 1's orbital optimiser over the orbital space of b (exchange on,
// four electrons of each spin) from the orbitals C, which it replaces by
// its own; outer 0 evaluates the energy at C. spin: the spin density out.
// stability 0 switches the optimiser's stability test off; na, nb: the
// electrons of each spin.
double optimise(const BothSets& b, Vec& C, int restricted, int outer, int& status, Vec* spin = nullptr,
                int stability = 1, int na = 4, int nb = 4) {
  const int n = b.n;
  const std::size_t np = static_cast<std::size_t>(n) * (n + 1) / 2;
  Vec e(2 * static_cast<std::size_t>(n)), F(np), f(np), h(np), m(np);
  double energy = 0;
  qm_optimiser_args o;
  o.energy = &energy;
  o.orbitals = C.data();
  o.orbital_energies = e.data();
  o.F = F.data();
  o.f = f.data();
  o.h = h.data();
  o.m = m.data();
  o.core = b.H.data();
  o.coulomb = b.tensor.data();
  o.onecentre = b.onecentre.data();
  o.reference = b.D0.data();
  o.pattern = b.pattern.data();
  o.status = &status;
  o.na = na;
  o.nb = nb;
  o.n = n;
  o.natoms = b.natoms;
  o.storage = 1;
  o.exchange = 1;
  o.restricted = restricted;
  o.outer = outer;
  o.tolerance = 1e-11;
  o.stability = stability;
  qm_orbital_optimiser(o);
  if (spin) *spin = m;
  return energy;
}

// The restricted solution of model 1 from the eigenvectors of H, its
// orbitals copied to the beta set (2 n x n values).
double restricted_solution(const BothSets& b, Vec& C) {
  const std::size_t nn = static_cast<std::size_t>(b.n) * b.n;
  C.assign(2 * nn, 0.0);
  Vec A(b.H), e(static_cast<std::size_t>(b.n));
  eig_jacobi(A.data(), C.data(), e.data(), b.n, 0);
  int status = -1;
  const double er = optimise(b, C, 1, 64, status);
  EXPECT_EQ(status, 0);
  std::copy(C.begin(), C.begin() + static_cast<std::ptrdiff_t>(nn), C.begin() + static_cast<std::ptrdiff_t>(nn));
  return er;
}

// Model 1 over both sets: the unrestricted form evaluated at the converged
// restricted orbitals (both spins) has the restricted energy and no
// gradient.
TEST_F(QmSecondSetModels, ModelOneUnrestrictedAtTheRestrictedOrbitals) {
  const BothSets b(model_set("m 1 K 0 0 0"));
  Vec C;
  const double er = restricted_solution(b, C);
  int status = -1;
  const double eu = optimise(b, C, 0, 0, status);
  EXPECT_NEAR(eu, er, 1e-10);
  EXPECT_EQ(optimise(b, C, 0, 4, status), eu);
  EXPECT_EQ(status, 0);
}

// Linear OH (the doublet, model 1 over both sets) from the eigenvectors of
// H: the symmetric start keeps the sigma and pi classes apart, so without
// the stability test the optimiser converges to a state that is stationary
// by symmetry alone (the hole in the wrong class): a rotation of one
// orbital pair lowers it quadratically. With the test it goes on to a state
// far below, which no rotation of one orbital pair of either spin lowers.
TEST_F(QmSecondSetModels, StabilityTestLeavesAStateStationaryBySymmetryAlone) {
  const std::vector<int> z = {8, 1};
  const BothSets b(model_set("m 1 K 0 0 0"), z, Vec{0.0, 0.0, 0.0, 0.0, 0.0, 1.85});
  const int n = b.n;
  const std::size_t nn = static_cast<std::size_t>(n) * n;
  Vec C(2 * nn, 0.0), A(b.H), e(static_cast<std::size_t>(n));
  eig_jacobi(A.data(), C.data(), e.data(), n, 0);
  std::copy(C.begin(), C.begin() + static_cast<std::ptrdiff_t>(nn), C.begin() + static_cast<std::ptrdiff_t>(nn));
  int status = -1;
  Vec Cs = C, Cm = C;
  const double es = optimise(b, Cs, 0, 64, status, nullptr, 0, 4, 3);
  EXPECT_EQ(status, 0);
  const double em = optimise(b, Cm, 0, 64, status, nullptr, 1, 4, 3);
  EXPECT_EQ(status, 0);
  EXPECT_LT(em, es - 1e-3);
  // The lowest eigenvalue of the energy's second differences over the
  // rotations of occupied-virtual orbital pairs of both spins.
  auto lowest_curvature = [&](const Vec& X) {
    struct Pair {
      int sp, i, a;
    };
    std::vector<Pair> pairs;
    for (int sp = 0; sp < 2; ++sp)
      for (int i = 0; i < (sp == 0 ? 4 : 3); ++i)
        for (int a = sp == 0 ? 4 : 3; a < n; ++a) pairs.push_back({sp, i, a});
    const int L = static_cast<int>(pairs.size());
    const double t = 1e-3;
    auto energy = [&](int p, double tp, int q, double tq) {
      Vec Y = X;
      for (const auto& [k, th] : {std::pair{p, tp}, std::pair{q, tq}}) {
        if (k < 0) continue;
        double* u = Y.data() + pairs[k].sp * nn + static_cast<std::size_t>(pairs[k].i) * n;
        double* v = Y.data() + pairs[k].sp * nn + static_cast<std::size_t>(pairs[k].a) * n;
        for (int x = 0; x < n; ++x) {
          const double uv = u[x], vv = v[x];
          u[x] = std::cos(th) * uv - std::sin(th) * vv;
          v[x] = std::cos(th) * vv + std::sin(th) * uv;
        }
      }
      int st = 0;
      return optimise(b, Y, 0, 0, st, nullptr, 0, 4, 3);
    };
    const double e0 = energy(-1, 0, -1, 0);
    Vec Hfd(static_cast<std::size_t>(L) * L);
    for (int p = 0; p < L; ++p)
      for (int q = 0; q <= p; ++q) {
        const double h = p == q ? (energy(p, t, -1, 0) + energy(p, -t, -1, 0) - 2.0 * e0) / (t * t)
                                : (energy(p, t, q, t) - energy(p, t, q, -t) - energy(p, -t, q, t) +
                                   energy(p, -t, q, -t)) / (4.0 * t * t);
        Hfd[static_cast<std::size_t>(p) * L + q] = Hfd[static_cast<std::size_t>(q) * L + p] = h;
      }
    Vec w;
    test::jacobi_eigen(Hfd, L, w);
    return w[0];
  };
  EXPECT_LT(lowest_curvature(Cs), -1e-3);
  EXPECT_GT(lowest_curvature(Cm), -1e-5);
}

// Why model 1's unrestricted form with equal spins goes below the
// restricted energy on this set: the restricted solution is a saddle point
// of the unrestricted energy. Rotating occupied orbital i into virtual a by
// +t in the alpha and -t in the beta set (a spin density, the total density
// unchanged to first order) lowers the energy as -c t^2 for some pair (the
// spin-flip block of the orbital Hessian has a negative eigenvalue), while
// the same rotation in both sets raises it; the unrestricted optimiser
// started there descends to a spin-polarised solution far below. Without
// the second set every such rotation raises the energy and the optimiser
// returns to the restricted solution.
TEST_F(QmSecondSetModels, ModelOneRestrictedIsASaddleOnlyWithTheSecondSet) {
  for (const bool second : {true, false}) {
    SCOPED_TRACE(second ? "with the second set" : "first set only");
    const qmdata_rec* q =
        second ? model_set("m 1 K 0 0 0")
               : test::qm_section_set(test::qm_section_with("m 1 0 0 0", "m 1 K 0 0 0", test::QM_HO_SCF_SECTION));
    const BothSets b(q);
    const int n = b.n;
    const std::size_t nn = static_cast<std::size_t>(n) * n;
    Vec C;
    const double er = restricted_solution(b, C);
    // Orbital i of the spin set turned by t towards orbital a.
    auto rotated = [&](int i, int a, double ta, double tb) {
      Vec X = C;
      for (int sp = 0; sp < 2; ++sp) {
        const double t = sp == 0 ? ta : tb;
        double* p = X.data() + sp * nn + static_cast<std::size_t>(i) * n;
        double* r = X.data() + sp * nn + static_cast<std::size_t>(a) * n;
        for (int x = 0; x < n; ++x) {
          const double pv = p[x], rv = r[x];
          p[x] = std::cos(t) * pv - std::sin(t) * rv;
          r[x] = std::cos(t) * rv + std::sin(t) * pv;
        }
      }
      return X;
    };
    int status = -1;
    auto energy_at = [&](Vec X) { return optimise(b, X, 0, 0, status) - er; };
    const double t = 0.02;
    double lowest = 1e9;
    int li = -1, la = -1;
    for (int i = 0; i < 4; ++i)
      for (int a = 4; a < n; ++a) {
        const double d = energy_at(rotated(i, a, t, -t));
        if (d < lowest) {
          lowest = d;
          li = i;
          la = a;
        }
      }
    Vec X = rotated(li, la, 0.05, -0.05), m;
    const double eu = optimise(b, X, 0, 64, status, &m);
    EXPECT_EQ(status, 0);
    double spin = 0.0;
    for (double v : m) spin = std::max(spin, std::fabs(v));
    if (second) {
      EXPECT_LT(lowest, -1e-5);
      // Quadratic in t: a stationary point with negative curvature.
      EXPECT_NEAR(energy_at(rotated(li, la, 0.5 * t, -0.5 * t)) / lowest, 0.25, 0.01);
      EXPECT_GT(energy_at(rotated(li, la, t, t)), 0.0);
      EXPECT_LT(eu, er - 0.1);
      EXPECT_GT(spin, 0.1);
    } else {
      EXPECT_GT(lowest, 1e-5);
      EXPECT_NEAR(eu, er, 1e-9);
      EXPECT_LT(spin, 1e-6);
    }
  }
}

// Model 1 over both sets: the check's central differences (step 1e-4) of
// the energy and of the analytic gradient and dipole over the nine
// coordinates and the three field components, at zero field and in a
// field (its term in the derivative matrices of both sets' diagonals); the
// unrestricted form with equal spins is on its spin-polarised solution. Shorter bonds than POS,
// where the field response is less harmonic: there the doublet's
// differences with the fixed step already err by 6e-7.
TEST_F(QmSecondSetModels, ModelOneSecondDerivativesMatchDifferences) {
  const qmdata_rec* q = model_set("m 1 K 0 0 0");
  const Vec pos = {0.0, 0.0, 0.0, 1.25, 0.95, 0.05, -1.20, 0.98, -0.1};
  const double field[3] = {0.01, -0.02, 0.005};
  struct Case {
    int charge, mult, closed;
    const double* field;
  };
  for (const Case c : {Case{0, 1, 1, nullptr}, Case{0, 1, 0, nullptr}, Case{1, 2, 0, nullptr},
                       Case{0, 1, 1, field}, Case{1, 2, 0, field}}) {
    SCOPED_TRACE(testing::Message() << "multiplicity " << c.mult << " closed " << c.closed
                                    << (c.field ? " in a field" : ""));
    std::string out;
    const qm_energy_check_result r =
        test::qm_fd_check(out, q, Z, pos, test::qm_fd_check_case{c.charge, c.mult, c.closed, c.field});
    EXPECT_TRUE(r.hessian);
    EXPECT_LT(r.gmax, 1e-6) << out;
    EXPECT_LT(r.hmax, 1e-6) << out;
  }
}

// The same check on a water trimer (closed shell): the pair terms of both
// sets between the oxygens. The doublet cation of the trimer responds so
// anharmonically to the field that the differences with the fixed step err
// by 1e-5 (a quarter of that at half the step, also without the second
// set), so it is left to the monomer above.
TEST_F(QmSecondSetModels, ModelOneSecondDerivativesMatchDifferencesOnATrimer) {
  const qmdata_rec* q = model_set("m 1 K 0 0 0");
  const test::mm_driver_molecule w = test::mm_driver_water_trimer();
  std::string out;
  const qm_energy_check_result r = test::qm_fd_check(out, q, w.z, w.x);
  EXPECT_TRUE(r.hessian);
  EXPECT_LT(r.gmax, 1e-6) << out;
  EXPECT_LT(r.hmax, 1e-6) << out;
}

// Hydrogen peroxide (bohr) over both sets converges to a minimum whose
// lowest virtual level lies below the highest occupied one (the optimiser
// orders the two blocks apart): the response's preconditioner must stay
// positive there, or its conjugate gradients stop unconverged. The check's
// Hessian then equals the differences.
TEST_F(QmSecondSetModels, ModelOneSecondDerivativesWithAVirtualLevelBelowTheHighestOccupied) {
  const qmdata_rec* q = model_set("m 1 K 0 0 0");
  const std::vector<int> z = {8, 8, 1, 1};
  const Vec pos = {0.0, 1.37, -0.12, 0.0, -1.37, -0.12, 1.55, 1.65, 0.95, -1.55, -1.65, 0.95};
  qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = 1e-13;
  ctrl.iterations[0] = 64;
  {
    // The levels come out for the primary set's count: the occupied block,
    // then the lowest virtual ones.
    const int nb = qm_count_functions(z.data(), q, 4);
    Vec e(static_cast<std::size_t>(nb));
    int status = -1;
    double energy = 0.0;
    qm_energy_args r;
    r.energy = &energy;
    r.status = &status;
    r.orbital_energies = e.data();
    r.coords = pos.data();
    r.z = z.data();
    r.q = q;
    r.ctrl = &ctrl;
    r.natoms = 4;
    r.closed = 1;
    test::capture_stdout([&] { qm_energy(r); });
    ASSERT_EQ(status, 0);
    const int no = 7;
    EXPECT_LT(e[no], e[no - 1]);
  }
  std::string out;
  const qm_energy_check_result r = test::qm_fd_check(out, q, z, pos);
  EXPECT_TRUE(r.hessian);
  EXPECT_LT(r.gmax, 1e-6) << out;
  EXPECT_LT(r.hmax, 1e-6) << out;
}

// Model 1's Fock matrix projected onto the primary set keeps the occupied
// levels of the orbitals over both sets.
TEST_F(QmSecondSetModels, ModelOneProjectedFockKeepsTheOccupiedLevels) {
  const qmdata_rec* q = model_set("m 1 K 0 0 0");
  const Result r = run(q, POS, false, 1, 1, 0, true);
  ASSERT_EQ(r.status, 0);
  const int nb = qm_count_functions(Z.data(), q, N);
  Vec A(r.fock.begin(), r.fock.begin() + nb * (nb + 1) / 2), U(static_cast<std::size_t>(nb) * nb), w(static_cast<std::size_t>(nb));
  eig_jacobi(A.data(), U.data(), w.data(), nb, 0);
  for (int k = 0; k < 4; ++k) {
    double best = 1.0;
    for (double x : w) best = std::min(best, std::fabs(x - r.energies[static_cast<std::size_t>(k)]));
    EXPECT_LT(best, 1e-9) << k;
  }
}

// A closed-shell run over the whole orbital space (both sets for model 1
// and the DIIS SCF): driver_mode -4 with four doubly occupied primary
// levels takes the DIIS SCF, started from start (n x n) when given.
struct SpaceResult {
  double energy = 0;
  int status = -1;
  Vec orbitals, fock;
};

SpaceResult run_space(const qmdata_rec* q, int driver_mode, const Vec* start, int iterate) {
  const int nb = qm_count_functions(Z.data(), q, N);
  const int n = test::qm_block_starts(q, Z)[2 * N];
  SpaceResult r;
  r.orbitals.assign(static_cast<std::size_t>(n) * n, 0.0);
  r.fock.assign(static_cast<std::size_t>(n) * (n + 1) / 2, 0.0);
  Vec occ(static_cast<std::size_t>(nb), 0.0), orbitals(static_cast<std::size_t>(nb) * nb), energies(nb);
  for (int i = 0; i < 4; ++i) occ[static_cast<std::size_t>(i)] = 1.0;
  static qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = 1e-11;
  ctrl.iterations[0] = 64;
  qm_energy_args a;
  a.energy = &r.energy;
  a.status = &r.status;
  a.orbitals_out = orbitals.data();
  a.orbital_energies = energies.data();
  a.orbitals_out_all = r.orbitals.data();
  a.start_orbitals_all = start ? start->data() : nullptr;
  a.start_occupations = driver_mode == -4 ? occ.data() : nullptr;
  a.fock_out = r.fock.data();
  a.fock_out_len = static_cast<long long>(r.fock.size());
  a.coords = POS.data();
  a.z = Z.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = N;
  a.driver_mode = driver_mode;
  a.iterate = iterate;
  qm_energy(a);
  return r;
}

// The DIIS SCF over both sets (model 1 without exchange, closed shell: the
// same Coulomb and third-order terms as the orbital optimiser) at the
// optimiser's converged orbitals has its energy and restricted Fock
// matrix; models 2 and 3 take the same DIIS SCF over both sets under driver
// mode -4. (Iterated from the core guess, the plain DIIS does not settle on
// this synthetic set within its 32 iterations.)
TEST_F(QmSecondSetModels, DiisScfOverBothSetsEqualsTheOptimiser) {
  const qmdata_rec* q = model_set("m 1 0 0 0");
  ASSERT_LT(qm_count_functions(Z.data(), q, N), test::qm_block_starts(q, Z)[2 * N]);
  const SpaceResult opt = run_space(q, 0, nullptr, 1);
  ASSERT_EQ(opt.status, 0);
  for (const char* model : {"m 1 0 0 0", "m 2 0 0 0", "m 3 0 0 0"}) {
    SCOPED_TRACE(model);
    const SpaceResult at = run_space(model_set(model), -4, &opt.orbitals, 0);
    EXPECT_EQ(at.status, 0);
    EXPECT_NEAR(at.energy, opt.energy, 1e-10);
    double worst = 0;
    for (std::size_t k = 0; k < opt.fock.size(); ++k) worst = std::max(worst, std::fabs(opt.fock[k] - at.fock[k]));
    EXPECT_LT(worst, 1e-8);
  }
}

// Model 4 is the primary SCF (the same first-set terms without the second
// set) plus the printed second-order energy, added once.
TEST_F(QmSecondSetModels, ModelFourAddsTheSecondOrderEnergy) {
  const qmdata_rec* q4 = model_set("m 4 K 0 0 0");
  const qmdata_rec* q0 = test::qm_section_set(test::qm_section_with("m 1 0 0 0", "m 4 K 0 0 0", test::QM_HO_SCF_SECTION));
  Result r;
  const std::string out = test::capture_stdout([&] { r = run(q4, POS, false, 1, 1, 1); });
  const Result r0 = run(q0, POS, false);
  double eo = 0, es = 1, ev0 = 0, ev1 = 0, e_occ = 0;
  const auto at = out.find(" Eo=");
  ASSERT_NE(at, std::string::npos) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + at, " Eo=%lf Es=%lf", &eo, &es), 2) << out;
  ASSERT_EQ(std::sscanf(out.c_str() + out.find(" eo="), " eo=%lf ev=%lf %lf", &e_occ, &ev0, &ev1), 3) << out;
  EXPECT_EQ(es, 0.0);
  EXPECT_LT(eo, 0.0);
  EXPECT_GT(ev0, e_occ);
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(r.energy, r0.energy + eo, 1e-9);
}

// The correction's coefficient and core derivatives through the model's
// own builds over both sets (closed shell and triplet occupations of the
// primary orbitals of H), by the self-test's differences.
TEST_F(QmSecondSetModels, ModelFourCorrectionDerivatives) {
  const qmdata_rec* q = model_set("m 4 K 0 0 0");
  const BothSets b(q);
  const std::vector<int>& pattern = b.pattern;
  const int nb = b.nb, n = b.n, ns = n - nb;
  ASSERT_GT(ns, 0);
  const Vec &H = b.H, &D0 = b.D0, &tensor = b.tensor, &onecentre = b.onecentre;
  Vec A(H.begin(), H.begin() + nb * (nb + 1) / 2), C(static_cast<std::size_t>(nb) * nb), e(static_cast<std::size_t>(nb));
  eig_jacobi(A.data(), C.data(), e.data(), nb, 0);
  for (const int na : {4, 5}) {
    SCOPED_TRACE(na);
    const std::string out = test::capture_stdout([&] {
      qm_second_order_check(C.data(), H.data(), tensor.data(), onecentre.data(), nullptr, D0.data(), pattern.data(), na,
                            8 - na, nb, ns, N);
    });
    int lines = 0;
    double worst = 0;
    std::istringstream in(out);
    for (std::string line; std::getline(in, line);) {
      int i = 0, j = 0;
      double v = 0, d = 0;
      if (std::sscanf(line.c_str(), "i,j=%d,%d Y=%lf (%lf)", &i, &j, &v, &d) == 4 ||
          std::sscanf(line.c_str(), "i,j=%d,%d D=%lf (%lf)", &i, &j, &v, &d) == 4) {
        ++lines;
        worst = std::max(worst, std::fabs(d));
      }
    }
    EXPECT_EQ(lines, nb * nb + nb * (nb + 1) / 2);
    EXPECT_LT(worst, 1e-4) << out;
    // Five-point differences: the two-point ones above carry O(h^2) errors.
    Vec Y(C.size()), P(H.size()), Q(H.size());
    double e2 = 0;
    qm_second_order_correction(&e2, Y.data(), P.data(), Q.data(), C.data(), H.data(), tensor.data(), onecentre.data(),
                               nullptr, D0.data(), pattern.data(), nullptr, na, 8 - na, nb, ns, N, 0);
    EXPECT_LT(e2, 0.0);
    auto energy = [&](const Vec& Cx, const Vec& Hx) {
      return qm_second_order_energy(Cx.data(), Hx.data(), tensor.data(), onecentre.data(), nullptr, D0.data(),
                                    pattern.data(), na, 8 - na, nb, ns, N);
    };
    double far = 0;
    for (std::size_t k = 0; k < C.size(); k += 5) {
      const double d = test::central_difference([&](double x) { Vec Cx = C; Cx[k] = x; return energy(Cx, H); }, C[k], 3e-4);
      far = std::max(far, std::fabs(d - Y[k]));
    }
    for (int i = 0; i < nb; ++i)
      for (int j = 0; j <= i; j += 2) {
        const std::size_t k = static_cast<std::size_t>(i) * (i + 1) / 2 + j;
        const double d = test::central_difference([&](double x) { Vec Hx = H; Hx[k] = x; return energy(C, Hx); }, H[k], 3e-4);
        far = std::max(far, std::fabs((i == j ? 1.0 : 0.5) * d - P[k]));
      }
    EXPECT_LT(far, 1e-8);
  }
}

} // namespace qm_second_set_models_test
} // namespace talvero
