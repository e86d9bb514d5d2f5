// Nuclear derivatives of the QM two-electron terms over the synthetic
// model-1 set (H with s, O with s and p; pair, hybrid and field tensors),
// for an O-H-H triangle: the two-atom derivative block tensor against
// central differences of the block tensor builder; the derivative Fock
// matrices against central differences of the Fock builds with the
// tensors rebuilt at each displaced geometry, with zero sums over the
// atoms; the sparse two-electron gradient (Coulomb, exchange and stored
// two-particle densities) against the contraction 1/2 <P, dF> of those
// matrices with the hybrid terms switched off; its second-set classes
// against differences of their energy terms.
#include "models/qm_derivs/qm_two_electron_derivs.hpp"
#include "models/qm_kernels/qm_block_tensor.hpp"
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"

#include "finite_difference.hpp"
#include "qm_sections.hpp"
#include "qm_set2_tensor_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace qm_two_electron_derivs_test {
namespace {

using Vec = std::vector<double>;

const std::vector<int> Q2D_Z = {8, 1, 1};
const Vec Q2D_POS = {0.0, 0.0, 0.0, 1.4, 1.1, 0.1, -1.5, 0.9, -0.2};

long long q2d_pk(long long r, long long c) {
  const long long hi = std::max(r, c), lo = std::min(r, c);
  return hi * (hi + 1) / 2 + lo;
}

std::vector<int> q2d_starts(const std::vector<int>& z) {
  // First-set starts, then the (empty) second set: 2 n + 1 values.
  const int n = static_cast<int>(z.size());
  std::vector<int> s(static_cast<std::size_t>(2 * n + 1), 0);
  for (int a = 0; a < n; ++a) s[static_cast<std::size_t>(a) + 1] = s[static_cast<std::size_t>(a)] + (z[static_cast<std::size_t>(a)] == 1 ? 1 : 4);
  for (int a = n + 1; a <= 2 * n; ++a) s[static_cast<std::size_t>(a)] = s[static_cast<std::size_t>(n)];
  return s;
}

Vec q2d_tensor(const qmdata_rec* q, const Vec& pos, const std::vector<int>& z) {
  const std::vector<int> s = q2d_starts(z);
  std::int64_t s1 = 0, s2 = 0;
  qm_block_tensor_sizes(&s1, &s2, s.data(), static_cast<int>(z.size()), 1);
  Vec T(static_cast<std::size_t>(s1), 0.0);
  qm_build_block_tensor(T.data(), pos.data(), z.data(), q, static_cast<int>(z.size()), 0);
  return T;
}

// F = J(P) + a K(P) with the tensors at pos.
Vec q2d_fock(const qmdata_rec* q, const Vec& pos, const Vec& P, double a, bool coulomb = true) {
  const std::vector<int> s = q2d_starts(Q2D_Z);
  const Vec T = q2d_tensor(q, pos, Q2D_Z);
  Vec F(P.size(), 0.0);
  if (coulomb) qm_fock_coulomb(F.data(), P.data(), T.data(), s.data(), 3, 0);
  if (a != 0.0) qm_fock_exchange(F.data(), P.data(), T.data(), s.data(), 3, a);
  return F;
}

Vec q2d_density(std::size_t np, double phase) {
  Vec D(np);
  for (std::size_t k = 0; k < np; ++k) D[k] = std::sin(0.7 * static_cast<double>(k) + phase);
  return D;
}

Vec q2d_shifted(const Vec& x, std::size_t k, double t) {
  Vec y = x;
  y[k] = t;
  return y;
}

// Five-point central difference of a vector function of coordinate k.
template <class F>
Vec q2d_difference(const F& f, const Vec& x, std::size_t k) {
  const double h = 1e-3;
  const Vec p1 = f(q2d_shifted(x, k, x[k] + h)), m1 = f(q2d_shifted(x, k, x[k] - h));
  const Vec p2 = f(q2d_shifted(x, k, x[k] + 2 * h)), m2 = f(q2d_shifted(x, k, x[k] - 2 * h));
  Vec d(p1.size());
  for (std::size_t e = 0; e < d.size(); ++e) d[e] = (8 * (p1[e] - m1[e]) - (p2[e] - m2[e])) / (12 * h);
  return d;
}

// sum over the full symmetric matrix of P M (both packed).
double q2d_dot(const Vec& P, const double* M) {
  double s = 0;
  for (long long i = 0, k = 0; static_cast<std::size_t>(k) < P.size(); ++i)
    for (long long j = 0; j <= i; ++j, ++k) s += (i == j ? 1.0 : 2.0) * P[static_cast<std::size_t>(k)] * M[k];
  return s;
}

class QmTwoElectronDerivs : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmTwoElectronDerivs, PairDerivativeTensorAgainstDifferencesOfTheBuilder) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  // (B, A) = (O, H), (H, O) and (H, H): unequal elements in both orders
  // and a tie.
  for (const std::vector<int>& z : {std::vector<int>{8, 1}, std::vector<int>{1, 8}, std::vector<int>{1, 1}}) {
    const Vec pos = {0.1, -0.2, 0.3, 1.3, 1.0, -0.4};
    const std::int64_t size = qm_pair_block_tensor_derivs(nullptr, pos.data(), z.data(), q, 1, 0);
    Vec D(static_cast<std::size_t>(3 * size));
    qm_pair_block_tensor_derivs(D.data(), pos.data(), z.data(), q, 1, 0);
    ASSERT_EQ(static_cast<std::size_t>(size), q2d_tensor(q, pos, z).size());
    for (std::size_t c = 0; c < 3; ++c) {
      const Vec fd = q2d_difference([&](const Vec& x) { return q2d_tensor(q, x, z); }, pos, 3 + c);
      double largest = 0;
      for (std::size_t e = 0; e < fd.size(); ++e) {
        EXPECT_NEAR(D[c * static_cast<std::size_t>(size) + e], fd[e], 1e-8 * (1 + std::fabs(fd[e]))) << c << " " << e;
        largest = std::max(largest, std::fabs(fd[e]));
      }
      EXPECT_GT(largest, 1e-3);
    }
  }
}

