// Coulomb and exchange matrices with potentials analytic at the points of a
// fine atom grid against the exact matrices from the four-index integrals;
// dealing of grid spheres: a hand-worked case, more processes than spheres,
// and the greedy bound (loads differ by at most the largest cost).
#include "scf/hf/pseudospectral_scf.hpp"

#include "../../integrals/long_double_quadrature.hpp"
#include "dft/grids/lebedev.hpp"
#include "integrals/eri/eri_incore.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <numeric>
#include <vector>

namespace talvero {
namespace pseudospectral_scf_test {
namespace {

// Packed index of a symmetric pair, used at two levels: pk(m, l) numbers a pair of functions, and
// pk of two such numbers finds an integral in eri.
std::size_t pk(std::size_t i, std::size_t j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

class PseudospectralMatrices : public ::testing::Test {
protected:
  // Runs before each test of the fixture, since the records and the loaded molecule need the
  // runtime. The sphere-dealing tests below work on plain arrays and do without it.
  void SetUp() override { test::init_runtime(128, 64); }
};

TEST_F(PseudospectralMatrices, MatchTheExactCoulombAndExchangeMatrices) {
  // One atom at the origin with s, p and d functions.
  test::store_molecule_and_basis(
      "$molecule cartesian\n 2 0.0 0.0 0.0\n$end\n",
      {{test::shell_input(0, {8.0, 1.5}, {0.4, 0.7}), test::shell_input(0, {0.35}, {1.0}),
        test::shell_input(1, {1.2, 0.3}, {0.6, 0.5}), test::shell_input(2, {0.8}, {1.0})}},
      {0});
  molecule_rec* mol = mol_load(0, rec::Molecule);
  basis_rec* basis = bas_load(0, rec::Basis, mol);
  const int nf = basis->nf;
  const auto n = static_cast<std::size_t>(nf);
  const std::size_t packed = n * (n + 1) / 2;
  // Two densities C C^T of two orbitals each.
  std::vector<double> D(2 * packed, 0.0);
  // The phase d makes the second density differ from the first, so an exchange build that mixed up
  // the two packed blocks would show. Density d starts at d * packed.
  for (int d = 0; d < 2; ++d)
    for (std::size_t m = 0; m < n; ++m)
      for (std::size_t l = 0; l <= m; ++l)
        for (int o = 0; o < 2; ++o)
          D[d * packed + pk(m, l)] += 0.5 * std::cos(0.9 * m + 1.7 * o + d) *
                                      std::cos(0.9 * l + 1.7 * o + d);
  const std::size_t F = packed;
  // The pair-by-pair integral matrix is symmetric and stored as a triangle as well: 15 pairs, for
  // example, would need 15 * 16 / 2 = 120 elements.
  std::vector<double> eri(F * (F + 1) / 2);
  int2e_eri_full_incore(basis, eri.data(), 1e-16);
  // Grid: 80 Gauss-Legendre radial points, r = (1 + x)/(1 - x), 194 Lebedev.
  const int nr = 80, na = 194;
  const auto gl = test::gauss_legendre(nr);
  std::vector<double> ang(3 * na), aw(na), xyz, w;
  ASSERT_EQ(grid_lebedev_points(ang.data(), aw.data(), na), na);
  for (int i = 0; i < nr; ++i) {
    const double x = static_cast<double>(gl.x[static_cast<std::size_t>(i)]);
    const double r = (1 + x) / (1 - x), dr = 2 / ((1 - x) * (1 - x));
    // Radial weight with the Jacobian dr and the factor 4 pi r^2; the product with aw is the full
    // volume weight of a point.
    const double wr = static_cast<double>(gl.w[static_cast<std::size_t>(i)]) * dr * r * r * 4 *
                      std::acos(-1.0);
    for (std::size_t a = 0; a < static_cast<std::size_t>(na); ++a) {
      for (std::size_t k = 0; k < 3; ++k) xyz.push_back(r * ang[3 * a + k]);
      w.push_back(wr * aw[a]);
    }
  }
  const int ng = static_cast<int>(w.size());
  test::write_doubles(rec::ps_xg, xyz);
  test::write_doubles(rec::ps_wg, w);
  // Coulomb takes the first density alone, exchange takes both. Hence FK gets 16 bytes per packed
  // element, room for two matrices of doubles, and the exchange call ends with the count 2.
  test::write_doubles(rec::DJ, std::vector<double>(D.begin(), D.begin() + packed));
  test::write_doubles(rec::DK, D);
  rec_alloc(rec::FJ, 8 * static_cast<std::int64_t>(packed));
  rec_alloc(rec::FK, 16 * static_cast<std::int64_t>(packed));
  const std::string out = test::capture_stdout([&] {
    scf_ps_coulomb(rec::FJ, rec::DJ, rec::ps_xg, rec::ps_wg, rec::Molecule, rec::Basis, 1e-16, ng);
    scf_ps_exchange(rec::FK, rec::DK, rec::ps_xg, rec::ps_wg, rec::Molecule, rec::Basis, 1e-16, ng,
                    2);
  });
  const auto J = test::read_doubles(rec::FJ, static_cast<std::int64_t>(packed));
  const auto K = test::read_doubles(rec::FK, 2 * static_cast<std::int64_t>(packed));
  double worst_j = 0.0, worst_k = 0.0, ej = 0.0, ek0 = 0.0, size = 0.0;
  for (std::size_t m = 0; m < n; ++m)
    for (std::size_t l = 0; l <= m; ++l) {
      double j = 0.0, k0 = 0.0, k1 = 0.0;
      // Direct contraction as the reference: J_ml sums D_pq (ml|pq) and K_ml sums D_pq (mp|lq).
      // Here p and q run over the full square, so off-diagonal density elements enter twice
      // without an extra factor.
      for (std::size_t p = 0; p < n; ++p)
        for (std::size_t q = 0; q < n; ++q) {
          j += D[pk(p, q)] * eri[pk(pk(m, l), pk(p, q))];
          k0 += D[pk(p, q)] * eri[pk(pk(m, p), pk(l, q))];
          k1 += D[packed + pk(p, q)] * eri[pk(pk(m, p), pk(l, q))];
        }
      // The loop visits the lower triangle once. Half of a full trace is the off-diagonal products
      // taken once plus half the diagonal ones, hence 0.5 for m == l.
      const double f = m == l ? 0.5 : 1.0;
      ej += f * D[pk(m, l)] * j;
      ek0 += f * D[pk(m, l)] * k0;
      size = std::max(size, std::fabs(k0));
      worst_j = std::max(worst_j, std::fabs(J[pk(m, l)] - j));
      worst_k = std::max({worst_k, std::fabs(K[pk(m, l)] - k0), std::fabs(K[packed + pk(m, l)] - k1)});
    }
  EXPECT_LT(worst_j, 1e-8);
  EXPECT_LT(worst_k, 1e-8);
  EXPECT_GT(size, 1e-2);
  // The printed energies: 1/2 Tr(D J) and 1/2 Tr(D K) of the first density.
  double pj = 0.0, pk0 = 0.0;
  // The captured text has to begin with the Coulomb energy, followed by the exchange energy, which
  // fixes the order of the two calls above. Both values must be parsed before they are compared.
  ASSERT_EQ(std::sscanf(out.c_str(), "EJ=%lf\nEK=%lf", &pj, &pk0), 2) << out;
  EXPECT_NEAR(pj, ej, 1e-8 * std::fabs(ej));
  EXPECT_NEAR(pk0, ek0, 1e-8 * std::fabs(ek0));
  mem(mol, 0, -1);
}

TEST(PseudospectralShells, LargestFirstToTheLeastLoadedProcess) {
  // 5 -> p0; 3 -> p1; 3 -> p1 (6); 2 -> p0 (7); 2 -> p1 (8); 1 -> p0 (8).
  const int cost[6] = {2, 5, 1, 3, 2, 3};
  int owner[6], load[2];
  scf_ps_assign_shells(owner, load, cost, 6, 2);
  EXPECT_EQ(load[0], 8);
  EXPECT_EQ(load[1], 8);
  // Owners are listed in input order, not in the order of dealing. The two spheres of cost 2 also
  // fix the tie rule: index 0 goes first and joins p0 at load 5, then index 4 joins p1 at load 6.
  const int expect[6] = {0, 0, 0, 1, 1, 1};
  for (int s = 0; s < 6; ++s) EXPECT_EQ(owner[s], expect[s]) << s;

  int owner2[2], load4[4];
  const int two[2] = {50, 110};
  // With all loads at zero the lowest process wins: 110 goes to p0 and 50 to p1. The loads of the
  // idle processes must still be set to zero, as load4 starts uninitialised.
  scf_ps_assign_shells(owner2, load4, two, 2, 4);
  EXPECT_EQ(owner2[1], 0);
  EXPECT_EQ(owner2[0], 1);
  EXPECT_EQ(load4[2], 0);
  EXPECT_EQ(load4[3], 0);
}

TEST(PseudospectralShells, LoadsAddUpAndStayWithinOneSphere) {
  std::vector<int> cost;
  // Reproducible, uneven costs between 26 and 315: s = 0 gives 26, s = 1 gives 63, and s = 8 wraps
  // round to 26 + 296 % 290 = 32.
  for (int s = 0; s < 40; ++s) cost.push_back(26 + (s * 37) % 290);
  for (int np : {1, 3, 7}) {
    std::vector<int> owner(cost.size()), load(static_cast<std::size_t>(np));
    scf_ps_assign_shells(owner.data(), load.data(), cost.data(), static_cast<int>(cost.size()), np);
    std::vector<int> sum(load.size(), 0);
    // Rebuilds the loads from the owners, so the two outputs are checked against each other.
    for (std::size_t s = 0; s < cost.size(); ++s) sum[static_cast<std::size_t>(owner[s])] += cost[s];
    EXPECT_EQ(sum, load) << np;
    const auto [lo, hi] = std::minmax_element(load.begin(), load.end());
    // The fullest process was the least loaded one when it took its last sphere, and loads never
    // shrink. Without that sphere it is at or below every other load, so the spread cannot exceed
    // one cost.
    EXPECT_LE(*hi - *lo, *std::max_element(cost.begin(), cost.end())) << np;
  }
}

} // namespace
}  // namespace pseudospectral_scf_test
} // namespace talvero
