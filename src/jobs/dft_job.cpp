// DFT/SCF job driver: picks the SCF variant of the theory word and chains
// the post-SCF steps the mode and the property switches ask for. Reading the
// job records and the standard SCF with its result records are the SCF
// level's (scf/ks/dft_job.hpp); combinations that no variant computes stop
// the run saying what does not run.
#include "jobs/dft_job.hpp"
#include "jobs/relativistic_paths.hpp"
#include "molecule/record_names.hpp"
#include "input/record_names.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include "analysis/mbf/bf_basis.hpp"
#include "analysis/mbf/projection_analysis.hpp"
#include "analysis/record_names.hpp"
#include "correlation/excited/cis_dft_states.hpp"
#include "correlation/excited/tddft_states.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "methods/derivative_order.hpp"
#include "methods/method_table.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "properties/dynamic_polarizabilities.hpp"
#include "properties/nmr_shielding.hpp"
#include "properties/property_jobs.hpp"
#include "report/result_writers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "scf/gradient/dft_gradient.hpp"
#include "scf/response/cpks_solver.hpp"
#include "scf/ks/dft_job.hpp"
#include "scf/relativistic/dirac4_scf.hpp"
#include "scf/relativistic/dirac_dft_scf.hpp"
#include "scf/relativistic/dirac_test_cycle.hpp"
#include "scf/ks/fractional_scf.hpp"
#include "scf/gradient/gradient_assembly.hpp"
#include "scf/ks/open_singlet_scf.hpp"
#include "scf/response/hessian_chain.hpp"
#include "scf/response/hessian_open_shell.hpp"
#include "scf/response/hessian_exchange.hpp"
#include "scf/local/local_fit_dft.hpp"
#include "scf/ri/ri_dft.hpp"
#include "scf/scf_data.hpp"
#include "scf/ks/pair_interaction.hpp"
#include "scf/ks/second_order_scf.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using D = derivative_order;

// Releases the master's frequency block on every return path.
struct BlockGuard {
  double* block;
  ~BlockGuard() {
    if (block) mem(block, 0, -1);
  }
};

// Convergence checks before the derivatives (master decides, all follow).
void require_converged(double gmax, double limit) {
  int refuse = 0;
  if (run_state.master && gmax > limit) {
    std::printf("\n SCF is far from convergence");
    refuse = 1;
  }
  message(&refuse, 1, MSG_INT, 0, 'b');
  if (refuse) run_stop_all();
}

// What the fractional-occupation SCF hands on to the MBF hand-over: its
// occupied-orbital count and, in its analysis mode (ttype -4), the class
// sizes of the BF basis it started from.
struct fractional_counts {
  bool ran = false;
  int nocc = 0;
  int Nc = 0, No = 0, Nv = 0;
};

// The MBF window of the hand-over: the orbital record, the first orbital
// (A), the number of orbitals (N) and the virtual orbitals beyond the
// occupied valence (extra, analysis mode only).
struct mbf_window {
  record_name<double> orbitals;
  int A = 0, N = 0, extra = 0;
};

// The MBF analysis of the SCF orbitals (after a fractional-occupation SCF
// with its occupations "oa", "ob"): "mbf_Ca", "mbf_Cb", "mbf_Fa", "mbf_Fb".
mbf_window mbf_projection_window(const scf_dft_job_input& in, const fractional_counts& f) {
  const scf_data_rec& s = in.scf;
  // The analysis reads the dipole matrices; an SCF whose one-electron
  // stage keeps none (the open-shell singlet SCF) gets them here. (A
  // four-component basis is refused by the analysis itself.)
  int moments = run_state.master ? rec_exists(rec::Sxyz) || s.four >= 2 : 0;
  message(&moments, 1, MSG_INT, 0, 'b');
  if (!moments) {
    double enuc = 0.0, nuclear[9];
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, no_record, no_record, no_record,
                     s.cutij[0], rec::Sxyz, no_record, no_record, no_record, no_record, &enuc,
                     nullptr, nuclear, s.four != 0 ? 1 : 0);
  }
  int Nc = 0, No = 0;
  mbf_projection_args a;
  a.coef_a = rec::mbf_Ca;
  a.coef_b = rec::mbf_Cb;
  a.fock_a = rec::mbf_Fa;
  a.fock_b = rec::mbf_Fb;
  a.overlap = rec::S;
  a.moments = rec::Sxyz;
  a.Ca = rec::Ca;
  a.Cb = rec::Cb;
  a.ea = rec::ea;
  a.eb = rec::eb;
  if (f.nocc != 0) {
    a.oa = rec::oa;
    a.ob = rec::ob;
    a.na = a.nb = f.nocc;
    a.closed = 1;
    a.vmix = 0.001;
  } else {
    a.na = s.na;
    a.nb = s.nb;
    a.closed = s.restrict_ != 0 ? 1 : 0;
  }
  a.molecule = rec::Molecule;
  a.basis = rec::Basis;
  a.ecp = s.necp != 0 ? rec::ECP : record_name<ecp_atom_rec>(no_record);
  a.Nc = &Nc;
  a.No = &No;
  a.mode = 1;
  a.level = 1;
  mbf_projection_analysis(a);
  return {rec::mbf_Ca, Nc, No, 0};
}

