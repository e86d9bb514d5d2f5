// The Fock operator on factored triples (through intermediates, one tuple at
// a time and by direct sums) against a dense reference: the
// triples W(i,j,k,a,b,c) formed in full from T2, A and B as the nine cyclic
// images of the two products, the Fock operator applied to them on all six
// indices, and the result projected back onto A and B through the adjoint
// of the same products (1/36 sum_T (FW)(T) dW(T)/dA, dB). Symmetric and
// non-symmetric Fock blocks; too few orbitals for a triple (nothing added).
#include "correlation/spin_orbital/so_kernels.hpp"

#include "random_data.hpp"
#include "spin_orbital_reference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::so_triples_fock_tests {
namespace so_triples_fock_test {
namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

// Flat arrays addressed through so_index: A as (a,m,i,j), B as (a,b,e,i), T2 as (a,b,i,j), and Foo
// and Fvv as square blocks filled with the first index fastest.
struct Inputs {
  Vec A, B, T2, Foo, Fvv;
};

// A antisymmetric in its last two indices, B in its first two, T2 in both
// pairs; Fock blocks with a spread diagonal, optionally non-symmetric.
Inputs random_inputs(so_dims d, bool symmetric, unsigned seed) {
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  Inputs in;
  in.T2 = test::so::random_doubles(d, seed, 1.0).v;
  // One draw covers A, B and both Fock blocks. The running position hands each number out once, so
  // changing the order in which the blocks are filled changes the data for a given seed.
  const Vec g = test::random_values(std::size_t(d.vooo() + d.vvvo() + d.oo() + d.vv()), seed + 1);
  std::size_t at = 0;
  in.A.assign(std::size_t(d.vooo()), 0.0);
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a, ++at) {
          // Adding g at (i,j,k) and subtracting it at (i,k,j) leaves A(a,i,j,k) as the difference
          // of two draws, which changes sign under j <-> k and is exactly zero at j = k.
          in.A[ix.vooo(a, i, j, k)] += g[at];
          in.A[ix.vooo(a, i, k, j)] -= g[at];
        }
  in.B.assign(std::size_t(d.vvvo()), 0.0);
  for (int i = 0; i < no; ++i)
    for (int c = 0; c < nv; ++c)
      for (int b = 0; b < nv; ++b)
        for (int a = 0; a < nv; ++a, ++at) {
          in.B[ix.vvvo(a, b, c, i)] += g[at];
          in.B[ix.vvvo(b, a, c, i)] -= g[at];
        }
  // Takes n*n numbers from g even in the symmetric case, then copies the triangle below the
  // diagonal over the one above. Apart from the noise the diagonal starts at shift and climbs by
  // 0.5: -2, -1.5, -1 for three occupied orbitals and 1, 1.5, 2 for three virtual ones.
  auto fock = [&](int n, double shift, Vec& F) {
    F.assign(std::size_t(n) * n, 0.0);
    for (int q = 0; q < n; ++q)
      for (int p = 0; p < n; ++p) F[p + std::size_t(n) * q] = 0.3 * g[at++];
    if (symmetric)
      for (int q = 0; q < n; ++q)
        for (int p = 0; p < q; ++p) F[p + std::size_t(n) * q] = F[q + std::size_t(n) * p];
    for (int p = 0; p < n; ++p) F[p + std::size_t(n) * p] += shift + 0.5 * p;
  };
  fock(no, -2.0, in.Foo);
  fock(nv, 1.0, in.Fvv);
  return in;
}

