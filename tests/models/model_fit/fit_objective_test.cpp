// The parametrisation objective: the penalty against its closed form and
// central differences; the weighting of one molecule's block against full
// matrix inner products formed here; and, for a small IM fit with reactions
// and functions, the gradient against differences of F and, at zero
// residual, the Gauss-Newton Hessian against differences of the gradient.
#include "models/model_fit/fit_objective.hpp"

#include "fit_im_case.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <unistd.h>
#include <vector>

namespace talvero {
namespace fit_objective_test {
namespace {

using test::pk;

struct PenaltyCase {
  double lo, hi, k, b, y;
  double expected;  // closed form (k/2) d^2 / sqrt(1 + max(b,0) d^2)
};

TEST(FitPenalty, ValueAndDerivativesAgainstClosedFormAndDifferences) {
  const PenaltyCase cases[] = {
      {-1.0, 2.0, 3.0, 0.5, 0.4, 0.0},                             // inside
      {-1.0, 2.0, 3.0, 0.5, 2.0, 0.0},                             // on the bound
      {-1.0, 2.0, 3.0, 0.0, 2.7, 1.5 * 0.49},                      // b = 0: (k/2) d^2
      {-1.0, 2.0, 3.0, -4.0, -1.6, 1.5 * 0.36},                    // b < 0 as b = 0
      {-1.0, 2.0, 3.0, 0.5, 3.5, 1.5 * 2.25 / std::sqrt(1 + 0.5 * 2.25)},
      {0.2, 0.3, 10.0, 25.0, -2.0, 5.0 * 4.84 / std::sqrt(1 + 25.0 * 4.84)},
  };
  for (const PenaltyCase& c : cases) {
    const double rec[4] = {c.lo, c.hi, c.k, c.b};
    double p = -1, d1 = -1, d2 = -1;
    qm_fit_penalty(&p, &d1, &d2, rec, c.y);
    EXPECT_NEAR(p, c.expected, 1e-13 * (1 + c.expected)) << c.y;
    const double inside = c.y >= c.lo && c.y <= c.hi;
    if (inside) {
      EXPECT_EQ(d1, 0.0);
      EXPECT_EQ(d2, 0.0);
      continue;
    }
    const double h = 1e-5;
    auto P = [&](double y) {
      double v;
      qm_fit_penalty(&v, nullptr, nullptr, rec, y);
      return v;
    };
    auto D = [&](double y) {
      double v, g;
      qm_fit_penalty(&v, &g, nullptr, rec, y);
      return g;
    };
    EXPECT_NEAR(d1, (P(c.y + h) - P(c.y - h)) / (2 * h), 1e-7 * (1 + std::fabs(d1))) << c.y;
    EXPECT_NEAR(d2, (D(c.y + h) - D(c.y - h)) / (2 * h), 1e-7 * (1 + std::fabs(d2))) << c.y;
  }
}

// Full symmetric matrix of a packed one.
std::vector<double> unpack(const double* p, int n) {
  std::vector<double> f(static_cast<std::size_t>(n) * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) f[static_cast<std::size_t>(i) * n + j] = p[pk(i, j)];
  return f;
}

// sum_ij (S M S)_ij M_ij for packed S, M of order n.
double sandwich(const double* S, const double* M, int n) {
  const std::vector<double> s = unpack(S, n), m = unpack(M, n);
  double sum = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      double smsij = 0;
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l) smsij += s[i * n + k] * m[k * n + l] * s[l * n + j];
      sum += smsij * m[i * n + j];
    }
  return sum;
}

double quad(const double* S, const double* v, int n) {
  double sum = 0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) sum += v[i] * S[pk(i, j)] * v[j];
  return sum;
}

struct WeightCase {
  int single, level, f_order, ff_order, hg;
};

