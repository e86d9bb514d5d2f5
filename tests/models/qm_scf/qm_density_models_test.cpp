// Density and charge models of the QM energy driver: the charge kernel and
// the equilibration response against central differences; the pair term's
// second derivatives against differences of its gradient; the charge-only
// models write the atom values alone; model -36 refuses open shells and
// gives a per-spin density of Na electrons whose atom blocks are idempotent;
// model -32 holds each atom's electrons at the equilibrated count; model
// -16's nuclear gradient (through the block fit and the charge
// equilibration) equals central differences of its energy; the
// electronegativity charges add up to the molecule's charge.
#include "models/qm_large/qm_terms_charge.hpp"
#include "models/qm_large/qm_terms_entry.hpp"
#include "models/qm_model/qm_energy.hpp"
#include "models/qm_model/qm_setup.hpp"

#include "qm_set2_sections.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_density_models_test {

using Vec = std::vector<double>;

const std::vector<int> Z = {8, 1, 1};
const Vec POS = {0.0, 0.0, 0.0, 1.75, 0.55, 0.05, -0.60, 1.70, -0.1};
constexpr int N = 3, NB = 6, NP = 21;

// The plain-core H/O set with the charge-model records: pair cut-offs
// "rb", environment patterns (depth 1: H bonded to one O, O bonded to two
// H), the per-atom "una" values, the kernel records "sdb" and "asdb" and
// the regulariser "sd". Synthetic values.
std::string density_set(int model) {
  std::string t = test::qm_section_d(test::QM_HO_SCF_SECTION);
  t = test::qm_section_with("m 1 0 0 0", "m " + std::to_string(model) + " K 0 0 0", t);
  const std::string lines = "r0 1 3.2\nag6 1 0 3.0 2.5\nag6 8 0 2.5 3.0\nag6 8 1 -2.0 2.8\n"
                            "rb 1 1 1.0\nrb 1 8 2.4\nrb 8 8 1.0\n"
                            "una 1 -0.81 0.8\nuna 8 -3.61 0.6\n"
                            "asdb 1 1.1 0.9\nasdb 8 0.8 1.2\n"
                            "sdb 1 1 a 0.4 0.3 0.0 0.5\nsdb 1 8 a* 0.5 0.4 0.0 0.6\nsdb 8 8 a 0.6 0.2 0.0 0.4\n"
                            "unb 1 1 a 0.4 0 0 1.3\nunb 1 8 b* 0.35 0 0 1.1 0.2\nunb 8 1 a* -0.25 0 0 0.9\n"
                            "unb 8 8 b 0.3 0 0 1.2 0.1\naunb 1 0.8 1.2\naunb 8 1.1 0.9\n"
                            "sd 0.05\n";
  t = test::qm_section_with("r0 1 3.2\n", lines, t);
  t = test::qm_section_with("n 8 1 -1 2 4\n", "n 8 1 -1 2 4\nl 1 2 5\n", t);
  return test::qm_section_with("$end", "k 1 0.95 1\n 8 1 1 0 0\nk 8 6.1 2\n 1 1 1 0 0\n 1 1 1 0 0\n$end", t);
}

std::size_t pk(int i, int j) {
  const int hi = std::max(i, j), lo = std::min(i, j);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Full-matrix inner product of two packed symmetric matrices of order n.
double pdot(const Vec& A, const Vec& B, int n) {
  double t = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) t += (i == j ? 1.0 : 2.0) * A[pk(i, j)] * B[pk(i, j)];
  return t;
}

struct Outputs {
  double energy = 7.0;
  int status = -9;
  Vec gradient, atoms = Vec(N, -5.0), density = Vec(NP, 0.0), bonds = Vec(3, 0.0), fock = Vec(NP, 0.0);
};