// The dense reference: P and Q from the full triples array.
void dense_product(const Inputs& in, so_dims d, Vec& P, Vec& Q) {
  // Adds to P and Q. The pass that forms W must end before the Fock pass starts, because that one
  // reads W at other tuples; the last pass scatters FW back onto the factors.
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  const std::size_t n6 = std::size_t(d.oo() * no) * std::size_t(d.vv() * nv);
  // Occupied indices run fastest here, the reverse of t3at further down, so an offset from one
  // must not be used with the other. With No = 3 and Nv = 4, (i,j,k,a,b,c) = (1,0,2,0,1,0) gives
  // 19 + 27 * 4 = 127.
  auto t = [&](int i, int j, int k, int a, int b, int c) {
    return std::size_t(i + no * (j + no * k)) + std::size_t(d.oo() * no) * (a + nv * (b + nv * c));
  };
  // Visits every product of W at the tuple: f(weight, A index or -1, B index or -1).
  auto products = [&](const int o[3], const int v[3], auto f) {
    // Three rotations of (i,j,k) times three of (a,b,c) give nine images without signs, as a
    // rotation is an even permutation. The odd permutations need no terms of their own: T2, A and
    // B are antisymmetric in the pairs concerned, which makes W antisymmetric in both triples.
    for (int s = 0; s < 3; ++s)
      for (int r = 0; r < 3; ++r) {
        const int i = o[s], j = o[(s + 1) % 3], k = o[(s + 2) % 3];
        const int a = v[r], b = v[(r + 1) % 3], c = v[(r + 2) % 3];
        // The weight carries the T2 element and the sign, and the index names the factor element,
        // so the same visitor can build W and later run backwards as its exact transpose.
        for (int e = 0; e < nv; ++e) f(in.T2[ix.vvoo(e, a, k, j)], -1, ix.vvvo(b, c, e, i));
        for (int m = 0; m < no; ++m) f(-in.T2[ix.vvoo(c, b, m, i)], ix.vooo(a, m, k, j), -1);
      }
  };
  Vec W(n6, 0.0), FW(n6, 0.0);
  for (int c = 0; c < nv; ++c)
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a)
        for (int k = 0; k < no; ++k)
          for (int j = 0; j < no; ++j)
            for (int i = 0; i < no; ++i) {
              const int o[3] = {i, j, k}, v[3] = {a, b, c};
              double w = 0.0;
              products(o, v, [&](double x, std::int64_t pa, std::int64_t pb) {
                w += x * (pa >= 0 ? in.A[pa] : in.B[pb]);
              });
              W[t(i, j, k, a, b, c)] = w;
            }
  // The free index comes first and the summed one second, which matters for the non-symmetric
  // blocks.
  auto fvv = [&](int p, int q) { return in.Fvv[ix.vv(p, q)]; };
  auto foo = [&](int p, int q) { return in.Foo[ix.oo(p, q)]; };
  for (int c = 0; c < nv; ++c)
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a)
        for (int k = 0; k < no; ++k)
          for (int j = 0; j < no; ++j)
            for (int i = 0; i < no; ++i) {
              double s = 0.0;
              for (int x = 0; x < nv; ++x)
                s += fvv(a, x) * W[t(i, j, k, x, b, c)] + fvv(b, x) * W[t(i, j, k, a, x, c)] +
                     fvv(c, x) * W[t(i, j, k, a, b, x)];
              for (int l = 0; l < no; ++l)
                s -= foo(i, l) * W[t(l, j, k, a, b, c)] + foo(j, l) * W[t(i, l, k, a, b, c)] +
                     foo(k, l) * W[t(i, j, l, a, b, c)];
              FW[t(i, j, k, a, b, c)] = s;
            }
  for (int c = 0; c < nv; ++c)
    for (int b = 0; b < nv; ++b)
      for (int a = 0; a < nv; ++a)
        for (int k = 0; k < no; ++k)
          for (int j = 0; j < no; ++j)
            for (int i = 0; i < no; ++i) {
              const int o[3] = {i, j, k}, v[3] = {a, b, c};
              // The loops meet each triple of distinct indices in all 3! * 3! = 36 orders, so 1/36
              // counts it once.
              const double g = FW[t(i, j, k, a, b, c)] / 36;
              products(o, v, [&](double x, std::int64_t pa, std::int64_t pb) {
                (pa >= 0 ? P[pa] : Q[pb]) += x * g;
              });
            }
}

// Swaps the index order of a square n by n block; a symmetric one comes back unchanged.
Vec transposed(const Vec& F, int n) {
  Vec T(F.size());
  for (int q = 0; q < n; ++q)
    for (int p = 0; p < n; ++p) T[q + std::size_t(n) * p] = F[p + std::size_t(n) * q];
  return T;
}

double max_abs(const Vec& x) {
  double m = 0.0;
  for (double v : x) m = std::max(m, std::abs(v));
  return m;
}

// The length is taken from x alone, so y must be at least as long.
double max_diff(const Vec& x, const Vec& y) {
  double m = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) m = std::max(m, std::abs(x[k] - y[k]));
  return m;
}

TEST(SpinOrbitalTriplesFock, KernelsAgainstTheFullTriplesArray) {
  test::init_runtime(16, 16);
  // Both spaces need three orbitals for a triple; {2, 4} and {4, 2} fall short in one of them and
  // cover the path where nothing may be added.
  struct Case {
    so_dims d;
    bool symmetric;
  } cases[] = {{{3, 4}, true}, {{4, 3}, false}, {{3, 5}, false}, {{2, 4}, true}, {{4, 2}, false}};
  unsigned seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "No=" << c.d.no << " Nv=" << c.d.nv
                                    << (c.symmetric ? " symmetric" : " non-symmetric"));
    const so_dims d = c.d;
    // The seed moves by 7 before use, and one case takes seeds s, s + 1, s + 3 and s + 4: 18, 19,
    // 21, 22 first, then 25, 26, 28, 29. No seed is used by two cases.
    const Inputs in = random_inputs(d, c.symmetric, seed += 7);
    // Starting values in P and Q: the kernels add to them.
    const Vec P0 = test::random_values(std::size_t(d.vooo()), seed + 3);
    const Vec Q0 = test::random_values(std::size_t(d.vvvo()), seed + 4);
    // The reference starts from the same P0 and Q0, so the comparisons test the adding as well as
    // the added terms.
    Vec Pref = P0, Qref = Q0;
    dense_product(in, d, Pref, Qref);
    const bool triples = d.no >= 3 && d.nv >= 3;
    if (!triples) {
      // Three indices drawn from two orbitals repeat one, and there the antisymmetric W cancels.
      // In floating point that may leave rounding, hence a bound and not equality.
      EXPECT_LT(max_diff(Pref, P0), 1e-13);
      EXPECT_LT(max_diff(Qref, Q0), 1e-13);
    } else {
      EXPECT_GT(max_diff(Pref, P0), 1e-3);
    }
    const double scale = std::max(max_abs(Pref), max_abs(Qref));
    Vec P = P0, Q = Q0;
    so_factored_triples_fock_product(P.data(), Q.data(), in.A.data(), in.B.data(), in.T2.data(),
                                     in.Foo.data(), in.Fvv.data(), d);
    EXPECT_LT(max_diff(P, Pref), 1e-13 * scale);
    EXPECT_LT(max_diff(Q, Qref), 1e-13 * scale);
    // P and Q are reset before each kernel: a second run on top of the first would count the
    // contribution twice.
    P = P0;
    Q = Q0;
    so_factored_triples_fock_product_by_triple(P.data(), Q.data(), in.A.data(), in.B.data(),
                                               in.T2.data(), in.Foo.data(), in.Fvv.data(), d);
    EXPECT_LT(max_diff(P, Pref), 1e-13 * scale);
    EXPECT_LT(max_diff(Q, Qref), 1e-13 * scale);
    // The direct sums read the Fock blocks transposed.
    const Vec FooT = transposed(in.Foo, d.no), FvvT = transposed(in.Fvv, d.nv);
    P = P0;
    Q = Q0;
    so_factored_triples_fock_product_direct(P.data(), Q.data(), in.A.data(), in.B.data(),
                                            in.T2.data(), FooT.data(), FvvT.data(), d);
    EXPECT_LT(max_diff(P, Pref), 1e-13 * scale);
    EXPECT_LT(max_diff(Q, Qref), 1e-13 * scale);
  }
}