// The pair matrices need the fit basis (and, for a density functional, the
// grid and the fitted density) of a fitted SCF; without them the master
// says so and every process stops.
void require_pair_matrix_records(const functional_rec& f) {
  int missing = 0;
  if (run_state.master) {
    missing = !rec_exists(rec::Basis2) || !rec_exists(rec::da);
    if (f.x_scale != 0.0) missing = missing || !rec_exists(rec::Grid) || !rec_exists(rec::grid_W);
    if (missing)
      std::printf("\n the MBF pair matrices need the fit basis (basis2), the fitted density and,"
                  " for a density functional, the grid of a fitted SCF: theory=dft or"
                  " theory=ridft with the library's fit basis forms them\n");
  }
  message(&missing, 1, MSG_INT, 0, 'b');
  if (missing) run_abort();
}

// "mbf_R2" and "mbf_Z2" over the pairs of the window.
void mbf_pair_matrices(const scf_dft_job_input& in, const mbf_window& w) {
  require_pair_matrix_records(in.functional);
  scf_pair_interaction_records r;
  r.molecule = rec::Molecule;
  r.basis = rec::Basis;
  r.fit_basis = rec::Basis2;
  r.grid = rec::Grid;
  r.weights = rec::grid_W;
  r.out_r = rec::mbf_R2;
  r.out_z = rec::mbf_Z2;
  r.orbitals = w.orbitals;
  r.pair_densities = rec::tmp_D1;
  r.ground_fit = rec::da;
  r.fitted = rec::tmp_da1;
  r.fitted_negative = rec::tmp_db1;
  r.projections = rec::tmp_u1;
  r.kernel_a = rec::tmp_va1;
  r.kernel_b = rec::tmp_vb1;
  scf_pair_interaction_matrices(r, in.scf.cutij[0], in.functional, w.A, w.N, in.scf.four);
}

// The minimal-basis-function hand-over after an SCF: in the analysis mode
// of the fractional-occupation SCF its orbitals are the BF basis, whose
// Fock matrix is handed over as it is; otherwise the MBF analysis of the
// orbitals. Every mode but -1 adds the orbital-pair matrices. The results
// go out as "mbf>" groups; the records are freed newest first.
void mbf_handover(const scf_dft_job_input& in, derivative_order mode,
                  const fractional_counts& f) {
  const scf_data_rec& s = in.scf;
  const bool analysis = f.ran && s.ttype == -4;
  mbf_window w;
  if (analysis) {
    scf_transform_packed_to_mo(rec::mbf_Fa, nullptr, rec::Fa, rec::Ca, s.nbasis, s.nbasis);
    w = {rec::Ca, f.Nc, f.No + f.Nv, f.Nv};
  } else {
    w = mbf_projection_window(in, f);
  }
  const bool pairs = mode != D::mbf;
  if (pairs) mbf_pair_matrices(in, w);
  if (!run_state.master) return;
  if (s.ttype != 0) {
    std::printf("mbf>$mbf kw=%d ew=%10.8lf q=%+11.8lf $end\n", s.ttype, s.temperature, s.fraction);
    out_write_matrix_group(rec::oa, "mbf", "o", nullptr, "mbf>", "%17.15lf", 0.0, w.A, w.N, 1);
  }
  if (w.extra > 0) std::printf("mbf>$mbf N=%d,%d $end\n", w.N, w.extra);
  out_write_matrix_group(rec::mbf_Fa, "mbf", "Fa", "N", "mbf>", "%11.8lf", 1e-8, w.A, w.N, 0);
  if (s.restrict_ == 0)
    out_write_matrix_group(rec::mbf_Fb, "mbf", "Fb", "N", "mbf>", "%11.8lf", 1e-8, w.A, w.N, 0);
  if (pairs) {
    const int M = w.N * (w.N + 1) / 2;
    out_write_matrix_group(rec::mbf_R2, "mbf", "R", "M", "mbf>", "%11.8lf", 1e-8, 0, M, 0);
    if (in.functional.x_scale != 0.0)
      out_write_matrix_group(rec::mbf_Z2, "mbf", "Z", "M", "mbf>", "%11.8lf", 1e-8, 0, M, 0);
    for (const char* name : {rec::mbf_Z2.text, rec::mbf_R2.text}) rec_free(name);
  }
  if (analysis) {
    rec_free(rec::mbf_Fa);
    return;
  }
  for (const char* name : {rec::mbf_Fb.text, rec::mbf_Fa.text, rec::mbf_Cb.text, rec::mbf_Ca.text})
    rec_free(name);
}

