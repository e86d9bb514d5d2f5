// Exchange-correlation potential and response stages on several processes:
// for an open-shell Gaussian density with Slater exchange the potential
// and its response to perturbed densities have closed forms, whatever the
// process count; the records are written on the master only.
#include "scf/derivative_stages.hpp"

#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "xc_for_densities_support.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace talvero {
namespace {

TEST(DerivativeStagesMpi, SlaterPotentialAndResponseOnAnyProcessCount) {
  const double alpha = 0.65;
  xc_density_test::store_system({0.2, 0.4, -0.3}, {{{0, {{alpha, 1.0}}}}}, 90, 6, 1.2);
  // rho_a = chi^2, rho_b = chi^2 / 2; two perturbations per spin.
  const double Da = 1.0, Db = 0.5, Pa[2] = {0.3, -0.2}, Pb[2] = {0.1, 0.4}, start[2] = {1.0, 1.0};
  if (run_state.master) {
    rec_write("Da", 0, &Da, 8);
    rec_write("Db", 0, &Db, 8);
    rec_write("Dax", 0, Pa, 16);
    rec_write("Dbx", 0, Pb, 16);
    rec_write("Fax", 0, start, 16);
    rec_write("Fbx", 0, start, 16);
  }
  scf_xc_stage s;
  s.molecule = "Molecule";
  s.basis = "Basis";
  s.grid = "Grid";
  s.functional = xc_test::make_functional("S", false);
  s.restricted = 0;
  scf_xc_weights w;
  w.main = "grid_W";
  w.new_weights = 1;
  double ex = -1.0, ec = -1.0;
  scf_stage_xc_potential("Fa", "Fb", "Da", "Db", s, w, &ex, &ec);
  scf_stage_xc_response("Fax", "Fbx", "Dax", "Dbx", "Da", "Db", s, "grid_W", 2);
  const double pi = std::numbers::pi;
  // int chi^(8/3) and the Slater constant of a spin density.
  const double int43 = std::pow(2 * alpha / pi, 2.0) * std::pow(3 * pi / (8 * alpha), 1.5);
  const double cx = 0.9305257363491001;
  if (!run_state.master) {
    EXPECT_FALSE(rec_exists("Fa"));
    return;
  }
  double fa = 0.0, fb = 0.0, ra[2], rb[2];
  rec_read("Fa", 0, &fa, 8);
  rec_read("Fb", 0, &fb, 8);
  rec_read("Fax", 0, ra, 16);
  rec_read("Fbx", 0, rb, 16);
  EXPECT_NEAR(ex + ec, -cx * int43 * (1.0 + std::pow(0.5, 4.0 / 3.0)), 1e-7);
  EXPECT_NEAR(fa, -(4.0 / 3.0) * cx * int43, 1e-7);
  EXPECT_NEAR(fb, -(4.0 / 3.0) * cx * std::cbrt(0.5) * int43, 1e-7);
  // d v_s / d D_s = -(4/9) cx int43 D_s^(-2/3).
  for (int m = 0; m < 2; ++m) {
    EXPECT_NEAR(ra[m] - 1.0, -(4.0 / 9.0) * cx * int43 * Pa[m], 1e-7) << m;
    EXPECT_NEAR(rb[m] - 1.0, -(4.0 / 9.0) * cx * int43 * std::pow(0.5, -2.0 / 3.0) * Pb[m], 1e-7)
        << m;
  }
}

} // namespace
} // namespace talvero