// The packed weighted dot product of one molecule's block against the full
// matrix inner products of every block.
TEST(FitWeightResiduals, PackedDotProductEqualsFullInnerProducts) {
  const WeightCase cases[] = {{0, 2, 2, 4, 2}, {1, 2, 0, 1, 1}, {0, 1, 1, 2, 2}, {1, 1, 2, 0, 1}};
  const int N = 2, n3 = 6, G = 3, n = 3, n_x = 1, M = 3, t = n * (n + 1) / 2, T = t * (t + 1) / 2;
  const std::vector<double> P = test::random_symmetric(n3, 11), V = test::random_symmetric(G, 12);
  const std::vector<double> pw = test::random_values(M, 13, 0.2, 1.5);
  for (const WeightCase& wc : cases) {
    fit_weight_rec w = fit_weight_defaults();
    const std::vector<double> wv = test::random_values(fit_weight_count, 14, 0.1, 2.0);
    for (int i = 0; i < fit_weight_count; ++i) w.w[i] = wv[i];
    w.h0 = 0.5;
    w.hg[0] = wc.hg;
    w.f_order = wc.f_order;
    w.ff_order = wc.ff_order;
    fit_ref_rec shape;
    shape.N = N;
    shape.deriv_level = 2;
    shape.bond_count = 1;
    shape.single = wc.single;
    shape.esp_mode = 2;
    shape.G = G;
    shape.n = n;
    shape.n_x = n_x;
    shape.M = M;
    shape.r_size = shape.z_size = T;
    const fit_layout L = qm_fit_layout(shape, 1, wc.level);
    const std::vector<double> r = test::random_vec(L.count, 15);
    std::vector<double> s = r;
    const int rows = qm_fit_weight_residuals(s.data(), w, P.data(), V.data(), pw.data(), 1, N, 2, 1, wc.single,
                                             wc.level, 1, 1, 2, G, n, n_x, M);
    ASSERT_EQ(rows, L.count);
    double packed = 0;
    for (int i = 0; i < L.count; ++i) packed += s[i] * r[i];

    const double* x = r.data();
    const double* ww = w.w;
    double full = ww[0] * x[0] * x[0];
    {  // gradient: g v^T P v, or g |P v|^2 with the metric applied twice
      const double* v = x + L.gradient;
      if (wc.hg > 1) {
        std::vector<double> pv(n3, 0.0);
        for (int i = 0; i < n3; ++i)
          for (int j = 0; j < n3; ++j) pv[i] += P[pk(i, j)] * v[j];
        for (int i = 0; i < n3; ++i) full += ww[1] * pv[i] * pv[i];
      } else {
        full += ww[1] * quad(P.data(), v, n3);
      }
    }
    for (int i = 0; i < L.n_dipole_derivs; ++i) full += ww[4] * x[L.dipole_derivs + i] * x[L.dipole_derivs + i];
    full += ww[3] * sandwich(P.data(), x + L.hessian, n3);
    for (int i = 0; i < 3; ++i) full += ww[2] * x[L.dipole + i] * x[L.dipole + i];
    {
      const std::vector<double> A = unpack(x + L.polarisability, 3);
      for (double a : A) full += ww[5] * a * a;
    }
    full += ww[6] * x[L.c6] * x[L.c6];
    for (int i = 0; i < N; ++i) full += ww[9] * x[L.charges + i] * x[L.charges + i];
    full += ww[10] * quad(V.data(), x + L.mdf, G);
    full += ww[11] * sandwich(V.data(), x + L.mdf_pairs, G);
    full += ww[12] * x[L.bonds] * x[L.bonds];
    auto extra = [&](int i) { return i >= n - n_x ? 1 : 0; };
    const int fock_blocks = wc.single ? 1 : 2;
    for (int b = 0; b < L.mbf2_blocks; ++b) {
      const double wgt = (b < fock_blocks ? ww[13] : ww[14]) * (wc.single ? 2.0 : 1.0);
      const double* X = x + L.mbf2 + b * t;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j < n; ++j)
          if (extra(i) + extra(j) <= wc.f_order) full += wgt * X[pk(i, j)] * X[pk(i, j)];
    }
    for (int blk = 0; blk < 2; ++blk) {
      const double* X = x + (blk == 0 ? L.mbf_r : L.mbf_z);
      const double wgt = blk == 0 ? ww[15] : ww[16];
      for (int k = 0; k < n; ++k)
        for (int l = 0; l < n; ++l)
          for (int m = 0; m < n; ++m)
            for (int o = 0; o < n; ++o)
              if (extra(k) + extra(l) + extra(m) + extra(o) <= wc.ff_order) {
                const double e = X[pk(pk(k, l), pk(m, o))];
                full += wgt * e * e;
              }
    }
    for (int j = 0; j < M; ++j) full += ww[7] * pw[j] * x[L.esp + j] * x[L.esp + j];
    for (int j = 0; j < M; ++j)
      for (int l = 0; l < M; ++l) {
        const double e = x[L.esp_pairs + pk(j, l)];
        full += ww[8] * pw[j] * pw[l] * e * e;
      }
    EXPECT_NEAR(packed, full, 1e-12 * (1 + std::fabs(full))) << wc.single << wc.level << wc.f_order << wc.ff_order;

    // Several columns are weighted each as the single column is.
    std::vector<double> two(2 * static_cast<std::size_t>(L.count));
    const std::vector<double> r2 = test::random_vec(L.count, 16);
    for (int i = 0; i < L.count; ++i) two[2 * i] = r[i], two[2 * i + 1] = r2[i];
    qm_fit_weight_residuals(two.data(), w, P.data(), V.data(), pw.data(), 2, N, 2, 1, wc.single, wc.level, 1, 1, 2,
                            G, n, n_x, M);
    std::vector<double> s2 = r2;
    qm_fit_weight_residuals(s2.data(), w, P.data(), V.data(), pw.data(), 1, N, 2, 1, wc.single, wc.level, 1, 1, 2,
                            G, n, n_x, M);
    for (int i = 0; i < L.count; ++i) {
      EXPECT_NEAR(two[2 * i], s[i], 1e-13 * (1 + std::fabs(s[i])));
      EXPECT_NEAR(two[2 * i + 1], s2[i], 1e-13 * (1 + std::fabs(s2[i])));
    }
  }
}

