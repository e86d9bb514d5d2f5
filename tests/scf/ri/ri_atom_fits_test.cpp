// Per-atom constrained fits: the record layout, the electron count held
// exactly with the residual along the charges, lambda = 0 for a density
// that already holds it, the plain fit without charged functions, the
// metric blocks, and the atom order and groups.
#include "scf/ri/ri_atom_fits.hpp"

#include "ri_atom_fits_support.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace ri_atom_fits_test {
namespace {

using test::atomfit::Set;
using test::atomfit::random_vector;
using test::atomfit::spd;

std::size_t tri(std::size_t n) { return n * (n + 1) / 2; }

TEST(RiAtomFits, RecordsLayAtomsOneAfterAnother) {
  Set s;
  EXPECT_EQ(s.nc, 14 + 4 * 5);
  EXPECT_EQ(s.np, std::int64_t(tri(14) + 4 * tri(5)));
  const int b[5] = {14, 5, 5, 5, 5}, mol[5] = {0, 0, 0, 1, 1}, atom[5] = {0, 1, 2, 0, 1};
  double* next = s.block.data();
  for (int k = 0; k < 5; ++k) {
    EXPECT_EQ(s.recs[k].b, b[k]);
    EXPECT_EQ(s.recs[k].coef, next);
    EXPECT_EQ(s.recs[k].metric, next + b[k]);
    EXPECT_EQ(s.recs[k].molecule, mol[k]);
    EXPECT_EQ(s.recs[k].atom, atom[k]);
    next += b[k] + tri(b[k]);
  }
  EXPECT_EQ(next, s.block.data() + s.block.size());
}

TEST(RiAtomFits, ConstrainedFitHoldsTheElectronCount) {
  test::init_runtime(4, 4);
  Set s;
  const int n = 24;
  const std::vector<double> A = spd(n, 3), v = random_vector(n, 4, -1.0, 2.0),
                            q = random_vector(n, 5, 0.1, 1.0);
  double pop[3];
  ri_constrained_molecule_fit(s.recs.data(), pop, A.data(), v.data(), q.data(), 3, 10.0);
  std::vector<double> c;
  for (int a = 0; a < 3; ++a) c.insert(c.end(), s.recs[a].coef, s.recs[a].coef + s.recs[a].b);
  double sc = 0.0;
  for (int i = 0; i < n; ++i) sc += q[i] * c[i];
  EXPECT_NEAR(sc, 10.0, 1e-12);
  EXPECT_NEAR(pop[0] + pop[1] + pop[2], 10.0, 1e-12);
  EXPECT_EQ(s.recs[1].population, pop[1]);
  // A c - v = lambda q: the same ratio for every component.
  std::vector<double> r(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) r[i] += A[i >= j ? tri(i) + j : tri(j) + i] * c[j];
  const double lambda = (r[0] - v[0]) / q[0];
  for (int i = 0; i < n; ++i) EXPECT_NEAR(r[i] - v[i], lambda * q[i], 1e-10) << i;
  // Metric block of atom 2 (functions 19 ... 23).
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_EQ(s.recs[2].metric[tri(i) + j], A[tri(19 + i) + 19 + j]);
  // A density that holds the count is fitted as it is.
  const std::vector<double> ct = random_vector(n, 6, -1.0, 1.0);
  double sct = 0.0;
  for (int i = 0; i < n; ++i) sct += q[i] * ct[i];
  std::vector<double> vt(n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) vt[i] += A[i >= j ? tri(i) + j : tri(j) + i] * ct[j];
  ri_constrained_molecule_fit(s.recs.data(), pop, A.data(), vt.data(), q.data(), 3, sct);
  for (int i = 0; i < 14; ++i) EXPECT_NEAR(s.recs[0].coef[i], ct[i], 1e-10);
}

// Without any charged function the count cannot be imposed: the plain fit
// A c = v, no NaN.
TEST(RiAtomFits, ChargelessBasisGivesThePlainFit) {
  test::init_runtime(4, 4);
  Set s;
  const int n = 24;
  const std::vector<double> A = spd(n, 7), v = random_vector(n, 8, -1.0, 1.0), q(n, 0.0);
  double pop[3];
  ri_constrained_molecule_fit(s.recs.data(), pop, A.data(), v.data(), q.data(), 3, 10.0);
  std::vector<double> c;
  for (int a = 0; a < 3; ++a) c.insert(c.end(), s.recs[a].coef, s.recs[a].coef + s.recs[a].b);
  for (int i = 0; i < n; ++i) {
    double r = 0.0;
    for (int j = 0; j < n; ++j) r += A[i >= j ? tri(i) + j : tri(j) + i] * c[j];
    EXPECT_NEAR(r, v[i], 1e-10) << i;
  }
  for (double p : pop) EXPECT_EQ(p, 0.0);
}

TEST(RiAtomFits, OrderAndElementGroups) {
  std::vector<ri_atom_fit_rec> r(5);
  const int z[5] = {8, 1, 1, 1, 6}, mol[5] = {0, 0, 1, 0, 1}, atom[5] = {0, 2, 0, 1, 1};
  const double pop[5] = {8.4, 0.8, 0.8 + std::ldexp(1.0, -18), 0.7, 6.0};
  for (int k = 0; k < 5; ++k) {
    r[k].z = z[k], r[k].molecule = mol[k], r[k].atom = atom[k];
    r[k].population = pop[k];
  }
  // Populations within 2^-16: the molecule decides.
  EXPECT_EQ(ri_atom_order(&r[1], &r[2]), -1);
  EXPECT_EQ(ri_atom_order(&r[2], &r[1]), 1);
  EXPECT_EQ(ri_atom_order(&r[3], &r[1]), -1);
  EXPECT_EQ(ri_atom_order(&r[1], &r[1]), 0);
  std::sort(r.begin(), r.end(), [](const ri_atom_fit_rec& x, const ri_atom_fit_rec& y) {
    return ri_atom_order(&x, &y) < 0;
  });
  int bounds[6];
  ASSERT_EQ(ri_element_groups(r.data(), bounds, 5), 3);
  EXPECT_EQ(std::vector<int>(bounds, bounds + 4), (std::vector<int>{0, 3, 4, 5}));
  EXPECT_EQ(r[0].population, 0.7);
  ASSERT_EQ(ri_element_groups(r.data(), bounds, 1), 1);
  EXPECT_EQ(bounds[1], 1);
}

} // namespace
}  // namespace ri_atom_fits_test
} // namespace talvero
