// The two-spinor (Dirac-Coulomb, four >= 2) evaluation paths.
#include "jobs/relativistic_paths.hpp"

#include "correlation/record_names.hpp"
#include "correlation/spinor/complex_hf.hpp"
#include "correlation/spinor/dirac_energy_bound.hpp"
#include "correlation/spinor/spin_orbital_sequence.hpp"
#include "correlation/spinor/spinor_fock.hpp"
#include "correlation/spinor/spinor_mp2.hpp"
#include "correlation/spinor/spinor_ri.hpp"
#include "correlation/spinor/spinor_rimp2.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/integral_stages.hpp"
#include "methods/method_table.hpp"
#include "report/report_printers.hpp"
#include "report/result_writers.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"
#include "selfcheck/spinor_fit_checks.hpp"
#include "molecule/basis_record.hpp"
#include "molecule/molecule_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"

#include <cstdint>
#include <cstdio>
#include <limits>
#include <string_view>

namespace talvero {

namespace {

method_runner runner_of(const char* theory) {
  const method_entry* e = method_find(theory);
  return e != nullptr ? e->runner : method_runner::other_path;
}

two_spinor_role role_of(const char* theory) {
  const method_entry* e = method_find(theory);
  return e != nullptr ? e->two_spinor : two_spinor_role::none;
}

// After the SCF of either path: the core spinors ordered first, then
// (master) the orbitals file, the energy record and the one-electron
// energies by class, while the others wait (a file that cannot be written
// stops every process).
void report_spinor_scf(record_name<double> orbitals, record_name<double> energies,
                       const char* path, double energy, int n, int nc, int ne) {
  const int nocc = nc + ne;
  mcm_order_core_orbitals(rec::Snn, rec::C_core, orbitals, energies, n, nc, nocc);
  run_master_only([&] {
    if (path != nullptr && path[0] != '\0') out_write_complex_orbitals(path, orbitals, energies, n);
    rec_write_as(rec::Energy, &energy, 1);
    std::printf("\n one-electron energies:\n");
    out_print_orbital_classes(energies, nc, ne, n - nocc);
    std::fflush(stdout);
  });
}

// Master: the lowest Dirac-Coulomb energy the electrons can have in the
// field of the nuclei (dirac_energy_bound.hpp), nuclear repulsion included;
// the other processes get -infinity and take the master's verdicts.
double energy_bound(record_name<molecule_rec> molecule, record_name<basis_rec> basis, double enuc,
                    int electrons) {
  if (!run_state.master) return -std::numeric_limits<double>::infinity();
  molecule_rec* mol = mol_load(0, molecule);
  const basis_rec* b = bas_load(0, basis, mol);
  const double bound = mcm_dirac_energy_bound(mol->charge, mol->natom, b->c137, electrons, enuc);
  mem(mol, 0, -1);
  return bound;
}

// A correlated energy below the bound is refused like an HF one.
void refuse_below_bound(const char* what, double energy, double bound) {
  int below = 0;
  if (run_state.master && mcm_energy_below_bound(energy, bound)) {
    mcm_report_energy_below_bound(what, energy, bound);
    below = 1;
  }
  message(&below, 1, MSG_INT, 0, 'b');
  if (below != 0) run_stop_all();
}

// The one-electron stage of the two-spinor paths has no field term: a set
// field stops the run rather than give the field-free energy.
void refuse_external_field() {
  int set = 0;
  if (run_state.master && rec_exists(rec::field)) {
    double f[3] = {0.0, 0.0, 0.0};
    rec_read_as(rec::field, f, 3);
    set = f[0] != 0.0 || f[1] != 0.0 || f[2] != 0.0;
  }
  message(&set, 1, MSG_INT, 0, 'b');
  if (set)
    run_not_available("an external electric field on the two-spinor paths (four >= 2): their"
                      " one-electron integrals have no field term; four=0 and four=1 take a"
                      " field");
}

// A word neither path computes would leave the Hartree-Fock energy under
// its name: every process stops before any integral, the master saying
// what runs on the two paths.
void refuse_uncomputed_word(const char* theory, bool fitted) {
  if (run_state.master)
    std::printf("\n theory %s: no method of this version computes it with the Dirac-Coulomb"
                " Hamiltonian (four >= 2)%s; the two-spinor paths compute HF and MP2 (fit=0)"
                " and HF and RIMP2 (with fit)\n",
                theory, fitted ? " over density-fitted integrals" : "");
  run_stop_all();
}

// The end of a run of the integral checks: the common exit, with status 0
// when the check passed and 1 when its deviation exceeded the tolerance.
[[noreturn]] void end_with_verdict(bool passed) {
  if (passed) run_finish();
  run_stop_all();
}

} // namespace

void job_stop_unless_converged(int converged, int iterations) {
  if (converged != 0) return;
  if (run_state.master) {
    std::printf("\n SCF did not converge in %d iterations\n", iterations);
    std::fflush(stdout);
  }
  run_stop_all();
}

void job_relativistic_conventional(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                                   record_name<double> orbitals, record_name<double> energies,
                                   record_name<double> gradient, const char* path, const char* theory,
                                   int mode, int n, int nc, int ne, int iterations,
                                   const double* convergence, const double* cutij) {
  const bool master = run_state.master != 0;
  const method_runner runner = runner_of(theory);
  const bool mp2 = runner == method_runner::mp2;
  // What the path does not compute stops before any work: the sequence
  // leaves the Hartree-Fock energy, and no step differentiates twice.
  const bool sequence = role_of(theory) == two_spinor_role::spin_orbital_sequence;
  if (runner != method_runner::hf && !mp2 && !sequence) refuse_uncomputed_word(theory, false);
  if (sequence) {
    if (mode != 0)
      run_not_available("derivatives of the spin-orbital SCF, MP2 and CISD sequence (SN_"
                        " words with four >= 2): it prints its energies and keeps the Hartree-Fock"
                        " one; HF and MP2 have gradients on this path");
    mcm_sn_require_one_process();
  }
  if (mode > 1)
    run_not_available("analytic second derivatives of the two-spinor HF and MP2 (four >= 2):"
                      " derivative=numeric takes differences of their gradients");
  refuse_external_field();
  const std::int64_t nn = static_cast<std::int64_t>(n) * (n + 1) / 2;
  const record_name<double> matrices[] = {rec::Snn, rec::Tnn, rec::Hnn, rec::Dnn, rec::Fnn, rec::Wnn};
  if (master)
    for (const auto& m : matrices) rec_alloc(m, 16 * nn);
  double enuc = 0.0;
  gint_stage_stv_spinor(molecule, basis, rec::Snn, rec::Hnn, rec::Tnn, &enuc, cutij[0]);
  gint_stage_eri_spinor(molecule, basis, rec::Qnn, rec::Vnnnn, cutij[0]);

  double energy = 0.0;
  const int nocc = nc + ne;
  const double bound = energy_bound(molecule, basis, enuc, nocc);
  job_stop_unless_converged(
      mcm_complex_hf_scf({rec::Snn, rec::Hnn, rec::Vnnnn, orbitals, energies, rec::Dnn, rec::Fnn},
                         enuc, convergence[0], &energy, n, nocc, iterations, bound),
      iterations);
  report_spinor_scf(orbitals, energies, path, energy, n, nc, ne);
  // The sequence leaves "Energy" at the HF energy.
  if (sequence) mcm_sn_run({rec::Snn, rec::Hnn, rec::Vnnnn, orbitals}, n, enuc, nc, ne);
  if (mp2) {
    // The orbital response and the densities only for the gradient.
    const record_name<double> none(no_record);
    mcm_spinor_mp2(rec::Vnnnn, mode == 1 ? rec::Dnn : none, mode == 1 ? rec::Wnn : none, orbitals,
                   energies, &energy, convergence[0], n, nc, ne, iterations);
    refuse_below_bound("two-spinor MP2", energy, bound);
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

void job_relativistic_ri(record_name<molecule_rec> molecule, record_name<basis_rec> basis,
                         record_name<basis_rec> fit_basis, record_name<double> orbitals,
                         record_name<double> energies, record_name<double>, const char* path,
                         const char* theory, int mode, int n, int nc, int ne, int nfit,
                         int iterations, const double* convergence, const double* cutij,
                         const double* vcut, int invert) {
  const bool master = run_state.master != 0;
  const method_runner runner = runner_of(theory);
  const two_spinor_role role = role_of(theory);
  const bool check = role == two_spinor_role::four_index_check ||
                     role == two_spinor_role::fitted_integral_check;
  if (role == two_spinor_role::spin_orbital_sequence)
    run_not_available("the spin-orbital SCF, MP2 and CISD sequence (SN_ words with four >= 2)"
                      " over density-fitted integrals: it runs over the four-index spinor"
                      " integrals, fit=0");
  if (!check && runner != method_runner::hf && runner != method_runner::rihf &&
      runner != method_runner::rimp2)
    refuse_uncomputed_word(theory, true);
  if (mode != 0 && !check)
    run_not_available("derivatives of the density-fitted two-spinor path (four >= 2 with fit):"
                      " fit=0 gives the HF and MP2 gradients");
  if (!check) refuse_external_field();
  if (nfit < 1) {
    if (master)
      std::printf("\n the density-fitted two-spinor path needs fit functions (Basis2): a library"
                  " with a fit basis, or fit=0 for the four-index path\n");
    run_stop_all();
  }
  // The four-index check: the full array of the integral stream against its
  // fitted form; the run ends with the verdict.
  if (role == two_spinor_role::four_index_check) {
    test_spinor_fit_memory_check("the check of the fitted four-index spinor integrals",
                                 test_vnnnn_work_doubles(n, nfit));
    gint_stage_eri_spinor(molecule, basis, rec::Qnn, rec::Vnnnn, cutij[0]);
    mcm_load_spinor_eri(rec::Rnnnn, rec::Vnnnn);
    end_with_verdict(test_vnnnn_spinor_4index(molecule, basis, fit_basis, rec::Rnnnn));
  }
  const std::int64_t nn = static_cast<std::int64_t>(n) * (n + 1) / 2;
  const std::int64_t mm = static_cast<std::int64_t>(nfit) * (nfit + 1) / 2;
  const record_name<double> matrices[] = {rec::Snn, rec::Tnn, rec::Hnn, rec::Dnn, rec::Fnn, rec::Wnn};
  if (master) {
    for (const auto& m : matrices) rec_alloc(m, 16 * nn);
    rec_alloc(rec::Vmm, 8 * mm);
    rec_alloc(rec::dm, 8 * static_cast<std::int64_t>(nfit));
    rec_alloc(rec::vm, 8 * static_cast<std::int64_t>(nfit));
  }
  double enuc = 0.0;
  gint_stage_stv_spinor(molecule, basis, rec::Snn, rec::Hnn, rec::Tnn, &enuc, cutij[0]);
  ri_coulomb_metric_integrals(rec::Vmm, molecule, fit_basis, 0);
  ri_invert_coulomb_metric(rec::Vmm, rec::Vmm, 0, nfit, invert, vcut[0]);
  gint_stage_coulomb3c_spinor(molecule, basis, fit_basis, rec::Qnn, no_record, no_record, cutij[0],
                              no_record, rec::Imnn, rec::Vmnn);
  if (role == two_spinor_role::fitted_integral_check) {
    test_spinor_fit_memory_check("the check of the three-index spinor integrals",
                                 test_vmnn_work_doubles(n, nfit));
    mcm_ri_dump_three_index(rec::Imnn, rec::Vmnn, rec::Rmnn, 1);
    end_with_verdict(test_vmnn_spinor_3index(molecule, basis, fit_basis, rec::Rmnn));
  }

  double energy = 0.0;
  const int nocc = nc + ne;
  const double bound = energy_bound(molecule, basis, enuc, nocc);
  job_stop_unless_converged(
      mcm_complex_rihf_scf({rec::Snn, rec::Hnn, nullptr, orbitals, energies, rec::Dnn, rec::Fnn},
                           {rec::Vmnn, rec::Imnn, rec::Vmm, rec::dm, rec::vm}, enuc,
                           convergence[0], &energy, n, nocc, nfit, iterations, bound),
      iterations);
  report_spinor_scf(orbitals, energies, path, energy, n, nc, ne);
  if (runner == method_runner::rimp2) {
    mcm_spinor_rimp2({rec::Vmnn, rec::Imnn, rec::Vmm, orbitals, energies, rec::Rmon, rec::Imon,
                      rec::Rmvo, rec::Qmvo},
                     &energy, nc, ne, n, nfit);
    refuse_below_bound("two-spinor RI-MP2", energy, bound);
    if (master) rec_write_as(rec::Energy, &energy, 1);
  }
  rec_free(rec::Vmnn);
  rec_free(rec::Imnn);
  if (master) {
    rec_free(rec::Qnn);
    rec_free(rec::vm);
    rec_free(rec::dm);
    rec_free(rec::Vmm);
    for (int k = 5; k >= 0; --k) rec_free(matrices[k]);
  }
}

} // namespace talvero
