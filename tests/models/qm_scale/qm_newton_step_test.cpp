// The Newton step of the large-system SCF against dense matrices: the two
// Hessian matrices, the preconditioner against the Hessian's diagonal
// elements (and 4 where the Hessian vanishes), one conjugate-gradient cycle
// against its closed form, the converged solve against the dense residual
// G + H(X), with and without switched pairs, and the stop on negative
// curvature.
#include "models/qm_scale/qm_newton_step.hpp"

#include "models/qm_large/qm_sparse_multiply.hpp"
#include "models/qm_scale/qm_switch_blocks.hpp"

#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_newton_step_test {

using Vec = std::vector<double>;

// Three atoms with 3, 1 and 2 functions, every pair held; atoms 0 and 2
// are 4.1 bohr apart, inside the switching zone of the radii 2.25 with
// w = 1 (sigma 0.7 or so), the other pairs closer than 3.5.
constexpr int NA = 3, N = 6, NOCC = 2;
const std::vector<int> OFF = {0, 3, 4, 6};
const Vec POS = {0.0, 0.0, 0.0, 1.9, 0.4, 0.0, 3.9, 1.25, 0.0};
const Vec RADII = {2.25, 2.25, 2.25};

struct Pattern {
  std::vector<int> cols, rows;
  qm_pair_pattern view() const { return {cols.data(), rows.data(), NA}; }
};

Pattern lower() { return {{0, 0, 1, 0, 1, 2}, {0, 1, 3, 6}}; }
Pattern full() { return {{0, 1, 2, 0, 1, 2, 0, 1, 2}, {0, 3, 6, 9}}; }

// Dense N x N row-major matrices.
Vec mul(const Vec& A, const Vec& B) {
  Vec C(N * N, 0.0);
  for (int i = 0; i < N; ++i)
    for (int k = 0; k < N; ++k)
      for (int j = 0; j < N; ++j) C[i * N + j] += A[i * N + k] * B[k * N + j];
  return C;
}
Vec add(const Vec& A, const Vec& B, double b = 1.0) {
  Vec C(A);
  for (std::size_t k = 0; k < C.size(); ++k) C[k] += b * B[k];
  return C;
}
Vec identity() {
  Vec I(N * N, 0.0);
  for (int i = 0; i < N; ++i) I[i * N + i] = 1.0;
  return I;
}

// Block storage over a pattern, filled from or read into a dense matrix.
struct Store {
  Vec data;
  std::vector<double*> table;
  explicit Store(const Pattern& p) {
    std::size_t size = 0;
    for (int i = 0; i < NA; ++i)
      for (int e = p.rows[i]; e < p.rows[i + 1]; ++e) size += (OFF[i + 1] - OFF[i]) * (OFF[p.cols[e] + 1] - OFF[p.cols[e]]);
    data.assign(size, 0.0);
    table.assign(p.cols.size() + 1, data.data());
    qm_block_layout(table.data(), OFF.data(), OFF.data(), p.view(), 0);
  }
  double** get() { return table.data(); }
};

void to_blocks(Store& s, const Pattern& p, const Vec& M) {
  for (int i = 0; i < NA; ++i)
    for (int e = p.rows[i]; e < p.rows[i + 1]; ++e) {
      const int j = p.cols[e], nj = OFF[j + 1] - OFF[j];
      for (int r = 0; r < OFF[i + 1] - OFF[i]; ++r)
        for (int c = 0; c < nj; ++c) s.table[e][r * nj + c] = M[(OFF[i] + r) * N + OFF[j] + c];
    }
}
// A symmetric matrix from its lower blocks.
Vec from_blocks(const Store& s, const Pattern& p) {
  Vec M(N * N, 0.0);
  for (int i = 0; i < NA; ++i)
    for (int e = p.rows[i]; e < p.rows[i + 1]; ++e) {
      const int j = p.cols[e], nj = OFF[j + 1] - OFF[j];
      for (int r = 0; r < OFF[i + 1] - OFF[i]; ++r)
        for (int c = 0; c < nj; ++c)
          M[(OFF[i] + r) * N + OFF[j] + c] = M[(OFF[j] + c) * N + OFF[i] + r] = s.table[e][r * nj + c];
    }
  return M;
}

