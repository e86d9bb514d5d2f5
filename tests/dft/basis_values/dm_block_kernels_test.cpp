// Block kernels of the density-matrix loops against the point kernels: the
// density, gradient and kinetic term of every point of a block, and the
// potential matrices summed over the block's points, for full and partly
// filled blocks; the builds of both vector widths bit for bit alike.
#include "dft/basis_values/dm_block_kernels.hpp"

#include "../xc_integration_support.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/point_kernels.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace dm_block_kernels_test {
namespace {

constexpr int NB = BFG_BLOCK;

// Packed symmetric matrix with entries of both signs and a dominant diagonal.
std::vector<double> packed_matrix(int n, int seed) {
  std::vector<double> D(static_cast<std::size_t>(n) * (n + 1) / 2);
  // Row i of the lower triangle starts at i(i + 1)/2, so element (2, 1) is entry 3 + 1 = 4; the
  // kernels get this array as D.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      D[i * (i + 1) / 2 + j] = i == j ? 0.8 + 0.1 * std::sin(i + seed)
                                      : 0.2 * std::cos(0.7 * i + 1.3 * j + seed);
  return D;
}

// One parameter set. ncomp selects the point kernel used as reference: 1 for the density, 4 with
// the gradient, 5 with the kinetic term as well. np is the number of filled points and must lie
// between 1 and NB.
struct BlockCase {
  int ncomp;
  int np;
};

class DmBlockKernels : public ::testing::TestWithParam<BlockCase> {};

TEST_P(DmBlockKernels, MatchPointKernels) {
  const BlockCase bc = GetParam();
  test::init_runtime(32, 16);
  xc_test::System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 2, 6, 6, 1.0);
  basis_rec* basis = S.fit;
  const int nbf = basis->nf;
  bfg_shell_cutoff_radii(basis, 1e-14);
  const std::vector<double> D = packed_matrix(nbf, 3);
  // Atom list for the value routines, ended by -1.
  const int list[3] = {0, 1, -1};

  std::vector<double> pts(3 * NB);
  // Points wind outwards around (0.2, 0.3, 0.8): point 0 lies at distance 0.3, point 6 at 1.2.
  // Entries from np on stay zero and are not evaluated as points.
  for (int p = 0; p < bc.np; ++p) {
    const double t = 0.61 * p + 0.2;
    const double r = 0.3 + 0.15 * p;
    pts[3 * p] = 0.2 + r * std::sin(t) * std::cos(1.9 * t);
    pts[3 * p + 1] = 0.3 + r * std::sin(t) * std::sin(1.9 * t);
    pts[3 * p + 2] = 0.8 + r * std::cos(t);
  }
  // Numbers per basis function: the value alone, or the value and its three first derivatives. The
  // kinetic term needs no higher ones, so 5 components also use 4.
  const int m = bc.ncomp > 1 ? 4 : 1;
  std::vector<double> values(static_cast<std::size_t>(m) * nbf * NB);
  std::vector<int> idx(nbf);
  const int n =
      bfg_basis_values_block(basis, pts.data(), bc.np, list, values.data(), idx.data(), m > 1);
  // With no functions in reach every result would be zero and the comparisons would prove nothing.
  ASSERT_GT(n, 0);
  std::vector<double> work(grid_dm_block_work(n));
  // Prefilled with -1 so that the zeros expected at padding points must come from the kernel.
  std::vector<double> dens(5 * NB, -1.0);
  grid_density_block_dm(dens.data(), D.data(), values.data(), idx.data(), m, n, bc.ncomp,
                        work.data());

  // Weighted potentials of the block; zero at the padding points.
  std::vector<double> u(5 * NB, 0.0);
  // Stored component by component, NB apart: component 2 of point 3 is u[2 * NB + 3].
  for (int p = 0; p < bc.np; ++p)
    for (int c = 0; c < 5; ++c) u[c * NB + p] = 0.3 * std::sin(1.1 * p + 0.7 * c) - 0.1 * c;
  std::vector<double> F(D.size(), 0.0), Fref(D.size(), 0.0);
  grid_vxc_matrix_block(F.data(), u.data(), values.data(), idx.data(), m, n, bc.ncomp,
                        work.data());

