// XC potential matrices of density-matrix records on several processes: the
// broadcasts, the point dealing and the sums give the closed-form Slater
// exchange of an open-shell Gaussian density whatever the process count,
// and the outputs exist on the master only.
#include "scf/ks/xc_for_densities.hpp"

#include "../xc_for_densities_support.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "molecule/record_names.hpp"
#include "test_record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace talvero {
namespace xc_for_densities_mpi_test {
namespace {

TEST(XcForDensitiesMpi, OpenShellSlaterExchangeOnAnyProcessCount) {
  const double alpha = 0.65;
  // Many small shells: more processes than points per shell leave some
  // processes without points in a shell.
  xc_density_test::store_system({0.2, 0.4, -0.3}, {{{0, {{alpha, 1.0}}}}}, 90, 6, 1.2);
  const double Da = 1.0, Db = 0.5;  // rho_a = chi^2, rho_b = chi^2 / 2
  if (run_state.master) {
    rec_write(rec::Da, 0, &Da, 8);
    rec_write(rec::Db, 0, &Db, 8);
  }
  const functional_rec f = xc_test::make_functional("S", false);
  double electrons = -1.0, exc = -1.0;
  scf_xc_potential_on_grid(rec::test::Va, rec::test::Vb, rec::Da, rec::Db, rec::Molecule, rec::Basis, rec::Grid, rec::grid_W, f,
                           &electrons, &exc, 0, 0, 1);
  const double pi = std::numbers::pi;
  const double int43 = std::pow(2 * alpha / pi, 2.0) * std::pow(3 * pi / (8 * alpha), 1.5);
  const double cx = 0.9305257363491001;
  if (run_state.master) {
    double va = 0.0, vb = 0.0;
    rec_read(rec::test::Va, 0, &va, 8);
    rec_read(rec::test::Vb, 0, &vb, 8);
    EXPECT_NEAR(electrons, 1.5, 1e-7);
    EXPECT_NEAR(exc, -cx * int43 * (1.0 + std::pow(0.5, 4.0 / 3.0)), 1e-7);
    EXPECT_NEAR(va, -(4.0 / 3.0) * cx * int43, 1e-7);
    EXPECT_NEAR(vb, -(4.0 / 3.0) * cx * std::cbrt(0.5) * int43, 1e-7);
  } else {
    EXPECT_FALSE(rec_exists(rec::test::Va));
    EXPECT_FALSE(rec_exists(rec::test::Vb));
  }
}

} // namespace
}  // namespace xc_for_densities_mpi_test
} // namespace talvero