// The switch factors per element: tau and sigma of the atom pair.
struct Switch {
  Vec tau, sigma;
};
Switch switch_factors(double w) {
  const Pattern l = lower();
  Store t(l), s(l);
  std::fill(t.data.begin(), t.data.end(), 1.0);
  qm_switch_blocks(t.get(), nullptr, nullptr, POS.data(), RADII.data(), OFF.data(), w, 0.0, l.cols.data(),
                   l.rows.data(), NA, 1);
  qm_switch_blocks(s.get(), nullptr, nullptr, POS.data(), RADII.data(), OFF.data(), w, 1.0, l.cols.data(),
                   l.rows.data(), NA, -1);
  return {from_blocks(t, l), from_blocks(s, l)};
}

// A symmetric F with two negative and four positive levels, and P the
// projector on the two lowest levels plus a small symmetric deviation.
struct Problem {
  Vec F, P, G;
};
Problem problem() {
  Vec U = test::random_vec(N * N, 17u);
  for (int k = 0; k < N; ++k) {  // Gram-Schmidt on the rows
    for (int m = 0; m < k; ++m) {
      double d = 0.0;
      for (int i = 0; i < N; ++i) d += U[k * N + i] * U[m * N + i];
      for (int i = 0; i < N; ++i) U[k * N + i] -= d * U[m * N + i];
    }
    double s = 0.0;
    for (int i = 0; i < N; ++i) s += U[k * N + i] * U[k * N + i];
    for (int i = 0; i < N; ++i) U[k * N + i] /= std::sqrt(s);
  }
  const double level[N] = {-0.9, -0.5, 0.3, 0.6, 0.8, 1.4};
  Problem p{Vec(N * N, 0.0), Vec(N * N, 0.0), Vec(N * N, 0.0)};
  const Vec dev = test::random_vec(N * N, 23u), g = test::random_vec(N * N, 29u);
  for (int i = 0; i < N; ++i)
    for (int j = 0; j < N; ++j) {
      for (int k = 0; k < N; ++k) {
        p.F[i * N + j] += U[k * N + i] * level[k] * U[k * N + j];
        if (k < NOCC) p.P[i * N + j] += U[k * N + i] * U[k * N + j];
      }
      p.P[i * N + j] += 0.02 * (dev[i * N + j] + dev[j * N + i]);
      p.G[i * N + j] = 0.1 * (g[i * N + j] + g[j * N + i]);
    }
  return p;
}

// Dense Hessian terms and the switched product H(Z).
struct Dense {
  Vec A1, A2, P;
  Switch sw;
  double b;
  Vec hessian(const Vec& D) const {
    Vec Z(D);
    for (int k = 0; k < N * N; ++k) Z[k] *= sw.tau[k];
    Vec V = add(add(mul(mul(A1, Z), P), mul(mul(P, Z), A1)), add(mul(A2, Z), mul(Z, A2)));
    for (int k = 0; k < N * N; ++k) V[k] = sw.tau[k] * V[k] + b * sw.sigma[k] * D[k];
    return V;
  }
};
double trace(const Vec& A, const Vec& B) {
  double t = 0.0;
  for (int k = 0; k < N * N; ++k) t += A[k] * B[k];
  return t;
}
double max_abs(const Vec& A) {
  double m = 0.0;
  for (double v : A) m = std::max(m, std::fabs(v));
  return m;
}

// The SCF's stores over the one process's patterns.
struct Case {
  Pattern l = lower(), f = full();
  std::vector<int> owners = std::vector<int>(9, 0);
  qm_sparse_plans plans;
  qm_newton_layout layout;
  Store F{l}, P{l}, G{l}, X{l}, A1{l}, M{l}, A2{l}, P2{l}, FP{f};
  qm_newton_matrices m;
  qm_newton_work work;
  Dense dense;
  Case(const Problem& pr, double w, double a, double b) {
    layout.d_local = layout.dd_local = l.view();
    layout.d_global = layout.dd_global = layout.ddf_local = f.view();
    layout.d_owners = layout.dd_owners = owners.data();
    layout.offsets = OFF.data();
    layout.coords = POS.data();
    layout.radii = RADII.data();
    layout.w = w;
    layout.natoms = NA;
    layout.plans = &plans;
    to_blocks(F, l, pr.F);
    to_blocks(P, l, pr.P);
    to_blocks(G, l, pr.G);
    const qm_distributed_matrix Fd{F.get(), l.view(), f.view(), owners.data()},
        Pd{P.get(), l.view(), f.view(), owners.data()};
    qm_sparse_multiply(Fd, Pd, FP.get(), f.view(), OFF.data(), OFF.data(), OFF.data(), 1.0, 0, 0, &plans);
    qm_sparse_multiply(Pd, Pd, P2.get(), l.view(), OFF.data(), OFF.data(), OFF.data(), 1.0, 0, 0, &plans);
    m = {A1.get(), A2.get(), M.get(), F.get(), P.get(), FP.get(), P2.get()};
    qm_newton_terms(layout, m, a, b);
    work.lay_out(layout);
    const Vec PP = mul(pr.P, pr.P), FPd = mul(pr.F, pr.P);
    dense.P = pr.P;
    dense.A1 = add(Vec(pr.F.size(), 0.0), add(pr.F, pr.P, -a), -2.0);
    Vec A2 = add(add(add(pr.F, FPd, -2.0 / 3.0), mul(pr.P, pr.F), -2.0 / 3.0), Vec(N * N, 0.0));
    for (double& v : A2) v *= 3.0;
    dense.A2 = add(add(add(A2, identity(), a), pr.P, -6.0 * a), PP, 4.0 * a);
    dense.sw = switch_factors(w);
    dense.b = b;
  }
};

