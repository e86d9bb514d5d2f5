// The checks of the conventional correlated dispatcher before any integral:
// the stops by reference that the method table names, the active space of
// the multiconfiguration references, CI singles, and what each method has
// for derivatives and the local correlation potential.
#include "jobs/correlated_common.hpp"

#include "correlation/ci/determinant_ci_gradient.hpp"
#include "correlation/config_ci/gci_classes.hpp"
#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"
#include "correlation/excited/cis_driver.hpp"
#include "correlation/excited/cispt2.hpp"
#include "correlation/model_methods/model_driver.hpp"
#include "correlation/spin_blocked/driver.hpp"
#include "correlation/spin_orbital/so_entry.hpp"
#include "correlation/spin_orbital_full/sn_entry.hpp"
#include "correlation/unrestricted/ucc_dispatch.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdio>
#include <string>

namespace talvero::correlated {

using R = method_runner;
using D = derivative_order;

namespace {

// What the stops of the local potentials, of the shieldings and of the
// serial families say runs instead.
constexpr const char* kSpinDensities =
    "the local potentials (VC, VXC) take relaxed spin densities, which this method forms for"
    " closed shells only; theory=hf2 and theory=casscf give them for open shells";
constexpr const char* kNoDensity =
    "the method forms no relaxed density; theory=hf, mp2, ci(n), casscf and the coupled-cluster"
    " words with gradients serve VC and VXC";
constexpr const char* kEnergiesOnly =
    "the family computes energies (task=energy); optimisations, paths and Hessians by"
    " differences need gradients, which the words of the task table of docs/methods.md have"
    " (theory=mp2, ccsd, ...)";

// The first reason a serial family over the stored integrals cannot run
// here (nullptr: none); `default_layout` for the families that read the
// integral record in its default layout only.
const char* serial_stored_reason(const Settings& c, bool default_layout) {
  if (run_state.nproc != 1) return "runs on one process only: start the job with mpiexec -n 1";
  if (c.direct != 0) return "needs the stored two-electron integrals; use direct=0";
  if (default_layout && c.v_typ == 2)
    return "needs the stored two-electron integrals in the default layout (not storage 2):"
           " leave out $integral storage";
  return nullptr;
}

// Stops the run with the reason the theory word cannot run, if there is one.
void stop_for(const std::string& word, const char* why) {
  if (!why) return;
  if (run_state.master) std::printf("\n theory %s %s\n", word.c_str(), why);
  run_stop_all();
}

// The words of the distributed family over a restricted open-shell
// reference: the spin-blocked family takes unrestricted orbitals only, and a
// word it does not compute says what runs instead (the stops by reference
// of the table name the unrestricted ones).
void stop_open_shell_family(const Plan& p) {
  const dcc_method m = p.e->closed_shell_family;
  // Words of closed shells only: their stops by reference say what runs.
  if (dcc_closed_shells_only(m)) return;
  if (p.R && !p.CS && !p.e->unrestricted.empty())
    stop_missing(p.word, "a restricted open-shell reference",
                 std::string(p.e->unrestricted.instead).c_str());
  if (p.R && !p.CS) {
    if (run_state.master)
      std::printf("\n theory %s: an open-shell molecule needs unrestricted orbitals for this"
                  " method (restricted open-shell orbitals are no reference of the spin-blocked"
                  " family); set restrict=0 in $scf\n",
                  p.word.c_str());
    run_stop_all();
  }
}

// The correlated step of the word for this reference: no method computes
// it for this reference, or a fatal condition of the step holds.
void stop_by_reference(const Plan& p, const Settings& c) {
  // The integral-direct pair blocks serve closed-shell references only.
  if ((p.runner == R::mp2 || p.runner == R::lmp2) && c.direct != 0 && !p.RCS) {
    if (run_state.master)
      std::printf("\n theory %s with integral-direct integrals needs a closed-shell"
                  " reference; use direct=0 for %s\n",
                  p.word.c_str(), p.R ? "this reference" : "unrestricted MP2");
    run_stop_all();
  }
  if ((p.runner == R::mp2_df || p.runner == R::mp2_df_param) && c.direct != 0)
    stop_missing(p.word, "integral-direct integrals",
                 "MP2 over the orbitals of a density functional reads the stored two-electron"
                 " integrals; use $integral direct=0");
  // CISPT2 reads the stored integrals (no integral-direct form is defined).
  if (p.runner == R::cispt2 && c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory %s reads the stored two-electron integrals; use direct=0\n",
                  p.word.c_str());
    run_stop_all();
  }
  if (p.runner == R::dcc && p.e) stop_open_shell_family(p);
  if (const method_stop* stop = reference_stop(p, method_route::conventional))
    stop_missing(p, *stop);
}

// A theory with analytic gradients and no analytic second derivatives: the
// differences of its gradients run (derivative=numeric).
[[noreturn]] void stop_use_numeric_hessian(const std::string& word) {
  if (run_state.master)
    std::printf("\n theory %s: this version has no analytic second derivatives of it;"
                " use derivative=numeric (differences of its analytic gradients)\n",
                word.c_str());
  run_stop_all();
}

// The closed and active orbitals (at least min_active of them) fit the
// basis, and their electrons are the molecule's.
void stop_unless_fits(const Plan& p, const Settings& c, const CasSettings& m, int min_active) {
  const int nc = m.nc + m.nd;
  if (m.nc < 0 || m.nd < 0 || m.no < min_active || m.na < 0 || m.nb < 0 || m.na > m.no ||
      m.nb > m.no ||
      nc + m.no > c.s.nbasis || nc + m.na != c.s.na || nc + m.nb != c.s.nb) {
    if (run_state.master)
      std::printf("\n theory %s: the active space (%d closed orbitals, %d active orbitals with"
                  " %d alpha and %d beta electrons) does not fit %d orbitals with %d alpha and"
                  " %d beta electrons\n",
                  p.word.c_str(), nc, m.no, m.na, m.nb, c.s.nbasis, c.s.na, c.s.nb);
    run_stop_all();
  }
}

// An active space that fits the basis and the electrons, and a full
// diagonalisation of a size that fits the memory.
void check_active_space(const Plan& p, const Settings& c, const CasSettings& m,
                        bool truncated_ok) {
  stop_unless_fits(p, c, m, 1);
  // Full diagonalisation keeps every CI vector (NT^2 doubles, several times).
  const int full_level = std::min(m.na, m.no - m.na) + std::min(m.nb, m.no - m.nb);
  const double nt = m.prog != 0 && m.K >= 0 && m.K < full_level
                        ? double(dci_level_space_tables(m.na, m.nb, m.no, m.K).dimension)
                        : double(mcscf_binomial(m.no, m.na)) * double(mcscf_binomial(m.no, m.nb));
  if (!truncated_ok && m.diag != 0 && nt > 3000.0) {
    if (run_state.master)
      std::printf("\n theory %s: full diagonalisation of the %.0f determinants of the active"
                  " space needs %.0f MB; use diagonalize=0 in $mcscf (Davidson CI, orbital"
                  " Hessian without the CI response)\n",
                  p.word.c_str(), nt, 3.0 * 8.0 * nt * nt / 1048576.0);
    run_stop_all();
  }
}

// The checks of a configuration-class or spin-orbital CI word before any
// integral.
void check_gci(const Plan& p, const Settings& c, derivative_order mode) {
  const std::string& word = p.word;
  const char* method = p.runner == R::gsci ? "spin-orbital" : "configuration-class";
  if (c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory %s: the %s CI reads the stored integrals; use direct=0\n",
                  word.c_str(), method);
    run_stop_all();
  }
  const CasSettings g = read_cas_settings();
  // Several reference determinants: the CAS-SCF of the active space first.
  if (gci_reference_count(g) != 1)
    check_active_space(p, c, g, false);
  else if (p.runner == R::gsci)
    stop_unless_fits(p, c, g, 0);
  check_point_charges(p, c, mode);
  if (is_local_potential(mode))
    stop_missing(word, "the one-particle density of the CI for the local correlation potentials",
                 kNoDensity);
  // Energies only: no gradient, so neither a Hessian by its differences.
  if (mode != D::energy) {
    if (run_state.master)
      std::printf("\n theory %s: the %s CI has no analytic derivatives; it computes energies"
                  " (task=energy and the property tasks), not the gradients that"
                  " optimisations, paths and Hessians by differences take\n",
                  word.c_str(), method);
    run_stop_all();
  }
}

