// Coulomb density products in the walk order of the block tensor.
#include "models/qm_kernels/qm_density_products.hpp"

#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_kernels/qm_second_set_walk.hpp"
#include "models/qm_kernels/qm_tensor_images.hpp"

#include <algorithm>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Number of index pairs i >= j of n functions, which is also the length of a packed symmetric
// matrix. Applied twice it counts pairs of pairs: 4 functions give 10 pairs and 10 * 11 / 2 = 55
// elements. The 64-bit type matters because the nested count grows with the fourth power of n.
i64 tri_density_products(i64 n) { return n * (n + 1) / 2; }

// Position of (i, j) in the packed lower triangle, the same for both orders of the arguments: (1,
// 3) and (3, 1) both give 3 * 4 / 2 + 1 = 7.
i64 pk_density_products(i64 i, i64 j) {
  const i64 hi = std::max(i, j), lo = std::min(i, j);
  return hi * (hi + 1) / 2 + lo;
}

// w_p P(i, j) over the pairs of one atom's functions, w = 2 off the diagonal.
void pair_density_density_products(std::vector<double>& d, const double* P, int s0, int na) {
  d.resize(static_cast<std::size_t>(tri_density_products(na)));
  for (int i = 0, p = 0; i < na; ++i)
    for (int j = 0; j <= i; ++j, ++p) d[static_cast<std::size_t>(p)] = (i == j ? 1.0 : 2.0) * P[pk_density_products(s0 + i, s0 + j)];
}

} // namespace

// Fills the store sub-block by sub-block, with off as the running start. The order has to match
// for_stored_elements below and block_walk::run in qm_fock_builds.cpp: [AA|AA] of atom 0, then for
// each later A the slots [AA|BB], [AA|AB], [BB|AB], [AB|AB] for B < A, and [AA|AA] of A last. With
// 1 function on atom 0 and 4 on atom 1 the lengths are 1 + 10 + 40 + 4 + 10 + 55 = 120. Values are
// overwritten, so exchange weights have to be added afterwards.
std::int64_t qm_coulomb_density_products(const double* P, double* store, const int* s, int n_at) {
  if (n_at < 1) return 0;
  auto n = [&](int a) { return s[a + 1] - s[a]; };
  std::vector<double> dA, dB;
  i64 off = 0;
  auto one = [&](int A) {
    const i64 TA = tri_density_products(n(A));
    pair_density_density_products(dA, P, s[A], n(A));
    double* t = store + off;
    // An element with p != q stands for both orders of its two pairs, so the energy's 1/2 doubles
    // to 1; for p = q there is one order and 1/2 stays.
    for (i64 p = 0, at = 0; p < TA; ++p)
      for (i64 q = 0; q <= p; ++q, ++at)
        t[at] = (p == q ? 0.5 : 1.0) * dA[static_cast<std::size_t>(p)] * dA[static_cast<std::size_t>(q)];
    off += tri_density_products(TA);
  };
  // [XX|AB]: the pair of X slow, then the function of A, that of B fastest.
  auto hybrid = [&](int X, int A, int B) {
    const int nA = n(A), nB = n(B);
    const i64 TX = tri_density_products(n(X)), m = static_cast<i64>(nA) * nB;
    pair_density_density_products(dB, P, s[X], n(X));
    double* t = store + off;
    for (i64 p = 0; p < TX; ++p) {
      // The 2 is 1/2 * 2 * 2: two orders of the pairs, and (a, b) against (b, a), because P(A, B)
      // is read below without a pair weight. The pair weight of X is already in dB.
      const double f = 2.0 * dB[static_cast<std::size_t>(p)];
      double* row = t + p * m;
      for (int a = 0; a < nA; ++a)
        for (int b = 0; b < nB; ++b) row[a * nB + b] = f * P[pk_density_products(s[A] + a, s[B] + b)];
    }
    off += TX * m;
  };
  one(0);
  for (int A = 1; A < n_at; ++A) {
    const i64 TA = tri_density_products(n(A));
    for (int B = 0; B < A; ++B) {
      const i64 TB = tri_density_products(n(B));
      pair_density_density_products(dA, P, s[A], n(A));
      // hybrid overwrites dB with the pair density of its own X, so dB is refilled here for the
      // next B.
      pair_density_density_products(dB, P, s[B], n(B));
      double* t = store + off;
      for (i64 p = 0; p < TA; ++p)
        for (i64 q = 0; q < TB; ++q)
          t[p * TB + q] = dA[static_cast<std::size_t>(p)] * dB[static_cast<std::size_t>(q)];
      off += TA * TB;
      hybrid(A, A, B);
      hybrid(B, A, B);
      const i64 m = static_cast<i64>(n(A)) * n(B);
      // The slot keeps its length so that the offsets behind it line up with the tensor, and the
      // zeros keep old contents of the store out of a dot product.
      std::fill(store + off, store + off + tri_density_products(m), 0.0);
      off += tri_density_products(m);
    }
    one(A);
  }
  return off;
}

