// The ionised states on the coupled-cluster amplitudes of the unrestricted
// family (method word CCSDSDI) on random determinant-reference models. With
// zero amplitudes the map is H - Eref between the (N-1)-electron
// determinants X1(i) = a(i)|ref> and X2(a,i,j) = a+(a) a(i) a(j)|ref> (j
// removed first, each same-spin hole pair once), checked on random vectors
// through the determinant projections; for two electrons the states on the
// CCSD amplitudes are checked against the exact one-electron cation.
#include "correlation/unrestricted/ucc_ccsdsdi.hpp"

#include "correlation/unrestricted/ucc_cc.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "ucc_determinant_reference.hpp"
#include "ucc_model_blocks.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <vector>

namespace talvero::ucc_ccsdsdi_test {
namespace {

using namespace test::ucc;
using Vec = std::vector<double>;

// A random ionised-state vector, same-spin 2h1p blocks antisymmetric.
Vec random_vector(const ucc_dims& d, unsigned seed) {
  const ucc_ip_sizes n = ucc_ip_sizes_of(d);
  std::mt19937 gen(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5);
  Vec x(std::size_t(n.total()));
  for (double& e : x) e = u(gen);
  auto anti = [&](std::int64_t base, int nv, int no) {
    for (int j = 0; j < no; ++j)
      for (int i = 0; i <= j; ++i)
        for (int a = 0; a < nv; ++a) {
          const double e = i == j ? 0.0 : u(gen);
          x[std::size_t(base + a + nv * (i + no * j))] = e;
          x[std::size_t(base + a + nv * (j + no * i))] = -e;
        }
  };
  anti(n.holes(), d.va, d.oa);
  anti(n.holes() + n.aa, d.vb, d.ob);
  return x;
}

// The (N-1)-electron state of an ionised-state vector.
State state_of(const Model& m, const Vec& x) {
  const Spaces& s = m.s;
  const ucc_ip_sizes n = ucc_ip_sizes_of({s.oa, s.ob, s.va, s.vb});
  State psi;
  const State ref = reference_state(m);
  const double* p = x.data();
  for (char spin : {'a', 'b'}) {
    const int no = m.dim('o', spin);
    for (int i = 0; i < no; ++i) add_string(psi, ref, *p++, {{m.so('o', spin, i), false}});
  }
  struct Block {
    char a, i, j;
    double w;
    std::int64_t size;
  };
  const Block blocks[] = {{'a', 'a', 'a', 0.5, n.aa},
                          {'b', 'b', 'b', 0.5, n.bb},
                          {'a', 'a', 'b', 1.0, n.ab},
                          {'b', 'b', 'a', 1.0, n.ba}};
  for (const Block& k : blocks) {
    const int nv = m.dim('v', k.a), ni = m.dim('o', k.i), nj = m.dim('o', k.j);
    for (int j = 0; j < nj; ++j)
      for (int i = 0; i < ni; ++i)
        for (int a = 0; a < nv; ++a)
          add_string(psi, ref, k.w * *p++,
                     {{m.so('v', k.a, a), true}, {m.so('o', k.i, i), false},
                      {m.so('o', k.j, j), false}});
  }
  return psi;
}

double weighted_dot(const ucc_dims& d, const Vec& x, const Vec& y) {
  const ucc_ip_sizes n = ucc_ip_sizes_of(d);
  double s = 0.0;
  for (std::int64_t k = 0; k < n.total(); ++k) {
    const bool same = k >= n.holes() && k < n.holes() + n.aa + n.bb;
    s += (same ? 0.5 : 1.0) * x[std::size_t(k)] * y[std::size_t(k)];
  }
  return s;
}

TEST(UccCcsdsdi, WithoutAmplitudesTheMapIsTheHamiltonianOfTheIonisedDeterminants) {
  test::init_runtime(64, 16);
  for (const Spaces& s : {Spaces{3, 1, 2, 4}, Spaces{2, 3, 5, 4}}) {
    SCOPED_TRACE(testing::Message() << s.oa << s.ob << s.va << s.vb);
    const Model m = random_model(s, 61);
    const ucc_blocks b = blocks_of(m);
    const Vec t(std::size_t(ucc_sd_sizes_of(b.d).total()), 0.0);
    const Vec x = random_vector(b.d, 62), y = random_vector(b.d, 63);
    Vec z(x.size());
    ucc_ip_sigma(b, t.data(), x.data(), z.data());
    const State hx = apply_hamiltonian(m, state_of(m, x)), py = state_of(m, y);
    EXPECT_NEAR(weighted_dot(b.d, y, z), test::ucc::dot(py, hx), 1e-12);
    // Norms agree too: the vectors' metric is the states' overlap.
    EXPECT_NEAR(weighted_dot(b.d, y, y), test::ucc::dot(py, py), 1e-12);
  }
}

// CCSD amplitudes with the cluster doubles, as the handler hands them over.
Vec ccsd_amplitudes(const ucc_blocks& b, double* energy) {
  const ucc_sd_sizes ns = ucc_sd_sizes_of(b.d);
  Vec t(std::size_t(ns.total()));
  const ucc_solution cc = ucc_ccsd_solve(b, t.data(), {});
  EXPECT_TRUE(cc.converged);
  const ucc_sd x = ucc_sd_at(t.data(), ns);
  const ucc_dims& d = b.d;
  ucc_t2_add_t1_outer(x.aa, x.bb, x.ab, x.a, x.b, x.a, -0.5, x.b, d.oa, d.ob, d.va, d.vb);
  *energy = cc.energy;
  return t;
}

// The states are eigenpairs of the map: its dense matrix over the
// independent amplitudes (1h, same-spin 2h1p with i < j, mixed 2h1p), built
// from unit vectors, gives the state's eigenvalue by inverse iteration.
TEST(UccCcsdsdi, StatesAreEigenpairsOfTheMap) {
  test::init_runtime(64, 16);
  for (const Spaces& s : {Spaces{2, 2, 3, 3}, Spaces{3, 2, 2, 3}}) {
    SCOPED_TRACE(testing::Message() << s.oa << s.ob << s.va << s.vb);
    const Model m = random_model(s, 73, 0.15);
    const ucc_blocks b = blocks_of(m);
    double ecc = 0.0;
    const Vec t = ccsd_amplitudes(b, &ecc);
    const int N = s.oa + s.ob;
    const ucc_ccsdsdi_result r = ucc_ccsdsdi_solve(b, t.data(), N);
    const ucc_ip_sizes n = ucc_ip_sizes_of(b.d);
    // Independent coordinates: (position, partner position or -1).
    std::vector<std::pair<std::int64_t, std::int64_t>> cs;
    for (std::int64_t k = 0; k < n.holes(); ++k) cs.push_back({k, -1});
    auto same = [&](std::int64_t base, int nv, int no) {
      for (int j = 0; j < no; ++j)
        for (int i = 0; i < j; ++i)
          for (int a = 0; a < nv; ++a)
            cs.push_back({base + a + nv * (i + no * j), base + a + nv * (j + no * i)});
    };
    same(n.holes(), b.d.va, b.d.oa);
    same(n.holes() + n.aa, b.d.vb, b.d.ob);
    for (std::int64_t k = n.holes() + n.aa + n.bb; k < n.total(); ++k) cs.push_back({k, -1});
    const int dim = int(cs.size());
    Vec A(std::size_t(dim) * dim), z(std::size_t(n.total()));
    for (int c = 0; c < dim; ++c) {
      Vec e(std::size_t(n.total()), 0.0);
      e[std::size_t(cs[std::size_t(c)].first)] = 1.0;
      if (cs[std::size_t(c)].second >= 0) e[std::size_t(cs[std::size_t(c)].second)] = -1.0;
      ucc_ip_sigma(b, t.data(), e.data(), z.data());
      for (int r2 = 0; r2 < dim; ++r2)
        A[std::size_t(r2) * dim + c] = z[std::size_t(cs[std::size_t(r2)].first)];
    }
    ASSERT_EQ(r.energy.size(), std::size_t(N - 1));
    for (int k = 1; k < N; ++k) {
      SCOPED_TRACE(k);
      const double E = r.energy[std::size_t(k - 1)];
      Vec x(static_cast<std::size_t>(dim));
      const double* X = r.vectors.data() + std::size_t(k - 1) * std::size_t(n.total());
      for (int i = 0; i < dim; ++i) x[std::size_t(i)] = X[cs[std::size_t(i)].first];
      // Residual of the state, relative to its norm.
      double g = 0.0, xx = 0.0;
      for (int i = 0; i < dim; ++i) {
        double y = -E * x[std::size_t(i)];
        for (int j = 0; j < dim; ++j) y += A[std::size_t(i) * dim + j] * x[std::size_t(j)];
        g += y * y;
        xx += x[std::size_t(i)] * x[std::size_t(i)];
      }
      EXPECT_LT(std::sqrt(g / xx), 2e-6);
      // Inverse iteration with the shift E, then the quotient of A x and x.
      Vec v = x;
      for (int it = 0; it < 6; ++it) {
        Vec G = A;
        for (int i = 0; i < dim; ++i) G[std::size_t(i) * dim + i] -= E;
        Vec rhs = v;
        for (int c = 0; c < dim; ++c) {
          int p = c;
          for (int i = c + 1; i < dim; ++i)
            if (std::fabs(G[std::size_t(i) * dim + c]) > std::fabs(G[std::size_t(p) * dim + c])) p = i;
          for (int j = 0; j < dim; ++j) std::swap(G[std::size_t(c) * dim + j], G[std::size_t(p) * dim + j]);
          std::swap(rhs[std::size_t(c)], rhs[std::size_t(p)]);
          for (int i = c + 1; i < dim; ++i) {
            const double f = G[std::size_t(i) * dim + c] / G[std::size_t(c) * dim + c];
            for (int j = c; j < dim; ++j) G[std::size_t(i) * dim + j] -= f * G[std::size_t(c) * dim + j];
            rhs[std::size_t(i)] -= f * rhs[std::size_t(c)];
          }
        }
        for (int i = dim - 1; i >= 0; --i) {
          double y = rhs[std::size_t(i)];
          for (int j = i + 1; j < dim; ++j) y -= G[std::size_t(i) * dim + j] * rhs[std::size_t(j)];
          rhs[std::size_t(i)] = y / G[std::size_t(i) * dim + i];
        }
        double nn = 0.0;
        for (double y : rhs) nn += y * y;
        for (int i = 0; i < dim; ++i) v[std::size_t(i)] = rhs[std::size_t(i)] / std::sqrt(nn);
      }
      double num = 0.0, den = 0.0;
      for (int i = 0; i < dim; ++i) {
        double y = 0.0;
        for (int j = 0; j < dim; ++j) y += A[std::size_t(i) * dim + j] * v[std::size_t(j)];
        num += v[std::size_t(i)] * y;
        den += v[std::size_t(i)] * v[std::size_t(i)];
      }
      EXPECT_NEAR(num / den, E, 5e-7);
    }
  }
}

// The map is not exact for two electrons (it is not the similarity-
// transformed Hamiltonian): the two states of one hole each lie near, but
// not at, the exact one-electron cation, whose lowest root both spins share.
TEST(UccCcsdsdi, TwoElectronStatesLieNearTheOneElectronCation) {
  test::init_runtime(64, 16);
  const Spaces s{1, 1, 3, 3};
  const Model m = random_model(s, 71, 0.15);
  const ucc_blocks b = blocks_of(m);
  double ecc = 0.0;
  const Vec t = ccsd_amplitudes(b, &ecc);
  const ucc_ccsdsdi_result r = ucc_ccsdsdi_solve(b, t.data(), 3);
  const int n = m.n, M = m.N();
  Vec H(std::size_t(n) * (n + 1) / 2), V(std::size_t(n) * n), e(static_cast<std::size_t>(n));
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) H[std::size_t(p) * (p + 1) / 2 + q] = m.h[std::size_t(p) * M + q];
  eig_jacobi(H.data(), V.data(), e.data(), n, 0);
  ASSERT_EQ(r.energy.size(), 2u);
  for (double E : r.energy) EXPECT_NEAR(E, e[0] - m.Eref, 2e-3);
}

// The handler over the family's records: CCSD leaves its cluster doubles in
// the doubles records (the coefficients of exp(T) with the antisymmetrised
// singles products taken out, formed here by loops), and the run's energy
// is the CCSD energy.
TEST(UccCcsdsdi, HandlerHandsTheClusterDoublesOver) {
  test::init_runtime(64, 16);
  const Spaces s{3, 2, 2, 3};
  const Model m = random_model(s, 81, 0.15);
  const ucc_dims d{s.oa, s.ob, s.va, s.vb};
  const ucc_record_set& r = ucc_records();
  const char* pairs[] = {"oo", "vo", "vv"};
  const char* kClass[] = {"oooo", "vooo", "vvoo", "vovo", "vvvo", "vvvv"};
  const char* kSpin[] = {"aa", "ba", "bb", "ab"}; // the order of ucc_spin
  for (int k = 0; k < 3; ++k)
    for (int sp = 0; sp < 2; ++sp)
      test::write_doubles(r.F[k][sp].text, m.F.at(std::string(pairs[k]) + "ab"[sp]).v);
  for (int c = 0; c < kUccClasses; ++c)
    for (int sp = 0; sp < kUccSpins; ++sp)
      test::write_doubles(r.R[c][sp].text, m.R.at(std::string(kClass[c]) + kSpin[sp]).v);
  ucc_create_method_records(d);
  const double e = ucc_ccsdsdi(d, 3);

  const ucc_blocks b = blocks_of(m);
  const ucc_sd_sizes ns = ucc_sd_sizes_of(d);
  Vec c(std::size_t(ns.total()));
  const ucc_solution cc = ucc_ccsd_solve(b, c.data(), {});
  ASSERT_TRUE(cc.converged);
  EXPECT_NEAR(e, cc.energy, 1e-12);
  const ucc_sd x = ucc_sd_at(c.data(), ns);
  auto t1 = [&](const double* t, int nv, int a, int i) { return t[a + nv * i]; };
  struct Block {
    const double *c, *ti, *tj;
    int va, vb, oa, ob;
    bool same;
    std::int64_t size;
  };
  const Block blocks[] = {{x.aa, x.a, x.a, s.va, s.va, s.oa, s.oa, true, ns.aa},
                          {x.bb, x.b, x.b, s.vb, s.vb, s.ob, s.ob, true, ns.bb},
                          {x.ab, x.a, x.b, s.va, s.vb, s.oa, s.ob, false, ns.ab}};
  for (int k = 0; k < 3; ++k) {
    const Block& B = blocks[k];
    const Vec got = test::read_doubles(r.T2[std::size_t(k)].text, B.size);
    double worst = 0.0;
    for (int j = 0; j < B.ob; ++j)
      for (int i = 0; i < B.oa; ++i)
        for (int bb = 0; bb < B.vb; ++bb)
          for (int a = 0; a < B.va; ++a) {
            double tau = t1(B.ti, B.va, a, i) * t1(B.tj, B.vb, bb, j);
            if (B.same) tau -= t1(B.ti, B.va, a, j) * t1(B.tj, B.vb, bb, i);
            const std::size_t p = std::size_t(a + B.va * (bb + B.vb * (i + B.oa * j)));
            worst = std::fmax(worst, std::fabs(got[p] - (B.c[p] - tau)));
          }
    EXPECT_LT(worst, 1e-12) << k;
  }
}

} // namespace
} // namespace talvero::ucc_ccsdsdi_test
