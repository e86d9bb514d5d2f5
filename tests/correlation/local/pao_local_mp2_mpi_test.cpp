// Projected-orbital pair steps on any process count against dense sums
// over random overlap, Fock and amplitude matrices: the product F X S +
// S X F - sum_k S (F_ik X_kj + F_kj X_ik) S over the pair domains, and the
// pair-canonical preconditioner, which inverts F X S + S X F - (F_ii +
// F_jj) S X S on every pair whose projected functions are independent and
// ignores the redundant direction of a pair with a repeated function; the
// projected-function densities of the amplitudes; the densities D, W and
// D_oo as central differences of the functional <T, A T>~ with respect to
// F, S and F_oo; the scaled addition and the paired dot product. The
// occupied terms also with a threshold that drops
// couplings and atoms outside the overlap-extended domains, against dense
// sums with the same selection.
#include "correlation/local/local_mp2_pairs.hpp"
#include "correlation/local/pao_local_mp2.hpp"
#include "correlation/local/pao_pair_kernels.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include "random_data.hpp"
#include "records.hpp"
#include "test_support.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

namespace talvero::test {
namespace pao_local_mp2_mpi_test {
namespace {

using i64 = std::int64_t;

i64 tri(i64 n) { return n * (n + 1) / 2; }
i64 pk(i64 p, i64 q) { return p >= q ? tri(p) + q : tri(q) + p; }

void master_write(const char* name, const void* v, i64 bytes) {
  if (!run_state.master) return;
  rec_alloc(name, bytes);
  rec_write(name, 0, v, bytes);
}

// Pair blocks over atom domains (atoms of 2, 1, 1, 2, 1 and 1 functions),
// orbital j held by process j mod P. Function 7 (atom 5) repeats function 6
// (atom 4: same overlap and Fock rows) when `repeated`; only orbital 3's
// domain holds both.
struct PaoFixture {
  int No = 4, n = 8, nat = 6;
  std::vector<int> aoff = {0, 2, 3, 4, 6, 7, 8};
  lri_pao_pair_layout PL;
  lri_pair_layout L; // the same over single functions
  std::vector<std::vector<int>> adom, dom; // atom and function domains
  std::vector<double> S, F, Fo;
  int atom(int f) const {
    int A = 0;
    while (aoff[A + 1] <= f) ++A;
    return A;
  }
  bool in(int i, int v) const {
    return std::find(dom[i].begin(), dom[i].end(), v) != dom[i].end();
  }
  bool in_pair(int i, int j, int v) const { return in(i, v) || in(j, v); }
  double at(const std::vector<double>& X, int i, int j, int a, int b) const {
    return X[(i64(i) * No + j) * n * n + a + i64(n) * b];
  }
  std::vector<double> dense(unsigned seed) const {
    std::vector<double> X = random_vec(std::size_t(No) * No * n * n, seed);
    for (int i = 0; i < No; ++i)
      for (int j = 0; j <= i; ++j)
        for (int a = 0; a < n; ++a)
          for (int b = 0; b < (i == j ? a : n); ++b)
            X[(i64(i) * No + j) * n * n + a + i64(n) * b] =
                X[(i64(j) * No + i) * n * n + b + i64(n) * a];
    return X;
  }
  template <class F>
  void each_block(F&& f) const {
    std::vector<int> U(2 * n + 1);
    for (int p = 0; p < L.Nl; ++p)
      for (int i = 0; i < No; ++i) {
        const int j = L.items[p], m = L.pair_domain(i, j, U.data());
        f(i, j, p, U.data(), m);
      }
  }
  void write(const char* name, const std::vector<double>& X) const {
    rec_alloc(name, 8 * L.off.back());
    each_block([&](int i, int j, int p, const int* U, int m) {
      std::vector<double> B(std::size_t(m) * m);
      for (int s = 0; s < m; ++s)
        for (int r = 0; r < m; ++r) B[r + i64(m) * s] = at(X, i, j, U[r], U[s]);
      if (m > 0) rec_write(name, 8 * L.off[i + i64(No) * p], B.data(), 8 * i64(B.size()));
    });
  }
  std::vector<double> block(const char* name, int i, int p, int m) const {
    std::vector<double> B(std::size_t(m) * m);
    if (m > 0) rec_read(name, 8 * L.off[i + i64(No) * p], B.data(), 8 * i64(B.size()));
    return B;
  }

