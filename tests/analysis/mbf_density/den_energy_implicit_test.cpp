// Implicit-denominator derivatives against central differences with the
// denominators re-solved at every point (Richardson-extrapolated, and the
// plain difference error falling by 4 when the step halves), for every
// constraint type with and without block-pair factors; the null arguments,
// the constraint averaging of e, the absolute eigenvalue floor of a residual
// that does not depend on e, and a constraint row along which nothing moves.
#include "analysis/mbf_density/den_energy_implicit.hpp"

#include "analysis/mbf_fock/mbfx_denominator_blocks.hpp"
#include "analysis/mbf_fock/oos_gauss_newton.hpp"
#include "analysis/mbf_fock/oos_orbital_value.hpp"
#include "den_energy_cases.hpp"
#include "finite_difference.hpp"
#include "random_data.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <vector>

namespace talvero {
namespace den_energy_implicit_test {

using dvec = std::vector<double>;
using test::DenEnergyCase;
using test::max_abs_difference;
using test::pk;

class DenEnergyImplicit : public ::testing::Test {
protected:
  void SetUp() override { test::init_runtime(8, 1); }
};

// Full-matrix inner product of two packed symmetric matrices of order n.
double packed_dot(const dvec& A, const dvec& B, int n) {
  double s = 0.0;
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j) s += (i == j ? 1.0 : 2.0) * A[pk(i, j)] * B[pk(i, j)];
  return s;
}

dvec moved(const dvec& x, const dvec& d, double t) {
  dvec y = x;
  for (std::size_t k = 0; k < y.size(); ++k) y[k] += t * d[k];
  return y;
}

// The denominators solved for F, warm-started from e.
dvec solved(const DenEnergyCase& c, dvec e, const dvec& F, int ctype) {
  const int rc = oos_gauss_newton_fit(e.data(), F.data(), c.v(), c.u(), nullptr, c.offs.data(),
                                      c.N, 0.0, 1e-14, c.count, ctype, 400, -1);
  EXPECT_EQ(rc, 0) << "denominators not solved, constraint type " << ctype;
  return e;
}

dvec model_density(const DenEnergyCase& c, const dvec& F, const dvec& e) {
  dvec X(c.packed());
  mbfx_block_denominator_fixed_trace(X.data(), F.data(), e.data(), c.v(), c.u(), c.offs.data(),
                                     c.N, c.count, 1);
  return X;
}

// Central difference (f(h) - f(-h))/2h of a vector function of t.
dvec slope(const std::function<dvec(double)>& f, double h) {
  const dvec p = f(h), m = f(-h);
  dvec d(p.size());
  for (std::size_t k = 0; k < d.size(); ++k) d[k] = (p[k] - m[k]) / (2 * h);
  return d;
}
// Richardson extrapolation of the slopes with steps h and h/2.
dvec extrapolated_slope(const std::function<dvec(double)>& f, double h) {
  const dvec d1 = slope(f, h), d2 = slope(f, h / 2);
  dvec d(d1.size());
  for (std::size_t k = 0; k < d.size(); ++k) d[k] = test::richardson(d1[k], d2[k]);
  return d;
}
// The ratio of the errors of the plain slopes at h and h/2 (4 for a correct
// analytic value, where truncation dominates).
double halving_ratio(const std::function<dvec(double)>& f, const dvec& exact, double h) {
  return max_abs_difference(slope(f, h), exact) / max_abs_difference(slope(f, h / 2), exact);
}

struct TypeCase {
  int ctype;
  bool factors;
};
const TypeCase kTypes[] = {{0, true}, {1, true}, {2, true}, {3, true}, {1, false}, {3, false}};

TEST_F(DenEnergyImplicit, TotalGradientMatchesDifferencesOfTheFunctional) {
  for (const TypeCase& tc : kTypes) {
    const DenEnergyCase c = test::den_energy_general_case(tc.factors);
    const dvec e = solved(c, c.e0, c.F, tc.ctype);
    const dvec a = test::random_values(c.n, 7);
    dvec G(c.packed()), ework = e;
    oos_denominator_total_gradient(G.data(), ework.data(), a.data(), c.A.data(), c.F.data(), c.v(),
                                   c.N, c.u(), c.offs.data(), c.count, tc.ctype);
    EXPECT_LT(max_abs_difference(ework, e), 1e-15); // already in the constraint span
    auto L = [&](double t) {
      const dvec F = moved(c.F, c.S, t);
      const dvec et = solved(c, e, F, tc.ctype);
      double s = packed_dot(c.A, model_density(c, F, et), c.n);
      for (int k = 0; k < c.n; ++k) s += a[k] * et[k];
      return dvec{s};
    };
    const double exact = packed_dot(G, c.S, c.n);
    EXPECT_NEAR(extrapolated_slope(L, 0.002)[0], exact, 1e-9 * (1 + std::fabs(exact)))
        << "constraint type " << tc.ctype << " factors " << tc.factors;
    if (tc.ctype == 1 && tc.factors) {
      EXPECT_NEAR(halving_ratio(L, {exact}, 0.004), 4.0, 0.3);
    }
  }
}

TEST_F(DenEnergyImplicit, PackedEntryOfTheGradientIsTheDerivativeByOneMatrixElement) {
  const DenEnergyCase c = test::den_energy_general_case();
  const dvec e = solved(c, c.e0, c.F, 1);
  dvec G(c.packed()), ework = e;
  oos_denominator_total_gradient(G.data(), ework.data(), nullptr, c.A.data(), c.F.data(), c.v(),
                                 c.N, c.u(), c.offs.data(), c.count, 1);
  // Moving the packed entry (r, c) moves F_rc and F_cr: twice G_rc off the
  // diagonal.
  for (const auto& rc : {std::pair<int, int>{3, 3}, {4, 0}, {3, 2}}) {
    dvec d(c.packed(), 0.0);
    d[pk(rc.first, rc.second)] = 1.0;
    auto L = [&](double t) {
      const dvec F = moved(c.F, d, t);
      return dvec{packed_dot(c.A, model_density(c, F, solved(c, e, F, 1)), c.n)};
    };
    const double factor = rc.first == rc.second ? 1.0 : 2.0;
    EXPECT_NEAR(extrapolated_slope(L, 0.002)[0], factor * G[pk(rc.first, rc.second)], 1e-9);
  }
}

TEST_F(DenEnergyImplicit, ResponseMatchesDifferencesOfDensityAndDenominators) {
  for (const TypeCase& tc : kTypes) {
    const DenEnergyCase c = test::den_energy_general_case(tc.factors);
    dvec e = solved(c, c.e0, c.F, tc.ctype);
    dvec dX(c.packed()), de(c.n), dX2(c.packed(), 7.0);
    oos_denominator_response(dX.data(), de.data(), e.data(), c.S.data(), c.F.data(), c.v(), c.N,
                             c.u(), c.offs.data(), c.count, tc.ctype);
    oos_denominator_response(dX2.data(), nullptr, e.data(), c.S.data(), c.F.data(), c.v(), c.N,
                             c.u(), c.offs.data(), c.count, tc.ctype);
    EXPECT_EQ(dX2, dX);
    auto X = [&](double t) {
      const dvec F = moved(c.F, c.S, t);
      return model_density(c, F, solved(c, e, F, tc.ctype));
    };
    auto E = [&](double t) { return solved(c, e, moved(c.F, c.S, t), tc.ctype); };
    EXPECT_LT(max_abs_difference(extrapolated_slope(X, 0.002), dX), 1e-9) << tc.ctype;
    EXPECT_LT(max_abs_difference(extrapolated_slope(E, 0.002), de), 1e-9) << tc.ctype;
  }
}

TEST_F(DenEnergyImplicit, SecondOrderAdjointMatchesDifferencesOfTheGradient) {
  for (const TypeCase& tc : kTypes) {
    const DenEnergyCase c = test::den_energy_general_case(tc.factors);
    dvec e = solved(c, c.e0, c.F, tc.ctype);
    const dvec a = test::random_values(c.n, 8);
    dvec out(c.packed());
    oos_denominator_total_gradient_deriv(out.data(), e.data(), a.data(), c.A.data(), c.F.data(),
                                         c.S.data(), c.N, c.v(), c.u(), c.offs.data(), c.count,
                                         tc.ctype);
    auto G = [&](double t) {
      const dvec F = moved(c.F, c.S, t);
      dvec et = solved(c, e, F, tc.ctype), Gt(c.packed());
      oos_denominator_total_gradient2(Gt.data(), et.data(), a.data(), c.A.data(), F.data(), c.v(),
                                      c.N, c.u(), c.offs.data(), c.count, tc.ctype);
      return Gt;
    };
    EXPECT_LT(max_abs_difference(extrapolated_slope(G, 0.002), out), 1e-8)
        << "constraint type " << tc.ctype << " factors " << tc.factors;
    if (tc.ctype == 2) {
      EXPECT_NEAR(halving_ratio(G, out, 0.004), 4.0, 0.3);
    }
  }
}

TEST_F(DenEnergyImplicit, NullMultiplierVectorActsAsZeroAndDenominatorsAreAveraged) {
  const DenEnergyCase c = test::den_energy_general_case();
  const dvec e = solved(c, c.e0, c.F, 1);
  const dvec zero(c.n, 0.0);
  dvec G1(c.packed()), G2(c.packed()), H1(c.packed()), H2(c.packed()), e1 = e, e2 = e;
  oos_denominator_total_gradient(G1.data(), e1.data(), nullptr, c.A.data(), c.F.data(), c.v(), c.N,
                                 c.u(), c.offs.data(), c.count, 1);
  oos_denominator_total_gradient(G2.data(), e2.data(), zero.data(), c.A.data(), c.F.data(), c.v(),
                                 c.N, c.u(), c.offs.data(), c.count, 1);
  EXPECT_EQ(G1, G2);
  oos_denominator_total_gradient_deriv(H1.data(), e1.data(), nullptr, c.A.data(), c.F.data(),
                                       c.S.data(), c.N, c.v(), c.u(), c.offs.data(), c.count, 1);
  oos_denominator_total_gradient_deriv(H2.data(), e2.data(), zero.data(), c.A.data(), c.F.data(),
                                       c.S.data(), c.N, c.v(), c.u(), c.offs.data(), c.count, 1);
  EXPECT_EQ(H1, H2);
  // Denominators off the constraint span become their block means.
  dvec eo = e;
  eo[1] += 0.01;
  eo[2] -= 0.03;
  oos_denominator_total_gradient(G1.data(), eo.data(), nullptr, c.A.data(), c.F.data(), c.v(), c.N,
                                 c.u(), c.offs.data(), c.count, 1);
  for (int k = 1; k < 5; ++k) EXPECT_NEAR(eo[k], e[k] - 0.005, 1e-15);
}

// F = 0 with N = n/2: the residual does not depend on e (Hr = 0, so the
// absolute floor applies); the implicit terms vanish and what is left is the
// explicit gradient, finite.
TEST_F(DenEnergyImplicit, ResidualIndependentOfDenominatorsUsesTheAbsoluteFloor) {
  DenEnergyCase c = test::den_energy_general_case(false);
  c.N = 0.5 * c.n;
  const dvec F(c.packed(), 0.0);
  dvec e = c.e0, G(c.packed()), Gx(c.packed()), dX(c.packed()), dX0(c.packed()), de(c.n, 9.0);
  oos_denominator_total_gradient(G.data(), e.data(), nullptr, c.A.data(), F.data(), nullptr, c.N,
                                 nullptr, c.offs.data(), c.count, 3);
  oos_diag_density_response(Gx.data(), c.A.data(), e.data(), nullptr, nullptr, c.offs.data(),
                            c.count);
  EXPECT_LT(max_abs_difference(G, Gx), 1e-15);
  oos_denominator_response(dX.data(), de.data(), e.data(), c.S.data(), F.data(), nullptr, c.N,
                           nullptr, c.offs.data(), c.count, 3);
  EXPECT_EQ(de, dvec(c.n, 0.0));
  mbfx_block_denominator_fixed_trace(dX0.data(), c.S.data(), e.data(), nullptr, nullptr,
                                     c.offs.data(), 0.0, c.count, 0);
  EXPECT_LT(max_abs_difference(dX, dX0), 1e-15);
  dvec H(c.packed());
  oos_denominator_total_gradient_deriv(H.data(), e.data(), nullptr, c.A.data(), F.data(),
                                       c.S.data(), c.N, nullptr, nullptr, c.offs.data(), c.count,
                                       3);
  for (double x : H) EXPECT_TRUE(std::isfinite(x));
}

// An empty block gives a zero constraint row: Hr is singular along it, its
// eigenvalue is floored, and the results equal those without the block.
TEST_F(DenEnergyImplicit, ConstraintRowWithoutEffectIsFlooredAway) {
  const DenEnergyCase c = test::den_energy_general_case(false);
  dvec e = solved(c, c.e0, c.F, 1);
  const std::vector<int> offs_empty = {0, 1, 1, 5, 6};
  dvec G(c.packed()), G0(c.packed()), dX(c.packed()), dX0(c.packed()), H(c.packed()),
      H0(c.packed());
  auto run = [&](const int* offs, int count, dvec& g, dvec& x, dvec& h) {
    oos_denominator_total_gradient(g.data(), e.data(), nullptr, c.A.data(), c.F.data(), nullptr,
                                   c.N, nullptr, offs, count, 1);
    oos_denominator_response(x.data(), nullptr, e.data(), c.S.data(), c.F.data(), nullptr, c.N,
                             nullptr, offs, count, 1);
    oos_denominator_total_gradient_deriv(h.data(), e.data(), nullptr, c.A.data(), c.F.data(),
                                         c.S.data(), c.N, nullptr, nullptr, offs, count, 1);
  };
  run(c.offs.data(), c.count, G0, dX0, H0);
  run(offs_empty.data(), 4, G, dX, H);
  EXPECT_LT(max_abs_difference(G, G0), 1e-12);
  EXPECT_LT(max_abs_difference(dX, dX0), 1e-12);
  EXPECT_LT(max_abs_difference(H, H0), 1e-11);
}

} // namespace den_energy_implicit_test
} // namespace talvero