// The hand-over for a negative mode, else nothing. After a branch that ran
// no SCF it analyses the orbitals the store holds.
void finish(const scf_dft_job_input& in, derivative_order mode,
            const fractional_counts& f = {}) {
  if (mode < D::energy) mbf_handover(in, mode, f);
}

// Second derivatives this version cannot give correctly stop before the
// SCF.
void refuse_second_derivatives(const scf_data_rec& s) {
  // The response equations are those of unrestricted orbitals.
  if (s.restrict_ != 0 && s.na != s.nb) {
    if (run_state.master)
      std::printf("\n Analytic second derivatives of a restricted open shell are not"
                  " available; use restrict=0\n");
    run_stop_all();
  }
}

// The analytic second-derivative chain: density-fixed terms, first-order
// Fock quantities, coupled-perturbed response, assembly. "Polariz" keeps the
// program's layout of 33 doubles that the report and the finite-difference
// job read: the assembly writes the six polarisability elements in front of
// a zero third-order tensor.
void analytic_second_derivatives(const scf_dft_job_input& in, int four) {
  const scf_data_rec& s = in.scf;
  if (run_state.master) {
    const double zeros[33] = {};
    rec_write_as(rec::Polariz, zeros, 33);
  }
  const scf_hessian_records r = scf_hessian_default_records(
      s.necp != 0 ? rec::ECP : no_record, rec::Hessian, rec::DipoleX, rec::Polariz);
  scf_hessian_setup(r, s, in.functional, four);
  scf_hessian_perturbed_fock(r, s, four);
  scf_cpks_solve(r, s, four, 3 * s.natom + 3);
  scf_hessian_assemble(r.hessian, r.dipole_deriv, r.polariz, r.X, r.Y,
                       {s.restrict_, 3 * s.natom, s.na, s.nb, s.nbasis, s.n1});
}

// The response tensors at the job's photon energies, 33 doubles each in
// "Polariz".
void dynamic_polarizabilities(const scf_dft_job_input& in) {
  if (in.nwave <= 0) {
    if (run_state.master)
      std::printf("\n no photon energies for the polarizabilities: give the control key"
                  " wavelength (0 for the static tensor)\n");
    return;
  }
  if (run_state.master && rec_exists(rec::Polariz) == 0)
    rec_alloc(rec::Polariz, 8 * 33 * static_cast<std::int64_t>(in.nwave));
  const prop_polarizability_records r{rec::Molecule, rec::Basis, rec::Basis2, rec::Grid,
                                      rec::Ca,       rec::ea,    rec::invA,   rec::da,
                                      rec::fa,       rec::atomic_d, rec::Polariz};
  prop_dynamic_polarizabilities(r, in.scf, in.functional,
                                in.states_and_waves ? in.states_and_waves + in.state_count
                                                    : nullptr,
                                in.nwave);
}

// The properties of the post-SCF chain that a reference cannot give: the
// job stops before its SCF.
void refuse_post_scf_properties(const scf_dft_job_input& in, int four) {
  if (in.magnetic != 0 && (four != 0 || !in.closed))
    run_not_available(prop_nmr_reference_refusal);
  if (in.polariz != 0 && !(in.closed && four == 0 && in.scf.necp == 0) && in.nwave > 0)
    run_not_available("dynamic polarizabilities of an open-shell, relativistic or core-potential"
                      " wave function: they are those of closed-shell DFT with four=0 and an"
                      " all-electron basis; task=hessian or task=dipole gives the static"
                      " polarisability of this one");
}

// Post-SCF chain of "DFT": properties, then the derivatives the mode asks for.
void post_scf_chain(const scf_dft_job_input& in, int four, derivative_order mode, double gmax) {
  if (in.magnetic != 0)
    prop_nmr_shielding(rec::Molecule, rec::Basis, rec::Basis2, rec::Ca, rec::ea, rec::fa, in.scf);
  if (in.polariz != 0 && in.closed && four == 0 && in.scf.necp == 0)
    dynamic_polarizabilities(in);
  if (mode <= D::energy) {
    finish(in, mode);
    return;
  }
  require_converged(gmax, 0.001);
  const scf_dft_gradient_records r{rec::Molecule, rec::Basis, rec::Basis2,
                                   in.scf.necp != 0 ? rec::ECP : no_record,
                                   rec::Grid, rec::Gradient, rec::Da, rec::Db, rec::D, rec::W,
                                   rec::da, rec::db, rec::fa, rec::fb, rec::atomic_d, rec::invA};
  scf_dft_gradient(r, in.scf.cutij[0], in.scf, in.functional, in.field, four);
  if (mode == D::gradient) return;
  require_converged(gmax, 1e-5);
  analytic_second_derivatives(in, four);
}

// Master decides, all follow: a refusal prints its reason and ends the run.
void refuse_if(bool bad, const char* why) {
  int refuse = 0;
  if (run_state.master && bad) {
    std::printf("\n %s\n", why);
    refuse = 1;
  }
  message(&refuse, 1, MSG_INT, 0, 'b');
  if (refuse) run_stop_all();
}

