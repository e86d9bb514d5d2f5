// DFT/SCF job driver: picks the SCF variant of the theory word and chains
// the post-SCF steps the mode and the property switches ask for. Reading the
// job records and the standard SCF with its result records are the SCF
// level's (scf/dft_job.hpp); variants whose callees this version does not
// have stop the run naming the missing step.
#include "jobs/dft_job.hpp"
#include "molecule/record_names.hpp"
#include "input/record_names.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"

#include "properties/dynamic_polarizabilities.hpp"
#include "properties/nmr_shielding.hpp"
#include "properties/property_jobs.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "scf/dft_gradient.hpp"
#include "scf/cpks_solver.hpp"
#include "scf/dft_job.hpp"
#include "scf/hessian_chain.hpp"
#include "scf/ri_dft.hpp"
#include "scf/scf_data.hpp"

#include <cstdint>
#include <cstdio>
#include <string_view>

namespace talvero {

namespace {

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
  if (refuse) run_abort();
}

// The minimal-basis-function hand-over after any SCF.
void mbf_handover() {
  run_not_available("minimal-basis-function hand-over (mbf_projection_analysis)");
}

// The hand-over for a negative mode, else nothing.
void finish(int mode) {
  if (mode < 0) mbf_handover();
}

// Second derivatives this version cannot give correctly stop before the
// SCF.
void refuse_second_derivatives(const scf_data_rec& s) {
  // The response equations are those of unrestricted orbitals.
  if (s.restrict_ != 0 && s.na != s.nb) {
    if (run_state.master)
      std::printf("\n Analytic second derivatives of a restricted open shell are not"
                  " available; use restrict=0\n");
    run_abort();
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
      s.necp != 0 ? rec::ECP.text : nullptr, rec::Hessian, rec::DipoleX, rec::Polariz);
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

// Post-SCF chain of "DFT": properties, then the derivatives the mode asks for.
void post_scf_chain(const scf_dft_job_input& in, int four, int mode, double gmax) {
  if (in.magnetic != 0 && (four != 0 || !in.closed))
    run_not_available("NMR shieldings of open-shell or relativistic references (prop_nmr_shielding)");
  if (in.magnetic != 0)
    prop_nmr_shielding(rec::Molecule, rec::Basis, rec::Basis2, rec::Ca, rec::ea, rec::fa, in.scf);
  if (in.polariz != 0 && in.closed && four == 0 && in.scf.necp == 0)
    dynamic_polarizabilities(in);
  else if (in.polariz != 0 && in.nwave > 0)
    run_not_available("dynamic polarizabilities of open-shell, relativistic or core-potential"
                      " wave functions (prop_dynamic_polarizabilities)");
  if (mode <= 0) {
    finish(mode);
    return;
  }
  require_converged(gmax, 0.001);
  const scf_dft_gradient_records r{rec::Molecule, rec::Basis, rec::Basis2,
                                   in.scf.necp != 0 ? rec::ECP.text : nullptr,
                                   rec::Grid, rec::Gradient, rec::Da, rec::Db, rec::D, rec::W,
                                   rec::da, rec::db, rec::fa, rec::fb, rec::atomic_d, rec::invA};
  scf_dft_gradient(r, in.scf.cutij[0], in.scf, in.functional, in.field, four);
  if (mode == 1) return;
  require_converged(gmax, 1e-5);
  analytic_second_derivatives(in, four);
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
void ri_dft_job(const scf_dft_job_input& in, const char* theory, const char* print, int mode) {
  const functional_rec& f = in.functional;
  if (range_separated(f) && in.direct != 0)
    run_not_available("range-separated exact exchange in integral-direct RI-DFT"
                      " (ri_dft_scf_solver_direct)");
  if (f.np == 4 && (in.direct != 0 || mode >= 1))
    run_not_available("fit-basis nonlocal C6 correlation in integral-direct RI-DFT or its"
                      " gradient (ri_c6_grid_gradient)");
  if (f.variant != 0)
    run_not_available("functional expansions about a reference density in RI-DFT"
                      " (grid_xc_energy_potential_ref)");
  if (mode >= 2) run_not_available("analytic second derivatives of RI-DFT (ri_dft_driver)");
  ri_dft_settings s;
  s.scf = in.scf;
  s.functional = f;
  s.grid_adapt = in.grid_adapt;
  s.direct = in.direct;
  s.omega = range_separated(f) ? f.x_param : 0.0;
  s.derivative = mode;
  s.field = in.field;
  s.scfsave = in.scfsave;
  ri_dft_driver(s);
  prop_report_scf_properties(theory, print);
  finish(mode);
}

} // namespace

void scf_dft_job(const char* theory, const char* print, int four, int mode) {
  scf_dft_job_input in;
  scf_dft_read_job_input(in);
  BlockGuard guard{in.states_and_waves};
  double E[7] = {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0.0};
  const scf_data_rec& s = in.scf;
  const std::string_view word(theory);

  // Fractional occupation comes first, whatever the theory word.
  if (s.ttype != 0) run_not_available("fractional-occupation SCF (scf_fractional_loop)");

  if (word == "DFT" && four >= 2) {
    if (four == 2) run_not_available("Dirac-Coulomb DFT SCF (scf_dirac_dft_iterations)");
    if (four == 3) run_not_available("four-component SCF (scf_dc4_iterate)");
    if (four == 4) run_not_available("Dirac-Coulomb DFT SCF (scf_dirac_dft_iterations)");
    finish(mode);  // larger codes compute nothing
    return;
  }
  if (word == "DFT_N4") run_not_available("quasi-Newton DFT_N4 SCF (scf_second_order_driver)");
  if (word == "DFT") {
    if (mode >= 2) refuse_second_derivatives(s);
    const double gmax = scf_dft_run_standard(in, E);
    prop_report_scf_properties(theory, print);
    post_scf_chain(in, four, mode, gmax);
    return;
  }
  // The excited-state paths stop before their SCF: its result would be
  // thrown away.
  if (word == "TDDFT") {
    if (s.restrict_ != 0 && s.na != s.nb) run_abort();
    run_not_available("TDDFT excited states (corr_tddft_excited_states)");
  }
  if (word == "OSDFT") run_not_available("open-shell singlet DFT SCF (scf_os_singlet_loop)");
  if (word == "RIDFT") {
    ri_dft_job(in, theory, print, mode);
    return;
  }
  if (word == "DFCIS") {
    if (s.restrict_ == 0 || s.na != s.nb || four != 0) run_abort();
    run_not_available("CIS-DFT excited states (scf_cis_dft_states)");
  }
  if (word == "LEDFT" || word == "LE1DFT")
    run_not_available("local-exchange DFT SCF (lri_le_dft_scf)");
  // Any other word computes nothing.
  finish(mode);
}

} // namespace talvero
