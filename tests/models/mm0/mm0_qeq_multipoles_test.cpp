// The default MM0 model (charge equilibration with induced multipoles):
// its analytic derivatives against central differences with every term on,
// closed forms of one atom, the charge constraint, the field Hessian of the
// pure charge model against the constrained inverse written here, the
// charges without coupling, invariances, and the stop on a singular
// hardness matrix; the pair charge-transfer kernel and the polarisability
// blocks against differences.
#include "models/mm0/mm0_qeq_multipoles.hpp"

#include "models/mm0/mm0_pair_charge.hpp"
#include "models/mm0/mm0_polar_blocks.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "finite_difference.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

namespace talvero::mm0_qeq_multipoles_test {
namespace {

std::unique_ptr<mm0data_rec> params(const std::string& body) {
  auto r = std::make_unique<mm0data_rec>();
  std::FILE* f = test::text_file("$mm0data\n" + body + "$end\n");
  test::capture_stdout([&] { mm0_read_params(f, "mm0data", r.get()); });
  std::fclose(f);
  return r;
}

// Every term on: O carries multipoles up to order 3 with a logistic charge
// dependence and the exponential charge energy, H dipoles with the linear
// charge dependence and the Gaussian charge energy; pair shifts, flux and
// conductance, neighbour-dependent isotropic and anisotropic polarisability
// parts and the bond field on the multipoles. The cut-offs (mean r0) lie
// between the intra- and intermolecular distances.
const char* const kAllTerms = R"(model eq 0 nv 3 vmm 6
type
 O = @8
 H = @1
atom { e q0 uq vq v3q v4q avq a0 a1 a2 a3 h11 h22 h33 vh11 vh22 vh33 cq avh ovh r0 }
 O -75.0 -0.4 0.30 2.0 0.05 0 0 1.8 1.4 1.2 1.0 2.0 3.0 4.0 1.0 1.0 1.5 2.5 1.5 0.8 3.6
 H -0.5 0.2 -0.10 1.6 0.02 0.03 0.5 1.2 1.3 0 0 0.8 0 0 0.3 0 0 1.8 0 0 2.4
bond { roo aoo rq0 aq0 q0r hq0r biqr bjqr }
 O 0 H 1.8 0.9 1.9 1.0 0.02 0.3 1.0 1.0
 H 0 H 2.8 0.7 2.0 0.8 0.0 0.2 1.0 1.0
 O 0 O 4.5 0.5 3.0 0.6 0.0 0.1 1.0 1.0
pair { aru arv ur vr bh1 bh2 bh3 ch1 ch2 ch3 cvh1 cvh2 cvh3 dh1 dh2 dh3 c1 c2 d1 d2 }
 O 0 H 1.0 0.8 0.05 0.10 0.30 0.40 0.50 0.20 0.30 0.40 0.10 0.10 0.10 1.5 1.6 1.7 0.6 0.3 1.5 1.2
 H 0 O 0.9 0.7 -0.04 0.08 0.20 0 0 0.15 0 0 0.05 0 0 1.4 0 0 0.5 0 1.4 0
 H 0 H 0.8 0.6 0.02 0.05 0.10 0 0 0.10 0 0 0.05 0 0 1.3 0 0 0.4 0 1.3 0
 O 0 O 0.7 0.5 0.01 0.02 0.20 0.20 0.20 0.10 0.10 0.10 0.05 0.05 0.05 1.6 1.6 1.6 0.2 0.2 1.6 1.3
bond { kvb qb rq0 aq0 q0r hq0r biqr bjqr } O 1 H -1 0.01 1.8 1.1 0.03 0.35 1.0 1.0
pair { aru arv ur vr } O 1 H 1.1 0.9 0.06 0.12  H 1 O 0.9 0.7 -0.05 0.09
)";

const std::vector<int> kDimerZ = {8, 1, 1, 8, 1, 1};
// The listed O-H bonds of the dimer (multiplicity 1): special bond entries
// without the Coulomb pair, with qb and their own pair entries.
const int kDimerList[12] = {1, 2, 0, -1, 0, -1, 4, 5, 3, -1, 3, -1};
const int kDimerMult[12] = {1, 1, 1, 0, 1, 0, 1, 1, 1, 0, 1, 0};
const std::vector<double> kDimer = {0.0, 0.0, 0.0, 1.43, 0.0, 1.11, -1.43, 0.1, 1.11,
                                    0.3, 0.4, 5.4, 0.3, 1.9, 6.3, 0.1, -0.9, 6.6};

mm0_model_call call_of(const mm0data_rec* p, const std::vector<int>& z, const double* x,
                       int charge) {
  mm0_model_call c;
  c.coords = x;
  c.z = z.data();
  c.params = p;
  c.n = static_cast<int>(z.size());
  c.charge = charge;
  return c;
}

struct result {
  double E = 0.0;
  double dipole[3] = {0, 0, 0};
  double pol[6] = {0, 0, 0, 0, 0, 0};
  std::vector<double> g;
};

// Through the dispatch of the jobs, or (model_only) the default model's
// own entry, which takes records whose types lack the charge cloud.
result evaluate(const mm0data_rec* p, const std::vector<int>& z, const std::vector<double>& x,
                const double* field, int charge, bool model_only = false) {
  result r;
  r.g.assign(x.size(), 0.0);
  mm0_model_call c = call_of(p, z, x.data(), charge);
  c.field = field;
  c.energy = &r.E;
  c.gradient = r.g.data();
  c.dipole = r.dipole;
  c.polarisability = r.pol;
  if (model_only)
    mm0_model_eem(c);
  else
    mm0_model_dispatch(c);
  return r;
}

void expect_check_passes(const mm0_model_call& c, int lines) {
  const std::string out = test::capture_stdout([&] { mm0_check_derivatives(c); });
  EXPECT_EQ(test::count_of(out, " g"), lines);
  double gmax = 1.0, hmax = 1.0;
  ASSERT_EQ(std::sscanf(out.substr(out.find("gmax=")).c_str(), "gmax=%lf\nhmax=%lf", &gmax, &hmax),
            2)
      << out;
  EXPECT_LT(gmax, 1e-6);
  EXPECT_LT(hmax, 1e-6);
}

TEST(Mm0Eem, AnalyticDerivativesMatchDifferencesWithEveryTermOn) {
  const auto p = params(kAllTerms);
  const double field[3] = {0.004, -0.006, 0.003};
  for (int charge : {0, -1})
    for (bool listed : {false, true}) {
      mm0_model_call c = call_of(p.get(), kDimerZ, kDimer.data(), charge);
      c.field = field;
      if (listed) {
        c.klist = kDimerList;
        c.kmult = kDimerMult;
        c.K = 2;
      }
      SCOPED_TRACE(testing::Message() << "charge " << charge << " listed " << listed);
      expect_check_passes(c, 21);
    }
  // The listed bonds take their own entries.
  mm0_model_call c = call_of(p.get(), kDimerZ, kDimer.data(), 0);
  const double E = evaluate(p.get(), kDimerZ, kDimer, nullptr, 0).E;
  double El = 0.0;
  std::vector<double> g(18);
  c.energy = &El;
  c.gradient = g.data();
  c.klist = kDimerList;
  c.kmult = kDimerMult;
  c.K = 2;
  mm0_model_dispatch(c);
  EXPECT_GT(std::fabs(El - E), 1e-3);
}

// The pair loop: transferred charges conserve the total but for 2 qb per
// bonded special pair, and the mixed outputs are the coordinate
// derivatives of the value mode's per-atom results.
TEST(Mm0PairCharge, ValueModeSumsAndMixedDerivatives) {
  const auto p = params(kAllTerms);
  const int n = 6;
  const int types[6] = {0, 1, 1, 0, 1, 1};
  const double charges[6] = {-0.3, 0.1, 0.2, -0.4, 0.25, 0.15};
  const double cols[12] = {0.3, -0.2, 0.5, 0.1, 0.7, -0.4, 1.0, 0.2, -0.3, 0.6, 0.1, 0.9};
  auto values = [&](const std::vector<double>& x, std::vector<double>& dq, std::vector<double>& lin,
                    std::vector<double>& quad) {
    dq.assign(n, 0.0);
    lin.assign(n, 0.0);
    quad.assign(n, 0.0);
    mm0_pair_charge_args a;
    a.charge_vector = dq.data();
    a.linear = lin.data();
    a.quadratic = quad.data();
    a.coords = x.data();
    a.types = types;
    a.klist = kDimerList;
    a.kmult = kDimerMult;
    a.charges = charges;
    a.params = p.get();
    a.K = 2;
    a.n = n;
    mm0_pair_charge_terms(a);
  };
  std::vector<double> dq, lin, quad;
  values(kDimer, dq, lin, quad);
  double sum = 0.0;
  for (double v : dq) sum += v;
  EXPECT_NEAR(sum, 4 * 2 * 0.01, 1e-14);
  EXPECT_GT(std::fabs(dq[0]), 1e-4);
  std::vector<double> dD(18 * n, 0.0), dL(18 * n, 0.0), dQ(2 * 18 * n, 0.0);
  std::vector<double> cv(cols, cols + 12);
  mm0_pair_charge_args a;
  a.charge_vector = cv.data();
  a.d_delta = dD.data();
  a.d_linear = dL.data();
  a.d_quadratic = dQ.data();
  a.coords = kDimer.data();
  a.types = types;
  a.klist = kDimerList;
  a.kmult = kDimerMult;
  a.charges = charges;
  a.params = p.get();
  a.K = 2;
  a.n = n;
  a.m = 2;
  mm0_pair_charge_terms(a);
  for (int x = 0; x < 18; ++x)
    for (int i = 0; i < n; ++i) {
      auto at = [&](int which) {
        return [&, which](double t) {
          std::vector<double> y = kDimer, d1, l1, q1;
          y[x] = t;
          values(y, d1, l1, q1);
          return which == 0 ? d1[i] : which == 1 ? l1[i] : q1[i];
        };
      };
      EXPECT_NEAR(dD[x * n + i], test::central_difference(at(0), kDimer[x], 1e-3), 1e-8);
      EXPECT_NEAR(dL[x * n + i], test::central_difference(at(1), kDimer[x], 1e-3), 1e-8);
      const double dq2 = test::central_difference(at(2), kDimer[x], 1e-3);
      for (int c = 0; c < 2; ++c)
        EXPECT_NEAR(dQ[c * 18 * n + x * n + i], cols[c * n + i] * dq2, 1e-8);
    }
}

// The weighted derivative mode: gradient and Hessian of v.Delta-sums +
// w1.linear + w2.quadratic + the full contraction of the pair matrix with
// Omega, and the coupling columns d(P v_c)/dx, against differences of the
// value mode.
TEST(Mm0PairCharge, WeightedGradientHessianAndCouplingColumns) {
  const auto p = params(kAllTerms);
  const int n = 6;
  const int types[6] = {0, 1, 1, 0, 1, 1};
  const double charges[6] = {-0.3, 0.1, 0.2, -0.4, 0.25, 0.15};
  const double v[6] = {0.3, -0.2, 0.5, 0.1, 0.7, -0.4}, w2[6] = {1.0, 0.2, -0.3, 0.6, 0.1, 0.9};
  std::vector<double> w1 = {0.4, 0.8, -0.5, 0.2, -0.1, 0.3, 0.6, -0.7, 0.1, 0.5, 0.2, -0.2};
  std::vector<double> omega(21);
  for (int k = 0; k < 21; ++k) omega[k] = 0.1 * std::sin(1.0 + k);
  auto value_mode = [&](const std::vector<double>& x, std::vector<double>& dq,
                        std::vector<double>& lin, std::vector<double>& quad,
                        std::vector<double>& P) {
    dq.assign(n, 0.0);
    lin.assign(n, 0.0);
    quad.assign(n, 0.0);
    P.assign(21, 1.0);
    mm0_pair_charge_args a;
    a.pair_matrix = P.data();
    a.charge_vector = dq.data();
    a.linear = lin.data();
    a.quadratic = quad.data();
    a.coords = x.data();
    a.types = types;
    a.klist = kDimerList;
    a.kmult = kDimerMult;
    a.charges = charges;
    a.params = p.get();
    a.K = 2;
    a.n = n;
    mm0_pair_charge_terms(a);
  };
  auto scalar = [&](const std::vector<double>& x) {
    std::vector<double> dq, lin, quad, P;
    value_mode(x, dq, lin, quad, P);
    double f = 0.0;
    for (int i = 0; i < n; ++i) f += v[i] * dq[i] + w1[i] * lin[i] + w2[i] * quad[i];
    for (int i = 0; i < n; ++i)
      for (int j = 0; j <= i; ++j) f += (i == j ? 1.0 : 2.0) * omega[i * (i + 1) / 2 + j] *
                                         P[i * (i + 1) / 2 + j];
    return f;
  };
  std::vector<double> g(18, 0.0), H(171, 0.0), S(2 * 18 * n, 0.0), dv(v, v + 6);
  mm0_pair_charge_args a;
  a.gradient = g.data();
  a.hessian = H.data();
  a.pair_matrix = omega.data();
  a.charge_vector = dv.data();
  a.linear = w1.data();
  a.quadratic = const_cast<double*>(w2);
  a.s_columns = S.data();
  a.coords = kDimer.data();
  a.types = types;
  a.klist = kDimerList;
  a.kmult = kDimerMult;
  a.charges = charges;
  a.params = p.get();
  a.K = 2;
  a.n = n;
  a.o = 2;
  mm0_pair_charge_terms(a);
  // The value-mode pair matrix starts from zero whatever it held.
  {
    std::vector<double> dq, lin, quad, P;
    value_mode(kDimer, dq, lin, quad, P);
    double rows = 0.0;
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) rows += P[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i];
    EXPECT_NEAR(rows, 0.0, 1e-14);
  }
  for (int x = 0; x < 18; ++x) {
    auto along = [&](int y) {
      return [&, y](double t) {
        std::vector<double> xx = kDimer;
        xx[y] = t;
        return scalar(xx);
      };
    };
    EXPECT_NEAR(g[x], test::central_difference(along(x), kDimer[x], 1e-3), 1e-8) << x;
    for (int y = 0; y <= x; ++y) {
      const double h = 1e-3;
      auto d_y = [&](double t) {
        std::vector<double> xx = kDimer;
        xx[x] = t;
        auto f = [&](double u) {
          std::vector<double> yy = xx;
          yy[y] = u;
          return scalar(yy);
        };
        return test::central_difference(f, xx[y], h);
      };
      EXPECT_NEAR(H[x * (x + 1) / 2 + y], test::central_difference(d_y, kDimer[x], h), 1e-6)
          << x << " " << y;
    }
    for (int c = 0; c < 2; ++c)
      for (int i = 0; i < n; ++i) {
        auto Pv = [&](double t) {
          std::vector<double> xx = kDimer, dq, lin, quad, P;
          xx[x] = t;
          value_mode(xx, dq, lin, quad, P);
          double r = 0.0;
          for (int j = 0; j < n; ++j)
            r += P[i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i] * w1[c * n + j];
          return r;
        };
        EXPECT_NEAR(S[c * 18 * n + x * n + i], test::central_difference(Pv, kDimer[x], 1e-3), 1e-8);
      }
  }
}