// SCF variants whose one-electron stage takes no external field stop when
// one is set rather than report the field-free energy (the field is held
// by the master).
void refuse_external_field(const scf_dft_job_input& in, const char* what) {
  int set = 0;
  if (run_state.master)
    for (double f : in.field) set = set || f != 0.0;
  message(&set, 1, MSG_INT, 0, 'b');
  if (set) run_not_available(what);
}

// CIS-DFT needs a closed shell, the non-relativistic Hamiltonian, the plain
// fit metric and between one state and the number of single excitations;
// it has no derivatives. Checked before the SCF, whose result would be lost.
void refuse_cis_dft(const scf_dft_job_input& in, int four, derivative_order mode) {
  const scf_data_rec& s = in.scf;
  const long pairs = static_cast<long>(s.na) * (s.nbasis - s.na);
  refuse_if(s.restrict_ == 0 || s.na != s.nb,
            "CIS-DFT needs a closed-shell restricted reference; theory=tddft takes unrestricted"
            " references");
  refuse_if(four != 0, "CIS-DFT needs the non-relativistic Hamiltonian (four=0)");
  refuse_if(s.invert != 0, "CIS-DFT needs the plain fit metric: give the integral key invert=0");
  refuse_if(is_derivative(mode),
            "CIS-DFT has no analytic derivatives: use task=energy (theory=tddft has gradients"
            " of its states)");
  refuse_if(in.state_count < 1 || in.state_count > pairs,
            "CIS-DFT: the number of states (control key state) must lie between 1 and the"
            " number of occupied-virtual pairs");
}

// The CIS-DFT states after the standard SCF: E(6) is the constant energy of
// every state, E(0) the ground state; the excitation energies go to the
// master's state block.
void cis_dft(const scf_dft_job_input& in, const double* E) {
  const scf_data_rec& s = in.scf;
  const cis_dft_records names{rec::Molecule, rec::Basis, rec::Basis2, rec::Grid, rec::Ca,
                              rec::ea,       rec::H,     rec::invA,   rec::grid_W};
  cis_dft_settings settings{s.convergence[0], in.functional, E[6], E[0], s.cutij[0],
                            in.state_count,   s.na,          s.nbasis, s.iterations[0]};
  settings.invert = s.invert;
  settings.shift = s.vcut[0];
  scf_cis_dft_states(names, settings, in.states_and_waves);
}

// Master: the dipole moment of the relaxed excited-state density "D"
// (nuclear minus electronic).
void excited_dipole(int nbf) {
  double m[3];
  mat_rec_trace_products(rec::D, rec::Sxyz, m, 0, 3, nbf);
  if (!run_state.master) return;
  molecule_rec* mol = mol_load(0, rec::Molecule);
  double nuclear[9];
  gint_point_moments(nuclear, mol->coords, mol->charge, mol->natom);
  mem(mol, 0, -1);
  for (int c = 0; c < 3; ++c) m[c] = nuclear[c] - m[c];
  std::printf(" Relaxed excited-state dipole moment = {%12.8lf,%12.8lf,%12.8lf}\n", m[0], m[1],
              m[2]);
  std::fflush(stdout);
}

// TDDFT answers with the fitted Coulomb and exchange-correlation response
// of closed-shell or unrestricted references (restricted open shells stop):
// hybrids (whose exact exchange the fitted Kohn-Sham matrix does not
// hold) are refused like under DFT, and so are state settings outside the
// singles space. Checked before the SCF, whose result would be lost.
void refuse_tddft(const scf_dft_job_input& in, int four) {
  const scf_data_rec& s = in.scf;
  const long pairs = static_cast<long>(s.na) * (s.nbasis - s.na) +
                     (s.restrict_ != 0 ? 0L : static_cast<long>(s.nb) * (s.nbasis - s.nb));
  refuse_if(s.restrict_ != 0 && s.na != s.nb,
            "TDDFT takes closed-shell or unrestricted Kohn-Sham references, not restricted"
            " open-shell ones; set restrict=0 in $scf for the unrestricted states");
  refuse_if(in.functional.exx_fraction != 0.0,
            "hybrid functional with theory TDDFT? The fitted response has no exact exchange:"
            " choose a functional without it");
  refuse_if(in.state_count < 1 || in.state_count > pairs,
            "TDDFT: the number of states (control key state) must lie between 1 and the"
            " number of occupied-virtual pairs");
  refuse_if(in.state_index < 1 || in.state_index > in.state_count,
            "TDDFT: the selected state (control key state) must lie between 1 and the number"
            " of states");
  // The scalar-relativistic Hamiltonian (four = 1) runs. The fitted SCF and
  // response take any nonzero `four` as that one-component family, but a
  // basis read for four >= 2 holds both j partners of every shell with l >
  // 0, which that family would count twice (a singular overlap): the
  // response has no four-component form.
  if (four >= 2)
    run_not_available("TDDFT with the Dirac-Coulomb Hamiltonians (four >= 2): the fitted response"
                      " has no four-component form; four=0 and four=1 run TDDFT");
}

