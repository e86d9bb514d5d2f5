// Grid tools: the fitted-density table against point-by-point evaluation
// over the walk, the s spectrum against a slow sum written here (and its
// empty cases), the symmetric Hessian row update against a dense
// reference, and the orbital density at a point.
#include "dft/grid_integrals/grid_tools.hpp"

#include "../xc_integration_support.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace grid_tools_test {
namespace {

using Vec = std::vector<double>;

// The table is filled by one call per point set, then each entry is recomputed inside a walk over
// the same set. The spectrum is rebuilt the same way from a density summed by hand, so both halves
// rest on the walk and the basis evaluation agreeing about point order.
TEST(GridTools, DensityTableAndSpectrum) {
  test::init_runtime(32, 16);
  xc_test::System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 10, 50, 26, 2.0);
  const Vec ca = xc_test::coefficients(S.fit, 1), cb = xc_test::coefficients(S.fit, 4, 0.5);
  const int nfit = S.fit->nf;
  for (int setflag : {1, 0}) {
    // A setflag of 1 means point set 0 and a setflag of 0 means set 1. From here on s picks the
    // cutoff, the walk and the table length together, and mixing the two conventions would compare
    // points of different sets.
    const int s = setflag ? 0 : 1;
    // Four doubles per point, addressed as 4 * point + component. The fill of -1 makes a point
    // that the call skips stand out.
    Vec table(4 * S.W[s].size(), -1.0);
    grid_fit_density_all_points(&S.mol, S.fit, S.grid, table.data(), ca.data(), setflag);
    // The cutoff radii come before grid_walk_start because the walk is handed S.fit->atom_radius2,
    // and the cutoff differs between the two point sets.
    bfg_shell_cutoff_radii(S.fit, S.grid->cutoff[s]);
    Vec v(4 * nfit);
    std::vector<int> idx(nfit), off(3);
    grid_walk_rec walk;
    grid_walk_start(&walk, S.grid, S.coords.data(), S.fit->atom_radius2, s);
    while (grid_walk_next(&walk))
      for (int k = 0; k < walk.npoints; ++k) {
        // The return value n is the number of functions listed for this point. Only the first n
        // entries of idx count, and v holds four values for each of them.
        const int n = bfg_basis_values_d1(S.fit, walk.xyz + 3 * k, walk.near, v.data(), idx.data(),
                                          off.data());
        // walk.offset is the position of the current batch in the whole set, so point k of the
        // batch sits at table entry 4 * (walk.offset + k).
        double want[4];
        grid_fit_density_point(want, ca.data(), v.data(), idx.data(), 4, n, 1);
        for (int q = 0; q < 4; ++q)
          EXPECT_NEAR(table[4 * (walk.offset + k) + q], want[q], 1e-14 * (1.0 + std::fabs(want[q])));
      }
    grid_walk_end(&walk);
  }

  // Spectrum: sum over point set 0 of w rho sin(l pi s / s_max).
  const double s_max = 3.0;
  const int n = 5;
  // The closed call gets a null beta pointer, while the reference adds the alpha coefficients
  // twice. Both passes therefore compare total densities.
  for (int closed = 0; closed < 2; ++closed) {
    Vec out(n, -1.0), want(n, 0.0);
    grid_density_s_spectrum(&S.mol, S.fit, S.grid, S.W[0].data(), ca.data(),
                            closed ? nullptr : cb.data(), s_max, out.data(), n, closed);
    bfg_shell_cutoff_radii(S.fit, S.grid->cutoff[0]);
    Vec v(nfit);
    std::vector<int> idx(nfit), off(3);
    grid_walk_rec walk;
    grid_walk_start(&walk, S.grid, S.coords.data(), S.fit->atom_radius2, 0);
    while (grid_walk_next(&walk))
      for (int k = 0; k < walk.npoints; ++k) {
        const int m = bfg_basis_values(S.fit, walk.xyz + 3 * k, walk.near, v.data(), idx.data(),
                                       off.data());
        double rho = 0.0;
        // The values are in compact order, so v goes by i while the coefficients go by the
        // function number idx[i].
        for (int i = 0; i < m; ++i) rho += (ca[idx[i]] + (closed ? ca : cb)[idx[i]]) * v[i];
        // The sign test has to come first: the power -1/3 of a negative density is not a number,
        // and that of zero is infinite. The second test drops points beyond the range; with s_max
        // = 3 a point counts only if rho is at least 1/27, about 0.037.
        if (rho <= 0.0 || std::pow(rho, -1.0 / 3.0) > s_max) continue;
        // Frequencies start at l = 1 and are stored at l - 1, so five outputs hold l = 1 to 5. A
        // term for l = 0 would be zero at every point.
        for (int l = 1; l <= n; ++l)
          want[l - 1] += S.W[0][walk.offset + k] * rho *
                         std::sin(l * std::numbers::pi * std::pow(rho, -1.0 / 3.0) / s_max);
      }
    grid_walk_end(&walk);
    for (int l = 0; l < n; ++l) EXPECT_NEAR(out[l], want[l], 1e-12 * (1.0 + std::fabs(want[l])));
    // Guards against a comparison that passes because both sums are empty.
    EXPECT_GT(std::fabs(out[0]), 0.01);
  }
  // s_max below every point's s: nothing; n = 0: nothing to write.
  Vec zero(3, -1.0);
  // With s_max = 1e-3 a point would need a density of 1e9 or more to count. The outputs must still
  // be written, as zeros over the -1 fill.
  grid_density_s_spectrum(&S.mol, S.fit, S.grid, S.W[0].data(), ca.data(), cb.data(), 1e-3,
                          zero.data(), 3, 0);
  for (double x : zero) EXPECT_EQ(x, 0.0);
  // Nothing is compared here. The call passes if it returns without touching the null output.
  grid_density_s_spectrum(&S.mol, S.fit, S.grid, S.W[0].data(), ca.data(), cb.data(), 1.0,
                          nullptr, 0, 0);
}

