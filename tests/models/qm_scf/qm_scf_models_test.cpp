// Models 1 and 4 of the QM energy driver through the orbital optimiser: the
// converged closed-shell energy and Fock matrix equal the DIIS SCF's build
// of the same model with integer occupations at those orbitals; the unrestricted form with equal spins equals the
// restricted form; the converged orbitals are stationary (central
// differences of the energy along orbital rotations, restricted open-shell
// and unrestricted); the unrestricted doublet lies below the restricted one;
// without secondary functions model 4 is the same SCF; the refusals; and two
// far neutral waters against the dipole-dipole closed form.
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_orbital_optimiser.hpp"
#include "numeric/linear_algebra/jacobi.hpp"

#include "finite_difference.hpp"
#include "qm_fd_check.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace talvero {
namespace qm_scf_models_test {

using Vec = std::vector<double>;

const std::vector<int> Z_WATER = {8, 1, 1};
const Vec POS_WATER = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};

struct ScfResult {
  double energy = 0;
  int status = -1;
  Vec orbitals, energies, dipole, fock, gradient, polarizability, hessian, dipole_derivs;
};

struct Input {
  int charge = 0, mult = 1, closed = 1, driver_mode = 0, iterate = 1;
  const double* start_occupations = nullptr;
  const double* start_orbitals = nullptr;
  const double* coords = nullptr;  // POS_WATER when null
  const std::vector<int>* z = nullptr;  // Z_WATER when null (with coords)
  const double* field = nullptr;
  bool gradient = false;
  bool polarizability = false;
  bool hessian = false;
  double convergence = 1e-10;
  int print = 0;
};

ScfResult run(const qmdata_rec* q, const Input& in) {
  ScfResult r;
  const std::vector<int>& z = in.z ? *in.z : Z_WATER;
  const int natoms = static_cast<int>(z.size());
  const int n = qm_count_functions(z.data(), q, natoms);
  r.fock.assign(static_cast<std::size_t>(n) * (n + 1), 0.0);
  r.orbitals.assign(2 * static_cast<std::size_t>(n) * n, 0.0);
  r.energies.assign(2 * static_cast<std::size_t>(n), 0.0);
  r.dipole.assign(3, 0.0);
  r.gradient.assign(in.gradient ? 3 * natoms : 0, 0.0);
  static qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = in.convergence;
  ctrl.iterations[0] = 64;
  qm_energy_args a;
  a.energy = &r.energy;
  a.status = &r.status;
  a.dipole = in.driver_mode == 0 ? r.dipole.data() : nullptr;
  a.orbital_energies = r.energies.data();
  a.orbitals_out = r.orbitals.data();
  a.fock_out = r.fock.data();
  a.fock_out_len = static_cast<long long>(n) * (n + 1) / 2;
  a.start_orbitals = in.start_orbitals;
  a.start_occupations = in.start_occupations;
  a.gradient = in.gradient ? r.gradient.data() : nullptr;
  r.polarizability.assign(in.polarizability ? 6 : 0, 0.0);
  r.hessian.assign(in.hessian ? 45 : 0, 0.0);
  r.dipole_derivs.assign(in.hessian ? 27 : 0, 0.0);
  a.hessian = in.hessian ? r.hessian.data() : nullptr;
  a.dipole_derivs = in.hessian ? r.dipole_derivs.data() : nullptr;
  a.polarizability = in.polarizability ? r.polarizability.data() : nullptr;
  a.coords = in.coords ? in.coords : POS_WATER.data();
  a.field = in.field;
  a.z = z.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = natoms;
  a.charge = in.charge;
  a.multiplicity = in.mult;
  a.closed = in.closed;
  a.driver_mode = in.driver_mode;
  a.iterate = in.iterate;
  a.print = in.print;
  qm_energy(a);
  return r;
}

