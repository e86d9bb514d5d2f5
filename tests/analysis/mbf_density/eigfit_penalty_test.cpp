// The density penalty objective in its four modes against a dense
// reference of its definition, central differences of the value and the
// gradient, and the idempotent fixed point.
#include "analysis/mbf_density/eigfit_penalty.hpp"

#include "dense_reference.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {
namespace eigfit_penalty_test {

using test::dense_at;
using test::packed_at;
using Vec = std::vector<double>;

class EigfitPenalty : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// offs holds nblk + 1 offsets, and block b covers indices offs[b] up to but not including offs[b +
// 1]. P and Q are packed triangles of symmetric matrices, q has one target per block. With offs =
// {0, 1, 4, 6} this gives nblk = 3, N = 6 and c = 21.
struct PenaltyCase {
  std::vector<int> offs;
  int nblk, N, c;
  Vec P, Q, q;
  double w = 0.8, wq = 0.6;
  PenaltyCase(const std::vector<int>& o, unsigned seed) : offs(o) {
    nblk = static_cast<int>(offs.size()) - 1;
    N = offs.back();
    c = N * (N + 1) / 2;
    P = test::random_symmetric(N, seed);
    for (double& x : P) x *= 0.5;
    Q = test::random_symmetric(N, seed + 1);
    q = test::random_values(nblk, seed + 2, 0.5, 1.5);
  }
  // Walks forward until the end of block b lies beyond i, so an empty block, whose end equals its
  // start, is stepped over. There is no bound on b, hence i must lie in 0..N-1. With {0, 1, 4, 6}
  // and i = 4, the ends 1 and 4 are passed and the end 6 stops at b = 2.
  int block_of(int i) const {
    int b = 0;
    while (offs[b + 1] <= i) ++b;
    return b;
  }
  double f(const Vec& X, int mode) const {
    double v = 0.0;
    Vec G(c);
    // The routine delivers value and gradient together; the gradient needs its full c elements of
    // room even though only the value is kept here.
    oos_density_penalty_value_grad(&v, G.data(), X.data(), Q.data(), q.data(), offs.data(), mode,
                                   nblk, w, wq);
    return v;
  }
  Vec grad(const Vec& X, int mode) const {
    double v = 0.0;
    Vec G(c);
    oos_density_penalty_value_grad(&v, G.data(), X.data(), Q.data(), q.data(), offs.data(), mode,
                                   nblk, w, wq);
    return G;
  }
  // d is a direction in the packed elements, so the result is the derivative of grad along d, with
  // the same packed layout and weighting of off-diagonal elements.
  Vec hessvec(const Vec& X, const Vec& d, int mode) const {
    Vec H(c);
    oos_density_penalty_hessvec(H.data(), d.data(), X.data(), Q.data(), q.data(), offs.data(),
                                mode, nblk, w, wq);
    return H;
  }
  // f from the definition, dense: R_kl = sum over admitted m of P_km P_ml
  // - P_kl (modes 1 and 3 as described), masked in mode 1.
  double reference(const Vec& X, int mode) const {
    const Vec Pd = test::packed_to_dense(X, N), Qd = test::packed_to_dense(Q, N);
    double tqp = 0.0, rr = 0.0;
    // Running over the full square counts each off-diagonal pair twice, which makes tqp the trace
    // Tr(QP) and rr the squared Frobenius norm of R.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j < N; ++j) {
        tqp += Qd[dense_at(i, j, N)] * Pd[dense_at(i, j, N)];
        const int bi = block_of(i), bj = block_of(j);
        // Only the residual element is masked. For i and j in one block the sum over m below still
        // covers all blocks, so off-block elements of P do enter the value in mode 1.
        if (mode == 1 && bi != bj) continue;
        double r = -Pd[dense_at(i, j, N)];
        for (int m = 0; m < N; ++m) {
          const int bm = block_of(m);
          // An element between two different blocks takes only m from those two blocks; an element
          // inside a block takes every m. With {0, 1, 4, 6}, i = 0 and j = 1, the sum keeps m =
          // 0..3 and leaves out 4 and 5.
          if (mode == 3 && bi != bj && bm != bi && bm != bj) continue;
          r += Pd[dense_at(i, m, N)] * Pd[dense_at(m, j, N)];
        }
        rr += r * r;
      }
    double pop = 0.0;
    for (int b = 0; b < nblk; ++b) {
      // t ends as the block's trace minus its target; a block without indices keeps t = -q[b].
      double t = -q[b];
      for (int i = offs[b]; i < offs[b + 1]; ++i) t += Pd[dense_at(i, i, N)];
      pop += t * t;
    }
    return tqp + w * rr + (wq > 0.0 ? wq * pop : 0.0);
  }
};

