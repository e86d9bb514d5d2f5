// Grid quadrature of two-centre operator matrices of the fit basis: the
// packed accumulation step against a dense loop, the quadrature on a few
// points against the slow pair sum of plain basis values (a single point:
// w^2 K(0) chi chi^T with K(0) = 2 sqrt(a/pi) or a^-3), the report on a
// real grid against the analytic matrices (its "max =" at grid level, and
// the analytic side against closed forms over s functions), and the
// refusal of a grid too large for the pair sum.
#include "selfcheck/grid_two_centre_checks.hpp"

#include "grid_check_fixture.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numbers>
#include <regex>
#include <sstream>
#include <string>

namespace talvero {
namespace grid_two_centre_checks_test {

namespace gc = test::grid_checks;
using gc::tri;
using gc::Vec;

double erf_kernel(double s, double a) {
  const double r = std::sqrt(s);
  return r == 0.0 ? 2.0 * std::sqrt(a / std::numbers::pi) : std::erf(std::sqrt(a) * r) / r;
}

TEST(GridTwoCentreChecks, PackedOuterAccumulateMatchesADenseLoop) {
  struct Case {
    std::vector<int> ix, iy;
    double factor;
  };
  // Rows and columns interleaved, a column list running past every row,
  // and a row below every column.
  const Case cases[] = {{{1, 3, 4}, {0, 2, 3, 5}, 1.0},
                        {{0, 5}, {1, 2, 4, 5}, -0.5},
                        {{2}, {3, 4}, 2.0}};
  const int n = 6;
  for (const Case& c : cases) {
    Vec x(c.ix.size()), y(c.iy.size());
    for (std::size_t i = 0; i < x.size(); ++i) x[i] = 0.3 + i;
    for (std::size_t j = 0; j < y.size(); ++j) y[j] = -0.7 + 0.25 * j;
    Vec M(tri(n), 0.125), ref = M;
    test_packed_outer_accumulate(M.data(), y.data(), x.data(), c.iy.data(), c.ix.data(),
                                 static_cast<int>(y.size()), c.factor, static_cast<int>(x.size()));
    for (std::size_t i = 0; i < x.size(); ++i)
      for (std::size_t j = 0; j < y.size(); ++j)
        if (c.iy[j] <= c.ix[i]) ref[tri(c.ix[i]) + c.iy[j]] += c.factor * y[j] * x[i];
    for (std::size_t q = 0; q < M.size(); ++q) EXPECT_DOUBLE_EQ(M[q], ref[q]) << q;
  }
}

TEST(GridTwoCentreChecks, QuadratureOfFewPointsIsThePairSum) {
  test::init_runtime(16, 16);
  gc::store_pair(2, 6, gc::fit_set());
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const int N = fit->nf;
  // Points about both atoms, one of weight zero; then a single point.
  const Vec xyz = {0.3, -0.1, 0.2, -0.4, 0.5, -0.9, 1.1, 0.0, 0.4, 0.0, 0.0, 0.0, -0.2, -0.6, 1.3};
  const Vec w = {0.7, 1.3, 0.4, 0.0, 0.9};
  struct Case {
    int mode;
    double a;
    int points;
  };
  for (const Case c : {Case{0, 0.25, 5}, Case{1, 4.0, 5}, Case{0, 0.25, 1}, Case{1, 4.0, 1}}) {
    SCOPED_TRACE(c.mode * 10 + c.points);
    const Vec px(xyz.begin(), xyz.begin() + 3 * c.points), pw(w.begin(), w.begin() + c.points);
    Vec M(tri(N), -1.0);
    test_grid_two_centre_quadrature(M.data(), px.data(), pw.data(), fit, c.mode, c.points, c.a);
    const auto K = [&](double s) {
      return c.mode == 0 ? erf_kernel(s, c.a) : std::pow(s + c.a, -3.0);
    };
    const Vec ref = gc::quadrature_reference(fit, px, pw, K);
    double big = 0.0;
    for (double r : ref) big = std::max(big, std::fabs(r));
    ASSERT_GT(big, 1e-3);
    for (std::size_t q = 0; q < M.size(); ++q) EXPECT_NEAR(M[q], ref[q], 1e-13 * big) << q;
    if (c.points == 1) {
      // w^2 K(0) chi_P chi_Q.
      const Vec chi = test::plain_basis_values(fit, px.data());
      const double K0 = c.mode == 0 ? 2.0 * std::sqrt(c.a / std::numbers::pi) : std::pow(c.a, -3);
      for (int P = 0; P < N; ++P)
        for (int Q = 0; Q <= P; ++Q)
          EXPECT_NEAR(M[tri(P) + Q], pw[0] * pw[0] * K0 * chi[P] * chi[Q], 1e-13 * big);
    }
  }
  mem(mol, 0, -1);
}

// The packed matrix printed after a label line, up to the next label.
Vec packed_after(const std::string& out, std::size_t from, const std::string& label, int N) {
  const std::size_t at = out.find("\n" + label + "\n", from);
  EXPECT_NE(at, std::string::npos) << label;
  std::istringstream in(out.substr(at + label.size() + 2));
  Vec v(tri(N));
  for (double& x : v) in >> x;
  return v;
}

TEST(GridTwoCentreChecks, ReportAgreesWithTheAnalyticMatricesAtGridLevel) {
  test::init_runtime(64, 32);
  gc::store_pair(40, 110, gc::fit_set());
  molecule_rec* mol = mol_load(1, rec::Molecule);
  basis_rec* fit = bas_load(1, rec::Basis2, mol);
  const int N = fit->nf;
  const auto s_fns = gc::s_functions(fit);
  ASSERT_EQ(s_fns.size(), 4u);
  struct Case {
    int mode;
    double a;
    const char* header;
  };
  for (const Case c : {Case{0, 0.25, "\n\n V6(0): a =   0.25000000 N = 10  Nw = 8800\nU:\n"},
                       Case{1, 4.0, "\n\n V6(1): a =   4.00000000 N = 10  Nw = 8800\nU:\n"}}) {
    SCOPED_TRACE(c.mode);
    const std::string out = test::capture_stdout([&] {
      test_v6_grid_two_centre(rec::Molecule, rec::Basis2, rec::Grid, rec::grid_W, c.mode, c.a);
    });
    ASSERT_EQ(out.find(c.header), 0u) << out.substr(0, 200);
    const Vec U = packed_after(out, 0, "U:", N), V = packed_after(out, 0, "V:", N);
    // The analytic side over s functions: erf(sqrt(a) r)/r = 1/r - erfc/r
    // as the integral over exp(-u r^2) with u in [0, a] (mode 0), and
    // (r^2 + a)^-3 (mode 1), both from the closed forms of the fixture.
    for (const auto& [P, f] : s_fns)
      for (const auto& [Q, g] : s_fns) {
        if (Q > P) continue;
        double ref = 0.0;
        if (c.mode == 1) {
          ref = gc::s_inverse_power(f, g, 3, c.a);
        } else {
          // (pi^2/(ab))^(3/2) erf(sqrt(rho') R)/R with 1/rho' = 1/rho + 1/a.
          double R2 = 0.0;
          for (int k = 0; k < 3; ++k) R2 += (f.R[k] - g.R[k]) * (f.R[k] - g.R[k]);
          for (std::size_t p = 0; p < f.a.size(); ++p)
            for (std::size_t q = 0; q < g.a.size(); ++q) {
              const double x = f.a[p], y = g.a[q], rho = x * y / (x + y);
              const double r1 = 1.0 / (1.0 / rho + 1.0 / c.a);
              ref += f.c[p] * g.c[q] * std::pow(std::numbers::pi * std::numbers::pi / (x * y), 1.5) *
                     erf_kernel(R2, r1);
            }
        }
        EXPECT_NEAR(U[tri(P) + Q], ref, 2e-8 + 1e-7 * std::fabs(ref)) << P << " " << Q;
      }
    double big = 0.0, diff = 0.0;
    for (std::size_t q = 0; q < U.size(); ++q) {
      big = std::max(big, std::fabs(U[q]));
      diff = std::max(diff, std::fabs(V[q] - U[q]));
    }
    std::smatch m;
    ASSERT_TRUE(std::regex_search(out, m, std::regex("\nmax = ([0-9.]+)\n"))) << out;
    const double printed = std::stod(m[1]);
    EXPECT_NEAR(printed, diff, 1e-6 * big);
    EXPECT_LT(printed, 2e-3 * big) << big;
  }
  mem(mol, 0, -1);
}

TEST(GridTwoCentreChecks, GridBeyondThePairLimitIsRefused) {
  const test::ChildResult r = test::run_in_child([] {
    test::init_runtime(64, 64);
    gc::store_pair(300, 110, gc::fit_set());
    test_v6_grid_two_centre(rec::Molecule, rec::Basis2, rec::Grid, rec::grid_W, 1, 4.0);
  });
  EXPECT_EQ(r.status, 1) << r.out;
  EXPECT_NE(r.out.find(" V6(1): a =   4.00000000 N = 10  Nw = 66000\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("visits Nw^2/2 = 2.178e+09 point pairs"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("at most 65536 grid points (this grid has 66000)"), std::string::npos);
  EXPECT_EQ(r.out.find("U:"), std::string::npos);
}

} // namespace grid_two_centre_checks_test
} // namespace talvero