// Columns p and q of one n x n orbital set turned by the angle t.
Vec rotated(const Vec& C, std::size_t set, int n, int p, int q, double t) {
  Vec out = C;
  double* a = out.data() + set * n * n + static_cast<std::size_t>(p) * n;
  double* b = out.data() + set * n * n + static_cast<std::size_t>(q) * n;
  for (int x = 0; x < n; ++x) {
    const double u = a[x], v = b[x];
    a[x] = std::cos(t) * u - std::sin(t) * v;
    b[x] = std::cos(t) * v + std::sin(t) * u;
  }
  return out;
}

class QmScfModels : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

const std::string EXCHANGE = test::qm_section_with("m 1 0 0 0", "m 1 K 0 0 0", test::QM_HO_SCF_SECTION);

TEST_F(QmScfModels, ClosedShellEqualsTheDiisScfAndUnrestrictedEqualsRestricted) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const int n = qm_count_functions(Z_WATER.data(), q, 3);
  ASSERT_EQ(n, 6);
  const ScfResult opt = run(q, Input{});
  EXPECT_EQ(opt.status, 0);
  // The DIIS SCF of the same model with four doubly occupied levels, at the
  // optimiser's orbitals without iterations (from the core guess it wanders
  // between near-degenerate occupations at this geometry): the same energy,
  // and its Fock matrix is the optimiser's restricted one.
  Vec occ(static_cast<std::size_t>(n), 0.0);
  for (int i = 0; i < 4; ++i) occ[static_cast<std::size_t>(i)] = 1.0;
  Input d;
  d.driver_mode = -4;
  d.iterate = 0;
  d.start_occupations = occ.data();
  d.start_orbitals = opt.orbitals.data();
  const ScfResult diis = run(q, d);
  EXPECT_EQ(diis.status, 0);
  EXPECT_NEAR(opt.energy, diis.energy, 1e-10);
  double worst = 0;
  for (std::size_t k = 0; k < opt.fock.size(); ++k) worst = std::max(worst, std::fabs(opt.fock[k] - diis.fock[k]));
  EXPECT_LT(worst, 1e-8);
  // The unrestricted form with equal spins, with the exchange terms on.
  const qmdata_rec* qk = test::qm_section_set(EXCHANGE);
  const ScfResult r = run(qk, Input{});
  Input u;
  u.closed = 0;
  const ScfResult ur = run(qk, u);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(ur.status, 0);
  EXPECT_NEAR(ur.energy, r.energy, 1e-10);
  EXPECT_GT(std::fabs(r.energy - opt.energy), 1e-4);  // the exchange term counts
  for (int c = 0; c < 3; ++c) EXPECT_NEAR(ur.dipole[c], r.dipole[c], 1e-7);
}

TEST_F(QmScfModels, ConvergedOrbitalsAreStationary) {
  const qmdata_rec* q = test::qm_section_set(EXCHANGE);
  const int n = 6;
  const double t = 1e-3;
  // Doublet cation: restricted open-shell (4 doubly... 3 doubly, 1 singly
  // occupied) and unrestricted.
  double e_restricted = 0, e_unrestricted = 0;
  for (int closed = 1; closed >= 0; --closed) {
    SCOPED_TRACE(closed);
    Input in;
    in.charge = 1;
    in.mult = 2;
    in.closed = closed;
    const ScfResult c = run(q, in);
    ASSERT_EQ(c.status, 0);
    (closed ? e_restricted : e_unrestricted) = c.energy;
    // Rotation pairs (virtual-like, occupied-like) of each block.
    struct Pair {
      std::size_t set;
      int p, q;
    };
    const std::vector<Pair> pairs = closed ? std::vector<Pair>{{0, 3, 2}, {0, 4, 1}, {0, 5, 3}}
                                           : std::vector<Pair>{{0, 4, 3}, {0, 5, 0}, {1, 3, 2}, {1, 4, 0}};
    for (const Pair& pr : pairs) {
      Input e;
      e.charge = 1;
      e.mult = 2;
      e.closed = closed;
      e.iterate = 0;
      const Vec plus = rotated(c.orbitals, pr.set, n, pr.p, pr.q, t);
      const Vec minus = rotated(c.orbitals, pr.set, n, pr.p, pr.q, -t);
      e.start_orbitals = plus.data();
      const double ep = run(q, e).energy;
      e.start_orbitals = minus.data();
      const double em = run(q, e).energy;
      e.start_orbitals = c.orbitals.data();
      const double e0 = run(q, e).energy;
      EXPECT_NEAR(e0, c.energy, 1e-12);
      EXPECT_LT(std::fabs(ep - em) / (2 * t), 1e-6);   // no first-order change
      EXPECT_GT(ep + em - 2 * e0, 0.0);                // a minimum along the rotation
    }
  }
  EXPECT_LT(e_unrestricted, e_restricted + 1e-12);
}