class QmNewtonStep : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmNewtonStep, HessianTermsAndPreconditioner) {
  const Problem pr = problem();
  for (const double w : {0.0, 1.0}) {
    Case s(pr, w, 0.8, 1.3);
    const Vec A1 = from_blocks(s.A1, s.l), A2 = from_blocks(s.A2, s.l), M = from_blocks(s.M, s.l);
    for (int k = 0; k < N * N; ++k) {
      EXPECT_NEAR(A1[k], s.dense.A1[k], 1e-13) << k;
      EXPECT_NEAR(A2[k], s.dense.A2[k], 1e-13) << k;
    }
    // h is the unswitched Hessian's diagonal element for the symmetric
    // unit direction E_xy + E_yx (E_xx on the diagonal), then
    // tau h + b sigma.
    Dense plain = s.dense;
    plain.sw = {Vec(N * N, 1.0), Vec(N * N, 0.0)};
    for (int x = 0; x < N; ++x)
      for (int y = 0; y < x; ++y) {
        Vec E(N * N, 0.0);
        E[x * N + y] = E[y * N + x] = 1.0;
        const int k = x * N + y;
        const double h = s.dense.sw.tau[k] * plain.hessian(E)[k] + 1.3 * s.dense.sw.sigma[k];
        EXPECT_NEAR(M[k], 1.0 / std::sqrt(h * h + 0.0625), 1e-13) << w << " " << x << y;
      }
    if (w > 0) {
      EXPECT_GT(s.dense.sw.sigma[2 * N + 5], 0.1);  // the pair (0, 2) is switched
    }
    for (int x = 0; x < N; ++x) {
      const int k = x * N + x;
      Vec E(N * N, 0.0);
      E[k] = 1.0;
      const double h = plain.hessian(E)[k];
      EXPECT_NEAR(h, 2.0 * s.dense.A1[k] * pr.P[k] + 2.0 * s.dense.A2[k], 1e-12) << x;
      EXPECT_NEAR(M[k], 1.0 / std::sqrt(h * h + 0.0625), 1e-13) << x;
    }
  }
  // F = P = 0 and no penalty: the Hessian vanishes and M is 4.
  Case zero({Vec(N * N, 0.0), Vec(N * N, 0.0), Vec(N * N, 0.0)}, 0.0, 0.0, 0.0);
  for (double v : zero.M.data) EXPECT_EQ(v, 4.0);
}