TEST_F(QmTwoElectronDerivs, DerivativeFockMatricesAgainstDifferencesOfTheBuilds) {
  const qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  const std::size_t m = 6 * 7 / 2;
  const Vec P = q2d_density(m, 0.3), Q = q2d_density(m, 1.1);
  const double a = -0.35;
  Vec F(9 * m, 0.0), G(9 * m, 0.0);
  qm_fock_deriv_args args;
  args.F = F.data();
  args.G = G.data();
  args.P = P.data();
  args.Q = Q.data();
  args.pos = Q2D_POS.data();
  args.z = Q2D_Z.data();
  args.q = q;
  args.a = a;
  args.natoms = 3;
  qm_fock_deriv_2e_all(args);
  for (std::size_t k = 0; k < 9; ++k) {
    const Vec fd = q2d_difference([&](const Vec& x) { return q2d_fock(q, x, P, a); }, Q2D_POS, k);
    const Vec gd = q2d_difference([&](const Vec& x) { return q2d_fock(q, x, Q, a, false); }, Q2D_POS, k);
    for (std::size_t e = 0; e < m; ++e) {
      EXPECT_NEAR(F[k * m + e], fd[e], 1e-8 * (1 + std::fabs(fd[e]))) << k << " " << e;
      EXPECT_NEAR(G[k * m + e], gd[e], 1e-8 * (1 + std::fabs(gd[e]))) << k << " " << e;
    }
  }
  for (std::size_t d = 0; d < 3; ++d)
    for (std::size_t e = 0; e < m; ++e) EXPECT_NEAR(F[d * m + e] + F[(3 + d) * m + e] + F[(6 + d) * m + e], 0.0, 1e-12);
  // Without exchange G stays untouched.
  Vec F0(9 * m, 0.0), G0(9 * m, 5.0);
  args.F = F0.data();
  args.G = G0.data();
  args.a = 0;
  qm_fock_deriv_2e_all(args);
  for (double g : G0) EXPECT_EQ(g, 5.0);
}