TEST_F(QmScfModels, ModelFourWithoutSecondarySetAndRefusals) {
  const qmdata_rec* q1 = test::qm_section_set(EXCHANGE);
  const qmdata_rec* q4 = test::qm_section_set(test::qm_section_with("m 1 K 0 0 0", "m 4 K 0 0 0", EXCHANGE));
  const ScfResult r1 = run(q1, Input{});
  const ScfResult r4 = run(q4, Input{});
  EXPECT_EQ(r4.status, 0);
  EXPECT_NEAR(r4.energy, r1.energy, 1e-10);
  // The field acts on model 4 as on model 1.
  const double field[3] = {0.01, -0.02, 0.015};
  Input in_field;
  in_field.field = field;
  const double e1f = run(q1, in_field).energy, e4f = run(q4, in_field).energy;
  EXPECT_GT(std::fabs(e1f - r1.energy), 1e-4);
  EXPECT_NEAR(e4f, e1f, 1e-10);
  // A gradient of model 4 is refused, never returned as zeros.
  const int natoms = 3;
  double energy = 0;
  Vec grad(9, 0.0);
  qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  qm_energy_args a;
  a.energy = &energy;
  a.gradient = grad.data();
  a.coords = POS_WATER.data();
  a.z = Z_WATER.data();
  a.q = q4;
  a.ctrl = &ctrl;
  a.natoms = natoms;
  auto refused = [](auto body, const char* message) {
    const test::ChildResult r = test::run_in_child(body);
    EXPECT_EQ(r.status, 1) << r.out;
    EXPECT_NE(r.out.find(message), std::string::npos) << r.out;
  };
  refused([&] { qm_energy(a); }, "model 4 gives energies only");
  // Second derivatives of the core-orbital model are refused.
  qm_energy_args b = a;
  b.q = test::qm_section_set(
      test::qm_section_with("m 1 0 0 0", "m -1 K 0 0 0", test::qm_section_d(test::QM_HO_SCF_SECTION)));
  Vec hess(45, 0.0);
  b.gradient = nullptr;
  b.hessian = hess.data();
  refused([&] { qm_energy(b); }, "the core-orbital model gives no Hessian");
  // Without exchange this set's SCF minimum has a virtual level below the
  // highest occupied one: the response still converges (its preconditioner
  // is shifted there) and the Hessian is the energy's. The fixed step of the
  // check leaves a truncation error growing as its square (hmax 1.3e-6,
  // 5.4e-6 and 2.2e-5 at steps 5e-5, 1e-4 and 2e-4), while a missing
  // response term errs by tenths.
  {
    std::string out;
    const qm_energy_check_result r =
        test::qm_fd_check(out, test::qm_section_set(test::QM_HO_SCF_SECTION), Z_WATER, POS_WATER);
    EXPECT_TRUE(r.hessian);
    EXPECT_LT(r.gmax, 1e-6) << out;
    EXPECT_LT(r.hmax, 1e-5) << out;
  }
  // The restricted form refuses more beta than alpha electrons.
  qm_optimiser_args o;
  Vec C(4, 0.0), e(2), F(3), f(3), h(3), m(3), H(3, 0.0), D0(2, 0.0);
  o.energy = &energy;
  o.orbitals = C.data();
  o.orbital_energies = e.data();
  o.F = F.data();
  o.f = f.data();
  o.h = h.data();
  o.m = m.data();
  o.core = H.data();
  o.reference = D0.data();
  o.n = 2;
  o.na = 0;
  o.nb = 1;
  o.restricted = 1;
  refused([&] { qm_orbital_optimiser(o); }, "at least as many alpha as beta");
}