// CI singles reads the stored integrals; the selected state must be one it
// computes, and a restricted open shell is refused. The spin-flip states
// have no gradient.
void check_singles(const Plan& p, const Settings& c, derivative_order mode) {
  const std::string& word = p.word;
  if (c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory %s: CI singles reads the stored integrals; use direct=0\n",
                  word.c_str());
    run_stop_all();
  }
  {
    mcscf_cis_args a;
    a.Na = c.s.na;
    a.Nb = c.s.nb;
    a.N = c.s.nbasis;
    a.restricted = p.R ? 1 : 0;
    mcscf_cis_stop_without_excitations(word.c_str(), a, p.runner == R::cism);
  }
  if (p.runner == R::cism) {
    if (is_derivative(mode))
      stop_missing(word, "analytic derivatives of the spin-flip CI singles",
                   "CISM gives energies (task=energy); theory=cis has gradients of the CI"
                   " singles states");
    return;
  }
  if (p.R && !p.CS) {
    if (run_state.master)
      std::printf("\n theory %s: CI singles takes closed-shell or unrestricted orbitals, not"
                  " restricted open-shell ones; set restrict=0 in $scf for the unrestricted"
                  " states\n",
                  word.c_str());
    run_stop_all();
  }
  mcscf_cis_args a;
  a.Na = c.s.na;
  a.Nb = c.s.nb;
  a.N = c.s.nbasis;
  a.restricted = p.R ? 1 : 0;
  a.states = p.nst;
  const int M = mcscf_cis_state_count(a);
  if (p.first_state < 1 || p.first_state > M) {
    if (run_state.master)
      std::printf("\n theory CIS: selected state %d is not one of the %d states computed"
                  " (control key state)\n",
                  p.first_state, M);
    run_stop_all();
  }
}

