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
#include <vector>

namespace talvero::so_triples_fock_tests {
namespace {

using Vec = std::vector<double>;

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
  const Vec g = test::random_values(std::size_t(d.vooo() + d.vvvo() + d.oo() + d.vv()), seed + 1);
  std::size_t at = 0;
  in.A.assign(std::size_t(d.vooo()), 0.0);
  for (int k = 0; k < no; ++k)
    for (int j = 0; j < no; ++j)
      for (int i = 0; i < no; ++i)
        for (int a = 0; a < nv; ++a, ++at) {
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
  const so_index ix(d);
  const int no = d.no, nv = d.nv;
  const std::size_t n6 = std::size_t(d.oo() * no) * std::size_t(d.vv() * nv);
  auto t = [&](int i, int j, int k, int a, int b, int c) {
    return std::size_t(i + no * (j + no * k)) + std::size_t(d.oo() * no) * (a + nv * (b + nv * c));
  };
  // Visits every product of W at the tuple: f(weight, A index or -1, B index or -1).
  auto products = [&](const int o[3], const int v[3], auto f) {
    for (int s = 0; s < 3; ++s)
      for (int r = 0; r < 3; ++r) {
        const int i = o[s], j = o[(s + 1) % 3], k = o[(s + 2) % 3];
        const int a = v[r], b = v[(r + 1) % 3], c = v[(r + 2) % 3];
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
              const double g = FW[t(i, j, k, a, b, c)] / 36;
              products(o, v, [&](double x, std::int64_t pa, std::int64_t pb) {
                (pa >= 0 ? P[pa] : Q[pb]) += x * g;
              });
            }
}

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

double max_diff(const Vec& x, const Vec& y) {
  double m = 0.0;
  for (std::size_t k = 0; k < x.size(); ++k) m = std::max(m, std::abs(x[k] - y[k]));
  return m;
}

TEST(SpinOrbitalTriplesFock, KernelsAgainstTheFullTriplesArray) {
  test::init_runtime(16, 16);
  struct Case {
    so_dims d;
    bool symmetric;
  } cases[] = {{{3, 4}, true}, {{4, 3}, false}, {{3, 5}, false}, {{2, 4}, true}, {{4, 2}, false}};
  unsigned seed = 11;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "No=" << c.d.no << " Nv=" << c.d.nv
                                    << (c.symmetric ? " symmetric" : " non-symmetric"));
    const so_dims d = c.d;
    const Inputs in = random_inputs(d, c.symmetric, seed += 7);
    // Starting values in P and Q: the kernels add to them.
    const Vec P0 = test::random_values(std::size_t(d.vooo()), seed + 3);
    const Vec Q0 = test::random_values(std::size_t(d.vvvo()), seed + 4);
    Vec Pref = P0, Qref = Q0;
    dense_product(in, d, Pref, Qref);
    const bool triples = d.no >= 3 && d.nv >= 3;
    if (!triples) {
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

} // namespace
} // namespace talvero::so_triples_fock_tests