TEST(Mm0Eem, ChargesSumToTheTotalCharge) {
  const auto p = params(kAllTerms);
  const double field[3] = {0.01, 0.02, -0.01};
  for (int charge : {0, 1, -2}) {
    std::vector<double> q(6), o(6);
    mm0_model_call c = call_of(p.get(), kDimerZ, kDimer.data(), charge);
    c.field = field;
    c.klist = kDimerList;
    c.kmult = kDimerMult;
    c.K = 2;
    mm0_eem_charges(q.data(), o.data(), c);
    double sq = 0.0, so = 0.0;
    for (int i = 0; i < 6; ++i) {
      sq += q[i];
      so += o[i];
    }
    EXPECT_NEAR(sq, charge, 1e-12);
    // The multipliers move no charge in or out either.
    EXPECT_NEAR(so, charge, 1e-12);
  }
}

// One H atom: q = Q, no pair or Coulomb terms, a single site without
// partners. E = e - P(q0) + P(Q) + Q r.F - (3/2) p(Q) |F|^2 with the charge
// energy P(q) = uq q + vq q^2/2 + exp(-avq q^2)(v4q q + v3q) q^3 and the
// dipole polarisability p(q) = (h11/3)(1 - q/cq) (linear form); the field
// Hessian is -3 p(Q) and the dipole Q r - 3 p(Q) F.
TEST(Mm0Eem, OneAtomClosedForms) {
  const auto p = params(kAllTerms);
  const std::vector<int> z = {1};
  const std::vector<double> x = {0.3, -0.2, 0.5};
  const double F[3] = {0.01, -0.02, 0.015};
  const double e = -0.5, q0 = 0.2, uq = -0.10, vq = 1.6, v3q = 0.02, v4q = 0.03, avq = 0.5,
               h11 = 0.8, cq = 1.8;
  auto P = [&](double q) {
    return uq * q + 0.5 * vq * q * q + std::exp(-avq * q * q) * (v4q * q + v3q) * q * q * q;
  };
  for (int Q : {0, 1, -1}) {
    const result r = evaluate(p.get(), z, x, F, Q);
    const double pol = h11 / 3.0 * (1.0 - Q / cq);
    const double F2 = F[0] * F[0] + F[1] * F[1] + F[2] * F[2];
    const double rF = x[0] * F[0] + x[1] * F[1] + x[2] * F[2];
    EXPECT_NEAR(r.E, e - P(q0) + P(Q) + Q * rF - 1.5 * pol * F2, 1e-12) << Q;
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.dipole[k], Q * x[k] - 3.0 * pol * F[k], 1e-12);
    const double expect[6] = {-3 * pol, 0, -3 * pol, 0, 0, -3 * pol};
    for (int k = 0; k < 6; ++k) EXPECT_NEAR(r.pol[k], expect[k], 1e-12);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(r.g[k], Q * F[k], 1e-12);
    std::vector<double> q(1), o(1);
    mm0_model_call c = call_of(p.get(), z, x.data(), Q);
    mm0_eem_charges(q.data(), o.data(), c);
    EXPECT_EQ(q[0], Q);
  }
}

