// The conventional correlated-method dispatcher: settings, the plan of the
// theory word's method-table entry, the checks before any integral, the
// Hartree-Fock reference (scf/hf/hf_job.hpp: work records, integrals, the loop,
// its summary and orbitals), then the method the entry's runner names and
// the local correlation potential.
#include "jobs/correlated_dispatch.hpp"
#include "jobs/correlated_common.hpp"
#include "jobs/kept_orbitals.hpp"

#include "correlation/record_names.hpp"
#include "correlation/spin_orbital_full/sn_records.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/record_names.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "scf/gradient/gradient_assembly.hpp"
#include "scf/record_names.hpp"

#include <cstdio>

namespace talvero {

using namespace correlated;
using R = method_runner;
using D = derivative_order;

namespace {

// The analytic gradient and second derivatives of the Hartree-Fock reference.
// The scalar-relativistic gradient differentiates the stored integrals of
// its own Hamiltonian; the non-relativistic one recomputes the integral
// derivatives directly, which also serves integrals kept only in part.
void hartree_fock_derivatives(const Settings& c, const Plan& p,
                              const scf_hf_reference_result& ref, derivative_order mode) {
  if (p.runner != R::hf) return;
  if (mode == D::gradient && c.s.four != 0) return hf_stored_gradient(c, p, ref.eri);
  if (is_derivative(mode))
    scf_grad_hf(rec::Molecule, rec::Basis, c.s.necp != 0 ? rec::ECP : no_record, rec::Da,
                rec::Db, rec::W, c.s.cutij[0], no_record, no_record, no_record, no_record, no_record,
                no_record, rec::Gradient, c.field, 0, p.RCS ? 1 : 0);
  if (mode == D::hessian) hf_second_derivatives(c.s, ref.eri);
}

// The local correlation potential of the method's densities over the stored
// integrals. MP2, the determinant CI, the CI doubles, the spin-blocked
// family, HF2 and the multiconfiguration references left their
// two-particle density over the integral record: the integrals are
// computed once more.
void local_potential_stage(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                           derivative_order mode) {
  const bool again = p.runner == R::mp2 || (p.R && p.runner == R::ci_level) ||
                     p.runner == R::cid_old || (!p.R && p.runner == R::dcc) ||
                     p.kind == reference_kind::cas_scf || p.kind == reference_kind::mcscf ||
                     p.kind == reference_kind::hf2;
  if (again)
    int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::itVNNNN, no_record, c.s.four,
                        c.s.cutij[0], c.v_typ, c.v_alg, nullptr);
  local_potential_passes(c, p, again ? rec::itVNNNN : ref.eri, ref.e_nuc, mode, false);
  if (again) rec_free(rec::itVNNNN);
}

// The integral records go. The full-spin-basis family leaves its relaxed
// densities (ci_Dnn, ci_Pnnnn) for after the job, created above the
// integrals: they are held in memory while the integrals are freed and
// written back to records of the same names (one process: the family runs
// only so). Densities of an earlier job sit below the integrals; the
// family rewrote them in place, and they stay where they are.
void free_integral_records(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                           bool densities_before) {
  const bool lift = p.runner == R::full_spin_basis && run_state.master && !densities_before &&
                    rec_exists(rec::ci_Dnn) && rec_exists(rec::ci_Pnnnn);
  const i64 n = 2 * i64{c.s.nbasis}, n2 = n * n;
  MemDoubles kept(lift ? n2 + n2 * n2 : 0);
  if (lift) {
    rec_read(rec::ci_Dnn, 0, kept.data(), 8 * n2);
    rec_read(rec::ci_Pnnnn, 0, kept.data() + n2, 8 * n2 * n2);
    rec_free(rec::ci_Pnnnn);
    rec_free(rec::ci_Dnn);
  }
  // The MCSCF half density of a first evaluation sits above the integrals
  // too (later evaluations rewrite it in place, below them).
  const bool lift_half = run_state.master && rec_on_top(rec::mc_Do) != 0;
  const i64 np = i64{c.s.nbasis} * (c.s.nbasis + 1) / 2;
  MemDoubles half(lift_half ? np : 0);
  if (lift_half) {
    rec_read(rec::mc_Do, 0, half.data(), 8 * np);
    rec_free(rec::mc_Do);
  }
  if (ref.magnetic_eri) rec_free(ref.magnetic_eri);
  if (ref.eri) rec_free(ref.eri);
  if (lift_half) {
    rec_alloc(rec::mc_Do, 8 * np);
    rec_write(rec::mc_Do, 0, half.data(), 8 * np);
  }
  if (lift) {
    rec_alloc(rec::ci_Dnn, 8 * n2);
    rec_alloc(rec::ci_Pnnnn, 8 * n2 * n2);
    rec_write(rec::ci_Dnn, 0, kept.data(), 8 * n2);
    rec_write(rec::ci_Pnnnn, 0, kept.data() + n2, 8 * n2 * n2);
  }
}

// The full-spin-basis, full-MO-basis and model families make records named
// ci_Dnn and ci_Pnnnn: densities an earlier job kept give way (freed while
// they are the newest records, before this job makes its own). Under newer
// records only the full-spin-basis family can use them, rewriting them in
// place when their size fits.
void release_kept_densities(const Plan& p) {
  const bool makes = p.runner == R::full_spin_basis || p.runner == R::full_basis_unrestricted ||
                     p.runner == R::model_correlated;
  if (!makes) return;
  // The master's records while the others wait: its stop ends every process.
  run_master_only([&] {
    if (so_nn_release_kept_densities(so_nn_default_records()) || p.runner == R::full_spin_basis)
      return;
    std::printf("\n theory %s: the densities ci_Dnn and ci_Pnnnn an earlier job kept lie under"
                " newer records; run this job on its own\n",
                p.word.c_str());
    run_abort();
  });
}

} // namespace

