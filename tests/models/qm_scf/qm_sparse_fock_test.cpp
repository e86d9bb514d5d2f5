// Sparse Fock builds of the QM model against the dense builds: over the
// full lower-triangular atom-pair pattern, with per-entry tensors pointing
// into a dense block tensor (its [AA|AB] and [BB|AB] sub-blocks zero, as
// the sparse form stores none) and into a cross tensor, the Coulomb and
// exchange terms of one set and both cross directions are those of the
// dense builds; the partner modes equal the one-block modes; entries absent
// from a pattern receive nothing, a second call adds again, and a missing
// partner stops the run.
#include "models/qm_kernels/qm_fock_builds.hpp"
#include "models/qm_scf/qm_cross_fock.hpp"
#include "models/qm_scf/qm_sparse_fock.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {
namespace qm_sparse_fock_test {

using Vec = std::vector<double>;

std::size_t pk(int r, int c) { return static_cast<std::size_t>(std::max(r, c)) * (std::max(r, c) + 1) / 2 + std::min(r, c); }

constexpr int NAT = 3;
const int F1[NAT] = {1, 4, 3}, F2[NAT] = {2, 0, 3};

struct SparseLayout {
  std::vector<int> s = std::vector<int>(2 * NAT + 1, 0);
  int n1 = 0, n2 = 0;
  // Lower-triangular full pattern and its transpose-closed full pattern.
  std::vector<int> rows = {0}, cols, frows = {0}, fcols;
  SparseLayout() {
    for (int a = 0; a < NAT; ++a) s[a + 1] = s[a] + F1[a];
    for (int a = 0; a < NAT; ++a) s[NAT + 1 + a] = s[NAT + a] + F2[a];
    n1 = s[NAT];
    n2 = s[2 * NAT] - n1;
    for (int a = 0; a < NAT; ++a) {
      for (int b = 0; b <= a; ++b) cols.push_back(b);
      rows.push_back(static_cast<int>(cols.size()));
      for (int b = 0; b < NAT; ++b) fcols.push_back(b);
      frows.push_back(static_cast<int>(fcols.size()));
    }
  }
  int n(int a) const { return s[a + 1] - s[a]; }
  int m(int a) const { return s[NAT + a + 1] - s[NAT + a]; }
};

TEST(QmSparseFock, OneSetEqualsTheDenseBuilds) {
  test::init_runtime();
  const SparseLayout L;
  // The block tensor with zero [AA|AB] and [BB|AB] parts; the entry
  // pointers of the pattern point at [AA|BB] and [AA|AA].
  Vec tensor;
  std::vector<std::size_t> at;
  auto o = [](int n) { return n * (n + 1) / 2; };
  for (int A = 0; A < NAT; ++A) {
    for (int B = 0; B < A; ++B) {
      at.push_back(tensor.size());
      const Vec v = test::random_vec(static_cast<std::size_t>(o(L.n(A)) * o(L.n(B))), 100u + A * 10 + B);
      tensor.insert(tensor.end(), v.begin(), v.end());
      tensor.insert(tensor.end(), static_cast<std::size_t>((o(L.n(A)) + o(L.n(B))) * L.n(A) * L.n(B)), 0.0);
      tensor.insert(tensor.end(), static_cast<std::size_t>(o(L.n(A) * L.n(B))), 0.5);  // never read
    }
    at.push_back(tensor.size());
    const Vec v = test::random_vec(static_cast<std::size_t>(o(o(L.n(A)))), 200u + A);
    tensor.insert(tensor.end(), v.begin(), v.end());
  }
  std::vector<const double*> tp;
  for (std::size_t k : at) tp.push_back(tensor.data() + k);
  const Vec P = test::random_vec(static_cast<std::size_t>(o(L.n1)), 301u);
  Vec J(P.size(), 0.0), K(P.size(), 0.0);
  qm_fock_coulomb_blocks(J.data(), P.data(), tensor.data(), L.s.data(), NAT);
  qm_fock_exchange(K.data(), P.data(), tensor.data(), L.s.data(), NAT, 1.0);
  // Per-atom and per-entry blocks.
  std::vector<Vec> Pa(NAT), Ja(NAT), Pe, Ke;
  for (int A = 0; A < NAT; ++A) {
    Pa[A].resize(static_cast<std::size_t>(L.n(A)) * L.n(A));
    Ja[A].assign(Pa[A].size(), 0.0);
    for (int i = 0; i < L.n(A); ++i)
      for (int j = 0; j < L.n(A); ++j) Pa[A][i * L.n(A) + j] = P[pk(L.s[A] + i, L.s[A] + j)];
    for (int e = L.rows[A]; e < L.rows[A + 1]; ++e) {
      const int B = L.cols[e];
      Vec blk(static_cast<std::size_t>(L.n(A)) * L.n(B));
      for (int i = 0; i < L.n(A); ++i)
        for (int j = 0; j < L.n(B); ++j) blk[i * L.n(B) + j] = P[pk(L.s[A] + i, L.s[B] + j)];
      Pe.push_back(blk);
      Ke.emplace_back(blk.size(), 0.0);
    }
  }
  std::vector<double*> jp, kp;
  std::vector<const double*> pp, pe;
  for (auto& v : Ja) jp.push_back(v.data());
  for (auto& v : Pa) pp.push_back(v.data());
  for (auto& v : Ke) kp.push_back(v.data());
  for (auto& v : Pe) pe.push_back(v.data());
  qm_sparse_fock_coulomb(jp.data(), pp.data(), tp.data(), L.s.data(), nullptr, L.cols.data(), L.rows.data(), 0, NAT);
  const qm_sparse_pattern pat{L.cols.data(), L.rows.data()};
  qm_sparse_fock_exchange(kp.data(), pe.data(), tp.data(), L.s.data(), nullptr, pat, pat, pat, 0, NAT);
  double worst = 0;
  for (int A = 0; A < NAT; ++A) {
    for (int i = 0; i < L.n(A); ++i)
      for (int j = 0; j < L.n(A); ++j) worst = std::max(worst, std::fabs(Ja[A][i * L.n(A) + j] - J[pk(L.s[A] + i, L.s[A] + j)]));
    for (int e = L.rows[A]; e < L.rows[A + 1]; ++e) {
      const int B = L.cols[e];
      for (int i = 0; i < L.n(A); ++i)
        for (int j = 0; j < L.n(B); ++j) {
          worst = std::max(worst, std::fabs(Ke[e][i * L.n(B) + j] - K[pk(L.s[A] + i, L.s[B] + j)]));
          if (B != A) {
            EXPECT_EQ(J[pk(L.s[A] + i, L.s[B] + j)], 0.0);
          }
        }
    }
  }
  EXPECT_LT(worst, 1e-13);
  // Only the diagonal entries in the input pattern: the off-diagonal output
  // entries receive nothing; a second call adds the diagonal terms again.
  std::vector<int> drows = {0, 1, 2, 3}, dcols = {0, 1, 2};
  std::vector<const double*> pdiag = {pe[0], pe[2], pe[5]};
  for (auto& v : Ke) std::fill(v.begin(), v.end(), 0.0);
  for (int pass = 0; pass < 2; ++pass)
    qm_sparse_fock_exchange(kp.data(), pdiag.data(), tp.data(), L.s.data(), nullptr, pat,
                            qm_sparse_pattern{dcols.data(), drows.data()}, pat, 0, NAT);
  EXPECT_EQ(Ke[1], Vec(Ke[1].size(), 0.0));
  EXPECT_EQ(Ke[3], Vec(Ke[3].size(), 0.0));
  for (std::size_t x = 0; x < Ke[2].size(); ++x) {
    const int i = static_cast<int>(x) / L.n(1), j = static_cast<int>(x) % L.n(1);
    EXPECT_NEAR(Ke[2][x], 2 * K[pk(L.s[1] + i, L.s[1] + j)], 1e-13);
  }
}

TEST(QmSparseFock, CrossModesEqualTheCrossSetBuilds) {
  test::init_runtime();
  const SparseLayout L;
  const std::int64_t size = qm_cross_tensor_size(L.s.data(), NAT);
  const Vec t = test::random_vec(static_cast<std::size_t>(size), 401u);
  std::vector<const double*> tp;
  std::size_t at = 0;
  for (int A = 0; A < NAT; ++A) {
    for (int B = 0; B < A; ++B) {
      tp.push_back(t.data() + at);
      at += static_cast<std::size_t>(L.n(A) * (L.n(A) + 1) / 2 * L.n(B) * L.m(B) + L.n(B) * (L.n(B) + 1) / 2 * L.n(A) * L.m(A));
    }
    tp.push_back(t.data() + at);
    at += static_cast<std::size_t>(L.n(A) * (L.n(A) + 1) / 2 * L.n(A) * L.m(A));
  }
  ASSERT_EQ(at, static_cast<std::size_t>(size));
  const Vec P = test::random_vec(static_cast<std::size_t>(L.n1) * (L.n1 + 1) / 2, 402u);
  const Vec X = test::random_vec(static_cast<std::size_t>(L.n1) * L.n2, 403u);
  auto x = [&](const Vec& v, int sigma_local_atom, int b2, int lambda) {
    return v[static_cast<std::size_t>(lambda) * L.n2 + (L.s[NAT + sigma_local_atom] - L.n1) + b2];
  };
  Vec Jm(X.size(), 0.0), Km(X.size(), 0.0), Jb(P.size(), 0.0), Kb(P.size(), 0.0);
  qm_fock_coulomb_mixed(Jm.data(), P.data(), t.data(), L.s.data(), NAT);
  qm_fock_exchange_mixed(Km.data(), P.data(), t.data(), L.s.data(), NAT, 1.0);
  qm_fock_coulomb_from_cross(Jb.data(), X.data(), t.data(), L.s.data(), NAT);
  qm_fock_exchange_from_cross(Kb.data(), X.data(), t.data(), L.s.data(), NAT, 1.0);
  const int* s2 = L.s.data() + NAT;
  // Coulomb: per-atom blocks.
  std::vector<Vec> Pa(NAT), Xa(NAT), Xo(NAT), Fo(NAT);
  for (int A = 0; A < NAT; ++A) {
    const int n = L.n(A), m = L.m(A);
    Pa[A].resize(static_cast<std::size_t>(n) * n);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) Pa[A][i * n + j] = P[pk(L.s[A] + i, L.s[A] + j)];
    Xa[A].resize(static_cast<std::size_t>(n) * m);
    for (int i = 0; i < n; ++i)
      for (int b = 0; b < m; ++b) Xa[A][i * m + b] = x(X, A, b, L.s[A] + i);
    Xo[A].assign(Xa[A].size(), 0.0);
    Fo[A].assign(Pa[A].size(), 0.0);
  }
  auto ptrs = [](std::vector<Vec>& v) {
    std::vector<double*> p;
    for (auto& b : v) p.push_back(b.data());
    return p;
  };
  std::vector<double*> xo = ptrs(Xo), fo = ptrs(Fo), pa = ptrs(Pa), xa = ptrs(Xa);
  std::vector<const double*> pac(pa.begin(), pa.end()), xac(xa.begin(), xa.end());
  qm_sparse_fock_coulomb(xo.data(), pac.data(), tp.data(), L.s.data(), s2, L.cols.data(), L.rows.data(), 1, NAT);
  qm_sparse_fock_coulomb(fo.data(), xac.data(), tp.data(), L.s.data(), s2, L.cols.data(), L.rows.data(), -1, NAT);
  double worst = 0;
  for (int A = 0; A < NAT; ++A) {
    const int n = L.n(A), m = L.m(A);
    for (int i = 0; i < n; ++i) {
      for (int b = 0; b < m; ++b) worst = std::max(worst, std::fabs(Xo[A][i * m + b] - x(Jm, A, b, L.s[A] + i)));
      for (int j = 0; j < n; ++j) worst = std::max(worst, std::fabs(Fo[A][i * n + j] - Jb[pk(L.s[A] + i, L.s[A] + j)]));
    }
  }
  EXPECT_LT(worst, 1e-13);
  // Exchange: entry blocks over the lower pattern (mode +-1) and over the
  // full output or input pattern with partner entries (mode +-2).
  for (int mode : {1, 2, -1, -2}) {
    SCOPED_TRACE(mode);
    const std::vector<int>& orows = (mode == 2) ? L.frows : L.rows;
    const std::vector<int>& ocols = (mode == 2) ? L.fcols : L.cols;
    const std::vector<int>& irows = (mode == -2) ? L.frows : L.rows;
    const std::vector<int>& icols = (mode == -2) ? L.fcols : L.cols;
    std::vector<Vec> out, in;
    // Output blocks.
    for (int A = 0; A < NAT; ++A)
      for (int e = orows[A]; e < orows[A + 1]; ++e) {
        const int B = ocols[e];
        const std::size_t len = mode > 0 ? static_cast<std::size_t>(L.n(A)) * L.m(B) + (mode == 1 && B != A ? L.n(B) * L.m(A) : 0)
                                         : static_cast<std::size_t>(L.n(A)) * L.n(B);
        out.emplace_back(len, 0.0);
      }
    // Input blocks.
    for (int A = 0; A < NAT; ++A)
      for (int e = irows[A]; e < irows[A + 1]; ++e) {
        const int B = icols[e];
        Vec blk;
        if (mode > 0) {
          for (int i = 0; i < L.n(A); ++i)
            for (int j = 0; j < L.n(B); ++j) blk.push_back(P[pk(L.s[A] + i, L.s[B] + j)]);
        } else {
          for (int i = 0; i < L.n(A); ++i)
            for (int b = 0; b < L.m(B); ++b) blk.push_back(x(X, B, b, L.s[A] + i));
          if (mode == -1 && B != A)
            for (int j = 0; j < L.n(B); ++j)
              for (int a = 0; a < L.m(A); ++a) blk.push_back(x(X, A, a, L.s[B] + j));
        }
        in.push_back(blk);
      }
    std::vector<double*> op = ptrs(out), ip = ptrs(in);
    std::vector<const double*> ipc(ip.begin(), ip.end());
    qm_sparse_fock_exchange(op.data(), ipc.data(), tp.data(), L.s.data(), s2, qm_sparse_pattern{ocols.data(), orows.data()},
                            qm_sparse_pattern{icols.data(), irows.data()}, qm_sparse_pattern{L.cols.data(), L.rows.data()},
                            mode, NAT);
    worst = 0;
    for (int A = 0; A < NAT; ++A)
      for (int e = orows[A]; e < orows[A + 1]; ++e) {
        const int B = ocols[e];
        const Vec& o = out[e];
        if (mode > 0) {
          // First part X(B2, A1); with mode 1 the second part X(A2, B1);
          // with mode 2 an upper entry (B > A) holds the pair's X(B2, A1).
          for (int i = 0; i < L.n(A); ++i)
            for (int b = 0; b < L.m(B); ++b) worst = std::max(worst, std::fabs(o[i * L.m(B) + b] - x(Km, B, b, L.s[A] + i)));
          if (mode == 1 && B != A)
            for (int j = 0; j < L.n(B); ++j)
              for (int a = 0; a < L.m(A); ++a)
                worst = std::max(worst, std::fabs(o[L.n(A) * L.m(B) + j * L.m(A) + a] - x(Km, A, a, L.s[B] + j)));
        } else {
          for (int i = 0; i < L.n(A); ++i)
            for (int j = 0; j < L.n(B); ++j) worst = std::max(worst, std::fabs(o[i * L.n(B) + j] - Kb[pk(L.s[A] + i, L.s[B] + j)]));
        }
      }
    EXPECT_LT(worst, 1e-13);
  }
  // A partner missing from the output pattern of mode +2 stops the run.
  const test::ChildResult r = test::run_in_child([&] {
    std::vector<Vec> out;
    for (int e = 0; e < 6; ++e) out.emplace_back(64, 0.0);
    std::vector<double*> op = ptrs(out);
    std::vector<const double*> ip(6, P.data());
    qm_sparse_fock_exchange(op.data(), ip.data(), tp.data(), L.s.data(), s2, qm_sparse_pattern{L.cols.data(), L.rows.data()},
                            qm_sparse_pattern{L.cols.data(), L.rows.data()}, qm_sparse_pattern{L.cols.data(), L.rows.data()},
                            2, NAT);
  });
  EXPECT_EQ(r.status, 1);
}

} // namespace qm_sparse_fock_test
} // namespace talvero
