// The methods of the conventional correlated dispatcher after the
// Hartree-Fock reference, chosen by the runner of the theory word's entry.
#include "jobs/correlated_common.hpp"
#include "jobs/kept_orbitals.hpp"

#include "correlation/ci/determinant_ci_gradient.hpp"
#include "correlation/config_ci/gci_driver.hpp"
#include "correlation/config_ci/gsci_driver.hpp"
#include "correlation/coupled_cluster/amplitude_solvers.hpp"
#include "correlation/coupled_cluster/ccd_mp2_driver.hpp"
#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"
#include "correlation/coupled_cluster/local_drivers.hpp"
#include "correlation/coupled_cluster/pt4_driver.hpp"
#include "correlation/spin_blocked/driver.hpp"
#include "correlation/doubles/doubles_drivers.hpp"
#include "correlation/excited/cis_driver.hpp"
#include "correlation/excited/cispt2.hpp"
#include "correlation/incore/incore_driver.hpp"
#include "correlation/model_methods/magnetic_field.hpp"
#include "correlation/model_methods/model_driver.hpp"
#include "correlation/spin_orbital/so_entry.hpp"
#include "correlation/spin_orbital_full/sn_entry.hpp"
#include "correlation/unrestricted/ucc_driver.hpp"
#include "correlation/full_basis_unrestricted/uncc_run.hpp"
#include "correlation/mcscf/casscf.hpp"
#include "correlation/mcscf/hf2.hpp"
#include "correlation/mcscf/tcscf.hpp"
#include "correlation/mp2/mp2_df.hpp"
#include "correlation/mp2/mp2_direct.hpp"
#include "correlation/mp2/mp2_stored.hpp"
#include "correlation/mp2/ocid.hpp"
#include "correlation/mp2/stored_pair_density.hpp"
#include "correlation/mp2/omp2_open.hpp"
#include "correlation/record_names.hpp"
#include "input/record_names.hpp"
#include "integrals/integral_stages.hpp"
#include "integrals/record_names.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "numeric/records/record_operators.hpp"
#include "numeric/records/record_vector_ops.hpp"
#include "properties/nmr_shielding.hpp"
#include "properties/spin_populations.hpp"
#include "report/report_printers.hpp"
#include "report/result_writers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "scf/atom/atomic_records.hpp"
#include "scf/gradient/gradient_assembly.hpp"
#include "scf/response/cpks_solver.hpp"
#include "scf/response/hessian_exchange.hpp"
#include "scf/response/hessian_open_shell.hpp"
#include "scf/response/magnetic_fock.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <algorithm>
#include <cstdint>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace talvero::correlated {

using R = method_runner;
using D = derivative_order;

// The magnetic step of the closed-shell reference: the two-electron part of
// the first-order Fock matrices ("Fh") from the occupied density and the
// stored magnetic integrals, then the coupled magnetic response and the
// shielding tensors.
void job_magnetic_fock_stored(const Settings& c, const scf_hf_reference_result& ref) {
  const int N = c.s.nbasis, Na = c.s.na;
  const std::int64_t NN = std::int64_t(N) * (N + 1) / 2;
  if (run_state.master) {
    if (!rec_exists(rec::D1mag)) rec_alloc(rec::D1mag, 8 * 3 * NN);
    if (!rec_exists(rec::Fh)) rec_alloc(rec::Fh, 8 * 3 * NN);
  }
  scf_density_build(rec::D1mag, nullptr, rec::Ca, N, Na);
  // The three first-order Fock matrices are a dump for the option FMATRIX.
  scf_mag_fock_stored(rec::Fh, rec::D1mag, ref.magnetic_eri, N,
                      inp_has_option(c.print, "FMATRIX") > 0);
  if (run_state.master) rec_free(rec::D1mag);
  const nmr_stored_records r{rec::Molecule, rec::Basis, rec::Ca, rec::ea, rec::Hh, rec::Fh,
                             ref.eri};
  prop_nmr_shielding_stored(r, N, Na, c.s.cutij[0]);
}

// The analytic second derivatives of the Hartree-Fock energy over
// four-centre integrals, for the 3N nuclear coordinates and the three field
// components: "Hessian", "DipoleX" and "Polariz" (the six polarisability
// elements in front of the zero third-order tensor of its 33 doubles).
void hf_second_derivatives(const scf_data_rec& s, record_name<mixed_layout> eri) {
  scf_hessian_records r = scf_hessian_default_records(
      s.necp != 0 ? rec::ECP : no_record, rec::Hessian, rec::DipoleX, rec::Polariz);
  r.hartree_fock = 1;
  r.eri = eri;
  // Screening records the set-up creates go again at the end.
  bool created[2] = {false, false};
  if (run_state.master) {
    const double zeros[33] = {};
    rec_write_as(rec::Polariz, zeros, 33);
    created[0] = rec_exists(r.estimates) == 0;
    created[1] = rec_exists(r.owners) == 0;
  }
  if (s.restrict_ != 0 && s.na != s.nb) {
    // One orbital set for both spins: the beta orbitals are the alpha ones.
    if (run_state.master) {
      const std::int64_t bytes = 8 * std::int64_t{s.nbasis} * s.nbasis;
      if (!rec_exists(rec::Cb)) rec_alloc(rec::Cb, bytes);
      rec_copy(rec::Cb, rec::Ca, 0, 0, bytes);
    }
    scf_hessian_restricted_open(r, s, functional_rec{});
  } else {
    scf_hessian_setup(r, s, functional_rec{}, 0);
    scf_hessian_perturbed_fock(r, s, 0);
    scf_cpks_solve(r, s, 0, 3 * s.natom + 3);
    scf_hessian_assemble(r.hessian, r.dipole_deriv, r.polariz, r.X, r.Y,
                         {s.restrict_, 3 * s.natom, s.na, s.nb, s.nbasis, s.n1});
  }
  scf_hess_hf_release(r, s);
  if (run_state.master) {
    if (created[1]) rec_free(r.owners);
    if (created[0]) rec_free(r.estimates);
  }
}

void stored_density_gradient(const Settings& c, record_name<mixed_layout> eri, bool repulsion,
                             bool field) {
  scf_grad_one_electron(rec::Molecule, rec::Basis, c.s.necp != 0 ? rec::ECP : no_record, rec::D,
                        rec::W, rec::Gradient, c.s.cutij[0], field ? c.field : nullptr,
                        repulsion ? 1 : 0, 1, c.s.four);
  gint_stage_eri_grad(rec::Molecule, rec::Basis, eri, rec::Gradient, c.s.four, c.v_alg,
                      c.s.cutij[0]);
}