// B has 3 * a = 6 rows and 12 columns, stored column by column, and H is a packed lower triangle
// of 78 entries. The atoms are listed out of order on purpose: rows 0 to 2 of B belong to
// coordinates 6 to 8, and rows 3 to 5 to coordinates 0 to 2.
TEST(GridTools, HessianRowsAddedSymmetrically) {
  const int natoms = 4, dim = 12, a = 2;
  const int atoms[a] = {2, 0};
  Vec B(3 * a * dim);
  for (std::size_t e = 0; e < B.size(); ++e) B[e] = std::sin(0.37 * e + 0.1);
  Vec H(dim * (dim + 1) / 2);
  // A nonzero start shows whether the update adds to H or overwrites it.
  for (std::size_t e = 0; e < H.size(); ++e) H[e] = 0.01 * e;
  const Vec H0 = H;
  grid_hess_add_rows_sym(H.data(), atoms, B.data(), a, natoms, 0.5);
  // Dense reference: P^T B + B^T P with P selecting the atoms' coordinates.
  std::vector<Vec> R(dim, Vec(dim, 0.0));
  for (int k = 0; k < a; ++k)
    for (int t = 0; t < 3; ++t)
      for (int i = 0; i < dim; ++i) {
        const double b = B[(3 * k + t) + 3 * a * i];
        // Each element of B goes in once as a row and once as a column entry. Where the row
        // coordinate equals i, both lines hit the same diagonal element, which then receives 2 *
        // b.
        R[3 * atoms[k] + t][i] += b;
        R[i][3 * atoms[k] + t] += b;
      }
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j <= i; ++j)
      EXPECT_NEAR(H[i * (i + 1) / 2 + j], H0[i * (i + 1) / 2 + j] + 0.5 * R[i][j], 1e-14)
          << i << " " << j;

  // B zero: H unchanged. One atom with a symmetric diagonal block: twice it.
  Vec Z(3 * a * dim, 0.0), G = H0;
  grid_hess_add_rows_sym(G.data(), atoms, Z.data(), a, natoms, 1.0);
  EXPECT_EQ(G, H0);
  const int one[1] = {1};
  // One atom gives a matrix of 3 rows and 12 columns. Only columns 3 to 5, the coordinates of atom
  // 1, are filled, so everything outside its diagonal block must stay zero.
  Vec D(3 * dim, 0.0), K(H0.size(), 0.0);
  const double block[3][3] = {{1.0, 0.2, 0.3}, {0.2, 2.0, 0.4}, {0.3, 0.4, 3.0}};
  for (int t = 0; t < 3; ++t)
    for (int u = 0; u < 3; ++u) D[t + 3 * (3 + u)] = block[t][u];
  grid_hess_add_rows_sym(K.data(), one, D.data(), 1, natoms, 1.0);
  for (int i = 0; i < dim; ++i)
    for (int j = 0; j <= i; ++j) {
      const bool in = i >= 3 && i < 6 && j >= 3 && j < 6;
      // The row and column contributions coincide for a symmetric block. Element (4, 3), at packed
      // index 13, gets 0.2 + 0.2 = 0.4.
      EXPECT_EQ(K[i * (i + 1) / 2 + j], in ? 2.0 * block[i - 3][j - 3] : 0.0) << i << " " << j;
    }
}

// The coefficient of function index[i] in orbital o sits at index[i] - 3 + 4 * o, so functions 3,
// 5 and 6 use slots 0, 2 and 3 of each orbital. Slot 1 belongs to function 4, which is not in the
// list.
TEST(GridTools, OrbitalDensityAtAPoint) {
  // Two orbitals over functions 3, 5 and 6 of a block starting at function
  // 3 (stride 4), values two doubles apart.
  const double coef[8] = {0.5, 0.0, -1.0, 2.0, 1.5, 0.0, 0.25, 0.0};
  // The 9.0 entries lie between the used values; reading with a step of one instead of two would
  // pick them up.
  const double values[6] = {0.2, 9.0, 0.4, 9.0, -0.1, 9.0};
  const int index[3] = {3, 5, 6};
  const double occ[2] = {2.0, 1.0};
  double rho = -1.0;
  grid_orbital_density_point(&rho, coef, occ, values, index, 2, 3, 3, 4, 2);
  // The orbital values are -0.5 and 0.4, so the expected density is 2 * 0.25 + 1 * 0.16 = 0.66.
  const double phi0 = 0.5 * 0.2 - 1.0 * 0.4 + 2.0 * -0.1;
  const double phi1 = 1.5 * 0.2 + 0.25 * 0.4 + 0.0 * -0.1;
  EXPECT_NEAR(rho, 2.0 * phi0 * phi0 + phi1 * phi1, 1e-15);
  // rho still holds 0.66 from the call before, so a result of zero also shows that the output is
  // assigned and not added to.
  const double none[2] = {0.0, 0.0};
  grid_orbital_density_point(&rho, coef, none, values, index, 2, 3, 3, 4, 2);
  EXPECT_EQ(rho, 0.0);
}

} // namespace
}  // namespace grid_tools_test
} // namespace talvero