TEST_F(EigfitPenalty, ValueMatchesDefinitionInEveryMode) {
  const PenaltyCase pc({0, 1, 4, 6}, 3);
  for (int mode = 0; mode < 4; ++mode) {
    const double ref = pc.reference(pc.P, mode);
    EXPECT_NEAR(pc.f(pc.P, mode), ref, 1e-13 * (1 + std::fabs(ref))) << "mode " << mode;
  }
  // Q absent: Tr(QP) is left out.
  double f = 0.0;
  Vec G(pc.c);
  oos_idempotency_penalty_value_grad(&f, G.data(), pc.P.data(), nullptr, pc.offs.data(), 0,
                                     pc.nblk, pc.w);
  // Zero Q and zero wq reduce the reference to w times the squared residual, which is what the
  // routine without Q and q must return.
  PenaltyCase nq = pc;
  nq.Q.assign(pc.c, 0.0);
  nq.wq = 0.0;
  EXPECT_NEAR(f, nq.reference(pc.P, 0), 1e-13);
  double fb = 0.0;
  // The blocked routine called with 1 is held against mode 3 of the reference, not mode 1.
  oos_idempotency_penalty_value_grad_blocked(&fb, G.data(), pc.P.data(), nullptr, pc.offs.data(),
                                             1, pc.nblk, pc.w);
  EXPECT_NEAR(fb, nq.reference(pc.P, 3), 1e-13);
}

TEST_F(EigfitPenalty, GradientAndHessianAgainstDifferences) {
  const PenaltyCase pc({0, 1, 4, 6}, 5);
  const Vec d = test::random_values(pc.c, 9);
  for (int mode = 0; mode < 4; ++mode) {
    // The listed coordinates index the packed array, whose last element is 20 because c = 21.
    test::expect_gradient_coordinates([&](const Vec& X) { return pc.f(X, mode); }, pc.P,
                                      pc.grad(pc.P, mode), {0, 2, 4, 9, 14, 20}, 1e-9);
    // Differencing the gradient along d gives a whole Hessian-vector product, so all c elements
    // are compared at once rather than a sample.
    const Vec ref = test::central_difference_vector(
        [&](double t) {
          Vec X = pc.P;
          for (int k = 0; k < pc.c; ++k) X[k] += t * d[k];
          return pc.grad(X, mode);
        });
    EXPECT_LT(test::max_abs_difference(pc.hessvec(pc.P, d, mode), ref), 1e-8) << "mode " << mode;
  }
}

TEST_F(EigfitPenalty, CollectiveAndBlockedModesAgree) {
  const PenaltyCase pc({0, 2, 3, 6}, 7);
  const Vec d = test::random_values(pc.c, 11);
  EXPECT_NEAR(pc.f(pc.P, 0), pc.f(pc.P, 2), 1e-13);
  EXPECT_LT(test::max_abs_difference(pc.grad(pc.P, 0), pc.grad(pc.P, 2)), 1e-13);
  EXPECT_LT(test::max_abs_difference(pc.hessvec(pc.P, d, 0), pc.hessvec(pc.P, d, 2)), 1e-13);
  // One block: modes 1 and 3 are the full penalty too.
  const PenaltyCase one({0, 4}, 13);
  const Vec d1 = test::random_values(one.c, 14);
  for (int mode : {1, 2, 3}) {
    EXPECT_NEAR(one.f(one.P, mode), one.f(one.P, 0), 1e-13);
    EXPECT_LT(test::max_abs_difference(one.grad(one.P, mode), one.grad(one.P, 0)), 1e-13);
    EXPECT_LT(test::max_abs_difference(one.hessvec(one.P, d1, mode), one.hessvec(one.P, d1, 0)),
              1e-13);
  }
  // A block-diagonal P: mode 1 has the value of mode 0.
  PenaltyCase bd = pc;
  // Packed storage has one element per pair, so clearing i > j clears both halves. For i and j in
  // different blocks each product P_im P_mj then has a zero factor, R vanishes there, and the mask
  // of mode 1 drops nothing.
  for (int i = 0; i < bd.N; ++i)
    for (int j = 0; j < i; ++j)
      if (bd.block_of(i) != bd.block_of(j)) bd.P[packed_at(i, j)] = 0.0;
  EXPECT_NEAR(bd.f(bd.P, 1), bd.f(bd.P, 0), 1e-13);
}

