// The model builders of the integral-approximation tests on small synthetic
// arrays: the exact neglect model and the pairwise-orthogonalised model of
// two atoms equal the orthogonalised arrays formed here by plain loops with
// an independent eigen-solver; the neglect types keep their integral
// classes; the one-centre models and the block cuts keep what they name.
#include "correlation/model_methods/model_integral_tests.hpp"
#include "model_arrays.hpp"
#include "correlation/record_names.hpp"
#include "integrals/record_names.hpp"
#include "scf/record_names.hpp"
#include "dense_reference.hpp"
#include "jacobi_eigen.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <cstdint>
#include <vector>

namespace talvero {
namespace model_integral_tests_test {
namespace {

using Vec = std::vector<double>;
using i64 = std::int64_t;

i64 pair_of(i64 p, i64 q) { return p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p; }
i64 pp(i64 p, i64 q, i64 r, i64 s) { return pair_of(pair_of(p, q), pair_of(r, s)); }
i64 at4(int n, i64 p, i64 q, i64 r, i64 s) { return ((p * n + q) * n + r) * n + s; }

// Random integrals with the eightfold symmetry of (pq|rs).
Vec random_eri(int n, unsigned seed) {
  const i64 np = i64(n) * (n + 1) / 2;
  const Vec u = test::random_values(std::size_t(np * (np + 1) / 2), seed);
  Vec V(static_cast<std::size_t>(i64(n) * n * n * n));
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s < n; ++s) V[std::size_t(at4(n, p, q, r, s))] = u[std::size_t(pp(p, q, r, s))];
  return V;
}

// S^(-1/2) of a symmetric matrix from the reference eigen-solver.
Vec inverse_sqrt(const Vec& S, int n) {
  Vec w, U;
  test::jacobi_eigen(S, n, w, &U);
  Vec X(static_cast<std::size_t>(n) * n, 0.0);
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < n; ++p)
      for (int q = 0; q < n; ++q) X[std::size_t(p * n + q)] += U[std::size_t(p + k * n)] * U[std::size_t(q + k * n)] / std::sqrt(w[std::size_t(k)]);
  return X;
}

Vec transformed2(const Vec& X, const Vec& M, int n) {
  Vec R(static_cast<std::size_t>(n) * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int p = 0; p < n; ++p)
        for (int q = 0; q < n; ++q) R[std::size_t(i * n + j)] += X[std::size_t(p * n + i)] * M[std::size_t(p * n + q)] * X[std::size_t(q * n + j)];
  return R;
}

// (ij|kl)' = sum X_pi X_qj X_rk X_sl (pq|rs), plainly.
Vec transformed4(const Vec& X, const Vec& V, int n) {
  Vec R(V.size(), 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j)
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) {
          double s = 0.0;
          for (int p = 0; p < n; ++p)
            for (int q = 0; q < n; ++q)
              for (int r = 0; r < n; ++r)
                for (int t = 0; t < n; ++t)
                  s += X[std::size_t(p * n + i)] * X[std::size_t(q * n + j)] * X[std::size_t(r * n + k)] * X[std::size_t(t * n + l)] * V[std::size_t(at4(n, p, q, r, t))];
          R[std::size_t(at4(n, i, j, k, l))] = s;
        }
  return R;
}

Vec full_symmetric(int n, unsigned seed) { return test::packed_to_dense(test::random_symmetric(n, seed), n); }

struct Arrays {
  int n, natoms;
  std::vector<int> off;
  Vec S, V, VA, Vp, VAp;  // VA, VAp: natoms full matrices back to back
};

Arrays arrays(std::vector<int> off, unsigned seed) {
  Arrays a;
  a.off = off;
  a.natoms = int(off.size()) - 1;
  a.n = off.back();
  const int n = a.n;
  a.S = test::random_positive_definite(n, seed, 0.2);
  a.V = random_eri(n, seed + 1);
  const Vec X = inverse_sqrt(a.S, n);
  a.Vp = transformed4(X, a.V, n);
  for (int A = 0; A < a.natoms; ++A) {
    const Vec M = full_symmetric(n, seed + 10 + unsigned(A));
    a.VA.insert(a.VA.end(), M.begin(), M.end());
    const Vec Mp = transformed2(X, M, n);
    a.VAp.insert(a.VAp.end(), Mp.begin(), Mp.end());
  }
  return a;
}