qm_energy_args args(const qmdata_rec* q, const Vec& pos, Outputs& r, int charge = 0, int mult = 1) {
  qm_energy_args a;
  a.energy = &r.energy;
  a.status = &r.status;
  a.gradient = r.gradient.empty() ? nullptr : r.gradient.data();
  a.atom_values = r.atoms.data();
  a.density_out = r.density.data();
  a.bond_orders = r.bonds.data();
  a.fock_out = r.fock.data();
  a.fock_out_len = NP;
  a.coords = pos.data();
  a.z = Z.data();
  a.q = q;
  a.natoms = N;
  a.charge = charge;
  a.multiplicity = mult;
  a.closed = 1;
  return a;
}

double model_energy(const qmdata_rec* q, const Vec& pos) {
  Outputs r;
  qm_energy(args(q, pos, r));
  return r.energy;
}

class QmDensityModels : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmDensityModels, ChargeKernelAndEquilibrationResponse) {
  const qmdata_rec* q = test::qm_section_set(density_set(-64));
  Vec L(6);
  qm_pair_charge_kernel(L.data(), POS.data(), Z.data(), q, N);
  for (int i = 0; i < N; ++i) {
    double row = 0;
    for (int j = 0; j < N; ++j) row += L[pk(i, j)];
    EXPECT_NEAR(row, 0.0, 1e-14);
  }
  EXPECT_GT(std::fabs(L[pk(1, 0)]), 1e-3);
  // Gradient of sum_ij L_ij P_ij.
  const Vec P = test::random_vec(6, 5u);
  Vec g(3 * N, 0.0);
  qm_pair_charge_gradient(g.data(), P.data(), POS.data(), Z.data(), q, N);
  for (int x : {0, 4, 8}) {
    Vec p = POS, m = POS, Lp(6), Lm(6);
    p[x] += 1e-5;
    m[x] -= 1e-5;
    qm_pair_charge_kernel(Lp.data(), p.data(), Z.data(), q, N);
    qm_pair_charge_kernel(Lm.data(), m.data(), Z.data(), q, N);
    EXPECT_NEAR((pdot(Lp, P, N) - pdot(Lm, P, N)) / 2e-5, g[x], 1e-8) << x;
  }
  // dE/dL of E = h . counts(L).
  const Vec env = {6.1, 0.95, 0.95}, qa = {0.3, -0.2, -0.2}, sa = {0.6, 0.8, 0.8}, h = {0.7, -0.4, 0.2};
  // A change that keeps every row sum zero (as every kernel does).
  const Vec v = test::random_vec(3, 9u);
  Vec dL(6, 0.0);
  for (int i = 1, k = 0; i < N; ++i)
    for (int j = 0; j < i; ++j, ++k) {
      dL[pk(i, j)] += v[k];
      dL[pk(i, i)] -= v[k];
      dL[pk(j, j)] -= v[k];
    }
  Vec W(6);
  qm_charge_equilibration_response(0.05, W.data(), h.data(), env.data(), qa.data(), sa.data(), L.data(), N);
  auto energy = [&](double t) {
    Vec Lt(L), x(N);
    for (int k = 0; k < 6; ++k) Lt[k] += t * dL[k];
    qm_charge_equilibration(0.05, x.data(), env.data(), qa.data(), sa.data(), Lt.data(), N);
    return h[0] * x[0] + h[1] * x[1] + h[2] * x[2];
  };
  EXPECT_NEAR((energy(1e-5) - energy(-1e-5)) / 2e-5, pdot(W, dL, N), 1e-7);
}

