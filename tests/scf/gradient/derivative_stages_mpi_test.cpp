// Derivative stages on several processes: for an open-shell Gaussian
// density with Slater exchange the XC potential and its response to
// perturbed densities have closed forms, whatever the process count; the
// records are written on the master only. The Coulomb and exact-exchange
// Hessians of water at fixed densities equal central differences of the
// Coulomb and exchange gradient stages.
#include "scf/gradient/derivative_stages.hpp"

#include "../xc_for_densities_support.hpp"
#include "molecules.hpp"
#include "records.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "test_record_names.hpp"
#include "molecule/record_names.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

namespace talvero {
namespace derivative_stages_mpi_test {
namespace {

TEST(DerivativeStagesMpi, SlaterPotentialAndResponseOnAnyProcessCount) {
  const double alpha = 0.65;
  xc_density_test::store_system({0.2, 0.4, -0.3}, {{{0, {{alpha, 1.0}}}}}, 90, 6, 1.2);
  // rho_a = chi^2, rho_b = chi^2 / 2; two perturbations per spin.
  const double Da = 1.0, Db = 0.5, Pa[2] = {0.3, -0.2}, Pb[2] = {0.1, 0.4}, start[2] = {1.0, 1.0};
  if (run_state.master) {
    rec_write(rec::Da, 0, &Da, 8);
    rec_write(rec::Db, 0, &Db, 8);
    rec_write(rec::Dax, 0, Pa, 16);
    rec_write(rec::Dbx, 0, Pb, 16);
    rec_write(rec::Fax, 0, start, 16);
    rec_write(rec::Fbx, 0, start, 16);
  }
  scf_xc_stage s;
  s.molecule = rec::Molecule;
  s.basis = rec::Basis;
  s.grid = rec::Grid;
  s.functional = xc_test::make_functional("S", false);
  s.restricted = 0;
  scf_xc_weights w;
  w.main = rec::grid_W;
  w.new_weights = 1;
  double ex = -1.0, ec = -1.0;
  scf_stage_xc_potential(rec::Fa, rec::Fb, rec::Da, rec::Db, s, w, &ex, &ec);
  scf_stage_xc_response(rec::Fax, rec::Fbx, rec::Dax, rec::Dbx, rec::Da, rec::Db, s, rec::grid_W, 2);
  const double pi = std::numbers::pi;
  // int chi^(8/3) and the Slater constant of a spin density.
  const double int43 = std::pow(2 * alpha / pi, 2.0) * std::pow(3 * pi / (8 * alpha), 1.5);
  const double cx = 0.9305257363491001;
  if (!run_state.master) {
    EXPECT_FALSE(rec_exists(rec::Fa));
    return;
  }
  double fa = 0.0, fb = 0.0, ra[2], rb[2];
  rec_read(rec::Fa, 0, &fa, 8);
  rec_read(rec::Fb, 0, &fb, 8);
  rec_read(rec::Fax, 0, ra, 16);
  rec_read(rec::Fbx, 0, rb, 16);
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

// Water with s, p and d shells on oxygen and s, p on hydrogen (18
// functions) and two smooth densities.
constexpr int kWaterNbf = 18;

std::vector<double> store_water() {
  std::vector<double> xyz;
  if (!run_state.master) return xyz;
  using test::shell_input;
  const std::vector<std::vector<shell_input_rec>> shells = {
      {shell_input(0, {130.7, 23.81, 6.444}, {0.154, 0.535, 0.445}),
       shell_input(0, {5.033, 1.170, 0.380}, {-0.100, 0.399, 0.700}),
       shell_input(1, {5.033, 1.170, 0.380}, {0.156, 0.608, 0.392}),
       shell_input(2, {0.8}, {1.0})},
      {shell_input(0, {3.425, 0.6239, 0.1689}, {0.154, 0.535, 0.445}),
       shell_input(1, {0.75}, {1.0})}};
  xyz = test::store_molecule_and_basis(
      "$molecule cartesian\n 8 0.0 0.05 0.1173\n 1 0.1 0.7572 -0.4692\n"
      " 1 -0.05 -0.7572 -0.4692\n$end\n",
      shells, {0, 1, 1});
  const int n = kWaterNbf;
  std::vector<double> Da(n * (n + 1) / 2), Db(Da.size());
  for (std::size_t q = 0; q < Da.size(); ++q) {
    Da[q] = 0.12 * std::sin(0.9 * q + 0.1);
    Db[q] = 0.1 * std::cos(0.7 * q + 0.4);
  }
  for (int i = 0; i < n; ++i) {
    Da[i * (i + 1) / 2 + i] += 0.5;
    Db[i * (i + 1) / 2 + i] += 0.3;
  }
  test::write_doubles(rec::Da, Da);
  test::write_doubles(rec::Db, Db);
  return xyz;
}

// The stage's additive result of n doubles from a zeroed record (master).
std::vector<double> added(const char* name, int n, const std::function<void()>& stage) {
  if (run_state.master) test::write_doubles(name, std::vector<double>(n, 0.0));
  stage();
  return run_state.master ? test::read_doubles(name, n) : std::vector<double>{};
}

TEST(DerivativeStagesMpi, CoulombAndExchangeHessiansAreDifferencesOfTheirGradients) {
  std::vector<double> xyz = store_water();
  const int n3 = 9, nh = n3 * (n3 + 1) / 2;
  const double cut = 1e-12;
  scf_exchange_stage x;
  x.estimates = rec::QNN;
  x.owners = rec::Kll;
  x.cut = cut;
  x.scale = 0.8;
  // Estimates and owners of the reference geometry, kept for the steps.
  scf_stage_exchange_matrices(rec::Fa, rec::Fb, rec::Da, rec::Db, x, 1, 1, 0);
  struct Case {
    const char* what;
    std::function<void(const char*)> hessian, gradient;
  };
  scf_exchange_stage open = x;
  open.restricted = 0;
  const std::vector<Case> cases = {
      {"Coulomb", [&](const char* r) { scf_stage_coulomb_hessian(r, rec::Da, cut); },
       [&](const char* r) { scf_stage_coulomb_gradient(r, rec::Da, cut); }},
      {"exchange, one spin", [&](const char* r) { scf_stage_exchange_hessian(r, rec::Da, rec::Db, x); },
       [&](const char* r) { scf_stage_exchange_gradient(r, rec::Da, rec::Db, x); }},
      {"exchange, two spins",
       [&](const char* r) { scf_stage_exchange_hessian(r, rec::Da, rec::Db, open); },
       [&](const char* r) { scf_stage_exchange_gradient(r, rec::Da, rec::Db, open); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<double> H = added(rec::H, nh, [&] { c.hessian(rec::H); });
    const double h = 1e-4;
    const double steps[4] = {h, -h, 2 * h, -2 * h};
    std::vector<double> fd(n3 * n3);
    for (int X = 0; X < n3; ++X) {
      std::vector<double> g[4];
      for (int k = 0; k < 4; ++k) {
        if (run_state.master) {
          std::vector<double> moved = xyz;
          moved[X] += steps[k];
          test::set_model_coordinates(moved);
        }
        g[k] = added(rec::test::G, n3, [&] { c.gradient("G"); });
      }
      if (run_state.master)
        for (int Y = 0; Y < n3; ++Y)
          fd[Y * n3 + X] = (8 * (g[0][Y] - g[1][Y]) - (g[2][Y] - g[3][Y])) / (12 * h);
    }
    if (run_state.master) test::set_model_coordinates(xyz);
    if (!run_state.master) continue;
    double scale = 0.0;
    for (double v : H) scale = std::max(scale, std::fabs(v));
    ASSERT_GT(scale, 1e-2);
    for (int Y = 0; Y < n3; ++Y)
      for (int X = 0; X <= Y; ++X)
        EXPECT_NEAR(H[Y * (Y + 1) / 2 + X], fd[Y * n3 + X], 1e-9 * scale) << Y << " " << X;
  }
}

} // namespace
}  // namespace derivative_stages_mpi_test
} // namespace talvero
