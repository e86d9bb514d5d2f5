/*
 * Builds the matrices that the four-component eigen step reads: overlap blocks, kinetic coupling
 * and a five-block potential. The potential's electronic part always enters as one vector of fit
 * coefficients, either read from a record or derived from a density by fitting it and integrating
 * exchange-correlation on the grid. That vector is then expanded over the orbital basis and added
 * to the nuclear attraction. Every process calls the integral routines, but only the master holds
 * the arrays and touches the records.
 */
#include "scf/relativistic/dirac_test_fock.hpp"

#include "dft/functionals/functional_names.hpp"
#include "dft/grid_integrals/xc_integration.hpp"
#include "dft/record_names.hpp"
#include "integrals/coulomb_fit/fit_coulomb_rel.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/relativistic_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/grid_record.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

Vec fock_master_vec(i64 n) {
  // The master gets at least one zeroed element, so fock_ptr gives it a real pointer even for n =
  // 0; on other processes the vector is empty and the pointer null.
  return run_state.master ? Vec(static_cast<std::size_t>(std::max<i64>(n, 1)), 0.0) : Vec();
}
double* fock_ptr(Vec& v) { return v.empty() ? nullptr : v.data(); }

// The fitted potential coefficients f of the density: V^-1 (d + b_xc), d the
// fit of the full density and b_xc the projection of the exchange-
// correlation potential of half of it (closed shell).
void density_potential(const scf_test_dirac_fock_names& names, molecule_rec* mol,
                       const basis_rec* basis, basis_rec* fit, double threshold, Vec& f) {
  const bool master = run_state.master != 0;
  const int nfit = fit->nf;
  const i64 P = static_cast<i64>(basis->nf) * (basis->nf + 1) / 2;
  const i64 pf = static_cast<i64>(nfit) * (nfit + 1) / 2;
  Vec D = fock_master_vec(5 * P), d = fock_master_vec(nfit), A = fock_master_vec(pf), c = fock_master_vec(nfit);
  if (master) rec_read(names.density, 0, D.data(), 8 * 5 * P);
  int2e_coulomb_fit_rhs_rel(fock_ptr(D), fock_ptr(d), basis, fit, 1, 5, threshold);
  functional_rec functional{};
  if (master) {
    rec_read(names.metric, 0, A.data(), 8 * pf);
    mat_packed_ldlt_solve(A.data(), c.data(), d.data(), nfit, 1);
    // The exchange-correlation routine is given one spin's density, which in a closed shell is
    // half the total, so a fitted coefficient of 0.8 goes in as 0.4.
    for (double& x : c) x *= 0.5;
    rec_read_as(rec::functional, &functional, 1);
  }
  // Only the master read the functional, and every process passes it to the grid integration.
  message(&functional, static_cast<int>(sizeof functional), MSG_CHAR, 0, 'b');

  grid_rec* grid = mol_load_grid(1, names.grid);
  const int np = grid->npoints[0];
  Vec W = fock_master_vec(np), b = fock_master_vec(nfit), b_beta = fock_master_vec(nfit);
  if (master) rec_read(names.weights, 0, W.data(), 8 * static_cast<i64>(np));
  double ex = 0.0, ec = 0.0;
  grid_xc_energy_potential(mol, fit, grid, fock_ptr(W), fock_ptr(c), nullptr, fock_ptr(b), fock_ptr(b_beta), &ex, &ec,
                           functional, 1, 1, 1);
  mem(grid, 0, -1);
  if (master) {
    // The solve turns the exchange-correlation projection b into coefficients, and 2c puts back
    // the full-density Coulomb part halved above. Both use the factor A read once, and the sum is
    // V^-1 (d + b_xc).
    mat_packed_ldlt_solve(A.data(), f.data(), b.data(), nfit, 1);
    for (int p = 0; p < nfit; ++p) f[p] += 2.0 * c[p];
  }
}

} // namespace

void scf_test_dirac_fock(const scf_test_dirac_fock_names& names, double threshold) {
  const bool master = run_state.master != 0;
  molecule_rec* mol = mol_load(1, names.molecule);
  basis_rec* basis = bas_load(1, names.basis, mol);
  basis_rec* fit = bas_load(1, names.fit, mol);
  const int n = basis->nf, nfit = fit->nf;
  const i64 P = static_cast<i64>(n) * (n + 1) / 2;

  Vec f = fock_master_vec(nfit);
  if (names.density == nullptr) {
    if (master) rec_read(names.coefficients, 0, f.data(), 8 * static_cast<i64>(nfit));
  } else {
    density_potential(names, mol, basis, fit, threshold, f);
  }

  // S holds two packed symmetric blocks, but T couples different function sets and has no symmetry
  // to exploit, so it is stored as a full square.
  Vec S = fock_master_vec(2 * P), T = fock_master_vec(static_cast<i64>(n) * n);
  int1e_overlap_rel(fock_ptr(S), basis, 2, threshold);
  int1e_kinetic_rel(fock_ptr(T), basis, 2, threshold);
  if (master) {
    rec_write(names.overlap, 0, S.data(), 8 * 2 * P);
    rec_write(names.kinetic, 0, T.data(), 8 * static_cast<i64>(n) * n);
  }

  Vec V = fock_master_vec(5 * P), J = fock_master_vec(5 * P);
  int1e_nuclear_attraction_rel(fock_ptr(V), basis, mol, 5, threshold);
  // Since f carries Coulomb and exchange-correlation together, this one expansion supplies both
  // for all five blocks.
  int2e_coulomb_fit_jmat_rel(fock_ptr(J), fock_ptr(f), basis, fit, 1, 5, threshold);
  if (master) {
    for (i64 q = 0; q < 5 * P; ++q) V[q] += J[q];
    rec_write(names.potential, 0, V.data(), 8 * 5 * P);
  }
  mem(mol, 0, -1);
}

} // namespace talvero