// The pair term's second derivatives by the first atom against central
// differences of its gradient, for a plain record (H-H) and a starred one
// (H-O, per-type scaling); the Hessian is symmetric with trace V'' + 2V'/r,
// and the gradient by the second atom is minus that by the first.
TEST_F(QmDensityModels, PairTermSecondDerivatives) {
  const qmdata_rec* q = test::qm_section_set(density_set(-64));
  const int eh = qm_terms_atom_entry(q, 1, 1), eo = qm_terms_atom_entry(q, 8, 0);
  const double a[3] = {0.3, -0.2, 0.15}, b[3] = {1.9, 0.7, -0.45};
  for (const int eb : {eh, eo}) {
    double hess[6], g[3], gb[3];
    qm_pair_term(hess, a, b, eh, eb, q, 2);
    qm_pair_term(g, a, b, eh, eb, q, 1);
    qm_pair_term(gb, b, a, eb, eh, q, 1);
    ASSERT_GT(std::fabs(g[0]), 1e-4) << eb;
    const int packed[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
    for (int c = 0; c < 3; ++c) {
      EXPECT_NEAR(gb[c], -g[c], 1e-15) << eb;
      double p[3] = {a[0], a[1], a[2]}, m[3] = {a[0], a[1], a[2]}, gp[3], gm[3];
      p[c] += 1e-5;
      m[c] -= 1e-5;
      qm_pair_term(gp, p, b, eh, eb, q, 1);
      qm_pair_term(gm, m, b, eh, eb, q, 1);
      for (int k = 0; k < 3; ++k) EXPECT_NEAR((gp[k] - gm[k]) / 2e-5, hess[packed[c][k]], 1e-8) << eb << c << k;
    }
    // Along the line of the atoms: V'' + 2V'/r from differences of V.
    const double d[3] = {a[0] - b[0], a[1] - b[1], a[2] - b[2]};
    const double r = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]), h = 1e-4;
    auto value = [&](double t) {
      const double at[3] = {b[0] + d[0] * t / r, b[1] + d[1] * t / r, b[2] + d[2] * t / r};
      double v = 0.0;
      qm_pair_term(&v, at, b, eh, eb, q, 0);
      return v;
    };
    const double v1 = (value(r + h) - value(r - h)) / (2 * h);
    const double v2 = (value(r + h) - 2 * value(r) + value(r - h)) / (h * h);
    EXPECT_NEAR(hess[0] + hess[2] + hess[5], v2 + 2 * v1 / r, 1e-5) << eb;
  }
}

TEST_F(QmDensityModels, ChargeModelsWriteTheAtomValuesOnly) {
  Vec qn, du;
  for (int model : {-64, -63}) {
    const qmdata_rec* q = test::qm_section_set(density_set(model));
    Outputs r;
    qm_energy(args(q, POS, r));
    EXPECT_EQ(r.energy, 7.0);
    EXPECT_EQ(r.status, -9);
    EXPECT_EQ(r.density, Vec(NP, 0.0));
    EXPECT_EQ(r.fock, Vec(NP, 0.0));
    (model == -64 ? qn : du) = r.atoms;
  }
  EXPECT_EQ(qn, (Vec{6.1, 0.95, 0.95}));
  // The counts keep the sum of the environment values: the charges add up
  // to the valence electrons (8) minus 8.
  EXPECT_NEAR(du[0] + du[1] + du[2], 8.0 - (6.1 + 0.95 + 0.95), 1e-12);
  EXPECT_GT(std::fabs(du[1] - (1.0 - 0.95)), 1e-4);
  EXPECT_NEAR(du[1], du[2], 0.2);
}

TEST_F(QmDensityModels, FixedCountBlockDensity) {
  const qmdata_rec* q = test::qm_section_set(density_set(-36));
  // An odd electron count stops at once, with a message.
  const test::ChildResult odd = test::run_in_child([&] {
    Outputs r;
    qm_energy(args(q, POS, r, 1, 2));
  });
  EXPECT_EQ(odd.status, 1);
  EXPECT_NE(odd.out.find("density model -36 needs a closed shell"), std::string::npos) << odd.out;
  Outputs r;
  qm_energy(args(q, POS, r));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.energy, 7.0);
  double tr = 0;
  for (int i = 0; i < NB; ++i) tr += r.density[pk(i, i)];
  EXPECT_NEAR(tr, 4.0, 1e-10);
  // Every atom block of D D - D vanishes (the blocks are O 0-3, H 4, H 5).
  const int off[4] = {0, 4, 5, 6};
  double worst = 0;
  for (int b = 0; b < 3; ++b)
    for (int i = off[b]; i < off[b + 1]; ++i)
      for (int j = off[b]; j < off[b + 1]; ++j) {
        double s = -r.density[pk(i, j)];
        for (int k = 0; k < NB; ++k) s += r.density[pk(i, k)] * r.density[pk(k, j)];
        worst = std::max(worst, std::fabs(s));
      }
  EXPECT_LT(worst, 1e-8);
}

