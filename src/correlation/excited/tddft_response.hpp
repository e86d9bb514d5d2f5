// Response matrices of a fitted-density Kohn-Sham reference: the fitted
// Coulomb plus exchange-correlation kernel response F[dD] = J[t] of a batch
// of perturbed AO densities, all through the fit functions (no exact
// exchange).
#pragma once

#include "dft/functionals/functional_names.hpp"
#include "dft/grid_integrals/xc_fitted_response.hpp"

namespace talvero {

struct molecule_rec;
struct basis_rec;
struct grid_rec;

struct corr_tddft_response_records {
  const char* molecule;
  const char* basis;
  const char* fit_basis;
  const char* grid;
  const char* out_alpha;  // l packed response matrices
  const char* out_beta;   // open shell only
  const char* in_alpha;   // l packed densities
  const char* in_beta;    // open shell only
  const char* metric;     // factored fit metric ("invA")
  const char* fit_alpha;  // ground-state fit coefficients ("da")
  const char* fit_beta;   // ("db"; open shell only)
  const char* weights;    // grid weights ("grid_W")
  // Optional (null: not written): the first vector of the batch of the
  // perturbed fit coefficients c_a, c_b and of the total fit vectors t_a,
  // t_b.
  const char* fit_out[4] = {nullptr, nullptr, nullptr, nullptr};
};

struct corr_tddft_response_settings {
  double cut = 0.0;   // integral screening
  double shift = 0.0; // fit-metric shift (vcut)
  int invert = 0;     // factor layout of the metric
  int closed = 1;     // one spin: beta densities equal the alpha ones
  int count = 0;      // l densities per spin
  int four = 0;       // nonzero: the scalar-relativistic fitted Coulomb integrals
};

// The molecule, orbital and fit bases and grid of a series of response
// builds, loaded once (collective; taken from the memory stack, released by
// corr_tddft_response_close with everything taken after them). Builds over
// the same loaded bases find the integrals and grid values kept for them.
struct corr_tddft_response_data {
  molecule_rec* molecule = nullptr;
  basis_rec* basis = nullptr;
  basis_rec* fit = nullptr;
  grid_rec* grid = nullptr;
  // Null, or the ground-state kernels kept for the first-order builds (the
  // caller provides the storage; the ground state must not change).
  grid_xc_kernel_keep* keep = nullptr;
};
corr_tddft_response_data corr_tddft_response_open(const corr_tddft_response_records& r);
void corr_tddft_response_close(corr_tddft_response_data& d);

// Collective. For each perturbed density (alpha block, then beta), the
// fitted Coulomb coefficients c = V^-1 (P|dD) and the XC response vector w
// (V^-1 applied) give t_s = w_s + c_a + c_b, and the output matrix J[t_s].
// Closed shell: c_b = c_a, w_b = w_a, so the Coulomb part is twice that of
// the alpha density.
void corr_tddft_response_matrices(const corr_tddft_response_records& r,
                                  const corr_tddft_response_settings& s,
                                  const functional_rec& functional);
// The same over loaded bases and grid (r's molecule, basis and grid names
// are not used).
void corr_tddft_response_matrices(const corr_tddft_response_data& d,
                                  const corr_tddft_response_records& r,
                                  const corr_tddft_response_settings& s,
                                  const functional_rec& functional);

// Collective. The second-order exchange-correlation term of each density:
// the third functional derivatives contracted twice with its fitted
// density, g_s = V^-1 (raw projections), and the output matrices J[g_s]
// (no Coulomb part); fit_out[2], fit_out[3] receive the first g_a, g_b.
void corr_tddft_xc_second_order(const corr_tddft_response_records& r,
                                const corr_tddft_response_settings& s,
                                const functional_rec& functional);

} // namespace talvero