void hf_stored_gradient(const Settings& c, const Plan& p, record_name<mixed_layout> eri) {
  if (p.RCS)
    mcscf_stored_pair_density(eri, rec::Da, rec::Da, c.s.nbasis);
  else
    mcscf_stored_pair_density_spin(eri, rec::Da, rec::Db, rec::Da, rec::Db, c.s.nbasis);
  stored_density_gradient(c, eri, true);
}

namespace {

// MP2 with the occupied orbitals of a density functional (and its
// coefficient derivatives for MP2DF_PARAM); "Energy" and "Ec" as for MP2.
void run_mp2_df(const Settings& c, const Plan& p, record_name<mixed_layout> eri, double* E) {
  lri_mp2_df_args a;
  a.integrals = eri;
  a.energy = E;
  a.ncore = c.s.ncore;
  a.oa = c.s.na - c.s.ncore;
  a.ob = c.s.nb - c.s.ncore;
  a.nbf = c.s.nbasis;
  a.restrict_ = p.R ? 1 : 0;
  const double e0 = run_state.master ? E[0] : 0.0;
  if (p.runner == R::mp2_df)
    lri_mp2_df(a, no_record, 1);
  else
    lri_mp2_df_param(a);
  if (run_state.master) write_correlated_energy(E[0], E[0] - e0);
}

// The analysis of the correlated density "D" a method left: its moments,
// for a closed shell half of it in each of "Da" and "Db", its natural
// orbitals "Co" and occupation numbers "on" (printed by class, and written
// to the natural-orbital path of the `save` key when one is given, while the
// others wait).
void correlated_density_analysis(const Settings& c, const Plan& p) {
  const int N = c.s.nbasis, Nc = c.s.ncore, Na = c.s.na;
  correlated_density_moments(N, true);
  if (p.RCS) closed_shell_target_from_total(N);
  eig_rec_transform_diag(rec::D, no_record, rec::S, rec::Ca, rec::Co, rec::on, N);
  run_master_only([&] {
    std::printf(" occupation numbers:\n");
    out_print_occupation_sums(rec::on, Nc, Na - Nc, N - Na);
    char path[128] = {};
    read_or_keep(rec::nosave, 0, path, sizeof path);
    path[sizeof path - 1] = '\0';
    out_write_orbitals(path, rec::Co, rec::Co, rec::on, rec::on, N);
    std::fflush(stdout);
  });
}

// The gradient of a correlated energy over the stored integrals "eri", with
// the analysis of its density "D".
void correlated_gradient(const Settings& c, const Plan& p, record_name<mixed_layout> eri) {
  stored_density_gradient(c, eri, true);
  correlated_density_analysis(c, p);
}

// HF2 from the stored integrals of the reference; its energy becomes the
// reference energy ("Energy" and "ESCF").
void run_hf2(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E,
             derivative_order mode) {
  scf_store_function_classes(rec::Molecule, rec::Basis, rec::n_cov, rec::n_o1);
  lri_hf2_args a;
  a.integrals = ref.eri;
  a.threshold = p.c1;
  a.e_nuc = ref.e_nuc;
  a.na = c.s.na;
  a.nb = c.s.nb;
  a.nc = c.s.ncore;
  a.nv = c.nactive - c.s.ncore;
  a.nbf = c.s.nbasis;
  a.iterations = c.s.iterations[0];
  a.gradient = mode == D::gradient || is_local_potential(mode) ? 1 : 0;
  const lri_hf2_result r = lri_hf2(a);
  if (run_state.master) {
    E[0] = r.energy;
    rec_write_as(rec::Energy, &r.energy, 1);
    rec_write_as(rec::ESCF, &r.energy, 1);
  }
  // The target of the local potential: the relaxed spin densities "Da" and
  // "Db" that the response of an open shell writes, the halves of "D" for a
  // closed shell.
  if (is_local_potential(mode)) {
    if (c.s.na == c.s.nb) closed_shell_target_from_total(c.s.nbasis);
    return;
  }
  if (mode != D::gradient) return;
  // "D" and "W": the relaxed density and the energy-weighted density of the
  // block Lagrangian.
  correlated_gradient(c, p, ref.eri);
}

// Closed-shell MP2 with an optimised virtual space of the correlation-space
// orbitals ("Nactive"); "Energy" and "Ec" take its total and correlation
// energy, "Ca" and "ea" its virtual orbitals.
void run_omp2(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E) {
  if (!p.R) {
    corr_omp2u_args u;
    u.integrals = ref.eri;
    u.molecule = rec::Molecule;
    u.basis = rec::Basis;
    u.Fa = rec::Fa;
    u.Fb = rec::Fb;
    u.Ca = rec::Ca;
    u.Cb = rec::Cb;
    u.ea = rec::ea;
    u.eb = rec::eb;
    u.nc = c.s.ncore;
    u.na = c.s.na;
    u.nb = c.s.nb;
    u.nh = c.nactive;
    u.n = c.s.nbasis;
    u.threshold = c.s.convergence[0]; // the unscaled convergence value
    u.e_ref = ref.e_total;
    const double total = corr_omp2_unrestricted_driver(u);
    if (run_state.master) E[0] = total;
    write_correlated_energy(total, total - ref.e_total);
    return;
  }
  corr_omp2_args a;
  a.integrals = ref.eri;
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.Fa = rec::Fa;
  a.Ca = rec::Ca;
  a.ea = rec::ea;
  a.nc = c.s.ncore;
  a.na = c.s.na;
  a.nh = c.nactive;
  a.n = c.s.nbasis;
  a.threshold = c.s.convergence[0]; // the unscaled convergence value
  a.e_ref = ref.e_total;
  const double total = corr_omp2_driver(a);
  if (run_state.master) E[0] = total;
  write_correlated_energy(total, total - ref.e_total);
}

// Closed-shell CID with an optimised virtual space of the correlation-space
// orbitals ("Nactive"); "Energy" and "Ec" take its total and correlation
// energy, "Ca" and "ea" its virtual orbitals.
void run_ocid(const Settings& c, const scf_hf_reference_result& ref, double* E) {
  corr_ocid_args a;
  a.integrals = ref.eri;
  a.Fa = rec::Fa;
  a.Ca = rec::Ca;
  a.ea = rec::ea;
  a.nc = c.s.ncore;
  a.na = c.s.na;
  a.nh = c.nactive;
  a.n = c.s.nbasis;
  a.threshold = c.s.convergence[0]; // the unscaled convergence value
  a.iterations = c.s.iterations[0];
  a.e_ref = ref.e_total;
  const double total = corr_ocid_driver(a);
  if (run_state.master) E[0] = total;
  write_correlated_energy(total, total - ref.e_total);
}

// MP2 over the stored integrals after the reference; "Energy" and "Ec"
// take the total and the correlation energy.
void run_mp2(const Settings& c, const Plan& p, record_name<mixed_layout> eri, double* E, derivative_order mode) {
  lri_mp2_args a;
  a.integrals = eri;
  a.Ca = rec::Ca;
  a.Cb = rec::Cb;
  a.ea = rec::ea;
  a.eb = rec::eb;
  a.Fa = rec::Fa;
  a.Fb = rec::Fb;
  a.energy = E;
  a.ncore = c.s.ncore;
  a.oa = c.s.na - c.s.ncore;
  a.ob = c.s.nb - c.s.ncore;
  a.nbf = c.s.nbasis;
  a.restrict_ = p.R ? 1 : 0;
  // The relaxed densities serve the gradient and the local correlation
  // potential.
  a.gradient = mode == D::gradient || is_local_potential(mode) ? 1 : 0;
  a.threshold = 0.01 * c.s.convergence[0];
  a.Da = rec::Da;
  a.Db = rec::Db;
  a.D = rec::D;
  a.W = rec::W;
  const lri_mp2_result r = lri_mp2(a);
  if (run_state.master) write_correlated_energy(E[0], r.e2);
  if (mode != D::gradient) return;
  // "D" and "W": the relaxed densities.
  correlated_gradient(c, p, eri);
}

// Closed-shell MP2 (LMP2) from integral-direct pair blocks after the
// integral-direct reference; "Energy" and "Ec" as for MP2.
void run_mp2_direct(const Settings& c, const Plan& p, double* E) {
  lri_mp2_direct_args a;
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.estimates = rec::QNN;
  a.Ca = rec::Ca;
  a.ea = rec::ea;
  a.energy = E;
  a.threshold = c.s.cutij[0];
  a.ncore = c.s.ncore;
  a.no = c.s.na - c.s.ncore;
  const double e2 = p.runner == R::mp2 ? lri_mp2_direct_pairs(a) : lri_lmp2_direct_pairs(a);
  if (run_state.master) write_correlated_energy(E[0], e2);
}

// CCD_OLD or CID_OLD over the stored integrals; "Energy" and "Ec" take the
// total and the correlation energy. CID_OLD of a closed shell leaves its
// relaxed densities "D", "W" and the two-particle density over the
// integral record: their moments, the gradient, or the target of the local
// correlation potential.
void run_doubles_old(const Settings& c, const Plan& p, record_name<mixed_layout> eri, double* E,
                     derivative_order mode) {
  doubles_driver_args a;
  a.integrals = eri;
  a.Ca = rec::Ca;
  a.Cb = rec::Cb;
  a.ea = rec::ea;
  a.eb = rec::eb;
  a.energy = E;
  a.threshold = c.s.convergence[0];
  a.nc = c.s.ncore;
  a.noa = c.s.na - c.s.ncore;
  a.nob = c.s.nb - c.s.ncore;
  a.n = c.s.nbasis;
  a.restricted = p.R ? 1 : 0;
  a.iterations = c.s.iterations[0];
  a.Da = rec::Da;
  a.D = rec::D;
  a.W = rec::W;
  const double ec = p.runner == R::ccd_old ? mcscf_ccd_old(a) : mcscf_cid_driver(a);
  if (run_state.master) write_correlated_energy(E[0], ec);
  if (p.runner != R::cid_old || !p.RCS) return;
  if (mode == D::gradient)
    correlated_gradient(c, p, eri);
  else if (is_local_potential(mode))
    closed_shell_target_from_total(c.s.nbasis);
  else
    correlated_density_analysis(c, p);
}

// The local-correlation words of the closed-shell family: the domain
// threshold and, for LCCD+MP2, the counts of the first fragment (its atoms
// first in the molecule): active occupied orbitals, basis functions on its
// atoms and the virtual orbitals these span.
void run_local_family(const Settings& c, const dcc_dispatch_args& a) {
  dcc_local_args l;
  l.base = a;
  l.ecut = c.ci_ecut;
  l.overlap = rec::S;
  if (a.method != dcc_method::lccd_mp2) return dcc_run_local_mp2(l);
  int M = 0;
  if (run_state.master && c.natom1 > 0) rec_read(rec::n_basis, 4 * std::int64_t(c.natom1), &M, 4);
  message(&M, 1, MSG_INT, 0, 'b');
  l.frag_occ = c.na1 - c.ncore1;
  l.frag_basis = M;
  l.frag_virt = M - c.na1;
  const int n = a.n_orb;
  l.order_by_population = [n, M](const char* orbitals, int first, int count) {
    return prop_local_orbital_populations(rec::S, orbitals, n, M, first, count);
  };
  dcc_run_lccd_mp2(l);
}

// CCD&MP2: the dual-basis driver over the overlaps of the orbital basis
// with the second basis and of the second basis (made before the reference).
void run_dual_basis(const Settings& c, const dcc_dispatch_args& a) {
  const int e = c.nbasis1;
  if (c.dual == 0 || e < 1) {
    if (run_state.master) {
      std::printf("\n theory %s: no second basis was read; the dual-basis method needs one (a"
                  " set line naming two sets, main&second)\n",
                  a.word);
      std::fflush(stdout);
    }
    run_stop_all();
  }
  dcc_ccd_mp2_args d;
  d.base = a;
  d.mixed_overlap = rec::proj_Sfp;
  d.small_overlap = rec::proj_Spp;
  d.n_small = e;
  dcc_run_ccd_mp2(d);
}

// The term of the localisation conditions in the gradient of a local word:
// the weights "Wxyz" the driver left, contracted with the dipole-integral
// derivatives; then "Wxyz" is freed.
void local_dipole_gradient(const Settings& c) {
  scf_grad_add_field_overlap(rec::Molecule, rec::Basis, rec::Wxyz, rec::Gradient, c.s.cutij[0],
                             c.s.four);
  if (run_state.master) rec_free(rec::Wxyz);
}

// A method of the closed-shell distributed family over the stored
// integrals; "Energy" and "Ec" take the total and the correlation energy of
// the ground state, or of the selected state for the words of excited states.
void run_closed_shell_family(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                             double* E, derivative_order mode) {
  dcc_dispatch_args a;
  a.ao_eri = ref.eri;
  a.hcore = rec::H;
  a.fock = rec::Fa;
  a.density = rec::D;
  a.wdensity = rec::W;
  a.coef = rec::Ca;
  a.orb_energy = rec::ea;
  a.dipole = rec::Sxyz;
  a.nuc_repulsion = &ref.e_nuc;
  const double e_ref = run_state.master ? E[0] : 0.0;
  a.ref_energy = &e_ref;
  a.energies = E;
  a.method = p.e->closed_shell_family;
  a.word = p.word.c_str();
  a.n_core = c.s.ncore;
  a.n_occ = c.s.na - c.s.ncore;
  a.n_virt = c.s.nbasis - c.s.na;
  a.n_orb = c.s.nbasis;
  a.n_states = p.nst;
  a.state_a = p.first_state;
  a.state_b = p.second_state;
  a.max_iter = c.ci_niter;
  a.max_iter_given = c.ci_niter_given;
  a.diis_size = c.ci_ndiis[0];
  a.diis_size_states = c.ci_ndiis[1];
  a.store_vvvv = c.ci_v4;
  a.thresholds[0] = a.thresholds[1] = c.s.convergence[0];
  // Orbitals closer in energy than eemin count as degenerate in the pair
  // blocks of the triples' relaxed density (no division by their difference).
  a.eps_pair = c.s.eemin;
  // The local correlation potential takes the relaxed density and the
  // stored integrals as they are.
  a.derivatives = mode == D::gradient ? 1 : is_local_potential(mode) ? 2 : 0;
  if (a.method == dcc_method::pt4sdq || a.method == dcc_method::pt4sdtq)
    dcc_run_pt4(a);
  else if (dcc_local_method(a.method))
    run_local_family(c, a);
  else if (a.method == dcc_method::ccd_mp2)
    run_dual_basis(c, a);
  else
    dcc_closed_shell_dispatch(a);
  // The words of excited states report the selected one.
  const int s = p.e->excited_states ? p.first_state : 0;
  if (run_state.master) write_correlated_energy(E[s], E[s] - e_ref);
  if (is_local_potential(mode)) return closed_shell_target_from_total(c.s.nbasis);
  // The relaxed densities "D" and "W" and the two-particle density left over
  // the integral record.
  if (mode != D::gradient) return;
  correlated_gradient(c, p, ref.eri);
  // The localised orbitals depend on the dipole matrices: their weights.
  if (dcc_local_method(a.method)) local_dipole_gradient(c);
}

// A method of the spin-blocked family over an unrestricted reference and
// the stored integrals; "Energy" and "Ec" take the total and the
// correlation energy, a gradient run the relaxed densities "D", "W" and the
// two-particle density over the integral record. Amplitude or response
// equations left unconverged at the iteration limit stop the job with exit
// status 1.
void sbcc_run(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E,
              derivative_order mode) {
  sbcc_driver_args a;
  a.eri = ref.eri;
  a.Fa = rec::Fa;
  a.Fb = rec::Fb;
  a.Ca = rec::Ca;
  a.Cb = rec::Cb;
  a.e_ref = run_state.master ? E[0] : 0.0;
  double total = a.e_ref;
  a.e_out = &total;
  a.method = p.e->closed_shell_family;
  const int N = c.s.nbasis, Nc = c.s.ncore;
  a.dims = {N, Nc, c.s.na - Nc, c.s.nb - Nc, N - c.s.na, N - c.s.nb};
  a.iterations = c.ci_niter;
  a.v4 = c.ci_v4;
  a.thresholds[0] = a.thresholds[1] = c.s.convergence[0];
  // The local correlation potential takes the relaxed spin densities "Da",
  // "Db" of the gradient step (the integrals are computed again for it).
  a.derivatives = mode == D::gradient || is_local_potential(mode) ? 1 : 0;
  a.ea = rec::ea;
  a.eb = rec::eb;
  a.Da = rec::Da;
  a.Db = rec::Db;
  a.D = rec::D;
  a.W = rec::W;
  a.eemin = c.s.eemin;
  // Each of its solvers runs at most the ci iteration limit.
  if (!sbcc_correlated_driver(a))
    run_stop_not_converged((p.word + " equations").c_str(), c.ci_niter, "iterations",
                           dcc_ci_iterations_limit);
  if (run_state.master) {
    const double e0 = E[0];
    E[0] = total;
    write_correlated_energy(E[0], E[0] - e0);
  }
  if (mode == D::gradient) correlated_gradient(c, p, ref.eri);
}

// The determinant CI of "CI(" followed by the excitation level, over the
// orbitals above the frozen core; "Energy" and "Ec" take the energy of the
// selected state.
void run_active_ci(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                   double* E, derivative_order mode) {
  corr_ci_args a;
  a.integrals = ref.eri;
  a.K = static_cast<int>(std::strtol(p.word.c_str() + 3, nullptr, 10));
  a.nc = c.s.ncore;
  a.na = c.s.na;
  a.nb = c.s.nb;
  a.N = c.s.nbasis;
  a.states = std::max(p.nst, p.first_state + 1);
  a.state = p.first_state;
  a.e_nuc = ref.e_nuc;
  a.threshold = c.s.convergence[0];
  const std::vector<double> e = corr_ci_active_space(a);
  if (run_state.master) {
    const double e0 = E[0];
    E[0] = e[static_cast<std::size_t>(a.state)];
    write_correlated_energy(E[0], E[0] - e0);
  }
  if (mode != D::gradient && !is_local_potential(mode)) return;
  // The state's densities in the one-electron terms; its two-particle
  // density left over the integral record in the two-electron term (the
  // local correlation potential takes the density of the closed shell,
  // half of it per spin). Both use the orbital-relaxed densities.
  const std::vector<double> eg = corr_ci_gradient_densities(a, true);
  // Both solutions must describe the same state.
  int same = 1;
  if (run_state.master) {
    const double x = eg[static_cast<std::size_t>(a.state)];
    same = std::fabs(x - E[0]) <= 1e-6 ? 1 : 0;
    if (!same)
      std::printf("\n theory %s: state %d of the gradient densities has E=%.10lf, the energy"
                  " step found E=%.10lf; tighten the convergence or take another state\n",
                  p.word.c_str(), a.state, x, E[0]);
  }
  message(&same, 1, MSG_INT, 0, 'b');
  if (!same) run_stop_all();
  if (mode == D::gradient) return correlated_gradient(c, p, ref.eri);
  closed_shell_target_from_total(c.s.nbasis);
}

// A CAS-SCF or MCSCF that ends at its iteration limit, or at a saddle
// point of the orbital rotations that it could not leave, has no energy to
// report: the run stops with status 1 (every process knows the flag).
void stop_unless_converged(const mcscf_casscf_result& r, const char* what) {
  if (r.converged) return;
  if (r.saddle >= 0.0)
    run_stop_not_converged(what, r.iterations, "macro-iterations",
                           "key iterations of the mcscf group");
  if (run_state.master) {
    std::printf("\n %s stopped at a saddle point of the orbital rotations (lowest curvature"
                " %.4e): no result is reported\n", what, r.saddle);
    std::fflush(stdout);
  }
  run_stop_all();
}

// The CAS-SCF of the active space (closed: the frozen core and the doubly
// occupied orbitals) over the states of the run; it leaves its orbitals in
// "Ca" and its energy of the selected state (the last one it has if beyond)
// in E[0], the reference of "Ec".
void gci_casscf_reference(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                          const CasSettings& g, double* E) {
  // Its stops name the word and its reference.
  const std::string word = p.word + " (its CAS-SCF reference)";
  mcscf_casscf_args a;
  a.word = word.c_str();
  a.eri = ref.eri;
  a.e_nuc = ref.e_nuc;
  a.conv = g.conv;
  a.N = c.s.nbasis;
  a.nc = g.nc + g.nd;
  a.no = g.no;
  a.na = g.na;
  a.nb = g.nb;
  a.M = p.nst;
  if (run_state.master) a.weights.assign(E + p.nst + 1, E + 2 * p.nst + 1);
  a.diag = g.diag;
  a.Niter = g.Niter;
  a.target = std::min(p.first_state, p.nst - 1);
  a.follow = kept_orbitals_start(c, g);
  a.escape = g.escape;
  const mcscf_casscf_result r = mcscf_casscf_driver(a);
  stop_unless_converged(r, "CAS-SCF reference");
  kept_orbitals_keep(c, g);
  if (run_state.master) E[0] = r.energies[static_cast<std::size_t>(a.target)];
}

// The configuration-class CI over the Hartree-Fock orbitals, or over the
// CAS-SCF orbitals when the active space holds several determinants;
// "Energy" and "Ec" take the energy of the selected state.
void run_gci(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E) {
  const CasSettings g = read_cas_settings();
  if (gci_reference_count(g) != 1) gci_casscf_reference(c, p, ref, g, E);
  mcscf_gci_args a;
  a.integrals = ref.eri;
  a.e_nuc = ref.e_nuc;
  a.Nc = g.nc;
  a.eps = g.conv2;
  a.No = g.nd;
  a.Nf = g.no;
  a.Na = g.na;
  a.Nb = g.nb;
  a.N = c.s.nbasis;
  a.M = std::max(p.nst, p.first_state + 1);
  a.b = p.e->ci_storage;
  a.c = p.e->ci_classes;
  const std::vector<double> e = mcscf_gci_driver(a);
  if (!run_state.master) return;
  const double e0 = E[0];
  E[0] = e[static_cast<std::size_t>(p.first_state)];
  write_correlated_energy(E[0], E[0] - e0);
}

// The spin-orbital CI over the CAS-SCF orbitals (over the Hartree-Fock
// orbitals when the active space holds one determinant); "Energy" and "Ec"
// take the energy of the selected state.
void run_gsci(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E) {
  const CasSettings g = read_cas_settings();
  if (gci_reference_count(g) != 1) gci_casscf_reference(c, p, ref, g, E);
  corr_gsci_args a;
  a.integrals = ref.eri;
  a.e_nuc = ref.e_nuc;
  a.Ncore = g.nc;
  a.eps = c.s.convergence[0];
  a.Nd = g.nd;
  a.Nact = g.no;
  a.na = g.na;
  a.nb = g.nb;
  a.n = c.s.nbasis;
  a.nstates = std::max(p.nst, p.first_state + 1);
  const std::vector<double> e = corr_gsci_driver(a);
  if (!run_state.master) return;
  const double e0 = E[0];
  E[0] = e[static_cast<std::size_t>(p.first_state)];
  write_correlated_energy(E[0], E[0] - e0);
}

// The relaxed spin densities of CI-singles state k = first_state into "Da"
// and "Db": the reference densities plus slot k - 1 of the relaxed
// difference densities (closed shell: one spin's, in both). They are the
// target of the local correlation potential, and the spin densities of the
// state, whose total density the driver leaves in "D", for the report.
void cis_state_target(const Settings& c, const Plan& p) {
  if (!run_state.master) return;
  const int NN = c.s.nbasis * (c.s.nbasis + 1) / 2;
  const int slot = NN * (p.first_state - 1);
  vec_rec_axpby(rec::Da, rec::DaN, rec::Da, 0, slot, 0, 1.0, 1.0, NN);
  vec_rec_axpby(rec::Db, p.RCS ? rec::DaN.text : rec::DbN.text, rec::Db, 0, slot, 0, 1.0, 1.0,
                NN);
}

// The moments of the selected CI-singles state k = first_state: the
// reference spin densities plus slot k - 1 of the relaxed difference
// densities (closed shell: one spin's, counted for both). Its dipole, the
// field derivative of the state's energy, becomes "Dipole": the result
// group holds the state's energy and dipole, not the reference's dipole.
void cis_state_moments(const Settings& c, const Plan& p) {
  const int slot = p.first_state - 1;
  const density_term closed[] = {{rec::Da, 0}, {rec::Da, 0}, {rec::DaN, slot}, {rec::DaN, slot}};
  const density_term open[] = {{rec::Da, 0}, {rec::Db, 0}, {rec::DaN, slot}, {rec::DbN, slot}};
  correlated_density_moments(c.s.nbasis, true,
                             p.RCS ? std::span<const density_term>(closed)
                                   : std::span<const density_term>(open));
}

// CI singles after the reference: the states' energies into E[1 ..];
// "Energy" takes the selected state's, "Dipole" the dipole of its relaxed
// density, "Gradient" (mode 1) its gradient.
void run_cis(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E,
             derivative_order mode) {
  mcscf_cis_args a;
  a.integrals = ref.eri;
  a.eps = c.s.convergence[0];
  a.energies = E;
  a.Na = c.s.na;
  a.Nb = c.s.nb;
  a.N = c.s.nbasis;
  a.restricted = p.R ? 1 : 0;
  a.states = p.nst;
  a.factor = c.s.iterations[0];
  a.core = c.s.ncore;
  // State weights: the weight record counts the ground state first.
  a.weights = run_state.master ? E + p.nst + 2 : nullptr;
  const std::int64_t M = mcscf_cis_state_count(a);
  const std::int64_t full = 8 * M * a.N * a.N, packed = 8 * M * a.N * (a.N + 1) / 2;
  // "DaN", "DbN" and "D" are records of the reference.
  const char* kept[] = {rec::DaT, rec::DbT, rec::WaCIS, rec::WbCIS};
  if (run_state.master)
    for (int r = 0; r < 4; ++r) rec_alloc(kept[r], r < 2 ? full : packed);
  mcscf_cis_driver(a);
  if (is_local_potential(mode) && p.first_state > 0) cis_state_target(c, p);
  else if (p.first_state > 0) cis_state_moments(c, p);
  if (mode == D::gradient)
    scf_grad_hf(rec::Molecule, rec::Basis, c.s.necp != 0 ? rec::ECP : no_record, rec::Da,
                rec::Db, rec::W, c.s.cutij[0], rec::DaN, rec::DbN, rec::WaCIS, rec::WbCIS,
                rec::DaT, rec::DbT, rec::Gradient, c.field, p.first_state, p.RCS ? 1 : 0);
  // The gradient read the reference's spin densities; the state's follow.
  if (!is_local_potential(mode) && p.first_state > 0) cis_state_target(c, p);
  if (!run_state.master) return;
  for (int r = 3; r >= 0; --r) rec_free(kept[r]);
  write_correlated_energy(E[p.first_state], E[p.first_state] - E[0]);
}

// Spin-flip CI singles: the excitation energies are printed; "Energy" and
// "Ec" take those of the selected state (state 0 the reference, k the k-th
// spin-flipped state).
void run_cism(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E) {
  mcscf_cis_args a;
  a.integrals = ref.eri;
  a.eps = c.s.convergence[0];
  a.Na = c.s.na;
  a.Nb = c.s.nb;
  a.N = c.s.nbasis;
  a.restricted = p.R ? 1 : 0;
  a.states = std::max(p.nst, p.first_state);
  const std::int64_t pairs = std::int64_t{a.Na} * (a.N - a.Nb);
  if (p.first_state > pairs) {
    if (run_state.master)
      std::printf("\n theory CISM: state %d asked for, but the reference has %lld spin-flipped"
                  " single excitations\n",
                  p.first_state, static_cast<long long>(pairs));
    run_stop_all();
  }
  std::vector<double> omega(static_cast<std::size_t>(a.states), 0.0);
  mcscf_spin_flip_cis_driver(a, omega.data());
  if (!run_state.master || p.first_state == 0) return;
  const double w = omega[static_cast<std::size_t>(p.first_state - 1)];
  write_correlated_energy(E[0] + w, w);
}

// CAS-SCF from the Hartree-Fock orbitals; "Energy" and "Ec" take the energy
// of the selected state.
// The target of the local potential after CAS-SCF or MCSCF: the final
// densities are those of a wave function stationary in its orbitals and CI
// coefficients, so they need no response; an open shell keeps the spin
// densities "Da" and "Db" the driver wrote, a closed shell takes the halves
// of "D".
void local_potential_target(const Settings& c) {
  if (c.s.na == c.s.nb) closed_shell_target_from_total(c.s.nbasis);
}

void run_casscf(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                double* E, derivative_order mode) {
  const CasSettings m = read_cas_settings();
  mcscf_casscf_args a;
  a.eri = ref.eri;
  a.e_nuc = ref.e_nuc;
  a.conv = m.conv;
  a.N = c.s.nbasis;
  a.nc = m.nc + m.nd;
  a.no = m.no;
  a.na = m.na;
  a.nb = m.nb;
  a.M = p.nst;
  if (run_state.master) a.weights.assign(E + p.nst + 1, E + 2 * p.nst + 1);
  a.word = p.word.c_str();
  a.diag = m.diag;
  a.level = m.prog != 0 ? m.K : -1;
  a.Niter = m.Niter;
  a.final_density = mode == D::gradient || is_local_potential(mode) ? 1 : 0;
  a.spin_densities = is_local_potential(mode) && m.na != m.nb ? 1 : 0;
  a.target = p.first_state;
  const bool pair = p.second_state != p.first_state;
  if (pair) a.target2 = p.second_state;
  a.follow = kept_orbitals_start(c, m);
  a.escape = m.escape;
  const mcscf_casscf_result r = mcscf_casscf_driver(a);
  stop_unless_converged(r, p.word.c_str());
  kept_orbitals_keep(c, m);
  if (run_state.master) {
    const double e0 = E[0];
    E[0] = r.energies[static_cast<std::size_t>(p.first_state)];
    write_correlated_energy(E[0], E[0] - e0);
  }
  if (pair) {
    // "Gradient": the state-pair vector of the two states (orthogonal: no
    // nuclear repulsion term); "Energy" keeps the energy of the first. "D"
    // holds their relaxed transition density, no density of a state: the
    // summary keeps the reference's moments.
    if (mode != D::gradient) return;
    stored_density_gradient(c, ref.eri, false);
    return;
  }
  if (is_local_potential(mode)) return local_potential_target(c);
  // "D" and "W": the densities of the final wave function; the energy
  // alone reports the moments of "D" (T, V and the dipole of the state).
  if (mode == D::gradient)
    correlated_gradient(c, p, ref.eri);
  else
    correlated_density_analysis(c, p);
  report_broken_symmetry(p.word.c_str(), c.s.nbasis, c.field);
}

// MCSCF from the Hartree-Fock orbitals; "Energy" and "Ec" take the weighted
// sum of the state energies.
void run_mcscf(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E,
               derivative_order mode) {
  const CasSettings m = read_cas_settings();
  corr_mcscf_args a;
  a.eri = ref.eri;
  a.e_nuc = ref.e_nuc;
  a.conv = m.conv;
  a.N = c.s.nbasis;
  a.nc = m.nc + m.nd;
  a.no = m.no;
  a.na = m.na;
  a.nb = m.nb;
  a.K = m.K;
  a.M = p.nst;
  if (run_state.master) a.weights.assign(E + p.nst + 1, E + 2 * p.nst + 1);
  a.word = p.word.c_str();
  a.target = p.first_state;
  a.Niter = m.Niter;
  a.final_density = mode == D::gradient || is_local_potential(mode) ? 1 : 0;
  a.follow = kept_orbitals_start(c, m);
  a.escape = m.escape;
  const mcscf_casscf_result r = corr_mcscf_driver(a);
  stop_unless_converged(r, p.word.c_str());
  kept_orbitals_keep(c, m);
  if (run_state.master) {
    double total = 0.0;
    for (int k = 0; k < p.nst; ++k)
      total += a.weights[static_cast<std::size_t>(k)] * r.energies[static_cast<std::size_t>(k)];
    const double e0 = E[0];
    E[0] = total;
    write_correlated_energy(E[0], E[0] - e0);
  }
  if (is_local_potential(mode)) return local_potential_target(c);
  // "D", "Da" and "Db": the averaged densities the driver leaves on every
  // run; the energy alone reports their moments, as CAS-SCF does.
  // The gradient of the averaged energy (variational in orbitals and CI).
  if (mode == D::gradient)
    correlated_gradient(c, p, ref.eri);
  else
    correlated_density_analysis(c, p);
  report_broken_symmetry(p.word.c_str(), c.s.nbasis, c.field);
}

// CISPT2 states 1 .. n after the reference; "Energy" and "Ec" take the
// energy of the selected one (the first by default).
void run_cispt2(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E) {
  const int n = std::max(p.nst, std::max(p.first_state, 1));
  const std::vector<mcscf_cispt2_state> r =
      mcscf_cispt2_driver(ref.eri, ref.e_nuc, c.s.ncore, c.s.na - c.s.ncore, c.s.nb - c.s.ncore,
                          c.s.nbasis, n);
  if (run_state.master && !r.empty()) {
    const int k = std::min(std::max(p.first_state, 1), static_cast<int>(r.size())) - 1;
    const double e0 = E[0];
    E[0] = r[static_cast<std::size_t>(k)].e;
    write_correlated_energy(E[0], E[0] - e0);
  }
}

// The two-configuration SCF of the highest occupied and lowest virtual
// orbitals; "Energy" and "Ec" take its energy.
void run_tcscf(const Settings& c, const scf_hf_reference_result& ref, double* E) {
  const double e = corr_tcscf_step(ref.eri, ref.e_nuc, c.s.nbasis, c.s.na - 1);
  if (run_state.master) {
    const double e0 = E[0];
    E[0] = e;
    write_correlated_energy(E[0], E[0] - e0);
  }
}

// A word of the in-core family ("R_" and its method word) on one process
// after a closed-shell reference over the stored integrals; "Energy" and
// "Ec" take the total and the method's energy.
void run_incore(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E) {
  icc_run_args a;
  a.orbitals = rec::Ca;
  a.orbital_energies = rec::ea;
  a.fock_j = rec_exists(rec::FJ) ? rec::FJ : record_name<double>{};
  a.overlap = rec::S;
  a.fock = rec::Fa;
  a.dipoles = rec_exists(rec::Sxyz) ? rec::Sxyz : record_name<double>{};
  a.ao_integrals = ref.eri;
  a.word = std::string_view(p.word).substr(2);
  a.natoms = c.s.natom;
  a.nbasis = c.s.nbasis;
  a.ncore = c.s.ncore;
  a.nocc = c.s.na - c.s.ncore;
  a.state = p.first_state;
  a.nstate = p.nst;  // the number of states of `state`
  const int natoms = c.s.natom, nbasis = c.s.nbasis;
  a.populations = [natoms, nbasis](record_name<double> orbitals, int first, int count) {
    prop_orbital_atom_populations(rec::S, orbitals, rec::n_basis, natoms, nbasis, first, count, 0);
  };
  const double ec = icc_run(a);
  const double e0 = E[0];
  E[0] = e0 + ec;
  write_correlated_energy(E[0], ec);
}

// A word of the spin-orbital family ("S_" and its method word) on one
// process over the stored integrals; "Energy" and "Ec" take the total and
// the method's correlation energy.
void run_spin_orbital(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                      double* E) {
  so_testbed_args a;
  a.sources.Ca = rec::Ca;
  a.sources.Cb = p.R ? rec::Ca : rec::Cb;
  a.sources.Fa = rec::Fa;
  a.sources.Fb = (p.R && p.CS) || !rec_exists(rec::Fb) ? rec::Fa : rec::Fb;
  a.sources.ao_integrals = ref.eri;
  a.word = std::string_view(p.word).substr(2);
  a.N = c.s.nbasis;
  a.ncore = c.s.ncore;
  a.na = c.s.na - c.s.ncore;
  a.nb = c.s.nb - c.s.ncore;
  a.NE = p.nst; // the number of states, the second value of the `state` key
  a.IE = p.first_state;
  const double ec = run_spin_orbital_testbed(a);
  const double e0 = E[0];
  E[0] = e0 + ec;
  write_correlated_energy(E[0], ec);
}

// A word of the unrestricted spin-orbital family ("U_" and its method word)
// on one process over the stored integrals; "Energy" and "Ec" take the total
// and the method's energy above the reference.
void run_unrestricted_spin_orbital(const Settings& c, const Plan& p,
                                   const scf_hf_reference_result& ref, double* E) {
  ucc_run_args a;
  a.sources.Ca = rec::Ca;
  a.sources.Cb = p.R ? rec::Ca : rec::Cb;
  a.sources.Fa = rec::Fa;
  a.sources.Fb = (p.R && p.CS) || !rec_exists(rec::Fb) ? rec::Fa : rec::Fb;
  a.sources.ao_integrals = ref.eri;
  a.word = std::string_view(p.word).substr(2);
  a.n = c.s.nbasis;
  a.nc = c.s.ncore;
  a.oa = c.s.na - c.s.ncore;
  a.ob = c.s.nb - c.s.ncore;
  a.N = p.nst;
  a.s = p.first_state;
  a.restricted_open_shell = p.R && !p.CS;
  const double ec = ucc_run(a);
  const double e0 = E[0];
  E[0] = e0 + ec;
  write_correlated_energy(E[0], ec);
}

// A word of the full-MO-basis unrestricted family ("UN_<anything>") on one
// process over the stored integrals: "Energy" takes the total energy of the
// optimised orbitals and amplitudes, "Ec" its difference from the reference.
void run_full_basis_unrestricted(const Settings& c, const Plan& p,
                                 const scf_hf_reference_result& ref, double* E) {
  uncc_run_args a;
  a.S = rec::S;
  a.H = rec::H;
  a.eri = ref.eri;
  a.Ca = rec::Ca;
  a.Cb = p.R ? rec::Ca : rec::Cb;
  a.e_nuc = ref.e_nuc;
  a.word = std::string_view(p.word).substr(3);
  a.n = {c.s.nbasis, c.s.ncore, c.s.na - c.s.ncore, c.s.nb - c.s.ncore};
  const double e0 = E[0];
  E[0] = uncc_run(a);
  write_correlated_energy(E[0], E[0] - e0);
}

// A word of the full-spin-basis family ("SN_" and its method word) on one
// process over the stored integrals; the dual words read the overlaps with
// the second basis (made before the reference). "Energy" and "Ec" take the
// method's total energy and its difference from the reference.
void run_full_spin_basis(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                         double* E) {
  so_nn_run_args a;
  a.word = std::string_view(p.word).substr(3);
  const bool dual = so_nn_needs_second_basis(so_nn_method_of(a.word));
  const int N = c.s.nbasis, M = dual ? c.nbasis1 : 0;
  a.in.S = rec::S;
  a.in.H = rec::H;
  a.in.eri = ref.eri;
  a.in.Ca = rec::Ca;
  a.in.Cb = p.R ? rec::Ca : rec::Cb;
  a.e_nuc = ref.e_nuc;
  a.c = {N, M, c.s.ncore, c.s.na - c.s.ncore, c.s.nb - c.s.ncore};
  if (dual) {
    a.in.Sfp = rec::proj_Sfp;
    a.in.Spp = rec::proj_Spp;
  }
  const double e0 = E[0];
  E[0] = so_nn_run(a);
  write_correlated_energy(E[0], E[0] - e0);
}

// A word of the model correlated family ("RN_" and its method word) on one
// process over the stored integrals; "Energy" and "Ec" take the total and
// its difference from the reference. In gradient mode the method's
// derivatives come back as "W", "D" and the integral record rewritten with
// the two-particle density.
void run_model_correlated(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                          double* E, derivative_order mode) {
  mcm_rn_run_args a;
  a.overlap = rec::S;
  a.hamiltonian = rec::H;
  a.w_out = rec::W;
  a.d_out = rec::D;
  a.eri = ref.eri;
  a.orbitals = rec::Ca;
  a.energies = rec::ea;
  a.dipoles = rec::Sxyz;
  a.offsets = rec::nr_b;
  a.natoms = c.s.natom;
  a.enuc = ref.e_nuc;
  a.word = std::string_view(p.word).substr(3);
  a.n = c.s.nbasis;
  a.nc = c.s.ncore;
  a.no = c.s.nb - c.s.ncore;
  a.ns = c.s.na - c.s.nb;
  a.derivatives = mode == D::gradient;
  a.kinetic = rec::T;
  a.attraction = rec::Vq;
  a.atomic_density = rec::D0;
  // The model-integral tests also need each nucleus's attraction and the
  // atomic density guess (block diagonal by atoms).
  const bool s12 = a.word == "S12";
  if (s12) {
    gint_stage_vq(rec::Molecule, rec::Basis, nullptr, rec::Vq, 0, c.s.cutij[0]);
    scf_store_atomic_density(rec::Molecule, rec::Basis, rec::D0);
  }
  const double e0 = E[0];
  E[0] = mcm_rn_run(a, e0);
  if (s12 && run_state.master) {
    rec_free(rec::D0);
    rec_free(rec::Vq);
  }
  write_correlated_energy(E[0], E[0] - e0);
  if (mode != D::gradient) return;
  if (!mcm_word_is_coupling(a.word)) return correlated_gradient(c, p, ref.eri);
  // A coupling is an electronic matrix element: no nuclear repulsion, and
  // its derivative densities are no density of a state (no moments).
  stored_density_gradient(c, ref.eri, false, false);
}

// The magnetic finite-field driver over the reference's plain and magnetic
// integrals, with the nuclear-moment integrals computed first; the energy
// stays the reference's.
void run_magnetic_model(const Settings& c, const Plan& p, const scf_hf_reference_result& ref) {
  gint_stage_vqmh(rec::Molecule, rec::Basis, rec::Vqm, rec::Vqmh, c.s.cutij[0]);
  mcm_rm_run_args a;
  a.records = {rec::S, rec::H, rec::Sh, rec::Hh, rec::Vqm, rec::Vqmh, ref.eri, ref.magnetic_eri};
  a.orbitals = rec::Ca;
  a.enuc = ref.e_nuc;
  a.word = std::string_view(p.word).substr(3);
  a.nat = c.s.natom;
  a.N = c.s.nbasis;
  a.ncore = c.s.ncore;
  a.nact = c.s.na - c.s.ncore;
  mcm_rm_field_moment_derivs(a);
  if (run_state.master) {
    rec_free(rec::Vqmh);
    rec_free(rec::Vqm);
  }
}

} // namespace