  // Sized for four numbers per function, enough for either value routine.
  std::vector<double> chi(4 * static_cast<std::size_t>(nbf));
  std::vector<int> num(nbf), off(3);
  for (int p = 0; p < NB; ++p) {
    if (p >= bc.np) {
      for (int c = 0; c < bc.ncomp; ++c) EXPECT_EQ(dens[c * NB + p], 0.0);
      continue;
    }
    // The list is rebuilt for each point, so k and num may differ from the block's n and idx; only
    // results in global indices are compared.
    const int k = m > 1 ? bfg_basis_values_d1(basis, &pts[3 * p], list, chi.data(), num.data(),
                                              off.data())
                        : bfg_basis_values(basis, &pts[3 * p], list, chi.data(), num.data(),
                                           off.data());
    double ref[5] = {};
    if (bc.ncomp == 1) grid_density_point(ref, D.data(), chi.data(), num.data(), m, k);
    if (bc.ncomp == 4) grid_density_grad_point(ref, D.data(), chi.data(), num.data(), m, k);
    if (bc.ncomp == 5) grid_density_tau_point(ref, D.data(), chi.data(), num.data(), m, k);
    // The tolerance is absolute for small values and relative for large ones: a reference of 99
    // allows 1e-11.
    for (int c = 0; c < bc.ncomp; ++c)
      EXPECT_NEAR(dens[c * NB + p], ref[c], 1e-13 * (1.0 + std::fabs(ref[c])))
          << "point " << p << " component " << c;
    double v[5];
    for (int c = 0; c < 5; ++c) v[c] = u[c * NB + p];
    // The weight is 1.0 because u already contains it.
    if (bc.ncomp == 1) grid_vxc_matrix_point(1.0, Fref.data(), v, chi.data(), num.data(), m, k);
    if (bc.ncomp == 4)
      grid_vxc_matrix_gga_point(1.0, Fref.data(), v, chi.data(), num.data(), m, k);
    if (bc.ncomp == 5)
      grid_vxc_matrix_tau_point(1.0, Fref.data(), v, chi.data(), num.data(), m, k);
  }
  // Compared only after the loop, since Fref is complete once every filled point has been added.
  for (std::size_t e = 0; e < F.size(); ++e)
    EXPECT_NEAR(F[e], Fref[e], 1e-13 * (1.0 + std::fabs(Fref[e]))) << "element " << e;

  // The other build of the kernels (vectors of four against eight, where
  // the processor has both) gives the same bits.
  const bool wide = grid_dm_block_wide(true);
  grid_dm_block_wide(!wide);
  std::vector<double> dens2(5 * NB, -1.0), F2(D.size(), 0.0);
  grid_density_block_dm(dens2.data(), D.data(), values.data(), idx.data(), m, n, bc.ncomp,
                        work.data());
  grid_vxc_matrix_block(F2.data(), u.data(), values.data(), idx.data(), m, n, bc.ncomp,
                        work.data());
  // The setting outlasts this test, so it is put back before the checks.
  grid_dm_block_wide(true);
  for (int c = 0; c < bc.ncomp; ++c)
    for (int p = 0; p < NB; ++p) EXPECT_EQ(dens2[c * NB + p], dens[c * NB + p]) << c << " " << p;
  for (std::size_t e = 0; e < F.size(); ++e) EXPECT_EQ(F2[e], F[e]) << "element " << e;
}

// The part-filled counts 7, 13 and 1 are no multiples of four or eight, so the filled points end
// inside a vector at either width.
INSTANTIATE_TEST_SUITE_P(Components, DmBlockKernels,
                         ::testing::Values(BlockCase{1, NB}, BlockCase{4, NB}, BlockCase{5, NB},
                                           BlockCase{1, 7}, BlockCase{4, 13}, BlockCase{5, 1}));

} // namespace
}  // namespace dm_block_kernels_test
} // namespace talvero