// CAS-SCF: an active space that fits the basis and the electrons (complete,
// or level-truncated when `prog` is set), a full diagonalisation that fits
// the memory; the energy, or the gradient of a state, of the average or of
// a state pair.
void check_casscf_settings(const Plan& p, const Settings& c, derivative_order mode,
                           bool truncated_ok = false) {
  const CasSettings m = read_cas_settings();
  check_active_space(p, c, m, truncated_ok);
  // The local correlation potential takes the final densities of the
  // gradient step (an open shell its spin densities).
  const derivative_order derivative = is_local_potential(mode) ? D::gradient : mode;
  // Second derivatives come from differences of the gradients.
  if (derivative == D::hessian) stop_use_numeric_hessian(p.word);
  check_point_charges(p, c, mode);
  // Two states: their state-pair vector (CAS-SCF, complete or truncated).
  if (p.first_state != p.second_state && truncated_ok)
    stop_missing(p.word, "a transition between two states",
                 "theory=casscf gives two states and their state-pair vector");
  for (const int state : {p.first_state, p.second_state})
    if (state < 0 || state >= p.nst) {
      if (run_state.master)
        std::printf("\n theory %s: state %d asked for, but the functional averages states 0 to %d"
                    " (state=m,M takes M states)\n",
                    p.word.c_str(), state, p.nst - 1);
      run_stop_all();
    }
}

