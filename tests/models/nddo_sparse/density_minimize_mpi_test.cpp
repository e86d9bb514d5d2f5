// Block-sparse density-matrix minimisation against a dense eigen-solve of
// the same matrix (Jacobi rotations in the test): the result is idempotent,
// holds No orbitals and its energy is the sum of the No lowest eigenvalues.
#include "models/nddo_sparse/density_minimize.hpp"

#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "runtime/run.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>
#include <vector>

namespace talvero {
namespace density_minimize_mpi_test {
namespace {

using Vec = std::vector<double>;

struct Problem {
  nddo_block_pattern pattern;
  Vec dense;
  int nf = 0;
};

// Symmetric matrix over boxes with a full block pattern: box levels spread
// over [-2, 2] and weaker couplings between all functions.
Problem problem(const std::vector<int>& size) {
  Problem pr;
  const int n = static_cast<int>(size.size()), P = run_state.nproc;
  std::vector<int> owner, off(n + 1, 0);
  std::vector<std::vector<int>> rows(n);
  for (int i = 0; i < n; ++i) {
    owner.push_back((n - 1 - i) % P);
    off[i + 1] = off[i] + size[i];
    for (int j = 0; j < n; ++j) rows[i].push_back(j);
  }
  pr.nf = off[n];
  pr.pattern = nddo_block_pattern::from_rows(size, owner, rows);
  std::mt19937 g(5);
  std::uniform_real_distribution<double> u(-1, 1);
  pr.dense.assign(static_cast<std::size_t>(pr.nf) * pr.nf, 0.0);
  for (int r = 0; r < pr.nf; ++r)
    for (int s = 0; s <= r; ++s) {
      const double x = r == s ? 2.0 * u(g) : 0.1 * u(g);
      pr.dense[r * pr.nf + s] = pr.dense[s * pr.nf + r] = x;
    }
  return pr;
}

void fill(nddo_block_matrix& M, const Problem& pr) {
  const nddo_block_pattern& p = M.pattern();
  std::vector<int> off(p.n() + 1, 0);
  for (int i = 0; i < p.n(); ++i) off[i + 1] = off[i] + p.size[i];
  for (int i = 0; i < p.n(); ++i) {
    if (!M.owned(i)) continue;
    for (int k = 0; k < p.ncols(i); ++k) {
      const int j = p.row(i)[k];
      for (int r = 0; r < p.size[i]; ++r)
        for (int s = 0; s < p.size[j]; ++s)
          M.block(i, k)[r * p.size[j] + s] = pr.dense[(off[i] + r) * pr.nf + off[j] + s];
    }
  }
}

// max |D^2 - D| and Tr D of a packed matrix.
std::pair<double, double> idempotency_and_trace(const Vec& packed, int n) {
  const test::DenseMat D = test::packed_to_dense(packed, n);
  const test::DenseMat D2 = test::dense_mul(D, D, n, n, n);
  double err = 0, tr = 0;
  for (std::size_t k = 0; k < D.size(); ++k) err = std::max(err, std::fabs(D2[k] - D[k]));
  for (int k = 0; k < n; ++k) tr += D[test::dense_at(k, k, n)];
  return {err, tr};
}

TEST(NddoDensityMinimize, EndsIdempotentAtTheLowestEigenvalueSum) {
  const Problem pr = problem({2, 3, 0, 2, 3});
  nddo_block_matrix H(pr.pattern);
  fill(H, pr);
  const std::vector<int> electrons = {2, 3, 0, 2, 3}; // odd boxes share half orbitals
  const int No = 5;
  const nddo_density_result r = nddo_density_minimize(H, electrons, No);
  if (!run_state.master) return;
  Vec w;
  test::jacobi_eigen(pr.dense, pr.nf, w);
  double lowest = 0;
  for (int k = 0; k < No; ++k) lowest += w[k];
  EXPECT_EQ(r.converged, 1);
  EXPECT_NEAR(r.lowest_sum, lowest, 1e-10);
  EXPECT_NEAR(r.trace, No, 1e-8);
  EXPECT_NEAR(r.energy, lowest, 1e-9);
  for (const Vec* D : {&r.D_block, &r.D}) {
    const auto [err, tr] = idempotency_and_trace(*D, pr.nf);
    EXPECT_LT(err, 1e-7);
    EXPECT_NEAR(tr, No, 1e-8);
  }
}

TEST(NddoDensityMinimize, StartIsABoxDiagonalProjectorOfNoOrbitals) {
  const Problem pr = problem({3, 2, 4});
  nddo_block_matrix H(pr.pattern), D(pr.pattern);
  fill(H, pr);
  // Box 0 (three electrons) gets 1.5 orbitals: one certain, one candidate.
  nddo_dist_block_initial_density(D, H, std::vector<int>{3, 2, 1}, 3);
  Vec packed(run_state.master ? static_cast<std::size_t>(pr.nf) * (pr.nf + 1) / 2 : 0);
  nddo_dist_block_gather_packed(packed, D);
  if (!run_state.master) return;
  const auto [err, tr] = idempotency_and_trace(packed, pr.nf);
  EXPECT_LT(err, 1e-12);
  EXPECT_NEAR(tr, 3.0, 1e-12);
  for (int r = 3; r < pr.nf; ++r) // no coupling between boxes
    for (int s = 0; s < 3; ++s) EXPECT_EQ(packed[test::packed_at(r, s)], 0.0);
}

} // namespace
}  // namespace density_minimize_mpi_test
} // namespace talvero
