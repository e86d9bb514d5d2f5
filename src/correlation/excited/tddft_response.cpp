// Fitted Coulomb plus exchange-correlation response matrices.
#include "correlation/excited/tddft_response.hpp"

#include "dft/grid_integrals/xc_fitted_response.hpp"
#include "integrals/coulomb_fit/fit_coulomb_matrix.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/coulomb_fit/fit_projection.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/ri/fit_solver.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

using i64 = std::int64_t;

namespace {

// Fits the densities, forms the exchange-correlation vectors from the fit, and turns the resulting
// vectors into matrices. With second set it uses the second-order grid term and leaves the Coulomb
// part out. Fit vectors lie as l alpha vectors followed by l beta vectors, also for a closed
// shell.
void response_response(const corr_tddft_response_data& data, const corr_tddft_response_records& r,
              const corr_tddft_response_settings& s, const functional_rec& functional,
              bool second) {
  const int l = s.count;
  if (l <= 0) return;
  const bool master = run_state.master != 0;
  molecule_rec* mol = data.molecule;
  basis_rec* basis = data.basis;
  basis_rec* fit = data.fit;
  grid_rec* grid = data.grid;
  const int n = basis->nf, nfit = fit->nf;
  const i64 U = i64{n} * (n + 1) / 2, nf = nfit;
  // Number of densities really fitted and of matrices built: a closed shell handles the alpha ones
  // only and copies the vectors to beta.
  const int I = s.closed ? l : 2 * l;
  const int np0 = grid->npoints[0];
  // The size depends on the factor layout, so the same invert value must go to the solver.
  const i64 msize = scf_fit_metric_size(nfit, s.invert);
  // Master: densities (later the matrices), ground-state coefficients,
  // perturbed coefficients, XC vectors, the metric and the weights.
  double* D = mem_take_doubles_master(I * U);
  double* ca = mem_take_doubles_master(2 * nf);
  double* cb = master ? ca + nf : nullptr;
  double* c = mem_take_doubles_master(2 * l * nf);
  double* w = mem_take_doubles_master(2 * l * nf);
  double* W = mem_take_doubles_master(std::max<i64>(np0, 1));
  if (master) {
    rec_read(r.fit_alpha, 0, ca, 8 * nf);
    if (s.closed)
      std::copy_n(ca, nf, cb);
    else
      rec_read(r.fit_beta, 0, cb, 8 * nf);
    rec_read(r.in_alpha, 0, D, 8 * l * U);
    if (!s.closed) rec_read(r.in_beta, 0, D + l * U, 8 * l * U);
  }
  // Coulomb fit of every density.
  if (s.four != 0)
    int2e_coulomb_fit_rhs_rel(D, c, basis, fit, I, 1, s.cut);
  else
    int2e_coulomb_fit_rhs(D, c, basis, fit, I, 0.0, s.cut);
  if (master) {
    // The metric is released after this solve and read again for the next one, so it takes no
    // memory during the grid step.
    double* A = mem_take_doubles(msize);
    rec_read(r.metric, 0, A, 8 * msize);
    scf_fit_metric_solve(s.shift, A, c, c, nfit, I, s.invert);
    mem(A, 0, -1);
    // The grid routines take coefficients of both spins, so the beta half must be filled before
    // they run.
    if (s.closed) std::copy_n(c, l * nf, c + l * nf);
    rec_read(r.weights, 0, W, 8 * i64{np0});
  }
  // Only the first-order branch gets the kept kernels.
  if (second)
    grid_xc_response2(mol, fit, grid, W, ca, cb, c, c + l * nf, w,
                      master ? w + l * nf : nullptr, functional, 1, l, s.closed, 1);
  else
    grid_xc_response_kept(mol, fit, grid, W, ca, cb, c, c + l * nf, w,
                          master ? w + l * nf : nullptr, functional, l, s.closed, 1, data.keep);
  if (master) {
    double* A = mem_take_doubles(msize);
    rec_read(r.metric, 0, A, 8 * msize);
    // Turns the raw grid projections into fit coefficients. It has to come before the Coulomb part
    // is added, since c has already been through the solve.
    scf_fit_metric_solve(s.shift, A, w, w, nfit, I, s.invert);
    mem(A, 0, -1);
    if (s.closed) std::copy_n(w, l * nf, w + l * nf);
    // Total potentials: the Coulomb part counts both spins.
    if (!second)
      for (int k = 0; k < l; ++k)
        for (i64 p = 0; p < nf; ++p) {
          // Each spin feels the Coulomb potential of both densities. In a closed shell with c =
          // 0.3 in each half, 0.6 is added to alpha and beta alike.
          const double coul = c[k * nf + p] + c[(l + k) * nf + p];
          w[k * nf + p] += coul;
          w[(l + k) * nf + p] += coul;
        }
    const double* first[4] = {c, c + l * nf, w, w + l * nf};
    // The second-order term starts at entry 2, so the perturbed coefficients are not written. Each
    // record gets the first vector of the batch only.
    for (int q = second ? 2 : 0; q < 4; ++q)
      if (r.fit_out[q]) rec_write(r.fit_out[q], 0, first[q], 8 * nf);
    // D still holds the input densities and is reused for the output matrices.
    std::fill_n(D, I * U, 0.0);
  }
  // The same kind of integrals as in the fit above must be used here, or the matrices would not
  // match the coefficients.
  if (s.four != 0)
    int2e_coulomb_fit_jmat_rel(D, w, basis, fit, I, 1, s.cut);
  else
    int2e_coulomb_fit_jmat(D, w, basis, fit, I, 0.0, s.cut);
  if (master) {
    rec_write(r.out_alpha, 0, D, 8 * l * U);
    if (!s.closed) rec_write(r.out_beta, 0, D + l * U, 8 * l * U);
  }
  // D was taken first and its release is the only one for the work buffers, so it must remain the
  // first allocation.
  mem_give_master(D);
}

} // namespace

