// Magnetic-perturbation operator matrices.
#include "scf/response/magnetic_operators.hpp"

#include "integrals/coulomb_fit/fit_angular.hpp"
#include "integrals/one_electron/kinetic_matrices.hpp"
#include "integrals/one_electron/nuclear_attraction.hpp"
#include "integrals/one_electron/overlap_matrices.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/record_name.hpp"

#include <cstdint>

namespace talvero {

// Builds the field operators in one work array on the master and writes them out in two stages.
// The angular-momentum matrices are formed first and saved to dipole_out, then the same space is
// cleared and collects the one-electron Fock derivative terms. The fitted Coulomb term follows for
// one or two spins, depending on whether beta_fock_out is named. The fit vectors sit behind the
// operator sets, so work has to stay allocated until the last write.
void scf_magnetic_operators(record_name<molecule_rec> molecule, record_name<basis_rec> basis_name, record_name<basis_rec> fit_basis,
                            record_name<double> dipole_out, record_name<double> fock_out,
                            record_name<double> beta_fock_out, double threshold, record_name<double> alpha_fit,
                            record_name<double> beta_fit) {
  using i64 = std::int64_t;
  const bool master = run_state.master != 0;
  const int ns = beta_fock_out != nullptr ? 2 : 1;
  molecule_rec* mol = mol_load(1, molecule);
  basis_rec* basis = bas_load(1, basis_name, mol);
  basis_rec* fit = bas_load(1, fit_basis, mol);
  const i64 nbf = basis->nf, nfit = fit->nf;
  // Three packed triangles: nbf = 4 gives 3 * 10 = 30 doubles per set.
  const i64 set = 3 * (nbf * (nbf + 1) / 2);

  // ns operator sets, then ns fit vectors.
  double* work = mem_take_doubles_master(ns * set + ns * nfit);
  double* coef = master ? work + ns * set : nullptr;
  if (master) {
    for (i64 k = 0; k < ns * set; ++k) work[k] = 0.0;
    rec_read(alpha_fit, 0, coef, 8 * nfit);
    if (ns == 2) rec_read(beta_fit, 0, coef + nfit, 8 * nfit);
  }

  int1e_angmom(work, basis, threshold);
  if (master) rec_write(dipole_out, 0, work, 8 * set);

  // The angular-momentum set is replaced by the one-electron Fock derivative.
  if (master)
    for (i64 k = 0; k < set; ++k) work[k] = 0.0;
  int1e_angmom_deriv(work, basis, threshold);
  int1e_nuclear_angular(work, basis, mol, threshold);
  // The one-electron part is the same for both spins, so it is copied before the Coulomb call,
  // which takes a separate fit vector for each spin.
  if (master && ns == 2)
    for (i64 k = 0; k < set; ++k) work[set + k] = work[k];

  int2e_coulomb_fit_angular(work, coef, basis, fit, ns, threshold);
  if (master) {
    rec_write(fock_out, 0, work, 8 * set);
    if (ns == 2) rec_write(beta_fock_out, 0, work + set, 8 * set);
  }

  mem_give_master(work);
  mem(mol, 0, -1);
}

} // namespace talvero