// Solves M y = b by Gaussian elimination with pivoting (M full, n x n).
std::vector<double> solve(std::vector<double> M, std::vector<double> b) {
  const int n = static_cast<int>(b.size());
  for (int k = 0; k < n; ++k) {
    int piv = k;
    for (int i = k + 1; i < n; ++i)
      if (std::fabs(M[i * n + k]) > std::fabs(M[piv * n + k])) piv = i;
    for (int j = 0; j < n; ++j) std::swap(M[k * n + j], M[piv * n + j]);
    std::swap(b[k], b[piv]);
    for (int i = k + 1; i < n; ++i) {
      const double f = M[i * n + k] / M[k * n + k];
      for (int j = k; j < n; ++j) M[i * n + j] -= f * M[k * n + j];
      b[i] -= f * b[k];
    }
  }
  std::vector<double> y(n);
  for (int i = n - 1; i >= 0; --i) {
    double t = b[i];
    for (int j = i + 1; j < n; ++j) t -= M[i * n + j] * y[j];
    y[i] = t / M[i * n + i];
  }
  return y;
}

// The pure charge model (no higher-order, pair or induction terms, so the
// charge Hessian is V) with every pair beyond its cut-off: V_ij = 1/r_ij,
// V_ii = vq. The field Hessian is -X A X^T with A = V^-1 - V^-1 1 1^T
// V^-1 / (1^T V^-1 1), the charges are -A chi + V^-1 1 Q / (1^T V^-1 1).
TEST(Mm0Eem, PureChargeModelFieldHessianIsTheConstrainedResponse) {
  const auto p = params("model eq 0 nv 3\ntype\n O = @8\n H = @1\n"
                        "atom { e uq vq a0 r0 }\n O -75.0 0.30 1.1 1.8 0.5\n"
                        " H -0.5 -0.10 0.9 1.2 0.5\n");
  const int n = 6;
  const double field[3] = {0.003, 0.001, -0.002};
  const result r = evaluate(p.get(), kDimerZ, kDimer, field, 1);
  std::vector<double> V(n * n);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < n; ++j) {
      if (i == j) {
        V[i * n + j] = kDimerZ[i] == 8 ? 1.1 : 0.9;
        continue;
      }
      double d2 = 0.0;
      for (int k = 0; k < 3; ++k) d2 += std::pow(kDimer[3 * i + k] - kDimer[3 * j + k], 2);
      V[i * n + j] = 1.0 / std::sqrt(d2);
    }
  const std::vector<double> v1 = solve(V, std::vector<double>(n, 1.0));
  double s1 = 0.0;
  for (double v : v1) s1 += v;
  std::vector<std::vector<double>> VX(3);
  for (int k = 0; k < 3; ++k) {
    std::vector<double> xk(n);
    for (int i = 0; i < n; ++i) xk[i] = kDimer[3 * i + k];
    VX[k] = solve(V, xk);
  }
  for (int k = 0; k < 3; ++k)
    for (int l = 0; l <= k; ++l) {
      double xax = 0.0, xa1 = 0.0, ya1 = 0.0;
      for (int i = 0; i < n; ++i) {
        xax += kDimer[3 * i + k] * VX[l][i];
        xa1 += kDimer[3 * i + k] * v1[i];
        ya1 += kDimer[3 * i + l] * v1[i];
      }
      EXPECT_NEAR(r.pol[k * (k + 1) / 2 + l], -(xax - xa1 * ya1 / s1), 1e-10) << k << l;
    }
  // And the charges of the same evaluation.
  std::vector<double> chi(n), q(n), o(n);
  for (int i = 0; i < n; ++i) {
    chi[i] = (kDimerZ[i] == 8 ? 0.30 : -0.10);
    for (int k = 0; k < 3; ++k) chi[i] += kDimer[3 * i + k] * field[k];
  }
  const std::vector<double> vchi = solve(V, chi);
  double sc = 0.0;
  for (int i = 0; i < n; ++i) sc += vchi[i];
  mm0_model_call c = call_of(p.get(), kDimerZ, kDimer.data(), 1);
  c.field = field;
  mm0_eem_charges(q.data(), o.data(), c);
  for (int i = 0; i < n; ++i) {
    EXPECT_NEAR(q[i], -vchi[i] + v1[i] * (1.0 + sc) / s1, 1e-12);
    // Stationary charges: the multipliers vanish.
    EXPECT_NEAR(o[i], q[i], 1e-12);
  }
}