// Master: whose moments the summary holds (-1 those of the SCF itself, 0
// those of the reference of a method whose energy follows).
void mark_summary_moments(int source) { rec_write_as(rec::summary_density, &source, 1); }

// The TDDFT states after the standard SCF; "Energy" takes the SCF energy
// plus the selected state's excitation energy, which the closing total-energy
// line reports.
void tddft(const scf_dft_job_input& in, const char* theory, const double* E,
           derivative_order mode) {
  corr_tddft_inputs t;
  // TDDFT has no second derivatives: a Hessian request computes the
  // excited-state gradient.
  const bool gradient = mode == D::gradient || mode == D::hessian;
  t.gradient = gradient ? 1 : 0;
  t.scf = &in.scf;
  t.functional = in.functional;
  t.reference_energy = E[0];
  t.states = in.state_count;
  t.selected = in.state_index - 1;
  const double omega = corr_tddft_excited_states(t);
  if (run_state.master) {
    // Without the gradient there is no density of the state: "Dipole"
    // stays the ground state's, marked as the reference's, and the
    // evaluation leaves it out of the state's result group.
    if (!gradient) mark_summary_moments(0);
    const double total = E[0] + omega;
    rec_write_as(rec::Energy, &total, 1);
    prop_print_total_energy(theory);
  }
  if (!gradient) return;
  excited_dipole(in.scf.nbasis);
  const scf_grad_dft_records r{rec::Molecule, in.scf.necp != 0 ? rec::ECP : no_record,
                               rec::Basis,    rec::Basis2, rec::Grid, rec::Gradient, rec::W,
                               rec::Da,       rec::Db,     rec::da,   rec::db,       rec::fa,
                               rec::fb,       rec::atomic_d};
  scf_grad_excited_dft(r, in.scf.cutij[0], rec::Dipole, rec::field, in.functional, in.scf.four,
                       in.scf.restrict_, {rec::invA, in.scf.invert, in.scf.vcut[0]});
}

bool range_separated(const functional_rec& f);

// The fractional-occupation SCF, whatever the theory word; it has no
// derivatives. Stores "ESCF", "Energy" and the occupied count "No".
void fractional_occupation(const scf_dft_job_input& in, derivative_order mode) {
  const scf_data_rec& s = in.scf;
  refuse_if(is_derivative(mode),
            "the fractional-occupation SCF has no analytic derivatives: use task=energy");
  refuse_external_field(in, "an external electric field in the fractional-occupation SCF"
                            " ($scf ttype): its one-electron stage takes no field; the SCF"
                            " without ttype takes one");
  // Its loop has no nonlocal C6 term: the energy would be that of another
  // functional.
  refuse_if(in.functional.np != 0,
            "the fractional-occupation SCF has no nonlocal C6 correlation: choose a functional"
            " without it");
  // Its fitted exchange is that of the full 1/r: a range-separated one
  // would enter with the wrong operator.
  if (range_separated(in.functional) && in.functional.exx_fraction != 0.0)
    run_not_available("range-separated exact exchange in the fractional-occupation SCF"
                      " ($scf ttype): its fitted exchange is that of the full 1/r; choose a"
                      " global hybrid or a functional without exact exchange");
  const scf_fractional_result r =
      scf_fractional_loop({rec::oa, s.necp != 0 ? rec::ECP : no_record}, s, in.functional,
                          s.iterations[0], in.grid_adapt);
  // The analysis mode (ttype -4) is a single pass by design.
  refuse_if(s.ttype != -4 && !r.converged,
            "fractional-occupation SCF not converged: raise the scf key iterations");
  if (run_state.master) {
    rec_write_as(rec::ESCF, &r.energy, 1);
    rec_write_as(rec::Energy, &r.energy, 1);
    rec_write_as(rec::No, &r.nocc, 1);
  }
  finish(in, mode, {true, r.nocc, r.Nc, r.No, r.Nv});
}

