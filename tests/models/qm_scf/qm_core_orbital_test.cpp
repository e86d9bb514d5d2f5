// Core-orbital model of the QM model: the Fock matrices of the energy at a
// given density are its derivatives (central differences along random
// density changes, closed and open shell, with exchange and pair coupling
// terms); the relaxation density gives the first-order change of the energy
// through the orbitals of the plain core matrix (central differences of a
// perturbed core matrix); the driver's model -1 is that energy at the core
// orbitals; at the converged density of model 2 it is that energy and
// stationary; and degenerate levels are refused.
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_core_matrix.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_reference.hpp"
#include "models/qm_model/qm_setup.hpp"
#include "models/qm_scf/qm_core_orbital.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_pair_coupling.hpp"

#include "qm_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_core_orbital_test {

using Vec = std::vector<double>;

const std::vector<int> Z = {8, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1};
constexpr int N = 3, NB = 6, NP = 21;

std::string core_orbital_set() {
  std::string t = test::qm_section_d(test::QM_HO_SCF_SECTION);
  t = test::qm_section_with("m 1 0 0 0", "m -1 K 0 0 0", t);
  return test::qm_section_with("r0 1 3.2", "r0 1 3.2\nag6 1 0 3.0 2.5\nag6 8 0 2.5 3.0\nag6 8 1 -2.0 2.8", t);
}

// Synthetic second-set data: functions, block starts, mixed core block,
// cross tensor, levels and shell sizes.
struct SecondSet {
  int ns = 0;
  std::vector<int> pattern, shells;
  Vec Hps, cross, levels;
};

struct Model {
  const qmdata_rec* q;
  std::vector<int> pattern = std::vector<int>(2 * N + 1);
  Vec D0 = Vec(NB), H = Vec(NP), Halt = Vec(NP), P = Vec(NP), tensor;
  double E0 = 0;
  explicit Model(const qmdata_rec* set) : q(set) {
    qm_function_layout l;
    l.off1 = pattern.data();
    qm_function_offsets(l, Z.data(), q, N);
    qm_reference_occupations(D0.data(), Z.data(), q, N);
    qm_reference_energy(&E0, POS.data(), Z.data(), q, N, 0);
    qm_build_1e_first(H.data(), POS.data(), Z.data(), q, N, 0);
    qm_build_1e_plain(Halt.data(), POS.data(), Z.data(), q, N);
    qm_pair_coupling_matrix(P.data(), POS.data(), Z.data(), q, N);
    std::int64_t s1 = 0, s2 = 0;
    qm_block_tensor_sizes(&s1, &s2, pattern.data(), N, 2);
    tensor.assign(static_cast<std::size_t>(s1), 0.0);
    qm_build_block_tensor(tensor.data(), POS.data(), Z.data(), q, N, 1);
  }
  double energy(const Vec& D, const Vec& Ds, bool open, Vec* F = nullptr, Vec* Fs = nullptr,
                const SecondSet* second = nullptr, Vec* X = nullptr) const {
    Vec f(NP), fs(NP), x(second ? static_cast<std::size_t>(NB) * second->ns : 0);
    double e = E0;
    qm_density_energy_args a;
    a.exchange_scale = 1.0;
    a.energy = &e;
    a.F = f.data();
    a.Fs = fs.data();
    a.D = D.data();
    a.Ds = Ds.data();
    a.core = H.data();
    a.coulomb = tensor.data();
    a.pair = P.data();
    a.reference = D0.data();
    a.pattern = pattern.data();
    a.nb = NB;
    a.natoms = N;
    a.exchange = 1;
    a.open = open ? 1 : 0;
    if (second) {
      a.pattern = second->pattern.data();
      a.ns = second->ns;
      a.core_mixed = second->Hps.data();
      a.cross = second->cross.data();
      a.levels = second->levels.data();
      a.shells = second->shells.data();
      a.X = x.data();
    }
    qm_energy_at_density(a);
    if (X) *X = x;
    if (F) *F = f;
    if (Fs) *Fs = fs;
    return e;
  }
};

double ptrace(const Vec& A, const Vec& B) {
  double t = 0;
  for (int i = 0, at = 0; i < NB; ++i)
    for (int j = 0; j <= i; ++j, ++at) t += (i == j ? 1.0 : 2.0) * A[at] * B[at];
  return t;
}

Vec axpy(const Vec& x, const Vec& d, double t) {
  Vec out(x);
  for (std::size_t k = 0; k < x.size(); ++k) out[k] += t * d[k];
  return out;
}

