// Orbital-pair interaction matrices.
#include "scf/ks/pair_interaction.hpp"

#include <cstdint>
#include <vector>

#include "dft/grid_integrals/xc_fitted_response.hpp"
#include "integrals/coulomb_fit/coulomb_metric.hpp"
#include "integrals/coulomb_fit/ri_direct_fit.hpp"
#include "integrals/coulomb_fit/ri_record_algebra.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Only the master reads the record. The other processes get a single zero, so data() still points
// at storage there, but the result must not be indexed as n values.
Vec read_master_pair_interaction(const char* name, i64 n) {
  Vec v(run_state.master ? n : 1);
  if (run_state.master) rec_read(name, 0, v.data(), 8 * n);
  return v;
}

// Collective: the exchange-correlation responses of the fitted pair
// densities (nfit x A in r.fitted) at the ground-state fit, restricted
// (closed) or spin-difference (alpha +x, beta -x).
void kernel_responses(const scf_pair_interaction_records& r, const functional_rec& functional,
                      int nfit, int A, int closed) {
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* fit = bas_load(1, r.fit_basis, mol);
  grid_rec* grid = mol_load_grid(1, r.grid);
  const i64 np = grid->npoints[0], nx = i64(nfit) * A;
  // These are sized in full on every process, but only the master fills them; elsewhere they stay
  // zero.
  Vec W(np + 1, 0.0), ground(nfit + 1, 0.0);
  if (master) {
    rec_read(r.weights, 0, W.data(), 8 * np);
    rec_read(r.ground_fit, 0, ground.data(), 8 * i64(nfit));
  }
  const Vec pa = read_master_pair_interaction(r.fitted, nx);
  // The spin-difference case takes its beta perturbation from r.fitted_negative, so the caller
  // must have written that record before calling with closed = 0. The restricted case never reads
  // it and passes pa for both spins.
  const Vec pb = closed ? Vec(1) : read_master_pair_interaction(r.fitted_negative, nx);
  Vec fa(master ? nx : 1), fb(master ? nx : 1);
  // The one ground-state fit is passed for both spins, so the kernel is evaluated at equal alpha
  // and beta densities.
  grid_xc_response(mol, fit, grid, W.data(), ground.data(), ground.data(), pa.data(),
                   closed ? pa.data() : pb.data(), master ? fa.data() : nullptr,
                   master ? fb.data() : nullptr, functional, 1, A, closed, 1);
  if (master) {
    // Each call overwrites kernel_a, so a caller that needs both responses must use the first
    // before asking for the second.
    rec_write(r.kernel_a, 0, fa.data(), 8 * nx);
    if (!closed) rec_write(r.kernel_b, 0, fb.data(), 8 * nx);
  }
  mem(grid, 0, -1);
  mem(fit, 0, -1);
  mem(mol, 0, -1);
}

} // namespace

void scf_orbital_pair_densities(const char* out_rec, const char* coef_rec, int n, int f, int m) {
  if (!run_state.master) return;
  const i64 P = i64(n) * (n + 1) / 2;
  Vec C(i64(n) * m), D(P);
  // The byte offset skips the f columns before the window, each n doubles long.
  rec_read(coef_rec, 8 * i64(n) * f, C.data(), 8 * i64(n) * m);
  i64 k = 0;
  for (int p = 0; p < m; ++p)
    for (int q = 0; q <= p; ++q, ++k) {
      // For p = q this reduces to c_p c_p^T. Off-diagonal elements are stored once and not
      // doubled: cp = (1,0) and cq = (0,1) give the packed triangle (0, 0.5, 0).
      const double* cp = C.data() + i64(n) * p;
      const double* cq = C.data() + i64(n) * q;
      for (int i = 0; i < n; ++i)
        for (int j = 0; j <= i; ++j)
          D[i64(i) * (i + 1) / 2 + j] = 0.5 * (cp[i] * cq[j] + cq[i] * cp[j]);
      rec_write(out_rec, 8 * k * P, D.data(), 8 * P);
    }
}