// An idempotent P with the target populations: f = Tr(QP) and the
// gradient is Q with doubled off-diagonal elements. (Mode 3 leaves out
// the terms through a third block, so with three blocks its R is not 0.)
TEST_F(EigfitPenalty, IdempotentDensityWithMatchingTargets) {
  PenaltyCase pc({0, 1, 4, 6}, 17);
  const int N = pc.N;
  // Projector on two orthonormal vectors (Gram-Schmidt of random ones).
  Vec C = test::random_values(2 * N, 19);
  // Returns a reference to element i of vector k, so the loops below change C in place.
  auto col = [&](int k, int i) -> double& { return C[i + k * N]; };
  // Vector l is already normalised when vector k is projected against it, so s needs no division
  // by a norm. The normalisation therefore has to stay inside this loop, before the next k.
  for (int k = 0; k < 2; ++k) {
    for (int l = 0; l < k; ++l) {
      double s = 0.0;
      for (int i = 0; i < N; ++i) s += col(k, i) * col(l, i);
      for (int i = 0; i < N; ++i) col(k, i) -= s * col(l, i);
    }
    double s = 0.0;
    for (int i = 0; i < N; ++i) s += col(k, i) * col(k, i);
    for (int i = 0; i < N; ++i) col(k, i) /= std::sqrt(s);
  }
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j) pc.P[packed_at(i, j)] = col(0, i) * col(0, j) + col(1, i) * col(1, j);
  // Taking the targets from P itself makes every population deviation zero, so this term adds
  // nothing to the value or the gradient.
  for (int b = 0; b < pc.nblk; ++b) {
    pc.q[b] = 0.0;
    for (int i = pc.offs[b]; i < pc.offs[b + 1]; ++i) pc.q[b] += pc.P[packed_at(i, i)];
  }
  const Vec Pd = test::packed_to_dense(pc.P, N), Qd = test::packed_to_dense(pc.Q, N);
  double tqp = 0.0;
  for (int k = 0; k < N * N; ++k) tqp += Pd[k] * Qd[k];
  for (int mode = 0; mode < 3; ++mode) {
    EXPECT_NEAR(pc.f(pc.P, mode), tqp, 1e-14) << "mode " << mode;
    const Vec G = pc.grad(pc.P, mode);
    // One packed element stands for both P_ij and P_ji, so the derivative of Tr(QP) is 2 Q_ij off
    // the diagonal and Q_ii on it.
    for (int i = 0; i < N; ++i)
      for (int j = 0; j <= i; ++j)
        EXPECT_NEAR(G[packed_at(i, j)], (i == j ? 1.0 : 2.0) * pc.Q[packed_at(i, j)], 1e-14);
  }
}

TEST_F(EigfitPenalty, PopulationTermOnlyForPositiveWeight) {
  PenaltyCase pc({0, 2, 3}, 23);
  const Vec d = test::random_values(pc.c, 24);
  pc.wq = 0.0;
  const double f0 = pc.f(pc.P, 2);
  const Vec g0 = pc.grad(pc.P, 2), h0 = pc.hessvec(pc.P, d, 2);
  // The comparisons below are exact: a negative weight has to skip the term altogether, since
  // anything it added would change the results.
  pc.wq = -1.0;
  EXPECT_EQ(pc.f(pc.P, 2), f0);
  EXPECT_EQ(pc.grad(pc.P, 2), g0);
  EXPECT_EQ(pc.hessvec(pc.P, d, 2), h0);
  // An empty block adds wq q_b^2 and nothing to G.
  const int offs[3] = {0, 2, 2};
  // Block 0 has zero trace and zero target, so only the empty block 1 counts: 0.5 * 0.7 * 0.7 =
  // 0.245.
  const double q[2] = {0.0, 0.7};
  double f = 0.0;
  Vec G(3, 0.0), P{0.0, 0.0, 0.0};
  oos_block_population_penalty(&f, G.data(), P.data(), q, offs, 2, 0.5);
  EXPECT_NEAR(f, 0.5 * 0.49, 1e-16);
  EXPECT_EQ(G, Vec(3, 0.0));
}

TEST_F(EigfitPenalty, UnknownModeStopsTheRun) {
  const PenaltyCase pc({0, 2}, 29);
  double f = 0.0;
  Vec G(pc.c);
  // The death test matches its pattern against stderr, so stdout is redirected there for messages
  // printed on it. The flush comes first so that text already buffered goes to the old stdout and
  // not into the matched output.
  EXPECT_EXIT((std::fflush(stdout), dup2(2, 1),
               oos_density_penalty_value_grad(&f, G.data(), pc.P.data(), pc.Q.data(), pc.q.data(),
                                              pc.offs.data(), 4, pc.nblk, pc.w, pc.wq)),
              ::testing::ExitedWithCode(1), "mode 4 is not one of");
}

} // namespace eigfit_penalty_test
} // namespace talvero