class QmCoreOrbital : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmCoreOrbital, FockMatricesAreTheDensityDerivatives) {
  const Model m(test::qm_section_set(core_orbital_set()));
  double largest_pair = 0;
  for (double x : m.P) largest_pair = std::max(largest_pair, std::fabs(x));
  ASSERT_GT(largest_pair, 1e-6);
  for (int open = 0; open <= 1; ++open) {
    SCOPED_TRACE(open);
    const Vec D = axpy(Vec(NP, 0.0), test::random_vec(NP, 61u), 0.4);
    const Vec Ds = open ? axpy(Vec(NP, 0.0), test::random_vec(NP, 62u), 0.3) : Vec(NP, 0.0);
    const Vec dD = test::random_vec(NP, 63u), dS = open ? test::random_vec(NP, 64u) : Vec(NP, 0.0);
    Vec F, Fs;
    m.energy(D, Ds, open, &F, &Fs);
    const double t = 1e-4;
    const double ep = m.energy(axpy(D, dD, t), axpy(Ds, dS, t), open);
    const double em = m.energy(axpy(D, dD, -t), axpy(Ds, dS, -t), open);
    EXPECT_NEAR((ep - em) / (2 * t), ptrace(F, dD) + ptrace(Fs, dS), 1e-8);
  }
}

// The second set folded in by the normalised denominator terms: F and Fs
// stay the density derivatives, and the mixed core block's derivative is
// 2 X (two second-set functions on the oxygen, one on the first hydrogen).
TEST_F(QmCoreOrbital, SecondSetFoldKeepsTheDerivatives) {
  const Model m(test::qm_section_set(core_orbital_set()));
  SecondSet s2;
  s2.ns = 3;
  s2.pattern = m.pattern;
  s2.pattern[N + 1] = NB + 2;
  s2.pattern[N + 2] = NB + 3;
  s2.pattern[2 * N] = NB + 3;
  const std::size_t nm = static_cast<std::size_t>(NB) * s2.ns;
  s2.Hps = axpy(Vec(nm, 0.0), test::random_vec(nm, 71u), 0.3);
  const std::size_t nc = static_cast<std::size_t>(qm_cross_tensor_size(s2.pattern.data(), N));
  ASSERT_GT(nc, 0u);
  s2.cross = axpy(Vec(nc, 0.0), test::random_vec(nc, 72u), 0.05);
  for (int i = 0; i < NB; ++i) s2.levels.push_back(-0.9 + 0.1 * i);
  s2.levels.insert(s2.levels.end(), {1.0, 1.3, 1.7});
  s2.shells.assign(static_cast<std::size_t>(qm_shell_sizes(nullptr, Z.data(), m.q, N)) + 1, 0);
  qm_shell_sizes(s2.shells.data(), Z.data(), m.q, N);
  for (int open = 0; open <= 1; ++open) {
    SCOPED_TRACE(open);
    const Vec D = axpy(Vec(NP, 0.0), test::random_vec(NP, 61u), 0.4);
    const Vec Ds = open ? axpy(Vec(NP, 0.0), test::random_vec(NP, 62u), 0.3) : Vec(NP, 0.0);
    const Vec dD = test::random_vec(NP, 63u), dS = open ? test::random_vec(NP, 64u) : Vec(NP, 0.0);
    Vec F, Fs, X;
    const double e = m.energy(D, Ds, open, &F, &Fs, &s2, &X);
    EXPECT_GT(std::fabs(e - m.energy(D, Ds, open)), 1e-4);
    const double t = 1e-4;
    const double ep = m.energy(axpy(D, dD, t), axpy(Ds, dS, t), open, nullptr, nullptr, &s2);
    const double em = m.energy(axpy(D, dD, -t), axpy(Ds, dS, -t), open, nullptr, nullptr, &s2);
    EXPECT_NEAR((ep - em) / (2 * t), ptrace(F, dD) + ptrace(Fs, dS), 1e-8);
    const Vec dH = test::random_vec(nm, 73u);
    SecondSet sp = s2, sm = s2;
    sp.Hps = axpy(s2.Hps, dH, t);
    sm.Hps = axpy(s2.Hps, dH, -t);
    double dx = 0;
    for (std::size_t k = 0; k < nm; ++k) dx += 2.0 * X[k] * dH[k];
    const double hp = m.energy(D, Ds, open, nullptr, nullptr, &sp), hm = m.energy(D, Ds, open, nullptr, nullptr, &sm);
    EXPECT_NEAR((hp - hm) / (2 * t), dx, 1e-8);
  }
}