void scf_pair_interaction_matrices(const scf_pair_interaction_records& r, double threshold,
                                   const functional_rec& functional, int f, int m, int four) {
  const bool master = run_state.master != 0;
  timer_op("V2", '0');
  timer_op("V2", '-');
  molecule_rec* mol = mol_load(1, r.molecule);
  basis_rec* basis = bas_load(1, r.basis, mol);
  basis_rec* fit = bas_load(1, r.fit_basis, mol);
  // A window of m = 3 orbitals gives A = 6 pairs, and nA = 21 elements in each packed result.
  const int n = basis->nf, nfit = fit->nf, A = m * (m + 1) / 2;
  const i64 P = i64(n) * (n + 1) / 2, nx = i64(nfit) * A, nA = i64(A) * (A + 1) / 2;
  // The results are created first and outlive the call; the work records come after them so that
  // they can be released in reverse order at the end. out_z is created in either case but filled
  // only in the branch with density-functional exchange.
  if (master) {
    rec_alloc(r.out_r, 8 * nA);
    rec_alloc(r.out_z, 8 * nA);
    rec_alloc(r.pair_densities, 8 * i64(A) * P);
    for (const char* w : {r.fitted, r.fitted_negative, r.projections, r.kernel_a, r.kernel_b})
      rec_alloc(w, 8 * nx);
  }
  scf_orbital_pair_densities(r.pair_densities, r.orbitals, n, f, m);
  ri_fit_density_direct(r.projections, r.pair_densities, r.molecule, r.basis, r.fit_basis, A,
                        threshold, four);

  // V^-1 U from the metric of the fit basis (the SCF may keep only a
  // factor of it).
  Vec V(master ? i64(nfit) * (nfit + 1) / 2 : 1);
  int2e_aux_coulomb_metric(master ? V.data() : nullptr, fit, 0, 0.0);
  if (master) {
    Vec U(nx), X(nx);
    rec_read(r.projections, 0, U.data(), 8 * nx);
    // The factorisation replaces V by its factors, which the solve then applies to all A columns
    // of U at once, giving X = V^-1 U.
    mat_packed_ldlt(V.data(), nfit);
    mat_packed_ldlt_solve(V.data(), X.data(), U.data(), nfit, A);
    rec_write(r.fitted, 0, X.data(), 8 * nx);
  }
  mem(fit, 0, -1);
  mem(basis, 0, -1);
  mem(mol, 0, -1);

  if (functional.x_scale != 0.0) {
    kernel_responses(r, functional, nfit, A, 1);
    if (master) {
      Vec K(nx), U(nx);
      rec_read(r.kernel_a, 0, K.data(), 8 * nx);
      rec_read(r.projections, 0, U.data(), 8 * nx);
      // The overlap with X = V^-1 U then yields Coulomb and kernel parts together. With one fit
      // function and one pair, U = 2, V = 4 and a response of -0.4 give X = 0.5, a sum of 1.8 and
      // R = 0.9, of which 1.0 is Coulomb.
      for (i64 k = 0; k < nx; ++k) K[k] = 0.5 * K[k] + U[k];
      rec_write(r.kernel_a, 0, K.data(), 8 * nx);
      rec_read(r.fitted, 0, U.data(), 8 * nx);
      for (i64 k = 0; k < nx; ++k) U[k] = -U[k];
      rec_write(r.fitted_negative, 0, U.data(), 8 * nx);
    }
    // R has to be formed here, while kernel_a still holds the restricted sum; the next call
    // replaces it.
    ri_rec_vector_overlaps(r.out_r, r.kernel_a, r.fitted, nfit, A);
    kernel_responses(r, functional, nfit, A, 0);
    if (master) {
      Vec K(nx);
      rec_read(r.kernel_a, 0, K.data(), 8 * nx);
      // No U is added this time: +x in alpha and -x in beta leave the total density unchanged, so
      // the Coulomb term cancels.
      for (double& x : K) x *= 0.5;
      rec_write(r.kernel_a, 0, K.data(), 8 * nx);
    }
    ri_rec_vector_overlaps(r.out_z, r.kernel_a, r.fitted, nfit, A);
  } else {
    ri_rec_vector_overlaps(r.out_r, r.projections, r.fitted, nfit, A);
  }

  if (master) {
    // This is the exact reverse of the order of creation, as the stack discipline of the scratch
    // store requires.
    for (const char* w : {r.kernel_b, r.kernel_a, r.projections, r.fitted_negative, r.fitted,
                          r.pair_densities})
      rec_free(w);
  }
  timer_op("V2", '+');
  timer_op("V2", 'r');
}

} // namespace talvero