// The references other than Hartree-Fock: their own settings and
// derivatives. False for a Hartree-Fock reference.
bool check_reference_kind(const Plan& p, const Settings& c, derivative_order mode) {
  const std::string& word = p.word;
  switch (p.kind) {
  case reference_kind::cas_scf:
    if (c.direct != 0) {
      if (run_state.master)
        std::printf("\n theory %s needs the stored two-electron integrals; use direct=0\n",
                    word.c_str());
      run_stop_all();
    }
    // The CI words of this reference kind took their checks before.
    if (p.runner != R::casscf) run_stop_all();
    check_casscf_settings(p, c, mode);
    return true;
  case reference_kind::mcscf:
    if (c.direct != 0) {
      if (run_state.master)
        std::printf("\n theory %s needs the stored two-electron integrals; use direct=0\n",
                    word.c_str());
      run_stop_all();
    }
    check_casscf_settings(p, c, mode, true);
    return true;
  case reference_kind::two_configuration:
    // Two active orbitals over the closed shells of a closed-shell molecule,
    // from the stored integrals; the energy only.
    if (c.direct != 0 || !p.RCS || c.s.na < 1 || c.s.na + 1 > c.s.nbasis) {
      if (run_state.master)
        std::printf("\n theory %s needs a closed-shell molecule with a virtual orbital and the"
                    " stored two-electron integrals (direct=0)\n",
                    word.c_str());
      run_stop_all();
    }
    if (mode != D::energy)
      stop_missing(word, "analytic derivatives of the two-configuration SCF",
                   "TCSCF gives energies (task=energy); theory=casscf with two active orbitals"
                   " in $mcscf has gradients");
    return true;
  case reference_kind::hf2:
    if (c.direct != 0 || (!p.CS && !p.R)) {
      if (run_state.master)
        std::printf("\n theory %s needs %s\n", word.c_str(),
                    c.direct != 0 ? "the stored two-electron integrals; use direct=0"
                                  : "a closed shell or restricted orbitals (restrict=1 in $scf)");
      run_stop_all();
    }
    // The local correlation potential takes the relaxed spin densities of
    // the gradient step (of a restricted open shell too).
    if (mode != D::energy && mode != D::gradient && !is_local_potential(mode))
      stop_missing(word, "analytic second derivatives",
                   "derivative=numeric takes differences of its analytic gradients");
    check_point_charges(p, c, mode);
    return true;
  case reference_kind::hartree_fock: break;
  }
  return false;
}

// What a Hartree-Fock reference cannot take: point charges in a gradient,
// and magnetic steps other than its own.
void check_hartree_fock_reference(const Plan& p, const Settings& c, derivative_order mode) {
  const std::string& word = p.word;
  check_point_charges(p, c, mode);
  // The magnetic step needs the stored integrals of a closed-shell
  // Hartree-Fock reference; its shieldings are those of Hartree-Fock.
  if (c.magnetic != 0 && !(p.e && p.e->magnetic_model)) {
    if (!p.RCS)
      stop_missing(word, "NMR shieldings of an open-shell reference",
                   "the shieldings are those of closed-shell Hartree-Fock and DFT (theory=hf"
                   " or theory=dft of a closed-shell molecule)");
    if (c.direct != 0)
      stop_missing(word, "NMR shieldings over integral-direct integrals",
                   "the shieldings read the stored magnetic integrals; use $integral direct=0");
    if (p.runner != R::hf)
      stop_missing(word, "NMR shieldings of a correlated method",
                   "the shieldings are those of Hartree-Fock and DFT; use theory=hf");
  }
}

// A word with an entry (or of a family) whose reference has no route: what
// runs in its place.
[[noreturn]] void stop_without_route(const Plan& p, const Settings& c) {
  const std::string& word = p.word;
  if (run_state.master) {
    const char* reference =
        p.RCS ? "a closed-shell" : (p.R ? "a restricted open-shell" : "an unrestricted");
    if (p.e && p.e->match == method_match::prefix && p.e->runner == R::family_not_available) {
      // The in-core family lists its methods as the other families do.
      std::string methods;
      for (const method_entry& e : method_table())
        if (e.runner == R::incore && e.status == method_status::runs &&
            e.word.starts_with(p.e->word))
          methods += " " + std::string(e.word.substr(p.e->word.size()));
      std::printf("\n theory %s: the in-core family has no method \"%s\"; its methods are%s"
                  " (upper case, after \"%s\")\n",
                  word.c_str(), word.c_str() + p.e->word.size(), methods.c_str(),
                  std::string(p.e->word).c_str());
    } else if (p.e && !p.e->instead.empty()) {
      std::printf("\n theory %s: no method of this version computes it; %s\n", word.c_str(),
                  std::string(p.e->instead).c_str());
    } else if (p.runner == R::ci_level) {
      std::printf("\n theory %s: the determinant CI takes restricted orbitals, not the"
                  " unrestricted ones of %s; give restrict=1 in $scf\n",
                  word.c_str(), c.s.na == c.s.nb ? "restrict=0" : "this open shell");
    } else if (p.runner == R::lmp2) {
      std::printf("\n theory %s: the MP2 of integral-direct pair blocks needs $integral"
                  " direct=1; theory=mp2 runs over the stored integrals\n",
                  word.c_str());
    } else {
      std::printf("\n theory %s: no method of this version computes it for %s reference; the"
                  " theory table of docs/methods.md lists what each word takes\n",
                  word.c_str(), reference);
    }
  }
  run_stop_all();
}