namespace {

// Calls f(k, m, n, l, s) for every read element k of the first-set store
// with the global functions of its index pairs (mn|ls); returns the length.
template <class F>
i64 for_stored_elements(const int* s, int n_at, F&& f) {
  // one(0) reads s[1], so an empty atom list has to leave before the walk starts.
  if (n_at < 1) return 0;
  auto n = [&](int a) { return s[a + 1] - s[a]; };
  i64 off = 0;
  auto pairs = [&](int A, auto&& g) {
    for (int i = 0, p = 0; i < n(A); ++i)
      for (int j = 0; j <= i; ++j, ++p) g(p, s[A] + i, s[A] + j);
  };
  auto one = [&](int A) {
    pairs(A, [&](int p, int m, int v) {
      // The inner walk covers the full pair list and drops q > p, which leaves p (p + 1) / 2 + q
      // as the place in the packed triangle of pairs.
      pairs(A, [&](int q, int l, int g) {
        if (q <= p) f(off + static_cast<i64>(p) * (p + 1) / 2 + q, m, v, l, g);
      });
    });
    off += tri_density_products(tri_density_products(n(A)));
  };
  auto hybrid = [&](int X, int A, int B) {
    const i64 m = static_cast<i64>(n(A)) * n(B);
    pairs(X, [&](int p, int i, int j) {
      for (int a = 0; a < n(A); ++a)
        for (int b = 0; b < n(B); ++b) f(off + p * m + a * n(B) + b, i, j, s[A] + a, s[B] + b);
    });
    off += tri_density_products(n(X)) * m;
  };
  one(0);
  for (int A = 1; A < n_at; ++A) {
    for (int B = 0; B < A; ++B) {
      const i64 TB = tri_density_products(n(B));
      pairs(A, [&](int p, int i, int j) { pairs(B, [&](int q, int k, int l) { f(off + p * TB + q, i, j, k, l); }); });
      off += tri_density_products(n(A)) * TB;
      hybrid(A, A, B);
      hybrid(B, A, B);
      // Steps over [AB|AB] without calling f; the exchange weights therefore do not touch these
      // slots.
      off += tri_density_products(static_cast<i64>(n(A)) * n(B));
    }
    one(A);
  }
  return off;
}

// Calls f(k, m, n, l, s) for every element k of the second-set store.
template <class F>
i64 for_second_set_elements(const int* s, int n_at, F&& f) {
  i64 off = 0;
  for (const qm_tensor_sub_block& b : qm_second_set_sub_blocks(s, n_at, 2)) {
    // off is the base of the element index, so k counts from the start of the second-set part and
    // the callers pass a store pointer already moved there.
    qm_for_sub_block_elements(b, off, f);
    off += b.size();
  }
  return off;
}

} // namespace

// Adds to the store, which must already hold the Coulomb weights or zeros. For (ab|ab) with a != b
// on one atom, the four images give 0.5 x (2 P_aa P_bb + 2 P_ab^2) = x (P_aa P_bb + P_ab^2).
std::int64_t qm_exchange_density_products(const double* P, double* store, const int* s, int n_at, double x) {
  auto d = [&](int a, int b) { return P[pk_density_products(a, b)]; };
  return for_stored_elements(s, n_at, [&](i64 k, int m, int n, int l, int g) {
    // Each image (ab|cd) enters 1/2 tr(K(P) P) with P_ac P_bd.
    store[k] += 0.5 * x * qm_tensor_image_sum(m, n, l, g, [&](int a, int b, int c, int e) { return d(a, c) * d(b, e); });
  });
}