i64 np4(int n) {
  const i64 np = i64(n) * (n + 1) / 2;
  return np * (np + 1) / 2;
}

// Largest difference of a packed one-electron part from sum_A VA' and of a
// packed-packed array from V'.
void expect_exact(const Arrays& a, const Vec& h, const Vec& v, double tol) {
  const int n = a.n;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      double s = 0.0;
      for (int A = 0; A < a.natoms; ++A) s += a.VAp[std::size_t(A * n * n + p * n + q)];
      EXPECT_NEAR(h[std::size_t(pair_of(p, q))], s, tol) << p << " " << q;
    }
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q)
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s)
          EXPECT_NEAR(v[std::size_t(pp(p, q, r, s))], a.Vp[std::size_t(at4(n, p, q, r, s))], tol);
}

TEST(ModelIntegralTests, ExactNeglectAndTwoAtomPairModelGiveTheOrthogonalisedArrays) {
  test::init_runtime(64, 64);
  const Arrays a = arrays({0, 2, 5}, 11);
  Vec h(static_cast<std::size_t>(a.n * (a.n + 1) / 2)), v(static_cast<std::size_t>(np4(a.n)));
  mcm_neglect_model(h.data(), v.data(), a.VAp.data(), a.Vp.data(), a.off, a.natoms, 0);
  expect_exact(a, h, v, 1e-12);
  // With two atoms the pair orthogonalisation is the global one.
  mcm_pair_orthogonal_model(h.data(), v.data(), a.VA.data(), a.V.data(), a.S.data(), a.off,
                            a.natoms);
  expect_exact(a, h, v, 1e-11);
  // typ 0 is V' itself; one atom: every neglect type is exact.
  mcm_onecentre_model(v.data(), a.V.data(), a.V.data(), a.Vp.data(), a.off, a.natoms, 0);
  expect_exact(a, h, v, 1e-11);
  const Arrays one = arrays({0, 3}, 5);
  Vec h1(6), v1(static_cast<std::size_t>(np4(3)));
  for (int t = 0; t <= 4; ++t) {
    mcm_neglect_model(h1.data(), v1.data(), one.VAp.data(), one.Vp.data(), one.off, 1, t);
    expect_exact(one, h1, v1, 1e-12);
  }
}

// One function per atom, so every function index is its atom: each class
// of the neglect table, kept up to its largest type.
TEST(ModelIntegralTests, NeglectTypesKeepTheirIntegralClasses) {
  test::init_runtime(64, 64);
  const Arrays a = arrays({0, 1, 2, 3, 4}, 3);
  const int n = 4;
  struct Case {
    int p, q, r, s, kept_up_to;
  } cases[] = {
      {0, 0, 0, 0, 4}, {1, 1, 0, 0, 4}, {1, 0, 0, 0, 4}, {1, 0, 1, 1, 4},
      {3, 2, 1, 0, 0},                     // (AB|CD)
      {1, 0, 2, 0, 1}, {2, 1, 1, 0, 1},    // (AB|AC), (BC|AB)
      {1, 0, 1, 0, 2},                     // (AB|AB)
      {1, 0, 2, 2, 3}, {2, 2, 1, 0, 3},    // (AB|CC), (CC|AB)
  };
  Vec h(10), v(static_cast<std::size_t>(np4(n)));
  for (int t = 0; t <= 4; ++t) {
    mcm_neglect_model(h.data(), v.data(), a.VAp.data(), a.Vp.data(), a.off, a.natoms, t);
    for (const Case& c : cases) {
      const double want = t <= c.kept_up_to ? a.Vp[std::size_t(at4(n, c.p, c.q, c.r, c.s))] : 0.0;
      EXPECT_NEAR(v[std::size_t(pp(c.p, c.q, c.r, c.s))], want, 1e-14) << t << " " << c.p << c.q << c.r << c.s;
    }
    // Type 4 drops the attraction of a third nucleus between two atoms.
    double s = 0.0;
    for (int N = 0; N < 4; ++N)
      if (t < 4 || N == 0 || N == 1) s += a.VAp[std::size_t(N * n * n + 1 * n + 0)];
    EXPECT_NEAR(h[std::size_t(pair_of(1, 0))], s, 1e-14) << t;
  }
}