// The routes of a Hartree-Fock-reference word that a method computes.
struct Routes {
  bool hf, singles, stored_mp2, direct_mp2, mp2_df, active_ci, doubles_old, omp2, ocid, cispt2;
  bool closed_shell_family, spin_blocked, incore, spin_orbital, unrestricted_spin_orbital;
  bool full_basis_unrestricted, full_spin_basis, model_correlated, magnetic_model;
};

Routes routes_of(const Plan& p, const Settings& c) {
  Routes r{};
  r.hf = p.runner == R::hf;
  r.singles = p.runner == R::cis || p.runner == R::cism;
  r.stored_mp2 = p.runner == R::mp2 && c.direct == 0;
  r.direct_mp2 = (p.runner == R::mp2 || p.runner == R::lmp2) && c.direct != 0;
  r.mp2_df = p.runner == R::mp2_df || p.runner == R::mp2_df_param;
  r.active_ci = p.R && p.runner == R::ci_level;
  r.doubles_old = (p.runner == R::ccd_old || p.runner == R::cid_old) && (p.RCS || !p.R);
  r.omp2 = p.runner == R::omp2;
  r.ocid = p.runner == R::ocid;
  r.cispt2 = p.runner == R::cispt2;
  r.closed_shell_family = p.runner == R::dcc && p.RCS;
  r.spin_blocked =
      p.runner == R::dcc && !p.R && !dcc_closed_shells_only(p.e->closed_shell_family);
  r.incore = p.runner == R::incore;
  r.spin_orbital = p.runner == R::spin_orbital;
  r.unrestricted_spin_orbital = p.runner == R::unrestricted_spin_orbital;
  r.full_basis_unrestricted = p.runner == R::full_basis_unrestricted;
  r.full_spin_basis = p.runner == R::full_spin_basis;
  r.model_correlated = p.runner == R::model_correlated;
  r.magnetic_model = p.runner == R::magnetic_model;
  return r;
}