TEST_F(QmCoreOrbital, RelaxationDensityIsTheOrbitalResponse) {
  const Model m(test::qm_section_set(core_orbital_set()));
  const Vec X = test::random_vec(NP, 71u);
  struct Case {
    int na, nb;
  } cases[] = {{4, 4}, {4, 3}, {5, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.na * 10 + c.nb);
    const bool open = c.na != c.nb;
    auto energy_at = [&](double t, Vec* W) {
      Vec C(NB * NB), e(NB), D(NP), Ds(NP), F, Fs;
      const Vec Halt = axpy(m.Halt, X, t);
      qm_core_orbital_densities(D.data(), Ds.data(), Halt.data(), C.data(), e.data(), c.na, c.nb, NB);
      const double E = m.energy(D, Ds, open, &F, &Fs);
      if (W) {
        W->assign(NP, 0.0);
        qm_orbital_relaxation_density(W->data(), F.data(), Fs.data(), C.data(), e.data(), c.na, c.nb, NB);
      }
      return E;
    };
    Vec W;
    energy_at(0.0, &W);
    // Two core levels of each pair lie close (gaps 2e-3 and 1e-2): the
    // central differences are extrapolated in the step (Richardson).
    auto fd = [&](double t) { return (energy_at(t, nullptr) - energy_at(-t, nullptr)) / (2 * t); };
    const double t = 4e-6;
    EXPECT_NEAR((4 * fd(t / 2) - fd(t)) / 3, ptrace(W, X), 2e-8);
  }
  // Degenerate occupied and unoccupied levels are refused.
  const test::ChildResult r = test::run_in_child([] {
    Vec C(4, 0.0), e = {0.5, 0.5}, F(3, 0.1), Fs(3, 0.0), W(3);
    C[0] = C[3] = 1.0;
    qm_orbital_relaxation_density(W.data(), F.data(), Fs.data(), C.data(), e.data(), 1, 1, 2);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("orbital relaxation is undefined"), std::string::npos) << r.out;
}

TEST_F(QmCoreOrbital, DriverModelMinusOne) {
  const qmdata_rec* q = test::qm_section_set(core_orbital_set());
  const Model m(q);
  Vec C(NB * NB), e(NB), D(NP), Ds(NP);
  qm_core_orbital_densities(D.data(), Ds.data(), m.Halt.data(), C.data(), e.data(), 4, 3, NB);
  const double want = m.energy(D, Ds, true);
  double energy = 0, dipole[3] = {9, 9, 9};
  Vec fock(2 * NP), dens(2 * NP);
  qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  qm_energy_args a;
  a.energy = &energy;
  a.dipole = dipole;
  a.fock_out = fock.data();
  a.fock_out_len = NP;
  a.density_out = dens.data();
  a.coords = POS.data();
  a.z = Z.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = N;
  a.charge = 1;
  a.multiplicity = 2;
  a.closed = 0;
  qm_energy(a);
  EXPECT_NEAR(energy, want, 1e-12);
  // The spin densities add up to the electrons; the dipole of the delta density.
  double na = 0, nbeta = 0;
  for (int i = 0; i < NB; ++i) {
    na += dens[static_cast<std::size_t>(i) * (i + 3) / 2];
    nbeta += dens[NP + static_cast<std::size_t>(i) * (i + 3) / 2];
  }
  EXPECT_NEAR(na, 4.0, 1e-12);
  EXPECT_NEAR(nbeta, 3.0, 1e-12);
  EXPECT_NE(dipole[0], 9.0);
  // The model has no second derivatives: a clear stop, never zeros.
  Vec hess(45);
  a.hessian = hess.data();
  const test::ChildResult r = test::run_in_child([&] { qm_energy(a); });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("the core-orbital model gives no Hessian"),
            std::string::npos)
      << r.out;
}

// The energy at a given density at the converged closed-shell density of
// model 2 (a set without third-order terms, where the two functionals are
// the same): the same energy, and its Fock matrix commutes with the
// density (the energy is stationary there).
TEST_F(QmCoreOrbital, EnergyAtTheConvergedDensityIsStationary) {
  std::string text = test::qm_section_with("m -1 K 0 0 0", "m 2 K 0 0 0", core_orbital_set());
  for (std::size_t at = text.find("\nha "); at != std::string::npos; at = text.find("\nha "))
    text.erase(at + 1, text.find('\n', at + 1) - at);
  const qmdata_rec* q = test::qm_section_set(text);
  ASSERT_EQ(q->options.ha_read, 0);
  double energy = 0;
  int status = -1;
  Vec fock(NP), dens(NP);
  qmctrl_rec ctrl;
  qm_scf_option_defaults(&ctrl);
  ctrl.convergence[0] = 1e-10;
  qm_energy_args a;
  a.energy = &energy;
  a.status = &status;
  a.fock_out = fock.data();
  a.fock_out_len = NP;
  a.density_out = dens.data();
  a.coords = POS.data();
  a.z = Z.data();
  a.q = q;
  a.ctrl = &ctrl;
  a.natoms = N;
  qm_energy(a);
  ASSERT_EQ(status, 0);
  const Model m(q);
  Vec D(NP), F;
  for (int k = 0; k < NP; ++k) D[k] = 2 * dens[k];
  EXPECT_NEAR(m.energy(D, Vec(NP, 0.0), false, &F), energy, 1e-10);
  auto at = [](const Vec& P, int i, int j) { return P[static_cast<std::size_t>(std::max(i, j)) * (std::max(i, j) + 1) / 2 + std::min(i, j)]; };
  double worst = 0;
  for (int i = 0; i < NB; ++i)
    for (int j = 0; j < NB; ++j) {
      double c = 0;
      for (int k = 0; k < NB; ++k) c += at(F, i, k) * at(D, k, j) - at(D, i, k) * at(F, k, j);
      worst = std::max(worst, std::fabs(c));
    }
  EXPECT_LT(worst, 1e-8);
}

} // namespace qm_core_orbital_test
} // namespace talvero