// The closed-shell water of this set converges to a state whose highest
// occupied level lies above both virtual ones. It is a true minimum: the
// Hessian of the energy over the eight rotations, by second differences of
// the energy along pairs of plane rotations, is positive definite, and
// every integer occupation of its canonical orbitals converges back to it.
// Two such waters 200 bohr apart are not a minimum at twice its energy: the
// charge-transfer rotations have the curvature of the level difference,
// the optimiser follows them down to orbitals shared by both molecules,
// each with fractional occupations, where the highest occupied and the
// lowest virtual level meet.
TEST_F(QmScfModels, NonAufbauWaterIsAMinimumAndItsDimerDescendsBelowTwiceIt) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const int n = 6, nd = 4;
  const ScfResult c = run(q, Input{});
  ASSERT_EQ(c.status, 0);
  EXPECT_GT(c.energies[nd - 1], c.energies[nd] + 0.1);
  EXPECT_GT(c.energies[nd - 1], c.energies[nd + 1] + 0.1);
  auto energy_at = [&](const Vec& C) {
    Input e;
    e.iterate = 0;
    e.start_orbitals = C.data();
    return run(q, e).energy;
  };
  struct Pair {
    int p, q;
  };
  std::vector<Pair> pairs;
  for (int v = nd; v < n; ++v)
    for (int d = 0; d < nd; ++d) pairs.push_back({v, d});
  const int L = static_cast<int>(pairs.size());
  const double t = 2e-3, e0 = energy_at(c.orbitals);
  EXPECT_NEAR(e0, c.energy, 1e-12);
  auto turned = [&](int i, double ti, int j, double tj) {
    Vec C = rotated(c.orbitals, 0, n, pairs[i].p, pairs[i].q, ti);
    return j < 0 ? C : rotated(C, 0, n, pairs[j].p, pairs[j].q, tj);
  };
  Vec hess(static_cast<std::size_t>(L) * (L + 1) / 2), U(static_cast<std::size_t>(L) * L), lam(L);
  for (int i = 0, at = 0; i < L; ++i)
    for (int j = 0; j <= i; ++j, ++at)
      hess[at] = i == j ? (energy_at(turned(i, t, -1, 0)) + energy_at(turned(i, -t, -1, 0)) - 2 * e0) / (t * t)
                        : (energy_at(turned(i, t, j, t)) - energy_at(turned(i, t, j, -t)) -
                           energy_at(turned(i, -t, j, t)) + energy_at(turned(i, -t, j, -t))) / (4 * t * t);
  eig_jacobi(hess.data(), U.data(), lam.data(), L, 0);
  EXPECT_GT(lam[0], 0.02);
  for (int mask = 0; mask < (1 << n); ++mask) {
    if (__builtin_popcount(static_cast<unsigned>(mask)) != nd) continue;
    SCOPED_TRACE(mask);
    Vec start;
    for (int pass = 0; pass < 2; ++pass)
      for (int k = 0; k < n; ++k)
        if (((mask >> k) & 1) != pass)
          start.insert(start.end(), c.orbitals.begin() + k * n, c.orbitals.begin() + (k + 1) * n);
    Input in;
    in.start_orbitals = start.data();
    const ScfResult r = run(q, in);
    EXPECT_EQ(r.status, 0);
    EXPECT_NEAR(r.energy, c.energy, 1e-9);
  }
  const std::vector<int> z2 = {8, 1, 1, 8, 1, 1};
  Vec pos2 = POS_WATER;
  for (int k = 0; k < 9; ++k) pos2.push_back(POS_WATER[k] + (k % 3 == 1 ? 200.0 : 0.0));
  Input in2;
  in2.z = &z2;
  in2.coords = pos2.data();
  const ScfResult d = run(q, in2);
  ASSERT_EQ(d.status, 0);
  EXPECT_LT(d.energy, 2 * c.energy - 0.05);
  const double homo = *std::max_element(d.energies.begin(), d.energies.begin() + 2 * nd);
  const double lumo = *std::min_element(d.energies.begin() + 2 * nd, d.energies.begin() + 2 * n);
  EXPECT_LT(std::fabs(homo - lumo), 1e-4);
}

