// Local fits of the fit comparison on random data: with one atom the
// pair-local fit (k = 0) is the full Coulomb-metric fit R V^-1 and the
// quartet fit the full fitted four-index matrix R V^-1 R^T; with several
// atoms and k = 1 every fitted product keeps its charge, and with k = 0 a
// product's coefficients vanish outside its two atoms' fit functions.
#include "scf/ri_fit_comparison.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace talvero {
namespace {

using vec = std::vector<double>;
long tri(long n) { return n * (n + 1) / 2; }

// A positive definite packed metric.
vec random_metric(int M, unsigned seed) {
  const vec g = test::random_values(std::size_t(M) * M, seed);
  vec V;
  for (int P = 0; P < M; ++P)
    for (int Q = 0; Q <= P; ++Q) {
      double s = P == Q ? 1.0 : 0.0;
      for (int k = 0; k < M; ++k)
        s += g[P + M * k] * g[Q + M * k] / M;
      V.push_back(s);
    }
  return V;
}

// V^-1 by Gauss-Jordan elimination of the full matrix.
vec inverse(const vec &packed, int M) {
  vec A(std::size_t(M) * M), X(std::size_t(M) * M, 0.0);
  for (int i = 0; i < M; ++i) {
    X[i + M * i] = 1.0;
    for (int j = 0; j < M; ++j)
      A[i + M * j] = packed[i >= j ? tri(i) + j : tri(j) + i];
  }
  for (int c = 0; c < M; ++c) {
    const double d = A[c + M * c];
    for (int j = 0; j < M; ++j)
      A[c + M * j] /= d, X[c + M * j] /= d;
    for (int r = 0; r < M; ++r) {
      if (r == c)
        continue;
      const double f = A[r + M * c];
      for (int j = 0; j < M; ++j)
        A[r + M * j] -= f * A[c + M * j], X[r + M * j] -= f * X[c + M * j];
    }
  }
  return X;
}

struct Data {
  int N, M, natoms;
  std::vector<int> ff, of;
  vec R, V, moments, fm;
};

Data make(const std::vector<int> &nbf, const std::vector<int> &nfit, unsigned seed) {
  Data d;
  d.natoms = int(nbf.size());
  d.ff = {0};
  d.of = {0};
  for (int a = 0; a < d.natoms; ++a) {
    d.of.push_back(d.of.back() + nbf[a]);
    d.ff.push_back(d.ff.back() + nfit[a]);
  }
  d.N = d.of.back();
  d.M = d.ff.back();
  d.R = test::random_values(tri(d.N) * d.M, seed);
  d.V = random_metric(d.M, seed + 1);
  d.moments = test::random_values(4 * tri(d.N), seed + 2);
  d.fm = test::random_values(4 * std::size_t(d.M), seed + 3, 0.5, 1.5);
  return d;
}

vec pair_fit(const Data &d, int k) {
  vec C(tri(d.N) * d.M);
  ri_pair_local_fit_args a;
  a.C = C.data();
  a.R = d.R.data();
  a.V = d.V.data();
  a.product_moments = d.moments.data();
  a.fit_moments = d.fm.data();
  a.fit_first = d.ff.data();
  a.orbital_first = d.of.data();
  a.natoms = d.natoms;
  a.M = d.M;
  a.N = d.N;
  a.k = k;
  ri_pair_local_fit(a);
  return C;
}

TEST(RiFitComparison, OneAtomGivesTheFullFit) {
  const Data d = make({3}, {5}, 7);
  const long np = tri(d.N);
  const vec Vi = inverse(d.V, d.M);
  const vec C = pair_fit(d, 0);
  vec full(np * d.M, 0.0);
  for (long p = 0; p < np; ++p)
    for (int P = 0; P < d.M; ++P)
      for (int Q = 0; Q < d.M; ++Q)
        full[p + np * P] += d.R[p + np * Q] * Vi[Q + d.M * P];
  for (std::size_t k = 0; k < C.size(); ++k)
    EXPECT_NEAR(C[k], full[k], 1e-11);
  vec E(tri(np), 0.0);
  ri_test_local_quartet_fit(E.data(), d.R.data(), d.V.data(), d.ff.data(), d.of.data(), 1, d.M,
                            d.N);
  for (long p = 0; p < np; ++p)
    for (long q = 0; q <= p; ++q) {
      double s = 0.0;
      for (int P = 0; P < d.M; ++P)
        s += d.R[p + np * P] * full[q + np * P];
      EXPECT_NEAR(E[tri(p) + q], s, 1e-11);
    }
}

TEST(RiFitComparison, PairFitKeepsChargesAndStaysLocal) {
  const Data d = make({2, 1, 2}, {3, 2, 4}, 19);
  const long np = tri(d.N);
  const vec C1 = pair_fit(d, 1), C0 = pair_fit(d, 0);
  auto atom_of = [](const std::vector<int> &first, int f) {
    int a = 0;
    while (first[a + 1] <= f)
      ++a;
    return a;
  };
  double moved = 0.0;
  for (int mu = 0; mu < d.N; ++mu)
    for (int nu = 0; nu <= mu; ++nu) {
      const long p = tri(mu) + nu;
      double q1 = 0.0, q0 = 0.0;
      for (int P = 0; P < d.M; ++P) {
        q1 += C1[p + np * P] * d.fm[P];
        q0 += C0[p + np * P] * d.fm[P];
        const int a = atom_of(d.ff, P);
        if (a != atom_of(d.of, mu) && a != atom_of(d.of, nu)) {
          EXPECT_EQ(C0[p + np * P], 0.0);
          EXPECT_EQ(C1[p + np * P], 0.0);
        }
      }
      EXPECT_NEAR(q1, d.moments[p], 1e-11) << mu << " " << nu;
      moved += std::fabs(q0 - d.moments[p]);
    }
  EXPECT_GT(moved, 1e-3); // the plain fit does not keep them
}

} // namespace
} // namespace talvero