// The method of the word for this reference and its fatal conditions.
void check_method_route(const Plan& p, const Settings& c, derivative_order mode,
                        const Routes& r) {
  const std::string& word = p.word;
  if (r.singles) check_singles(p, c, mode);
  stop_by_reference(p, c);
  if (r.omp2 && mode != D::energy)
    stop_missing(word, "analytic derivatives",
                 "OMP2 gives energies (task=energy); theory=mp2 has analytic gradients");
  if (r.omp2 && run_state.nproc > 1 && c.direct != 0)
    stop_missing(word, "the optimised virtual space over integral-direct integrals on several"
                 " processes", "use $integral direct=0, or start the job with mpiexec -n 1");
  if (r.ocid && mode != D::energy)
    stop_missing(word, "analytic derivatives",
                 "OCID gives energies (task=energy); theory=cid has analytic gradients");
  if (r.ocid && c.direct != 0)
    stop_missing(word, "integral-direct integrals",
                 "the optimised virtual space reads the stored integrals; use $integral"
                 " direct=0");
  // The robust local-fit words run over the fitted integrals only.
  if (p.e && p.e->fit_hint) {
    if (run_state.master)
      std::printf("\n theory %s: a local-fit method; switch fitting on with fit=v in $control\n",
                  word.c_str());
    run_stop_all();
  }
  // A word that names a correlated method but has no route for this
  // reference would report the Hartree-Fock energy under the method's name.
  const bool computed = r.hf || r.stored_mp2 || r.direct_mp2 || r.mp2_df || r.active_ci ||
                        r.singles || r.doubles_old || r.omp2 || r.ocid || r.cispt2 ||
                        r.closed_shell_family || r.spin_blocked || r.incore ||
                        r.spin_orbital || r.unrestricted_spin_orbital ||
                        r.full_basis_unrestricted || r.full_spin_basis || r.model_correlated ||
                        r.magnetic_model;
  if (p.kind == reference_kind::hartree_fock && !computed) stop_without_route(p, c);

  // The in-core family: one process, a closed-shell reference over the
  // stored integrals, energies only.
  if (r.incore) {
    stop_for(word, !p.RCS ? "needs a closed-shell reference (restrict=1 and as many alpha as"
                            " beta electrons)"
                          : serial_stored_reason(c, false));
    if (mode != D::energy)
      stop_missing(word, "analytic derivatives of the in-core family", kEnergiesOnly);
  }
  // The spin-orbital family: one process over the stored integrals,
  // energies only; the method word after "S_" names one of its methods.
  if (r.spin_orbital) {
    stop_for(word, serial_stored_reason(c, false));
    // NE: the number of states of the `state` key (its second value).
    so_check_method_word(std::string_view(word).substr(2), p.nst, p.first_state);
    if (mode != D::energy)
      stop_missing(word, "analytic derivatives of the spin-orbital family", kEnergiesOnly);
  }
  // The unrestricted spin-orbital family: one process over the stored
  // integrals, energies only; the method word after "U_" names one of its
  // methods.
  if (r.unrestricted_spin_orbital) {
    stop_for(word, serial_stored_reason(c, false));
    ucc_check_method_word(std::string_view(word).substr(2), p.R && !p.CS);
    if (mode != D::energy)
      stop_missing(word, "analytic derivatives of the unrestricted spin-orbital family",
                   kEnergiesOnly);
  }
  // The magnetic finite-field driver: one process over the stored plain and
  // magnetic integrals, a closed-shell nonrelativistic reference, the method
  // word HF, energies only.
  if (r.magnetic_model) {
    if (word != "RM_HF") {
      if (run_state.master)
        std::printf("\n theory %s: the magnetic finite-field family has no method \"%s\"; its"
                    " method is HF: theory=rm_hf\n",
                    word.c_str(), word.c_str() + 3);
      run_stop_all();
    }
    const char* why = serial_stored_reason(c, true);
    if (!why && !p.RCS) why = "needs a closed-shell reference";
    if (!why && c.s.four != 0) why = "has no relativistic form";
    stop_for(word, why);
    if (mode != D::energy)
      stop_missing(word, "analytic derivatives of the magnetic finite-field family",
                   kEnergiesOnly);
  }
  // The full-MO-basis unrestricted family: one process over the stored
  // integrals, energies only.
  if (r.full_basis_unrestricted) {
    stop_for(word, serial_stored_reason(c, false));
    if (mode != D::energy)
      stop_missing(word, "analytic derivatives of the full-MO-basis unrestricted family",
                   kEnergiesOnly);
  }
  // The full-spin-basis family: one process over the stored integrals,
  // energies only; the dual words
  // need the job's second basis.
  if (r.full_spin_basis) {
    stop_for(word, serial_stored_reason(c, false));
    so_nn_check_method_word(std::string_view(word).substr(3));
    if (mode != D::energy)
      stop_missing(word, "analytic derivatives of the full-spin-basis family", kEnergiesOnly);
    if (so_nn_needs_second_basis(so_nn_method_of(std::string_view(word).substr(3))) &&
        (c.dual == 0 || c.nbasis1 < 1)) {
      if (run_state.master)
        std::printf("\n theory %s: no second basis was read; the method needs one (a set line"
                    " naming two sets, main&second)\n",
                    word.c_str());
      run_stop_all();
    }
  }
  // The model correlated family: one process over the stored integrals in
  // their default layout; the method word after "RN_" names one of its
  // methods.
  if (r.model_correlated) {
    stop_for(word, serial_stored_reason(c, true));
    mcm_check_method_word(std::string_view(word).substr(3), c.s.na - c.s.nb,
                          mode == D::gradient);
    if (mode != D::energy && mode != D::gradient)
      stop_missing(word, "the densities this task takes",
                   "the model family gives energies (task=energy) and the gradients of RN_HF,"
                   " RN_01CIS, RN_CC02 and RN_CC0D (task=gradient; task=hessian with"
                   " derivative=numeric takes their differences)");
  }
  if (r.cispt2) {
    if (mode != D::energy)
      stop_missing(word, "analytic derivatives",
                   "CISPT2 gives energies (task=energy); theory=casscf has gradients of its"
                   " states");
    if (c.s.nbasis - c.s.ncore > mcscf_cispt2_max_orbitals || c.s.nb <= c.s.ncore ||
        c.s.na >= c.s.nbasis) {
      if (run_state.master)
        std::printf("\n theory %s: %d correlated orbitals with %d alpha and %d beta electrons;"
                    " the method takes at most %d correlated orbitals, occupied and virtual"
                    " ones of both spins: a smaller basis or more core orbitals ($scf core)"
                    " fit\n",
                    word.c_str(), c.s.nbasis - c.s.ncore, c.s.na - c.s.ncore,
                    c.s.nb - c.s.ncore, mcscf_cispt2_max_orbitals);
      run_stop_all();
    }
  }
}