// Models 2 and 3 without secondary functions: the primary SCF with the pair
// coupling terms. Without "ag6" lines they are the SCF of model 1; with them
// the pair terms count, the plain and normalised mixings (nothing to mix)
// agree, and the unrestricted form with equal spins equals the restricted.
TEST_F(QmScfModels, TwoSetModelsWithoutSecondaryFunctions) {
  const std::string m2 = test::qm_section_with("m 1 K 0 0 0", "m 2 K 0 0 0", EXCHANGE);
  const std::string ag6 = test::QM_HO_PAIR_COUPLING;
  const ScfResult r1 = run(test::qm_section_set(EXCHANGE), Input{});
  const ScfResult r2 = run(test::qm_section_set(m2), Input{});
  EXPECT_EQ(r2.status, 0);
  EXPECT_NEAR(r2.energy, r1.energy, 1e-10);
  const qmdata_rec* p2 = test::qm_section_set(test::qm_section_with("r0 1 3.2", ag6, m2));
  const qmdata_rec* p3 =
      test::qm_section_set(test::qm_section_with("r0 1 3.2", ag6, test::qm_section_with("m 2 K", "m 3 K", m2)));
  const ScfResult c2 = run(p2, Input{}), c3 = run(p3, Input{});
  Input u;
  u.closed = 0;
  const ScfResult u2 = run(p2, u);
  EXPECT_EQ(c2.status, 0);
  EXPECT_GT(std::fabs(c2.energy - r1.energy), 1e-4);
  EXPECT_NEAR(c3.energy, c2.energy, 1e-10);
  EXPECT_NEAR(u2.energy, c2.energy, 1e-10);
}