TEST_F(QmDensityModels, ChargeConstrainedBlockDensity) {
  const qmdata_rec* q = test::qm_section_set(density_set(-32));
  Outputs r;
  qm_energy(args(q, POS, r));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.energy, 7.0);
  // Each atom holds its equilibrated electrons, half per spin: (valence -
  // charge) / 2.
  const double valence[3] = {6.0, 1.0, 1.0};
  const int off[4] = {0, 4, 5, 6};
  for (int b = 0; b < 3; ++b) {
    double tr = 0;
    for (int i = off[b]; i < off[b + 1]; ++i) tr += r.density[pk(i, i)];
    EXPECT_NEAR(tr, 0.5 * (valence[b] - r.atoms[b]), 1e-9) << b;
  }
}

TEST_F(QmDensityModels, BlockEnergyModelGradient) {
  const qmdata_rec* q = test::qm_section_set(density_set(-16));
  Outputs r;
  r.gradient.assign(3 * N, 0.0);
  qm_energy(args(q, POS, r));
  ASSERT_EQ(r.status, 0);
  EXPECT_NE(r.energy, 7.0);
  double sum[3] = {0, 0, 0};
  for (int i = 0; i < N; ++i)
    for (int c = 0; c < 3; ++c) sum[c] += r.gradient[3 * i + c];
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-9);
  for (int x : {0, 3, 7}) {
    const double h = 1e-4;
    Vec p = POS, m = POS;
    p[x] += h;
    m[x] -= h;
    EXPECT_NEAR((model_energy(q, p) - model_energy(q, m)) / (2 * h), r.gradient[x], 1e-6) << x;
  }
}

TEST_F(QmDensityModels, ElectronegativityChargesAddUpToTheCharge) {
  for (int model : {-128, -2}) {
    const qmdata_rec* q = test::qm_section_set(density_set(model));
    Outputs r;
    qm_energy(args(q, POS, r, 1, 2));
    EXPECT_EQ(r.energy, 7.0);
    EXPECT_NEAR(r.atoms[0] + r.atoms[1] + r.atoms[2], 1.0, 1e-12) << model;
  }
}

// Model -1 returns its orbitals (those of the plain core matrix, for both
// spins of an open shell): orthonormal columns with ascending energies, so
// no stale start is left behind.
TEST_F(QmDensityModels, CoreOrbitalModelReturnsItsOrbitals) {
  const qmdata_rec* q = test::qm_section_set(density_set(-1));
  Outputs r;
  Vec C(2 * NB * NB, 9.0), e(2 * NB, 9.0);
  qm_energy_args a = args(q, POS, r, 1, 2);
  a.closed = 0;
  a.density_out = nullptr;
  a.fock_out = nullptr;
  a.fock_out_len = 0;
  a.orbitals_out = C.data();
  a.orbital_energies = e.data();
  qm_energy(a);
  for (int s = 0; s < 2; ++s) {
    for (int i = 0; i < NB; ++i)
      for (int j = 0; j < NB; ++j) {
        double d = 0;
        for (int k = 0; k < NB; ++k) d += C[s * NB * NB + i * NB + k] * C[s * NB * NB + j * NB + k];
        EXPECT_NEAR(d, i == j ? 1.0 : 0.0, 1e-12);
      }
    for (int i = 1; i < NB; ++i) EXPECT_LE(e[s * NB + i - 1], e[s * NB + i]);
  }
}