void job_dispatch_conventional(const char* theory, derivative_order mode) {
  const Settings c = read_settings(method_find(theory));
  const Plan p = make_plan(theory, c);
  check_available(p, c, mode);

  // Energy vector and state weights (master).
  double* E = mem_take_doubles_master(2 * (i64{p.nst} + 1));
  if (run_state.master) {
    vec_fill(E, 2 * (p.nst + 1), 0.0);
    read_or_keep(rec::weight, 0, E + p.nst + 1, i64{p.nst} * 8);
  }

  // The Hartree-Fock reference: work records, integrals, the loop, the
  // summary and the orbitals.
  release_kept_densities(p);
  const bool densities_before = rec_exists(rec::ci_Dnn) && rec_exists(rec::ci_Pnnnn);
  scf_hf_reference_input in = reference_input(c, p);
  // The local correlation potential reads the stored integrals afterwards.
  const bool local_potential = is_local_potential(mode);
  // So does the scalar-relativistic Hartree-Fock gradient.
  if (local_potential || (mode == D::gradient && c.s.four != 0)) in.direct_if_needed = 0;
  place_point_charges(in, c);
  kept_orbitals_reserve(c, p);
  second_basis_projections(c);
  const scf_hf_reference_result ref = scf_hf_run_reference(in);
  mark_reference_summary();
  if (run_state.master) E[0] = ref.e_total;
  potential_at_points(c);
  if (c.magnetic != 0 && p.RCS && ref.magnetic_eri && p.runner != R::magnetic_model)
    job_magnetic_fock_stored(c, ref);
  e2r6_if_asked(c, p);
  hartree_fock_derivatives(c, p, ref, mode);
  run_conventional_method(c, p, ref, E, mode);
  if (local_potential) local_potential_stage(c, p, ref, mode);

  // The integral records go; the energy block is released.
  free_integral_records(c, p, ref, densities_before);
  mem_give_master(E);
}

} // namespace talvero
