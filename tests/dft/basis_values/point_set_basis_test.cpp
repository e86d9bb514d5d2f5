// Basis functions on point sets: the weighted products over a molecular
// grid against the analytic overlap matrix, the value table against the
// point-by-point basis values, the two matrix products against plain loops
// over that table, and points out of reach.
#include "dft/basis_values/point_set_basis.hpp"

#include "../xc_integration_support.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace point_set_basis_test {
namespace {

using Vec = std::vector<double>;

// Points (every process's whole walk) and final weights of point set 0.
void grid_points(xc_test::System& S, Vec& xyz, Vec& w) {
  bfg_shell_cutoff_radii(S.fit, S.grid->cutoff[0]);
  xyz.assign(3 * S.W[0].size(), 0.0);
  w = S.W[0];
  grid_walk_rec walk;
  grid_walk_start(&walk, S.grid, S.coords.data(), S.fit->atom_radius2, 0);
  while (grid_walk_next(&walk))
    std::copy(walk.xyz, walk.xyz + 3 * walk.npoints, xyz.begin() + 3 * walk.offset);
  grid_walk_end(&walk);
}

TEST(PointSetBasis, WeightedProductsApproachTheOverlapMatrix) {
  test::init_runtime(64, 16);
  xc_test::System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 80, 590, 26, 5.0);
  const int N = S.fit->nf;
  Vec xyz, w;
  grid_points(S, xyz, w);
  Vec A(static_cast<std::size_t>(N) * (N + 1) / 2, 0.0), Sref(A.size(), 0.0);
  grid_point_overlap_accumulate(A.data(), xyz.data(), w.data(), S.fit, static_cast<int>(w.size()),
                                1e-14);
  int1e_overlap(Sref.data(), S.fit, 1e-16);
  double largest = 0.0;
  for (std::size_t e = 0; e < A.size(); ++e) {
    EXPECT_NEAR(A[e], Sref[e], 1e-8 * (1.0 + std::fabs(Sref[e]))) << "element " << e;
    largest = std::max(largest, std::fabs(Sref[e]));
  }
  EXPECT_GT(largest, 0.1);
  // A is added to, not overwritten.
  Vec twice = A;
  grid_point_overlap_accumulate(twice.data(), xyz.data(), w.data(), S.fit,
                                static_cast<int>(w.size()), 1e-14);
  for (std::size_t e = 0; e < A.size(); ++e) EXPECT_NEAR(twice[e], 2 * A[e], 1e-13);
}

TEST(PointSetBasis, ValueTableAndMatrixProducts) {
  test::init_runtime(64, 16);
  xc_test::System S(xc_test::two_atom_coords(), xc_test::two_atom_sets(), 2, 6, 6, 1.0);
  basis_rec* basis = S.fit;
  const int N = basis->nf;
  // 75 points (two full blocks and a part): near the atoms, far out, and
  // one out of everyone's reach (index 40).
  const int m = 75;
  Vec pts(3 * m);
  for (int i = 0; i < m; ++i) {
    const double r = 0.1 + 0.09 * i, t = 0.7 * i + 0.3;
    pts[3 * i] = 0.2 + r * std::sin(t) * std::cos(2.1 * t);
    pts[3 * i + 1] = 0.3 + r * std::sin(t) * std::sin(2.1 * t);
    pts[3 * i + 2] = 0.8 + r * std::cos(t);
  }
  pts[120] = 40.0;
  const double threshold = 1e-10;
  bfg_shell_cutoff_radii(basis, threshold);
  Vec X(static_cast<std::size_t>(m) * N, -1.0);
  grid_point_basis_values(X.data(), pts.data(), basis, m);
  // Reference: the point routine with every atom listed.
  Vec v(N);
  std::vector<int> num(N), off(S.mol.natom + 1), all = {0, 1, -1};
  for (int i = 0; i < m; ++i) {
    Vec row(N, 0.0);
    const int n = bfg_basis_values(basis, &pts[3 * i], all.data(), v.data(), num.data(), off.data());
    for (int k = 0; k < n; ++k) row[num[k]] = v[k];
    for (int k = 0; k < N; ++k) EXPECT_EQ(X[static_cast<std::size_t>(i) * N + k], row[k]);
  }
  for (int k = 0; k < N; ++k) EXPECT_EQ(X[40 * N + k], 0.0);

  Vec M(static_cast<std::size_t>(N) * N), P(static_cast<std::size_t>(m) * N), w(m);
  for (int k = 0; k < N; ++k)
    for (int l = 0; l < N; ++l) M[k + N * l] = std::sin(0.3 * k + 1.1 * l);
  for (std::size_t e = 0; e < P.size(); ++e) P[e] = std::cos(0.17 * e);
  for (int i = 0; i < m; ++i) w[i] = 0.5 + 0.01 * i;

  // Y(i, k) = sum_j X(i, j) M(k, j); B(k, j) += sum_i w_i X(i, j) P(i, k).
  Vec Y(P.size(), -1.0), B(M.size(), 1.0);
  grid_point_matrix_product(Y.data(), M.data(), pts.data(), basis, m, threshold);
  grid_point_matrix_product_t(B.data(), P.data(), pts.data(), w.data(), basis, m, threshold);
  for (int i = 0; i < m; ++i)
    for (int k = 0; k < N; ++k) {
      double y = 0.0;
      for (int j = 0; j < N; ++j) y += X[static_cast<std::size_t>(i) * N + j] * M[k + N * j];
      EXPECT_NEAR(Y[i + static_cast<std::size_t>(m) * k], y, 1e-13 * (1.0 + std::fabs(y)));
    }
  for (int k = 0; k < N; ++k) EXPECT_EQ(Y[40 + static_cast<std::size_t>(m) * k], 0.0);
  for (int k = 0; k < N; ++k)
    for (int j = 0; j < N; ++j) {
      double b = 1.0;
      for (int i = 0; i < m; ++i)
        b += w[i] * X[static_cast<std::size_t>(i) * N + j] * P[i + static_cast<std::size_t>(m) * k];
      EXPECT_NEAR(B[k + N * j], b, 1e-13 * (1.0 + std::fabs(b)));
    }

  // The unreachable point alone adds nothing anywhere.
  Vec A(static_cast<std::size_t>(N) * (N + 1) / 2, 0.0), Bz(M.size(), 0.0);
  grid_point_overlap_accumulate(A.data(), &pts[120], &w[40], basis, 1, threshold);
  grid_point_matrix_product_t(Bz.data(), &P[0], &pts[120], &w[40], basis, 1, threshold);
  for (double a : A) EXPECT_EQ(a, 0.0);
  for (double b : Bz) EXPECT_EQ(b, 0.0);
}

} // namespace
}  // namespace point_set_basis_test
} // namespace talvero