// ---- Factored triples: builders, projections, Fock terms, fit kernels -----

i64 n_triples(so_dims d) { return d.vvvo() * d.oo(); }
// Virtual indices run fastest, and vvvo / no is the nv^3 stride of the occupied part. With No = 3
// and Nv = 4, (a,b,c,i,j,k) = (1,2,0,2,0,1) gives 9 + 64 * 11 = 713 out of 1728 elements.
std::size_t t3at(so_dims d, int a, int b, int c, int i, int j, int k) {
  return std::size_t(a + d.nv * (b + d.nv * c)) +
         std::size_t(d.vvvo() / d.no) * std::size_t(i + d.no * (j + d.no * k));
}

// A triples array antisymmetric in its virtual and its occupied indices: the
// signed sum over the 36 permutations of a random array.
Vec random_triples(so_dims d, unsigned seed) {
  const Vec g = test::random_values(std::size_t(n_triples(d)), seed);
  Vec X(g.size(), 0.0);
  // The first three rows are even permutations and the last three odd, and the sign below depends
  // on that order: two rows of equal parity count positive, while p = 0 with q = 3 counts
  // negative.
  const int perm[6][3] = {{0, 1, 2}, {1, 2, 0}, {2, 0, 1}, {1, 0, 2}, {0, 2, 1}, {2, 1, 0}};
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < d.no; ++j)
      for (int i = 0; i < d.no; ++i)
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b < d.nv; ++b)
            for (int a = 0; a < d.nv; ++a) {
              const int v[3] = {a, b, c}, o[3] = {i, j, k};
              double s = 0.0;
              for (int p = 0; p < 6; ++p)
                for (int q = 0; q < 6; ++q)
                  s += ((p < 3) == (q < 3) ? 1.0 : -1.0) *
                       g[t3at(d, v[perm[p][0]], v[perm[p][1]], v[perm[p][2]], o[perm[q][0]],
                              o[perm[q][1]], o[perm[q][2]])];
              // Dividing by 36 makes this an average, so an array that is already antisymmetric
              // would come back as it was.
              X[t3at(d, a, b, c, i, j, k)] = s / 36;
            }
  return X;
}

// Builds the stored triples L(A, B) from zero as the sum of an A part and a B part. An empty
// vector leaves its part out, which lets a test look at one factor alone.
Vec build_l(const Vec& T2, const Vec& A, const Vec& B, so_dims d) {
  Vec T(std::size_t(n_triples(d)), 0.0);
  if (!A.empty()) so_vvvooo_add_t2_vooo_product(T.data(), T2.data(), A.data(), d);
  if (!B.empty()) so_vvvooo_add_t2_vvvo_product(T.data(), T2.data(), B.data(), d);
  return T;
}

double dot(const Vec& x, const Vec& y) {
  double s = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) s += x[k] * y[k];
  return s;
}