// The molecule comes first because both bases are loaded with it, and because closing releases the
// stack from the molecule onwards.
corr_tddft_response_data corr_tddft_response_open(const corr_tddft_response_records& r) {
  corr_tddft_response_data d;
  d.molecule = mol_load(1, r.molecule);
  d.basis = bas_load(1, r.basis, d.molecule);
  d.fit = bas_load(1, r.fit_basis, d.molecule);
  d.grid = mol_load_grid(1, r.grid);
  return d;
}

void corr_tddft_response_close(corr_tddft_response_data& d) {
  // Also releases whatever the caller took after opening, such as storage for kept kernels. The
  // reset below clears the stale pointers and makes a second close do nothing.
  if (d.molecule) mem(d.molecule, 0, -1);
  d = corr_tddft_response_data{};
}

// Leaves the loaded data open, so a caller can run many batches and close once.
void corr_tddft_response_matrices(const corr_tddft_response_data& d,
                                  const corr_tddft_response_records& r,
                                  const corr_tddft_response_settings& s,
                                  const functional_rec& functional) {
  response_response(d, r, s, functional, false);
}

void corr_tddft_response_matrices(const corr_tddft_response_records& r,
                                  const corr_tddft_response_settings& s,
                                  const functional_rec& functional) {
  // Checked before opening, so an empty batch loads nothing.
  if (s.count <= 0) return;
  corr_tddft_response_data d = corr_tddft_response_open(r);
  response_response(d, r, s, functional, false);
  corr_tddft_response_close(d);
}

// Loads its own data for a single build and shares the path of the first-order matrices, with the
// second flag set.
void corr_tddft_xc_second_order(const corr_tddft_response_records& r,
                                const corr_tddft_response_settings& s,
                                const functional_rec& functional) {
  if (s.count <= 0) return;
  corr_tddft_response_data d = corr_tddft_response_open(r);
  response_response(d, r, s, functional, true);
  corr_tddft_response_close(d);
}

} // namespace talvero
