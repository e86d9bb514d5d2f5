// Numeric radial orbitals: the grid sizes, the tabulated orbitals against
// the orbitals of the basis functions (exact on the grid radii, four-point
// interpolation between them), the outer limit, the direction at an atom,
// and the 26-point shell overlaps against a 302-point quadrature.
#include "properties/numeric_orbitals.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grids/lebedev.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "molecules.hpp"
#include "runtime/memory_stack.hpp"
#include "test_support.hpp"
#include "molecule/record_names.hpp"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

namespace talvero {
namespace numeric_orbitals_test {
namespace {

TEST(NumericOrbitals, RadialGridSizes) {
  const prop_radial_grid h = prop_radial_grid_build(0.001, 20.0, 1.1, 1);
  EXPECT_EQ(h.m, 80);
  EXPECT_EQ(h.r.front(), 0.0);
  EXPECT_EQ(h.r.back(), 20.0);
  const prop_radial_grid o = prop_radial_grid_build(0.001, 20.0, 1.1, 8);
  EXPECT_GT(o.m, h.m);
  EXPECT_NEAR(o.r[1], 0.001 / 8, 0.2 * 0.001 / 8);
  for (int k = 1; k < o.m; ++k) EXPECT_NEAR((o.r[k + 1] - o.r[k]) / (o.r[k] - o.r[k - 1]), 1.1, 1e-9);
}

class NumericOrbitalsTable : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(32, 16); }
};

// Orbital values of the basis functions at a point: C^T phi.
std::vector<double> lcao(const basis_rec* basis, const std::vector<double>& C, int nocc,
                         const double* p) {
  const int nbf = basis->nf;
  std::vector<int> atoms;
  for (int a = 0; a < basis->natom; ++a) atoms.push_back(a);
  atoms.push_back(-1);
  std::vector<double> phi(nbf + 1);
  std::vector<int> numbers(nbf + 1), offsets(basis->natom + 1);
  const int m = bfg_basis_values(basis, p, atoms.data(), phi.data(), numbers.data(), offsets.data());
  std::vector<double> v(nocc, 0.0);
  for (int i = 0; i < m; ++i)
    for (int j = 0; j < nocc; ++j) v[j] += C[numbers[i] + static_cast<std::size_t>(j) * nbf] * phi[i];
  return v;
}

TEST_F(NumericOrbitalsTable, TableReproducesTheOrbitals) {
  const std::vector<double> xyz = test::store_molecule_and_basis(
      "$molecule cartesian\n 8 0.1 -0.2 0.3\n 2 0.4 1.5 -0.9\n$end\n",
      {{test::shell_input(0, {5.0, 0.9}, {0.4, 0.7}), test::shell_input(1, {1.2}, {1.0}),
        test::shell_input(2, {0.8}, {1.0}), test::shell_input(3, {0.6}, {1.0})},
       {test::shell_input(0, {1.1, 0.3}, {0.5, 0.6})}},
      {0, 1});
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  bfg_shell_cutoff_radii(basis, 1e-30);
  const int nbf = basis->nf, nocc = 3;
  ASSERT_EQ(nbf, 1 + 3 + 5 + 7 + 1);
  std::vector<double> C(static_cast<std::size_t>(nbf) * nocc);
  for (std::size_t k = 0; k < C.size(); ++k) C[k] = std::sin(0.3 + 1.7 * k);
  std::vector<prop_radial_grid> g = {prop_radial_grid_build(0.001, 20.0, 1.1, 8),
                                     prop_radial_grid_build(0.001, 20.0, 1.1, 2)};
  const std::vector<int> off = prop_numeric_row_offsets(g);
  const std::vector<double> F = prop_numeric_orbitals_build(g, basis, C.data(), nocc, 0);
  ASSERT_EQ(F.size(), static_cast<std::size_t>(off.back()) * nocc);

  // One atom alone (only its own functions): exact on its grid radii.
  std::vector<double> C0 = C;
  for (int j = 0; j < nocc; ++j) C0[nbf - 1 + static_cast<std::size_t>(j) * nbf] = 0.0;
  const std::vector<double> F0 = prop_numeric_orbitals_build(g, basis, C0.data(), nocc, 0);
  const double dir[3] = {0.36, -0.48, 0.8};
  for (int k : {10, 40, 70}) {
    const double r = g[0].r[k];
    const double p[3] = {xyz[0] + r * dir[0], xyz[1] + r * dir[1], xyz[2] + r * dir[2]};
    std::vector<double> v(nocc);
    prop_numeric_orbitals_at_point(g, off, xyz.data(), p, F0.data(), v.data(), nocc);
    // The helium atom's table is zero in C0, so only atom 0 contributes.
    const std::vector<double> ref = lcao(basis, C0, nocc, p);
    for (int j = 0; j < nocc; ++j) EXPECT_NEAR(v[j], ref[j], 1e-12 * (1 + std::fabs(ref[j]))) << k;
  }
  // Both atoms, off the grid radii: interpolation errors only.
  for (const auto& p : std::vector<std::array<double, 3>>{{0.5, 0.3, 0.1}, {-0.7, 1.1, 0.4}}) {
    std::vector<double> v(nocc);
    prop_numeric_orbitals_at_point(g, off, xyz.data(), p.data(), F.data(), v.data(), nocc);
    const std::vector<double> ref = lcao(basis, C, nocc, p.data());
    for (int j = 0; j < nocc; ++j) EXPECT_NEAR(v[j], ref[j], 2e-3 * (1 + std::fabs(ref[j])));
  }
  // At the oxygen nucleus: direction (1, 0, 0); only s functions are nonzero there.
  {
    std::vector<double> v(nocc);
    prop_numeric_orbitals_at_point(g, off, xyz.data(), xyz.data(), F0.data(), v.data(), nocc);
    const std::vector<double> ref = lcao(basis, C0, nocc, xyz.data());
    for (int j = 0; j < nocc; ++j) EXPECT_NEAR(v[j], ref[j], 1e-12);
  }
  // Beyond 20 bohr of every atom: zero.
  {
    const double far[3] = {30.0, 0.0, 0.0};
    std::vector<double> v(nocc, 1.0);
    prop_numeric_orbitals_at_point(g, off, xyz.data(), far, F.data(), v.data(), nocc);
    for (double x : v) EXPECT_EQ(x, 0.0);
  }
  // Shell overlaps of the one-atom orbitals on a grid radius: the 26-point
  // rule integrates the products of l <= 3 harmonics exactly.
  {
    const double r = g[0].r[50];
    const int np = nocc * (nocc + 1) / 2;
    std::vector<double> S(np);
    prop_numeric_shell_overlap(g, off, xyz.data(), xyz.data(), r, F0.data(), nocc, S.data());
    std::vector<double> pts(3 * 302), w(302), ref(np, 0.0);
    ASSERT_EQ(grid_lebedev_points(pts.data(), w.data(), 302), 302);
    for (int q = 0; q < 302; ++q) {
      const double p[3] = {xyz[0] + r * pts[3 * q], xyz[1] + r * pts[3 * q + 1],
                           xyz[2] + r * pts[3 * q + 2]};
      const std::vector<double> v = lcao(basis, C0, nocc, p);
      for (int i = 0; i < nocc; ++i)
        for (int j = 0; j <= i; ++j) ref[i * (i + 1) / 2 + j] += 4 * M_PI * r * r * w[q] * v[i] * v[j];
    }
    for (int k = 0; k < np; ++k) EXPECT_NEAR(S[k], ref[k], 1e-10 * (1 + std::fabs(ref[k]))) << k;
  }
  mem(mol, 0, -1);
}

} // namespace
}  // namespace numeric_orbitals_test
} // namespace talvero