// The analytic nuclear gradient of models 1 to 3 against five-point central
// differences of the converged energy (started from the central orbitals so
// that every displaced point converges to the same state), on three
// coordinates: closed shell, restricted open-shell and unrestricted
// doublets, with the exchange and pair coupling terms on; and the
// core-orbital model -1, whose energy is not stationary in its orbitals;
// and in a uniform field.
// The polarizability (second field derivatives of the energy through the
// orbital response) against central differences of the dipole in a field
// (fields of 1e-4 and 2e-4 au, extrapolated).
TEST_F(QmScfModels, PolarizabilityEqualsFieldDerivativeOfTheDipole) {
  const test::QmHoModels models = test::qm_ho_models();
  const std::string& p2 = models.model2;
  const std::string& p3 = models.model3;
  struct Case {
    const char* name;
    std::string section;
    int charge, mult, closed;
  };
  const Case cases[] = {
      {"model 1 closed shell", EXCHANGE, 0, 1, 1},
      {"model 1 restricted doublet", EXCHANGE, 1, 2, 1},
      {"model 1 unrestricted doublet", EXCHANGE, 1, 2, 0},
      {"model 2 closed shell", p2, 0, 1, 1},
      {"model 3 unrestricted doublet", p3, 1, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qmdata_rec* q = test::qm_section_set(c.section);
    Input in;
    in.charge = c.charge;
    in.mult = c.mult;
    in.closed = c.closed;
    in.polarizability = true;
    in.convergence = 1e-13;
    const ScfResult r = run(q, in);
    ASSERT_EQ(r.status, 0);
    in.polarizability = false;
    in.start_orbitals = r.orbitals.data();
    for (int d = 0; d < 3; ++d) {
      // Central differences of the dipole with one Richardson step.
      auto diff = [&](double h) {
        double fp[3] = {0, 0, 0}, fm[3] = {0, 0, 0};
        fp[d] = h;
        fm[d] = -h;
        in.field = fp;
        const ScfResult p = run(q, in);
        in.field = fm;
        const ScfResult m = run(q, in);
        EXPECT_EQ(p.status, 0);
        EXPECT_EQ(m.status, 0);
        Vec g(3);
        for (int k = 0; k < 3; ++k) g[k] = (p.dipole[k] - m.dipole[k]) / (2 * h);
        return g;
      };
      const Vec g1 = diff(1e-4), g2 = diff(2e-4);
      for (int k = 0; k < 3; ++k) {
        const double fd = (4 * g1[k] - g2[k]) / 3;
        const int hi = std::max(d, k), lo = std::min(d, k);
        EXPECT_NEAR(r.polarizability[hi * (hi + 1) / 2 + lo], fd, 1e-6) << d << " " << k;
      }
    }
  }
}

// Models 1 to 3: the Hessian against central differences of the analytic
// gradient and the dipole derivatives against those of the dipole, along a
// few coordinates, closed and open shells and in a field.
TEST_F(QmScfModels, HessianAndDipoleDerivativesEqualDifferencesOfGradientAndDipole) {
  const test::QmHoModels models = test::qm_ho_models();
  const std::string& p2 = models.model2;
  const std::string& p3 = models.model3;
  struct Case {
    const char* name;
    std::string section;
    int charge, mult, closed;
    const double* field = nullptr;
  };
  const double field[3] = {0.03, -0.02, 0.05};
  const Case cases[] = {
      {"model 1 closed shell", EXCHANGE, 0, 1, 1},
      {"model 1 restricted doublet", EXCHANGE, 1, 2, 1},
      {"model 1 unrestricted doublet in a field", EXCHANGE, 1, 2, 0, field},
      {"model 2 closed shell", p2, 0, 1, 1},
      {"model 3 restricted doublet in a field", p3, 1, 2, 1, field},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qmdata_rec* q = test::qm_section_set(c.section);
    Input in;
    in.charge = c.charge;
    in.mult = c.mult;
    in.closed = c.closed;
    in.field = c.field;
    in.convergence = 1e-13;
    in.hessian = true;
    const ScfResult r = run(q, in);
    ASSERT_EQ(r.status, 0);
    in.hessian = false;
    in.gradient = true;
    in.start_orbitals = r.orbitals.data();
    for (int k : {0, 1, 2, 3, 4, 5, 6, 7, 8}) {
      auto at = [&](double x) {
        Vec pos = POS_WATER;
        pos[static_cast<std::size_t>(k)] = x;
        in.coords = pos.data();
        const ScfResult d = run(q, in);
        EXPECT_EQ(d.status, 0);
        return d;
      };
      const double h = 1e-4, x0 = POS_WATER[static_cast<std::size_t>(k)];
      const ScfResult p = at(x0 + h), m = at(x0 - h);
      for (int j = 0; j < 9; ++j) {
        const double fd = (p.gradient[j] - m.gradient[j]) / (2 * h);
        const int hi = std::max(j, k), lo = std::min(j, k);
        EXPECT_NEAR(r.hessian[hi * (hi + 1) / 2 + lo], fd, 1e-6) << k << " " << j;
      }
      for (int f = 0; f < 3; ++f)
        EXPECT_NEAR(r.dipole_derivs[3 * k + f], (p.dipole[f] - m.dipole[f]) / (2 * h), 1e-6) << k << " " << f;
    }
  }
}

// At a nonzero print level the response prints one progress line per
// perturbation (3N coordinates and 3 field components): a "." per product
// and "*" on convergence; the printing leaves the Hessian as it is.
TEST_F(QmScfModels, ResponseProgressLinesOnePerPerturbation) {
  const qmdata_rec* q = test::qm_section_set(EXCHANGE);
  Input in;
  in.hessian = true;
  const ScfResult quiet = run(q, in);
  ASSERT_EQ(quiet.status, 0);
  in.print = 1;
  ScfResult loud;
  const std::string out = test::capture_stdout([&] { loud = run(q, in); });
  ASSERT_EQ(loud.status, 0);
  EXPECT_EQ(loud.hessian, quiet.hessian);
  int lines = 0;
  std::istringstream text(out);
  for (std::string line; std::getline(text, line);) {
    if (line.empty() || line.find_first_not_of(".*") != std::string::npos) continue;
    ++lines;
    EXPECT_EQ(line.back(), '*') << line;
    EXPECT_EQ(line.find('*'), line.size() - 1) << line;
    EXPECT_GT(line.size(), 1u) << line;
  }
  EXPECT_EQ(lines, 12) << out;
}

TEST_F(QmScfModels, GradientsEqualCentralDifferencesOfTheEnergy) {
  const test::QmHoModels models = test::qm_ho_models();
  const std::string& p2 = models.model2;
  const std::string& p3 = models.model3;
  // The core-orbital model takes its orbitals from the plain core matrix.
  const std::string& core = models.core;
  struct Case {
    const char* name;
    std::string section;
    int charge, mult, closed;
    bool scf;  // iterated (reports a status)
    const double* field = nullptr;
  };
  const double field[3] = {0.03, -0.02, 0.05};
  const Case cases[] = {
      {"model 1 closed shell", EXCHANGE, 0, 1, 1, true},
      {"model 1 restricted doublet", EXCHANGE, 1, 2, 1, true},
      {"model 1 unrestricted doublet", EXCHANGE, 1, 2, 0, true},
      {"model 2 closed shell", p2, 0, 1, 1, true},
      {"model 3 unrestricted doublet", p3, 1, 2, 0, true},
      // Orbitals of the plain core matrix: the orbital relaxation counts.
      {"model -1 closed shell", core, 0, 1, 1, false},
      {"model -1 doublet", core, 1, 2, 0, false},
      // In a uniform field the atoms' charges feel it.
      {"model 1 unrestricted doublet in a field", EXCHANGE, 1, 2, 0, true, field},
      {"model 2 closed shell in a field", p2, 0, 1, 1, true, field},
      {"model -1 doublet in a field", core, 1, 2, 0, false, field},
  };
  const int coords[] = {0, 4, 8};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const qmdata_rec* q = test::qm_section_set(c.section);
    Input in;
    in.charge = c.charge;
    in.mult = c.mult;
    in.closed = c.closed;
    in.field = c.field;
    in.gradient = true;
    const ScfResult r = run(q, in);
    if (c.scf) {
      ASSERT_EQ(r.status, 0);
    }
    double norm = 0;
    for (double g : r.gradient) norm += g * g;
    EXPECT_GT(norm, 1e-4);  // away from a stationary point
    in.gradient = false;
    in.start_orbitals = r.orbitals.data();
    for (int k : coords) {
      const double fd = test::central_difference(
          [&](double x) {
            Vec pos = POS_WATER;
            pos[static_cast<std::size_t>(k)] = x;
            in.coords = pos.data();
            const ScfResult d = run(q, in);
            if (c.scf) {
              EXPECT_EQ(d.status, 0);
            }
            return d.energy;
          },
          POS_WATER[static_cast<std::size_t>(k)], 1e-3);
      EXPECT_NEAR(r.gradient[static_cast<std::size_t>(k)], fd, 1e-6) << "coordinate " << k;
    }
  }
}

