// Three-centre coupling energy: s functions against the product of three
// radial terms, larger shells against the triple sum over the element
// blocks, invariance under a rotation of the triple, zero weights, orders
// other than 0, and the stop for shells above 3.
#include "models/qm_large/qm_terms_coupling.hpp"
#include "models/qm_kernels/qm_radial.hpp"
#include "models/qm_kernels/qm_two_centre.hpp"

#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace qm_terms_coupling_test {

using Vec = std::vector<double>;

// Plain records of a two-centre block (shell pairs, min(l1, l2) + 1 each).
std::vector<qm_radial_rec> records(int la, int lb, double shift) {
  std::vector<qm_radial_rec> r;
  for (int l2 = 0; l2 <= lb; ++l2)
    for (int l1 = 0; l1 <= la; ++l1)
      for (int k = 0; k <= std::min(l1, l2); ++k) {
        // The running record number makes the coefficients of every record different, so records
        // read in the wrong order change the result. For la = lb = 1 the loops yield 1 + 1 + 1 + 2
        // = 5 records.
        const double t = shift + 0.07 * static_cast<double>(r.size());
        r.push_back({{0.9 + 0.1 * t, 0.5 - 0.2 * t, 0.1 * t, -0.02, 0.0}, 0, 0});
      }
  return r;
}

Vec block(const double* pa, const double* pb, const std::vector<qm_radial_rec>& rec, double rc, int la, int lb) {
  Vec out(static_cast<std::size_t>((la + 1) * (la + 1) * (lb + 1) * (lb + 1)));
  qm_two_centre_args t;
  t.out = out.data();
  t.pos_a = pa;
  t.pos_b = pb;
  t.radial = rec.data();
  t.rc = rc;
  t.la = la;
  t.lb = lb;
  qm_two_centre_element(t);
  return out;
}

// The records of ma and mb are built with the shells of m first, matching the blocks that the
// triple sum below requests with m as the first centre.
struct Triple {
  Vec a = {0.2, -0.1, 0.3}, b = {1.4, 0.9, -0.2}, m = {-0.6, 1.1, 0.8};
  int la, lb, lm;
  std::vector<qm_radial_rec> ma, mb, ab;
  Vec w;
  double rc_ab = 6.0, rc_ma = 5.5, rc_mb = 7.0;
  Triple(int la_, int lb_, int lm_) : la(la_), lb(lb_), lm(lm_) {
    ma = records(lm, la, 0.1);
    mb = records(lm, lb, 0.5);
    ab = records(la, lb, 0.9);
    // There is one weight per shell of m, and the sign changes along the way: 0.8, 0.25, -0.3,
    // -0.85.
    for (int l = 0; l <= lm; ++l) w.push_back(0.8 - 0.55 * l);
  }
  // The start value is placed in the result before the call, which lets a test tell an overwritten
  // result from an untouched one.
  double energy(int order = 0, double start = 0.0) const {
    double e = start;
    qm_three_centre_coupling(&e, a.data(), b.data(), m.data(), ma.data(), mb.data(), ab.data(), rc_ab, rc_ma, rc_mb,
                             w.data(), la, lb, lm, order);
    return e;
  }
};

double distance(const Vec& x, const Vec& y) {
  return std::sqrt(std::pow(x[0] - y[0], 2) + std::pow(x[1] - y[1], 2) + std::pow(x[2] - y[2], 2));
}

TEST(QmTermsCoupling, SFunctionsGiveTheProductOfRadialTerms) {
  const Triple t(0, 0, 0);
  auto f = [](const qm_radial_rec& r, double d, double rc) {
    double v = 0;
    qm_pair_radial_term(&v, nullptr, nullptr, r, 1.0, 1.0, d, rc);
    return v;
  };
  const double want = t.w[0] * f(t.ab[0], distance(t.a, t.b), t.rc_ab) * f(t.ma[0], distance(t.m, t.a), t.rc_ma) *
                      f(t.mb[0], distance(t.m, t.b), t.rc_mb);
  EXPECT_NEAR(t.energy(), want, 1e-15);
  // The lower bound keeps the comparison meaningful: with a tolerance of 1e-15, two vanishing
  // values would agree as well.
  EXPECT_GT(std::fabs(want), 1e-5);
}

