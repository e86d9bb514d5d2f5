// The XC gradient loops and the derivative matrices on several processes:
// inputs on the master only (null elsewhere), the master's result equal to
// the same routine run by this process alone (every process taking the
// one-process view of the run state, so that no message is exchanged).
#include "../xc_gradient_support.hpp"
#include "dft/grid_integrals/xc_gradient.hpp"
#include "dft/grid_integrals/xc_matrix_d1.hpp"
#include "one_process.hpp"
#include "runtime/run.hpp"
#include "test_support.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>

namespace talvero {
namespace xc_gradient_mpi_test {
namespace {

using xc_grad_test::System;
using xc_grad_test::Vec;

using test::as_one_process;

// The tolerance is relative to the largest magnitude in the reference, not to each entry: with a
// largest entry of 2.0 each entry may differ by 2e-10, so components that cancel to nearly zero
// are not held to their own size.
void expect_same(const Vec& got, const Vec& want, const std::string& what) {
  // The other processes passed null for the result, so their arrays still hold the starting fill
  // and must not be compared.
  if (!run_state.master) return;
  // Tiny but positive start: an all-zero reference leaves practically no tolerance.
  double scale = 1e-300;
  for (double x : want) scale = std::max(scale, std::fabs(x));
  for (std::size_t k = 0; k < want.size(); ++k)
    EXPECT_NEAR(got[k], want[k], 1e-10 * scale) << what << " " << k;
}

// Every process owns a full vector; only the pointer handed to the routine differs.
double* on_master(Vec& v) { return run_state.master ? v.data() : nullptr; }

TEST(XcGradientMpi, FittedMembersEqualOneProcess) {
  test::init_runtime(256, 256);
  for (int type : {GRID_PARTITION_NEW, GRID_PARTITION_OLD}) {
    System S(xc_grad_test::kHydroxyl, 5, 4, type);
    // The negative type is GRID_PARTITION_NEW, so the gradient-corrected functional runs there and
    // the local one with GRID_PARTITION_OLD.
    const functional_rec f = xc_test::make_functional(type < 0 ? "PBE" : "LSD");
    const int N = 3 * S.natom;
    // The gradient is added to what the array holds. The nonzero start shows that the master's
    // initial values are counted once, not lost or summed per process.
    Vec G(N, 0.5), R(N, 0.5);
    grid_xc_gradient(S.mol, S.fit, S.grid, on_master(S.ca), on_master(S.cb), on_master(S.ref),
                     on_master(G), f, 1, 0);
    // Every process runs this call, each on its own complete copy of the inputs, so real pointers
    // are passed everywhere.
    as_one_process([&] {
      grid_xc_gradient(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(), R.data(), f,
                       1, 0);
    });
    expect_same(G, R, std::string("fitted ") + std::to_string(type));

    // The first perturbed pair is the density with its spins swapped, the second the density
    // itself, so the two spins stay distinct.
    Vec P(N, 0.0), Rp(N, 0.0);
    grid_xc_gradient_perturbed(S.mol, S.fit, S.grid, on_master(S.ca), on_master(S.cb),
                               on_master(S.cb), on_master(S.ca), on_master(S.ca), on_master(S.cb),
                               on_master(S.ref), on_master(P), f, 1, 0);
    as_one_process([&] {
      grid_xc_gradient_perturbed(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.cb.data(),
                                 S.ca.data(), S.ca.data(), S.cb.data(), S.ref.data(), Rp.data(), f,
                                 1, 0);
    });
    expect_same(P, Rp, "perturbed");

    // Variant 2 expands to second order; the copy leaves f as it was. Here ca and cb act as
    // deviations from ref.
    functional_rec g = f;
    g.variant = 2;
    Vec T(N, 0.0), Rt(N, 0.0);
    grid_xc_gradient_taylor(S.mol, S.fit, S.grid, on_master(S.ca), on_master(S.cb),
                            on_master(S.ref), on_master(T), g, 0);
    as_one_process([&] {
      grid_xc_gradient_taylor(S.mol, S.fit, S.grid, S.ca.data(), S.cb.data(), S.ref.data(),
                              Rt.data(), g, 0);
    });
    expect_same(T, Rt, "taylor");
  }
}

TEST(XcGradientMpi, OrbitalMembersEqualOneProcess) {
  test::init_runtime(256, 256);
  for (int type : {GRID_PARTITION_NEW, GRID_PARTITION_OLD, GRID_PARTITION_B4}) {
    System S(xc_grad_test::kWater, 5, 5, type);
    const functional_rec f = xc_test::make_functional(type == GRID_PARTITION_OLD ? "VWN" : "PBE");
    const int N = 3 * S.natom;
    Vec G(N, 0.0), R(N, 0.0);
    grid_xc_gradient_orbital(on_master(G), on_master(S.Da), on_master(S.Db), S.basis, S.grid, &f,
                             0);
    as_one_process([&] {
      grid_xc_gradient_orbital(R.data(), S.Da.data(), S.Db.data(), S.basis, S.grid, &f, 0);
    });
    expect_same(G, R, std::string("orbital ") + std::to_string(type));

    // One matrix of the size of Da per nuclear coordinate, for each spin.
    const std::size_t nF = static_cast<std::size_t>(N) * S.Da.size();
    Vec Fa(nF, 0.0), Fb(nF, 0.0), Ra(nF, 0.0), Rb(nF, 0.0);
    grid_xc_matrix_d1(on_master(Fa), on_master(Fb), on_master(S.Da), on_master(S.Db), S.basis,
                      S.grid, &f, 0);
    as_one_process([&] {
      grid_xc_matrix_d1(Ra.data(), Rb.data(), S.Da.data(), S.Db.data(), S.basis, S.grid, &f, 0);
    });
    // Each spin is measured against its own largest entry.
    expect_same(Fa, Ra, "matrices alpha");
    expect_same(Fb, Rb, "matrices beta");
  }
}

} // namespace
}  // namespace xc_gradient_mpi_test
} // namespace talvero
