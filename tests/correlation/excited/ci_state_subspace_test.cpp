// The shared subspace solver of the CI states on symmetric matrices with a
// poor diagonal preconditioner, against the dense eigensolver: its roots are
// the lowest eigenpairs through many collapses; on two decoupled blocks
// whose lowest state lies in the block without a start among the first N,
// tracking only N roots skips it and the tracked starts find it, while the
// further roots that settle above the asked ones are not refined; without
// corrections it stalls; the counts of tracked roots and the room plan of
// the record store.
#include "correlation/excited/ci_state_subspace.hpp"

#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace ci_state_subspace_test {
namespace {

using Vec = std::vector<double>;

struct Problem {
  int n;
  Vec H; // column-major, symmetric
  double at(int i, int j) const { return H[std::size_t(i + n * j)]; }
};

Vec lowest(const Problem& p) {
  Vec packed, vectors(std::size_t(p.n * p.n)), e(std::size_t(p.n));
  for (int i = 0; i < p.n; ++i)
    for (int j = 0; j <= i; ++j) packed.push_back(p.at(i, j));
  eig_sym(packed.data(), vectors.data(), e.data(), p.n);
  return e;
}

struct Solved {
  corr_ci_result result;
  int tracked = 0, products = 0;
  Vec residuals; // |H x - e x| of each asked root's vector
};

struct Starts {
  int count = 0;     // the unit starts (R when 0)
  int first = -1;    // when set: start 0 is this unit vector
  bool follow = false; // the solver follows start 0
};

// The N lowest roots with R tracked from unit starts in the order of the
// diagonal (the one of `first` put first); corrections off: every
// correction is zero.
Solved solve(const Problem& p, int N, int R, bool corrections = true, Starts starts = {}) {
  std::vector<int> order(std::size_t(p.n));
  for (int i = 0; i < p.n; ++i) order[std::size_t(i)] = i;
  std::stable_sort(order.begin(), order.end(), [&](int a, int b) {
    return (a == starts.first) != (b == starts.first) ? a == starts.first
                                                       : p.at(a, a) < p.at(b, b);
  });
  Solved run;
  corr_ci_space m;
  m.length = p.n;
  m.dot = [&](const double* x, const double* y) {
    double s = 0.0;
    for (int i = 0; i < p.n; ++i) s += x[i] * y[i];
    return s;
  };
  m.product = [&](double* g, const double* t) {
    ++run.products;
    for (int i = 0; i < p.n; ++i)
      for (int j = 0; j < p.n; ++j) g[i] += p.at(i, j) * t[j];
  };
  // The diagonal shifted by 1: the roots take many iterations.
  m.precondition = [&](double* c, const double* r) {
    if (corrections)
      for (int i = 0; i < p.n; ++i) c[i] = -r[i] / (p.at(i, i) + 1.0);
  };
  test::capture_stdout([&] {
    corr_ci_subspace sub("TEST", p.n);
    const int count = sub.open(N, R, starts.count);
    run.tracked = std::min(R, count);
    Vec x(std::size_t(p.n));
    for (int k = 0; k < count; ++k) {
      std::fill(x.begin(), x.end(), 0.0);
      x[std::size_t(order[std::size_t(k)])] = 1.0;
      sub.write_trial(k, x.data());
    }
    double e = 0.0;
    run.result = sub.solve(m,
                           {.name = "TEST", .iterations = 200, .threshold = 1e-20, .drop = 1e-14,
                            .follow_first_start = starts.follow},
                           N - 1, &e);
    EXPECT_EQ(e, run.result.energies.back());
    for (int k = 0; k < N; ++k) {
      sub.read_trial(k, x.data());
      Vec g(std::size_t(p.n), 0.0);
      m.product(g.data(), x.data());
      double s = 0.0;
      for (int i = 0; i < p.n; ++i) {
        const double d = g[std::size_t(i)] - run.result.energies[std::size_t(k)] * x[std::size_t(i)];
        s += d * d;
      }
      run.residuals.push_back(std::sqrt(s));
    }
  });
  return run;
}

TEST(CiStateSubspace, RootsAreTheLowestEigenpairsThroughCollapses) {
  test::init_runtime(32, 32);
  // 60 x 60, strongly coupled: the subspace (at most 16 vectors for two
  // roots) collapses several times before the roots converge.
  Problem p{60, Vec(3600)};
  for (int i = 0; i < p.n; ++i)
    for (int j = 0; j < p.n; ++j)
      p.H[std::size_t(i + p.n * j)] = i == j ? 1.0 + 0.1 * i : 0.3 / (1.0 + std::abs(i - j));
  const Vec e = lowest(p);
  const Solved run = solve(p, 2, 2);
  ASSERT_TRUE(run.result.converged);
  EXPECT_GT(run.result.iterations, 16);
  for (int k = 0; k < 2; ++k) {
    EXPECT_NEAR(run.result.energies[std::size_t(k)], e[std::size_t(k)], 1e-12) << k;
    EXPECT_LT(run.residuals[std::size_t(k)], 1e-9) << k;
  }
}

TEST(CiStateSubspace, TrackedStartsFindAStateOfAnotherBlock) {
  test::init_runtime(32, 32);
  // Two decoupled blocks of 12: block A on the diagonal 0.0, 0.1, ...
  // weakly coupled; block B starting higher (0.35, ...) but so strongly
  // coupled that its lowest eigenvalue falls below everything in A.
  const int b = 12;
  Problem p{2 * b, Vec(std::size_t(4 * b * b), 0.0)};
  for (int i = 0; i < b; ++i) {
    p.H[std::size_t(i + 2 * b * i)] = 0.1 * i;
    p.H[std::size_t(b + i + 2 * b * (b + i))] = 0.35 + 0.1 * i;
    for (int j = 0; j < b; ++j)
      if (i != j) {
        p.H[std::size_t(i + 2 * b * j)] = 0.01;
        p.H[std::size_t(b + i + 2 * b * (b + j))] = -0.2;
      }
  }
  const Vec e = lowest(p);
  Vec diagonal;
  for (int i = 0; i < 2 * b; ++i) diagonal.push_back(p.at(i, i));
  std::sort(diagonal.begin(), diagonal.end());
  const int N = 2;
  const Solved tracked = solve(p, N, corr_ci_tracked_roots(diagonal.data(), 2 * b, N));
  EXPECT_EQ(tracked.tracked, 10);
  ASSERT_TRUE(tracked.result.converged);
  for (int k = 0; k < N; ++k) {
    EXPECT_NEAR(tracked.result.energies[std::size_t(k)], e[std::size_t(k)], 1e-12) << k;
    EXPECT_LT(tracked.residuals[std::size_t(k)], 1e-9) << k;
  }
  // The further roots of block A settle above the asked ones and take no
  // corrections: fewer products than ten roots converged.
  const Solved all = solve(p, 10, 10);
  ASSERT_TRUE(all.result.converged);
  EXPECT_LT(tracked.products, all.products);
  // Two starts lie in block A alone: its roots come out, above block B's.
  const Solved plain = solve(p, N, N);
  EXPECT_GT(plain.result.energies[0], e[0] + 0.1);
}

// A ground state whose start (a reference, diagonal 2) lies above ten
// excited states' (an uncoupled block on 0.5 ... 1.4) and comes down to
// about -0.8 only through configurations without a start (diagonal 3 ...):
// the four roots tracked from eleven starts are the four lowest Ritz
// values of the first iteration, the excited ones, unless the solver
// follows the reference's start.
TEST(CiStateSubspace, FollowedFirstStartReachesAGroundStateAboveTheTrackedRoots) {
  test::init_runtime(32, 32);
  const int excited = 10, doubles = 12;
  Problem p{1 + excited + doubles, {}};
  p.H.assign(std::size_t(p.n * p.n), 0.0);
  auto set = [&](int i, int j, double v) {
    p.H[std::size_t(i + p.n * j)] = v;
    p.H[std::size_t(j + p.n * i)] = v;
  };
  set(0, 0, 2.0);
  for (int k = 0; k < excited; ++k) {
    set(1 + k, 1 + k, 0.5 + 0.1 * k);
    if (k > 0) set(k, 1 + k, 0.02);
  }
  for (int k = 0; k < doubles; ++k) {
    const int d = 1 + excited + k;
    set(d, d, 3.0 + 0.1 * k);
    set(0, d, 1.0);
  }
  const Vec e = lowest(p);
  ASSERT_LT(e[0], 0.0);
  const int N = 2;
  const Starts followed{.count = 1 + excited, .first = 0, .follow = true};
  Starts plain = followed;
  plain.follow = false;
  const Solved run = solve(p, N, 4, true, followed), lost = solve(p, N, 4, true, plain);
  ASSERT_TRUE(run.result.converged);
  for (int k = 0; k < N; ++k) {
    EXPECT_NEAR(run.result.energies[std::size_t(k)], e[std::size_t(k)], 1e-12) << k;
    EXPECT_LT(run.residuals[std::size_t(k)], 1e-9) << k;
  }
  EXPECT_GT(lost.result.energies[0], 0.4);
}

TEST(CiStateSubspace, WithoutCorrectionsItStalls) {
  test::init_runtime(16, 16);
  // 2 I - (J - I) over three components: eigenvalues 0, 3, 3.
  Problem p{3, Vec(9)};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) p.H[std::size_t(i + 3 * j)] = i == j ? 2.0 : -1.0;
  const Solved stuck = solve(p, 1, 1, false);
  EXPECT_FALSE(stuck.result.converged);
  EXPECT_TRUE(stuck.result.stalled);
  EXPECT_EQ(stuck.result.iterations, 1);
  EXPECT_NEAR(stuck.result.energies[0], 2.0, 1e-15);
  const Solved run = solve(p, 1, 1);
  ASSERT_TRUE(run.result.converged);
  EXPECT_NEAR(run.result.energies[0], 0.0, 1e-11);
}