void run_conventional_method(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                             double* E, derivative_order mode) {
  switch (p.runner) {
  case R::hf2: return run_hf2(c, p, ref, E, mode);
  case R::mp2:
  case R::lmp2:
    if (c.direct != 0) return run_mp2_direct(c, p, E);
    if (p.runner == R::mp2) run_mp2(c, p, ref.eri, E, mode);
    return;
  case R::mp2_df:
  case R::mp2_df_param: return run_mp2_df(c, p, ref.eri, E);
  case R::omp2: return run_omp2(c, p, ref, E);
  case R::ocid: return run_ocid(c, ref, E);
  case R::ci_level:
    if (p.R) run_active_ci(c, p, ref, E, mode);
    return;
  case R::gci: return run_gci(c, p, ref, E);
  case R::gsci: return run_gsci(c, p, ref, E);
  case R::cis: return run_cis(c, p, ref, E, mode);
  case R::cism: return run_cism(c, p, ref, E);
  case R::ccd_old:
  case R::cid_old: return run_doubles_old(c, p, ref.eri, E, mode);
  case R::dcc:
    if (!p.R) return sbcc_run(c, p, ref, E, mode);
    return run_closed_shell_family(c, p, ref, E, mode);
  case R::casscf: return run_casscf(c, p, ref, E, mode);
  case R::cispt2: return run_cispt2(c, p, ref, E);
  case R::incore: return run_incore(c, p, ref, E);
  case R::spin_orbital: return run_spin_orbital(c, p, ref, E);
  case R::unrestricted_spin_orbital: return run_unrestricted_spin_orbital(c, p, ref, E);
  case R::full_basis_unrestricted: return run_full_basis_unrestricted(c, p, ref, E);
  case R::full_spin_basis: return run_full_spin_basis(c, p, ref, E);
  case R::model_correlated: return run_model_correlated(c, p, ref, E, mode);
  case R::magnetic_model: return run_magnetic_model(c, p, ref);
  case R::mcscf: return run_mcscf(c, p, ref, E, mode);
  case R::tcscf: return run_tcscf(c, ref, E);
  default: return; // Hartree-Fock: the reference is the result
  }
}

} // namespace talvero::correlated