  explicit PaoFixture(bool repeated) {
    adom = {{0, 1}, {1, 2}, {3}, {3, 4, 5}};
    if (!repeated) adom[3] = {3, 4};
    dom.resize(No);
    for (int i = 0; i < No; ++i)
      for (int A : adom[i])
        for (int f = aoff[A]; f < aoff[A + 1]; ++f) dom[i].push_back(f);
    // S = B^T B + 0.5 I over random B, F symmetric.
    const std::vector<double> B = random_vec(std::size_t(n) * n, 11);
    S.assign(tri(n), 0.0);
    F = random_vec(tri(n), 12);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        double s = p == q ? 2.0 : 0.0;
        for (int k = 0; k < n; ++k) s += 0.3 * B[k + n * p] * B[k + n * q];
        S[pk(p, q)] = s;
      }
    for (int p = 0; p < n; ++p) F[pk(p, p)] += 4.0; // virtual-like: above the occupied levels
    if (repeated)
      for (int q = 0; q < n; ++q) {
        S[pk(7, q)] = S[pk(6, q == 7 ? 6 : q)];
        F[pk(7, q)] = F[pk(6, q == 7 ? 6 : q)];
      }
    Fo = random_vec(tri(No), 13);
    for (int i = 0; i < No; ++i) Fo[pk(i, i)] -= 2.0;
    PL.No = No;
    PL.W = nat;
    PL.aoff = aoff;
    for (int j = run_state.rank; j < No; j += run_state.nproc) PL.items.push_back(j);
    PL.Nl = static_cast<int>(PL.items.size());
    PL.dsize.assign(No, 0);
    PL.dlist.assign(std::size_t(No) * nat, 0);
    for (int i = 0; i < No; ++i) {
      PL.dsize[i] = static_cast<int>(adom[i].size());
      std::copy(adom[i].begin(), adom[i].end(), PL.dlist.begin() + i64(i) * nat);
    }
    PL.off.assign(1, 0);
    L = PL.functions();
    each_block([&](int, int, int, const int*, int m) { PL.off.push_back(PL.off.back() + i64(m) * m); });
    L.off = PL.off;
    lri_write_pao_pair_layout(rec::test::Ip, PL);
    master_write(rec::test::Sp, S.data(), 8 * i64(S.size()));
    master_write(rec::test::Fp, F.data(), 8 * i64(F.size()));
    master_write(rec::test::Fo, Fo.data(), 8 * i64(Fo.size()));
  }
  // Atom block (A, B) of S reaches the threshold in its sum of squares.
  bool near(int A, int B, double threshold) const {
    double q = 0.0;
    for (int p = aoff[A]; p < aoff[A + 1]; ++p)
      for (int r = aoff[B]; r < aoff[B + 1]; ++r) q += S[pk(p, r)] * S[pk(p, r)];
    return q >= threshold * threshold;
  }
  // Function f lies on an atom of the extended domain of (k, j).
  bool extended(int k, int j, int f, double threshold) const {
    for (int A = 0; A < nat; ++A)
      if ((in_atoms(k, A) || in_atoms(j, A)) && near(A, atom(f), threshold)) return true;
    return false;
  }
  bool in_atoms(int i, int A) const {
    return std::find(adom[i].begin(), adom[i].end(), A) != adom[i].end();
  }
};

// A threshold between two atom-block overlap norms of the fixture: a third
// of the atom pairs fall outside each other's extended domains.
double dropping_threshold(const PaoFixture& f) {
  std::vector<double> q;
  for (int A = 0; A < f.nat; ++A)
    for (int B = 0; B <= A; ++B) {
      double x = 0.0;
      for (int p = f.aoff[A]; p < f.aoff[A + 1]; ++p)
        for (int r = f.aoff[B]; r < f.aoff[B + 1]; ++r) x += f.S[pk(p, r)] * f.S[pk(p, r)];
      q.push_back(std::sqrt(x));
    }
  std::sort(q.begin(), q.end());
  const std::size_t k = q.size() / 3;
  return 0.5 * (q[k] + q[k + 1]);
}

TEST(PaoLocalMp2Mpi, OverlapProductEqualsDenseSums) {
  init_runtime(64, 64);
  const PaoFixture f(false);
  const int No = f.No, n = f.n;
  const std::vector<double> X = f.dense(21);
  f.write(rec::test::Xp, X);
  for (const double t : {0.0, dropping_threshold(f)}) {
    lri_pao_pair_blocks_occupied_coupling(rec::test::Yp, rec::test::Xp, rec::test::Ip, rec::test::Sp, rec::test::Fo, t);
    lri_pao_pair_blocks_add_fock_overlap(rec::test::Yp, rec::test::Xp, rec::test::Ip, rec::test::Sp, rec::test::Fp);
    lri_pao_pair_blocks_symmetrize(rec::test::Yp, rec::test::Ip);
    auto s = [&](int a, int b) { return f.S[pk(a, b)]; };
    auto fv = [&](int a, int b) { return f.F[pk(a, b)]; };
    // Coupling k enters when |F| >= t, on the extended domain of its pair.
    auto fo = [&](int i, int k) { return std::fabs(f.Fo[pk(i, k)]) >= t ? f.Fo[pk(i, k)] : 0.0; };
    int outside = 0;
    auto AX = [&](int i, int j, int a, int b) {
      double y = 0.0;
      for (int k = 0; k < No; ++k) {
        const bool ekj = f.extended(k, j, a, t) && f.extended(k, j, b, t);
        const bool eik = f.extended(i, k, a, t) && f.extended(i, k, b, t);
        outside += !ekj;
        for (int c = 0; c < n; ++c)
          for (int d = 0; d < n; ++d) {
            if (ekj && f.in_pair(k, j, c) && f.in_pair(k, j, d))
              y -= fo(i, k) * s(a, c) * f.at(X, k, j, c, d) * s(d, b);
            if (eik && f.in_pair(i, k, c) && f.in_pair(i, k, d))
              y -= fo(k, j) * s(a, c) * f.at(X, i, k, c, d) * s(d, b);
          }
      }
      for (int c = 0; c < n; ++c)
        for (int d = 0; d < n; ++d)
          if (f.in_pair(i, j, c) && f.in_pair(i, j, d))
            y += (fv(a, c) * s(d, b) + s(a, c) * fv(d, b)) * f.at(X, i, j, c, d);
      return y;
    };
    double err = 0.0;
    f.each_block([&](int i, int j, int p, const int* U, int m) {
      const std::vector<double> Y = f.block(rec::test::Yp, i, p, m);
      for (int b = 0; b < m; ++b)
        for (int a = 0; a < m; ++a)
          err = std::max(err, std::fabs(Y[a + i64(m) * b] - AX(i, j, U[a], U[b])));
    });
    message(&err, 1, MSG_DOUBLE, 0, '>');
    message(&outside, 1, MSG_INT, 0, '+');
    if (run_state.master) {
      EXPECT_LT(err, 1e-11) << t;
      EXPECT_EQ(outside > 0, t > 0.0) << t; // the threshold drops atoms
    }
  }
}

// Scaled addition (creating, copying and combining) and the paired dot
// product on the atom-domain layout against dense sums over all pairs.
TEST(PaoLocalMp2Mpi, BlockAlgebraEqualsDenseSums) {
  init_runtime(64, 64);
  const PaoFixture f(true);
  const std::vector<double> X = f.dense(61), Y = f.dense(62);
  f.write(rec::test::Xp, X);
  f.write(rec::test::Yp, Y);
  lri_pao_pair_blocks_axpby(rec::test::Zp, rec::test::Zp, rec::test::Ip, 0.0, 0.0); // created, zero
  lri_pao_pair_blocks_axpby(rec::test::Zp, rec::test::Xp, rec::test::Ip, 1.0, 0.0); // copy
  lri_pao_pair_blocks_axpby(rec::test::Zp, rec::test::Yp, rec::test::Ip, -0.5, 2.0); // 2 X - Y / 2
  double dot = 0.0;
  lri_pao_pair_blocks_dot("Zp", rec::test::Xp, rec::test::Ip, &dot);
  double err = 0.0, want = 0.0;
  f.each_block([&](int i, int j, int p, const int* U, int m) {
    const std::vector<double> Z = f.block(rec::test::Zp, i, p, m);
    for (int b = 0; b < m; ++b)
      for (int a = 0; a < m; ++a) {
        const double z = 2.0 * f.at(X, i, j, U[a], U[b]) - 0.5 * f.at(Y, i, j, U[a], U[b]);
        err = std::max(err, std::fabs(Z[a + i64(m) * b] - z));
        want += z * (2.0 * f.at(X, i, j, U[a], U[b]) - f.at(X, i, j, U[b], U[a]));
      }
  });
  message(&err, 1, MSG_DOUBLE, 0, '>');
  message(&want, 1, MSG_DOUBLE, 0, '+');
  if (run_state.master) {
    EXPECT_LT(err, 1e-14);
    EXPECT_NEAR(dot, want, 1e-12 * std::fabs(want));
    EXPECT_GT(std::fabs(want), 1.0);
  }
}

TEST(PaoLocalMp2Mpi, PairDensitiesEqualDenseSums) {
  init_runtime(64, 64);
  const PaoFixture f(false);
  const int No = f.No, n = f.n;
  const std::vector<double> T = random_vec(std::size_t(No) * No * n * n, 41);
  f.write(rec::test::Tp, T);
  lri_pao_pair_densities(rec::test::Tp, rec::test::Ip, rec::test::Sp, rec::test::Fp, rec::test::Wo, rec::test::Do);
  if (!run_state.master) return;
  const std::vector<double> W = read_doubles(rec::test::Wo, tri(n)), D = read_doubles(rec::test::Do, tri(n));
  double err = 0.0;
  for (int a = 0; a < n; ++a)
    for (int b = 0; b <= a; ++b) {
      double d = 0.0, w = 0.0;
      for (int i = 0; i < No; ++i)
        for (int j = 0; j < No; ++j) {
          if (!f.in_pair(i, j, a) || !f.in_pair(i, j, b)) continue;
          for (int c = 0; c < n; ++c)
            for (int e = 0; e < n; ++e) {
              if (!f.in_pair(i, j, c) || !f.in_pair(i, j, e)) continue;
              const double tt = 2.0 * f.at(T, i, j, c, a) - f.at(T, i, j, a, c);
              d += 2.0 * tt * f.S[pk(c, e)] * f.at(T, i, j, e, b);
              w += 2.0 * tt * f.F[pk(c, e)] * f.at(T, i, j, e, b);
            }
        }
      err = std::max({err, std::fabs(D[pk(a, b)] - d), std::fabs(W[pk(a, b)] - w)});
    }
  EXPECT_LT(err, 1e-11);
}

TEST(PaoLocalMp2Mpi, PreconditionerInvertsThePairOperator) {
  init_runtime(64, 64);
  for (const bool repeated : {false, true}) {
    const PaoFixture f(repeated);
    const std::vector<double> G = f.dense(31);
    f.write(rec::test::Gp, G);
    lri_pao_pair_canonical_virtuals(rec::test::Cp, rec::test::Ip, rec::test::Sp, rec::test::Fp, 1e-8);
    lri_pao_pair_blocks_precondition(rec::test::Xp, rec::test::Gp, rec::test::Cp, rec::test::Ip, rec::test::Fo);
    double err = 0.0, redundant = 0.0;
    f.each_block([&](int i, int j, int p, const int* U, int m) {
      const std::vector<double> X = f.block(rec::test::Xp, i, p, m);
      const double fij = f.Fo[pk(i, i)] + f.Fo[pk(j, j)];
      const bool both = f.in_pair(i, j, 6) && f.in_pair(i, j, 7) && repeated;
      // R = F X S + S X F - fij S X S + G over the pair domain.
      for (int b = 0; b < m; ++b)
        for (int a = 0; a < m; ++a) {
          double r = f.at(G, i, j, U[a], U[b]);
          for (int c = 0; c < m; ++c)
            for (int d = 0; d < m; ++d) {
              const double x = X[c + i64(m) * d];
              const double sac = f.S[pk(U[a], U[c])], sdb = f.S[pk(U[d], U[b])];
              r += (f.F[pk(U[a], U[c])] * sdb + sac * f.F[pk(U[d], U[b])] - fij * sac * sdb) * x;
            }
          if (!both) err = std::max(err, std::fabs(r));
        }
      // With functions 6 and 7 equal, X acts only through their sum: the
      // difference direction carries nothing.
      if (both) {
        int q6 = 0, q7 = 0;
        for (int a = 0; a < m; ++a) (U[a] == 6 ? q6 : U[a] == 7 ? q7 : a) = a;
        for (int b = 0; b < m; ++b)
          redundant = std::max(redundant, std::fabs(X[q6 + i64(m) * b] - X[q7 + i64(m) * b]));
      }
    });
    message(&err, 1, MSG_DOUBLE, 0, '>');
    message(&redundant, 1, MSG_DOUBLE, 0, '>');
    if (run_state.master) {
      EXPECT_LT(err, 1e-10) << repeated;
      EXPECT_LT(redundant, 1e-10) << repeated;
    }
    rec_free(rec::test::Xp);
    rec_free(rec::test::Cp);
    rec_free(rec::test::Gp);
    if (run_state.master) {
      rec_free(rec::test::Fo);
      rec_free(rec::test::Fp);
      rec_free(rec::test::Sp);
    }
    rec_free(rec::test::Ip);
  }
}

// <T, A T>~ over the fixture's current S, F and F_oo records (all
// processes), the occupied coupling screened with the threshold.
double pair_functional(record_name<double> t, double threshold) {
  lri_pao_pair_blocks_occupied_coupling(rec::test::Yp, t, rec::test::Ip, rec::test::Sp, rec::test::Fo, threshold);
  lri_pao_pair_blocks_add_fock_overlap(rec::test::Yp, t, rec::test::Ip, rec::test::Sp, rec::test::Fp);
  lri_pao_pair_blocks_symmetrize(rec::test::Yp, rec::test::Ip);
  double h = 0.0;
  lri_pao_pair_blocks_dot(t, rec::test::Yp, rec::test::Ip, &h);
  message(&h, 1, MSG_DOUBLE, 0, 'b');
  return h;
}

TEST(PaoLocalMp2Mpi, DensitiesAreFunctionalDerivatives) {
  init_runtime(64, 64);
  const PaoFixture f(false);
  const int No = f.No, n = f.n;
  f.write(rec::test::Tp, f.dense(51));
  for (const double t : {0.0, dropping_threshold(f)}) {
    lri_pao_pair_densities(rec::test::Tp, rec::test::Ip, rec::test::Sp, rec::test::Fp, rec::test::Wo, rec::test::Do);
    lri_pao_occupied_density(rec::test::Tp, rec::test::Ip, rec::test::Sp, rec::test::Fo, rec::test::Wo, rec::test::Doo, t);
    std::vector<double> W, D, Doo;
    if (run_state.master) {
      W = read_doubles(rec::test::Wo, tri(n));
      D = read_doubles(rec::test::Do, tri(n));
      Doo = read_doubles(rec::test::Doo, tri(No));
    }
    // dH/dx for packed entry e of record name (values v); the symmetric
    // gradient g gives (2 - delta) g for an off-diagonal slot.
    const double h = 1e-3;
    auto derivative = [&](const char* name, std::vector<double> v, i64 e) {
      const double x = v[e];
      double hp = 0.0, hm = 0.0;
      for (const double sgn : {1.0, -1.0}) {
        v[e] = x + sgn * h;
        if (run_state.master) write_doubles(name, v);
        (sgn > 0 ? hp : hm) = pair_functional(rec::test::Tp, t);
      }
      v[e] = x;
      if (run_state.master) write_doubles(name, v);
      return (hp - hm) / (2 * h);
    };
    double err = 0.0, scale = 0.0;
    auto compare = [&](double num, const std::vector<double>& g, int p, int q) {
      if (!run_state.master) return;
      const double an = (p == q ? 1.0 : 2.0) * g[pk(p, q)];
      err = std::max(err, std::fabs(num - an));
      scale = std::max(scale, std::fabs(an));
    };
    for (int p = 0; p < No; ++p)
      for (int q = 0; q <= p; ++q) compare(derivative(rec::test::Fo, f.Fo, pk(p, q)), Doo, p, q);
    for (int p = 0; p < n; ++p)
      for (int q = 0; q <= p; ++q) {
        compare(derivative(rec::test::Sp, f.S, pk(p, q)), W, p, q);
        compare(derivative(rec::test::Fp, f.F, pk(p, q)), D, p, q);
      }
    if (run_state.master) {
      EXPECT_GT(scale, 1.0) << t;
      EXPECT_LT(err, 1e-8 * scale) << t;
    }
  }
}

} // namespace
}  // namespace pao_local_mp2_mpi_test
} // namespace talvero::test