TEST(CiStateSubspace, TrackedCountCompletesDegenerateSets) {
  const struct {
    Vec model;
    int NE, tracked;
  } cases[] = {
      // Eight beyond the first root.
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11}, 1, 9},
      // The threefold first set, then eight more ending inside a pair.
      {{0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 8, 9}, 1, 12},
      // NE more when NE is above eight; all of them at most.
      {{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}, 9, 18},
      {{0, 1, 2, 3}, 1, 4},
      {{0, 1, 2}, 5, 3},
      // None asked among the starts (beside a reference): eight and the
      // partner of the eighth.
      {{0, 1, 2, 3, 4, 5, 6, 7, 7, 8, 9}, 0, 9},
  };
  for (const auto& c : cases) {
    const int n = int(c.model.size());
    EXPECT_EQ(corr_ci_tracked_roots(c.model.data(), n, c.NE), c.tracked) << c.NE << " " << n;
    EXPECT_LE(c.tracked, corr_ci_tracked_most(n, c.NE)) << c.NE << " " << n;
  }
}

// A record store that holds the vectors of fewer tracked roots: fewer are
// tracked, said in a line; one that cannot hold two vectors per asked root
// and their staging slots stops, naming what the records need.
TEST(CiStateSubspace, RoomPlanFollowsTheRecordStore) {
  const long long L = 1 << 16; // 0.5 MB per vector
  const test::ChildResult fewer = test::run_in_child([&] {
    test::init_runtime(16, 16);
    const corr_ci_room r = corr_ci_subspace_room("TEST", 2, 12, L);
    std::printf("\nplan %d %d\n", r.roots, r.vectors);
  });
  ASSERT_EQ(fewer.status, 0) << fewer.out;
  int roots = 0, vectors = 0;
  const std::size_t at = fewer.out.find("\nplan ");
  ASSERT_NE(at, std::string::npos) << fewer.out;
  ASSERT_EQ(std::sscanf(fewer.out.c_str() + at, "\nplan %d %d", &roots, &vectors), 2);
  EXPECT_GE(roots, 2);
  EXPECT_LT(roots, 12);
  EXPECT_GE(vectors, 2 * roots);
  // Both records, the trial vectors and the staging slots, fit the store.
  EXPECT_LE(2.0 * 8.0 * double(L) * (vectors + roots), 16.0 * 1048576.0);
  EXPECT_NE(fewer.out.find(" TEST: " + std::to_string(roots) +
                           " roots are tracked, not 12: the record store holds no more trial"
                           " vectors"),
            std::string::npos)
      << fewer.out;
  const test::ChildResult none = test::run_in_child([&] {
    test::init_runtime(16, 16);
    corr_ci_subspace_room("TEST", 8, 8, L);
  });
  EXPECT_EQ(none.status, 1) << none.out;
  EXPECT_NE(none.out.find("\n TEST: the trial and sigma vectors need 24 MB of records; the"
                          " record store has "),
            std::string::npos)
      << none.out;
}

} // namespace
} // namespace ci_state_subspace_test
} // namespace talvero