// The open-shell singlet SCF: Na - 1 closed and two open orbitals. Stores
// "Energy", "ESCF", "EJ", "Ex", "Ec", "Dipole" and the orbitals file.
void open_shell_singlet(const scf_dft_job_input& in, const char* theory, const char* print,
                        derivative_order mode) {
  const scf_data_rec& s = in.scf;
  refuse_if(s.na != s.nb || s.na < 1 || s.nbasis < s.na + 1,
            "the open-shell singlet model needs an even electron count of at least 2, multiplicity"
            " 1 and a basis with one function more than the occupied orbitals");
  refuse_if(s.restrict_ != 0 && s.na != s.nb,
            "TDDFT takes closed-shell or unrestricted Kohn-Sham references, not restricted"
            " open-shell ones; set restrict=0 in $scf for the unrestricted states");
  refuse_if(in.functional.exx_fraction != 0.0,
            "the open-shell singlet model takes a functional without exact exchange");
  // The model has no second derivatives: a Hessian request computes the
  // gradient, as for TDDFT.
  const bool gradient = mode == D::gradient || mode == D::hessian;
  refuse_if(gradient && s.invert >= 2 && s.vcut[0] > 0.0,
            "the open-shell singlet gradient needs the plain fit metric: give the integral key"
            " invert=0");
  refuse_external_field(in, "an external electric field in the open-shell singlet SCF"
                            " (OSDFT): its one-electron stage takes no field; theory=dft takes"
                            " one");
  // Its one-electron stage, fit and grid are those of the non-relativistic
  // Hamiltonian: with another one it would report the four=0 energy.
  if (s.four != 0)
    run_not_available("the open-shell singlet SCF (OSDFT) with a relativistic Hamiltonian"
                      " (four != 0): its integrals are the non-relativistic ones; four=0 runs"
                      " it, theory=dft runs with four=1");
  double E[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  double dipole[3] = {0.0, 0.0, 0.0};
  const int converged = scf_os_singlet_loop(s, in.functional,
                                            s.necp != 0 ? rec::ECP : no_record,
                                            s.iterations[0], in.grid_adapt, E, dipole);
  refuse_if(!converged, "open-shell singlet SCF not converged: raise the scf key iterations");
  run_master_only([&] {
    rec_write_as(rec::Energy, &E[0], 1);
    rec_write_as(rec::ESCF, &E[0], 1);
    rec_write_as(rec::EJ, &E[2], 1);
    rec_write_as(rec::Ex, &E[3], 1);
    rec_write_as(rec::Ec, &E[4], 1);
    const double potential = E[1] - E[5];
    rec_write_as(rec::ET, &E[5], 1);
    rec_write_as(rec::Ev, &potential, 1);
    rec_write_as(rec::Dipole, dipole, 3);
    out_write_orbitals(in.scfsave, rec::Ca, rec::Ca, rec::ea, rec::ea, s.nbasis);
  });
  prop_report_scf_properties(theory, print);
  if (gradient) {
    scf_grad_dft_records r;
    r.molecule = rec::Molecule;
    r.ecp = s.necp != 0 ? rec::ECP : no_record;
    r.basis = rec::Basis;
    r.fit_basis = rec::Basis2;
    r.grid = rec::Grid;
    r.out = rec::Gradient;
    r.W = rec::W;
    r.Da = rec::os_Da;
    r.Db = rec::os_Db;
    r.da = rec::os_c;
    r.fa = rec::os_f;
    r.atomic_d = rec::atomic_d;
    scf_grad_open_singlet(r, s.cutij[0], in.functional);
    return;
  }
  finish(in, mode);
}

// Exchange forms whose exact-exchange partner is range-separated (the
// attenuated and long-range-corrected families).
bool range_separated(const functional_rec& f) {
  switch (f.x_code) {
    case 16: case 17: case 18: case 32: case 33: return true;
    default: return false;
  }
}

// "RIDFT": the density-fitted Kohn-Sham SCF with fitted exact exchange.
// What its SCF cannot give stops before the SCF runs.
void ri_dft_job(const scf_dft_job_input& in, const char* theory, const char* print,
                derivative_order mode) {
  const functional_rec& f = in.functional;
  if (mode == D::hessian)
    run_not_available("analytic second derivatives of RI-DFT: derivative=numeric (the"
                      " default of RIDFT) takes differences of its analytic gradients");
  ri_dft_settings s;
  s.scf = in.scf;
  s.functional = f;
  s.grid_adapt = in.grid_adapt;
  s.direct = in.direct;
  s.omega = range_separated(f) ? f.x_param : 0.0;
  s.derivative = order_code(mode);
  s.field = in.field;
  s.scfsave = in.scfsave;
  ri_dft_driver(s);
  prop_report_scf_properties(theory, print);
  finish(in, mode);
}

// The analytic second derivatives of the four-centre Kohn-Sham energy: the
// Hartree-Fock chain over the same integrals with the exact-exchange
// fraction of the functional and its exchange-correlation terms on the
// grid. "Polariz" keeps its 33 doubles, the six polarisability elements in
// front of a zero third-order tensor. The records the chain writes last
// exist before its work records, which it frees again.
void four_index_second_derivatives(const scf_dft_job_input& in) {
  const scf_data_rec& s = in.scf;
  const functional_rec& f = in.functional;
  scf_hessian_records r = scf_hessian_default_records(
      s.necp != 0 ? rec::ECP : no_record, rec::Hessian, rec::DipoleX, rec::Polariz);
  r.hartree_fock = 1;
  r.eri = no_record;
  r.exchange_fraction = f.exx_fraction;
  const double op[3] = {f.x_param > 0.0 ? 1.0 / (f.x_param * f.x_param) : 0.0, 0.0, 1.0};
  r.exchange_op = f.x_param > 0.0 ? op : nullptr;
  r.functional = &f;
  r.grid_weights = rec::grid_W;
  bool created[2] = {false, false};
  if (run_state.master) {
    const double zeros[33] = {};
    rec_write_as(rec::Polariz, zeros, 33);
    if (!rec_exists(rec::DipoleX)) rec_alloc(rec::DipoleX, 8 * 9 * std::int64_t{s.natom});
    created[0] = rec_exists(r.estimates) == 0;
    created[1] = rec_exists(r.owners) == 0;
  }
  if (s.restrict_ != 0 && s.na != s.nb) {
    scf_hessian_restricted_open(r, s, f);
  } else {
    scf_hessian_setup(r, s, f, 0);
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

// "DFT_N4": the quasi-Newton Kohn-Sham SCF over four-centre integrals
// (no density fitting) with its own analytic gradient. What it cannot give
// stops before the SCF runs.
void quasi_newton_four_index(const scf_dft_job_input& in, const char* theory, const char* print,
                             derivative_order mode) {
  const scf_data_rec& s = in.scf;
  // The scalar-relativistic Hamiltonian gives the energy from stored
  // integrals; their nuclear derivatives are not built for this SCF.
  if (s.four >= 2)
    run_not_available("DFT_N4 with the Dirac-Coulomb Hamiltonians (four >= 2): the quasi-Newton"
                      " SCF over four-centre integrals has no four-component form; theory=dft"
                      " runs the Dirac-Coulomb Kohn-Sham SCF");
  if (s.four == 1 && is_derivative(mode))
    run_not_available("analytic derivatives of DFT_N4 with the scalar-relativistic Hamiltonian"
                      " (four=1): its integral derivatives have no scalar-relativistic form;"
                      " task=energy gives its energy, theory=dft has gradients with four=1");
  const scf_second_order_records r =
      scf_second_order_default_records(s.necp != 0 ? rec::ECP : no_record, rec::Gradient,
                                       rec::Hessian, rec::DipoleX, rec::Polariz);
  scf_second_order_settings set;
  set.scf = s;
  set.functional = in.functional;
  set.field = in.field;
  set.orbitals_path = in.scfsave;
  set.grid_adapt = in.grid_adapt;
  double E[6] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  if (!scf_second_order_driver(r, set, E)) run_abort();
  prop_report_scf_properties(theory, print);
  if (is_derivative(mode)) {
    scf_second_order_gradient(r, set);
    if (mode == D::hessian) four_index_second_derivatives(in);
    return;
  }
  finish(in, mode);
}

// The four-component Dirac-Coulomb Kohn-Sham SCF over the fitted density,
// and its gradient when one is asked for. It has no second derivatives:
// such a request stops before the SCF.
void dirac_coulomb_four_component(const scf_dft_job_input& in, derivative_order mode) {
  const scf_data_rec& s = in.scf;
  if (mode == D::hessian) {
    if (run_state.master)
      std::printf("\n The four-component SCF has no analytic second derivatives;"
                  " derivative=numeric takes\n differences of its analytic gradients\n");
    run_stop_all();
  }
  const scf_dc4_records r{rec::Molecule, rec::Basis, rec::Basis2, rec::Ca, rec::ea,
                          rec::df4_D,    rec::df4_W, rec::d,      rec::fa};
  job_stop_unless_converged(scf_dc4_iterate(r, s.cutij[0], s.convergence[0], in.functional,
                                        s.na + s.nb, 2 * s.nbasis, s.iterations[0]),
                       s.iterations[0]);
  if (is_derivative(mode)) {
    const scf_dc4_gradient_records g{rec::Molecule, rec::Basis, rec::Basis2, rec::Grid,
                                     rec::df4_D,    rec::df4_W, rec::d,      rec::fa,
                                     rec::atomic_d, rec::Gradient};
    scf_dc4_gradient(g, s.cutij[0], in.functional);
    return;
  }
  finish(in, mode);
}

} // namespace

void mbf_scf_start_orbitals(record_name<double> Ca, record_name<double> S,
                            record_name<double> dipoles, record_name<molecule_rec> molecule,
                            record_name<basis_rec> basis, int* Nc, int* No, int* Nv) {
  mbf_bf_basis({.out = Ca, .overlap = S, .moments = dipoles, .molecule = molecule,
                .basis = basis, .Nc = Nc, .No = No, .Nv = Nv});
}

void scf_dft_job(const char* theory, const char* print, int four, int mode_code) {
  const derivative_order mode = order_from_code(mode_code);
  scf_dft_job_input in;
  scf_dft_read_job_input(in);
  BlockGuard guard{in.states_and_waves};
  double E[7] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const scf_data_rec& s = in.scf;
  const method_entry* entry = method_find(theory);
  const method_runner runner = entry ? entry->runner : method_runner::other_path;

  // The "_1"/"_2" names ask for the energy expanded about a reference
  // density, which only the RI-DFT grid step evaluates; the other SCF paths
  // would silently use the exact functional instead.
  if (in.functional.variant != 0 && runner != method_runner::ridft)
    run_not_available("functionals expanded about a reference density (names ending in _1, _2)"
                      " outside RI-DFT: theory=ridft evaluates them; the name without the"
                      " ending gives the functional itself");

  // Fractional occupation comes first, whatever the theory word.
  if (s.ttype != 0) {
    fractional_occupation(in, mode);
    return;
  }

  if (runner == method_runner::dft && four >= 2) {
    refuse_external_field(in, "an external electric field with the Dirac-Coulomb Hamiltonians"
                              " (four >= 2)");
    if (four == 3) {
      dirac_coulomb_four_component(in, mode);
      return;
    }
    if (four == 2 || four == 4) {
      refuse_if(mode == D::hessian,
                four == 2 ? "the Dirac-Coulomb SCF has no analytic second derivatives;"
                            " derivative=numeric takes differences of its analytic gradients"
                          : "the Dirac-Coulomb SCF has no analytic second derivatives; four=2"
                            " has analytic gradients");
      refuse_if(four == 4 && mode != D::energy,
                "the four-component test cycle computes no derivatives: task=energy runs it,"
                " four=2 and four=3 have gradients");
      // Starting orbitals: the positive-energy one-electron solutions.
      scf_dirac_dft_core_start(s, in.functional);
      job_stop_unless_converged(scf_dirac_dft_iterations(s, in.functional), s.iterations[0]);
    }
    if (four == 2 && is_derivative(mode)) {
      scf_grad_dirac_dft(s, in.functional);
      return;
    }
    if (four == 4) {
      double c = 0.0;
      if (run_state.master) rec_read(rec::a137, 0, &c, 8);
      scf_dc_test_cycle(c, s.nbasis, s.na + s.nb);
    }
    finish(in, mode);  // larger codes compute nothing
    return;
  }
  switch (runner) {
  case method_runner::dft_n4:
    quasi_newton_four_index(in, theory, print, mode);
    return;
  case method_runner::dft: {
    if (mode == D::hessian) refuse_second_derivatives(s);
    refuse_post_scf_properties(in, four);
    const double gmax = scf_dft_run_standard(in, E);
    prop_report_scf_properties(theory, print);
    post_scf_chain(in, four, mode, gmax);
    return;
  }
  // The excited-state paths stop before their SCF: its result would be
  // thrown away.
  case method_runner::tddft:
    refuse_tddft(in, four);
    scf_dft_run_standard(in, E);
    // The report shows the ground state's moments as the SCF's own.
    if (run_state.master) mark_summary_moments(-1);
    prop_report_scf_properties(theory, print, true);
    tddft(in, theory, E, mode);
    finish(in, mode);
    return;
  case method_runner::osdft:
    open_shell_singlet(in, theory, print, mode);
    return;
  case method_runner::ridft:
    ri_dft_job(in, theory, print, mode);
    return;
  case method_runner::dfcis:
    refuse_cis_dft(in, four, mode);
    scf_dft_run_standard(in, E);
    prop_report_scf_properties(theory, print);
    cis_dft(in, E);
    finish(in, mode);
    return;
  case method_runner::ledft:
  case method_runner::le1dft: {
    // LEDFT fits the nuclear attraction too; LE1DFT keeps the exact one.
    if (mode == D::hessian)
      run_not_available("analytic second derivatives of local-fit DFT: derivative=numeric takes"
                        " differences of its analytic gradients");
    // The pair-fit SCF has neither exact exchange nor a nonlocal term: a
    // functional that needs them would silently lose them.
    if (in.functional.exx_fraction != 0.0 || in.functional.np != 0) {
      if (run_state.master)
        std::printf("\n %s has no exact exchange or nonlocal correlation:"
                    " choose a functional without them\n (theory=ridft runs hybrids)\n",
                    theory);
      run_stop_all();
    }
    // The fitted core Hamiltonian T + C^T vmq has no place for core
    // potentials, which would be dropped without a word.
    if (runner == method_runner::ledft && s.necp != 0) {
      if (run_state.master)
        std::printf("\n LEDFT fits the bare nuclear attraction: use LE1DFT with core"
                    " potentials\n");
      run_stop_all();
    }
    lri_le_dft_settings le;
    le.scf = s;
    le.functional = in.functional;
    le.grid_adapt = in.grid_adapt;
    le.fit_nuclear = runner == method_runner::ledft ? 1 : 0;
    le.scfsave = in.scfsave;
    le.derivative = order_code(mode);
    le.field = in.field;
    lri_le_dft_driver(le);
    prop_report_scf_properties(theory, print);
    finish(in, mode);
    return;
  }
  default:
    // Any other word computes nothing.
    finish(in, mode);
  }
}

} // namespace talvero