TEST_F(QmTwoElectronDerivs, SparseGradientEqualsTheContractedFockDerivatives) {
  qmdata_rec* q = test::qm_section_set(test::QM_HO_SCF_SECTION);
  // Switch the hybrid tensors off (the sparse path has none).
  for (int r = 0; r < q->n_types; ++r)
    for (int c = 0; c < q->n_types; ++c) {
      qm_radial_rec* rec = qm_pair_blocks(q, QS_YB)[r * q->n_types + c];
      for (int k = 0; k < qm_pair_block_length(q, QS_YB, r, c); ++k) rec[k].d[0] = 0.0;
    }
  const std::size_t m = 21;
  const Vec P = q2d_density(m, 0.3);
  const double x = -0.4;
  Vec FJ(9 * m, 0.0), FK(9 * m, 0.0);
  qm_fock_deriv_args args;
  args.P = P.data();
  args.pos = Q2D_POS.data();
  args.z = Q2D_Z.data();
  args.q = q;
  args.natoms = 3;
  args.F = FJ.data();
  qm_fock_deriv_2e_all(args);
  args.F = FK.data();
  args.a = x;
  qm_fock_deriv_2e_all(args);
  // Pair list B <= A with the diagonal; every atom a neighbour of every atom.
  const std::vector<int> start = {0, 1, 3, 6}, cols = {0, 0, 1, 0, 1, 2};
  const std::vector<int> nstart = {0, 3, 6, 9}, ncols = {0, 1, 2, 0, 1, 2, 0, 1, 2};
  const std::vector<int> off = {0, 4, 5, 6};
  auto n = [&](int a) { return off[static_cast<std::size_t>(a) + 1] - off[static_cast<std::size_t>(a)]; };
  auto p = [&](int r, int c) { return P[static_cast<std::size_t>(q2d_pk(r, c))]; };
  std::vector<Vec> diag, entry, stored;
  for (int a = 0; a < 3; ++a) {
    Vec d(static_cast<std::size_t>(n(a) * n(a)));
    for (int j = 0; j < n(a); ++j)
      for (int i = 0; i < n(a); ++i) d[static_cast<std::size_t>(i + n(a) * j)] = p(off[static_cast<std::size_t>(a)] + i, off[static_cast<std::size_t>(a)] + j);
    diag.push_back(d);
  }
  for (int A = 0; A < 3; ++A)
    for (int e = start[static_cast<std::size_t>(A)]; e < start[static_cast<std::size_t>(A) + 1]; ++e) {
      const int B = cols[static_cast<std::size_t>(e)], nA = n(A), nB = n(B);
      const int oA = off[static_cast<std::size_t>(A)], oB = off[static_cast<std::size_t>(B)];
      Vec blk(static_cast<std::size_t>(nB * nA));
      for (int r = 0; r < nA; ++r)
        for (int i = 0; i < nB; ++i) blk[static_cast<std::size_t>(i + nB * r)] = p(oB + i, oA + r);
      entry.push_back(blk);
      // The packed two-particle density of the entry, Coulomb and exchange.
      const long long TB = nB * (nB + 1) / 2, TA = nA * (nA + 1) / 2;
      Vec g(static_cast<std::size_t>(B == A ? TA * (TA + 1) / 2 : TA * TB), 0.0);
      for (int s = 0; s < nA; ++s)
        for (int r = 0; r <= s; ++r)
          for (int j = 0; j < nB; ++j)
            for (int i = 0; i <= j; ++i) {
              const double f = B == A ? 0.5 : 1.0, fx = B == A ? 0.25 * x : 0.5 * x;
              const double v = f * p(oB + i, oB + j) * p(oA + r, oA + s) +
                               fx * (p(oB + i, oA + r) * p(oB + j, oA + s) + p(oB + i, oA + s) * p(oB + j, oA + r));
              const long long pb = q2d_pk(i, j), pa = q2d_pk(r, s);
              g[static_cast<std::size_t>(B == A ? q2d_pk(pb, pa) : pa * TB + pb)] = v;
            }
      stored.push_back(g);
    }
  auto pointers = [](const std::vector<Vec>& v) {
    std::vector<const double*> ptr;
    for (const Vec& b : v) ptr.push_back(b.data());
    return ptr;
  };
  const std::vector<const double*> pd = pointers(diag), pe = pointers(entry), ps = pointers(stored);
  Vec gJ(9, 0.0), gK(9, 0.0), gS(9, 0.0), g0(9, 0.0);
  qm_grad_2e_sparse_args s;
  s.pos = Q2D_POS.data();
  s.z = Q2D_Z.data();
  s.q = q;
  s.pair_cols = cols.data();
  s.pair_start = start.data();
  s.nbr_cols = ncols.data();
  s.nbr_start = nstart.data();
  s.natoms = 3;
  s.gradient = gJ.data();
  s.blocks = pd.data();
  qm_grad_2e_sparse_coulomb(s);
  s.gradient = gK.data();
  s.blocks = pe.data();
  qm_grad_2e_sparse_exchange(s, x);
  s.gradient = g0.data();
  qm_grad_2e_sparse_exchange(s, 0.0);
  s.mode = 1;
  qm_grad_2e_sparse_exchange(s, x);
  s.mode = 0;
  s.gradient = gS.data();
  s.blocks = ps.data();
  qm_grad_2e_sparse_stored(s, 1);
  for (std::size_t k = 0; k < 9; ++k) {
    const double j = 0.5 * q2d_dot(P, FJ.data() + k * m), all = 0.5 * q2d_dot(P, FK.data() + k * m);
    EXPECT_NEAR(gJ[k], j, 1e-11 * (1 + std::fabs(j))) << k;
    EXPECT_NEAR(gK[k], all - j, 1e-11 * (1 + std::fabs(all))) << k;
    EXPECT_NEAR(gS[k], all, 1e-11 * (1 + std::fabs(all))) << k;
    EXPECT_EQ(g0[k], 0.0);
  }
  EXPECT_GT(std::fabs(gJ[3]), 1e-3);
  EXPECT_GT(std::fabs(gK[3]), 1e-4);
}

