// Second derivatives of the fitted exchange-correlation energy against
// central differences of the analytic gradient (coefficients fixed, grid
// points and partition weights moving with the atoms, frames fixed); the
// nuclear derivatives of the fit-basis potential against differences of
// the potential; the kernel over the fit functions against the response
// loop; the point helpers against differences and their defining sums.
#include "dft/grid_integrals/xc_hessian.hpp"

#include "../xc_gradient_support.hpp"
#include "dft/basis_values/basis_on_grid.hpp"
#include "dft/basis_values/shell_cutoffs.hpp"
#include "dft/functionals/xc_evaluator.hpp"
#include "dft/grid_integrals/xc_fitted_response.hpp"
#include "dft/grid_integrals/xc_gradient.hpp"
#include "dft/grid_integrals/xc_gradient_points.hpp"
#include "dft/grid_integrals/xc_hessian_points.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/grids/grid_weights.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace xc_hessian_test {
namespace {

using xc_grad_test::kHydroxyl;
using xc_grad_test::kWater;
using xc_grad_test::System;
using xc_grad_test::Vec;

double max_abs(const Vec& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

std::int64_t tri(std::int64_t i) { return i * (i + 1) / 2; }

struct Case {
  const char* functional;
  bool open;
  int type;
};

std::string case_name(const Case& c) {
  return std::string(c.functional) + (c.open ? " OH " : " H2O ") +
         (c.type < 0 ? "NEW" : c.type == 0 ? "OLD" : "B4");
}

const Case kCases[] = {{"LSD", false, GRID_PARTITION_NEW},
                       {"PBE", false, GRID_PARTITION_OLD},
                       {"BLYP", true, GRID_PARTITION_NEW},
                       {"PBE", true, GRID_PARTITION_B4}};

class XcHessianCases : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override { test::init_runtime(256, 256); }
};

// Column x of the Hessian is the derivative of the analytic gradient along
// coordinate x; the packed result is symmetric by construction, and every
// row sums to zero over the atoms (translational invariance).
TEST_P(XcHessianCases, HessianMatchesDifferencesOfTheGradient) {
  const Case& c = GetParam();
  System S(c.open ? kHydroxyl : kWater, 5, c.open ? 4 : 5, c.type, 10, 50);
  const functional_rec f = xc_test::make_functional(c.functional);
  const int closed = c.open ? 0 : 1, n3 = 3 * S.natom;
  Vec H(tri(n3), 0.0);
  grid_xc_hessian_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(), H.data(), f,
                         1, closed);
  double scale = 0.0;
  for (int x = 0; x < n3; ++x) {
    const Vec col = xc_grad_test::coordinate_derivative(S, x, [&] {
      Vec G(n3, 0.0);
      grid_xc_gradient(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(), G.data(), f,
                       1, closed);
      return G;
    });
    scale = std::max(scale, max_abs(col));
    for (int y = 0; y < n3; ++y)
      EXPECT_NEAR(H[tri(std::max(x, y)) + std::min(x, y)], col[y], 1e-8 * std::max(1.0, scale))
          << case_name(c) << " element " << x << "," << y;
  }
  for (int x = 0; x < n3; ++x)
    for (int d = 0; d < 3; ++d) {
      double s = 0.0;
      for (int a = 0; a < S.natom; ++a) {
        const int y = 3 * a + d;
        s += H[tri(std::max(x, y)) + std::min(x, y)];
      }
      EXPECT_NEAR(s, 0.0, 1e-10 * scale) << case_name(c) << " translational sum " << x;
    }
}

// Density matrices fixed: the derivatives of the orbital-basis gradient.
TEST_P(XcHessianCases, OrbitalHessianMatchesDifferencesOfTheGradient) {
  const Case& c = GetParam();
  System S(c.open ? kHydroxyl : kWater, 5, c.open ? 4 : 5, c.type, 10, 50);
  const functional_rec f = xc_test::make_functional(c.functional);
  const int closed = c.open ? 0 : 1, n3 = 3 * S.natom;
  Vec H(tri(n3), 0.0);
  grid_xc_hessian(H.data(), S.Da.data(), S.Db.data(), S.basis, S.grid, &f, closed);
  for (int x = 0; x < n3; ++x) {
    const Vec col = xc_grad_test::coordinate_derivative(S, x, [&] {
      Vec G(n3, 0.0);
      grid_xc_gradient_orbital(G.data(), S.Da.data(), S.Db.data(), S.basis, S.grid, &f, closed);
      return G;
    });
    const double scale = std::max(1.0, max_abs(col));
    for (int y = 0; y < n3; ++y)
      EXPECT_NEAR(H[tri(std::max(x, y)) + std::min(x, y)], col[y], 1e-8 * scale)
          << case_name(c) << " element " << x << "," << y;
  }
}

