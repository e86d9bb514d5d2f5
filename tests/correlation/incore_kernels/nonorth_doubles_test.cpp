// The non-orthogonal MP2 doubles operator against its direct four-index sum
// and against the closed form of orthonormal canonical orbitals, and the
// group-pair preconditioner as the exact inverse of the operator when one
// pair of groups covers all orbitals.
#include "correlation/incore_kernels/nonorth_doubles.hpp"

#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

namespace nonorth_doubles_test {

using talvero::test::random_values;
using i64 = std::int64_t;
using Vec = std::vector<double>;

// A well-conditioned symmetric positive matrix near the unit matrix (overlap
// eigenvalues far above the 0.1 cut) or a symmetric Fock-like matrix.
Vec near_unit(int n, unsigned seed, double off) {
  const Vec r = random_values(i64(n) * n, seed, -off, off);
  Vec A(i64(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) A[i * n + j] = 0.5 * (r[i * n + j] + r[j * n + i]) + (i == j);
  return A;
}
Vec fock(int n, unsigned seed, double shift) {
  Vec F = near_unit(n, seed, 0.2);
  for (int i = 0; i < n; ++i) F[i * n + i] += shift + 0.3 * i - 1.0;
  return F;
}

// Random doubles with pair symmetry T[i][j][a][b] = T[j][i][b][a].
Vec pair_symmetric(int o, int v, unsigned seed) {
  const Vec r = random_values(i64(o) * o * v * v, seed);
  Vec T(r.size());
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b)
          T[((i * o + j) * v + a) * v + b] =
              0.5 * (r[((i * o + j) * v + a) * v + b] + r[((j * o + i) * v + b) * v + a]);
  return T;
}

TEST(NonorthDoubles, FactorisedActionIsTheDirectSum) {
  const int o = 3, v = 4;
  const Vec So = near_unit(o, 1, 0.3), Sv = near_unit(v, 2, 0.3);
  const Vec Fo = fock(o, 3, -2.0), Fv = fock(v, 4, 1.0);
  const Vec T = pair_symmetric(o, v, 5);
  Vec G(T.size()), Gd(T.size());
  talvero::ick_t2_nonorth_action(G.data(), T.data(), So.data(), Sv.data(), Fo.data(), Fv.data(),
                                 o, v);
  talvero::ick_t2_nonorth_action_direct(Gd.data(), T.data(), So.data(), Sv.data(), Fo.data(),
                                        Fv.data(), o, v);
  double scale = 0.0;
  for (double g : Gd) scale = std::max(scale, std::fabs(g));
  ASSERT_GT(scale, 0.1);
  for (std::size_t x = 0; x < G.size(); ++x) EXPECT_NEAR(G[x], Gd[x], 1e-13 * scale) << x;
}

TEST(NonorthDoubles, OrthonormalCanonicalOrbitalsGiveTheDenominators) {
  // Unit overlaps and diagonal Fock matrices: A T = (e_a + e_b - e_i - e_j) T
  // and one group inverts it with the opposite sign.
  const int o = 2, v = 3;
  const double eo[] = {-1.3, -0.4}, ev[] = {0.2, 0.7, 1.9};
  Vec So(o * o, 0.0), Sv(v * v, 0.0), Fo(o * o, 0.0), Fv(v * v, 0.0);
  for (int i = 0; i < o; ++i) So[i * o + i] = 1.0, Fo[i * o + i] = eo[i];
  for (int a = 0; a < v; ++a) Sv[a * v + a] = 1.0, Fv[a * v + a] = ev[a];
  const Vec T = pair_symmetric(o, v, 7);
  Vec G(T.size()), P(T.size());
  talvero::ick_t2_nonorth_action(G.data(), T.data(), So.data(), Sv.data(), Fo.data(), Fv.data(),
                                 o, v);
  const int no[] = {0, o}, nv[] = {0, v};
  talvero::ick_group_pair_precondition(P.data(), T.data(), So.data(), Sv.data(), Fo.data(),
                                       Fv.data(), no, nv, 1);
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          const int x = ((i * o + j) * v + a) * v + b;
          const double d = ev[a] + ev[b] - eo[i] - eo[j];
          EXPECT_NEAR(G[x], d * T[x], 1e-14);
          EXPECT_NEAR(P[x], -T[x] / d, 1e-14);
        }
}

