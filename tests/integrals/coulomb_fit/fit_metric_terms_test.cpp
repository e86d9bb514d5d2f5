// Fit-metric products and derivative terms: the two-centre kernels over
// per-exponent records against the metric and against central differences
// (fit shells s to f on each atom), the metric product against V x, and
// the derivative drivers against differences of the metric and of the
// metric gradient.
#include "integrals/coulomb_fit/fit_metric_terms.hpp"

#include "fit_gradient_support.hpp"
#include "integrals/coulomb_fit/fit_coulomb_gradient.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <cmath>

namespace talvero::test {
namespace fit_metric_terms_test {
namespace {

using i64 = std::int64_t;

// Blocks of one kernel for atoms j = 0 and i = 1 of the fit basis.
std::vector<double> kernel_blocks(const FitSystem& s, int order) {
  const basis_rec* fb = s.fit;
  // The tables live on the memory stack and are dropped on return; the blocks are safe to return
  // because out is a vector of its own.
  void* mark = mem(nullptr, 8, 1);
  prim_centre_rec *rj = nullptr, *ri = nullptr;
  // Built anew on each call from the current coordinates, which is what lets difference() move an
  // atom and see the change.
  gint_shell_sph_tables(&ri, fb->coords + 3, fb->sets[1]);
  gint_shell_sph_tables(&rj, fb->coords, fb->sets[0]);
  // Components per order: the value, three first derivatives, or the six distinct second
  // derivatives. Each is a block of nj x ni values with the function of atom 0 running fastest.
  const int nk = order == 0 ? 1 : order == 1 ? 3 : 6;
  std::vector<double> out(static_cast<std::size_t>(nk) * fb->sets[0]->nf * fb->sets[1]->nf);
  if (order == 0) int2e_fit2c_value_kernel(out.data(), rj, ri, fb->sets[0], fb->sets[1]);
  if (order == 1) int2e_fit2c_deriv1_kernel(out.data(), rj, ri, fb->sets[0], fb->sets[1]);
  if (order == 2) int2e_fit2c_deriv2_kernel(out.data(), rj, ri, fb->sets[0], fb->sets[1]);
  mem(mark, 0, -1);
  return out;
}

// Five-point difference of all blocks in coordinate q, with an error of order h^4. For x^3 at x0 =
// 1 and h = 1 it gives (8 * (8 - 0) - (27 + 1)) / 12 = 3, the exact slope. With order 1 it
// differentiates the analytic first derivatives and so tests the second ones.
std::vector<double> difference(FitSystem& s, int q, int order) {
  const double h = 1e-3, x0 = s.coords[q];
  auto at = [&](double x) {
    s.coords[q] = x;
    return kernel_blocks(s, order);
  };
  const auto p1 = at(x0 + h), m1 = at(x0 - h), p2 = at(x0 + 2 * h), m2 = at(x0 - 2 * h);
  // Restored only after all four evaluations; the caller goes on using the same system.
  s.coords[q] = x0;
  std::vector<double> d(p1.size());
  for (std::size_t k = 0; k < d.size(); ++k)
    d[k] = (8 * (p1[k] - m1[k]) - (p2[k] - m2[k])) / (12 * h);
  return d;
}

// Fit sets of the kernel table: one contracted shell of each L on each
// atom, and the mixed sets of the test elements (an exponent shared by p
// and d shells).
TEST(FitMetricTerms, TwoCentreKernelsMatchTheMetricAndFiniteDifferences) {
  init_runtime(64, 16);
  std::vector<std::pair<std::vector<ShellSpec>, std::vector<ShellSpec>>> table;
  // Sixteen pairs of single shells, s to f on either atom, so that a failure names the L pair at
  // fault; the mixed sets follow as row 17.
  for (int lj = 0; lj <= 3; ++lj)
    for (int li = 0; li <= 3; ++li)
      table.push_back({{{lj, {{1.6, 0.5}, {0.45, 0.8}}}}, {{li, {{0.9, 0.6}, {0.35, 0.7}}}}});
  table.push_back({fit_elements()[0], fit_elements()[1]});
  for (const auto& row : table) {
    // The orbital sets are empty because the kernels and the metric need the fit basis alone.
    FitSystem s({0.2, -0.3, 0.1, 1.1, 0.8, -1.3}, {0, 1}, {{}, {}}, {row.first, row.second});
    const int nj = s.fit->sets[0]->nf, ni = s.fit->sets[1]->nf;
    const std::size_t blk = static_cast<std::size_t>(nj) * ni;
    const std::string tag = "L " + std::to_string(row.first[0].L) + std::to_string(row.second[0].L);
    // Values: the off-diagonal block of the metric.
    const auto V = kernel_blocks(s, 0);
    const auto M = dense_metric(s.fit, 0, 0.0);
    for (int b = 0; b < ni; ++b)
      for (int a = 0; a < nj; ++a)
        EXPECT_NEAR(V[a + static_cast<std::size_t>(nj) * b],
                    M[static_cast<std::size_t>(a) * (nj + ni) + nj + b], 1e-13)
            << tag;
    const auto D1 = kernel_blocks(s, 1);
    const auto D2 = kernel_blocks(s, 2);
    // Component of the second-derivative sextet: (u, v) with u >= v.
    const int sextet[3][3] = {{0, 1, 3}, {1, 2, 4}, {3, 4, 5}};
    // Only atom 0 is moved, as the kernels differentiate with respect to the first centre. The
    // integrals depend on the distance vector alone, so the derivatives for atom 1 follow by a
    // change of sign.
    for (int v = 0; v < 3; ++v) {
      const auto dV = difference(s, v, 0);
      const auto dD1 = difference(s, v, 1);
      for (std::size_t k = 0; k < blk; ++k) {
        EXPECT_NEAR(D1[v * blk + k], dV[k], 1e-9) << tag << " first, direction " << v;
        for (int u = 0; u < 3; ++u)
          EXPECT_NEAR(D2[sextet[u][v] * blk + k], dD1[u * blk + k], 1e-9)
              << tag << " second " << u << v;
      }
    }
  }
}

struct Geometry {
  std::vector<double> coords;
  std::vector<int> element;
};

// Two elements on three atoms without symmetry, so no derivative vanishes merely by the geometry.
const Geometry kThree = {{0.1, -0.2, 0.3, 1.5, 0.4, -0.2, -0.7, 1.3, 0.9}, {0, 1, 1}};

TEST(FitMetricTerms, MetricProductEqualsTheMetricTimesTheVectors) {
  init_runtime(64, 16);
  FitSystem sys(kThree.coords, kThree.element, orbital_elements(), fit_elements());
  const int nfit = sys.nfit();
  const std::size_t nn = nfit;
  const auto V = dense_metric(sys.fit, 0, 0.0);
  // A unit vector gives its column of the metric.
  std::vector<double> e(nn, 0.0), y(nn, 0.0);
  // Any index below nfit would do; the product must then be column 7 of V.
  e[7] = 1.0;
  int2e_fit_metric_apply(sys.fit, e.data(), y.data(), 1);
  for (std::size_t P = 0; P < nn; ++P) EXPECT_NEAR(y[P], V[P * nn + 7], 1e-13) << P;
  // Two sets added to what y held.
  const auto x = random_vector(2 * nn, 17u);
  std::vector<double> y2(2 * nn, 1.0);
  int2e_fit_metric_apply(sys.fit, x.data(), y2.data(), 2);
  for (int s = 0; s < 2; ++s)
    for (std::size_t P = 0; P < nn; ++P) {
      // Starts from the 1.0 that y2 held, since the product is added and not assigned.
      double r = 1.0;
      for (std::size_t Q = 0; Q < nn; ++Q) r += V[P * nn + Q] * x[s * nn + Q];
      EXPECT_NEAR(y2[s * nn + P], r, 1e-12 * (1.0 + std::fabs(r))) << s << " " << P;
    }
}

TEST(FitMetricTerms, MetricDerivativeProductsMatchFiniteDifferences) {
  init_runtime(64, 16);
  FitSystem sys(kThree.coords, kThree.element, orbital_elements(), fit_elements());
  const int nfit = sys.nfit(), natom = 3;
  const std::size_t nn = nfit;
  const auto c = random_vector(2 * nn, 19u);
  for (double w : {0.0, 0.3}) {
    // Ordered by set, then coordinate, then fit function: set 1 and coordinate 2 of the nine start
    // at row 1 * 9 + 2 = 11, each row nfit long.
    std::vector<double> z(nn * 3 * natom * 2, 0.0);
    int2e_coulomb_fit_metric_deriv1(z.data(), c.data(), sys.fit, 2, w);
    for (int q = 0; q < 3 * natom; ++q) {
      // Five-point difference of V c.
      std::vector<double> fd(2 * nn, 0.0);
      const double x0 = sys.coords[q];
      for (int step : {1, -1, 2, -2}) {
        sys.coords[q] = x0 + step * 1e-3;
        const auto V = dense_metric(sys.fit, -1, w);
        // Weights 8, -8, -1 and 1 for the steps +h, -h, +2h and -2h, over 12 h with h = 1e-3.
        const double f = (step == 1 ? 8.0 : step == -1 ? -8.0 : step == 2 ? -1.0 : 1.0) / 12e-3;
        // c is not changed with the geometry, so fd is the derivative of V times c and holds no
        // response of the coefficients.
        for (int s = 0; s < 2; ++s)
          for (std::size_t P = 0; P < nn; ++P)
            for (std::size_t Q = 0; Q < nn; ++Q) fd[s * nn + P] += f * V[P * nn + Q] * c[s * nn + Q];
      }
      sys.coords[q] = x0;
      for (int s = 0; s < 2; ++s)
        for (std::size_t P = 0; P < nn; ++P)
          EXPECT_NEAR(z[(static_cast<std::size_t>(s) * 3 * natom + q) * nn + P], fd[s * nn + P],
                      1e-9 * (1.0 + std::fabs(fd[s * nn + P])))
              << "w " << w << " set " << s << " coordinate " << q << " function " << P;
    }
  }
}

TEST(FitMetricTerms, MetricHessianMatchesDifferencesOfTheMetricGradient) {
  init_runtime(64, 16);
  FitSystem sys(kThree.coords, kThree.element, orbital_elements(), fit_elements());
  const std::size_t nn = sys.nfit();
  const int dim = 9;
  const auto a = random_vector(2 * nn, 23u), b = random_vector(2 * nn, 24u);
  // The lower triangle of the 9 x 9 Hessian, 45 values, packed by rows.
  std::vector<double> H(dim * (dim + 1) / 2, 0.0);
  int2e_coulomb_fit_metric_hess(H.data(), a.data(), b.data(), sys.fit, 2);
  for (int q = 0; q < dim; ++q) {
    const double x0 = sys.coords[q];
    std::vector<double> fd(dim, 0.0);
    for (int step : {1, -1, 2, -2}) {
      sys.coords[q] = x0 + step * 1e-3;
      std::vector<double> g(dim, 0.0);
      // The gradient of the same a, b pair at the moved geometry; differencing it in q gives
      // column q of the Hessian.
      int2e_coulomb_fit_grad_pair(g.data(), a.data(), b.data(), sys.fit, 2, 0.0);
      const double f = (step == 1 ? 8.0 : step == -1 ? -8.0 : step == 2 ? -1.0 : 1.0) / 12e-3;
      for (int p = 0; p < dim; ++p) fd[p] += f * g[p];
    }
    sys.coords[q] = x0;
    for (int p = 0; p < dim; ++p) {
      // The larger index picks the row: p = 2 and q = 5 read entry 5 * 6 / 2 + 2 = 17. As p and q
      // both run over all coordinates, each off-diagonal entry is compared with two separate
      // differences.
      const double h = H[p >= q ? p * (p + 1) / 2 + q : q * (q + 1) / 2 + p];
      EXPECT_NEAR(h, fd[p], 1e-8 * (1.0 + std::fabs(fd[p]))) << p << ", " << q;
    }
  }
}

// The metric of one atom does not change when the atom moves. The comparison is exact because
// there is no atom pair to contribute, not because terms cancel to within rounding.
TEST(FitMetricTerms, SingleAtomDerivativeTermsAddNothing) {
  init_runtime(64, 16);
  FitSystem sys({0.2, -0.1, 0.3}, {0}, orbital_elements(), fit_elements());
  const std::size_t nn = sys.nfit();
  const auto c = random_vector(nn, 29u);
  std::vector<double> z(nn * 3, 0.0), H(6, 0.0);
  int2e_coulomb_fit_metric_deriv1(z.data(), c.data(), sys.fit, 1, 0.0);
  int2e_coulomb_fit_metric_hess(H.data(), c.data(), c.data(), sys.fit, 1);
  for (double v : z) EXPECT_EQ(v, 0.0);
  for (double v : H) EXPECT_EQ(v, 0.0);
}

} // namespace
}  // namespace fit_metric_terms_test
} // namespace talvero::test