TEST(ModelIntegralTests, OneCentreModelsAndBlockCuts) {
  test::init_runtime(64, 64);
  const Arrays a = arrays({0, 2, 3}, 7);
  const int n = a.n;
  const Vec Vh = random_eri(n, 99);  // stands for the half-orthogonalised array
  Vec v(static_cast<std::size_t>(np4(n)));
  auto one = [&](int p, int q) { return (p < 2) == (q < 2); };
  for (int typ = -2; typ <= 2; ++typ) {
    mcm_onecentre_model(v.data(), a.V.data(), Vh.data(), a.Vp.data(), a.off, a.natoms, typ);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q)
        for (int r = 0; r < n; ++r)
          for (int s = 0; s <= r; ++s) {
            if (pair_of(r, s) > pair_of(p, q)) continue;
            const bool o1 = one(p, q), o2 = one(r, s);
            const double vp = a.Vp[std::size_t(at4(n, p, q, r, s))];
            const double vb = a.V[std::size_t(at4(n, p, q, r, s))];
            const double h1 = Vh[std::size_t(at4(n, p, q, r, s))], h2 = Vh[std::size_t(at4(n, r, s, p, q))];
            double want = vp;
            if (typ == -2) want = o1 && o2 ? vp : 0.0;
            if (typ == -1) want = o1 || o2 ? vp : 0.0;
            if (typ == 1) want = o1 && o2 ? vb : 0.0;
            if (typ == 2) want = o1 && o2 ? h2 + h1 - vb : o1 ? h1 : o2 ? h2 : 0.0;
            EXPECT_NEAR(v[std::size_t(pp(p, q, r, s))], want, 1e-15) << typ;
          }
  }
  mcm_onecentre_model(v.data(), a.V.data(), Vh.data(), a.Vp.data(), a.off, a.natoms, 0);
  mcm_zero_multicentre_two_electron(v.data(), a.off, a.natoms);
  Vec h = test::random_symmetric(n, 4);
  const Vec h0 = h;
  mcm_zero_interatomic_one_electron(h.data(), a.off, a.natoms);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) {
      EXPECT_EQ(h[std::size_t(pair_of(p, q))], one(p, q) ? h0[std::size_t(pair_of(p, q))] : 0.0);
      for (int r = 0; r < n; ++r)
        for (int s = 0; s <= r; ++s)
          if (pair_of(r, s) <= pair_of(p, q)) {
            EXPECT_NEAR(v[std::size_t(pp(p, q, r, s))],
                      one(p, q) && one(r, s) ? a.Vp[std::size_t(at4(n, p, q, r, s))] : 0.0, 1e-14);
          }
    }
}

template <class T>
void store(record_name<T> name, const std::vector<T>& x) {
  if (!rec_exists(name)) rec_alloc(name, i64(sizeof(T)) * i64(x.size()));
  rec_write_as(name, x.data(), i64(x.size()));
}

// The whole series over water STO-3G with its converged closed-shell
// density as the guess density: the orthogonalised reference is the SCF
// energy, the Coulomb energy of the density matches a dense contraction
// here, and its Coulomb-minus-exchange energy is the two-electron part of
// the SCF energy, E - E_nuc - Tr(D H).
// Block maxima: one line per atom block (ij|kl), i >= j and k >= l, in the
// order l k j i, with the largest magnitude over the block's full index
// range; after the cut of the multi-centre classes only (AA|BB) remain.
TEST(ModelIntegralTests, BlockMaximaPerAtomQuadruple) {
  test::init_runtime(64, 64);
  const Arrays a = arrays({0, 2, 3, 5}, 11);
  const int n = a.n, NA = a.natoms;
  Vec v(static_cast<std::size_t>(np4(n)));
  mcm_onecentre_model(v.data(), a.V.data(), a.V.data(), a.Vp.data(), a.off, NA, 0);
  auto atom = [&](int p) { return p < a.off[1] ? 0 : p < a.off[2] ? 1 : 2; };
  for (const bool cut : {false, true}) {
    if (cut) mcm_zero_multicentre_two_electron(v.data(), a.off, NA);
    const std::string out = test::capture_stdout([&] { mcm_print_block_maxima(v.data(), a.off, NA); });
    std::string want;
    for (int i = 0; i < NA; ++i)
      for (int j = 0; j <= i; ++j)
        for (int k = 0; k < NA; ++k)
          for (int l = 0; l <= k; ++l) {
            double big = 0.0;
            if (!cut || (i == j && k == l))
              for (int p = 0; p < n; ++p)
                for (int q = 0; q < n; ++q)
                  for (int r = 0; r < n; ++r)
                    for (int s = 0; s < n; ++s)
                      if (atom(p) == i && atom(q) == j && atom(r) == k && atom(s) == l)
                        big = std::max(big, std::fabs(a.Vp[std::size_t(at4(n, p, q, r, s))]));
            char line[64];
            std::snprintf(line, sizeof line, " %2d %2d %2d %2d %10.6lf\n", l, k, j, i, big);
            want += line;
          }
    EXPECT_EQ(out, want) << cut;
  }
}