// Without any coupling between the atoms (a0 = 0 makes every Coulomb
// element 0) and linear coefficients -vq q0, each atom keeps its reference
// charge when they add up to the total charge.
TEST(Mm0Eem, UncoupledAtomsKeepTheirReferenceCharges) {
  const auto p = params("model eq 0 nv 3\ntype\n O = @8\n H = @1\n"
                        "atom { e q0 uq vq a0 r0 }\n O -75.0 -0.5 0.55 1.1 0 3.6\n"
                        " H -0.5 0.25 -0.225 0.9 0 2.4\n");
  std::vector<double> q(6), o(6);
  mm0_eem_charges(q.data(), o.data(), call_of(p.get(), kDimerZ, kDimer.data(), 0));
  for (int i = 0; i < 6; ++i) EXPECT_NEAR(q[i], kDimerZ[i] == 8 ? -0.5 : 0.25, 1e-12) << i;
  // The energy is then the sum of the atom energies e.
  const result r = evaluate(p.get(), kDimerZ, kDimer, nullptr, 0, true);
  EXPECT_NEAR(r.E, 2 * -75.0 + 4 * -0.5, 1e-10);
  // The jobs' dispatch refuses such a set: without the Coulomb terms two
  // molecules far apart would not have twice one molecule's energy.
  const test::ChildResult d = test::run_in_child([&] { evaluate(p.get(), kDimerZ, kDimer, nullptr, 0); });
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.out.find("group '$mm0data', record 'atom O', field 'a0': read 0 (atom 1), expected a finite number"
                       " above 0: MM0 model 0 damps the Coulomb terms"),
            std::string::npos)
      << d.out;
}