// The potential derivatives are the derivatives of the fit-basis potential
// of the energy loop (weights of grid_xc_weights), per spin.
TEST_P(XcHessianCases, PotentialDerivativesMatchDifferencesOfThePotential) {
  const Case& c = GetParam();
  System S(c.open ? kHydroxyl : kWater, 5, c.open ? 4 : 5, c.type, 10, 50);
  const functional_rec f = xc_test::make_functional(c.functional);
  const int closed = c.open ? 0 : 1, n3 = 3 * S.natom, nfit = S.nfit;
  Vec Va1(static_cast<std::size_t>(n3) * nfit), Vb1(Va1.size());
  grid_xc_potential_d1_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(),
                              Va1.data(), Vb1.data(), f, 1, closed);
  auto potentials = [&] {
    Vec W(S.grid->npoints[0]), v(2 * static_cast<std::size_t>(nfit));
    grid_xc_weights(S.mol, S.fit, S.grid, W.data(), nullptr, S.ref.data(), 1);
    double ex = 0.0, ec = 0.0;
    grid_xc_energy_potential(S.mol, S.fit, S.grid, W.data(), S.ca.data(), S.cb.data(), v.data(),
                             v.data() + nfit, &ex, &ec, f, 1, closed, 1);
    return v;
  };
  for (int x = 0; x < n3; ++x) {
    const Vec d = xc_grad_test::coordinate_derivative(S, x, potentials);
    const double scale = std::max(1.0, max_abs(d));
    for (int k = 0; k < nfit; ++k) {
      EXPECT_NEAR(Va1[static_cast<std::size_t>(x) * nfit + k], d[k], 1e-8 * scale)
          << case_name(c) << " alpha " << x << "," << k;
      if (!closed) {
        EXPECT_NEAR(Vb1[static_cast<std::size_t>(x) * nfit + k], d[nfit + k], 1e-8 * scale)
            << case_name(c) << " beta " << x << "," << k;
      }
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Functionals, XcHessianCases, ::testing::ValuesIn(kCases));

// The kernel matrices applied to perturbed coefficients give the first-order
// response of the response loop: closed K p; open K_aa pa + K_ab pb for
// alpha and K_bb pb + K_ab^T pa for beta.
TEST(XcHessian, KernelTimesPerturbationIsTheResponse) {
  for (const Case& c :
       {Case{"PBE", false, GRID_PARTITION_NEW}, Case{"BLYP", true, GRID_PARTITION_OLD}}) {
    test::init_runtime(256, 256);
    System S(c.open ? kHydroxyl : kWater, 5, c.open ? 4 : 5, c.type, 10, 50);
    const functional_rec f = xc_test::make_functional(c.functional);
    const int closed = c.open ? 0 : 1;
    const std::size_t nfit = S.nfit;
    const Vec pa = xc_test::coefficients(S.fit, 7), pb = xc_test::coefficients(S.fit, 8);
    Vec W(S.grid->npoints[0]), ra(nfit), rb(nfit);
    grid_xc_weights(S.mol, S.fit, S.grid, W.data(), nullptr, S.ref.data(), 1);
    grid_xc_response(S.mol, S.fit, S.grid, W.data(), S.ca.data(), S.cb.data(), pa.data(),
                     pb.data(), ra.data(), rb.data(), f, 1, 1, closed, 1);
    Vec Kaa(tri(nfit)), Kbb(tri(nfit)), Kab(nfit * nfit);
    auto sym = [&](const Vec& K, std::size_t k, std::size_t l) {
      return K[tri(std::max(k, l)) + std::min(k, l)];
    };
    grid_xc_kernel_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(), Kaa.data(),
                          f, -1, closed);
    if (!closed) {
      grid_xc_kernel_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(),
                            Kbb.data(), f, 1, closed);
      grid_xc_kernel_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(),
                            Kab.data(), f, 0, closed);
    }
    const double scale = std::max({1.0, max_abs(ra), max_abs(rb)});
    for (std::size_t k = 0; k < nfit; ++k) {
      double a = 0.0, b = 0.0;
      for (std::size_t l = 0; l < nfit; ++l) {
        a += sym(Kaa, k, l) * pa[l];
        if (!closed) {
          a += Kab[l * nfit + k] * pb[l];
          b += sym(Kbb, k, l) * pb[l] + Kab[k * nfit + l] * pa[l];
        }
      }
      EXPECT_NEAR(a, ra[k], 1e-11 * scale) << case_name(c) << " alpha " << k;
      if (!closed) {
        EXPECT_NEAR(b, rb[k], 1e-11 * scale) << case_name(c) << " beta " << k;
      }
    }
  }
}

