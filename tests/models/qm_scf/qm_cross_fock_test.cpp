// The cross-set and one-centre Fock builds of the QM model against their
// defining sums over a four-index tensor expanded here (every symmetric
// arrangement written out from the layout), and the adjointness of the two
// Coulomb directions.
#include "models/qm_scf/qm_cross_fock.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace qm_cross_fock_test {

using Vec = std::vector<double>;

// Index into a packed lower triangle. The larger argument becomes the row, so (r, c) and (c, r)
// reach the same element: pk(1, 3) and pk(3, 1) both give 3 * 4 / 2 + 1 = 7.
std::size_t pk(int r, int c) {
  const int hi = std::max(r, c), lo = std::min(r, c);
  return static_cast<std::size_t>(hi) * (hi + 1) / 2 + static_cast<std::size_t>(lo);
}

// Three atoms: first-set sizes {1, 4, 3}, second-set sizes {2, 0, 3} (an atom
// without second-set functions in the middle).
struct Layout {
  // One offset list serves both sets: s[a] to s[a + 1] are atom a's first-set functions, s[3 + a]
  // to s[4 + a] its second-set ones. Here s = {0, 1, 5, 8, 10, 10, 13}, so n1 = 8, n = 13, and
  // s[3] is both the end of the first set and the start of the second.
  std::vector<int> s;
  int n_at = 3, n1 = 0, n = 0;
  Layout() {
    const int f1[3] = {1, 4, 3}, f2[3] = {2, 0, 3};
    s.assign(7, 0);
    for (int a = 0; a < 3; ++a) s[a + 1] = s[a] + f1[a];
    // Continues from s[3], so the first-set loop has to run before this one.
    for (int a = 0; a < 3; ++a) s[4 + a] = s[3 + a] + f2[a];
    n1 = s[3];
    n = s[6];
  }
};

// tau over all n functions, dense n^4, from the cross tensor.
struct Tau {
  int n;
  Vec v;
  explicit Tau(int n_) : n(n_), v(static_cast<std::size_t>(n_) * n_ * n_ * n_, 0.0) {}
  double& at(int a, int b, int c, int d) { return v[((static_cast<std::size_t>(a) * n + b) * n + c) * n + d]; }
  // Stores x in the eight arrangements of (ij|kl): either pair reversed and the two pairs
  // exchanged. It assigns instead of adding, so when indices coincide, as for i == j, the repeated
  // writes leave x and not a multiple of it.
  void put(int i, int j, int k, int l, double x) {
    for (int sw = 0; sw < 2; ++sw) {
      const int a = sw ? k : i, b = sw ? l : j, c = sw ? i : k, d = sw ? j : l;
      at(a, b, c, d) = at(b, a, c, d) = at(a, b, d, c) = at(b, a, d, c) = x;
    }
  }
};

// Reads t strictly in sequence, so the nesting of these loops is the tensor layout the builds are
// held to. Elements that are not put stay zero, among them those with four first-set functions,
// which lets the reference sums run over full index ranges.
Tau expand_cross(const Vec& t, const Layout& L) {
  Tau tau(L.n);
  std::size_t at = 0;
  // Atom x supplies the symmetric pair i >= j, atom y one function of each set. With y = 1 the l
  // loop is empty, since that atom has no second-set functions.
  auto block = [&](int x, int y) {
    const int nx = L.s[x + 1] - L.s[x], ny1 = L.s[y + 1] - L.s[y], ny2 = L.s[L.n_at + y + 1] - L.s[L.n_at + y];
    for (int i = 0; i < nx; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < ny1; ++k)
          for (int l = 0; l < ny2; ++l)
            tau.put(L.s[x] + i, L.s[x] + j, L.s[y] + k, L.s[L.n_at + y] + l, t[at++]);
  };
  // Both orders of an atom pair are needed because the two roles differ; block(a, a) stands apart
  // so that the diagonal is read once.
  for (int a = 0; a < L.n_at; ++a) {
    for (int b = 0; b < a; ++b) {
      block(a, b);
      block(b, a);
    }
    block(a, a);
  }
  EXPECT_EQ(at, t.size());
  return tau;
}

