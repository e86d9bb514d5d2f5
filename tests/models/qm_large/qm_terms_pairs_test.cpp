// The -1/r^6 pair terms against their closed form and central differences
// (potential as the coefficient derivative, gradient as the nuclear one),
// list conventions (self entries skipped, pairs listed twice count twice),
// the "una"/"unb" per-atom values with their ordered pair records, and the
// stops for bad lists and missing parameters.
#include "models/qm_large/qm_terms_pairs.hpp"
#include "models/qm_kernels/qm_radial.hpp"

#include "finite_difference.hpp"
#include "qm_sections.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_terms_pairs_test {

using Vec = std::vector<double>;

const Vec POS = {0.1, -0.2, 0.3, 1.9, 0.4, -0.5, -0.7, 1.6, 0.9, 0.8, -1.4, 2.2};
const Vec COEF = {0.7, -1.3, 0.45, 2.1};

// E6 over the listed pairs, written out: sum -c_i c_k / r^6.
double e6(const Vec& pos, const Vec& c, const std::vector<int>& col, const std::vector<int>& rowptr) {
  double e = 0;
  for (std::size_t i = 0; i + 1 < rowptr.size(); ++i)
    for (int p = rowptr[i]; p < rowptr[i + 1]; ++p) {
      const auto k = static_cast<std::size_t>(col[static_cast<std::size_t>(p)]);
      if (k == i) continue;
      double r2 = 0;
      for (int x = 0; x < 3; ++x) r2 += std::pow(pos[3 * i + x] - pos[3 * k + x], 2);
      e -= c[i] * c[k] / (r2 * r2 * r2);
    }
  return e;
}

// Every pair once (k < i), with self entries mixed in.
const std::vector<int> ONCE_COL = {0, 0, 1, 0, 2, 1, 0, 1, 3, 2};
const std::vector<int> ONCE_ROW = {0, 1, 3, 6, 10};

const char* const UNB_LINES = R"(una 1 0.31 -0.22
una 6 0.52 0.47
aunb 1 0.8 1.2
aunb 6 1.1 0.9
unb 1 1 a 0.4 0 0 1.3
unb 1 6 b* 0.35 0 0 1.1 0.2
unb 6 1 a* -0.25 0 0 0.9
unb 6 6 b 0.3 0 0 1.2 0.1
$end)";

class QmTermsPairs : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(); }
};

TEST_F(QmTermsPairs, InverseSixthPowerAndItsGradient) {
  const double a[3] = {0.3, -1.1, 0.4}, b[3] = {1.5, 0.2, -0.6};
  double v = 0, g[3];
  oos_pair_inv_r6(&v, a, b);
  const double r2 = 1.2 * 1.2 + 1.3 * 1.3 + 1.0 * 1.0;
  EXPECT_NEAR(v, -1.0 / (r2 * r2 * r2), 1e-15);
  oos_pair_inv_r6_grad(g, a, b);
  for (int x = 0; x < 3; ++x) {
    const double fd = test::central_difference(
        [&](double t) {
          double p[3] = {a[0], a[1], a[2]}, w = 0;
          p[x] = t;
          oos_pair_inv_r6(&w, p, b);
          return w;
        },
        a[x], 1e-4);
    EXPECT_NEAR(g[x], fd, 1e-10) << x;
  }
}

TEST_F(QmTermsPairs, PotentialIsTheCoefficientDerivative) {
  Vec out(4, 0.5);
  oos_pair_r6_potential(out.data(), COEF.data(), POS.data(), ONCE_COL.data(), ONCE_ROW.data(), 4);
  for (std::size_t i = 0; i < 4; ++i) {
    const double fd = test::central_difference(
        [&](double t) {
          Vec c = COEF;
          c[i] = t;
          return e6(POS, c, ONCE_COL, ONCE_ROW);
        },
        COEF[i], 1e-3);
    EXPECT_NEAR(out[i] - 0.5, fd, 1e-10) << i;  // adds into out
  }
  // Each pair listed in both directions counts twice; E6 is bilinear, so
  // c . potential = 2 E6 for the list holding each pair once.
  double dot = 0;
  for (std::size_t i = 0; i < 4; ++i) dot += COEF[i] * (out[i] - 0.5);
  EXPECT_NEAR(dot, 2 * e6(POS, COEF, ONCE_COL, ONCE_ROW), 1e-12);
  const std::vector<int> both_col = {1, 2, 3, 0, 2, 3, 0, 1, 3, 0, 1, 2}, both_row = {0, 3, 6, 9, 12};
  Vec twice(4, 0.0);
  oos_pair_r6_potential(twice.data(), COEF.data(), POS.data(), both_col.data(), both_row.data(), 4);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_NEAR(twice[i], 2 * (out[i] - 0.5), 1e-12) << i;
}

