// The two-spinor (Dirac-Coulomb, four >= 2) evaluation paths.
#include "jobs/relativistic_paths.hpp"

#include "correlation/record_names.hpp"
#include "correlation/spinor/complex_hf.hpp"
#include "correlation/spinor/spinor_fock.hpp"
#include "correlation/spinor/spinor_mp2.hpp"
#include "integrals/integral_stages.hpp"
#include "methods/method_table.hpp"
#include "report/report_printers.hpp"
#include "report/result_writers.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace talvero {

namespace {

method_runner runner_of(const char* theory) {
  const method_entry* e = method_find(theory);
  return e != nullptr ? e->runner : method_runner::other_path;
}

bool is_spin_orbital_word(const char* theory) {
  return std::string_view(theory).starts_with("SN_");
}

} // namespace

void job_relativistic_conventional(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                                   record_name<double> orbitals, record_name<double> energies,
                                   record_name<double> gradient, const char* path, const char* theory,
                                   int mode, int n, int nc, int ne, int iterations,
                                   const double* convergence, const double* cutij) {
  const bool master = run_state.master != 0;
  const method_runner runner = runner_of(theory);
  const bool mp2 = runner == method_runner::mp2;
  // Stops for what this version lacks, before any work.
  if (is_spin_orbital_word(theory))
    run_not_available("the spin-orbital SCF, MP2 and CISD sequence of the two-spinor path (mcm_sn_run)");
  if (mode > 1) run_not_available("second derivatives of the two-spinor path");
  const std::int64_t nn = static_cast<std::int64_t>(n) * (n + 1) / 2;
  const record_name<double> matrices[] = {rec::Snn, rec::Tnn, rec::Hnn, rec::Dnn, rec::Fnn, rec::Wnn};
  if (master)
    for (const auto& m : matrices) rec_alloc(m, 16 * nn);
  double enuc = 0.0;
  gint_stage_stv_spinor(molecule, basis, rec::Snn, rec::Hnn, rec::Tnn, &enuc, cutij[0]);
  gint_stage_eri_spinor(molecule, basis, rec::Qnn, rec::Vnnnn, cutij[0]);

  double energy = 0.0;
  const int nocc = nc + ne;
  mcm_complex_hf_scf({rec::Snn, rec::Hnn, rec::Vnnnn, orbitals, energies, rec::Dnn, rec::Fnn},
                     enuc, convergence[0], &energy, n, nocc, iterations);
  mcm_order_core_orbitals(rec::Snn, rec::C_core, orbitals, energies, n, nc, nocc);
  if (master) {
    if (path != nullptr && path[0] != '\0') out_write_complex_orbitals(path, orbitals, energies, n);
    rec_write_as(rec::Energy, &energy, 1);
    std::printf("\n one-electron energies:\n");
    out_print_orbital_classes(energies, nc, ne, n - nocc);
    std::fflush(stdout);
  }
  if (mp2) {
    mcm_spinor_mp2(rec::Vnnnn, rec::Dnn, rec::Wnn, orbitals, energies, &energy, convergence[0], n,
                   nc, ne, iterations);
    if (master) rec_write_as(rec::Energy, &energy, 1);
  }

  if (mode == 1) {
    // HF: the energy-weighted density and the two-particle density of the
    // SCF density written over the integral stream; MP2 left its relaxed
    // densities and its two-particle density.
    if (!mp2) {
      mcm_hf_energy_weighted_density(rec::Wnn, rec::Fnn, orbitals, n, nocc);
      mcm_separable_2pdm(rec::Dnn, rec::Dnn, rec::Vnnnn);
    }
    gint_stage_stv_spinor_grad(molecule, basis, rec::Dnn, rec::Wnn, gradient, cutij[0]);
    gint_stage_eri_spinor_grad(molecule, basis, rec::Vnnnn, gradient, cutij[0]);
  }

  rec_free(rec::Vnnnn);
  if (master) {
    rec_free(rec::Qnn);
    for (int k = 5; k >= 0; --k) rec_free(matrices[k]);
  }
}

// Will run spinor Hartree-Fock over density-fitted integrals.
void job_relativistic_ri(record_name<molecule_rec>, record_name<basis_rec>, record_name<basis_rec>, record_name<double>, record_name<double>,
                         record_name<double>, const char*, const char* theory, int mode, int, int, int, int,
                         int, const double*, const double*, const double*) {
  char what[160];
  std::snprintf(what, sizeof what,
                "density-fitted relativistic path for %.64s, mode %d (job_relativistic_ri)", theory,
                mode);
  run_not_available(what);
}

} // namespace talvero