// The builders are antisymmetric, agree with the dense triples of the
// reference above up to a sign, and the projections are 1/36 of their
// transpose (also the optional transposes with respect to T2).
TEST(SpinOrbitalFactoredTriples, BuildersAndProjectionsAreTransposes) {
  test::init_runtime(16, 16);
  for (const so_dims d : {so_dims{3, 4}, so_dims{4, 3}}) {
    SCOPED_TRACE(testing::Message() << "No=" << d.no << " Nv=" << d.nv);
    const Inputs in = random_inputs(d, true, 5u + unsigned(d.no));
    const Vec X = random_triples(d, 77);
    // LA and LB are kept apart because each projection is the transpose of one builder only.
    const Vec LA = build_l(in.T2, in.A, {}, d), LB = build_l(in.T2, {}, in.B, d);
    const Vec L = build_l(in.T2, in.A, in.B, d);
    // Antisymmetry of the built array under b <-> c and j <-> k, zero at a = b.
    double asym = 0.0, diag = 0.0;
    for (int k = 0; k < d.no; ++k)
      for (int j = 0; j < d.no; ++j)
        for (int i = 0; i < d.no; ++i)
          for (int c = 0; c < d.nv; ++c)
            for (int b = 0; b < d.nv; ++b)
              for (int a = 0; a < d.nv; ++a) {
                const double x = L[t3at(d, a, b, c, i, j, k)];
                asym = std::max(asym, std::abs(x + L[t3at(d, a, c, b, i, j, k)]));
                asym = std::max(asym, std::abs(x + L[t3at(d, a, b, c, i, k, j)]));
                if (a == b) diag = std::max(diag, std::abs(x));
              }
    EXPECT_LT(asym, 1e-13);
    EXPECT_LT(diag, 1e-13);
    EXPECT_GT(max_abs(L), 1e-2);
    // The projections must overwrite their outputs: the 9s would otherwise remain in the dot
    // products below.
    Vec GA(std::size_t(d.vooo()), 9.0), GB(std::size_t(d.vvvo()), 9.0);
    Vec GA2(std::size_t(d.vvoo()), 9.0), GB2(std::size_t(d.vvoo()), 9.0);
    so_vvvooo_project_vooo(X.data(), GA2.data(), GA.data(), in.T2.data(), in.A.data(), d);
    so_vvvooo_project_vvvo(X.data(), GB2.data(), GB.data(), in.T2.data(), in.B.data(), d);
    // L is linear in T2 as well as in the factor, so <L, X>/36 can be recovered in two ways: by
    // dotting the factor with its projection, or T2 with the T2-side projection. Both ways are
    // checked against the same number.
    const double la = dot(LA, X) / 36, lb = dot(LB, X) / 36;
    EXPECT_NEAR(dot(in.A, GA), la, 1e-13);
    EXPECT_NEAR(dot(in.B, GB), lb, 1e-13);
    EXPECT_NEAR(dot(in.T2, GA2), la, 1e-13);
    EXPECT_NEAR(dot(in.T2, GB2), lb, 1e-13);
  }
}

// The Fock terms against the plain six-index application with the summed
// index first, for a non-symmetric pair of blocks; diagonal blocks multiply
// by the orbital-energy sum.
TEST(SpinOrbitalFactoredTriples, FockTermsOfATriplesArray) {
  test::init_runtime(16, 16);
  const so_dims d{3, 4};
  const Inputs in = random_inputs(d, false, 31);
  const Vec X = random_triples(d, 32);
  Vec ref(X.size(), 0.0);
  const so_index ix(d);
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < d.no; ++j)
      for (int i = 0; i < d.no; ++i)
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b < d.nv; ++b)
            for (int a = 0; a < d.nv; ++a) {
              // The index order is opposite to the one in dense_product, where the free index
              // comes first, so with non-symmetric blocks the two loops are not interchangeable.
              double s = 0.0;
              for (int e = 0; e < d.nv; ++e)
                s += in.Fvv[ix.vv(e, a)] * X[t3at(d, e, b, c, i, j, k)] +
                     in.Fvv[ix.vv(e, b)] * X[t3at(d, a, e, c, i, j, k)] +
                     in.Fvv[ix.vv(e, c)] * X[t3at(d, a, b, e, i, j, k)];
              for (int m = 0; m < d.no; ++m)
                s -= in.Foo[ix.oo(m, i)] * X[t3at(d, a, b, c, m, j, k)] +
                     in.Foo[ix.oo(m, j)] * X[t3at(d, a, b, c, i, m, k)] +
                     in.Foo[ix.oo(m, k)] * X[t3at(d, a, b, c, i, j, m)];
              ref[t3at(d, a, b, c, i, j, k)] = s;
            }
  Vec Z(X.size(), 0.0);
  so_t3_add_oo_vv_terms(Z.data(), X.data(), in.Foo.data(), in.Fvv.data(), d);
  EXPECT_LT(max_diff(Z, ref), 1e-13);
  // Diagonal blocks: element times (sum of virtual minus occupied energies).
  Vec Foo(std::size_t(d.oo()), 0.0), Fvv(std::size_t(d.vv()), 0.0);
  for (int i = 0; i < d.no; ++i) Foo[ix.oo(i, i)] = -1.0 - 0.3 * i;
  for (int a = 0; a < d.nv; ++a) Fvv[ix.vv(a, a)] = 0.5 + 0.2 * a;
  Vec Z2(X.size(), 0.0);
  so_t3_add_oo_vv_terms(Z2.data(), X.data(), Foo.data(), Fvv.data(), d);
  double worst = 0.0;
  for (int k = 0; k < d.no; ++k)
    for (int j = 0; j < d.no; ++j)
      for (int i = 0; i < d.no; ++i)
        for (int c = 0; c < d.nv; ++c)
          for (int b = 0; b < d.nv; ++b)
            for (int a = 0; a < d.nv; ++a) {
              // For a,b,c = 0,1,2 and i,j,k = 0,1,2 this is 0.5 + 0.7 + 0.9 + 1.0 + 1.3 + 1.6 =
              // 6.0. Off the diagonal the blocks are zero, so no other element of X mixes in.
              const double e = Fvv[ix.vv(a, a)] + Fvv[ix.vv(b, b)] + Fvv[ix.vv(c, c)] -
                               Foo[ix.oo(i, i)] - Foo[ix.oo(j, j)] - Foo[ix.oo(k, k)];
              const std::size_t p = t3at(d, a, b, c, i, j, k);
              worst = std::max(worst, std::abs(Z2[p] - e * X[p]));
            }
  EXPECT_LT(worst, 1e-13);
}