// The entries of the o x o and v x v matrices restricted to the orbitals
// from first on.
Vec sub(const Vec& M, int n, int first) {
  Vec S;
  for (int i = first; i < n; ++i)
    for (int j = first; j < n; ++j) S.push_back(M[i * n + j]);
  return S;
}

TEST(NonorthDoubles, GroupPairsInvertTheOperatorInTheirDomains) {
  const int o = 3, v = 4;
  const Vec So = near_unit(o, 11, 0.4), Sv = near_unit(v, 12, 0.4);
  const Vec Fo = fock(o, 13, -2.0), Fv = fock(v, 14, 1.5);
  const Vec D = pair_symmetric(o, v, 15);
  // One group: the exact inverse, A(P(D)) = -D over non-orthogonal orbitals.
  const int no1[] = {0, o}, nv1[] = {0, v};
  Vec X(D.size()), G(D.size());
  talvero::ick_group_pair_precondition(X.data(), D.data(), So.data(), Sv.data(), Fo.data(),
                                       Fv.data(), no1, nv1, 1);
  talvero::ick_t2_nonorth_action_direct(G.data(), X.data(), So.data(), Sv.data(), Fo.data(),
                                        Fv.data(), o, v);
  for (std::size_t x = 0; x < D.size(); ++x) EXPECT_NEAR(G[x], -D[x], 1e-11) << x;
  // Two groups: the pair (1, 0) covers every orbital and writes the exact
  // inverse; the pair (1, 1), the last, then rewrites the elements inside
  // group 1 with the inverse of the operator restricted to group 1.
  const int no[] = {0, 1, o}, nv[] = {0, 3, v};
  Vec P(D.size());
  talvero::ick_group_pair_precondition(P.data(), D.data(), So.data(), Sv.data(), Fo.data(),
                                       Fv.data(), no, nv, 2);
  const int o1 = o - 1, v1 = v - 3;
  Vec D1, X1(i64(o1) * o1 * v1 * v1);
  for (int i = 1; i < o; ++i)
    for (int j = 1; j < o; ++j)
      for (int a = 3; a < v; ++a)
        for (int b = 3; b < v; ++b) D1.push_back(D[((i * o + j) * v + a) * v + b]);
  const Vec So1 = sub(So, o, 1), Sv1 = sub(Sv, v, 3), Fo1 = sub(Fo, o, 1), Fv1 = sub(Fv, v, 3);
  const int no11[] = {0, o1}, nv11[] = {0, v1};
  talvero::ick_group_pair_precondition(X1.data(), D1.data(), So1.data(), Sv1.data(), Fo1.data(),
                                       Fv1.data(), no11, nv11, 1);
  int inside = 0;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = 0; b < v; ++b) {
          const int x = ((i * o + j) * v + a) * v + b;
          if (i >= 1 && j >= 1 && a >= 3 && b >= 3) {
            EXPECT_NEAR(P[x], X1[(((i - 1) * o1 + j - 1) * v1 + a - 3) * v1 + b - 3], 1e-13) << x;
            ++inside;
          } else {
            EXPECT_NEAR(P[x], X[x], 1e-12) << x;
          }
        }
  EXPECT_EQ(inside, o1 * o1 * v1 * v1);
  // Three groups: elements over all three groups are left 0.
  const int no3[] = {0, 1, 2, 3}, nv3[] = {0, 1, 2, v};
  talvero::ick_group_pair_precondition(P.data(), D.data(), So.data(), Sv.data(), Fo.data(),
                                       Fv.data(), no3, nv3, 3);
  EXPECT_EQ(P[((0 * o + 1) * v + 2) * v + 2], 0.0);  // i in 0, j in 1, a, b in 2
  EXPECT_NE(P[((0 * o + 1) * v + 1) * v + 0], 0.0);  // groups 0 and 1 only
}

} // namespace nonorth_doubles_test