TEST(QmTermsCoupling, TripleSumRotationZeroWeightsAndOrders) {
  // The second case reaches shell 3, the highest allowed, and has a lone s function on b; its
  // blocks have 9, 1 and 16 functions on a, b and m.
  const int shells[][3] = {{1, 2, 1}, {2, 0, 3}};
  for (const auto& s : shells) {
    Triple t(s[0], s[1], s[2]);
    const int na = (t.la + 1) * (t.la + 1), nb = (t.lb + 1) * (t.lb + 1), nm = (t.lm + 1) * (t.lm + 1);
    const Vec sab = block(t.a.data(), t.b.data(), t.ab, t.rc_ab, t.la, t.lb);
    const Vec sma = block(t.m.data(), t.a.data(), t.ma, t.rc_ma, t.lm, t.la);
    const Vec smb = block(t.m.data(), t.b.data(), t.mb, t.rc_mb, t.lm, t.lb);
    double want = 0;
    // The index c runs on across the shells of m while the weight changes only with l, so shell 1
    // covers c = 1 to 3 and shell 2 covers 4 to 8. In each block the function of the first centre
    // varies fastest.
    for (int a = 0; a < na; ++a)
      for (int b = 0; b < nb; ++b)
        for (int l = 0, c = 0; l <= t.lm; ++l)
          for (int k = 0; k < 2 * l + 1; ++k, ++c)
            want += sab[static_cast<std::size_t>(a + na * b)] * t.w[static_cast<std::size_t>(l)] *
                    sma[static_cast<std::size_t>(c + nm * a)] * smb[static_cast<std::size_t>(c + nm * b)];
    const double e = t.energy();
    EXPECT_NEAR(e, want, 1e-13 * (1 + std::fabs(want))) << s[0] << s[1] << s[2];
    EXPECT_GT(std::fabs(e), 1e-4);
    // A rotation of the whole triple leaves the energy unchanged.
    const double ax[3] = {2.0 / 3, -1.0 / 3, 2.0 / 3}, co = std::cos(0.9), si = std::sin(0.9);
    Triple r = t;
    for (Vec* p : {&r.a, &r.b, &r.m}) {
      const Vec x = *p;
      const double d = ax[0] * x[0] + ax[1] * x[1] + ax[2] * x[2];
      const double c[3] = {ax[1] * x[2] - ax[2] * x[1], ax[2] * x[0] - ax[0] * x[2], ax[0] * x[1] - ax[1] * x[0]};
      // This is the Rodrigues formula with the unit axis ax, where c is the cross product of ax
      // and x and d their dot product. All three centres turn about the origin by 0.9 radians, so
      // distances and angles within the triple are kept.
      for (int k = 0; k < 3; ++k) (*p)[static_cast<std::size_t>(k)] = co * x[static_cast<std::size_t>(k)] + si * c[k] + (1 - co) * d * ax[k];
    }
    EXPECT_NEAR(r.energy(), e, 1e-12);
    // Zero weights give 0; orders other than 0 leave the value alone.
    Triple z = t;
    for (double& w : z.w) w = 0.0;
    // Starting from 5.0, an exact 0.0 shows that order 0 replaces the old value instead of adding
    // to it.
    EXPECT_EQ(z.energy(0, 5.0), 0.0);
    EXPECT_EQ(t.energy(1, 5.0), 5.0);
    EXPECT_EQ(t.energy(-1, 5.0), 5.0);
  }
}

TEST(QmTermsCoupling, ShellsAboveThreeStop) {
  test::init_runtime();
  const Triple t(1, 1, 1);
  const test::ChildResult r = test::run_in_child([&] {
    double e = 0;
    // The records of t cover shells up to 1 only, so the test relies on the range check for lb = 4
    // coming before any record is read.
    qm_three_centre_coupling(&e, t.a.data(), t.b.data(), t.m.data(), t.ma.data(), t.mb.data(), t.ab.data(), 1, 1, 1,
                             t.w.data(), 1, 4, 1, 0);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("QM model: shell maximum 4 of a coupling triple is outside 0..3"), std::string::npos) << r.out;
}

} // namespace qm_terms_coupling_test
} // namespace talvero