// Extra-index orders: a minimal-basis element with more extra indices than
// the order allows gets weight 0; the others keep theirs.
TEST(FitWeightResiduals, ExtraIndexOrdersZeroTheRightElements) {
  const int n = 3, n_x = 2, t = 6;  // functions 1 and 2 are extra
  fit_weight_rec w = fit_weight_defaults();
  for (double& v : w.w) v = 0.0;
  w.w[13] = 1.0;  // f
  w.w[15] = 1.0;  // ff
  for (int order = 0; order <= 4; ++order) {
    w.f_order = order;
    w.ff_order = order;
    fit_ref_rec shape;
    shape.N = 1;
    shape.n = n;
    shape.n_x = n_x;
    shape.single = 0;
    shape.r_size = t * (t + 1) / 2;
    const fit_layout L = qm_fit_layout(shape, 0, 1);
    std::vector<double> s(L.count, 1.0);
    qm_fit_weight_residuals(s.data(), w, nullptr, nullptr, nullptr, 1, 1, 0, 0, 0, 1, 1, 0, 1, 0, n, n_x, 0);
    auto extra = [](int i) { return i >= 1 ? 1 : 0; };
    for (int b = 0; b < 2; ++b)
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j) {
          const double expect = extra(i) + extra(j) > order ? 0.0 : (i == j ? 1.0 : 2.0);
          EXPECT_EQ(s[L.mbf2 + b * t + pk(i, j)], expect) << order << " " << i << j;
        }
    for (int k = 0; k < n; ++k)
      for (int l = 0; l <= k; ++l)
        for (int m = 0; m < n; ++m)
          for (int o = 0; o <= m; ++o) {
            if (pk(m, o) > pk(k, l)) continue;
            const int ne = extra(k) + extra(l) + extra(m) + extra(o);
            const double mult = (k == l ? 1 : 2) * (m == o ? 1 : 2) * (pk(k, l) == pk(m, o) ? 1 : 2);
            EXPECT_EQ(s[L.mbf_r + pk(pk(k, l), pk(m, o))], ne > order ? 0.0 : mult) << order;
          }
  }
}

class FitObjectiveIm : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