TEST(Mm0Eem, InvariantUnderRotationAndAtomOrder) {
  const auto p = params(kAllTerms);
  const result r = evaluate(p.get(), kDimerZ, kDimer, nullptr, 0);
  // A rotation about an oblique axis (Rodrigues).
  const double axis[3] = {1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0), 1.0 / std::sqrt(3.0)};
  const double t = 0.7, ct = std::cos(t), st = std::sin(t);
  auto rotate = [&](const double* v, double* out) {
    const double dot = axis[0] * v[0] + axis[1] * v[1] + axis[2] * v[2];
    const double cr[3] = {axis[1] * v[2] - axis[2] * v[1], axis[2] * v[0] - axis[0] * v[2],
                          axis[0] * v[1] - axis[1] * v[0]};
    for (int k = 0; k < 3; ++k) out[k] = v[k] * ct + cr[k] * st + axis[k] * dot * (1 - ct);
  };
  std::vector<double> xr(18);
  for (int i = 0; i < 6; ++i) rotate(&kDimer[3 * i], &xr[3 * i]);
  const result rr = evaluate(p.get(), kDimerZ, xr, nullptr, 0);
  EXPECT_NEAR(rr.E, r.E, 1e-10);
  for (int i = 0; i < 6; ++i) {
    double g[3];
    rotate(&r.g[3 * i], g);
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rr.g[3 * i + k], g[k], 1e-9);
  }
  double d[3];
  rotate(r.dipole, d);
  for (int k = 0; k < 3; ++k) EXPECT_NEAR(rr.dipole[k], d[k], 1e-9);
  // The molecules swapped and the atoms of each reversed.
  const int order[6] = {5, 4, 3, 2, 1, 0};
  std::vector<int> zp(6);
  std::vector<double> xp(18);
  for (int i = 0; i < 6; ++i) {
    zp[i] = kDimerZ[order[i]];
    for (int k = 0; k < 3; ++k) xp[3 * i + k] = kDimer[3 * order[i] + k];
  }
  const result rp = evaluate(p.get(), zp, xp, nullptr, 0);
  EXPECT_NEAR(rp.E, r.E, 1e-10);
  for (int i = 0; i < 6; ++i)
    for (int k = 0; k < 3; ++k) EXPECT_NEAR(rp.g[3 * i + k], r.g[3 * order[i] + k], 1e-9);
  // Translation: the gradient sums to zero without a field.
  for (int k = 0; k < 3; ++k) {
    double s = 0.0;
    for (int i = 0; i < 6; ++i) s += r.g[3 * i + k];
    EXPECT_NEAR(s, 0.0, 1e-10);
  }
}