// Driver mode -5 takes the atom terms for one atom only (mode 0), the
// pair terms for two atoms (mode -1) and only the three-centre terms for
// more (mode -2): the atom energy "ea" and level "fa" move the first, the
// pair record "eb" the second, none of them the third.
TEST_F(QmDensityModels, ReferenceModeByAtomCount) {
  const std::string base = test::qm_section_with("m 0 0 0 0", "m 1 0 0 0");
  struct Edit {
    const char *from, *to;
  } edits[] = {{"ea 1 -0.45", "ea 1 -0.55"}, {"fa 1 0 -0.5", "fa 1 0 -0.6"}, {"eb 1 1 a* 0.3", "eb 1 1 a* 0.35"}};
  const Vec pos = {0.0, 0.0, 0.0, 1.4, 0.3, 0.1, -0.5, 1.6, 0.2};
  auto energy = [&](const std::string& text, int n) {
    const qmdata_rec* q = test::qm_section_set(text);
    const std::vector<int> z(static_cast<std::size_t>(n), 1);
    double e = 0;
    Vec fock(6, 0.0);
    qm_energy_args a;
    a.energy = &e;
    a.fock_out = fock.data();
    a.fock_out_len = 1;
    a.coords = pos.data();
    a.z = z.data();
    a.q = q;
    a.natoms = n;
    a.multiplicity = n % 2 == 0 ? 1 : 2;
    a.closed = 0;
    a.driver_mode = -5;
    qm_energy(a);
    EXPECT_EQ(fock[1], 0.0);  // only the first fock_out_len values
    return e;
  };
  const bool moves[3][3] = {{true, true, false}, {false, false, true}, {false, false, false}};
  for (int n = 1; n <= 3; ++n) {
    const double e0 = energy(base, n);
    for (int k = 0; k < 3; ++k) {
      const double e1 = energy(test::qm_section_with(edits[k].from, edits[k].to, base), n);
      EXPECT_EQ(std::fabs(e1 - e0) > 1e-6, moves[n - 1][k]) << n << " " << edits[k].from;
    }
  }
}

// The reference mode with a second function set: its one-electron blocks
// join the matrix written to fock_out, while the energy, which holds only
// the first-set levels, is that of the same set without the second set.
TEST_F(QmDensityModels, ReferenceModeWithASecondSet) {
  const std::string first = test::qm_section_with("m 0 0 0 0", "m 1 0 0 0");
  const std::string both = test::qm_set2_section(first);
  const Vec pos = {0.0, 0.0, 0.0, 1.4, 0.9, 0.1};
  const std::vector<int> z = {6, 1};
  auto run = [&](const std::string& text, int nf) {
    const qmdata_rec* q = test::qm_section_set(text);
    Vec out(static_cast<std::size_t>(nf) * (nf + 1) / 2 + 1, 9.0);
    double e = 0;
    qm_energy_args a;
    a.energy = &e;
    a.fock_out = out.data();
    a.fock_out_len = static_cast<long long>(out.size()) - 1;
    a.coords = pos.data();
    a.z = z.data();
    a.q = q;
    a.natoms = 2;
    a.multiplicity = 2;
    a.closed = 0;
    a.driver_mode = -5;
    qm_energy(a);
    out.back() = e;
    return out;
  };
  const Vec one = run(first, 5), two = run(both, 10);
  EXPECT_NEAR(two.back(), one.back(), 1e-13 * std::fabs(one.back()));
  for (std::size_t k = 0; k + 1 < one.size(); ++k) EXPECT_EQ(two[k], one[k]) << k;
  // Mode -1 for two atoms: no levels, but the pair and field terms of the
  // second set are there.
  double second = 0;
  for (std::size_t k = one.size() - 1; k + 1 < two.size(); ++k) second += std::fabs(two[k]);
  EXPECT_GT(second, 1e-2);
}

} // namespace qm_density_models_test
} // namespace talvero
