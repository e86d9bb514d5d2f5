// Model atomic densities: the Gaussian table, core-electron removal, the
// default exponents and the model-density basis record.
#include "scf/atom/model_densities.hpp"

#include "molecule/basis_record.hpp"
#include "molecule/ecp_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <numbers>
#include <vector>

namespace talvero {
namespace model_densities_test {
namespace {

// Electrons carried by weights w of normalised-or-not s Gaussians:
// the integral of w exp(-e r^2) over space is w (pi/e)^(3/2).
double charge(const double* e, const double* w, int m) {
  double q = 0.0;
  for (int k = 0; k < m; ++k) q += w[k] * std::pow(std::numbers::pi / e[k], 1.5);
  return q;
}

// Published rows of the table (exponent, charge), innermost first.
struct Row {
  int z;
  std::vector<std::pair<double, double>> pairs;
};
const Row kGivenRows[] = {
    {2, {{1.8865345899608519, 1.0}}},
    {3, {{1.9854870701524918, 2.0}}},
    {6, {{8.36842382629919, 2.3490566496000995}, {0.3175823851018592, 2.6509433503999005}}},
    {18,
     {{70.09781762916084, 3.329924001305043},
      {4.219331463603571, 7.719028153870645},
      {0.35198503878294074, 5.951047844824313}}},
    {86,
     {{4051.137069750091, 2.4300095420946066},
      {284.775937870393, 8.863244731880819},
      {36.824980911702696, 19.727281480571015},
      {6.309600846955326, 30.67713256887666},
      {0.9078056249178833, 18.918099140596645},
      {0.11834115297115232, 4.384232535980256}}},
};

TEST(ModelDensities, GivenRowsAreReproduced) {
  for (const Row& row : kGivenRows) {
    double e[6], w[6];
    const int m = scf_atom_density_gaussians(e, w, row.z, 0);
    ASSERT_EQ(m, static_cast<int>(row.pairs.size())) << row.z;
    for (int k = 0; k < m; ++k) {
      EXPECT_EQ(e[k], row.pairs[k].first) << row.z;
      const double q = row.pairs[k].second;
      EXPECT_NEAR(w[k], q * std::pow(e[k] / std::numbers::pi, 1.5), 1e-14 * w[k]) << row.z;
    }
  }
}

// Every element has a model of Z - 1 electrons in the Gaussian count of its
// row range, with decreasing exponents (an element without a row would stop
// with a message).
TEST(ModelDensities, EveryRowCarriesZMinusOneElectrons) {
  int available = 0;
  for (int z = 1; z <= 102; ++z) {
    const int expected_m = z == 1 ? 0 : z <= 3 ? 1 : z <= 11 ? 2 : z <= 20 ? 3 : z <= 48 ? 4 : z <= 80 ? 5 : 6;
    const auto r = test::run_in_child([z, expected_m] {
      double e[6], w[6];
      const int m = scf_atom_density_gaussians(e, w, z, 0);
      bool ok = m == expected_m && std::fabs(charge(e, w, m) - (z - 1)) < 1e-9 * z;
      for (int k = 1; k < m; ++k) ok = ok && e[k] < e[k - 1] && w[k] > 0.0;
      std::_Exit(ok ? 0 : 3);
    });
    if (r.status == 0) {
      ++available;
    } else {
      EXPECT_EQ(r.status, 1) << z;
      EXPECT_NE(r.out.find("no model density for element"), std::string::npos) << z << r.out;
    }
    if (z == 2 || z == 3 || z == 6 || z == 8 || z == 10 || z == 18 || z == 26 || z == 36 ||
        z == 54 || z == 86) {
      EXPECT_EQ(r.status, 0) << z;
    }
  }
  EXPECT_EQ(available, 102); // every element has a model density
}

TEST(ModelDensities, CoreElectronsLeaveTheInnermostGaussiansFirst) {
  struct Case {
    int z, n_c;
    std::vector<double> charges;
  } cases[] = {
      {18, 0, {3.329924001305043, 7.719028153870645, 5.951047844824313}},
      {18, 2, {1.329924001305043, 7.719028153870645, 5.951047844824313}},
      {18, 10, {0.0, 7.719028153870645 - (10 - 3.329924001305043), 5.951047844824313}},
      {6, 2, {0.3490566496000995, 2.6509433503999005}},
  };
  for (const Case& c : cases) {
    double e[6], w[6];
    const int m = scf_atom_density_gaussians(e, w, c.z, c.n_c);
    ASSERT_EQ(m, static_cast<int>(c.charges.size()));
    for (int k = 0; k < m; ++k)
      EXPECT_NEAR(charge(e + k, w + k, 1), c.charges[static_cast<std::size_t>(k)], 1e-12)
          << c.z << " " << c.n_c << " " << k;
    EXPECT_NEAR(charge(e, w, m), c.z - 1 - c.n_c, 1e-12);
  }
  // Hydrogen has no tabulated Gaussians; numbers out of range are clamped.
  double e[6] = {-1}, w[6] = {-1};
  EXPECT_EQ(scf_atom_density_gaussians(e, w, 1, 0), 0);
  EXPECT_EQ(scf_atom_density_gaussians(e, w, 0, 0), 0);
  EXPECT_EQ(scf_atom_density_gaussians(e, w, -5, 0), 0);
  EXPECT_EQ(e[0], -1.0);
}

// A row set at run time replaces the table's; a row of the wrong length
// (more Gaussians than the element's count) stops with a message.
TEST(ModelDensities, RowsSetAtRunTime) {
  const auto r = test::run_in_child([] {
    const double e[2] = {12.0, 0.5}, q[2] = {2.5, 3.5};
    scf_atom_density_set_row(7, 2, e, q);
    double eo[6], wo[6];
    const int m = scf_atom_density_gaussians(eo, wo, 7, 0);
    const bool ok = m == 2 && eo[0] == 12.0 && eo[1] == 0.5 &&
                    std::fabs(charge(eo, wo, 2) - 6.0) < 1e-12 &&
                    std::fabs(charge(eo + 1, wo + 1, 1) - 3.5) < 1e-12;
    if (!ok) std::_Exit(3);
    const double e7[7] = {1, 1, 1, 1, 1, 1, 1};
    scf_atom_density_set_row(90, 7, e7, e7);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("model density row of Z = 90: 7 Gaussians, 6 expected"), std::string::npos)
      << r.out;
}

TEST(ModelDensities, DefaultExponents) {
  std::vector<double> a(102, 0.0);
  scf_guess_default_exponents(a.data());
  const struct {
    int z;
    double a;
  } cases[] = {{1, 1.0 / 3}, {2, 1.0 / 3},  {3, 1.0 / 16}, {4, 1.0 / 16}, {10, 1.0 / 3},
               {11, 1.0 / 32}, {18, 1.0 / 8}, {20, 1.0 / 32}, {30, 1.0 / 6}, {36, 1.0 / 12},
               {38, 1.0 / 32}, {48, 1.0 / 8}, {54, 1.0 / 12}, {70, 1.0 / 32}, {86, 1.0 / 12},
               {87, 1.0 / 32}, {102, 1.0 / 32}};
  for (const auto& c : cases) EXPECT_EQ(a[static_cast<std::size_t>(c.z - 1)], c.a) << c.z;
}

// A molecule record of the given atomic numbers (coordinates along x).
molecule_rec* make_molecule(const std::vector<int>& z) {
  const int n = static_cast<int>(z.size());
  auto* r = static_cast<atom_input_rec*>(mem(nullptr, n * sizeof(atom_input_rec), 1));
  std::memset(static_cast<void*>(r), 0, n * sizeof(atom_input_rec));
  for (int i = 0; i < n; ++i) {
    r[i].z = z[static_cast<std::size_t>(i)];
    r[i].coords[0] = 1.5 * i;
    r[i].frag_mult = 1;
    for (int k = 0; k < MOL_LIST_WIDTH; ++k) r[i].bond_list[k] = -1;
  }
  return mol_build_from_atoms(r, n, n);
}

// One s function per atom whose primitives (ascending exponents) carry the
// tabulated electrons less the core, plus one electron at exponent a[Z - 1].
TEST(ModelDensities, ModelDensityBasisHoldsOneFunctionPerAtom) {
  test::init_runtime(16, 16);
  const std::vector<int> z = {1, -6, 18, 0, 3};
  molecule_rec* mol = make_molecule(z);
  std::vector<double> a(102);
  scf_guess_default_exponents(a.data());
  a[5] = 0.3175823851018592; // carbon's last electron on its outer Gaussian: one primitive
  std::vector<ecp_atom_rec> ecp(z.size());
  std::memset(static_cast<void*>(ecp.data()), 0, ecp.size() * sizeof(ecp_atom_rec));
  for (auto& e : ecp) e.kind = 1;
  ecp[2].ncore = 10;

  for (int with_core : {1, 0, -1}) {
    SCOPED_TRACE(with_core);
    if (with_core == 0) ecp[0].kind = 0; // a first entry not positive: no removal
    basis_rec* b = scf_guess_model_density_basis(mol, with_core >= 0 ? ecp.data() : nullptr,
                                                 a.data());
    EXPECT_EQ(b->natom, 5);
    EXPECT_EQ(b->nf, 5);
    EXPECT_EQ(b->nshell, 5);
    EXPECT_EQ(b->type, 2);
    EXPECT_EQ(b->nf_max, 8);
    EXPECT_EQ(b->coords, mol->coords);
    const double electrons[] = {1, 6, with_core == 1 ? 8.0 : 18.0, 1, 3};
    const int primitives[] = {1, 2, 4, 1, 2};
    for (int i = 0; i < 5; ++i) {
      const shell_set_rec* s = b->sets[i];
      EXPECT_EQ(b->atom_first[i], i);
      EXPECT_EQ(s->ns, 1);
      EXPECT_EQ(s->nf, 1);
      EXPECT_EQ(s->lmax, 0);
      EXPECT_EQ(s->shell_l[0], 0);
      ASSERT_EQ(s->ne, primitives[i]) << i;
      for (int k = 1; k < s->ne; ++k) EXPECT_LT(s->exponent[k - 1], s->exponent[k]);
      EXPECT_NEAR(charge(s->exponent, s->c1, s->ne), electrons[i], 1e-12) << i;
    }
    EXPECT_EQ(b->atom_first[5], 5);
    // Hydrogen: the single Gaussian of a[0] = 1/3 with one electron.
    EXPECT_EQ(b->sets[0]->exponent[0], 1.0 / 3.0);
    mem(b, 0, -1);
  }
}

} // namespace
}  // namespace model_densities_test
} // namespace talvero