// The local correlation potential takes the method's one-particle density.
void check_local_potential(const Plan& p, const Settings& c, const Routes& r) {
  const std::string& word = p.word;
  // The target density is the method's: the Hartree-Fock one for HF, the
  // relaxed one for MP2 over the stored integrals, for the CI doubles and
  // the closed-shell family, the state's for the determinant CI of a closed
  // shell and for CI singles.
  if (r.active_ci && !p.RCS)
    stop_missing(word, "the spin densities of the open-shell determinant CI", kSpinDensities);
  const bool cid_old = p.runner == R::cid_old && p.RCS;
  // The closed-shell family's relaxed density of one state (the local
  // words' densities come only with their gradient).
  const bool family = r.closed_shell_family && dcc_density_available(p.e->closed_shell_family) &&
                      !dcc_local_method(p.e->closed_shell_family) &&
                      p.first_state == p.second_state;
  // The spin-blocked family's relaxed spin densities (the words with a
  // gradient).
  const bool spin_blocked =
      r.spin_blocked && sbcc_gradient_available(p.e->closed_shell_family);
  if (!r.hf && p.runner != R::cis && !r.stored_mp2 && !r.active_ci && !cid_old && !family &&
      !spin_blocked)
    stop_missing(word, "the one-particle density of the method for the local correlation"
                 " potentials", kNoDensity);
  if (c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory %s: the local correlation potential reads the stored"
                  " integrals; use direct=0\n",
                  word.c_str());
    run_stop_all();
  }
}

