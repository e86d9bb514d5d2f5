// The fitted second-derivative grid loops on several processes: inputs on
// the master only (null elsewhere), the master's result equal to the same
// routine run by this process alone.
#include "../xc_gradient_support.hpp"
#include "dft/grid_integrals/xc_hessian.hpp"
#include "one_process.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace talvero {
namespace xc_hessian_mpi_test {
namespace {

using GradSystem = xc_grad_test::System;
using xc_grad_test::Vec;

using test::as_one_process;

// Compares on the master alone, since the other processes passed null for their outputs and their
// arrays hold no result. The tolerance is relative to the largest reference element: a maximum of
// 20 allows a difference of 2e-10.
void expect_same(const Vec& got, const Vec& want, const std::string& what) {
  if (!run_state.master) return;
  double scale = 1e-300;
  for (double x : want) scale = std::max(scale, std::fabs(x));
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 1e-11 * scale) << what << " " << k;
}

// Gives null off the master although the array exists on every process, so a routine has to get
// its inputs from the master.
double* on_master(Vec& v) { return run_state.master ? v.data() : nullptr; }

TEST(XcHessianMpi, FittedLoopsEqualOneProcess) {
  test::init_runtime(256, 256);
  // Negative types run PBE and the other LSD, covering a gradient-corrected and a local
  // functional.
  for (int type : {GRID_PARTITION_NEW, GRID_PARTITION_OLD}) {
    GradSystem S(xc_grad_test::kHydroxyl, 5, 4, type, 10, 50);
    const functional_rec f = xc_test::make_functional(type < 0 ? "PBE" : "LSD");
    const std::size_t n3 = 3 * S.natom, nfit = S.nfit;
    const std::string kind = type < 0 ? "NEW" : "OLD";

    // Packed lower triangle, 21 elements for two atoms. The nonzero start, copied to R before the
    // call, exposes a sum over processes that counts prior contents repeatedly: four processes
    // would turn 0.5 into 2.0.
    Vec H(n3 * (n3 + 1) / 2, 0.5), R = H;
    grid_xc_hessian_fitted(S.mol, S.fit, S.grid, on_master(S.ca), on_master(S.cb),
                           on_master(S.ref), on_master(H), f, 1, 0);
    as_one_process([&] {
      grid_xc_hessian_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(),
                             R.data(), f, 1, 0);
    });
    expect_same(H, R, "Hessian " + kind);

    // Spin selector 0 is the alpha-beta block, which is not symmetric for unequal spins and so
    // needs the full square.
    Vec K(nfit * nfit), Rk(nfit * nfit);
    grid_xc_kernel_fitted(S.mol, S.fit, S.grid, on_master(S.ca), on_master(S.cb),
                          on_master(S.ref), on_master(K), f, 0, 0);
    as_one_process([&] {
      grid_xc_kernel_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(),
                            Rk.data(), f, 0, 0);
    });
    expect_same(K, Rk, "kernel " + kind);

    // One row of nfit values per nuclear coordinate; the closed flag 0 makes the beta array an
    // output too.
    Vec Va(n3 * nfit), Vb(n3 * nfit), Ra(n3 * nfit), Rb(n3 * nfit);
    grid_xc_potential_d1_fitted(S.mol, S.fit, S.grid, on_master(S.ca), on_master(S.cb),
                                on_master(S.ref), on_master(Va), on_master(Vb), f, 1, 0);
    as_one_process([&] {
      grid_xc_potential_d1_fitted(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(),
                                  Ra.data(), Rb.data(), f, 1, 0);
    });
    expect_same(Va, Ra, "alpha potential derivatives " + kind);
    expect_same(Vb, Rb, "beta potential derivatives " + kind);
  }
}

} // namespace
}  // namespace xc_hessian_mpi_test
} // namespace talvero