TEST(ModelIntegralTests, SeriesOfWaterAgainstDenseContractions) {
  const test::model::Model m = test::model::water_model();
  const int n = m.n, nocc = 5, NA = 3;
  test::model::write_model(m, m.C);
  // Any split of H into kinetic, per-nucleus and rest parts.
  const i64 np = i64(n) * (n + 1) / 2;
  Vec Hp(static_cast<std::size_t>(np)), Vq;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) Hp[static_cast<std::size_t>(pair_of(p, q))] = m.H[static_cast<std::size_t>(p * n + q)];
  Vec Tp(Hp.size());
  for (std::size_t k = 0; k < Hp.size(); ++k) Tp[k] = 0.25 * Hp[k];
  for (int A = 0; A < NA; ++A)
    for (double h : Hp) Vq.push_back(0.25 * h);
  Vec D(static_cast<std::size_t>(np), 0.0), Dfull(static_cast<std::size_t>(n) * n, 0.0);
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int i = 0; i < nocc; ++i)
        Dfull[static_cast<std::size_t>(p * n + q)] += 2.0 * m.C[static_cast<std::size_t>(i * n + p)] * m.C[static_cast<std::size_t>(i * n + q)];
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) D[static_cast<std::size_t>(pair_of(p, q))] = Dfull[static_cast<std::size_t>(p * n + q)];
  store(rec::T, Tp);
  store(rec::Vq, Vq);
  store(rec::D0, D);
  store(rec::nr_b, std::vector<int>{0, 5, 6, 7});
  double ej = 0.0, ek = 0.0, dh = 0.0;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      dh += Dfull[static_cast<std::size_t>(p * n + q)] * m.H[static_cast<std::size_t>(p * n + q)];
      for (int r = 0; r < n; ++r)
        for (int t = 0; t < n; ++t) {
          const double dd = Dfull[static_cast<std::size_t>(p * n + q)] * Dfull[static_cast<std::size_t>(r * n + t)];
          ej += 0.5 * dd * m.V[static_cast<std::size_t>(at4(n, p, q, r, t))];
          ek += 0.25 * dd * m.V[static_cast<std::size_t>(at4(n, p, r, q, t))];
        }
    }
  double e = 0.0;
  const std::string out = test::capture_stdout([&] {
    mcm_model_integral_tests({.S = rec::ci_Snn, .H = rec::ci_Hnn, .V = rec::ci_Vnnnn,
                              .kinetic = rec::T, .attraction = rec::Vq, .density = rec::D0,
                              .offsets = rec::nr_b, .orbitals = rec::Ca, .enuc = m.enuc,
                              .natoms = NA, .n = n, .nocc = nocc},
                             &e);
  });
  std::smatch g;
  const std::regex ej_line(" EJ0 = +(\\S+) +EJK0= *(\\S+)\n");
  std::string rest = out;
  for (int basis = 0; basis < 2; ++basis) {
    ASSERT_TRUE(std::regex_search(rest, g, ej_line)) << out;
    EXPECT_NEAR(std::stod(g[1]), ej, 1e-8) << out;
    EXPECT_NEAR(std::stod(g[2]), ej - ek, 1e-8) << out;
    EXPECT_NEAR(std::stod(g[2]), m.escf - m.enuc - dh, 1e-8) << out;
    rest = g.suffix();
  }
  ASSERT_TRUE(std::regex_search(out, g, std::regex("S\\^\\{-1/2\\}\n[^]*?\nE = *(\\S+)\n")));
  EXPECT_NEAR(std::stod(g[1]), m.escf, 1e-8) << out;
  // The last model: the (AA|BB) integrals in the basis functions; e is its energy.
  ASSERT_TRUE(std::regex_search(out, g, std::regex("kU=1\n[^]*\nE = *(\\S+), dE")));
  EXPECT_NEAR(std::stod(g[1]), e, 1e-8) << out;
}

} // namespace
}  // namespace model_integral_tests_test
} // namespace talvero