// The factored operator and the metric equal their stored-triples routes
// (build, Fock terms or identity, projections); the operator is symmetric.
TEST(SpinOrbitalFactoredTriples, OperatorAndMetricEqualTheStoredRoute) {
  test::init_runtime(16, 16);
  for (const so_dims d : {so_dims{3, 4}, so_dims{4, 3}}) {
    SCOPED_TRACE(testing::Message() << "No=" << d.no << " Nv=" << d.nv);
    // Symmetric Fock blocks are requested because the check <x2, M x1> = <x1, M x2> further down
    // relies on them.
    const Inputs in = random_inputs(d, true, 41u + unsigned(d.nv));
    const Inputs in2 = random_inputs(d, true, 91u + unsigned(d.nv));
    Vec Vs(std::size_t(d.vooo())), Ws(std::size_t(d.vvvo()));
    so_mp4t_operator_stored(Vs.data(), Ws.data(), in.Foo.data(), in.Fvv.data(), in.T2.data(),
                            in.A.data(), in.B.data(), d);
    Vec V(Vs.size(), 0.0), W(Ws.size(), 0.0);
    so_factored_t3_add_fock(V.data(), W.data(), in.A.data(), in.B.data(), in.T2.data(),
                            in.Foo.data(), in.Fvv.data(), d);
    const double scale = std::max(max_abs(Vs), max_abs(Ws));
    EXPECT_GT(scale, 1e-2);
    EXPECT_LT(max_diff(V, Vs), 1e-12 * scale);
    EXPECT_LT(max_diff(W, Ws), 1e-12 * scale);
    // Symmetry: <x2, M x1> = <x1, M x2>.
    Vec V2(Vs.size(), 0.0), W2(Ws.size(), 0.0);
    // The second vector takes A and B from in2 but T2 and the Fock blocks from in: they define the
    // operator, and both sides of the identity must use the same one.
    so_factored_t3_add_fock(V2.data(), W2.data(), in2.A.data(), in2.B.data(), in.T2.data(),
                            in.Foo.data(), in.Fvv.data(), d);
    EXPECT_NEAR(dot(in2.A, V) + dot(in2.B, W), dot(in.A, V2) + dot(in.B, W2), 1e-12 * scale);
    // The metric: projections of L itself.
    const Vec L = build_l(in.T2, in.A, in.B, d);
    Vec Pv(Vs.size()), Pw(Ws.size());
    // The null second argument asks for no T2-side projection; only the factor-side output is
    // wanted.
    so_vvvooo_project_vooo(L.data(), nullptr, Pv.data(), in.T2.data(), in.A.data(), d);
    so_vvvooo_project_vvvo(L.data(), nullptr, Pw.data(), in.T2.data(), in.B.data(), d);
    Vec Mv = in2.A, Mw = in2.B; // starting values survive
    so_factored_t3_add_metric(Mv.data(), Mw.data(), in.T2.data(), in.A.data(), in.B.data(), d);
    for (std::size_t k = 0; k < Mv.size(); ++k) Mv[k] -= in2.A[k];
    for (std::size_t k = 0; k < Mw.size(); ++k) Mw[k] -= in2.B[k];
    EXPECT_LT(max_diff(Mv, Pv), 1e-12);
    EXPECT_LT(max_diff(Mw, Pw), 1e-12);
    // The projections are 1/36 of the builders' transpose, so the metric between a factor pair and
    // itself is <L, L>/36, a sum of squares. The starting values had to be subtracted first for
    // this to hold.
    EXPECT_NEAR(dot(in.A, Mv) + dot(in.B, Mw), dot(L, L) / 36, 1e-12 * dot(L, L));
  }
}

// The diagonal is (1/72) <L(E), F3 L(E)> for every antisymmetrised unit pair
// E, read off the stored functional (whose value at B = 0 is <F3 L, L>/36).
TEST(SpinOrbitalFactoredTriples, DiagonalEqualsTheStoredUnitPairValues) {
  test::init_runtime(16, 16);
  for (const so_dims d : {so_dims{3, 3}, so_dims{3, 4}, so_dims{4, 3}}) {
    SCOPED_TRACE(testing::Message() << "No=" << d.no << " Nv=" << d.nv);
    const Inputs in = random_inputs(d, true, 13u * unsigned(d.no + 2 * d.nv));
    const so_index ix(d);
    // Filled with 7 so that an element the kernel leaves unset, including one that should be zero
    // at a repeated index, is noticed.
    Vec DA(std::size_t(d.vooo()), 7.0), DB(std::size_t(d.vvvo()), 7.0);
    so_factored_t3_fock_diagonal(DA.data(), DB.data(), in.T2.data(), in.Foo.data(), in.Fvv.data(),
                                 d);
    // With zero stored triples the functional keeps only its quadratic part.
    const Vec zero3(std::size_t(n_triples(d)), 0.0);
    Vec A(DA.size(), 0.0), B(DB.size(), 0.0);
    double worst = 0.0, biggest = 0.0;
    // X must be A or B itself, because the functional call reads those two by name. X is put back
    // to zero afterwards, so each call sees a single unit pair.
    auto unit = [&](Vec& X, std::size_t p1, std::size_t p2, double expect) {
      // A repeated index makes both positions the same, the pair cancels, and the diagonal has to
      // be zero there.
      if (p1 == p2) {
        worst = std::max(worst, std::abs(expect));
        return;
      }
      X[p1] = 1.0;
      X[p2] = -1.0;
      const double f = so_mp4t_functional(in.Foo.data(), in.Fvv.data(), zero3.data(),
                                          in.T2.data(), A.data(), B.data(), d);
      X[p1] = X[p2] = 0.0;
      // f is <F3 L, L>/36, so half of it is the 1/72 form. The 2 is also the squared length of E,
      // whose entries are +1 and -1.
      worst = std::max(worst, std::abs(expect - f / 2));
      biggest = std::max(biggest, std::abs(f / 2));
    };
    // Both orders (i,j) and (j,i) are visited. Exchanging them turns E into -E, which a quadratic
    // form does not see, so the two diagonal entries must agree.
    for (int j = 0; j < d.no; ++j)
      for (int i = 0; i < d.no; ++i)
        for (int m = 0; m < d.no; ++m)
          for (int a = 0; a < d.nv; ++a)
            unit(A, std::size_t(ix.vooo(a, m, i, j)), std::size_t(ix.vooo(a, m, j, i)),
                 DA[std::size_t(ix.vooo(a, m, i, j))]);
    for (int i = 0; i < d.no; ++i)
      for (int e = 0; e < d.nv; ++e)
        for (int b = 0; b < d.nv; ++b)
          for (int a = 0; a < d.nv; ++a)
            unit(B, std::size_t(ix.vvvo(a, b, e, i)), std::size_t(ix.vvvo(b, a, e, i)),
                 DB[std::size_t(ix.vvvo(a, b, e, i))]);
    EXPECT_GT(biggest, 1e-3);
    EXPECT_LT(worst, 1e-12);
  }
}