TEST(Mm0Eem, SingularOrIndefiniteHardnessMatrixStopsWithAMessage) {
  const auto p = params("model eq 0\ntype\n H = @1\natom { uq vq } H 0.1 0\n");
  const test::ChildResult r = test::run_in_child([&] {
    const std::vector<int> z = {1};
    const std::vector<double> x = {0.0, 0.0, 0.0};
    evaluate(p.get(), z, x, nullptr, 0, true);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("charge equilibration: the hardness and Coulomb matrix is singular"),
            std::string::npos)
      << r.out;
  // A negative hardness: the energy is defined (|lambda| in the inverse),
  // its derivatives are not.
  const auto m = params("model eq 0\ntype\n H = @1\natom { uq vq } H 0.3 -0.5\n");
  const std::vector<int> z = {1};
  const std::vector<double> x = {0.0, 0.0, 0.0};
  double E = 0.0;
  mm0_model_call c = call_of(m.get(), z, x.data(), 1);
  c.energy = &E;
  mm0_model_eem(c);
  EXPECT_NEAR(E, 0.3 - 0.25, 1e-14);
  const test::ChildResult d = test::run_in_child([&] { evaluate(m.get(), z, x, nullptr, 1, true); });
  EXPECT_EQ(d.status, 1);
  EXPECT_NE(d.out.find("derivatives need a positive definite"), std::string::npos) << d.out;
}

} // namespace
} // namespace talvero::mm0_qeq_multipoles_test