TEST_F(QmTwoElectronDerivs, OneAtomHasNoDerivativeTerms) {
  qmdata_rec* q = test::qm_section_set(test::qm_section_second_set("fo"));
  const std::vector<int> z = {6, 1};
  const Vec pos = {0, 0, 0, 1.2, 0.4, 0.1};
  Vec F(6 * 300, 0.0);
  qm_fock_deriv_args args;
  args.F = F.data();
  args.P = F.data();
  args.pos = pos.data();
  args.z = z.data();
  args.q = q;
  args.natoms = 1;
  qm_fock_deriv_2e_all(args);
  for (double v : F) EXPECT_EQ(v, 0.0);
}

// The second-set classes (B2B1|A1A1) and (A2A1|B1B1) of the sparse
// gradient (mode 1) against five-point differences of their energy terms
// built densely from the cross tensor at each displaced geometry:
// 2 <Y, J_12(P)> (Coulomb), 2x <Y, K_12(P)> (exchange) and <Gamma, tau>
// (stored), and the Coulomb and exchange densities summed per entry and
// walked once by the stored kernel. Y on the second-set rows of every atom, of the first atom only
// (always the earlier one of its pairs: the first class alone) or of the
// last only (the second class alone); Gamma likewise on all sub-blocks or
// on one kind.
TEST_F(QmTwoElectronDerivs, SecondSetSparseClassesAgainstDifferencesOfTheirEnergy) {
  qmdata_rec* q = test::qm_second_set_tensor_set(test::qm_second_set_lines(test::qm_ho_models().model2));
  test::qm_fill_second_set(q);
  const std::vector<int> z = {8, 1, 1, 1};
  const Vec pos = {0.0, 0.0, 0.0, 1.45, 1.12, 0.05, -1.40, 1.15, -0.1, 0.3, -0.4, 2.6};
  const int N = 4;
  const std::vector<int> s = test::qm_block_starts(q, z);
  std::vector<int> n1(N), n2(N);
  for (int a = 0; a < N; ++a) {
    const std::size_t u = static_cast<std::size_t>(a);
    n1[u] = s[u + 1] - s[u];
    n2[u] = s[N + u + 1] - s[N + u];
    ASSERT_GT(n2[u], 0);
  }
  const int N1 = s[static_cast<std::size_t>(N)], N2 = s[static_cast<std::size_t>(2 * N)] - N1;
  auto at = [](const std::vector<int>& v, int a) { return v[static_cast<std::size_t>(a)]; };
  std::int64_t t1 = 0, t2 = 0;
  qm_block_tensor_sizes(&t1, &t2, s.data(), N, 1);
  const Vec P = q2d_density(static_cast<std::size_t>(N1) * (N1 + 1) / 2, 0.3);
  const double x = -0.5;
  // Y(sigma, lambda) at lambda N2 + sigma; rows of atom `only` (all: -1).
  auto cross = [&](int only) {
    Vec Y(static_cast<std::size_t>(N1) * N2, 0.0);
    for (int a = 0; a < N; ++a) {
      if (only >= 0 && a != only) continue;
      for (int r = s[static_cast<std::size_t>(N + a)] - N1; r < s[static_cast<std::size_t>(N + a) + 1] - N1; ++r)
        for (int c = 0; c < N1; ++c) Y[static_cast<std::size_t>(c) * N2 + r] = std::cos(0.9 * r + 0.37 * c + 0.2);
    }
    return Y;
  };
  // Gamma in the dense cross layout: per pair (a, b < a) [a1a1|b1b2] (kind
  // 0), [b1b1|a1a2] (kind 1), then a's one-centre block.
  auto gamma = [&](int kind) {
    Vec G(static_cast<std::size_t>(t2), 0.0);
    std::size_t o = 0;
    auto visit = [&](int xa, int ya, int k) {
      const std::size_t n = static_cast<std::size_t>(at(n1, xa) * (at(n1, xa) + 1) / 2 * at(n1, ya) * at(n2, ya));
      for (std::size_t e = 0; e < n; ++e, ++o)
        if (kind < 0 || k == kind) G[o] = std::sin(1.3 * static_cast<double>(o) + 0.1);
    };
    for (int a = 0; a < N; ++a) {
      for (int b = 0; b < a; ++b) {
        visit(a, b, 0);
        visit(b, a, 1);
      }
      visit(a, a, 2);
    }
    EXPECT_EQ(static_cast<std::int64_t>(o), t2);
    return G;
  };
  const std::vector<int> only = {-1, 0, N - 1}, kinds = {-1, 0, 1};
  std::vector<Vec> Ys, Gs;
  for (int k = 0; k < 3; ++k) {
    Ys.push_back(cross(only[static_cast<std::size_t>(k)]));
    Gs.push_back(gamma(kinds[static_cast<std::size_t>(k)]));
  }
  // The nine energies at a geometry.
  auto energies = [&](const Vec& r) {
    Vec T(static_cast<std::size_t>(t2), 0.0);
    EXPECT_EQ(qm_build_block_tensor_set2(T.data(), r.data(), z.data(), q, N, 1, 0), t2);
    Vec XJ(Ys[0].size(), 0.0), XK(Ys[0].size(), 0.0), E;
    qm_fock_coulomb_mixed(XJ.data(), P.data(), T.data(), s.data(), N);
    qm_fock_exchange_mixed(XK.data(), P.data(), T.data(), s.data(), N, 1.0);
    for (int k = 0; k < 3; ++k) {
      double j = 0, kx = 0, g = 0;
      for (std::size_t e = 0; e < XJ.size(); ++e) {
        j += Ys[static_cast<std::size_t>(k)][e] * XJ[e];
        kx += Ys[static_cast<std::size_t>(k)][e] * XK[e];
      }
      for (std::size_t e = 0; e < T.size(); ++e) g += Gs[static_cast<std::size_t>(k)][e] * T[e];
      E.insert(E.end(), {2 * j, 2 * x * kx, g});
    }
    return E;
  };
  // Pair list of every pair B <= A; per atom and per entry blocks.
  std::vector<int> start = {0}, cols;
  for (int a = 0; a < N; ++a) {
    for (int b = 0; b <= a; ++b) cols.push_back(b);
    start.push_back(static_cast<int>(cols.size()));
  }
  auto p = [&](int r, int c) { return P[static_cast<std::size_t>(q2d_pk(r, c))]; };
  std::vector<Vec> diag;
  for (int a = 0; a < N; ++a) {
    Vec d;
    for (int j = 0; j < at(n1, a); ++j)
      for (int i = 0; i < at(n1, a); ++i) d.push_back(p(at(s, a) + i, at(s, a) + j));
    diag.push_back(d);
  }
  Vec fd(27 * static_cast<std::size_t>(N), 0.0);
  for (std::size_t k = 0; k < 3 * static_cast<std::size_t>(N); ++k) {
    const Vec d = q2d_difference(energies, pos, k);
    for (std::size_t c = 0; c < 9; ++c) fd[c * 3 * N + k] = d[c];
  }
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(::testing::Message() << "case " << k);
    const Vec& Y = Ys[static_cast<std::size_t>(k)];
    auto y = [&](int sigma, int lambda) { return Y[static_cast<std::size_t>(lambda) * N2 + sigma]; };
    std::vector<Vec> xd, entry, xentry, stored;
    for (int a = 0; a < N; ++a) {
      Vec d;  // (a2, a1), a1 x a2 with the set-2 index fastest
      for (int i = 0; i < at(n1, a); ++i)
        for (int l = 0; l < at(n2, a); ++l) d.push_back(y(at(s, N + a) - N1 + l, at(s, a) + i));
      xd.push_back(d);
    }
    const Vec& G = Gs[static_cast<std::size_t>(k)];
    std::size_t o = 0;
    for (int A = 0; A < N; ++A)
      for (int e = at(start, A); e < at(start, A + 1); ++e) {
        const int B = at(cols, e);
        Vec pe, xe, ge;
        for (int r = 0; r < at(n1, A); ++r)
          for (int i = 0; i < at(n1, B); ++i) pe.push_back(p(at(s, A) + r, at(s, B) + i));
        for (int r = 0; r < at(n1, A); ++r)
          for (int l = 0; l < at(n2, B); ++l) xe.push_back(y(at(s, N + B) - N1 + l, at(s, A) + r));
        for (int i = 0; i < at(n1, B); ++i)
          for (int l = 0; l < at(n2, A); ++l) xe.push_back(y(at(s, N + A) - N1 + l, at(s, B) + i));
        const std::size_t n = B == A ? static_cast<std::size_t>(at(n1, A) * (at(n1, A) + 1) / 2 * at(n1, A) * at(n2, A))
                                     : static_cast<std::size_t>(at(n1, A) * (at(n1, A) + 1) / 2 * at(n1, B) * at(n2, B) +
                                                                at(n1, B) * (at(n1, B) + 1) / 2 * at(n1, A) * at(n2, A));
        // Entries come in the dense walk's order, each A's diagonal last.
        ge.assign(G.begin() + static_cast<long>(o), G.begin() + static_cast<long>(o + n));
        o += n;
        entry.push_back(pe);
        xentry.push_back(xe);
        stored.push_back(ge);
      }
    auto pointers = [](const std::vector<Vec>& v) {
      std::vector<const double*> ptr;
      for (const Vec& b : v) ptr.push_back(b.data());
      return ptr;
    };
    const auto pd = pointers(diag), px = pointers(xd), pe = pointers(entry), pxe = pointers(xentry),
               ps = pointers(stored);
    Vec gJ(3 * N, 0.0), gK(3 * N, 0.0), gS(3 * N, 0.0);
    qm_grad_2e_sparse_args a;
    a.pos = pos.data();
    a.z = z.data();
    a.q = q;
    a.pair_cols = cols.data();
    a.pair_start = start.data();
    a.natoms = N;
    a.mode = 1;
    a.gradient = gJ.data();
    a.blocks = pd.data();
    a.cross = px.data();
    qm_grad_2e_sparse_coulomb(a);
    a.gradient = gK.data();
    a.blocks = pe.data();
    a.cross = pxe.data();
    qm_grad_2e_sparse_exchange(a, x);
    a.gradient = gS.data();
    a.blocks = ps.data();
    a.cross = nullptr;
    qm_grad_2e_sparse_stored(a, 1);
    // The Coulomb and exchange densities added up per entry and walked
    // once by the stored kernel give the sum of the two kernels.
    std::vector<Vec> sum_blocks;
    for (const Vec& b : stored) sum_blocks.push_back(Vec(b.size(), 0.0));
    std::vector<double*> pw;
    for (Vec& b : sum_blocks) pw.push_back(b.data());
    a.blocks = pd.data();
    a.cross = px.data();
    qm_grad_2e_sparse_cross_coulomb_weights(pw.data(), a);
    a.blocks = pe.data();
    a.cross = pxe.data();
    qm_grad_2e_sparse_cross_exchange_weights(pw.data(), a, x);
    const auto pws = pointers(sum_blocks);
    Vec gW(3 * N, 0.0);
    a.gradient = gW.data();
    a.blocks = pws.data();
    a.cross = nullptr;
    qm_grad_2e_sparse_stored(a, 1);
    for (std::size_t i = 0; i < gW.size(); ++i) EXPECT_NEAR(gW[i], gJ[i] + gK[i], 1e-12 * (1 + std::fabs(gW[i])));
    const Vec* got[3] = {&gJ, &gK, &gS};
    for (int c = 0; c < 3; ++c) {
      double big = 0.0, sum[3] = {0, 0, 0};
      for (std::size_t i = 0; i < 3 * static_cast<std::size_t>(N); ++i) {
        const double want = fd[static_cast<std::size_t>(3 * k + c) * 3 * N + i], have = (*got[c])[i];
        EXPECT_NEAR(have, want, 1e-8 * (1 + std::fabs(want))) << "kernel " << c << " coordinate " << i;
        big = std::max(big, std::fabs(want));
        sum[i % 3] += have;
      }
      EXPECT_GT(big, 1e-3) << "kernel " << c;
      for (double v : sum) EXPECT_NEAR(v, 0.0, 1e-12);
    }
  }
}

} // namespace
}  // namespace qm_two_electron_derivs_test
} // namespace talvero