// A closed shell is the open shell with equal spins: the Hessians, the
// potential derivatives, and the kernel K_aa + K_ab (against the alpha-alpha
// and alpha-beta kernels of the open-shell calls, the latter symmetric).
TEST(XcHessian, ClosedShellIsTheOpenShellWithEqualSpins) {
  test::init_runtime(256, 256);
  System S(kWater, 5, 5, GRID_PARTITION_OLD, 10, 50);
  const functional_rec f = xc_test::make_functional("PBE");
  const std::size_t n3 = 3 * S.natom, nfit = S.nfit;
  auto expect_same = [](const Vec& a, const Vec& b, const char* what) {
    const double scale = std::max(1.0, max_abs(b));
    for (std::size_t k = 0; k < a.size(); ++k) EXPECT_NEAR(a[k], b[k], 1e-12 * scale) << what << k;
  };
  Vec Hc(tri(n3), 0.0), Ho(tri(n3), 0.0), Ho2(tri(n3), 0.0);
  grid_xc_hessian_fitted(S.mol, S.fit, S.grid, S.ca.data(), nullptr, S.ref.data(), Hc.data(), f, 1,
                         1);
  grid_xc_hessian_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.ca.data(), S.ref.data(), Ho.data(),
                         f, 1, 0);
  expect_same(Hc, Ho, "fitted Hessian ");
  grid_xc_hessian(Hc.data(), S.Da.data(), nullptr, S.basis, S.grid, &f, 1);
  grid_xc_hessian(Ho2.data(), S.Da.data(), S.Da.data(), S.basis, S.grid, &f, 0);
  for (std::size_t k = 0; k < Hc.size(); ++k) Hc[k] -= Ho[k];  // the second call added
  expect_same(Hc, Ho2, "orbital Hessian ");
  Vec Va(n3 * nfit), Vb(n3 * nfit), Ca(n3 * nfit), unused(1);
  grid_xc_potential_d1_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.ca.data(), S.ref.data(),
                              Va.data(), Vb.data(), f, 1, 0);
  grid_xc_potential_d1_fitted(S.mol, S.fit, S.grid, S.ca.data(), nullptr, S.ref.data(), Ca.data(),
                              unused.data(), f, 1, 1);
  expect_same(Ca, Va, "potential alpha ");
  expect_same(Ca, Vb, "potential beta ");
  Vec Kc(tri(nfit)), Kaa(tri(nfit)), Kab(nfit * nfit);
  grid_xc_kernel_fitted(S.mol, S.fit, S.grid, S.ca.data(), nullptr, S.ref.data(), Kc.data(), f, -1,
                        1);
  grid_xc_kernel_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.ca.data(), S.ref.data(), Kaa.data(),
                        f, -1, 0);
  grid_xc_kernel_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.ca.data(), S.ref.data(), Kab.data(),
                        f, 0, 0);
  Vec sum(tri(nfit));
  for (std::size_t k = 0; k < nfit; ++k)
    for (std::size_t l = 0; l <= k; ++l) {
      sum[tri(k) + l] = Kaa[tri(k) + l] + Kab[k * nfit + l];
      EXPECT_NEAR(Kab[k * nfit + l], Kab[l * nfit + k], 1e-12 * std::max(1.0, max_abs(Kab)));
    }
  expect_same(Kc, sum, "kernel ");
}