// The right-hand side equals the projections of the triples numerator W of
// T2 through Rvooo and Rvvvo, formed here in full: W = sum over the cyclic
// orders of [sum_d T2(d,a',j',k') Rvvvo(c',b',d,i') - sum_l Rvooo(a',l,i',j')
// T2(b',c',l,k')].
TEST(SpinOrbitalFactoredTriples, RightHandSideEqualsTheProjectedNumerator) {
  test::init_runtime(16, 16);
  for (const so_dims d : {so_dims{3, 4}, so_dims{4, 3}}) {
    SCOPED_TRACE(testing::Message() << "No=" << d.no << " Nv=" << d.nv);
    const Inputs in = random_inputs(d, true, 201u + unsigned(d.no));
    // Rvooo antisymmetric in its last two indices, Rvvvo in its first two:
    // the factor shapes of another random pair.
    const Inputs r = random_inputs(d, true, 301u + unsigned(d.no));
    const Vec& Rvooo = r.A;
    const Vec& Rvvvo = r.B;
    const so_index ix(d);
    Vec W(std::size_t(n_triples(d)), 0.0);
    for (int k = 0; k < d.no; ++k)
      for (int j = 0; j < d.no; ++j)
        for (int i = 0; i < d.no; ++i)
          for (int c = 0; c < d.nv; ++c)
            for (int b = 0; b < d.nv; ++b)
              for (int a = 0; a < d.nv; ++a) {
                const int v[3] = {a, b, c}, o[3] = {i, j, k};
                double s = 0.0;
                for (int x = 0; x < 3; ++x)
                  for (int y = 0; y < 3; ++y) {
                    const int a1 = v[x], b1 = v[(x + 1) % 3], c1 = v[(x + 2) % 3];
                    const int i1 = o[y], j1 = o[(y + 1) % 3], k1 = o[(y + 2) % 3];
                    // This is the sum from dense_product with Rvooo and Rvvvo as the factors: T2
                    // and Rvvvo each have one antisymmetric pair written the other way round, so
                    // the two signs cancel.
                    for (int e = 0; e < d.nv; ++e)
                      s += in.T2[ix.vvoo(e, a1, j1, k1)] * Rvvvo[ix.vvvo(c1, b1, e, i1)];
                    for (int l = 0; l < d.no; ++l)
                      s -= Rvooo[ix.vooo(a1, l, i1, j1)] * in.T2[ix.vvoo(b1, c1, l, k1)];
                  }
                W[t3at(d, a, b, c, i, j, k)] = s;
              }
    Vec Ev(std::size_t(d.vooo())), Fv(std::size_t(d.vvvo()));
    // Both the T2-side output and the factor it would need are null here; the factor-side
    // projection takes just W and T2.
    so_vvvooo_project_vooo(W.data(), nullptr, Ev.data(), in.T2.data(), nullptr, d);
    so_vvvooo_project_vvvo(W.data(), nullptr, Fv.data(), in.T2.data(), nullptr, d);
    Vec E = in.A, F = in.B; // the kernel adds
    so_factored_t3_rhs_from_t2(E.data(), F.data(), in.T2.data(), Rvooo.data(), Rvvvo.data(), d);
    for (std::size_t k = 0; k < E.size(); ++k) E[k] -= in.A[k];
    for (std::size_t k = 0; k < F.size(); ++k) F[k] -= in.B[k];
    const double scale = std::max(max_abs(Ev), max_abs(Fv));
    EXPECT_GT(scale, 1e-2);
    EXPECT_LT(max_diff(E, Ev), 1e-12 * scale);
    EXPECT_LT(max_diff(F, Fv), 1e-12 * scale);
  }
}

