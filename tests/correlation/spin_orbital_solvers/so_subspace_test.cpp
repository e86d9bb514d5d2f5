// The subspace solver of the spin-orbital CI states on symmetric matrices
// with the diagonal as preconditioner: its roots are the lowest eigenpairs
// of the matrix (dense eigensolver) also when the subspace has to collapse
// many times on the way; on a matrix of two decoupled blocks whose lowest
// state lies in the block without a start among the first NE, tracking
// only NE roots skips it (that block never enters the subspace) and the
// tracked starts of corr_ci_tracked_roots find it.
#include "correlation/spin_orbital_solvers/so_subspace.hpp"

#include "correlation/excited/ci_state_subspace.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/scratch_store.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace so_subspace_test {
namespace {

using Vec = std::vector<double>;

struct Problem {
  int n;
  Vec H; // column-major, symmetric
  double at(int i, int j) const { return H[std::size_t(i + n * j)]; }
};

// The lowest eigenvalues of the matrix, ascending.
Vec lowest(const Problem& p) {
  Vec packed, vectors(std::size_t(p.n * p.n)), e(std::size_t(p.n));
  for (int i = 0; i < p.n; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(p.at(i, j));
  eig_sym(packed.data(), vectors.data(), e.data(), p.n);
  return e;
}

struct Solved {
  so_subspace_result result;
  Vec residuals; // |H x - e x| of each reported root
};

// The NE lowest roots with R tracked, the starts the unit vectors in the
// order of the diagonal; the records of a small model system give the
// solver its blocks, which the matrix does not use.
Solved solve(const Problem& p, int NE, int R) {
  const test::so::System sys = test::so::random_system(2, 2, 7);
  const so_record_set r = so_default_records();
  so_create_records(r, sys.d);
  test::so::write_blocks(sys, r);
  std::vector<int> order(std::size_t(p.n));
  for (int i = 0; i < p.n; ++i) order[std::size_t(i)] = i;
  std::stable_sort(order.begin(), order.end(),
                   [&](int a, int b) { return p.at(a, a) < p.at(b, b); });
  so_subspace_space space;
  space.length = p.n;
  space.dot = [&](const double* x, const double* y) {
    double s = 0.0;
    for (int i = 0; i < p.n; ++i) s += x[i] * y[i];
    return s;
  };
  space.image = [&](double* g, const double* t, const so_blocks_view&) {
    for (int i = 0; i < p.n; ++i) {
      g[i] = 0.0;
      for (int j = 0; j < p.n; ++j) g[i] += p.at(i, j) * t[j];
    }
  };
  // A deliberately poor preconditioner (the diagonal shifted by 1), so that
  // the roots take many iterations.
  space.correction = [&](double* c, const double* g, const so_blocks_view&) {
    for (int i = 0; i < p.n; ++i) c[i] = -g[i] / (p.at(i, i) + 1.0);
  };
  space.start = [&](int k, double* x) {
    std::fill(x, x + p.n, 0.0);
    x[order[std::size_t(k)]] = 1.0;
  };
  so_call c;
  c.records = r;
  c.dims = sys.d;
  Solved run;
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  run.result = so_subspace_solve(c, NE, R, space, {"TEST", 200, 1e-20, 1e-14, false, false, true},
                                 [&](int, double e, const double* x) {
                                   Vec g(std::size_t(p.n));
                                   space.image(g.data(), x, {});
                                   double s = 0.0;
                                   for (int i = 0; i < p.n; ++i)
                                     s += (g[std::size_t(i)] - e * x[i]) *
                                          (g[std::size_t(i)] - e * x[i]);
                                   run.residuals.push_back(std::sqrt(s));
                                 });
  testing::internal::GetCapturedStdout();
  so_free_records(r);
  return run;
}

TEST(SpinOrbitalSubspace, RootsAreTheLowestEigenpairsThroughCollapses) {
  test::init_runtime(32, 32);
  // 60 x 60, strongly coupled: the subspace (at most 16 vectors) collapses
  // several times before the two roots converge.
  Problem p{60, Vec(3600)};
  for (int i = 0; i < p.n; ++i)
    for (int j = 0; j < p.n; ++j)
      p.H[std::size_t(i + p.n * j)] = i == j ? 1.0 + 0.1 * i : 0.3 / (1.0 + std::abs(i - j));
  const Vec e = lowest(p);
  const Solved run = solve(p, 2, 2);
  ASSERT_TRUE(run.result.converged);
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(run.result.energies[std::size_t(k)], e[std::size_t(k)], 1e-10) << k;
    EXPECT_LT(run.residuals[std::size_t(k)], 1e-9) << k;
  }
}

TEST(SpinOrbitalSubspace, TrackedStartsFindAStateOfAnotherSector) {
  test::init_runtime(32, 32);
  // Two decoupled blocks of 8: block A on diagonal 0.0, 0.1, ... weakly
  // coupled; block B starting higher (0.35, ...) but so strongly coupled
  // that its lowest eigenvalue falls below everything in A.
  Problem p{16, Vec(256, 0.0)};
  for (int i = 0; i < 8; ++i) {
    p.H[std::size_t(i + 16 * i)] = 0.1 * i;
    p.H[std::size_t(8 + i + 16 * (8 + i))] = 0.35 + 0.1 * i;
    for (int j = 0; j < 8; ++j)
      if (i != j) {
        p.H[std::size_t(i + 16 * j)] = 0.01;
        p.H[std::size_t(8 + i + 16 * (8 + j))] = -0.2;
      }
  }
  const Vec e = lowest(p);
  Vec diagonal;
  for (int i = 0; i < 16; ++i) diagonal.push_back(p.at(i, i));
  std::sort(diagonal.begin(), diagonal.end());
  const int NE = 2;
  const int R = corr_ci_tracked_roots(diagonal.data(), 16, NE);
  const Solved tracked = solve(p, NE, R);
  ASSERT_TRUE(tracked.result.converged);
  for (int k = 0; k < NE; ++k)
    EXPECT_NEAR(tracked.result.energies[std::size_t(k)], e[std::size_t(k)], 1e-10) << k;
  // Two starts lie in block A alone: its roots come out, above block B's.
  const Solved plain = solve(p, NE, NE);
  EXPECT_GT(plain.result.energies[0], e[0] + 0.1);
}

} // namespace
} // namespace so_subspace_test
} // namespace talvero