// At a point held fixed: the second-derivative records of a fitted density
// are the derivatives of its first-derivative records, and the chain rule
// of second order is the derivative of that of first order (open shell,
// gradient-corrected).
TEST(XcHessianPoints, DensityAndChainRuleMatchDifferencesAtAFixedPoint) {
  test::init_runtime(256, 256);
  System S(kHydroxyl, 5, 4, GRID_PARTITION_NEW, 10, 50);
  const functional_rec f = xc_test::make_functional("PBE");
  const int n = S.natom, m = 3 * n;
  const int list[3] = {0, 1, -1};
  const double point[3] = {0.31, -0.42, 0.77};
  bfg_shell_cutoff_radii(S.fit, 1e-14);
  Vec chi(20 * static_cast<std::size_t>(S.nfit));
  std::vector<int> idx(S.nfit), off(n + 1);
  // First-order records and E1 at the current geometry.
  auto first_order = [&] {
    bfg_basis_values_d2(S.fit, point, list, chi.data(), idx.data(), off.data());
    Vec Ra(8 * m, 0.0), Rb(8 * m, 0.0), out(9 * m + m, 0.0);
    double ra[4], rb[4], ex, ec, va[4], vb[4];
    grid_fitted_density_d1(ra, Ra.data(), S.ca.data(), chi.data(), idx.data(), off.data(), 10, n,
                           1);
    grid_fitted_density_d1(rb, Rb.data(), S.cb.data(), chi.data(), idx.data(), off.data(), 10, n,
                           1);
    xc_functional_eval(&ex, &ec, va, vb, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                       nullptr, ra, rb, &f, 1);
    grid_chain_rule_d1_spin(out.data(), Ra.data(), Rb.data(), va, vb, m, 1);
    for (int t = 0; t < m; ++t)
      for (int q = 0; q < 4; ++q) {
        out[m + 8 * t + q] = Ra[8 * t + q];
        out[m + 8 * t + 4 + q] = Rb[8 * t + q];
      }
    return out;
  };
  bfg_basis_values_d3(S.fit, point, list, chi.data(), idx.data(), off.data());
  Vec A1(8 * m), B1(8 * m), A2(8 * m * m, 0.0), B2(8 * m * m, 0.0), E1(m), E2(m * m);
  double ra[4], rb[4], ex, ec;
  xc_deriv_blocks d;
  grid_fitted_density_d2(ra, A1.data(), A2.data(), S.ca.data(), chi.data(), idx.data(), off.data(),
                         20, n, 1);
  grid_fitted_density_d2(rb, B1.data(), B2.data(), S.cb.data(), chi.data(), idx.data(), off.data(),
                         20, n, 1);
  xc_functional_eval(&ex, &ec, d.d1a, d.d1b, d.d2aa, d.d2ab, d.d2bb, nullptr, nullptr, nullptr,
                     nullptr, ra, rb, &f, 2);
  grid_chain_rule_d2_spin(E1.data(), E2.data(), A1.data(), B1.data(), A2.data(), B2.data(), d.d1a,
                          d.d1b, d.d2aa, d.d2ab, d.d2bb, m, 1);
  for (int u = 0; u < m; ++u) {
    const Vec D = xc_grad_test::coordinate_derivative(S, u, first_order);
    for (int t = u; t < m; ++t) {
      const double scale = std::max(1.0, std::fabs(D[t]));
      EXPECT_NEAR(E2[m * t + u], D[t], 1e-7 * scale) << "E2 " << t << "," << u;
      for (int q = 0; q < 4; ++q) {
        EXPECT_NEAR(A2[8 * (m * t + u) + q], D[m + 8 * t + q], 1e-7) << "alpha " << t << "," << u;
        EXPECT_NEAR(B2[8 * (m * t + u) + q], D[m + 8 * t + 4 + q], 1e-7)
            << "beta " << t << "," << u;
      }
    }
  }
}

// The fill leaves every block row and column summing to zero and the matrix
// symmetric; one list atom gives zero. The scatter of a point whose list
// holds atoms 2 and 5 touches exactly the lower-triangle elements pairing
// coordinates 6-8 and 15-17, each once.
TEST(XcHessianPoints, TranslationalFillAndScatter) {
  const int n = 3, m = 9, o = 1;
  Vec M(m * m);
  for (int t = 0; t < m; ++t)
    for (int u = 0; u < m; ++u)
      M[m * t + u] = std::sin(1.0 + 0.7 * std::max(t, u) + 0.3 * std::min(t, u));
  grid_hess_translational_fill(M.data(), 1, o, n);
  for (int t = 0; t < m; ++t)
    for (int c = 0; c < 3; ++c) {
      double s = 0.0;
      for (int j = 0; j < n; ++j) s += M[m * t + 3 * j + c];
      EXPECT_NEAR(s, 0.0, 1e-14) << t << " " << c;
      for (int u = 0; u < m; ++u) EXPECT_EQ(M[m * t + u], M[m * u + t]);
    }
  Vec one = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  grid_hess_translational_fill(one.data(), 1, 0, 1);
  for (double x : one) EXPECT_EQ(x, 0.0);

  const int N3 = 18, list[2] = {2, 5};
  Vec ones(36, 1.0), zero(36, 0.0), H(tri(N3), 0.0); // W2 is 6 x 6
  grid_hess_product_scatter(1.0, 0.0, H.data(), list, zero.data(), ones.data(), zero.data(),
                            zero.data(), 2);
  Vec P(tri(N3), 0.0);
  grid_hess_scatter_packed(1.0, P.data(), list, ones.data(), 2);
  for (int I = 0; I < N3; ++I)
    for (int J = 0; J <= I; ++J) {
      const bool in_list = (I / 3 == 2 || I / 3 == 5) && (J / 3 == 2 || J / 3 == 5);
      EXPECT_EQ(H[tri(I) + J], in_list ? 1.0 : 0.0) << I << "," << J;
      EXPECT_EQ(P[tri(I) + J], in_list ? 1.0 : 0.0) << I << "," << J;
    }
}

} // namespace
}  // namespace xc_hessian_test
} // namespace talvero
