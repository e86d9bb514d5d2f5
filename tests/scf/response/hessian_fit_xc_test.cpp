// The fitted Coulomb and exchange-correlation second-derivative stage of
// the DFT Hessian against central differences of the fitted Coulomb plus XC
// gradient with the density matrices held fixed: at every displaced
// geometry the fit coefficients are re-solved from the displaced
// projections and metric, the XC potential is recomputed on the grid that
// moves with the atoms, and the gradient is formed from them as the DFT
// gradient forms it, for the exact fit solve and for the shifted and
// refined one (the default). The first-order fit coefficients and
// potentials written for the response are checked against differences of
// the same coefficients and potentials.
#include "scf/response/hessian_fit_xc.hpp"

#include "hessian_fit_xc_support.hpp"
#include "test_support.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

namespace talvero {
namespace hessian_fit_xc_test {
namespace {

using hess_fit_test::fitted_state;
using hess_fit_test::tri;
using xc_grad_test::kHydroxyl;
using xc_grad_test::kWater;
using xc_grad_test::System;
using xc_grad_test::Vec;

double max_abs(const Vec& v) {
  double m = 0.0;
  for (double x : v) m = std::max(m, std::fabs(x));
  return m;
}

// V (a - b) for the nfit-vectors at a + ia and b + ib, V packed.
Vec metric_times(const Vec& V, const Vec& a, const Vec& b, std::size_t ia, std::size_t ib) {
  const std::size_t nfit = static_cast<std::size_t>(std::sqrt(2.0 * V.size()));
  Vec out(nfit, 0.0);
  for (std::size_t k = 0; k < nfit; ++k)
    for (std::size_t l = 0; l < nfit; ++l)
      out[k] += V[tri(std::max(k, l)) + std::min(k, l)] * (a[ia + l] - b[ib + l]);
  return out;
}

struct Case {
  const char* functional;
  bool open;
  int type;
  int invert;    // fit solve: 0 exact (LDL^T), 2 shifted and refined
  double shift;  // metric shift of the refined solve
};

class HessFitXc : public ::testing::TestWithParam<Case> {
protected:
  void SetUp() override { test::init_runtime(256, 256); }
};

TEST_P(HessFitXc, MatchesDifferencesOfTheFittedGradient) {
  const Case& c = GetParam();
  const std::string name = std::string(c.functional) + (c.open ? " OH" : " H2O") +
                           (c.shift > 0.0 ? " refined" : " exact");
  System S(c.open ? kHydroxyl : kWater, 5, c.open ? 4 : 5, c.type, 10, 50);
  const functional_rec f = xc_test::make_functional(c.functional);
  const int closed = c.open ? 0 : 1, n3 = 3 * S.natom;
  const std::size_t nfit = S.nfit;

  // Records of a converged-looking SCF at the reference geometry; the stage
  // adds to the nuclear block built so far.
  const double shift = c.shift;
  Vec H0(tri(n3 + 3), 0.0);
  for (std::int64_t k = 0; k < tri(n3); ++k) H0[k] = 0.25 + 1e-3 * k;
  const scf_data_rec scf = hess_fit_test::store_stage_records(S, f, closed, c.invert, shift, H0);
  Vec V(tri(nfit));
  int2e_aux_coulomb_metric(V.data(), S.fit, 0, 0.0);
  const scf_hess_coulomb_xc_records& r = hess_fit_test::kStageRecords;
  test::capture_stdout([&] { scf_hess_coulomb_xc(r, scf, f, 0); });
  Vec H = test::read_doubles(rec::Hessian, tri(n3 + 3));
  for (std::size_t k = 0; k < H.size(); ++k) H[k] -= H0[k];
  const Vec da1 = test::read_doubles(rec::da1, nfit * (n3 + 3));
  const Vec db1 = test::read_doubles(rec::db1, nfit * (n3 + 3));
  const Vec fa1 = test::read_doubles(rec::fa1, nfit * (n3 + 3));
  const Vec fb1 = test::read_doubles(rec::fb1, nfit * (n3 + 3));
  for (std::int64_t k = tri(n3); k < tri(n3 + 3); ++k) EXPECT_EQ(H[k], 0.0) << "field rows";

  for (int x = 0; x < n3; ++x) {
    const Vec d =
        xc_grad_test::coordinate_derivative(S, x,
                                            [&] { return fitted_state(S, f, closed, shift); });
    const double hs = std::max(1.0, max_abs(Vec(d.begin(), d.begin() + n3)));
    for (int y = 0; y < n3; ++y)
      EXPECT_NEAR(H[tri(std::max(x, y)) + std::min(x, y)], d[y], 5e-7 * hs)
          << name << " Hessian " << x << "," << y;
    // First-order vectors in the metric (the response uses them through
    // Coulomb integrals; differences of metric solves carry the rounding of
    // the metric's smallest eigenvalues). The potentials f = c + V^-1 v
    // reach 1e3 along those eigenvectors, which bounds the agreement of
    // their differences to about 1e-6.
    const Vec* first[4] = {&da1, &db1, &fa1, &fb1};
    for (int v = 0; v < 4; ++v) {
      const Vec e = metric_times(V, *first[v], d, x * nfit, n3 + v * nfit);
      const Vec s = metric_times(V, Vec(nfit, 0.0), d, 0, n3 + v * nfit);
      const double scale = std::max(1.0, max_abs(s));
      const double tol = v < 2 ? 1e-8 : 1e-5;
      for (std::size_t k = 0; k < nfit; ++k)
        EXPECT_NEAR(e[k], 0.0, tol * scale)
            << name << " first-order vector " << v << " coordinate " << x << " function " << k;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Functionals, HessFitXc,
                         ::testing::Values(Case{"PBE", false, GRID_PARTITION_NEW, 0, 0.0},
                                           Case{"BLYP", true, GRID_PARTITION_OLD, 0, 0.0},
                                           Case{"PBE", false, GRID_PARTITION_OLD, 2, 0x1p-16},
                                           Case{"LSD", true, GRID_PARTITION_NEW, 2, 0x1p-16}));

} // namespace
}  // namespace hessian_fit_xc_test
} // namespace talvero
