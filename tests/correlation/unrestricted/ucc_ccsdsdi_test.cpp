// The ionised states on the coupled-cluster amplitudes of the unrestricted
// family (method word CCSDSDI) on random determinant-reference models. With
// zero amplitudes the map is H - Eref between the (N-1)-electron
// determinants X1(i) = a(i)|ref> and X2(a,i,j) = a+(a) a(i) a(j)|ref> (j
// removed first, each same-spin hole pair once), checked on random vectors
// through the determinant projections; with random amplitudes it is
// exp(-T) (H - Eref) exp(T) on the same determinants less the ground-state
// energy; for two electrons the states on the CCSD amplitudes are the exact
// one-electron cation less the CCSD energy.
#include "correlation/unrestricted/ucc_ccsdsdi.hpp"

#include "correlation/unrestricted/ucc_cc.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "ucc_determinant_reference.hpp"
#include "ucc_model_blocks.hpp"

#include <gtest/gtest.h>

#include <algorithm>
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

using Ops = std::vector<std::pair<int, bool>>;

// Calls f(position, operator string) over every element of an ionised-state
// vector: a(i) for the 1h part, a+(a) a(i) a(j) (j removed first) for 2h1p.
template <class Fn>
void for_each_element(const Model& m, Fn f) {
  std::int64_t k = 0;
  for (char spin : {'a', 'b'})
    for (int i = 0; i < m.dim('o', spin); ++i) f(k++, Ops{{m.so('o', spin, i), false}});
  const char blocks[4][3] = {{'a', 'a', 'a'}, {'b', 'b', 'b'}, {'a', 'a', 'b'}, {'b', 'b', 'a'}};
  for (const auto& bl : blocks) {
    const int nv = m.dim('v', bl[0]), ni = m.dim('o', bl[1]), nj = m.dim('o', bl[2]);
    for (int j = 0; j < nj; ++j)
      for (int i = 0; i < ni; ++i)
        for (int a = 0; a < nv; ++a)
          f(k++, Ops{{m.so('v', bl[0], a), true},
                     {m.so('o', bl[1], i), false},
                     {m.so('o', bl[2], j), false}});
  }
}

// Same-spin 2h1p positions (each hole pair counted in both orders).
bool same_spin_2h1p(const ucc_ip_sizes& n, std::int64_t k) {
  return k >= n.holes() && k < n.holes() + n.aa + n.bb;
}

// The (N-1)-electron state of an ionised-state vector.
State state_of(const Model& m, const Vec& x) {
  const Spaces& s = m.s;
  const ucc_ip_sizes n = ucc_ip_sizes_of({s.oa, s.ob, s.va, s.vb});
  State psi;
  const State ref = reference_state(m);
  for_each_element(m, [&](std::int64_t k, const Ops& ops) {
    add_string(psi, ref, (same_spin_2h1p(n, k) ? 0.5 : 1.0) * x[std::size_t(k)], ops);
  });
  return psi;
}

// exp(sign T) |in> by its series (T1 + T2 raises the excitation level, so
// the series ends).
State apply_exp(const Model& m, const Singles& t1, const Doubles& t2, double sign,
                const State& in) {
  State out = in, term = in;
  for (int k = 1; k <= 2 * (m.s.oa + m.s.ob) + 2 && !term.empty(); ++k) {
    const State a = apply_singles(m, t1, term), b = apply_doubles(m, t2, term);
    State next;
    for (const State* p : {&a, &b})
      for (const auto& [det, c] : *p)
        if (c != 0.0) next[det] += sign * c / k;
    term.clear();
    for (const auto& [det, c] : next)
      if (std::fabs(c) > 0.0) term[det] = c;
    for (const auto& [det, c] : term) out[det] += c;
  }
  return out;
}

// exp(-T) (H - Eref) exp(T) |in>.
State transformed_hamiltonian(const Model& m, const Singles& t1, const Doubles& t2,
                              const State& in) {
  return apply_exp(m, t1, t2, -1.0, apply_hamiltonian(m, apply_exp(m, t1, t2, 1.0, in)));
}

// The amplitudes in the layout of ucc_sd_at.
Vec amplitude_vector(const Singles& t1, const Doubles& t2) {
  Vec t;
  for (const Tensor* x : {&t1.a, &t1.b, &t2.aa, &t2.bb, &t2.ab})
    t.insert(t.end(), x->v.begin(), x->v.end());
  return t;
}

