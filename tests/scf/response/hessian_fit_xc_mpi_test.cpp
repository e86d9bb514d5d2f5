// The fitted Coulomb and XC second-derivative stage on several processes
// (records on the master only): one Hessian column and the first-order
// coefficients of that coordinate against central differences of the
// fitted gradient and coefficients computed by the same processes.
#include "hessian_fit_xc_support.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

namespace talvero {
namespace hessian_fit_xc_mpi_test {
namespace {

using hess_fit_test::tri;
using xc_grad_test::System;
using xc_grad_test::Vec;

TEST(HessFitXcMpi, ColumnMatchesDifferencesOnAnyProcessCount) {
  test::init_runtime(256, 256);
  const functional_rec f = xc_test::make_functional("PBE");
  System S(xc_grad_test::kHydroxyl, 5, 4, GRID_PARTITION_OLD, 10, 50);
  const int n3 = 3 * S.natom, x = 4;
  const std::size_t nfit = S.nfit;
  const double shift = 0x1p-16;
  const scf_data_rec scf =
      hess_fit_test::store_stage_records(S, f, 0, 2, shift, Vec(tri(n3 + 3), 0.0));
  test::capture_stdout([&] { scf_hess_coulomb_xc(hess_fit_test::kStageRecords, scf, f, 0); });
  const Vec d = xc_grad_test::coordinate_derivative(
      S, x, [&] { return hess_fit_test::fitted_state(S, f, 0, shift); });
  if (!run_state.master) return;
  const Vec H = test::read_doubles(rec::Hessian, tri(n3 + 3));
  const Vec da1 = test::read_doubles(rec::da1, nfit * (n3 + 3));
  double hs = 1.0, cs = 1.0;
  for (int y = 0; y < n3; ++y) hs = std::max(hs, std::fabs(d[y]));
  for (std::size_t k = 0; k < nfit; ++k) cs = std::max(cs, std::fabs(d[n3 + k]));
  for (int y = 0; y < n3; ++y)
    EXPECT_NEAR(H[tri(std::max(x, y)) + std::min(x, y)], d[y], 5e-7 * hs) << "element " << y;
  // The coefficients themselves carry the rounding of the metric's small
  // eigenvalues through the differences: a looser bound than in the metric.
  for (std::size_t k = 0; k < nfit; ++k)
    EXPECT_NEAR(da1[x * nfit + k], d[n3 + k], 1e-5 * cs) << "function " << k;
}

} // namespace
}  // namespace hessian_fit_xc_mpi_test
} // namespace talvero
