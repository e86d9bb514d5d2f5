// The MM and MM_1 drivers: the MM gradient against central differences of
// its energy; MM and MM_1 alike once the MM_1-only fields are neutral, and
// apart when any of them is switched on; the MM_1 gradient, Hessian, dipole
// derivatives and polarisability against differences of energies,
// gradients and dipoles by coordinates and field, kind by kind.
#include "models/mm/mm_drivers.hpp"

#include "models/record_names.hpp"
#include "molecule/molecule_record.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include "mm_driver_fixtures.hpp"
#include "mm_term_fixtures.hpp"
#include "molecules.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero::mm_drivers_test {
namespace {

using test::mm_driver_molecule;

class MmDrivers : public ::testing::Test {
protected:
  static void SetUpTestSuite() { test::init_runtime(32, 8); }
};

struct mm1_result {
  double E = 0.0;
  std::vector<double> g, dipole, H, dx, pol;
};

mm1_result run_mm1(mmdata_rec* r, const mm_driver_molecule& m, const std::vector<double>& x,
                   const double* field, bool second) {
  const std::size_t n3 = x.size();
  mm1_result o;
  o.g.assign(n3, 0.0);
  o.dipole.assign(3, 0.0);
  mm_driver_mm1_io io;
  io.energy = &o.E;
  io.gradient = o.g.data();
  io.dipole = o.dipole.data();
  io.field = field;
  if (second) {
    o.H.assign(n3 * (n3 + 1) / 2, 0.0);
    o.dx.assign(3 * n3, 0.0);
    o.pol.assign(6, 0.0);
    io.hessian = o.H.data();
    io.dipole_x = o.dx.data();
    io.polarisability = o.pol.data();
  }
  mm_driver_mm1(io, m.view(x.data()), r);
  return o;
}

void run_mm(mmdata_rec* r, const mm_driver_molecule& m, const std::vector<double>& x, double* E,
            std::vector<double>* g, std::vector<double>* dipole = nullptr) {
  std::vector<double> gg(x.size()), d(3);
  mm_driver_mm(E, d.data(), gg.data(), m.view(x.data()), r);
  if (g) *g = gg;
  if (dipole) *dipole = d;
}

TEST_F(MmDrivers, MmGradientMatchesCentralDifferencesOfTheEnergy) {
  test::mm_record rec(test::mm_driver_params());
  ASSERT_NE(rec.r, nullptr);
  const mm_driver_molecule m = test::mm_driver_methanol_water();
  double E = 0.0;
  std::vector<double> g;
  run_mm(rec.r, m, m.x, &E, &g);
  double size = 0.0;
  for (double v : g) size += std::fabs(v);
  EXPECT_GT(size, 1e-3);
  // A coordinate of every element, both molecules.
  for (int k : {0, 4, 5, 8, 19, 23}) {
    std::vector<double> x = m.x;
    double Ep = 0.0, Em = 0.0;
    x[k] += 1e-4;
    run_mm(rec.r, m, x, &Ep, nullptr);
    x[k] -= 2e-4;
    run_mm(rec.r, m, x, &Em, nullptr);
    EXPECT_NEAR(g[k], (Ep - Em) / 2e-4, 1e-6) << "coordinate " << k;
  }
}

TEST_F(MmDrivers, MmAndMm1AgreeOnlyWhileTheMm1OnlyFieldsAreNeutral) {
  const mm_driver_molecule m = test::mm_driver_methanol_water();
  {
    test::mm_record rec(test::mm_driver_params());
    ASSERT_NE(rec.r, nullptr);
    double E = 0.0;
    std::vector<double> g, d;
    run_mm(rec.r, m, m.x, &E, &g, &d);
    const mm1_result o = run_mm1(rec.r, m, m.x, nullptr, false);
    EXPECT_NEAR(o.E, E, 1e-10 * (1 + std::fabs(E)));
    for (std::size_t k = 0; k < g.size(); ++k) EXPECT_NEAR(o.g[k], g[k], 1e-10) << k;
    for (int c = 0; c < 3; ++c) EXPECT_NEAR(o.dipole[c], d[c], 1e-10) << c;
  }
  // Each kind whose MM_1 entry reads more fields moves the MM_1 energy off
  // the MM one when those fields are on (the environment kinds need the
  // ranks Lt of "pa").
  for (const char* kinds : {"qa", "eb sb", "fb pa tb", "qb", "ql pa tb", "sb", "tb pa", "pb"}) {
    SCOPED_TRACE(kinds);
    test::mm_record rec(test::mm_driver_params(kinds));
    ASSERT_NE(rec.r, nullptr);
    double E = 0.0;
    run_mm(rec.r, m, m.x, &E, nullptr);
    const mm1_result o = run_mm1(rec.r, m, m.x, nullptr, false);
    EXPECT_GT(std::fabs(o.E - E), 1e-7);
  }
}

// Differences of the MM_1 energy, gradient and dipole by the coordinates
// and the field components against the gradient, the Hessian, the dipole
// derivatives and the polarisability.
void expect_mm1_derivatives(mmdata_rec* r, const mm_driver_molecule& m) {
  const int n3 = 3 * m.n();
  std::vector<double> x = m.x, f = {0.01, -0.02, 0.015};
  const mm1_result o = run_mm1(r, m, x, f.data(), true);
  const mm1_result plain = run_mm1(r, m, x, f.data(), false);
  EXPECT_NEAR(plain.E, o.E, 1e-12 * (1 + std::fabs(o.E)));
  for (int k = 0; k < n3; ++k) EXPECT_NEAR(plain.g[k], o.g[k], 1e-11) << k;
  const double h = 1e-4;
  double gmax = 0.0, hmax = 0.0;
  for (int k = 0; k < n3 + 3; ++k) {
    double* v = k < n3 ? &x[k] : &f[k - n3];
    const double keep = *v;
    *v = keep + h;
    const mm1_result p = run_mm1(r, m, x, f.data(), false);
    *v = keep - h;
    const mm1_result q = run_mm1(r, m, x, f.data(), false);
    *v = keep;
    const double dE = (p.E - q.E) / (2 * h);
    gmax = std::max(gmax, std::fabs(dE - (k < n3 ? o.g[k] : o.dipole[k - n3])));
    for (int j = 0; j < n3 + 3; ++j) {
      const double dg = j < n3 ? (p.g[j] - q.g[j]) / (2 * h)
                               : (p.dipole[j - n3] - q.dipole[j - n3]) / (2 * h);
      double a;
      if (k < n3 && j < n3)
        a = test::packed_at(o.H, k, j);
      else if (k < n3)
        a = o.dx[3 * k + (j - n3)];
      else if (j < n3)
        a = o.dx[3 * j + (k - n3)];
      else
        a = test::packed_at(o.pol, k - n3, j - n3);
      EXPECT_NEAR(a, dg, 2e-6) << "row " << k << " column " << j;
      hmax = std::max(hmax, std::fabs(a - dg));
    }
  }
  EXPECT_LT(gmax, 1e-6);
  EXPECT_LT(hmax, 2e-6);
}

TEST_F(MmDrivers, Mm1SecondDerivativesAndFieldResponseMatchDifferences) {
  const mm_driver_molecule m = test::mm_driver_methanol_water();
  // The common set, then one group of MM_1-only fields at a time, then all.
  for (const char* kinds : {"", "qa", "eb sb", "qb", "pb", "ql pa tb", "fb pa tb", "all"}) {
    SCOPED_TRACE(std::string("MM_1 fields of: ") + kinds);
    test::mm_record rec(test::mm_driver_params(kinds));
    ASSERT_NE(rec.r, nullptr);
    expect_mm1_derivatives(rec.r, m);
    if (std::string(kinds) == "all") expect_mm1_derivatives(rec.r, test::mm_driver_water_trimer());
  }
}

// Point charges only (no sites, no flux, no dispersion; the O-H bonds
// excluded, every other pair beyond its cut-off): both theories give the
// plain Coulomb sum of the other pairs and the dipole sum q_i r_i.
TEST_F(MmDrivers, PointChargesGiveThePlainCoulombSum) {
  test::mm_record rec("$mmdata\nta\n  1 H\n  8 O\nea { e } H 0 O 0\nfa { r0 } H 1.0 O 1.0\n"
                      "qa { q a } H 0.41 1.1 O -0.82 1.3\neb { mv } O 1 H 0\n$end\n");
  ASSERT_NE(rec.r, nullptr);
  mm_driver_molecule m;
  m.add(8, 'O', 0.0, 0.0, 0.0);
  m.add(1, 'H', 1.81, 0.0, 0.1);
  m.add(1, 'H', -0.45, 1.75, -0.05);
  m.add(8, 'O', 5.4, 0.3, 0.2);
  m.add(1, 'H', 6.0, 1.9, 0.4);
  m.add(1, 'H', 6.1, -1.2, -0.3);
  for (auto [i, j] : {std::pair{0, 1}, {0, 2}, {3, 4}, {3, 5}}) m.bond(i, j);
  const std::vector<double> q = {-0.82, 0.41, 0.41, -0.82, 0.41, 0.41};
  double coulomb = 0.0, dipole[3] = {0.0, 0.0, 0.0};
  for (int i = 0; i < m.n(); ++i) {
    for (int c = 0; c < 3; ++c) dipole[c] += q[i] * m.x[3 * i + c];
    for (int j = 0; j < i; ++j) {
      if (j % 3 == 0 && i / 3 == j / 3) continue; // an O-H bond of one water
      coulomb += q[i] * q[j] /
                 std::hypot(m.x[3 * i] - m.x[3 * j], m.x[3 * i + 1] - m.x[3 * j + 1],
                            m.x[3 * i + 2] - m.x[3 * j + 2]);
    }
  }
  double E = 0.0;
  std::vector<double> g, d;
  run_mm(rec.r, m, m.x, &E, &g, &d);
  const mm1_result o = run_mm1(rec.r, m, m.x, nullptr, false);
  EXPECT_NEAR(E, coulomb, 1e-12);
  EXPECT_NEAR(o.E, coulomb, 1e-12);
  for (int c = 0; c < 3; ++c) {
    EXPECT_NEAR(d[c], dipole[c], 1e-12);
    EXPECT_NEAR(o.dipole[c], dipole[c], 1e-12);
  }
}

// The integer charge model (header mq): level charges with pair shifts of
// the level energies; the derivatives are those of the flux and transfer
// acting on fixed integer reference charges.
TEST_F(MmDrivers, IntegerChargeModelDerivativesMatchDifferences) {
  std::string text = test::mm_driver_params("all");
  auto replace = [&](const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    text.replace(at, from.size(), to);
  };
  replace("$mmdata\nta", "$mmdata\n{ mq } 1\nta");
  replace("qa { cq q a b c6 u1 u2 u3 us us2 uss }",
          "qa { uq vq mq nq cq q a b c6 u1 u2 u3 us us2 uss }");
  replace(" H 1.6 0.1 1.1", " H -0.2 0.5 1 0 1.6 0.1 1.1");
  replace(" C 2.2 -0.2 0.9", " C 0.1 0.3 0 -4 2.2 -0.2 0.9");
  replace(" O 2.5 -0.2 1.3", " O 0.4 0.6 0 -2 2.5 -0.2 1.3");
  replace("qb {", "yb { u v a o k } O 1 H 0.05 -0.02 0 0 0 H 1 O 0.03 0.01 1.2 1.9 1\nqb {");
  test::mm_record rec(text);
  ASSERT_NE(rec.r, nullptr);
  expect_mm1_derivatives(rec.r, test::mm_driver_methanol_water());
}

// Potentials at outside points with the refit of the charges (header iv
// -1): targets made by charges q* at the atoms are met exactly, since the
// refit replaces the moments by zero and the charges by the least-squares
// ones.
TEST_F(MmDrivers, RefitChargesReproduceTargetsOfPointCharges) {
  std::string text = test::mm_driver_params();
  text.replace(text.find("$mmdata\nta"), 11, "$mmdata\n{ iv } -1\nta");
  test::mm_record rec(text);
  ASSERT_NE(rec.r, nullptr);
  const mm_driver_molecule m = test::mm_driver_methanol_water();
  const int n = m.n(), g = 24;
  std::vector<double> points, target, weights(g), q0(n), pot(g);
  for (int i = 0; i < n; ++i) q0[i] = 0.3 * std::sin(1.7 * i + 0.4);
  for (int k = 0; k < g; ++k) {
    const double t = 0.9 * k;
    const double p[3] = {3.0 + 7.0 * std::cos(t), -0.5 + 7.0 * std::sin(t) * std::cos(2.1 * t),
                         0.4 + 6.5 * std::sin(1.3 * t)};
    points.insert(points.end(), p, p + 3);
    double v = 0.0;
    for (int i = 0; i < n; ++i)
      v += q0[i] / std::hypot(p[0] - m.x[3 * i], p[1] - m.x[3 * i + 1], p[2] - m.x[3 * i + 2]);
    target.push_back(v);
    weights[k] = 1.0 + 0.1 * (k % 3);
  }
  double E = 0.0;
  mm_driver_mm1_io io;
  io.energy = &E;
  io.potentials = pot.data();
  io.target = target.data();
  io.weights = weights.data();
  io.points = points.data();
  io.g = g;
  mm_driver_mm1(io, m.view(), rec.r);
  for (int k = 0; k < g; ++k) EXPECT_NEAR(pot[k], target[k], 1e-10) << k;
}

// The theory entry on the stored molecule and parameter record: the five
// records hold what the drivers return for the same atoms (MM_1 with the
// stored field).
TEST_F(MmDrivers, EntryStoresTheResultRecords) {
  test::mm_record rec(test::mm_driver_params("all"));
  ASSERT_NE(rec.r, nullptr);
  rec_write(rec::mmdata, 0, rec.r, rec.r->nd);
  const mm_driver_molecule fixture = test::mm_driver_methanol_water();
  molecule_rec* mol = test::read_molecule(fixture.group());
  ASSERT_NE(mol, nullptr);
  mol_store(rec::Molecule, mol);
  // The reader may turn the molecule: compare at its stored coordinates.
  std::vector<double> x(mol->coords, mol->coords + 3 * mol->natom);
  mem(mol, 0, -1);
  const int n3 = static_cast<int>(x.size());
  const double field[3] = {0.02, 0.0, -0.01};
  rec_write(rec::field, 0, field, sizeof field);
  auto read = [](const auto name, std::size_t count) {
    std::vector<double> v(count);
    rec_read(name, 0, v.data(), 8 * static_cast<std::int64_t>(count));
    return v;
  };
  mm_evaluate(2, 0);
  const mm1_result o = run_mm1(rec.r, fixture, x, field, true);
  EXPECT_EQ(read(rec::Energy, 1)[0], o.E);
  EXPECT_EQ(read(rec::Dipole, 3), o.dipole);
  EXPECT_EQ(read(rec::Gradient, n3), o.g);
  EXPECT_EQ(read(rec::Hessian, o.H.size()), o.H);
  EXPECT_EQ(read(rec::DipoleX, 3 * n3), o.dx);
  mm_evaluate(1, 1);
  double E = 0.0;
  std::vector<double> g, d;
  run_mm(rec.r, fixture, x, &E, &g, &d);
  EXPECT_EQ(read(rec::Energy, 1)[0], E);
  EXPECT_EQ(read(rec::Dipole, 3), d);
  EXPECT_EQ(read(rec::Gradient, n3), g);
}

} // namespace
} // namespace talvero::mm_drivers_test
