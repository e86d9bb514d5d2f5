// Switch-fit term: every derivative against five-point differences of the
// routine one order below in both layouts, the developer checks at the size
// of their step squared, the line polynomial against values along the line,
// and the closed forms of the angle restraint and of special pi vectors.
#include "models/dm_pair/dm_fit_terms.hpp"

#include "models/dm/dm_atoms.hpp"
#include "models/dm_pair/dm_switch_vector.hpp"

#include "dm_model_data.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace talvero {
namespace dm_fit_terms_test {
namespace {

using Vec = std::vector<double>;
constexpr int kN = test::kDmPairN;
const int* const kFlags = test::kDmPairFlags;

// Shared input of the tests. S is filled with its own random numbers, not computed from R, so a
// test can move R or S alone and get a partial derivative with the other one fixed. The coordinate
// vectors of layout 0 (c, v, v2) have length P, those of layout 1 (cph, vph) length Pph.
struct FitFixture {
  // Default initialisers run in declaration order, so b has to stay above P, Pph and nw, which
  // read it.
  int b = dm_count_nonzero(kFlags, kN);
  int P = dm_pair_count(kN, b, 0), Pph = dm_pair_count(kN, b, 1);
  int T = dm_switch_vector_length(kFlags, kN);
  // One weight for each pair of atoms and two more for each pair of flagged atoms. With b = 3
  // there are 3 flagged pairs, which add b * (b - 1) = 6 weights.
  int nw = kN * (kN - 1) / 2 + b * (b - 1);
  Vec R = Vec(test::kDmPairXyz, test::kDmPairXyz + 3 * kN);
  Vec S, u, w, c, cph, v, v2, vph;
  FitFixture() {
    S = test::random_vec(T, 31);
    for (double& x : S) x = 0.6 + 0.3 * x;
    u = test::random_vec(b, 32);
    for (double& x : u) x = 0.5 + 0.2 * x;
    w = test::random_vec(nw, 33);
    for (double& x : w) x = 1.0 + 0.5 * x;
    c = test::random_vec(P, 34);
    cph = test::random_vec(Pph, 35);
    v = test::random_vec(P, 36);
    v2 = test::random_vec(P, 37);
    vph = test::random_vec(Pph, 38);
  }
  // The context holds bare pointers into r, s and the fixture, so all of them must outlive its
  // use; a temporary vector is good only within the same full expression. The arguments come as R,
  // S, while the struct lists S first.
  dm_fit_context ctx(const Vec& r, const Vec& s) const {
    return {s.data(), r.data(), u.data(), w.data(), kFlags, kN};
  }
  dm_fit_context ctx() const { return ctx(R, S); }
};

Vec plus(const Vec& x, const Vec& d, double s) {
  Vec y = x;
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += s * d[k];
  return y;
}
// The scale never drops below 1, so the deviation is absolute for small derivatives and relative
// for large ones. If the largest numeric entry is 50, an error of 5e-9 counts as 1e-10.
double scaled_deviation(const Vec& analytic, const Vec& numeric) {
  double scale = 1;
  for (double x : numeric) scale = std::max(scale, std::fabs(x));
  return test::max_abs_difference(analytic, numeric) / scale;
}

TEST(DmFitTerms, DerivativesMatchDifferences) {
  const FitFixture f;
  const int n3 = 3 * kN, P = f.P;
  // These wrappers turn each routine into a function that returns a fresh vector or number, with
  // the output zeroed before the call. That lets the result of one order be differenced to check
  // the next.
  auto energy = [&](const Vec& c, const Vec& R, const Vec& S, bool ph) {
    double F = 0;
    (ph ? dm_fit_energy_ph : dm_fit_energy)(&F, nullptr, c.data(), f.ctx(R, S));
    return F;
  };
  auto grad = [&](const Vec& c, const Vec& R, const Vec& S, bool ph) {
    double F = 0;
    Vec g(c.size(), 0.0);
    (ph ? dm_fit_energy_ph : dm_fit_energy)(&F, g.data(), c.data(), f.ctx(R, S));
    return g;
  };
  auto hessvec = [&](const Vec& c, const Vec& v, bool ph) {
    Vec h(c.size(), 0.0);
    (ph ? dm_fit_coord_hessvec_ph : dm_fit_coord_hessvec)(h.data(), c.data(), v.data(), f.ctx());
    return h;
  };
  // Row k of the n3 x P matrix is the derivative of the coordinate gradient with respect to R[k];
  // S stays fixed.
  auto cross = [&](const Vec& c, const Vec& R) {
    Vec M(n3 * P, 0.0);
    dm_fit_cross(M.data(), c.data(), f.ctx(R, f.S), P);
    return M;
  };
  auto grad_dcoord = [&](const Vec& R) {
    Vec g(n3, 0.0);
    dm_fit_grad_dcoord(g.data(), f.v.data(), f.c.data(), f.ctx(R, f.S));
    return g;
  };
  auto switch_dcoord = [&](const Vec& R) {
    Vec g(f.T, 0.0);
    dm_fit_switch_dcoord(f.v.data(), f.c.data(), g.data(), f.ctx(R, f.S));
    return g;
  };
  // Cartesian rows of an analytic matrix against differences over each
  // coordinate of R.
  auto rows = [&](const Vec& analytic, int width, const std::function<Vec(const Vec&)>& fn) {
    double worst = 0;
    // Row k starts at k * width and is compared over d.size() entries, so fn must not return more
    // than width values. For the cross matrix, k = 2 compares entries 2P to 3P - 1 with the change
    // of the gradient along R[2].
    for (int k = 0; k < n3; ++k) {
      const Vec d = test::central_difference_vector([&](double s) {
        Vec r = f.R;
        r[k] += s;
        return fn(r);
      });
      worst = std::max(worst, scaled_deviation(Vec(analytic.begin() + k * width,
                                                   analytic.begin() + k * width + d.size()),
                                               d));
    }
    return worst;
  };
  // Derivative of fn at c in the direction d, taken as the slope in s of fn(c + s d). With d a
  // unit vector it gives one partial derivative, with d = v a product with v.
  auto along_c = [&](const Vec& c, const Vec& d, const std::function<Vec(const Vec&)>& fn) {
    return test::central_difference_vector([&](double s) { return fn(plus(c, d, s)); });
  };
  Vec third(P, 0.0), Md(n3 * P, 0.0), H(n3 * (n3 + 1) / 2, 0.0), SM(n3 * f.T, 0.0), dsw(P, 0.0);
  const Vec dS = test::random_vec(f.T, 39);
  dm_fit_coord_third(third.data(), f.c.data(), f.v.data(), f.v2.data(), f.ctx());
  dm_fit_cross_dcoord(Md.data(), f.c.data(), f.v.data(), f.ctx(), P);
  dm_fit_hess(H.data(), f.v.data(), f.c.data(), f.ctx());
  dm_fit_switch_dcoord_dgeom(f.v.data(), f.c.data(), SM.data(), f.ctx());
  dm_fit_dswitch(dsw.data(), f.c.data(), dS.data(), f.ctx());
  Vec Hd(n3 * n3);
  // Unpack the lower triangle into a full symmetric matrix, because rows() needs whole rows. For p
  // = 2, q = 1 the packed entry 3 + 1 = 4 goes to both (2, 1) and (1, 2).
  for (int p = 0; p < n3; ++p)
    for (int q = 0; q <= p; ++q) Hd[p * n3 + q] = Hd[q * n3 + p] = H[p * (p + 1) / 2 + q];
  const struct {
    const char* name;
    double deviation;
  } cases[] = {
      {"gradient", scaled_deviation(grad(f.c, f.R, f.S, false),
                                    [&] {
                                      // The energy is a single number, so the gradient needs one
                                      // difference per coordinate; the energy is wrapped in a
                                      // vector of length one and [0] takes it out again.
                                      Vec g(P);
                                      for (int k = 0; k < P; ++k) {
                                        Vec e(P, 0.0);
                                        e[k] = 1;
                                        g[k] = along_c(f.c, e, [&](const Vec& x) {
                                          return Vec{energy(x, f.R, f.S, false)};
                                        })[0];
                                      }
                                      return g;
                                    }())},
      {"gradient_ph", scaled_deviation(grad(f.cph, f.R, f.S, true),
                                       [&] {
                                         Vec g(f.Pph);
                                         for (int k = 0; k < f.Pph; ++k) {
                                           Vec e(f.Pph, 0.0);
                                           e[k] = 1;
                                           g[k] = along_c(f.cph, e, [&](const Vec& x) {
                                             return Vec{energy(x, f.R, f.S, true)};
                                           })[0];
                                         }
                                         return g;
                                       }())},
      {"hessvec",
       scaled_deviation(hessvec(f.c, f.v, false),
                        along_c(f.c, f.v, [&](const Vec& x) { return grad(x, f.R, f.S, false); }))},
      {"hessvec_ph",
       scaled_deviation(
           hessvec(f.cph, f.vph, true),
           along_c(f.cph, f.vph, [&](const Vec& x) { return grad(x, f.R, f.S, true); }))},
      {"third",
       scaled_deviation(third,
                        along_c(f.c, f.v2, [&](const Vec& x) { return hessvec(x, f.v, false); }))},
      {"dswitch", scaled_deviation(dsw, test::central_difference_vector([&](double s) {
                                     return grad(f.c, f.R, plus(f.S, dS, s), false);
                                   }))},
      {"cross", rows(cross(f.c, f.R), P, [&](const Vec& r) { return grad(f.c, r, f.S, false); })},
      {"cross_dcoord",
       scaled_deviation(Md, along_c(f.c, f.v, [&](const Vec& x) { return cross(x, f.R); }))},
      {"grad_dcoord", scaled_deviation(grad_dcoord(f.R),
                                       [&] {
                                         Vec g(n3);
                                         for (int k = 0; k < n3; ++k) {
                                           g[k] = test::central_difference_vector([&](double s) {
                                             Vec r = f.R;
                                             r[k] += s;
                                             // The gradient is contracted with v before
                                             // differencing, which gives the derivative of v.g
                                             // with respect to R[k], the quantity
                                             // dm_fit_grad_dcoord returns for that k.
                                             const Vec gr = grad(f.c, r, f.S, false);
                                             double d = 0;
                                             for (int l = 0; l < P; ++l) d += gr[l] * f.v[l];
                                             return Vec{d};
                                           })[0];
                                         }
                                         return g;
                                       }())},
      {"hess", rows(Hd, n3, grad_dcoord)},
      {"switch_dcoord_dgeom", rows(SM, f.T, switch_dcoord)},
  };
  for (const auto& c : cases) EXPECT_LT(c.deviation, 1e-9) << c.name;
  // The mixed switch derivative is the transpose of dswitch.
  const Vec sd = switch_dcoord(f.R);
  // Both sums contract the same mixed second derivative with v on the coordinate side and dS on
  // the switch side. No differences enter, so the bound can be far tighter than the 1e-9 above.
  double a = 0, bsum = 0;
  for (int k = 0; k < f.T; ++k) a += sd[k] * dS[k];
  for (int k = 0; k < P; ++k) bsum += dsw[k] * f.v[k];
  EXPECT_NEAR(a, bsum, 1e-12 * (1 + std::fabs(a)));
}

// The developer checks: every deviation at the size of the step squared.
TEST(DmFitTerms, DeveloperChecks) {
  const FitFixture f;
  const Vec dS = test::random_vec(f.T, 40);
  // 2^-24 is about 6.0e-8, so the bound of ten times this value is about 6.0e-7.
  const double step2 = std::ldexp(1.0, -24);
  testing::internal::CaptureStdout();
  const double d1 = dm_test_fit_dswitch(f.c.data(), dS.data(), f.ctx());
  const double d2 = dm_test_fit_switch_dcoord(f.c.data(), f.v.data(), f.ctx());
  const double d3 = dm_test_fit_cross(f.c.data(), f.ctx());
  const double d4 = dm_test_fit_grad_dcoord(f.c.data(), f.v.data(), f.ctx());
  const std::string out = testing::internal::GetCapturedStdout();
  for (double d : {d1, d2, d3, d4}) EXPECT_LT(d, 10 * step2);
  // The output of all four checks is captured as one string, so each label may come from any of
  // them.
  for (const char* s : {"max=", "p(  0) = ", "gx:", "g(  0) = "})
    EXPECT_NE(out.find(s), std::string::npos) << s;
}

// The line polynomial: the pair parts are a quartic in s, so f[0..4] are
// the exact Taylor coefficients of values along the line (solved from five
// points); f[4] also has its closed form.
TEST(DmFitTerms, LineMatchesValuesAlongTheLine) {
  const FitFixture f;
  // The line routine takes pair entries only, so the b leading angle entries are cut off both the
  // point and the direction.
  const Vec ct(f.c.begin() + f.b, f.c.end()), d(f.v.begin() + f.b, f.v.end());
  double fl[5] = {};
  dm_fit_line(fl, ct.data(), d.data(), f.ctx());
  auto pairs = [&](double s) { // pair parts only: zero angle weights
    const Vec zero(f.b, 0.0), x = plus(f.c, f.v, s);
    Vec xs = x;
    // Put the angles back, so that only the pair entries move with s, as in the direction d. The
    // context y points into the local vector zero, which has to live until the energy call
    // returns.
    for (int k = 0; k < f.b; ++k) xs[k] = f.c[k];
    double F = 0;
    dm_fit_context y = f.ctx();
    y.u = zero.data();
    dm_fit_energy(&F, nullptr, xs.data(), y);
    return F;
  };
  // Taylor coefficients from s = -2, -1, 0, 1, 2 (exact for a quartic).
  const double fm2 = pairs(-2), fm1 = pairs(-1), f0 = pairs(0), f1 = pairs(1), f2 = pairs(2);
  // These are the derivatives at s = 0, not divided by k!. For F = s^4 the five values are 16, 1,
  // 0, 1, 16, and the last formula gives 32 - 8 + 0 = 24 = 4!.
  const double ref[5] = {f0, (8 * (f1 - fm1) - (f2 - fm2)) / 12,
                         (-(f2 + fm2) + 16 * (f1 + fm1) - 30 * f0) / 12,
                         ((f2 - fm2) - 2 * (f1 - fm1)) / 2, (f2 + fm2) - 4 * (f1 + fm1) + 6 * f0};
  for (int k = 0; k < 5; ++k) EXPECT_NEAR(fl[k], ref[k], 1e-10 * (1 + std::fabs(ref[k]))) << k;
  // f[4] = 24 sum w d_t^4 + 6 sum w1 Q2^2.
  double f4 = 0;
  // e runs over the pair entries without the angles and wi over the weights. A flagged pair takes
  // 4 entries and 3 weights, any other pair one of each, so both must advance in the same pair
  // order as the routine. The third weight of a flagged pair has no part of fourth order.
  int e = 0, wi = 0;
  for (int i = 1; i < kN; ++i)
    for (int j = 0; j < i; ++j) {
      f4 += 24 * f.w[wi] * std::pow(d[e], 4);
      if (kFlags[i] && kFlags[j]) {
        double ub[3], r2 = 0, dq = 0, dd = 0;
        const int cart[3] = {2, 0, 1};
        // r2 has to be complete before the next loop divides by its root, so the two loops cannot
        // be merged. Component m of a pi vector belongs to Cartesian axis cart[m], in the order z,
        // x, y.
        for (int m = 0; m < 3; ++m)
          ub[m] = f.R[3 * j + cart[m]] - f.R[3 * i + cart[m]], r2 += ub[m] * ub[m];
        for (int m = 0; m < 3; ++m)
          dq += d[e + 1 + m] * ub[m] / std::sqrt(r2), dd += d[e + 1 + m] * d[e + 1 + m];
        // Q is |q|^2 + (q.u)^2, so its s^2 coefficient is A = dd + dq^2 and its second derivative
        // is Q2 = 2A. The fourth derivative of A^2 s^4 is 24 A^2 = 6 Q2^2.
        const double Q2 = 2 * (dd + dq * dq);
        f4 += 6 * f.w[wi + 1] * Q2 * Q2;
      }
      e += kFlags[i] && kFlags[j] ? 4 : 1;
      wi += kFlags[i] && kFlags[j] ? 3 : 1;
    }
  // The tolerance is purely relative, so it relies on f4 being positive, which positive weights
  // ensure.
  EXPECT_NEAR(fl[4], f4, 1e-10 * f4);
}

TEST(DmFitTerms, ClosedForms) {
  // Angle restraint: derivatives against differences, zero at pi/3 with
  // curvature 2.
  const double th = 0.4, th0 = 1.0471975511965976;
  double A[4], Ap[4];
  dm_angle_restraint(th, th0, A, 3);
  // A[k] holds the k-th derivative in the angle, so each entry is checked against the difference
  // of the one before it, up to the third.
  for (int k = 0; k < 3; ++k) {
    const double d = test::central_difference(
        [&](double x) {
          double o[4];
          dm_angle_restraint(x, th0, o, 3);
          return o[k];
        },
        th, 1e-3);
    EXPECT_NEAR(A[k + 1], d, 1e-10) << k;
  }
  dm_angle_restraint(th0, th0, Ap, 2);
  EXPECT_EQ(Ap[0], 0.0);
  EXPECT_EQ(Ap[1], 0.0);
  EXPECT_EQ(Ap[2], 2.0);
  // One flagged pair: q along the bond has no w2 part, q across has
  // w2 |q|^2; the energy of a pair with t^2 = S0 and Q = S1 is that part.
  const int flags[2] = {1, 1};
  const double R[6] = {0.2, -0.1, 0.3, 1.4, 0.9, -0.5};
  const double ub[3] = {(0.3 + 0.5), (0.2 - 1.4), (-0.1 - 0.9)}; // R_j - R_i in (z, x, y)
  const double r = std::sqrt(ub[0] * ub[0] + ub[1] * ub[1] + ub[2] * ub[2]);
  const double uw[2] = {0, 0}, w[3] = {1.5, 0.7, 0.25};
  // Two angles, then t = 0.8, then q of length 0.6 along the bond. The angle weights are zero, t^2
  // = 0.64 and Q = 0.36 + 0.36 = 0.72 both equal their S values, so any energy left would come
  // from the w2 part.
  double c[6] = {0, 0, 0.8, 0.6 * ub[0] / r, 0.6 * ub[1] / r, 0.6 * ub[2] / r};
  // Along the bond: Q = 2 |q|^2.
  double S[2] = {0.64, 2 * 0.36};
  double F = 0, g[6] = {};
  dm_fit_energy(&F, g, c, {S, R, uw, w, flags, 2});
  EXPECT_NEAR(F, 0.0, 1e-15);
  // Across the bond: q perpendicular to ub.
  const double perp[3] = {ub[1], -ub[0], 0.0};
  const double pn = std::sqrt(perp[0] * perp[0] + perp[1] * perp[1]);
  for (int k = 0; k < 3; ++k) c[3 + k] = 0.6 * perp[k] / pn;
  S[1] = 0.36;
  F = 0;
  dm_fit_energy(&F, nullptr, c, {S, R, uw, w, flags, 2});
  EXPECT_NEAR(F, 0.25 * 0.36, 1e-15);
}

// Rotating the molecule together with the pi vectors (components z, x, y)
// leaves the term and its coordinate gradient unchanged.
TEST(DmFitTerms, RotationInvariance) {
  const FitFixture f;
  // The axis has length one (0.2304 + 0.36 + 0.4096 = 1). The matrix built from it below is a
  // rotation only under that condition.
  const double ax[3] = {0.48, -0.6, 0.64}, ang = 1.1, co = std::cos(ang), si = std::sin(ang);
  double Q[9];
  const double K[9] = {0, -ax[2], ax[1], ax[2], 0, -ax[0], -ax[1], ax[0], 0};
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j)
      Q[3 * i + j] = co * (i == j) + (1 - co) * ax[i] * ax[j] + si * K[3 * i + j];
  const int cart[3] = {2, 0, 1};
  Vec R2(3 * kN, 0.0), c2 = f.c;
  for (int a = 0; a < kN; ++a)
    for (int i = 0; i < 3; ++i)
      for (int j = 0; j < 3; ++j) R2[3 * a + i] += Q[3 * i + j] * f.R[3 * a + j];
  // The rows and columns of Q are in x, y, z order, so both indices go through cart: out[0] is the
  // z component and uses row 2. out must not overlap q, since it is written while q is still being
  // read.
  auto rotate_pi = [&](const double* q, double* out) {
    for (int p = 0; p < 3; ++p) {
      out[p] = 0;
      for (int s = 0; s < 3; ++s) out[p] += Q[3 * cart[p] + cart[s]] * q[s];
    }
  };
  // Skip the angles, which a rotation does not change. In each flagged pair the first entry is a
  // scalar and stays as copied; only the three entries after it turn.
  int e = f.b;
  for (int i = 1; i < kN; ++i)
    for (int j = 0; j < i; ++j) {
      if (kFlags[i] && kFlags[j]) rotate_pi(&f.c[e + 1], &c2[e + 1]);
      e += kFlags[i] && kFlags[j] ? 4 : 1;
    }
  double F1 = 0, F2 = 0;
  Vec g1(f.P, 0.0), g2(f.P, 0.0);
  dm_fit_energy(&F1, g1.data(), f.c.data(), f.ctx());
  dm_fit_energy(&F2, g2.data(), c2.data(), f.ctx(R2, f.S));
  EXPECT_NEAR(F1, F2, 1e-13 * F1);
  e = f.b;
  for (int i = 1; i < kN; ++i)
    for (int j = 0; j < i; ++j) {
      EXPECT_NEAR(g1[e], g2[e], 1e-12);
      if (kFlags[i] && kFlags[j]) {
        double r[3];
        // The pi part of the gradient turns with the molecule, so the gradient at the rotated
        // point must equal the rotated gradient of the original point, while the scalar entry
        // compares directly.
        rotate_pi(&g1[e + 1], r);
        for (int k = 0; k < 3; ++k) EXPECT_NEAR(g2[e + 1 + k], r[k], 1e-12);
      }
      e += kFlags[i] && kFlags[j] ? 4 : 1;
    }
}

} // namespace
}  // namespace dm_fit_terms_test
} // namespace talvero