TEST(QmCrossFock, BuildsMatchTheExpandedTensor) {
  const Layout L;
  const std::int64_t size = qm_cross_tensor_size(L.s.data(), L.n_at);
  // 1 (A0: o=1, 1 x 2 products) + pairs ... counted independently:
  std::int64_t expect = 0;
  // The sum factorises: 1 + 10 + 6 = 17 first-set pairs times 1 * 2 + 4 * 0 + 3 * 3 = 11 mixed
  // products gives 187 elements.
  for (int x = 0; x < 3; ++x)
    for (int y = 0; y < 3; ++y) {
      const int nx = L.s[x + 1] - L.s[x];
      expect += static_cast<std::int64_t>(nx) * (nx + 1) / 2 * (L.s[y + 1] - L.s[y]) * (L.s[4 + y] - L.s[3 + y]);
    }
  ASSERT_EQ(size, expect);
  const Vec t = test::random_vec(static_cast<std::size_t>(size), 11u);
  Tau tau = expand_cross(t, L);
  const int n1 = L.n1, n2 = L.n - L.n1;
  const Vec P = test::random_vec(static_cast<std::size_t>(n1) * (n1 + 1) / 2, 12u);
  const Vec X = test::random_vec(static_cast<std::size_t>(n1) * n2, 13u);
  auto Pf = [&](int a, int b) { return P[pk(a, b)]; };
  // Xt over both sets.
  auto Xt = [&](int a, int b) {
    if (a >= n1 && b < n1) return X[static_cast<std::size_t>(b) * n2 + (a - n1)];
    if (b >= n1 && a < n1) return X[static_cast<std::size_t>(a) * n2 + (b - n1)];
    return 0.0;
  };
  // Neither 1 nor positive, so a build that dropped the factor or its sign would miss the
  // reference.
  const double f = -0.37;
  Vec Jm(X.size(), 0.0), Km(X.size(), 0.0), Jb(P.size(), 0.0), Kb(P.size(), 0.0);
  EXPECT_EQ(qm_fock_coulomb_mixed(Jm.data(), P.data(), t.data(), L.s.data(), L.n_at), size);
  EXPECT_EQ(qm_fock_exchange_mixed(Km.data(), P.data(), t.data(), L.s.data(), L.n_at, f), size);
  EXPECT_EQ(qm_fock_coulomb_from_cross(Jb.data(), X.data(), t.data(), L.s.data(), L.n_at), size);
  EXPECT_EQ(qm_fock_exchange_from_cross(Kb.data(), X.data(), t.data(), L.s.data(), L.n_at, f), size);
  double worst = 0;
  for (int lam = 0; lam < n1; ++lam)
    for (int sg = n1; sg < L.n; ++sg) {
      double j = 0, k = 0;
      for (int mu = 0; mu < n1; ++mu)
        for (int nu = 0; nu < n1; ++nu) {
          j += tau.at(mu, nu, lam, sg) * Pf(mu, nu);
          k += tau.at(lam, mu, nu, sg) * Pf(mu, nu);  // X(sigma, lambda) with lambda as nu of the definition
        }
      // Mixed matrices are stored by rows: the first-set function is the row, the second-set
      // function, counted from n1, the column.
      const std::size_t e = static_cast<std::size_t>(lam) * n2 + (sg - n1);
      worst = std::max({worst, std::fabs(Jm[e] - j), std::fabs(Km[e] - f * k)});
    }
  for (int mu = 0; mu < n1; ++mu)
    for (int nu = 0; nu <= mu; ++nu) {
      double j = 0, k = 0;
      for (int lam = 0; lam < L.n; ++lam)
        for (int sg = 0; sg < L.n; ++sg) {
          j += tau.at(mu, nu, lam, sg) * Xt(lam, sg);
          k += tau.at(mu, lam, nu, sg) * Xt(lam, sg);
        }
      worst = std::max({worst, std::fabs(Jb[pk(mu, nu)] - j), std::fabs(Kb[pk(mu, nu)] - f * k)});
    }
  EXPECT_LT(worst, 1e-13);

  // Adjointness: sum_{sigma lambda} X J_mixed(P) = Tr(P J_from_cross(X)) / 2,
  // the trace over the full symmetric matrices.
  double lhs = 0, rhs = 0;
  for (std::size_t e = 0; e < X.size(); ++e) lhs += X[e] * Jm[e];
  for (int a = 0; a < n1; ++a)
    for (int b = 0; b < n1; ++b) rhs += Pf(a, b) * Jb[pk(a, b)];
  // The half is needed because Jb was built from both halves of Xt, while lhs counts each X
  // element once.
  EXPECT_NEAR(lhs, 0.5 * rhs, 1e-13 * std::max(1.0, std::fabs(lhs)));
  // The same for the exchange pair.
  lhs = rhs = 0;
  for (std::size_t e = 0; e < X.size(); ++e) lhs += X[e] * Km[e];
  for (int a = 0; a < n1; ++a)
    for (int b = 0; b < n1; ++b) rhs += Pf(a, b) * Kb[pk(a, b)];
  EXPECT_NEAR(lhs, 0.5 * rhs, 1e-13 * std::max(1.0, std::fabs(lhs)));
}