TEST_F(QmTermsPairs, GradientAgainstCentralDifferences) {
  Vec g(12, 0.0);
  oos_pair_r6_gradient(g.data(), COEF.data(), POS.data(), ONCE_COL.data(), ONCE_ROW.data(), 4);
  double sum[3] = {0, 0, 0};
  for (std::size_t i = 0; i < 12; ++i) sum[i % 3] += g[i];
  for (double s : sum) EXPECT_NEAR(s, 0.0, 1e-13);
  for (std::size_t i : {0u, 4u, 8u, 11u}) {
    const double fd = test::central_difference(
        [&](double t) {
          Vec x = POS;
          x[i] = t;
          return e6(x, COEF, ONCE_COL, ONCE_ROW);
        },
        POS[i], 1e-4);
    EXPECT_NEAR(g[i], fd, 1e-9) << i;
  }
  // Closed form of one pair: grad_0 = c0 c1 6 (x1 - x0) / r^8 ... with the sign of the term.
  const std::vector<int> col = {1}, row = {0, 1, 1};
  Vec g2(6, 0.0);
  const Vec c2 = {1.5, -0.4};
  oos_pair_r6_gradient(g2.data(), c2.data(), POS.data(), col.data(), row.data(), 2);
  const double d[3] = {POS[3] - POS[0], POS[4] - POS[1], POS[5] - POS[2]};
  const double r2 = d[0] * d[0] + d[1] * d[1] + d[2] * d[2];
  for (int x = 0; x < 3; ++x) {
    EXPECT_NEAR(g2[static_cast<std::size_t>(3 + x)], c2[0] * c2[1] * 6 * d[x] / std::pow(r2, 4), 1e-13);
    EXPECT_NEAR(g2[static_cast<std::size_t>(x)], -g2[static_cast<std::size_t>(3 + x)], 1e-15);
  }
}

TEST_F(QmTermsPairs, UnaValuesAndOrderedUnbRecords) {
  const qmdata_rec* q = test::qm_section_set(test::qm_section_with("$end", UNB_LINES));
  const std::vector<int> z = {6, 1, 1};
  const Vec pos = {0, 0, 0, 1.1, 0.8, -0.3, -1.4, 0.6, 1.7};
  Vec ua(3), va(3), u(3), v(3);
  oos_qm_atom_una_params(ua.data(), va.data(), z.data(), q, 3);
  EXPECT_EQ(ua, (Vec{0.52, 0.31, 0.31}));
  EXPECT_EQ(va, (Vec{0.47, -0.22, -0.22}));
  oos_qm_atom_u_v_terms(u.data(), v.data(), pos.data(), z.data(), q, 3);
  EXPECT_EQ(v, va);
  // The pair terms written out: the marked records take the harmonic mean
  // of the "aunb" s values (text: c then s) and the product of the c values.
  const double sH = 1.2, cH = 0.8, sC = 0.9, cC = 1.1, rc_hc = 2.2 + 2.8, rc_hh = 4.4;
  auto term = [&](const qm_radial_rec& rec, double scale, double pref, int i, int j, double rc) {
    double f[3] = {0, 0, 0}, r = 0;
    for (int x = 0; x < 3; ++x) r += std::pow(pos[static_cast<std::size_t>(3 * i + x)] - pos[static_cast<std::size_t>(3 * j + x)], 2);
    qm_saturated_radial_term(f, rec, 0, scale, pref, std::sqrt(r), rc);
    return f[0];
  };
  const qm_radial_rec hh = {{1.3, 0.4, 0, 0, 0}, 0, 0}, hc = {{1.1, 0.35, 0, 0, 0.2}, 1, 1};
  const qm_radial_rec ch = {{0.9, -0.25, 0, 0, 0}, 0, 1};
  const double mean = 2 * sH * sC / (sH + sC);
  const double want_c = 0.52 + term(ch, mean, cC * cH, 0, 1, rc_hc) + term(ch, mean, cC * cH, 0, 2, rc_hc);
  const double want_h1 = 0.31 + term(hc, mean, cH * cC, 1, 0, rc_hc) + term(hh, 1, 1, 1, 2, rc_hh);
  EXPECT_NEAR(u[0], want_c, 1e-14);
  EXPECT_NEAR(u[1], want_h1, 1e-14);
  EXPECT_GT(std::fabs(u[1] - 0.31), 1e-3);
  // The (H, C) and (C, H) records differ: their terms for one pair do too.
  EXPECT_GT(std::fabs(term(hc, mean, cH * cC, 1, 0, rc_hc) - term(ch, mean, cC * cH, 0, 1, rc_hc)), 1e-3);
}

TEST_F(QmTermsPairs, BadListsAndMissingParametersStop) {
  const qmdata_rec* q = test::qm_section_set(test::qm_section_with("$end", UNB_LINES));
  struct Case { const char* what; std::function<void()> run; const char* message; };
  const std::vector<int> bad_col = {4}, row = {0, 1, 1}, same_col = {1};
  const Vec same = {0.2, 0.3, 0.4, 0.2, 0.3, 0.4}, c = {1, 1};
  const std::vector<int> z = {1, 7};
  Vec out(6, 0.0);
  const std::vector<Case> cases = {
      {"neighbour", [&] { oos_pair_r6_potential(out.data(), c.data(), same.data(), bad_col.data(), row.data(), 2); },
       "QM model: neighbour 5 of atom 1 is not an atom (1..2)"},
      {"coincident", [&] { oos_pair_r6_gradient(out.data(), c.data(), same.data(), same_col.data(), row.data(), 2); },
       "QM model: atoms 1 and 2 are at the same position"},
      {"element", [&] { oos_qm_atom_una_params(out.data(), out.data() + 2, z.data(), q, 2); },
       "QM model: element 7 of atom 2 has no parameters in \"qmdata\""},
      {"element u v", [&] { oos_qm_atom_u_v_terms(out.data(), out.data() + 2, POS.data(), z.data(), q, 2); },
       "QM model: element 7 of atom 2 has no parameters in \"qmdata\""},
  };
  for (const Case& k : cases) {
    const test::ChildResult r = test::run_in_child(k.run);
    EXPECT_EQ(r.status, 1) << k.what;
    EXPECT_NE(r.out.find(k.message), std::string::npos) << k.what << ": " << r.out;
  }
}

} // namespace qm_terms_pairs_test
} // namespace talvero