TEST_F(QmNewtonStep, OneCycleAndTheConvergedSolve) {
  const Problem pr = problem();
  for (const double w : {0.0, 1.0}) {
    Case s(pr, w, 0.8, 1.3);
    const Vec M = from_blocks(s.M, s.l);
    // One cycle: X = alpha d, d = G (.) M, alpha = -(d.G)/(d.H(d)).
    std::string out = test::capture_stdout([&] { EXPECT_EQ(qm_newton_cg(s.layout, s.m, s.work, s.X.get(), s.G.get(), 1.3, 0.0, 1, 1), 1); });
    EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1) << out;
    EXPECT_EQ(out.rfind("cx=", 0), 0u) << out;
    Vec d(pr.G);
    for (int k = 0; k < N * N; ++k) d[k] *= M[k];
    const double alpha = -trace(d, pr.G) / trace(d, s.dense.hessian(d));
    const Vec X1 = from_blocks(s.X, s.l);
    for (int k = 0; k < N * N; ++k) EXPECT_NEAR(X1[k], alpha * d[k], 1e-13) << w << " " << k;
    // The converged solve: the dense residual is within the tolerance.
    int steps = 0;
    out = test::capture_stdout([&] { steps = qm_newton_cg(s.layout, s.m, s.work, s.X.get(), s.G.get(), 1.3, 1e-10, 60, 0); });
    EXPECT_TRUE(out.empty()) << out;
    EXPECT_LT(steps, 60);
    const Vec X = from_blocks(s.X, s.l);
    EXPECT_LT(max_abs(add(pr.G, s.dense.hessian(X))), 2e-10) << w;
    EXPECT_GT(max_abs(X), 1e-2);
    // maxit 0: X = 0 and nothing printed.
    out = test::capture_stdout([&] { EXPECT_EQ(qm_newton_cg(s.layout, s.m, s.work, s.X.get(), s.G.get(), 1.3, 0.0, 0, 1), 0); });
    EXPECT_TRUE(out.empty());
    EXPECT_EQ(max_abs(from_blocks(s.X, s.l)), 0.0);
  }
}

// With P = 0 and F = -I the Hessian 3(FZ + ZF) + 2aZ is negative definite:
// the first cycle steps downhill with largest element 1/8 and the solve ends.
TEST_F(QmNewtonStep, NegativeCurvatureEndsTheSolve) {
  const Problem pr = problem();
  Vec F(N * N, 0.0);
  for (int i = 0; i < N; ++i) F[i * N + i] = -1.0;
  Case s({F, Vec(N * N, 0.0), pr.G}, 0.0, 0.8, 1.3);
  int steps = 0;
  const std::string out = test::capture_stdout([&] { steps = qm_newton_cg(s.layout, s.m, s.work, s.X.get(), s.G.get(), 1.3, 0.0, 10, 1); });
  EXPECT_EQ(steps, 1) << out;
  const Vec X = from_blocks(s.X, s.l);
  EXPECT_NEAR(max_abs(X), 0.125, 1e-14);
  EXPECT_LT(trace(X, pr.G), 0.0);
}

// The trust region: a bound below the Newton step's largest element ends
// the solve on the edge; where H is not positive (F with two levels below
// zero and four above, P = 0) the negative curvature is followed to the
// edge as well. Either step lowers the quadratic model 2 G.X + X.H(X).
// The search for negative curvature finds a direction whose Rayleigh
// quotient is the returned curvature where H has one, and none where H is
// positive.
TEST_F(QmNewtonStep, TrustRegionEdgeAndNegativeCurvatureSearch) {
  const Problem pr = problem();
  Vec F(N * N, 0.0);
  for (int i = 0; i < N; ++i) F[i * N + i] = i < 2 ? -1.0 : 1.0;
  const Problem indefinite{F, Vec(N * N, 0.0), pr.G};
  Case positive(pr, 1.0, 0.8, 1.3), mixed(indefinite, 1.0, 0.8, 1.3);
  qm_newton_cg(positive.layout, positive.m, positive.work, positive.X.get(), positive.G.get(), 1.3, 1e-10, 60, 0);
  const double newton = max_abs(from_blocks(positive.X, positive.l));
  for (Case* s : {&positive, &mixed}) {
    const double bound = s == &positive ? 0.5 * newton : 0.05;
    qm_newton_cg(s->layout, s->m, s->work, s->X.get(), s->G.get(), 1.3, 1e-10, 60, 0, bound);
    const Vec X = from_blocks(s->X, s->l);
    EXPECT_NEAR(max_abs(X), bound, 1e-14);
    EXPECT_LT(2.0 * trace(pr.G, X) + trace(X, s->dense.hessian(X)), 0.0);
  }
  const double none = qm_newton_negative_curvature(positive.layout, positive.m, positive.work, positive.X.get(),
                                                   positive.G.get(), 1.3, 60);
  EXPECT_EQ(none, 0.0);
  EXPECT_EQ(max_abs(from_blocks(positive.X, positive.l)), 0.0);
  const double curvature =
      qm_newton_negative_curvature(mixed.layout, mixed.m, mixed.work, mixed.X.get(), mixed.G.get(), 1.3, 60);
  const Vec Y = from_blocks(mixed.X, mixed.l);
  EXPECT_LT(curvature, -0.1);
  EXPECT_NEAR(curvature, trace(Y, mixed.dense.hessian(Y)) / trace(Y, Y), 1e-12);
}

} // namespace qm_newton_step_test
} // namespace talvero