TEST(QmCrossFock, EdgeCases) {
  const Layout L;
  const int n1 = L.n1, n2 = L.n - L.n1;
  const std::int64_t size = qm_cross_tensor_size(L.s.data(), L.n_at);
  const Vec t = test::random_vec(static_cast<std::size_t>(size), 21u);
  Vec X = test::random_vec(static_cast<std::size_t>(n1) * n2, 22u), X0 = X;
  Vec P = test::random_vec(static_cast<std::size_t>(n1) * (n1 + 1) / 2, 23u), P0 = P;
  // No atoms: nothing read, nothing changed; factor 0 leaves the output.
  EXPECT_EQ(qm_fock_coulomb_mixed(X.data(), P.data(), t.data(), L.s.data(), 0), 0);
  EXPECT_EQ(qm_fock_exchange_from_cross(P.data(), X.data(), t.data(), L.s.data(), 0, 1.0), 0);
  // A zero factor still returns the full size: the return value counts tensor elements, whatever
  // is added to the output.
  EXPECT_EQ(qm_fock_exchange_mixed(X.data(), P.data(), t.data(), L.s.data(), L.n_at, 0.0), size);
  EXPECT_EQ(qm_fock_exchange_from_cross(P.data(), X.data(), t.data(), L.s.data(), L.n_at, 0.0), size);
  EXPECT_EQ(X, X0);
  EXPECT_EQ(P, P0);
  // Without second-set functions the tensor is empty.
  std::vector<int> s1 = {0, 1, 5, 5, 5, 5};
  EXPECT_EQ(qm_cross_tensor_size(s1.data(), 2), 0);
  // Unit density P(mu, nu) = P(nu, mu) = 1 on one atom gives 2 tau(mu nu|lambda
  // sigma) in X, and the unit cross density gives the same number in F.
  Vec unit(P.size(), 0.0), out(X.size(), 0.0);
  const int mu = L.s[1] + 2, nu = L.s[1] + 1;  // atom 1
  // mu = 3 and nu = 2, so the single packed element pk(3, 2) = 8 stands for both P(3, 2) and P(2,
  // 3); this gives the factor 2.
  unit[pk(mu, nu)] = 1.0;
  qm_fock_coulomb_mixed(out.data(), unit.data(), t.data(), L.s.data(), L.n_at);
  const int lam = L.s[2] + 1, sg = L.s[5] + 2;  // atom 2
  Vec Xu(X.size(), 0.0), Fu(P.size(), 0.0);
  // Element 6 * 5 + (12 - 8) = 34. It enters the reverse build in both index orders, which gives
  // the same factor 2 there.
  Xu[static_cast<std::size_t>(lam) * n2 + (sg - n1)] = 1.0;
  qm_fock_coulomb_from_cross(Fu.data(), Xu.data(), t.data(), L.s.data(), L.n_at);
  EXPECT_DOUBLE_EQ(out[static_cast<std::size_t>(lam) * n2 + (sg - n1)], Fu[pk(mu, nu)]);
  // Keeps the equality above from passing as 0 == 0.
  EXPECT_NE(Fu[pk(mu, nu)], 0.0);
}

TEST(QmCrossFock, OneCentreCoulombBuild) {
  const Layout L;
  std::int64_t size = 0;
  for (int a = 0; a < L.n_at; ++a) {
    const int o = (L.s[a + 1] - L.s[a]) * (L.s[a + 1] - L.s[a] + 1) / 2;
    // A triangle over function pairs: 1, 55 and 21 elements on the three atoms, 77 in all.
    size += static_cast<std::int64_t>(o) * (o + 1) / 2;
  }
  const Vec t = test::random_vec(static_cast<std::size_t>(size), 31u);
  Tau tau(L.n1);
  std::size_t at = 0;
  for (int a = 0; a < L.n_at; ++a) {
    const int n = L.s[a + 1] - L.s[a];
    std::vector<std::pair<int, int>> pairs;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) pairs.emplace_back(L.s[a] + i, L.s[a] + j);
    for (std::size_t p = 0; p < pairs.size(); ++p)
      for (std::size_t q = 0; q <= p; ++q)
        tau.put(pairs[p].first, pairs[p].second, pairs[q].first, pairs[q].second, t[at++]);
  }
  const Vec P = test::random_vec(static_cast<std::size_t>(L.n1) * (L.n1 + 1) / 2, 32u);
  Vec F(P.size(), 0.0);
  EXPECT_EQ(qm_fock_coulomb_onecentre_blocks(F.data(), P.data(), t.data(), L.s.data(), L.n_at), size);
  double worst = 0;
  for (int m = 0; m < L.n1; ++m)
    for (int n = 0; n <= m; ++n) {
      double j = 0;
      // The sum covers all first-set functions although tau is nonzero only within one atom. It
      // thus also requires the build to ignore P elements between atoms and to leave F elements
      // between atoms at zero.
      for (int l = 0; l < L.n1; ++l)
        for (int s = 0; s < L.n1; ++s) j += tau.at(m, n, l, s) * P[pk(l, s)];
      worst = std::max(worst, std::fabs(F[pk(m, n)] - j));
    }
  EXPECT_LT(worst, 1e-13);
}

} // namespace qm_cross_fock_test
} // namespace talvero