// The analytic derivatives the method has.
void check_derivatives(const Plan& p, const Settings& c, derivative_order mode, const Routes& r) {
  const std::string& word = p.word;
  if (mode == D::hessian && r.hf) {
    // The second derivatives of the four-centre integrals have no
    // scalar-relativistic form; differences of the gradients serve.
    if (c.s.four != 0) {
      if (run_state.master)
        std::printf("\n theory %s: this version has no analytic second derivatives of the"
                    " scalar-relativistic Hamiltonian; use derivative=numeric\n",
                    word.c_str());
      run_stop_all();
    }
    return;
  }
  if (mode == D::hessian && (r.stored_mp2 || r.direct_mp2)) stop_use_numeric_hessian(word);
  if (mode == D::gradient && r.direct_mp2) {
    if (run_state.master)
      std::printf("\n theory %s: the integral-direct route has no analytic gradient;"
                  " use direct=0\n",
                  word.c_str());
    run_stop_all();
  }
  if (r.active_ci && c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory %s: the determinant CI reads the stored integrals; use direct=0\n",
                  word.c_str());
    run_stop_all();
  }
  if (r.doubles_old && c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory %s: the doubles read the stored integrals; use direct=0\n",
                  word.c_str());
    run_stop_all();
  }
  if (r.closed_shell_family) {
    if (c.direct != 0) {
      if (run_state.master)
        std::printf("\n theory %s: the closed-shell coupled-cluster family reads the stored"
                    " integrals; use direct=0\n",
                    word.c_str());
      run_stop_all();
    }
    if (is_derivative(mode) && !dcc_density_available(p.e->closed_shell_family))
      stop_missing(word, "analytic derivatives",
                   dcc_gradient_instead(p.e->closed_shell_family));
    // Gradients run: second derivatives come from their differences.
    if (mode == D::hessian) stop_use_numeric_hessian(word);
    if (!dcc_settings_fit(word.c_str(), p.e->closed_shell_family, c.ci_niter, c.ci_ndiis[0]))
      run_stop_all();
    if (mode == D::gradient) return;
  }
  if (r.spin_blocked) {
    if (c.direct != 0) {
      if (run_state.master)
        std::printf("\n theory %s: the spin-blocked coupled-cluster family reads the stored"
                    " integrals; use direct=0\n",
                    word.c_str());
      run_stop_all();
    }
    if (mode == D::hessian)
      stop_missing(word, "analytic second derivatives of an unrestricted reference",
                   "derivative=numeric takes differences of its analytic gradients");
    if (is_derivative(mode) && !sbcc_gradient_available(p.e->closed_shell_family))
      stop_missing(word, "analytic derivatives of an unrestricted reference",
                   "the spin-blocked family has gradients of MP3, CID, CISD, CCD, CCD4S,"
                   " CCD4ST, CCSD and the CCSD4T words; task=energy gives this word's energy");
    if (c.ci_niter < 1) {
      if (run_state.master)
        std::printf("\n theory %s: ci key iterations = %d is out of range: the amplitude"
                    " solvers need a limit of at least 1\n",
                    word.c_str(), c.ci_niter);
      run_stop_all();
    }
    if (mode == D::gradient) return;
  }
  // The closed-shell CI doubles solve their orbital response; the open
  // shells end with their energy (CCD_OLD has no derivatives: the stop
  // below).
  if (r.doubles_old && p.runner == R::cid_old && is_derivative(mode)) {
    if (mode == D::gradient && p.RCS) return;
    if (!p.RCS)
      stop_missing(word, "analytic derivatives of an open-shell reference",
                   "CID_OLD of open shells gives energies (task=energy); theory=cid"
                   " (restrict=0) has gradients of unrestricted references");
  }
  if (mode == D::hessian && r.active_ci)
    stop_missing(word, "analytic second derivatives",
                 "derivative=numeric takes differences of its analytic gradients");
  if (mode == D::gradient && r.active_ci) {
    // The densities of the CI state differentiate the energy directly where
    // it does not depend on the orbitals (every orbital correlated and the
    // complete space); otherwise the response of the orbitals relaxes them.
    return;
  }
  if (mode == D::gradient && r.stored_mp2) return;
  if (mode == D::gradient) {
    if (r.hf) {
      // The scalar-relativistic gradient differentiates the stored
      // integrals.
      if (c.s.four != 0 && c.direct != 0) {
        if (run_state.master)
          std::printf("\n theory %s: the scalar-relativistic gradient differentiates the"
                      " stored two-electron integrals; use direct=0\n",
                      word.c_str());
        run_stop_all();
      }
      return;
    }
    if (p.runner == R::cis) {
      if (c.s.four != 0) {
        if (run_state.master)
          std::printf("\n theory %s: the CI-singles gradient is not defined for the"
                      " scalar-relativistic Hamiltonian (four=%d); four=0 has it, task=energy"
                      " gives the states\n",
                      word.c_str(), c.s.four);
        run_stop_all();
      }
      return;
    }
    // The model words with derivatives (mcm_check_method_word refused the
    // others).
    if (r.model_correlated) return;
  }
  // Any other derivative request would report records the method never
  // wrote.
  if (is_derivative(mode)) {
    if (run_state.master)
      std::printf("\n theory %s: this version has no analytic %s of it%s\n", word.c_str(),
                  mode == D::gradient ? "gradient" : "second derivatives",
                  mode == D::gradient ? "; task=energy gives its energy, and the task table of"
                                        " docs/methods.md names the words with gradients"
                                      : "; use derivative=numeric");
    run_stop_all();
  }
}

} // namespace

void check_available(const Plan& p, const Settings& c, derivative_order mode) {
  if (p.runner == R::gci || p.runner == R::gsci) return check_gci(p, c, mode);
  if (check_reference_kind(p, c, mode)) return;
  check_hartree_fock_reference(p, c, mode);
  const Routes r = routes_of(p, c);
  check_method_route(p, c, mode, r);
  if (is_local_potential(mode)) return check_local_potential(p, c, r);
  check_derivatives(p, c, mode, r);
}

} // namespace talvero::correlated