std::int64_t qm_exchange_second_density_products(const double* P, double* store, const int* s, int n_at,
                                                 double x) {
  auto d = [&](int a, int b) { return P[pk_density_products(a, b)]; };
  return for_second_set_elements(s, n_at, [&](i64 k, int m, int n, int l, int g) {
    store[k] += 0.5 * x * qm_tensor_image_sum(m, n, l, g, [&](int a, int b, int c, int e) { return d(a, c) * d(b, e); });
  });
}

std::int64_t qm_exchange_density_products_all(const double* P, double* store, const int* s, int n_at, int second,
                                              double x) {
  const i64 first = qm_exchange_density_products(P, store, s, n_at, x);
  if (second <= 0) return first;
  // The length returned for the first part is the start of the second, also where that length
  // includes slots the exchange walk skipped.
  return first + qm_exchange_second_density_products(P, store + first, s, n_at, x);
}

// Assigns where the exchange counterpart adds, so this has to run first when both share a store.
std::int64_t qm_coulomb_second_density_products(const double* P, double* store, const int* s, int n_at) {
  auto d = [&](int a, int b) { return P[pk_density_products(a, b)]; };
  return for_second_set_elements(s, n_at, [&](i64 k, int m, int n, int l, int g) {
    // Every image (ab|cd) enters 1/2 tr(J(P) P) with P_ab P_cd.
    store[k] = 0.5 * qm_tensor_image_sum(m, n, l, g, [&](int a, int b, int c, int e) { return d(a, b) * d(c, e); });
  });
}

std::int64_t qm_coulomb_density_products_all(const double* P, double* store, const int* s, int n_at, int second) {
  const i64 first = qm_coulomb_density_products(P, store, s, n_at);
  if (second <= 0) return first;
  return first + qm_coulomb_second_density_products(P, store + first, s, n_at);
}

void qm_density_products_check(const double* P, const double* tensor, const int* s, int n_at) {
  const i64 n = n_at > 0 ? s[2 * n_at] : 0, np = tri_density_products(n);
  std::printf("N=%d\n", static_cast<int>(n));
  std::vector<double> F(static_cast<std::size_t>(np), 0.0);
  // The Fock build adds into F, hence the zeroed vector above.
  qm_fock_coulomb(F.data(), P, tensor, s, n_at, 1);
  double e1 = 0.0;
  // Half the trace over a packed symmetric matrix: an off-diagonal entry stands for two equal
  // terms, so its 1/2 becomes 1.
  for (i64 i = 0; i < n; ++i)
    for (i64 j = 0; j <= i; ++j) e1 += (i == j ? 0.5 : 1.0) * F[pk_density_products(i, j)] * P[pk_density_products(i, j)];
  i64 size1 = 0, size2 = 0;
  qm_block_tensor_sizes(&size1, &size2, s, n_at, 2);
  std::vector<double> products(static_cast<std::size_t>(size1 + size2), 0.0);
  qm_coulomb_density_products_all(P, products.data(), s, n_at, 1);
  // Both stores expanded over all index pairs.
  std::vector<double> x(static_cast<std::size_t>(tri_density_products(np))), y(x.size());
  // The export puts both stores on the same index pairs and leaves the [AB|AB] places zero in
  // both. The expanded arrays grow with the fourth power of n: 20 functions give 210 pairs and
  // 22155 doubles in each.
  qm_export_coulomb_blocks(x.data(), products.data(), s, n_at, 4, 1);
  qm_export_coulomb_blocks(y.data(), tensor, s, n_at, 4, 1);
  double e2 = 0.0;
  // A plain dot product is enough, because the weights already count the images of each element.
  for (std::size_t k = 0; k < x.size(); ++k) e2 += x[k] * y[k];
  std::printf("E=%12.8lf\n", e1);
  std::printf("E=%12.8lf\n", e2);
  std::fflush(stdout);
}

} // namespace talvero