// Central differences of the stored functional along antisymmetric pair
// moves are twice the analytic gradient pair; the check restores the factors
// and prints the analytic and numerical pairs.
TEST(SpinOrbitalFactoredTriples, StoredFunctionalGradient) {
  test::init_runtime(16, 16);
  const so_dims d{3, 3};
  Inputs in = random_inputs(d, true, 17);
  const Vec B3 = random_triples(d, 18);
  const so_index ix(d);
  Vec Gv(std::size_t(d.vooo())), Gw(std::size_t(d.vvvo()));
  so_mp4t_functional_gradient(Gv.data(), Gw.data(), in.Foo.data(), in.Fvv.data(), B3.data(),
                              in.T2.data(), in.A.data(), in.B.data(), d);
  const Vec zero3(B3.size(), 0.0), zA(in.A.size(), 0.0), zB(in.B.size(), 0.0);
  // Without factors L is zero, and the functional has to be exactly zero even though B3 is not.
  EXPECT_EQ(so_mp4t_functional(in.Foo.data(), in.Fvv.data(), B3.data(), in.T2.data(), zA.data(),
                               zB.data(), d),
            0.0);
  const double h = 1e-4;
  // Moves a pair in opposite directions to keep the factor antisymmetric; X must be in.A or in.B,
  // since the functional reads them from there. Between the two evaluations each element travels
  // 2h, so with opposite derivatives g and -g the functional changes by 4hg, hence the divisor.
  // The steps +h, -2h, +h bring X back up to rounding.
  auto fd = [&](Vec& X, std::size_t p1, std::size_t p2) {
    X[p1] += h;
    X[p2] -= h;
    const double ep = so_mp4t_functional(in.Foo.data(), in.Fvv.data(), B3.data(), in.T2.data(),
                                         in.A.data(), in.B.data(), d);
    X[p1] -= 2 * h;
    X[p2] += 2 * h;
    const double em = so_mp4t_functional(in.Foo.data(), in.Fvv.data(), B3.data(), in.T2.data(),
                                         in.A.data(), in.B.data(), d);
    X[p1] += h;
    X[p2] -= h;
    // The pair moved by h per element: the derivative along one element.
    return (ep - em) / (4 * h);
  };
  struct Coord {
    int p, q, r, s;
  };
  // The last two entries of each coordinate differ, so the two positions of a pair never coincide.
  // {0, 1, 0, 2} pairs A(0,1,0,2) with A(0,1,2,0), and B(0,2,0,1) with B(2,0,0,1).
  for (const Coord c : {Coord{0, 1, 0, 2}, Coord{2, 0, 1, 2}, Coord{1, 2, 2, 0}}) {
    const std::size_t p1 = std::size_t(ix.vooo(c.p, c.q, c.r, c.s));
    const std::size_t p2 = std::size_t(ix.vooo(c.p, c.q, c.s, c.r));
    EXPECT_NEAR(fd(in.A, p1, p2), 2 * Gv[p1], 1e-7);
    const std::size_t q1 = std::size_t(ix.vvvo(c.r, c.s, c.p, c.q));
    const std::size_t q2 = std::size_t(ix.vvvo(c.s, c.r, c.p, c.q));
    EXPECT_NEAR(fd(in.B, q1, q2), 2 * Gw[q1], 1e-7);
  }
  // The copies are taken after the finite differences above, which may have left rounding in the
  // factors.
  const Vec A0 = in.A, B0 = in.B;
  const std::string out = test::capture_stdout([&] {
    so_mp4t_gradient_check(in.Foo.data(), in.Fvv.data(), B3.data(), in.T2.data(), in.A.data(),
                           in.B.data(), d);
  });
  EXPECT_LT(max_diff(in.A, A0), 1e-15);
  EXPECT_LT(max_diff(in.B, B0), 1e-15);
  // The printed pairs: analytic Gvooo, Gvvvo, then the numerical ones, each
  // twice the analytic one.
  std::vector<std::vector<double>> blocks;
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    // A line starting with Gv opens a block, and the lines after it are read as numbers up to the
    // first token that is not one. Numbers before the first header are dropped.
    if (line.rfind("Gv", 0) == 0) {
      blocks.emplace_back();
      continue;
    }
    std::istringstream nums(line);
    for (double x; nums >> x;)
      if (!blocks.empty()) blocks.back().push_back(x);
  }
  // A fatal check, because the code below indexes blocks[0] to blocks[3] and would run past the
  // end with fewer.
  ASSERT_EQ(blocks.size(), 4u) << out;
  ASSERT_EQ(blocks[0].size(), Gv.size());
  ASSERT_EQ(blocks[1].size(), Gw.size());
  for (int part = 0; part < 2; ++part) {
    ASSERT_EQ(blocks[part + 2].size(), blocks[part].size());
    double worst = 0.0, biggest = 0.0;
    for (std::size_t k = 0; k < blocks[part].size(); ++k) {
      // Part 0 compares blocks 0 and 2, the vooo pair, and part 1 compares blocks 1 and 3, the
      // vvvo pair.
      worst = std::max(worst, std::abs(blocks[part + 2][k] - 2 * blocks[part][k]));
      biggest = std::max(biggest, std::abs(blocks[part][k]));
    }
    EXPECT_GT(biggest, 1e-3);
    EXPECT_LT(worst, 1e-6);
  }
}