// g against central differences of F away from the reference point, and at
// zero residual the Gauss-Newton H against central differences of g (the
// residuals' second derivatives drop out there, the penalty's are exact).
TEST_F(FitObjectiveIm, GradientAndGaussNewtonHessianAgainstDifferences) {
  test::fit_im_case c = test::fit_im_make_case(3, 1, 2);
  test::fit_im_reference_at_x0(c);
  const test::fit_im_result at0 = test::fit_im_objective(c, c.x0, 2);
  for (double r : at0.residuals) EXPECT_NEAR(r, 0.0, 1e-12);
  EXPECT_NEAR(at0.errors[0], 0.0, 1e-12);
  double pen = 0;
  qm_fit_penalty(&pen, nullptr, nullptr, c.functions.data(),
                 c.function_coefs[0] * c.x0[0] + c.function_coefs[1] * c.x0[1] + c.function_coefs[2] * c.x0[2]);
  EXPECT_GT(pen, 0.0);
  EXPECT_NEAR(at0.F, pen, 1e-12);

  const int nf = c.nf;
  const double h = 1e-4;
  for (int j = 0; j < nf; ++j) {
    EXPECT_GT(at0.H[pk(j, j)], 1e-4) << j;  // every parameter moves some value
    std::vector<double> xp = c.x0, xm = c.x0;
    xp[j] += h;
    xm[j] -= h;
    const test::fit_im_result gp = test::fit_im_objective(c, xp, 1), gm = test::fit_im_objective(c, xm, 1);
    for (int i = 0; i < nf; ++i) {
      const double fd = (gp.g[i] - gm.g[i]) / (2 * h);
      const double Hij = at0.H[pk(i, j)];
      EXPECT_NEAR(Hij, fd, 1e-6 * (std::fabs(Hij) + 1e-3)) << i << " " << j << " H=" << Hij;
    }
  }

  // Away from x0 the residuals and reaction errors are not zero.
  const std::vector<double> x1 = {c.x0[0] + 0.05, c.x0[1] - 0.04, c.x0[2] + 0.03};
  const test::fit_im_result at1 = test::fit_im_objective(c, x1, 1);
  EXPECT_GT(std::fabs(at1.errors[0]), 1e-6);
  for (int j = 0; j < nf; ++j) {
    std::vector<double> xp = x1, xm = x1;
    xp[j] += h;
    xm[j] -= h;
    const double fd = (test::fit_im_objective(c, xp, 0).F - test::fit_im_objective(c, xm, 0).F) / (2 * h);
    EXPECT_NEAR(at1.g[j], fd, 1e-6 * (std::fabs(fd) + 1e-3)) << j;
  }
}

// Mode 0 gives F alone, equal to F of the derivative modes; a molecule no
// parameter concerns still adds its residuals to F but nothing to g and H.
TEST_F(FitObjectiveIm, ModesAgreeAndUnconcernedMoleculeAddsOnlyToF) {
  test::fit_im_case c = test::fit_im_make_case(2, 0, 0);
  test::fit_im_reference_at_x0(c);
  const std::vector<double> x1 = {c.x0[0] + 0.05, c.x0[1] - 0.04, c.x0[2] + 0.03};
  const test::fit_im_result f0 = test::fit_im_objective(c, x1, 0), f2 = test::fit_im_objective(c, x1, 2);
  EXPECT_DOUBLE_EQ(f0.F, f2.F);
  // Both molecules are concerned by default; with every name restricted to
  // uranium neither is: g and H vanish, F stays.
  for (fit_param_rec& p : c.params) p.q[0] = p.q[1] = 92;
  const test::fit_im_result none = test::fit_im_objective(c, x1, 2);
  EXPECT_DOUBLE_EQ(none.F, f0.F);
  for (double v : none.g) EXPECT_EQ(v, 0.0);
  for (double v : none.H) EXPECT_EQ(v, 0.0);
  double gnorm = 0;
  for (double v : f2.g) gnorm += std::fabs(v);
  EXPECT_GT(gnorm, 0.0);
}

// An owner outside the processes stops the run with a message instead of
// leaving the others waiting for its residuals.
TEST_F(FitObjectiveIm, InvalidOwnerStopsWithAMessage) {
  test::fit_im_case c = test::fit_im_make_case(2, 0, 0);
  c.owners[1] = 5;
  EXPECT_EXIT(
      {
        dup2(2, 1);
        test::fit_im_objective(c, c.x0, 0);
      },
      ::testing::ExitedWithCode(1), "molecule 2 has no valid owner process");
}

} // namespace
} // namespace fit_objective_test
} // namespace talvero
