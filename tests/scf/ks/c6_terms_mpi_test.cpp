// Nonlocal C6 drivers on several processes: the energy of a one-atom
// Gaussian density against a direct double sum written here (single-
// quantity form, damped kernel), its potential against the density
// derivative, and a zero gradient for the lone atom, on any process count.
#include "scf/ks/c6_terms.hpp"

#include "../xc_for_densities_support.hpp"
#include "dft/dispersion/vv10_terms.hpp"
#include "dft/grids/molecular_grid.hpp"
#include "molecule/grid_record.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

namespace talvero {
namespace c6_terms_mpi_test {
namespace {

constexpr double kAlpha = 0.65;
const double kCentre[3] = {0.2, 0.4, -0.3};

scf_c6_records records() {
  scf_c6_records r;
  r.molecule = rec::Molecule;
  r.basis = rec::Basis;
  r.grid = rec::Grid;
  r.density_a = rec::Da;
  r.density_b = rec::Db;
  r.closed = 1;
  return r;
}

double energy(double Da, const functional_rec& f, double* V) {
  if (run_state.master) {
    const double zero = 0.0;
    rec_write(rec::Da, 0, &Da, 8);
    rec_write(rec::Fa_tmp, 0, &zero, 8);
  }
  double e = 0.0;
  scf_c6_potential_tmp(records(), f, &e);
  if (V && run_state.master) rec_read(rec::Fa_tmp, 0, V, 8);
  message(&e, 1, MSG_DOUBLE, 0, 'b');
  return e;
}

TEST(C6TermsMpi, OneAtomEnergyPotentialAndGradientOnAnyProcessCount) {
  // Few points per shell: some processes get short blocks.
  xc_density_test::store_system({kCentre[0], kCentre[1], kCentre[2]},
                                {{{0, {{kAlpha, 1.0}}}}}, 30, 6, 1.2);
  const functional_rec f = xc_test::make_functional("RPW86PBEVV1");
  const double Da = 0.8;  // total density 2 Da chi^2
  double V = 0.0;
  const double e = energy(Da, f, &V);

  if (run_state.master) {
    // The points of the grid record (one atom: partition weight 1), the
    // normalised s Gaussian and its gradient, the point weight of the
    // single-quantity form and the damped pair kernel, summed directly.
    grid_rec* grid = mol_load_grid(0, rec::Grid);
    std::vector<double> Q, R;
    for (int j = 0; j < grid->nradial[0]; ++j) {
      const int n = std::abs(grid->shell_sizes[0][2 * j]);
      double r = 0.0, dr = 0.0;
      grid_shell_radius(&r, &dr, j, grid->nradial[0], grid->radial_scale[0]);
      std::vector<double> xyz(3 * n), w(n);
      grid_shell_points(xyz.data(), w.data(), grid, kCentre, 0, n, r, dr);
      for (int k = 0; k < n; ++k) {
        double d2 = 0.0, g[3];
        for (int c = 0; c < 3; ++c) {
          g[c] = xyz[3 * k + c] - kCentre[c];
          d2 += g[c] * g[c];
        }
        const double N2 = std::pow(2 * kAlpha / std::numbers::pi, 1.5);
        const double rho = 2 * Da * N2 * std::exp(-2 * kAlpha * d2);
        double sigma = 0.0;
        for (double x : g) sigma += std::pow(-4 * kAlpha * x * rho, 2);
        double q[6];
        disp_vv10_c6_weight(q, 0, rho, sigma, f.vv_c);
        Q.push_back(w[k] * q[0]);
        R.insert(R.end(), xyz.begin() + 3 * k, xyz.begin() + 3 * k + 3);
      }
    }
    mem(grid, 0, -1);
    const double a2 = f.nl_param1 * f.nl_param1;
    double E = 0.0;
    for (std::size_t i = 0; i < Q.size(); ++i)
      for (std::size_t j = 0; j < Q.size(); ++j) {
        double d2 = a2;
        for (int c = 0; c < 3; ++c) d2 += std::pow(R[3 * i + c] - R[3 * j + c], 2);
        E -= 0.5 * Q[i] * Q[j] / (d2 * d2 * d2);
      }
    EXPECT_NEAR(e, E, 1e-12 * std::fabs(E));
  }
  // dE/dDa = 2 V (the total density is 2 Da).
  const double h = 1e-4;
  const double dE = (energy(Da + h, f, nullptr) - energy(Da - h, f, nullptr)) / (2 * h);
  if (run_state.master) {
    EXPECT_LT(e, 0.0);
    EXPECT_NEAR(dE, 2 * V, 1e-7 * std::fabs(dE));
  }

  // A lone atom: every gradient term is balanced by the atom's own.
  if (run_state.master) {
    rec_write(rec::Da, 0, &Da, 8);
    const double g0[3] = {0.25, -0.5, 1.0};
    rec_write(rec::G_tmp, 0, g0, 24);
  }
  scf_c6_gradient(rec::G_tmp, records(), f);
  if (run_state.master) {
    double g[3];
    rec_read(rec::G_tmp, 0, g, 24);
    EXPECT_NEAR(g[0], 0.25, 1e-12);
    EXPECT_NEAR(g[1], -0.5, 1e-12);
    EXPECT_NEAR(g[2], 1.0, 1e-12);
  }
}

} // namespace
}  // namespace c6_terms_mpi_test
} // namespace talvero
