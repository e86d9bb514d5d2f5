// The tree multipole Coulomb sum: expansion arithmetic against direct
// evaluation, the tree layout, and the self-test's tree sum against a plain
// all-pairs sum.
#include "models/mm0/mm0_tree.hpp"

#include "models/mm0/mm0_tree_diagnostics.hpp"

#include "models/mm0/mm0_tensors.hpp"
#include "numeric/kernels/cartesian_powers.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <sstream>
#include <string>
#include <vector>

namespace talvero::mm0_tree_test {
namespace {

// The exponents of component k sit at t[3k], t[3k + 1] and t[3k + 2], in the order
// spf_cart_powers_list writes them. The expansion calls below get this table beside their
// coefficients, so it must reach at least the order passed to the call.
std::vector<int> triples_of(int L) {
  std::vector<int> t(3 * mm0_cart_count(L));
  spf_cart_powers_list(t.data(), L);
  return t;
}

// Points in a box of the given edges about c, with charges in [lo, hi].
void cloud(std::vector<double>& x, std::vector<double>& q, int n, const double* c,
           const double* edge, double lo, double hi, unsigned seed) {
  // The fixed seed gives the same cloud on every run. Each point draws three coordinates and then
  // its charge from one generator, so another draw order would change the cloud.
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> u(-0.5, 0.5), w(lo, hi);
  for (int i = 0; i < n; ++i) {
    // Coordinates stay within half an edge of c. Points are appended, so x and q must come in
    // empty to hold exactly n points.
    for (int k = 0; k < 3; ++k) x.push_back(c[k] + edge[k] * u(rng));
    q.push_back(w(rng));
  }
}

// Reference sum over pairs j < i. With g non-null it also gives dE/dx, equal and opposite for the
// two points of a pair: two unit charges 2 apart give E = 0.5 and gradient entries -0.25 and
// +0.25. Coincident points would divide by zero.
double direct(const std::vector<double>& x, const std::vector<double>& q, std::vector<double>* g) {
  const int n = static_cast<int>(q.size());
  double E = 0.0;
  if (g) g->assign(3 * n, 0.0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      double d[3], r2 = 0.0;
      for (int k = 0; k < 3; ++k) {
        d[k] = x[3 * i + k] - x[3 * j + k];
        r2 += d[k] * d[k];
      }
      const double r = std::sqrt(r2), e = q[i] * q[j] / r;
      E += e;
      if (g)
        for (int k = 0; k < 3; ++k) {
          (*g)[3 * i + k] -= e * d[k] / r2;
          (*g)[3 * j + k] += e * d[k] / r2;
        }
    }
  return E;
}

TEST(Mm0Tree, MomentTranslationsAndPackingHelpers) {
  const int L = 6, nc = mm0_cart_count(L);
  const std::vector<int> t = triples_of(L);
  std::vector<double> x, q;
  const double c[3] = {0.2, -0.1, 0.3}, e[3] = {1.0, 1.5, 0.8};
  cloud(x, q, 7, c, e, -1.0, 1.0, 3);
  // Order 0: the total charge, unchanged by a translation.
  double M0 = 0.0;
  mm0_cartesian_moments(&M0, t.data(), q.data(), x.data(), c, 0, 7);
  EXPECT_NEAR(M0, q[0] + q[1] + q[2] + q[3] + q[4] + q[5] + q[6], 1e-14);
  // Moments about c moved to c' equal the moments taken about c'.
  std::vector<double> M(nc), Mp(nc);
  // For moments the shift is old centre minus new centre, here (-0.9, -0.5, 1.0), because r - cp =
  // (r - c) + delta.
  const double cp[3] = {1.1, 0.4, -0.7}, delta[3] = {c[0] - cp[0], c[1] - cp[1], c[2] - cp[2]};
  mm0_cartesian_moments(M.data(), t.data(), q.data(), x.data(), c, L, 7);
  mm0_cartesian_moments(Mp.data(), t.data(), q.data(), x.data(), cp, L, 7);
  std::vector<double> moved = M;
  mm0_translate_expansion(moved.data(), delta, t.data(), L, 1);
  for (int k = 0; k < nc; ++k) EXPECT_NEAR(moved[k], Mp[k], 1e-12) << k;
  // Moving back loses nothing: a moment of some degree depends only on moments of the same or
  // lower degree, so cutting the expansion at L leaves the translation exact up to rounding.
  const double back[3] = {-delta[0], -delta[1], -delta[2]};
  mm0_translate_expansion(moved.data(), back, t.data(), L, 1);
  for (int k = 0; k < nc; ++k) EXPECT_NEAR(moved[k], M[k], 1e-12) << k;
  // A local expansion of degree L (a polynomial) keeps its values when moved.
  std::vector<double> local(nc);
  // These values are all nonzero, so every term of the polynomial takes part in the comparison.
  for (int k = 0; k < nc; ++k) local[k] = std::sin(1.0 + k);
  auto value = [&](const std::vector<double>& coef, const double* centre, const double* r) {
    // phi(r) from the gradient routine's power table would be circular:
    // evaluate the polynomial term by term.
    double s = 0.0;
    for (int k = 0; k < nc; ++k) {
      double term = coef[k];
      for (int a = 0; a < 3; ++a) {
        const int p = t[3 * k + a];
        // tgamma(p + 1) is p!, so the triple (2, 1, 0) contributes coef * dx^2 / 2 * dy. This
        // fixes the convention the local coefficients follow: the factorials are not part of them.
        term *= std::pow(r[a] - centre[a], p) / std::tgamma(p + 1.0);
      }
      s += term;
    }
    return s;
  };
  std::vector<double> shifted = local;
  // A local expansion shifts the other way round, new centre minus old, because r - c = (r - cp) +
  // d2. The last argument of the translation is -1 here and +1 for moments.
  const double d2[3] = {cp[0] - c[0], cp[1] - c[1], cp[2] - c[2]};
  mm0_translate_expansion(shifted.data(), d2, t.data(), L, -1);
  const double r[3] = {0.9, -0.3, 0.5};
  EXPECT_NEAR(value(shifted, cp, r), value(local, c, r), 1e-11);
  // Its gradient at a unit charge is the derivative of the polynomial.
  double grad[3] = {0.0, 0.0, 0.0};
  const double one = 1.0;
  mm0_local_expansion_gradient(grad, local.data(), t.data(), &one, r, c, L, 1);
  for (int a = 0; a < 3; ++a) {
    double rp[3] = {r[0], r[1], r[2]}, rm[3] = {r[0], r[1], r[2]};
    rp[a] += 1e-5;
    rm[a] -= 1e-5;
    // The step of 1e-5 leaves a truncation error of order 1e-10 and a rounding error of order
    // 1e-11, both well under the 1e-8 allowed.
    EXPECT_NEAR(grad[a], (value(local, c, rp) - value(local, c, rm)) / 2e-5, 1e-8) << a;
  }
  // Negating odd degrees twice is the identity; pack then unpack into
  // zeroed arrays keeps even degrees and negates odd ones in both halves.
  std::vector<double> z = M;
  mm0_moments_negate_odd(z.data(), L);
  mm0_moments_negate_odd(z.data(), L);
  // Exact equality is right here, since changing a sign twice involves no rounding.
  for (int k = 0; k < nc; ++k) EXPECT_EQ(z[k], M[k]);
  // Z holds two doubles per component, so two real moment sets travel in one complex array: M
  // comes back in re and Mp in im.
  std::vector<double> Z(2 * nc), re(nc, 0.0), im(nc, 0.0);
  mm0_moments_pack_complex(Z.data(), M.data(), Mp.data(), L);
  mm0_moments_unpack_complex(Z.data(), re.data(), im.data(), L);
  for (int k = 0; k < nc; ++k) {
    const int deg = t[3 * k] + t[3 * k + 1] + t[3 * k + 2];
    // The triple (1, 1, 1) has degree 3 and flips its sign, while (2, 0, 0) has degree 2 and keeps
    // it.
    const double s = deg % 2 ? -1.0 : 1.0;
    EXPECT_EQ(re[k], s * M[k]);
    EXPECT_EQ(im[k], s * Mp[k]);
  }
}

TEST(Mm0Tree, TwoWayTranslationGivesTheInteractionOfTwoClusters) {
  const int p = 12, nc = mm0_cart_count(p);
  const std::vector<int> t = triples_of(p);
  std::vector<double> xa, qa, xb, qb;
  // The centres are about 11.05 apart and each cluster stays within 1.30 of its own centre, so the
  // clusters are well separated and order 12 converges quickly.
  const double ca[3] = {0.0, 0.0, 0.0}, cb[3] = {9.0, 4.0, -5.0}, e[3] = {1.5, 1.5, 1.5};
  cloud(xa, qa, 20, ca, e, -1.0, 1.0, 5);
  cloud(xb, qb, 15, cb, e, -1.0, 1.0, 6);
  std::vector<double> MA(nc), MB(nc), LA(nc, 0.0), LB(nc, 0.0);
  mm0_cartesian_moments(MA.data(), t.data(), qa.data(), xa.data(), ca, p, 20);
  mm0_cartesian_moments(MB.data(), t.data(), qb.data(), xb.data(), cb, p, 15);
  // One call fills both directions: LA is the field of B expanded about ca, LB the field of A
  // expanded about cb.
  mm0_tree_m2l_pair(LA.data(), LB.data(), MA.data(), MB.data(), ca, cb, p);
  double e_ab = 0.0, ea = 0.0, eb = 0.0;
  for (int i = 0; i < 20; ++i)
    for (int j = 0; j < 15; ++j) {
      double r2 = 0.0;
      for (int k = 0; k < 3; ++k) r2 += (xa[3 * i + k] - xb[3 * j + k]) * (xa[3 * i + k] - xb[3 * j + k]);
      e_ab += qa[i] * qb[j] / std::sqrt(r2);
    }
  for (int k = 0; k < nc; ++k) {
    // The plain product is an energy only because the moments already carry the 1/(i! j! k!) that
    // the local coefficients leave out.
    ea += LA[k] * MA[k];
    eb += LB[k] * MB[k];
  }
  // Both contractions describe the same interaction, seen from either cluster, so they share one
  // reference. The absolute term matters when charges of mixed sign nearly cancel in e_ab.
  EXPECT_NEAR(ea, e_ab, 1e-9 * std::fabs(e_ab) + 1e-12);
  EXPECT_NEAR(eb, e_ab, 1e-9 * std::fabs(e_ab) + 1e-12);
  // The local expansion's gradient at A's charges is the force of B on them.
  std::vector<double> g(60, 0.0);
  mm0_local_expansion_gradient(g.data(), LA.data(), t.data(), qa.data(), xa.data(), ca, p, 20);
  std::vector<double> gd(60, 0.0), gb(45, 0.0);
  double e2 = 0.0;
  mm0_coulomb_direct_between(&e2, gd.data(), gb.data(), xa.data(), xb.data(), qa.data(),
                             qb.data(), 20, 15);
  EXPECT_NEAR(e2, e_ab, 1e-13);
  // The gradient gets a wider tolerance than the energy because differentiating the truncated
  // expansion lowers its order by one.
  for (int k = 0; k < 60; ++k) EXPECT_NEAR(g[k], gd[k], 1e-8) << k;
}

TEST(Mm0Tree, LevelsSplitWithTheLargerHalfFirst) {
  EXPECT_EQ(mm0_tree_levels(nullptr, 128, 128), 1);
  EXPECT_EQ(mm0_tree_levels(nullptr, 128, 129), 2);
  // 257 points split into 129 and 128, and 129 is still above the leaf limit of 128, so a third
  // level is needed. A null offset array asks for the count alone.
  EXPECT_EQ(mm0_tree_levels(nullptr, 128, 257), 3);
  // Each level stores one more bound than it has boxes: 2 entries for the root and 3 for its two
  // halves. The result is 0, 129 followed by 0, 65, 129.
  std::vector<int> off(3 + 2);
  const std::string out = test::capture_stdout([&] { mm0_tree_levels(off.data(), 128, 129); });
  EXPECT_EQ(off[0], 0);
  EXPECT_EQ(off[1], 129);
  EXPECT_EQ(off[2], 0);
  EXPECT_EQ(off[3], 65);
  EXPECT_EQ(off[4], 129);
  EXPECT_NE(out.find("p = 1 :"), std::string::npos);
  // Points already along the long axis keep their order.
  std::vector<double> x;
  std::vector<int> label = {0, 1, 2, 3, 4};
  for (int i = 0; i < 5; ++i) x.insert(x.end(), {3.0 * i, 0.1 * (i % 2), 0.0});
  mm0_sort_along_principal_axis(label.data(), x.data(), 5);
  // The sign of a principal axis is arbitrary, so the reversed order is as valid as the forward
  // one. A mixture of the two is not.
  const bool forward = label[0] == 0;
  for (int i = 0; i < 5; ++i) EXPECT_EQ(label[i], forward ? i : 4 - i);
}

struct self_test_case {
  int n;
  double edge[3];
  bool translations; // a long box couples its far ends; a compact one sums all directly
};

TEST(Mm0Tree, SelfTestTreeSumAgainstAllPairs) {
  test::init_runtime(64, 16);
  const self_test_case cases[] = {{100, {8.0, 8.0, 8.0}, false},
                                  {3000, {400.0, 30.0, 20.0}, true},
                                  {12000, {3000.0, 30.0, 20.0}, true},
                                  {4000, {60.0, 60.0, 60.0}, false}};
  for (const self_test_case& c : cases) {
    std::vector<double> x, q;
    const double centre[3] = {1.0, 2.0, 3.0};
    // Charges between 0.1 and 1.0 make every pair energy positive. Nothing cancels in E0, so it
    // can serve as the scale of the relative tolerances below.
    cloud(x, q, c.n, centre, c.edge, 0.1, 1.0, 11);
    std::vector<double> g;
    const double E0 = direct(x, q, &g);
    mm0_tree_test_result r;
    const std::string out =
        test::capture_stdout([&] { r = mm0_n2_fast_coulomb_test(q.data(), x.data(), c.n); });
    // The expected values follow a = 2^(21/(L + 1)): 2^21 = 2097152 for L = 0, 2^7 = 128 for L =
    // 2, 2^3 = 8 for L = 6 and 2^(21/17) = 2.35429 for L = 16.
    EXPECT_NE(out.find(" L=16 a=  2.35429"), std::string::npos) << out.substr(0, 400);
    EXPECT_NE(out.find(" L= 0 a=2097152.00000"), std::string::npos);
    EXPECT_NE(out.find(" L= 2 a=128.00000"), std::string::npos);
    EXPECT_NE(out.find(" L= 6 a=  8.00000"), std::string::npos);
    EXPECT_NE(out.find("dE="), std::string::npos);
    // The cast comes before the product, so the multiplication itself is done in 64 bits.
    const std::int64_t all = static_cast<std::int64_t>(c.n) * (c.n - 1) / 2;
    EXPECT_EQ(r.counts.NNn + r.counts.NNm, all) << c.n;
    EXPECT_NEAR(r.E0, E0, 1e-10 * E0);
    double gn = 0.0;
    for (double v : g) gn += v * v;
    EXPECT_NEAR(r.g, std::sqrt(gn), 1e-10 * std::sqrt(gn));
    if (c.n <= 128) {
      // 100 points fit in one box, so no expansion is involved and the result may differ from the
      // plain sum only by rounding.
      EXPECT_EQ(r.nlev, 1);
      EXPECT_EQ(r.counts.Nm, 0);
      EXPECT_NEAR(r.E, E0, 1e-12 * E0);
    } else {
      EXPECT_EQ(r.counts.Nm > 0, c.translations) << c.n;
      // The translation orders aim at 2^-21 of each coupled interaction.
      EXPECT_LT(std::fabs(r.E - E0), std::ldexp(1.0, -21) * E0) << c.n;
      EXPECT_LT(r.dg, 1e-5 * r.g) << c.n;
    }
  }
}

TEST(Mm0Tree, ErrorSeriesAndInteractionListsCoverEveryPair) {
  // S_L(R) adds C(i + j, i) / R^(i + j + 1) for i and j from 0 to L. L = 0 leaves 1/R, and L = -1
  // is the empty sum.
  EXPECT_NEAR(mm0_tree_error_series(0, 3.5), 1.0 / 3.5, 1e-15);
  EXPECT_EQ(mm0_tree_error_series(-1, 3.5), 0.0);
  // S_1(R) = 1/R + 2/R^2 + 3/R^3 (binomials 1; 1, 1; 2).
  EXPECT_NEAR(mm0_tree_error_series(1, 3.0), 1.0 / 3 + 2.0 / 9 + 2.0 / 27, 1e-15);
  // At R = 4 the whole series sums to 1/(R - 2) = 0.5. All terms are positive, so the partial sums
  // must rise strictly with L and stay below that limit.
  double last = 0.0;
  for (int L = 0; L <= 30; ++L) {
    const double s = mm0_tree_error_series(L, 4.0);
    EXPECT_GT(s, last);
    EXPECT_LT(s, 0.5);
    last = s;
  }
  EXPECT_NEAR(last, 0.5, 1e-6);
  // The near and far lists of a tree cover each point pair once, and their
  // sums give the Coulomb energy.
  const int n = 1500, L = 10;
  std::vector<double> x, q;
  const double c[3] = {0.0, 0.0, 0.0}, e[3] = {120.0, 40.0, 30.0};
  cloud(x, q, n, c, e, -1.0, 1.0, 21);
  const double E0 = direct(x, q, nullptr);
  std::string out;
  // 1500 halves to 750, 375, 188 and 94, which makes 5 levels and 31 boxes. The offsets then need
  // 31 + 5 = 36 entries, one extra bound per level.
  const int nlev = mm0_tree_levels(nullptr, 128, n), nbox = (1 << nlev) - 1;
  std::vector<int> off(nbox + nlev), labels(n);
  std::vector<double> radius(nbox), centre(3 * nbox);
  // The sort reorders positions in place, so it works on a copy and leaves x as it was.
  std::vector<double> sorted = x, sq(n);
  out = test::capture_stdout([&] {
    // The order is fixed: the sort needs the offsets, and the spheres need both the offsets and
    // the sorted points.
    mm0_tree_levels(off.data(), 128, n);
    mm0_tree_sort_points(sorted.data(), labels.data(), off.data(), n, nlev);
    mm0_tree_box_spheres(radius.data(), centre.data(), sorted.data(), off.data(), nlev);
  });
  // Charges must follow their points. Without this step the later sums would pair sorted positions
  // with charges in the input order.
  for (int i = 0; i < n; ++i) sq[i] = q[labels[i]];
  int nn = 0, nf = 0;
  // The first call, with null lists, only counts. The second fills arrays of two ints per pair, so
  // it must get the same 3.0 and the same tree or the sizes would not fit.
  mm0_tree_interaction_lists(3.0, nullptr, nullptr, &nn, &nf, radius.data(), centre.data(),
                             off.data(), nlev);
  EXPECT_GT(nf, 0);
  std::vector<int> near(2 * nn), far(2 * nf);
  mm0_tree_interaction_lists(3.0, near.data(), far.data(), &nn, &nf, radius.data(), centre.data(),
                             off.data(), nlev);
  // Boxes are numbered level by level, level k starting at 2^k - 1, and its offsets start k
  // entries later. Box 4 gives k = 2 and j = 1, so its points run from off[6] to off[7].
  auto count = [&](int box) {
    int k = 0;
    while ((2 << k) - 1 <= box) ++k;
    const int j = box - ((1 << k) - 1);
    const int* lv = off.data() + (1 << k) - 1 + k;
    return static_cast<std::int64_t>(lv[j + 1] - lv[j]);
  };
  std::int64_t pairs = 0;
  for (int k = 0; k < nn; ++k) {
    // Near entries are positions in off and can be used directly, whereas far entries are box
    // numbers and go through count.
    const std::int64_t a = off[near[2 * k] + 1] - off[near[2 * k]];
    const std::int64_t b = off[near[2 * k + 1] + 1] - off[near[2 * k + 1]];
    // A box paired with itself holds a(a - 1)/2 pairs, 45 for 10 points. Two different boxes hold
    // a * b.
    pairs += near[2 * k] == near[2 * k + 1] ? a * (a - 1) / 2 : a * b;
  }
  for (int k = 0; k < nf; ++k) pairs += count(far[2 * k]) * count(far[2 * k + 1]);
  EXPECT_EQ(pairs, static_cast<std::int64_t>(n) * (n - 1) / 2);
  const int nc = mm0_cart_count(L);
  std::vector<double> M(static_cast<std::size_t>(nc) * nbox);
  mm0_tree_upward_moments(M.data(), centre.data(), sorted.data(), sq.data(), off.data(), L, nlev);
  // Both calls below add to E, so it has to start at zero, and their order does not matter.
  double E = 0.0;
  mm0_tree_listed_direct_energy(&E, sq.data(), sorted.data(), off.data(), near.data(), nn);
  mm0_tree_listed_multipole_energy(&E, M.data(), centre.data(), far.data(), nf, L);
  EXPECT_NEAR(E, E0, 1e-5 * std::fabs(E0) + 1e-6);
  // Expansion energies of two clusters agree with their direct sum.
  const std::string check = test::capture_stdout(
      [&] { mm0_tree_check_translations(sq.data(), sq.data() + 1400, sorted.data(),
                                        sorted.data() + 3 * 1400, 12, 100, 100); });
  EXPECT_NE(check.find(" dg="), std::string::npos) << check;
}

TEST(Mm0Tree, SphereErrorsStayWithinTheSeriesBoundAndRowsEndAtTinyBounds) {
  // Unit charges on two unit spheres 4 apart: the largest pair-energy error
  // of every order lies below 1/(R - 2) - S_L(R).
  const std::string table = test::capture_stdout([] { mm0_tree_sphere_error_table(6, 7, 4.0); });
  // The header "  L  e" and its newline take 7 characters, so reading starts at the first row of
  // numbers.
  std::istringstream lines(table.substr(table.find("  L  e\n") + 7));
  int rows = 0, L = 0;
  double e = 0.0, bound = 0.0, simple = 0.0;
  // The loop stops at the first text that does not parse as four numbers, which is why the row
  // count is checked afterwards.
  while (lines >> L >> e >> bound >> simple) {
    EXPECT_EQ(L, rows);
    EXPECT_LE(e, bound * (1.0 + 1e-9)) << L;
    // 0.5 is 1/(R - 2) at R = 4. Order 0 gives a bound of 0.5 - 0.25 = 0.25, and the simpler
    // estimate in the next column gives 2/3.
    EXPECT_NEAR(bound, 0.5 - mm0_tree_error_series(L, 4.0), 1e-11);
    EXPECT_NEAR(simple, 2.0 * std::pow(3.0, -(L + 1)), 1e-11);
    ++rows;
  }
  EXPECT_EQ(rows, 7);
  // A row of the bound table ends at the first bound below 1e-12: larger R,
  // fewer columns.
  const std::string out = test::capture_stdout([] { mm0_tree_print_error_bounds(1, 40, 3.0, 20.0); });
  std::istringstream in(out);
  std::string header, first, second;
  std::getline(in, header);
  std::getline(in, first);
  std::getline(in, second);
  // The lengths of the printed lines stand in for the number of columns.
  EXPECT_GT(first.size(), second.size());
  EXPECT_NE(out.find("\n#\n"), std::string::npos);
}

} // namespace
} // namespace talvero::mm0_tree_test