// Two neutral waters far apart, each with its own orbitals (the pair's start
// is the fragments' orbitals, occupied first, iterate 0): the difference
// E(pair) - 2 E(water) is the interaction of the two frozen densities. With
// every O-O pair record of the two-electron tensor present (the section
// lacks, among others, (sp|ss): an sp product on the first O with the s
// charge of the second), each water looks neutral to the other's
// multipoles, and the interaction times R^3 is the dipole-dipole closed form
// mu^2 - 3 mu_a^2 of the driver's dipole, for a displacement R along axis a.
// With the section's own records the reader completes the (sp|ss) mirror
// of (ss|sp): the interaction does not depend on the atom order and falls
// off as R^-3 (no charge-dipole term is left).
TEST_F(QmScfModels, FarNeutralFragmentsNeedEveryChargeMultipoleRecord) {
  const std::string base = test::qm_section_with("m 1 0 0 0", "m 2 0 0 0", test::QM_HO_SCF_SECTION);
  const std::string complete = test::qm_section_with("gb 8 8 0 0 0 1 0 1 0",
                                                     R"(gb 8 8 0 1 0 0 1 0 0 a* 0.18 0.0 0.01 0.95
gb 8 8 1 1 0 0 2 0 0 a* 0.2 0.0 0.0 0.95
gb 8 8 1 1 0 1 0 1 0 a* 0.2 0.0 0.0 0.95
gb 8 8 1 1 0 1 2 1 0 a* 0.2 0.0 0.0 0.95
gb 8 8 1 1 0 1 2 1 1 a* 0.2 0.0 0.0 0.95
gb 8 8 0 0 1 1 0 2 0 a* 0.2 0.0 0.0 0.95
gb 8 8 0 1 1 1 1 0 0 a* 0.2 0.0 0.0 0.95
gb 8 8 0 1 1 1 1 2 0 a* 0.2 0.0 0.0 0.95
gb 8 8 0 1 1 1 1 2 1 a* 0.2 0.0 0.0 0.95
gb 8 8 1 1 1 1 0 2 0 a* 0.2 0.0 0.0 0.95
gb 8 8 1 1 1 1 2 0 0 a* 0.2 0.0 0.0 0.95
gb 8 8 1 1 1 1 2 2 0 a* 0.2 0.0 0.0 0.95
gb 8 8 1 1 1 1 2 2 1 a* 0.2 0.0 0.0 0.95
gb 8 8 1 1 1 1 2 2 2 a* 0.2 0.0 0.0 0.95
gb 8 8 0 0 0 1 0 1 0)", base);
  constexpr int nb = 6, n2 = 12;
  for (const std::string* text : {&complete, &base}) {
    const qmdata_rec* q = test::qm_section_set(*text);
    const ScfResult w = run(q, Input{});
    ASSERT_EQ(w.status, 0);
    Vec start(static_cast<std::size_t>(n2) * n2, 0.0);
    int col = 0;
    for (auto [first, last] : {std::pair{0, 4}, std::pair{4, 6}})
      for (int f = 0; f < 2; ++f)
        for (int k = first; k < last; ++k, ++col)
          for (int i = 0; i < nb; ++i)
            start[static_cast<std::size_t>(col * n2 + f * nb + i)] =
                w.orbitals[static_cast<std::size_t>(k * nb + i)];
    // order 1 lists the displaced water first.
    auto interaction = [&](int axis, double R, int order) {
      Vec pos(18);
      for (int f = 0; f < 2; ++f)
        for (int i = 0; i < 9; ++i)
          pos[static_cast<std::size_t>(9 * f + i)] =
              POS_WATER[static_cast<std::size_t>(i)] + (f != order && i % 3 == axis ? R : 0.0);
      const std::vector<int> z = {8, 1, 1, 8, 1, 1};
      Input in;
      in.coords = pos.data();
      in.z = &z;
      in.start_orbitals = start.data();
      in.iterate = 0;
      return run(q, in).energy - 2.0 * w.energy;
    };
    const double mu2 = w.dipole[0] * w.dipole[0] + w.dipole[1] * w.dipole[1] + w.dipole[2] * w.dipole[2];
    if (text == &complete) {
      for (int axis = 0; axis < 3; ++axis) {
        const double mu_a = w.dipole[static_cast<std::size_t>(axis)];
        for (double R : {200.0, 400.0})
          EXPECT_NEAR(interaction(axis, R, 0) * R * R * R, mu2 - 3.0 * mu_a * mu_a, 1e-3 * mu2)
              << "axis " << axis << " R " << R;
      }
      EXPECT_NEAR(interaction(1, 400.0, 1), interaction(1, 400.0, 0), 1e-12);
    } else {
      // No part changes sign with the atom order.
      for (double R : {200.0, 400.0}) EXPECT_NEAR(interaction(1, R, 0), interaction(1, R, 1), 1e-12) << R;
      const double d400 = interaction(1, 400.0, 0) * 400.0 * 400.0 * 400.0;
      EXPECT_GT(std::fabs(d400), 0.1 * mu2);
      EXPECT_NEAR(interaction(1, 200.0, 0) * 200.0 * 200.0 * 200.0, d400, 0.01 * std::fabs(d400));
    }
  }
}

} // namespace qm_scf_models_test
} // namespace talvero