// The ladders and the ring on the factored triples equal the projections of
// the stored integral terms (half of each ladder over both orders of its
// summed pair, the nine vovo substitutions) applied to L(A, B).
TEST(SpinOrbitalFactoredTriples, LaddersAndRingEqualTheProjectedStoredTerms) {
  test::init_runtime(16, 16);
  for (const so_dims d : {so_dims{3, 4}, so_dims{4, 3}}) {
    SCOPED_TRACE(testing::Message() << "No=" << d.no << " Nv=" << d.nv);
    const Inputs in = random_inputs(d, true, 61u + unsigned(d.no));
    const test::so::System sys = test::so::random_system(d.no, d.nv, 62u + unsigned(d.nv));
    const Vec& Ro = sys.Roooo.v;
    const Vec& Rv = sys.Rvvvv.v;
    const Vec& Rr = sys.Rvovo.v;
    const so_index ix(d);
    // One L serves the three reference terms; the kernels under test are handed only the factors,
    // T2 and the integrals.
    const Vec L = build_l(in.T2, in.A, in.B, d);
    struct Term {
      int kind; // 0 oooo, 1 vvvv, 2 vovo
    };
    for (const Term term : {Term{0}, Term{1}, Term{2}}) {
      SCOPED_TRACE(testing::Message() << "term " << term.kind);
      Vec H(L.size(), 0.0);
      for (int k = 0; k < d.no; ++k)
        for (int j = 0; j < d.no; ++j)
          for (int i = 0; i < d.no; ++i)
            for (int c = 0; c < d.nv; ++c)
              for (int b = 0; b < d.nv; ++b)
                for (int a = 0; a < d.nv; ++a) {
                  const int x[3] = {a, b, c}, y[3] = {i, j, k};
                  double s = 0.0;
                  // r selects the occupied pair y[r], y[r+1], and the third index moves to the
                  // front, an even permutation and so without a sign. For r = 1 the term is 1/2
                  // sum Ro(n,p,j,k) L(a,b,c,i,n,p).
                  if (term.kind == 0)
                    for (int r = 0; r < 3; ++r)
                      for (int p = 0; p < d.no; ++p)
                        for (int n = 0; n < d.no; ++n)
                          s += 0.5 * Ro[ix.oooo(n, p, y[r], y[(r + 1) % 3])] *
                               L[t3at(d, a, b, c, y[(r + 2) % 3], n, p)];
                  // The same scheme for virtual pairs: r = 0 gives 1/2 sum Rv(f,e,a,b)
                  // L(c,f,e,i,j,k).
                  if (term.kind == 1)
                    for (int r = 0; r < 3; ++r)
                      for (int e = 0; e < d.nv; ++e)
                        for (int f = 0; f < d.nv; ++f)
                          s += 0.5 * Rv[ix.vvvv(f, e, x[r], x[(r + 1) % 3])] *
                               L[t3at(d, x[(r + 2) % 3], f, e, i, j, k)];
                  if (term.kind == 2)
                    for (int q = 0; q < 3; ++q)
                      for (int t = 0; t < 3; ++t)
                        for (int n = 0; n < d.no; ++n)
                          for (int e = 0; e < d.nv; ++e) {
                            // Fresh copies for each substitution, as the next two lines overwrite
                            // one slot in each. For q = 1 and t = 0 the term is -Rr(e,i,b,n)
                            // L(a,e,c,n,j,k).
                            int v[3] = {a, b, c}, o[3] = {i, j, k};
                            v[q] = e;
                            o[t] = n;
                            s -= Rr[ix.vovo(e, y[t], x[q], n)] *
                                 L[t3at(d, v[0], v[1], v[2], o[0], o[1], o[2])];
                          }
                  H[t3at(d, a, b, c, i, j, k)] = s;
                }
      Vec Pv(std::size_t(d.vooo())), Pw(std::size_t(d.vvvo()));
      so_vvvooo_project_vooo(H.data(), nullptr, Pv.data(), in.T2.data(), nullptr, d);
      so_vvvooo_project_vvvo(H.data(), nullptr, Pw.data(), in.T2.data(), nullptr, d);
      Vec V(Pv.size(), 0.0), W(Pw.size(), 0.0);
      if (term.kind == 0)
        so_factored_t3_add_oooo_ladder(V.data(), W.data(), in.A.data(), in.B.data(), in.T2.data(),
                                       Ro.data(), d);
      if (term.kind == 1)
        so_factored_t3_add_vvvv_ladder(V.data(), W.data(), in.A.data(), in.B.data(), in.T2.data(),
                                       Rv.data(), d);
      if (term.kind == 2)
        so_factored_t3_add_vovo_ring(V.data(), W.data(), in.A.data(), in.B.data(), in.T2.data(),
                                     Rr.data(), d);
      const double scale = std::max(max_abs(Pv), max_abs(Pw));
      EXPECT_GT(scale, 1e-3);
      EXPECT_LT(max_diff(V, Pv), 1e-12 * scale);
      EXPECT_LT(max_diff(W, Pw), 1e-12 * scale);
      // This follows from the projections being 1/36 of the builders' transpose, and it ties V and
      // W together in one number. The bound grows with <L, H> itself.
      EXPECT_NEAR(dot(in.A, V) + dot(in.B, W), dot(L, H) / 36, 1e-12 * std::abs(dot(L, H)));
    }
  }
}

} // namespace
}  // namespace so_triples_fock_test
} // namespace talvero::so_triples_fock_tests