double weighted_dot(const ucc_dims& d, const Vec& x, const Vec& y) {
  const ucc_ip_sizes n = ucc_ip_sizes_of(d);
  double s = 0.0;
  for (std::int64_t k = 0; k < n.total(); ++k) {
    s += (same_spin_2h1p(n, k) ? 0.5 : 1.0) * x[std::size_t(k)] * y[std::size_t(k)];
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

// With random singles and doubles, a non-canonical Fock matrix and
// unequal alpha and beta counts, the map plus the ground-state energy is
// exp(-T) (H - Eref) exp(T) projected onto the ionised determinants, and
// that energy is the reference projection of the same operator.
TEST(UccCcsdsdi, MapIsTheSimilarityTransformedHamiltonian) {
  test::init_runtime(64, 16);
  struct Case {
    Spaces s;
    double singles, doubles;
  };
  const Case cases[] = {{{3, 2, 2, 3}, 0.0, 0.3},
                        {{3, 2, 2, 3}, 0.3, 0.0},
                        {{3, 2, 2, 3}, 0.3, 0.3},
                        {{2, 3, 3, 2}, 0.3, 0.3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.s.oa << c.s.ob << c.s.va << c.s.vb << " " << c.singles
                                    << " " << c.doubles);
    const Model m = random_model(c.s, 91 + unsigned(c.s.oa));
    const ucc_blocks b = blocks_of(m);
    const Singles t1 = random_singles(c.s, 92, c.singles);
    const Doubles t2 = random_doubles(c.s, 94, c.doubles);
    const Vec t = amplitude_vector(t1, t2);
    const double e = ucc_ip_ground_energy(b, t.data());
    EXPECT_NEAR(e, project(m, transformed_hamiltonian(m, t1, t2, reference_state(m)), {}), 1e-12);
    const Vec x = random_vector(b.d, 95);
    Vec z(x.size());
    ucc_ip_sigma(b, t.data(), x.data(), z.data());
    const State hx = transformed_hamiltonian(m, t1, t2, state_of(m, x));
    double worst = 0.0;
    for_each_element(m, [&](std::int64_t k, const Ops& ops) {
      const std::size_t p = std::size_t(k);
      worst = std::max(worst, std::fabs(z[p] + e * x[p] - project(m, hx, ops)));
    });
    EXPECT_LT(worst, 1e-12);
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
    // A model whose Koopmans ionisation energies are all positive, as for a
    // bound molecule: the state iteration settles on roots of this sign.
    const Model m = random_model(s, 74, 0.15);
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

// Two electrons: CCSD is exact and so are its ionised states; the alpha-
// and the beta-hole state are the one-electron cation's lowest level less
// the CCSD energy, as eigenvalues of the map's dense matrix in each hole
// sector and as the solver's states.
TEST(UccCcsdsdi, TwoElectronStatesAreTheOneElectronCation) {
  test::init_runtime(64, 16);
  const Spaces s{1, 1, 3, 3};
  const Model m = random_model(s, 71, 0.15);
  const ucc_blocks b = blocks_of(m);
  double ecc = 0.0;
  const Vec t = ccsd_amplitudes(b, &ecc);
  const int n = m.n, M = m.N();
  Vec H(std::size_t(n) * (n + 1) / 2), V(std::size_t(n) * n), e(static_cast<std::size_t>(n));
  for (int p = 0; p < n; ++p)
    for (int q = 0; q <= p; ++q) H[std::size_t(p) * (p + 1) / 2 + q] = m.h[std::size_t(p) * M + q];
  eig_jacobi(H.data(), V.data(), e.data(), n, 0);
  const double exact = *std::min_element(e.begin(), e.end()) - m.Eref - ecc;
  // Sectors: the alpha hole with the beta-alpha 2h1p block, the beta hole
  // with the alpha-beta block (no same-spin pairs with one hole per spin).
  const ucc_ip_sizes sz = ucc_ip_sizes_of(b.d);
  const std::int64_t ab0 = sz.holes() + sz.aa + sz.bb, ba0 = ab0 + sz.ab;
  std::vector<std::vector<std::int64_t>> sectors(2);
  sectors[0].push_back(0);
  sectors[1].push_back(1);
  for (std::int64_t k = 0; k < sz.ba; ++k) sectors[0].push_back(ba0 + k);
  for (std::int64_t k = 0; k < sz.ab; ++k) sectors[1].push_back(ab0 + k);
  for (const auto& sec : sectors) {
    const int dim = int(sec.size());
    Vec A(std::size_t(dim) * dim), z(std::size_t(sz.total()));
    for (int c = 0; c < dim; ++c) {
      Vec u(std::size_t(sz.total()), 0.0);
      u[std::size_t(sec[std::size_t(c)])] = 1.0;
      ucc_ip_sigma(b, t.data(), u.data(), z.data());
      for (int r = 0; r < dim; ++r) A[std::size_t(r) * dim + c] = z[std::size_t(sec[std::size_t(r)])];
    }
    // det(A - x) by elimination with partial pivoting; near a simple root
    // the root's distance from x is |det| over the slope d det/dx (a central
    // difference).
    auto det_at = [&](double x) {
      Vec Q = A;
      for (int i = 0; i < dim; ++i) Q[std::size_t(i) * dim + i] -= x;
      double d = 1.0;
      for (int c = 0; c < dim; ++c) {
        int p = c;
        for (int i = c + 1; i < dim; ++i)
          if (std::fabs(Q[std::size_t(i) * dim + c]) > std::fabs(Q[std::size_t(p) * dim + c])) p = i;
        if (p != c) {
          for (int j = 0; j < dim; ++j) std::swap(Q[std::size_t(c) * dim + j], Q[std::size_t(p) * dim + j]);
          d = -d;
        }
        d *= Q[std::size_t(c) * dim + c];
        for (int i = c + 1; i < dim; ++i) {
          const double f = Q[std::size_t(i) * dim + c] / Q[std::size_t(c) * dim + c];
          for (int j = c; j < dim; ++j) Q[std::size_t(i) * dim + j] -= f * Q[std::size_t(c) * dim + j];
        }
      }
      return d;
    };
    const double slope = (det_at(exact + 1e-4) - det_at(exact - 1e-4)) / 2e-4;
    EXPECT_LT(std::fabs(det_at(exact) / slope), 1e-10);
  }
  const ucc_ccsdsdi_result r = ucc_ccsdsdi_solve(b, t.data(), 3);
  ASSERT_EQ(r.energy.size(), 2u);
  // The solver stops at a residual norm of 1e-6: its Rayleigh quotients of
  // a non-symmetric map are that close to first order.
  for (double E : r.energy) EXPECT_NEAR(E, exact, 1e-8);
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
