// The conventional correlated-method dispatcher: settings, theory-word
// rewriting, reference kind, the Hartree-Fock reference (scf/hf/hf_job.hpp:
// work records, integrals, the loop, its summary and orbitals), then the
// method the theory word names. Method families and analyses that are not
// part of this version are detected before any integral is computed, and
// the run stops naming them; so does a gradient request whose assembly is
// missing.
#include "jobs/correlated_dispatch.hpp"

#include "analysis/density/isodensity.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "properties/ri_magnetic_step.hpp"
#include "molecule/record_names.hpp"
#include "properties/electrostatic_potential.hpp"
#include "properties/nmr_shielding.hpp"
#include "properties/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "report/record_names.hpp"
#include "correlation/mcscf/casscf.hpp"
#include "correlation/ci/ci_solver.hpp"
#include "correlation/ci/determinant_ci_gradient.hpp"
#include "correlation/excited/cis_driver.hpp"
#include "correlation/record_names.hpp"
#include "correlation/doubles/doubles_drivers.hpp"
#include "correlation/excited/cispt2.hpp"
#include "correlation/mp2/e2r6_analysis.hpp"
#include "correlation/config_ci/gci_classes.hpp"
#include "correlation/config_ci/gci_driver.hpp"
#include "correlation/config_ci/gsci_driver.hpp"
#include "correlation/mp2/mp2_df.hpp"
#include "correlation/mcscf/hf2.hpp"
#include "correlation/mp2/ocid.hpp"
#include "correlation/mp2/omp2_open.hpp"
#include "correlation/mp2/omp2_virtual_space.hpp"
#include "correlation/mp2/mp2_direct.hpp"
#include "correlation/mp2/mp2_stored.hpp"
#include "correlation/mp2/rimp2_energy.hpp"
#include "correlation/mp2/rimp2_gradient.hpp"
#include "correlation/mcscf/tcscf.hpp"
#include "correlation/local/local_fit_mp2.hpp"
#include "correlation/local/local_fit_mp2_gradient.hpp"
#include "correlation/record_names.hpp"
#include "molecule/basis_record.hpp"
#include "correlation/local/pao_local_mp2.hpp"
#include "correlation/local/ri_local_mp2.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "integrals/eri/eri_stage.hpp"
#include "integrals/integral_stages.hpp"
#include "integrals/nuclear/nuclear_repulsion.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/records/record_vector_ops.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/response/cpks_solver.hpp"
#include "scf/gradient/gradient_assembly.hpp"
#include "scf/response/hessian_chain.hpp"
#include "scf/response/hessian_exchange.hpp"
#include "scf/response/hessian_open_shell.hpp"
#include "scf/atom/atomic_records.hpp"
#include "scf/hf/hf_job.hpp"
#include "scf/ks/local_correlation_potential.hpp"
#include "scf/hf/spin_squared.hpp"
#include "scf/response/magnetic_fock.hpp"
#include "scf/steps/scf_step_algebra.hpp"
#include "scf/record_names.hpp"
#include "scf/ri/ri_gradient.hpp"
#include "scf/ri/ri_fit_comparison.hpp"
#include "scf/ri/ri_model_test.hpp"
#include "scf/scf_data.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kPrintBytes = 128;

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  for (std::string_view w : list)
    if (word == w) return true;
  return false;
}

// Master: bytes of a record at an offset, or the given defaults when the
// record does not exist.
void read_or_keep(const char* name, i64 offset, void* out, i64 bytes) {
  if (rec_exists(name)) rec_read(name, offset, out, bytes);
}

// Settings of one call, the same on every process after the broadcast
// (field and the first-fragment atom count are the master's).
struct Settings {
  scf_data_rec s{};
  // Integers, broadcast together.
  int state[3] = {0, 0, 1};  // first and second state index, number of states
  int dual = 0, nbasis1 = 0, na1 = 0, nb1 = 0, ncore1 = 0, nactive = 0;
  int esp_n = 0, esp_na = 0, v_typ = 0, v_alg = 0, direct = 0, magnetic = 0;
  int ci_niter = 0, ci_ndiis[2] = {0, 0}, ci_v4 = 0;
  // Doubles, broadcast together.
  double esp_d[2] = {0.0, 0.0};
  double ci_ecut = 1e-8;
  // Master only.
  int natom1 = 0;
  double field[3] = {0.0, 0.0, 0.0};
  char print[kPrintBytes] = {};
  char scfsave[128] = {};
};

constexpr int kIntCount = 19;

void pack_ints(Settings& c, int* v, bool pack) {
  int* fields[kIntCount] = {&c.state[0], &c.state[1], &c.state[2], &c.dual,      &c.nbasis1,
                            &c.na1,      &c.nb1,      &c.ncore1,   &c.nactive,   &c.esp_n,
                            &c.v_typ,    &c.v_alg,    &c.direct,   &c.magnetic,  &c.ci_niter,
                            &c.ci_ndiis[0], &c.ci_ndiis[1], &c.ci_v4, &c.esp_na};
  for (int k = 0; k < kIntCount; ++k) {
    if (pack)
      v[k] = *fields[k];
    else
      *fields[k] = v[k];
  }
}

// The master reads the settings and broadcasts them.
Settings read_settings(std::string_view theory) {
  Settings c;
  if (run_state.master) {
    rec_read_as(rec::scf_data, &c.s, 1);
    read_or_keep(rec::state, 0, c.state, sizeof c.state);
    int natom[2] = {0, 0};
    read_or_keep(rec::Natom, 0, natom, sizeof natom);
    c.natom1 = natom[1];
    read_or_keep(rec::dual, 0, &c.dual, 4);
    read_or_keep(rec::Nbasis1, 0, &c.nbasis1, 4);
    read_or_keep(rec::Na, 4, &c.na1, 4);
    read_or_keep(rec::Nb, 4, &c.nb1, 4);
    read_or_keep(rec::Ncore, 4, &c.ncore1, 4);
    read_or_keep(rec::Nactive, 0, &c.nactive, 4);
    read_or_keep(rec::field, 0, c.field, sizeof c.field);
    read_or_keep(rec::esp_n, 0, &c.esp_n, 4);
    read_or_keep(rec::esp_d, 0, c.esp_d, sizeof c.esp_d);
    read_or_keep(rec::esp_na, 0, &c.esp_na, 4);
    read_or_keep(rec::v_typ, 0, &c.v_typ, 4);
    read_or_keep(rec::v_alg, 0, &c.v_alg, 4);
    read_or_keep(rec::direct, 0, &c.direct, 4);
    read_or_keep(rec::magnetic, 0, &c.magnetic, 4);
    if (theory.starts_with("RM_")) c.magnetic = 1;
    read_or_keep(rec::ci_Niter, 0, &c.ci_niter, 4);
    read_or_keep(rec::ci_ndiis, 0, c.ci_ndiis, sizeof c.ci_ndiis);
    read_or_keep(rec::ci_v4, 0, &c.ci_v4, 4);
    read_or_keep(rec::ci_ecut, 0, &c.ci_ecut, 8);
    read_or_keep(rec::PRINT, 0, c.print, kPrintBytes);
    read_or_keep(rec::scfsave, 0, c.scfsave, sizeof c.scfsave);
    if (vec_max_abs(c.field, 3) > 0.0)
      std::printf("\n field=%9.6lf,%9.6lf,%9.6lf\n\n", c.field[0], c.field[1], c.field[2]);
  }
  message(&c.s, sizeof c.s, MSG_CHAR, 0, 'b');
  int ints[kIntCount];
  pack_ints(c, ints, true);
  message(ints, kIntCount, MSG_INT, 0, 'b');
  pack_ints(c, ints, false);
  double doubles[3] = {c.esp_d[0], c.esp_d[1], c.ci_ecut};
  message(doubles, 3, MSG_DOUBLE, 0, 'b');
  c.esp_d[0] = doubles[0];
  c.esp_d[1] = doubles[1];
  c.ci_ecut = doubles[2];
  message(c.print, kPrintBytes, MSG_CHAR, 0, 'b');
  c.print[kPrintBytes - 1] = '\0';
  return c;
}

// Reference kinds.
enum Kind : int { kHf = 1, kTcscf = 2, kCasscf = 4, kMcscf = 5, kHf2 = -1 };

Kind reference_kind(std::string_view w) {
  if (is_one_of(w, {"CASSCF", "GSCI", "GCI_DISK", "CCI1", "CCI2", "GCI1", "GCI2", "GCI"}))
    return kCasscf;
  if (w == "MCSCF") return kMcscf;
  if (w == "TCSCF") return kTcscf;
  if (w == "HF2") return kHf2;
  return kHf;
}

// Words whose method family multiplies the convergence threshold of the
// Hartree-Fock reference by 0.01.
bool tightens_reference(std::string_view w) {
  return is_one_of(w, {"CID_OLD", "CCD_OLD", "MP3",     "MP4D",     "MP4DQ",    "MP4SDQ",
                       "MP4SDTQ", "PT4SDQ",  "PT4SDTQ", "CCD&MP2",  "LCCD+MP2", "CID",
                       "CC2",     "CCD",     "CCD4S",   "CCD4ST",   "CCSD4T",   "CCSD4T#1",
                       "CCSD4T#2", "CISD",   "CISDI",   "CCSDI",    "CCSD",     "CCSDSD",
                       "CC0D",    "CC02",    "CIS2",    "CIS2X",    "OCID",     "GSCI",
                       "GCI",     "GCI1",    "GCI2",    "CCI1",     "CCI2",     "GCI_DISK"});
}

// "CI(" followed by a number.
bool is_ci_active_space(std::string_view w) {
  return w.starts_with("CI(") && w.size() > 3 && w[3] >= '0' && w[3] <= '9';
}

// The words whose analytic gradient is the general one-electron plus
// two-electron assembly.
bool has_general_gradient(std::string_view w) {
  return w.starts_with("CI(") || w.starts_with("RN_") ||
         is_one_of(w, {"CASSCF", "MCSCF", "CID_OLD", "MP2",     "MP3",     "HF2",     "MP4D",
                       "MP4DQ",  "MP4SDQ", "MP4SDTQ", "PT3",     "PT4DQ",   "PT4SDQ",  "PT4SDTQ",
                       "CCD&MP2", "LCCD+MP2", "LMP2_N5", "CID",   "CIS0",    "CIS2",    "CIS2X",
                       "CC2",    "CCD",    "CCD4S",   "CCD4ST",  "CCSD4T",  "CCSD4T#1",
                       "CCSD4T#2", "CISD", "CISDI",   "CCSDI",   "CCSD",    "CCSDSD"});
}

// What the call computes, decided on every process from the broadcast
// settings.
struct Plan {
  std::string word;
  Kind kind = kHf;
  bool R = false, CS = false, RCS = false;
  int first_state = 0, second_state = 0, nst = 1;
  double c1 = 0.0;
};

Plan make_plan(const char* theory, const Settings& c) {
  Plan p;
  p.word = theory;
  p.first_state = c.state[0];
  p.second_state = c.state[1];
  p.nst = c.state[2] > 0 ? c.state[2] : 1;
  // Rewriting of the word used in this call.
  if (p.word == "CIS" && p.first_state == 0 && p.second_state == 0) {
    p.word = "HF";
  } else if (p.word == "CCSDSD" && p.first_state == 0 && p.second_state == 0) {
    p.word = "CCSD";
  } else if (p.word == "CIS01") {
    p.word = "CIS0";
    p.first_state = 0;
  }
  p.kind = reference_kind(p.word);
  p.R = c.s.restrict_ != 0;
  p.CS = c.s.na == c.s.nb;
  p.RCS = p.R && p.CS;
  // Convergence of the reference.
  p.c1 = c.s.convergence[0];
  const std::string_view w = p.word;
  if (tightens_reference(w) && p.kind == kHf) p.c1 *= 0.01;
  // The configuration-class CI words run over the Hartree-Fock orbitals.
  if (tightens_reference(w) && (w.starts_with("GCI") || w.starts_with("CCI"))) p.c1 *= 0.01;
  if (w.starts_with("R_")) p.c1 = 1e-10;
  if (w == "MP2") p.c1 *= 0.01;
  return p;
}

[[noreturn]] void stop_missing(const std::string& word, const char* what, const char* owner) {
  char text[224];
  std::snprintf(text, sizeof text, "%s for %s (%s)", what, word.c_str(), owner);
  run_not_available(text);
}

// The correlated step of the word: the family it runs (nullptr: none, the
// reference energy stands). Fatal conditions of the step stop the run.
const char* correlated_owner(const Plan& p, const Settings& c, const char** what) {
  const std::string_view w = p.word;
  *what = "correlated method";
  if (w == "CCD_OLD" && p.R && !p.CS)
    return *what = "restricted open-shell coupled-pair doubles", "mcscf_ccd_old";
  if (p.RCS && is_one_of(w, {"CID", "CC2", "CCD", "CCD4S", "CCD4ST", "CCSD4T", "CCSD4T#1",
                             "CCSD4T#2", "CISD", "CCSD", "CCSDSD", "CC0D", "CISDI", "CCSDI",
                             "CC02", "CIS0", "CIS2", "CIS2X", "MP3", "MP4D", "MP4DQ", "MP4SDQ",
                             "MP4SDTQ"}))
    return *what = "closed-shell coupled-cluster, CI and perturbation methods", "dcc_run";
  if (p.RCS && is_one_of(w, {"PT4SDQ", "PT4SDTQ"}))
    return *what = "closed-shell fourth-order perturbation methods", "dcc_pt4_driver";
  if (p.RCS && is_one_of(w, {"LMP2_N5", "LCCD"}))
    return *what = "local coupled-pair methods", "dcc_local_driver";
  if (p.RCS && w == "CCD&MP2") return *what = "dual-basis CCD with MP2", "dcc_ccd_mp2_driver";
  if (p.RCS && w == "LCCD+MP2") return *what = "local CCD with MP2", "dcc_lccd_mp2_driver";
  if (!p.R && is_one_of(w, {"MP3", "MP4D", "MP4DQ", "MP4SDQ", "MP4SDTQ", "CID", "CCD", "CCD4S",
                            "CCD4ST", "CISD", "CCSD", "CCSD4T", "CCSD4T#1", "CCSD4T#2"}))
    return *what = "spin-blocked coupled-cluster, CI and perturbation methods", "sbcc_run";
  if (w == "CID_OLD" && p.R && !p.CS)
    return *what = "restricted open-shell CI doubles", "mcscf_cid_driver";
  if (w == "OMP2" && p.R && !p.CS)
    return *what = "orbital-optimised MP2 of a restricted open-shell reference",
           "corr_omp2_driver";
  if (w == "OCID" && !p.RCS)
    return *what = "orbital-optimised CI doubles of an open-shell reference", "corr_ocid_driver";
  // The integral-direct pair blocks serve closed-shell references only.
  if ((w == "MP2" || w == "LMP2") && c.direct != 0 && !p.RCS) {
    if (run_state.master)
      std::printf("\n theory %s with integral-direct integrals needs a closed-shell"
                  " reference; use direct=0 for %s\n",
                  p.word.c_str(), p.R ? "this reference" : "unrestricted MP2");
    run_abort();
  }
  if ((w == "MP2DF" || w == "MP2DF_PARAM") && c.direct != 0)
    return *what = "integral-direct MP2 with a density functional", "lri_mp2_direct_energy";
  if ((w == "MP2DF" || w == "MP2DF_PARAM") && p.R && !p.CS)
    return *what = "restricted open-shell MP2 with a density functional", "lri_mp2df_driver";
  if (w == "CISPT2" && (!p.R || c.direct != 0))
    return *what = "CI with second-order perturbation of this reference", "mcscf_cispt2_driver";
  if (w.starts_with("S_")) return *what = "spin-orbital test bed", "run_spin_orbital_testbed";
  if (w.starts_with("U_")) return *what = "unrestricted spin-orbital methods", "ucc_run";
  if (w.starts_with("SN_")) return *what = "spin-orbital many-body methods", "so_nn_run";
  if (w.starts_with("UN_")) return *what = "full-MO-basis unrestricted methods", "uncc_run";
  if (w.starts_with("RM_")) return *what = "magnetic model correlated methods", "mcm_magnetic_run";
  if (w.starts_with("RN_")) return *what = "model correlated methods", "mcm_run";
  if (w.starts_with("R_")) return *what = "in-core correlated methods", "icc_run";
  return nullptr;
}

// The derivatives of the energy do not hold the forces of the point charges
// of the potential map: a gradient or Hessian with charges placed stops.
void check_point_charges(const Plan& p, const Settings& c, int mode) {
  if (c.esp_n <= 0 || (mode != 1 && mode != 2)) return;
  int placed = 0;
  if (run_state.master) {
    std::vector<double> q(static_cast<std::size_t>(c.esp_n));
    rec_read_as(rec::esp_q, q.data(), c.esp_n);
    placed = vec_max_abs(q.data(), c.esp_n) > 0.0 ? 1 : 0;
  }
  message(&placed, 1, MSG_INT, 0, 'b');
  if (placed) stop_missing(p.word, "derivatives with point charges", "prop_add_point_charges");
}

// The point charges of the potential map (esp_n > 0) in "H" and in the
// nuclear repulsion.
void place_point_charges(scf_hf_reference_input& in, const Settings& c) {
  if (c.esp_n <= 0) return;
  const int n = c.esp_n;
  const double cutij = c.s.cutij[0];
  const int four = c.s.four;
  in.after_one_electron = [n, cutij, four](double* enuc) {
    prop_add_point_charges(rec::Molecule, rec::Basis, rec::H, rec::esp_rwg, rec::esp_q, enuc,
                           cutij, n, four);
  };
}

// After the density: the isodensity points of the potential map when they
// are still to be made (their count is then stored), and the potential at
// the points into "esp_v".
void potential_at_points(const Settings& c) {
  int n = c.esp_n;
  const double cutij = c.s.cutij[0];
  if (n < 0) {
    n = -n;
    prop_isodensity_surface(rec::Molecule, rec::Basis, rec::D, rec::esp_rwg, c.esp_d, n, 1e-10,
                            cutij);
    if (run_state.master) rec_write_as(rec::esp_n, &n, 1);
  }
  if (n > 0)
    prop_esp_at_points(rec::Molecule, rec::Basis, rec::D, rec::esp_rwg, rec::esp_v, n, cutij, 1,
                       c.s.four);
}

// The configuration-class CI words. The reference is the CAS-SCF of the
// active space; when that space holds a single determinant (no active
// orbitals, or only singly occupied ones of one spin) the CAS-SCF is the
// restricted Hartree-Fock determinant, and the words run over its orbitals.
bool is_gci_word(std::string_view w) {
  return is_one_of(w, {"GCI_DISK", "GCI", "GCI1", "GCI2", "CCI1", "CCI2"});
}

// The active space and settings of the `mcscf` group (records written by its
// reader), the same on every process.
struct CasSettings {
  int nc = 0, nd = 0, na = 0, nb = 0, no = 0, K = 0, prog = 0, diag = 1, Niter = 32;
  double conv = 1e-6, conv2 = 1e-6; // orbital and CI thresholds
};

CasSettings read_cas_settings() {
  CasSettings m;
  int v[9] = {0, 0, 0, 0, 0, 0, 0, 1, 32};
  double conv[2] = {1e-6, 1e-6};
  if (run_state.master) {
    read_or_keep(rec::MCSCF_Nc, 0, &v[0], 4);
    read_or_keep(rec::MCSCF_Nd, 0, &v[1], 4);
    read_or_keep(rec::MCSCF_Na, 0, &v[2], 4);
    read_or_keep(rec::MCSCF_Nb, 0, &v[3], 4);
    read_or_keep(rec::MCSCF_No, 0, &v[4], 4);
    read_or_keep(rec::MCSCF_NCI, 0, &v[5], 4);
    read_or_keep(rec::MCSCF_prog, 0, &v[6], 4);
    read_or_keep(rec::MCSCF_diag, 0, &v[7], 4);
    read_or_keep(rec::MCSCF_Niter, 0, &v[8], 4);
    read_or_keep(rec::MCSCF_conv, 0, conv, sizeof conv);
  }
  message(v, 9, MSG_INT, 0, 'b');
  message(conv, 2, MSG_DOUBLE, 0, 'b');
  m.nc = v[0];
  m.nd = v[1];
  m.na = v[2];
  m.nb = v[3];
  m.no = v[4];
  m.K = v[5];
  m.prog = v[6];
  m.diag = v[7];
  m.Niter = v[8];
  m.conv = conv[0];
  m.conv2 = conv[1];
  return m;
}

// Active-space determinants of the reference.
std::int64_t gci_reference_count(const CasSettings& g) {
  return mcscf_binomial(g.no, g.na) * mcscf_binomial(g.no, g.nb);
}

void check_active_space(const Plan& p, const Settings& c, const CasSettings& m,
                        bool truncated_ok);
void stop_unless_fits(const Plan& p, const Settings& c, const CasSettings& m, int min_active);

// The checks of a configuration-class or spin-orbital CI word before any
// integral.
void check_gci(const Plan& p, const Settings& c, int mode) {
  const std::string& word = p.word;
  const char* method = word == "GSCI" ? "spin-orbital" : "configuration-class";
  if (c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory %s: the %s CI reads the stored integrals; use direct=0\n",
                  word.c_str(), method);
    run_abort();
  }
  const CasSettings g = read_cas_settings();
  // Several reference determinants: the CAS-SCF of the active space first.
  if (gci_reference_count(g) != 1)
    check_active_space(p, c, g, false);
  else if (word == "GSCI")
    stop_unless_fits(p, c, g, 0);
  if (c.dual != 0)
    stop_missing(word, "projection integrals of the second basis", "gint_projection_integrals");
  check_point_charges(p, c, mode);
  if (mode == -4 || mode == -5)
    stop_missing(word, "one-particle density of the CI for the local correlation potential",
                 word == "GSCI" ? "corr_gsci_driver" : "mcscf_gci_driver");
  if (mode != 0) {
    if (run_state.master)
      std::printf("\n theory %s: the %s CI has no analytic derivatives;"
                  " use derivative=numeric\n",
                  word.c_str(), method);
    run_abort();
  }
}

// CI singles reads the stored integrals; the selected state must be one it
// computes, and a restricted open shell is refused. The spin-flip states
// have no gradient.
void check_singles(const Plan& p, const Settings& c, int mode) {
  const std::string& word = p.word;
  if (c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory %s: CI singles reads the stored integrals; use direct=0\n",
                  word.c_str());
    run_abort();
  }
  if (word == "CISM") {
    if (mode == 1 || mode == 2)
      stop_missing(word, "spin-flip CI singles gradient", "mcscf_spin_flip_cis_driver");
    return;
  }
  if (p.R && !p.CS) {
    if (run_state.master) std::printf("\n N.Y.I.\n");
    run_abort();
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
    run_abort();
  }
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
    run_abort();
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
    run_abort();
  }
}

// CAS-SCF: an active space that fits the basis and the electrons (complete,
// or level-truncated when `prog` is set), a full diagonalisation that fits
// the memory; the energy, or the gradient of one state.
void check_casscf_settings(const Plan& p, const Settings& c, int mode, bool truncated_ok = false) {
  const CasSettings m = read_cas_settings();
  check_active_space(p, c, m, truncated_ok);
  // The local correlation potential takes the relaxed density of the
  // gradient step (spin-summed: of a closed shell only).
  const bool local_potential = mode == -4 || mode == -5;
  if (local_potential && m.na != m.nb)
    stop_missing(p.word, "spin densities of the open-shell multiconfiguration reference",
                 truncated_ok ? "corr_mcscf_driver" : "mcscf_casscf_driver");
  const int derivative = local_potential ? 1 : mode;
  // The CAS-SCF gradient of one state (of the average), from the full
  // diagonalisation (its CI response enters the relaxed densities).
  if (derivative != 0 &&
      (derivative != 1 || (!truncated_ok && p.nst > 1 && m.diag == 0) || c.s.four != 0 ||
       c.dual != 0))
    stop_missing(p.word,
                 truncated_ok      ? "MCSCF derivatives"
                 : derivative == 1 ? "CAS-SCF gradient of this state or reference"
                                   : "CAS-SCF second derivatives",
                 derivative == 1 || truncated_ok ? "mcscf_stored_pair_density_casscf"
                                                 : "mcscf_casscf_driver");
  check_point_charges(p, c, mode);
  if (p.first_state != p.second_state)
    stop_missing(p.word, "CAS-SCF transition between two states", "mcscf_casscf_driver");
  if (p.first_state < 0 || p.first_state >= p.nst) {
    if (run_state.master)
      std::printf("\n theory %s: state %d asked for, but the functional averages states 0 to %d"
                  " (state=m,M takes M states)\n",
                  p.word.c_str(), p.first_state, p.nst - 1);
    run_abort();
  }
}

// Stops the run, before any integral is computed, when a step of this call
// needs a part that this version lacks; the fatal conditions of those steps
// stop it the same way.
void check_available(const Plan& p, const Settings& c, int mode) {
  const std::string& word = p.word;
  if (is_gci_word(word) || word == "GSCI") return check_gci(p, c, mode);
  switch (p.kind) {
  case kCasscf:
    if (c.direct != 0) {
      if (run_state.master)
        std::printf("\n theory %s needs the stored two-electron integrals; use direct=0\n",
                    word.c_str());
      run_abort();
    }
    if (word != "CASSCF") stop_missing(word, "CAS-SCF reference", "mcscf_casscf_driver");
    check_casscf_settings(p, c, mode);
    return;
  case kMcscf:
    if (c.direct != 0) {
      if (run_state.master)
        std::printf("\n theory %s needs the stored two-electron integrals; use direct=0\n",
                    word.c_str());
      run_abort();
    }
    check_casscf_settings(p, c, mode, true);
    return;
  case kTcscf:
    // Two active orbitals over the closed shells of a closed-shell molecule,
    // from the stored integrals; the energy only.
    if (c.direct != 0 || !p.RCS || c.s.na < 1 || c.s.na + 1 > c.s.nbasis) {
      if (run_state.master)
        std::printf("\n theory %s needs a closed-shell molecule with a virtual orbital and the"
                    " stored two-electron integrals (direct=0)\n",
                    word.c_str());
      run_abort();
    }
    if (mode != 0)
      stop_missing(word, "two-configuration SCF derivatives", "corr_tcscf_driver");
    return;
  case kHf2:
    if (c.direct != 0 || (!p.CS && !p.R)) run_abort();
    // The local correlation potential takes the relaxed density of the
    // closed-shell gradient step.
    if ((mode == -4 || mode == -5) && !p.RCS)
      stop_missing(word, "spin densities of the open-shell HF2 for the local correlation potential",
                   "lri_hf2_driver");
    if ((mode == -4 || mode == -5) && c.s.four != 0)
      stop_missing(word, "relativistic correlated density", "gint_two_electron_gradient");
    if (mode != 0 && mode != 1 && mode != -4 && mode != -5)
      stop_missing(word, "HF2 second derivatives", "scf_hf2_response_gradient");
    if (mode == 1 && c.s.four != 0)
      stop_missing(word, "relativistic HF2 gradient", "gint_two_electron_gradient");
    check_point_charges(p, c, mode);
    return;
  case kHf: break;
  }
  if (c.dual != 0)
    stop_missing(word, "projection integrals of the second basis", "gint_projection_integrals");
  check_point_charges(p, c, mode);
  // The magnetic step needs the stored integrals of a closed-shell
  // Hartree-Fock reference; its shieldings are those of Hartree-Fock.
  if (c.magnetic != 0 && !word.starts_with("RM_")) {
    if (!p.RCS)
      stop_missing(word, "NMR shieldings of open-shell references", "prop_nmr_shielding");
    if (c.direct != 0)
      stop_missing(word, "magnetic Fock step of the integral-direct reference", "scf_magnetic_fock");
    if (word != "HF")
      stop_missing(word, "NMR shieldings of correlated methods", "prop_nmr_shielding");
  }

  const bool singles = word == "CIS" || word == "CISM";
  if (singles) check_singles(p, c, mode);
  const char* what = nullptr;
  if (const char* owner = correlated_owner(p, c, &what)) stop_missing(word, what, owner);
  // A word that names a correlated method but has no route for this
  // reference would report the Hartree-Fock energy under the method's name.
  const bool stored_mp2 = word == "MP2" && c.direct == 0;
  const bool direct_mp2 = (word == "MP2" || word == "LMP2") && c.direct != 0;
  const bool mp2_df = word == "MP2DF" || word == "MP2DF_PARAM";
  const bool active_ci = p.R && is_ci_active_space(word);
  const bool doubles_old = (word == "CCD_OLD" || word == "CID_OLD") && (p.RCS || !p.R);
  const bool omp2 = word == "OMP2";
  if (omp2 && mode != 0) stop_missing(word, "analytic derivatives", "corr_omp2_driver");
  if (omp2 && run_state.nproc > 1 && c.direct != 0)
    stop_missing(word, "the optimised virtual space over integral-direct integrals on several"
                 " processes", "corr_omp2_driver");
  const bool ocid = word == "OCID";
  if (ocid && mode != 0) stop_missing(word, "analytic derivatives", "corr_ocid_driver");
  if (ocid && c.direct != 0)
    stop_missing(word, "the optimised virtual space over integral-direct integrals",
                 "corr_ocid_driver");
  const bool cispt2 = word == "CISPT2";
  // The other words beginning "LE2" run over the fitted integrals only.
  if (word.starts_with("LE2")) {
    if (run_state.master)
      std::printf("\n theory %s: a local-fit method; switch fitting on with fit=v in $control\n",
                  word.c_str());
    run_abort();
  }
  if (p.kind == kHf && word != "HF" && !stored_mp2 && !direct_mp2 && !mp2_df && !active_ci &&
      !singles && !doubles_old && !omp2 && !ocid && !cispt2) {
    const char* reference = p.RCS ? "closed-shell" : (p.R ? "restricted open-shell" : "unrestricted");
    std::printf("\n theory %s: no method of this version computes it with a %s reference"
                " (integral-direct: %d)\n",
                word.c_str(), reference, c.direct);
    run_abort();
  }

  if (cispt2) {
    if (mode != 0) stop_missing(word, "CISPT2 derivatives", "mcscf_cispt2_driver");
    if (c.s.nbasis - c.s.ncore > mcscf_cispt2_max_orbitals || c.s.nb <= c.s.ncore ||
        c.s.na >= c.s.nbasis) {
      if (run_state.master)
        std::printf("\n theory %s: %d correlated orbitals with %d alpha and %d beta electrons;"
                    " the method takes at most %d correlated orbitals, occupied and virtual"
                    " ones of both spins\n",
                    word.c_str(), c.s.nbasis - c.s.ncore, c.s.na - c.s.ncore,
                    c.s.nb - c.s.ncore, mcscf_cispt2_max_orbitals);
      run_abort();
    }
  }
  const std::string_view w = word;
  if ((mode == -4 || mode == -5) && !w.starts_with("R_")) {
    // The target density is the method's: the Hartree-Fock one for HF, the
    // relaxed one for MP2 over the stored integrals, the state's for the
    // determinant CI of a closed shell and for CI singles.
    if ((stored_mp2 || active_ci) && c.s.four != 0)
      stop_missing(word, "relativistic correlated density", "gint_two_electron_gradient");
    if (active_ci && !p.RCS)
      stop_missing(word, "spin densities of the open-shell determinant CI",
                   "corr_ci_gradient_densities");
    if (w != "HF" && w != "CIS" && !stored_mp2 && !active_ci)
      stop_missing(word, "one-particle density of the method for the local correlation potential",
                   "job_dispatch_conventional");
    if (c.direct != 0) {
      if (run_state.master)
        std::printf("\n theory %s: the local correlation potential reads the stored"
                    " integrals; use direct=0\n",
                    word.c_str());
      run_abort();
    }
    return;
  }
  if (mode == 2 && w == "HF") {
    if (c.s.four != 0)
      stop_missing(word, "relativistic Hartree-Fock second derivatives",
                   "gint_two_electron_gradient");
    return;
  }
  if (mode == 2 && (stored_mp2 || direct_mp2)) {
    if (run_state.master)
      std::printf("\n theory %s: this version has no analytic second derivatives of it;"
                  " use derivative=numeric\n",
                  word.c_str());
    run_abort();
  }
  if (mode == 1 && direct_mp2) {
    if (run_state.master)
      std::printf("\n theory %s: the integral-direct route has no analytic gradient;"
                  " use direct=0\n",
                  word.c_str());
    run_abort();
  }
  if (active_ci && c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory %s: the determinant CI reads the stored integrals; use direct=0\n",
                  word.c_str());
    run_abort();
  }
  if (doubles_old && c.direct != 0) {
    if (run_state.master)
      std::printf("\n theory %s: the doubles read the stored integrals; use direct=0\n",
                  word.c_str());
    run_abort();
  }
  if (doubles_old && (mode == 1 || mode == 2))
    stop_missing(word, "analytic derivatives of the doubles", "icc_open_shell_transform_step");
  if (mode == 2 && active_ci)
    stop_missing(word, "second derivatives of the determinant CI", "corr_determinant_ci_step");
  if (mode == 1 && active_ci) {
    // The densities of the CI state differentiate the energy directly where
    // it does not depend on the orbitals (every orbital correlated and the
    // complete space); otherwise the response of the orbitals relaxes them.
    if (c.s.four != 0)
      stop_missing(word, "relativistic determinant CI gradient", "gint_two_electron_gradient");
    return;
  }
  if (mode == 1 && stored_mp2) {
    if (c.s.four != 0)
      stop_missing(word, "relativistic MP2 gradient", "gint_two_electron_gradient");
    return;
  }
  if (mode == 1) {
    if (w == "HF") {
      // The integral-direct gradient serves the stored-integral energy too:
      // both differentiate the same energy of the same densities.
      if (c.s.four != 0)
        stop_missing(word, "relativistic Hartree-Fock gradient",
                     "gint_two_electron_gradient");
      return;
    }
    if (w == "CIS") {
      if (c.s.four != 0) run_abort();
      return;
    }
    if (has_general_gradient(w)) stop_missing(word, "analytic gradient", "scf_grad_one_electron");
    run_abort();
  }
}

// The magnetic step of the closed-shell reference: the two-electron part of
// the first-order Fock matrices ("Fh") from the occupied density and the
// stored magnetic integrals, then the coupled magnetic response and the
// shielding tensors.
void magnetic_step(const Settings& c, const scf_hf_reference_result& ref) {
  const int N = c.s.nbasis, Na = c.s.na;
  const std::int64_t NN = std::int64_t(N) * (N + 1) / 2;
  if (run_state.master) {
    if (!rec_exists(rec::D1mag)) rec_alloc(rec::D1mag, 8 * 3 * NN);
    if (!rec_exists(rec::Fh)) rec_alloc(rec::Fh, 8 * 3 * NN);
  }
  scf_density_build(rec::D1mag, nullptr, rec::Ca, N, Na);
  scf_mag_fock_stored(rec::Fh, rec::D1mag, ref.magnetic_eri, N);
  if (run_state.master) rec_free(rec::D1mag);
  const nmr_stored_records r{rec::Molecule, rec::Basis, rec::Ca, rec::ea, rec::Hh, rec::Fh,
                             ref.eri};
  prop_nmr_shielding_stored(r, N, Na, c.s.cutij[0]);
}

// What the Hartree-Fock reference takes from the settings and the plan.
scf_hf_reference_input reference_input(const Settings& c, const Plan& p) {
  scf_hf_reference_input in;
  in.scf = c.s;
  in.threshold = p.c1;
  in.keep_virtuals = is_one_of(p.word, {"OCID", "OMP2", "HF2"}) ? c.nactive : 0;
  in.states = p.nst;
  in.direct = c.direct;
  // Plain Hartree-Fock reads its integrals only in the loop, which can then
  // recompute them when storing them would not fit.
  in.direct_if_needed = p.word == "HF" ? 1 : 0;
  in.magnetic = c.magnetic;
  in.v_typ = c.v_typ;
  in.v_alg = c.v_alg;
  std::memcpy(in.field, c.field, sizeof in.field);
  std::memcpy(in.scfsave, c.scfsave, sizeof in.scfsave);
  return in;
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

// Master: the total energy and the correlation energy of a correlated step.
void write_correlated_energy(double total, double correlation) {
  if (!run_state.master) return;
  rec_write_as(rec::Energy, &total, 1);
  rec_write_as(rec::Ec, &correlation, 1);
}

// The moments of the correlated total density "D" (the relaxed one after a
// correlated gradient): kinetic energy, dipole and quadrupole (nuclear minus
// electronic) printed and stored in "ET" and "Dipole". With the stored
// integrals (conventional) the electron count and the potential energy
// Tr(D H) - ET are printed too and "Ev" stored.
void correlated_density_moments(int nbf, bool conventional) {
  double et = 0.0;
  double count = 0.0;
  double one = 0.0;
  double m[9];
  mat_rec_trace_products(rec::D, rec::T, &et, 0, 1, nbf);
  mat_rec_trace_products(rec::D, rec::Sxyz, m, 0, 9, nbf);
  if (conventional) {
    mat_rec_trace_products(rec::D, rec::S, &count, 0, 1, nbf);
    mat_rec_trace_products(rec::D, rec::H, &one, 0, 1, nbf);
  }
  if (!run_state.master) return;
  double nuclear[9];
  molecule_rec* mol = mol_load(0, rec::Molecule);
  gint_point_moments(nuclear, mol->coords, mol->charge, mol->natom);
  mem(mol, 0, -1);
  vec_scale(m, 9, -1.0);
  vec_axpy(m, nuclear, 9, 1.0);
  const double ev = one - et;
  if (conventional) {
    std::printf(" n = %15.11lf\n", count);
    std::printf(" Kinetic   Energy = %15.8lf\n", et);
    std::printf(" Potential Energy = %15.8lf\n", ev);
  } else {
    std::printf(" Kinetic Energy = %15.8lf\n", et);
  }
  std::printf(" Dipole  Moment = {%9.5lf,%9.5lf,%9.5lf} (%9.5lf)\n", m[0], m[1], m[2],
              std::sqrt(m[0] * m[0] + m[1] * m[1] + m[2] * m[2]));
  std::printf(" Quadrupole Moment = {%10.5lf;\n                      %10.5lf,%10.5lf;\n"
              "                      %10.5lf,%10.5lf,%10.5lf}\n",
              m[3], m[6], m[4], m[7], m[8], m[5]);
  std::fflush(stdout);
  rec_write_as(rec::ET, &et, 1);
  if (conventional) rec_write_as(rec::Ev, &ev, 1);
  rec_write_as(rec::Dipole, m, 9);
}

// MP2 with the occupied orbitals of a density functional (and its
// coefficient derivatives for MP2DF_PARAM); "Energy" and "Ec" as for MP2.
void run_mp2_df(const Settings& c, const Plan& p, const char* eri, double* E) {
  lri_mp2_df_args a;
  a.integrals = eri;
  a.energy = E;
  a.ncore = c.s.ncore;
  a.oa = c.s.na - c.s.ncore;
  a.ob = c.s.nb - c.s.ncore;
  a.nbf = c.s.nbasis;
  a.restrict_ = p.R ? 1 : 0;
  const double e0 = run_state.master ? E[0] : 0.0;
  if (p.word == "MP2DF")
    lri_mp2_df(a, no_record, 1);
  else
    lri_mp2_df_param(a);
  if (run_state.master) write_correlated_energy(E[0], E[0] - e0);
}

// The gradient of a correlated energy over the stored integrals "eri": the
// densities "D" and "W" in the one-electron terms, the two-particle density
// left over the integral record in the two-electron term; then the moments
// of "D".
void correlated_gradient(const Settings& c, const char* eri) {
  scf_grad_one_electron(rec::Molecule, rec::Basis, c.s.necp != 0 ? rec::ECP : no_record,
                        rec::D, rec::W, rec::Gradient, c.s.cutij[0], c.field, 1, 1, 0);
  gint_stage_eri_grad(rec::Molecule, rec::Basis, eri, rec::Gradient, 0, c.v_typ, c.s.cutij[0]);
  correlated_density_moments(c.s.nbasis, true);
}

// The E2r6 analysis of the reference orbitals, for a closed shell when the
// print options name E2DIPOLE.
void e2r6_if_asked(const Settings& c, const Plan& p) {
  if (!p.RCS || inp_has_option(c.print, "E2DIPOLE") <= 0) return;
  mcscf_e2r6_dipole_analysis(rec::Sxyz, rec::Ca, rec::ea, c.s.nbasis, c.s.ncore,
                             c.s.na - c.s.ncore);
}

// The target of the local correlation potential from the relaxed total
// density "D" of a closed shell: half of it in each of "Da" and "Db".
void closed_shell_target_from_total(int n) {
  if (!run_state.master) return;
  const int NN = n * (n + 1) / 2;
  vec_rec_axpby(rec::Da, rec::D, nullptr, 0, 0, 0, 0.5, 0.0, NN);
  vec_rec_axpby(rec::Db, rec::D, nullptr, 0, 0, 0, 0.5, 0.0, NN);
}

// HF2 from the stored integrals of the reference; its energy becomes the
// reference energy ("Energy" and "ESCF").
void run_hf2(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E,
             int mode) {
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
  a.gradient = mode == 1 || mode == -4 || mode == -5 ? 1 : 0;
  const lri_hf2_result r = lri_hf2(a);
  if (run_state.master) {
    E[0] = r.energy;
    rec_write_as(rec::Energy, &r.energy, 1);
    rec_write_as(rec::ESCF, &r.energy, 1);
  }
  if (mode == -4 || mode == -5) return closed_shell_target_from_total(c.s.nbasis);
  if (mode != 1) return;
  // "D" and "W": the relaxed density and the energy-weighted density of the
  // block Lagrangian.
  correlated_gradient(c, ref.eri);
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
void run_mp2(const Settings& c, const Plan& p, record_name<mixed_layout> eri, double* E, int mode) {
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
  a.gradient = mode == 1 || mode == -4 || mode == -5 ? 1 : 0;
  a.threshold = 0.01 * c.s.convergence[0];
  a.Da = rec::Da;
  a.Db = rec::Db;
  a.D = rec::D;
  a.W = rec::W;
  const lri_mp2_result r = lri_mp2(a);
  if (run_state.master) write_correlated_energy(E[0], r.e2);
  if (mode != 1) return;
  // "D" and "W": the relaxed densities.
  correlated_gradient(c, eri);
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
  const double e2 = p.word == "MP2" ? lri_mp2_direct_pairs(a) : lri_lmp2_direct_pairs(a);
  if (run_state.master) write_correlated_energy(E[0], e2);
}

// CCD_OLD or CID_OLD of a closed-shell reference over the stored integrals;
// "Energy" and "Ec" take the total and the correlation energy.
void run_doubles_old(const Settings& c, const Plan& p, record_name<mixed_layout> eri, double* E) {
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
  const double ec = p.word == "CCD_OLD" ? mcscf_ccd_old(a) : mcscf_cid_driver(a);
  if (run_state.master) write_correlated_energy(E[0], ec);
}

// The determinant CI of "CI(" followed by the excitation level, over the
// orbitals above the frozen core; "Energy" and "Ec" take the energy of the
// selected state.
void run_active_ci(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                   double* E, int mode) {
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
  if (mode != 1 && mode != -4 && mode != -5) return;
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
  if (!same) run_abort();
  if (mode == 1) return correlated_gradient(c, ref.eri);
  closed_shell_target_from_total(c.s.nbasis);
}

// The CAS-SCF of the active space (closed: the frozen core and the doubly
// occupied orbitals) over the states of the run; it leaves its orbitals in
// "Ca" and its energy of the selected state (the last one it has if beyond)
// in E[0], the reference of "Ec".
void gci_casscf_reference(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                          const CasSettings& g, double* E) {
  mcscf_casscf_args a;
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
  const mcscf_casscf_result r = mcscf_casscf_driver(a);
  if (run_state.master) E[0] = r.energies[static_cast<std::size_t>(a.target)];
}

// The configuration-class CI over the Hartree-Fock orbitals, or over the
// CAS-SCF orbitals when the active space holds several determinants;
// "Energy" and "Ec" take the energy of the selected state.
void run_gci(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E) {
  const CasSettings g = read_cas_settings();
  if (gci_reference_count(g) != 1) gci_casscf_reference(c, p, ref, g, E);
  const std::string_view w = p.word;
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
  a.b = w == "GCI_DISK" ? 1 : w.starts_with("CCI") ? -1 : 0;
  a.c = w == "GCI1" || w == "CCI1" ? 1 : w == "GCI2" || w == "CCI2" ? 2 : 4;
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

// The target of the local correlation potential for CI-singles state k =
// first_state: the reference densities plus slot k - 1 of the relaxed
// difference densities (closed shell: one spin's, in both).
void cis_state_target(const Settings& c, const Plan& p) {
  if (!run_state.master) return;
  const int NN = c.s.nbasis * (c.s.nbasis + 1) / 2;
  const int slot = NN * (p.first_state - 1);
  vec_rec_axpby(rec::Da, rec::DaN, rec::Da, 0, slot, 0, 1.0, 1.0, NN);
  vec_rec_axpby(rec::Db, p.RCS ? rec::DaN.text : rec::DbN.text, rec::Db, 0, slot, 0, 1.0, 1.0,
                NN);
}

// CI singles after the reference: the states' energies into E[1 ..];
// "Energy" takes the selected state's, "Gradient" (mode 1) its gradient.
void run_cis(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E,
             int mode) {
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
  // State weights: the weight record counts the ground state first.
  a.weights = run_state.master ? E + p.nst + 2 : nullptr;
  const std::int64_t M = mcscf_cis_state_count(a);
  const std::int64_t full = 8 * M * a.N * a.N, packed = 8 * M * a.N * (a.N + 1) / 2;
  // "DaN", "DbN" and "D" are records of the reference.
  const char* kept[] = {rec::DaT, rec::DbT, rec::WaCIS, rec::WbCIS};
  if (run_state.master)
    for (int r = 0; r < 4; ++r) rec_alloc(kept[r], r < 2 ? full : packed);
  mcscf_cis_driver(a);
  if ((mode == -4 || mode == -5) && p.first_state > 0) cis_state_target(c, p);
  if (mode == 1)
    scf_grad_hf(rec::Molecule, rec::Basis, c.s.necp != 0 ? rec::ECP : no_record, rec::Da,
                rec::Db, rec::W, c.s.cutij[0], rec::DaN, rec::DbN, rec::WaCIS, rec::WbCIS,
                rec::DaT, rec::DbT, rec::Gradient, c.field, p.first_state, p.RCS ? 1 : 0);
  if (!run_state.master) return;
  for (int r = 3; r >= 0; --r) rec_free(kept[r]);
  write_correlated_energy(E[p.first_state], E[p.first_state] - E[0]);
}

// Spin-flip CI singles: the excitation energies are printed; the reference
// energy stands.
void run_cism(const Settings& c, const Plan& p, const scf_hf_reference_result& ref) {
  mcscf_cis_args a;
  a.integrals = ref.eri;
  a.eps = c.s.convergence[0];
  a.Na = c.s.na;
  a.Nb = c.s.nb;
  a.N = c.s.nbasis;
  a.restricted = p.R ? 1 : 0;
  a.states = p.nst;
  mcscf_spin_flip_cis_driver(a, nullptr);
}

// CAS-SCF from the Hartree-Fock orbitals; "Energy" and "Ec" take the energy
// of the selected state.
void run_casscf(const Settings& c, const Plan& p, const scf_hf_reference_result& ref,
                double* E, int mode) {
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
  a.diag = m.diag;
  a.level = m.prog != 0 ? m.K : -1;
  a.Niter = m.Niter;
  a.final_density = mode == 1 || mode == -4 || mode == -5 ? 1 : 0;
  a.target = p.first_state;
  const mcscf_casscf_result r = mcscf_casscf_driver(a);
  if (run_state.master) {
    const double e0 = E[0];
    E[0] = r.energies[static_cast<std::size_t>(p.first_state)];
    write_correlated_energy(E[0], E[0] - e0);
  }
  if (mode == -4 || mode == -5) return closed_shell_target_from_total(c.s.nbasis);
  if (mode != 1) return;
  // "D" and "W": the densities of the final wave function.
  correlated_gradient(c, ref.eri);
}

// MCSCF from the Hartree-Fock orbitals; "Energy" and "Ec" take the weighted
// sum of the state energies.
void run_mcscf(const Settings& c, const Plan& p, const scf_hf_reference_result& ref, double* E,
               int mode) {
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
  a.Niter = m.Niter;
  a.final_density = mode == 1 || mode == -4 || mode == -5 ? 1 : 0;
  const std::vector<double> e = corr_mcscf_driver(a);
  if (run_state.master) {
    double total = 0.0;
    for (int k = 0; k < p.nst; ++k)
      total += a.weights[static_cast<std::size_t>(k)] * e[static_cast<std::size_t>(k)];
    const double e0 = E[0];
    E[0] = total;
    write_correlated_energy(E[0], E[0] - e0);
  }
  if (mode == -4 || mode == -5) return closed_shell_target_from_total(c.s.nbasis);
  if (mode != 1) return;
  // The gradient of the averaged energy (variational in orbitals and CI).
  correlated_gradient(c, ref.eri);
}

// The passes of the local correlation potential of the target densities
// "Da", "Db" over the stored integrals "eri" or, when fitted, over the
// stored three-index integrals, for the growing weights of the `scf` key wv
// (mode -5: exchange in the model, a correlation potential; -4: none, an
// exchange-correlation potential). Each pass starts from the orbitals the
// previous one left; the stored-integral passes report the kinetic energy
// of their densities, which they leave for it.
void local_potential_passes(const Settings& c, const Plan& p, record_name<mixed_layout> eri, double e_nuc,
                            int mode, bool fitted) {
  double weights[6];
  const int passes = loc_corr_weights(c.s.wv, weights);
  loc_corr_args a;
  a.eri = eri;
  a.e_nuc = e_nuc;
  a.threshold = p.c1;
  a.Na = c.s.na;
  a.Nb = c.s.nb;
  a.nbf = c.s.nbasis;
  a.R = p.R ? 1 : 0;
  a.K = mode == -5 ? 1 : 0;
  a.max_outer = c.s.iterations[0];
  a.max_inner = 25;
  for (int k = 0; k < passes; ++k) {
    a.w = weights[k];
    if (fitted)
      loc_corr_potential_ri(a);
    else
      loc_corr_potential(a);
    if (!p.R) {
      double s2 = 0.0;
      prop_spin_squared(rec::S, rec::Ca, rec::Cb, &s2, a.nbf, a.Na, a.Nb);
      if (run_state.master) {
        const double d = a.Na - a.Nb;
        std::printf(" Spin Squared = %10.6lf (%9.6lf)\n", s2, s2 - d * (d + 2.0) / 4.0);
      }
    }
    if (fitted) continue;
    double t[2] = {0.0, 0.0};
    mat_rec_trace_products(rec::itDa, rec::T, &t[0], 0, 1, a.nbf);
    if (p.RCS)
      t[1] = t[0];
    else
      mat_rec_trace_products(rec::itDb, rec::T, &t[1], 0, 1, a.nbf);
    if (run_state.master) {
      std::printf(" Kinetic Energy = %15.8lf\n", t[0] + t[1]);
      std::fflush(stdout);
      rec_free(rec::itDb);
      rec_free(rec::itDa);
    }
  }
}

} // namespace

void job_dispatch_conventional(const char* theory, int mode) {
  const Settings c = read_settings(theory);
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
  scf_hf_reference_input in = reference_input(c, p);
  // The local correlation potential reads the stored integrals afterwards.
  const bool local_potential = (mode == -4 || mode == -5) && !p.word.starts_with("R_");
  if (local_potential) in.direct_if_needed = 0;
  place_point_charges(in, c);
  const scf_hf_reference_result ref = scf_hf_run_reference(in);
  if (run_state.master) E[0] = ref.e_total;
  potential_at_points(c);
  if (c.magnetic != 0 && p.RCS && ref.magnetic_eri) magnetic_step(c, ref);
  e2r6_if_asked(c, p);
  if ((mode == 1 || mode == 2) && p.word == "HF")
    scf_grad_hf(rec::Molecule, rec::Basis, c.s.necp != 0 ? rec::ECP : no_record, rec::Da,
                rec::Db, rec::W, c.s.cutij[0], no_record, no_record, no_record, no_record, no_record,
                no_record, rec::Gradient, c.field, 0, p.RCS ? 1 : 0);
  if (mode == 2 && p.word == "HF") hf_second_derivatives(c.s, ref.eri);
  if (p.kind == kHf2) run_hf2(c, p, ref, E, mode);
  if ((p.word == "MP2" || p.word == "LMP2") && c.direct != 0)
    run_mp2_direct(c, p, E);
  else if (p.word == "MP2")
    run_mp2(c, p, ref.eri, E, mode);
  if (p.word == "MP2DF" || p.word == "MP2DF_PARAM") run_mp2_df(c, p, ref.eri, E);
  if (p.word == "OMP2") run_omp2(c, p, ref, E);
  if (p.word == "OCID") run_ocid(c, ref, E);
  if (p.R && is_ci_active_space(p.word)) run_active_ci(c, p, ref, E, mode);
  if (is_gci_word(p.word)) run_gci(c, p, ref, E);
  if (p.word == "GSCI") run_gsci(c, p, ref, E);
  if (p.word == "CIS") run_cis(c, p, ref, E, mode);
  if (p.word == "CISM") run_cism(c, p, ref);
  if (p.word == "CCD_OLD" || p.word == "CID_OLD") run_doubles_old(c, p, ref.eri, E);
  if (p.word == "CASSCF") run_casscf(c, p, ref, E, mode);
  if (p.word == "CISPT2") {
    // States 1 .. n; the energy of the selected one (the first by default).
    const int n = std::max(p.nst, std::max(p.first_state, 1));
    const std::vector<mcscf_cispt2_state> r =
        mcscf_cispt2_driver(ref.eri, ref.e_nuc, c.s.ncore, c.s.na - c.s.ncore,
                            c.s.nb - c.s.ncore, c.s.nbasis, n);
    if (run_state.master && !r.empty()) {
      const int k = std::min(std::max(p.first_state, 1), static_cast<int>(r.size())) - 1;
      const double e0 = E[0];
      E[0] = r[static_cast<std::size_t>(k)].e;
      write_correlated_energy(E[0], E[0] - e0);
    }
  }
  if (p.kind == kMcscf) run_mcscf(c, p, ref, E, mode);
  if (p.kind == kTcscf) {
    const double e = corr_tcscf_step(ref.eri, ref.e_nuc, c.s.nbasis, c.s.na - 1);
    if (run_state.master) {
      const double e0 = E[0];
      E[0] = e;
      write_correlated_energy(E[0], E[0] - e0);
    }
  }

  if (local_potential) {
    // MP2, the determinant CI, HF2 and the multiconfiguration references left
    // their two-particle density over the integral record: the integrals are
    // computed once more.
    const bool again = p.word == "MP2" || (p.R && is_ci_active_space(p.word)) ||
                       p.kind == kCasscf || p.kind == kMcscf || p.kind == kHf2;
    if (again)
      int2e_stored_driver(rec::Molecule, rec::Basis, rec::QNN, rec::itVNNNN, no_record, c.s.four,
                          c.s.cutij[0], c.v_typ, c.v_alg, nullptr);
    local_potential_passes(c, p, again ? rec::itVNNNN : ref.eri, ref.e_nuc, mode, false);
    if (again) rec_free(rec::itVNNNN);
  }

  // The integral records go; the energy block is released.
  if (ref.magnetic_eri) rec_free(ref.magnetic_eri);
  if (ref.eri) rec_free(ref.eri);
  mem_give_master(E);
}

namespace {

// The RI-MP2 words, run over the fitted tensor the RI-HF reference keeps.
bool is_rimp2_word(std::string_view word) {
  return is_one_of(word, {"RIMP2", "RIMP2DF", "RIMP2DF_PARAM"});
}

// The local-exchange words this version runs: the pair-fit RI-HF energy,
// plain or robust (LE2HF_N3), and the MP2 energy over it (LEMP2_N3,
// LE2MP2_N3).
bool is_local_exchange_word(std::string_view word) {
  return is_one_of(word, {"LEHF", "LEHF_N3", "LE2HF_N3", "LEMP2_N3", "LE2MP2_N3"});
}

// The other words beginning "LE2": the robust local-fit Hartree-Fock with
// the exchange over localised orbitals.
bool is_local_orbital_word(std::string_view word) {
  return word.starts_with("LE2") && !is_one_of(word, {"LE2HF_N3", "LE2MP2_N3"});
}

bool is_local_fit_mp2_word(std::string_view word) {
  return is_one_of(word, {"LEMP2_N3", "LE2MP2_N3"});
}

// RI-MP2 after the reference (total energy e_ref); "Energy" and "Ec" take
// the total and the correlation energy.
void run_rimp2(const Settings& c, const Plan& p, const ri_fit_tensor* tensor, double e_ref) {
  double e = e_ref;
  lri_rimp2_args a;
  a.tensor = tensor;
  a.Ca = rec::Ca;
  a.Cb = rec::Cb;
  a.ea = rec::ea;
  a.eb = rec::eb;
  a.energy = &e;
  a.ncore = c.s.ncore;
  a.oa = c.s.na - c.s.ncore;
  a.ob = c.s.nb - c.s.ncore;
  a.nbf = c.s.nbasis;
  a.restrict_ = p.R ? 1 : 0;
  double e2 = 0.0;
  if (p.word == "RIMP2") {
    e2 = lri_rimp2_stored(a);
  } else if (p.word == "RIMP2DF") {
    e2 = lri_rimp2_df(a, no_record, 1);
  } else {
    lri_rimp2_df_param(a);
    e2 = e - e_ref;
  }
  write_correlated_energy(e, e2);
}

// The RI-MP2 gradient (closed shell or unrestricted) into "Gradient"; the
// fit records of the reference go afterwards.
// The arguments the RI-MP2 gradient chain always takes: orbitals,
// energies, occupations and the response convergence.
lri_rimp2_gradient_args rimp2_gradient_base_args(const Settings& c, const Plan& p,
                                                 ri_fit_tensor& tensor) {
  lri_rimp2_gradient_args g;
  g.tensor = &tensor;
  g.Ca = rec::Ca;
  g.Cb = rec::Cb;
  g.ea = rec::ea;
  g.eb = rec::eb;
  g.eemin = c.s.eemin;
  g.conv = c.s.convergence[0];
  g.ncore = c.s.ncore;
  g.no = c.s.na;
  g.nob = c.s.nb;
  g.closed = p.RCS ? 1 : 0;
  g.nbf = c.s.nbasis;
  return g;
}

void rimp2_gradient(const Settings& c, const Plan& p, ri_fit_tensor& tensor) {
  lri_rimp2_gradient_args g = rimp2_gradient_base_args(c, p, tensor);
  g.molecule = rec::Molecule;
  g.basis = rec::Basis;
  g.fit_basis = rec::Basis2;
  g.owners = rec::Kpr;
  g.pairs = rec::Krr;
  g.ecp = c.s.necp != 0 ? rec::ECP : no_record;
  g.gradient = rec::Gradient;
  g.field = c.field;
  g.threshold = c.s.cutij[0];
  g.dual = c.s.four != 0 ? 1 : 0;
  lri_rimp2_gradient(g);
  correlated_density_moments(c.s.nbasis, false);
  if (run_state.master) rec_free(rec::VMM);
}

// The relaxed RI-MP2 densities of the gradient chain into "Da" and "Db",
// the target of the local correlation potential.
void rimp2_relaxed_densities(const Settings& c, const Plan& p, ri_fit_tensor& tensor) {
  lri_rimp2_gradient_args g = rimp2_gradient_base_args(c, p, tensor);
  g.Da_out = rec::Da;
  g.Db_out = rec::Db;
  lri_rimp2_gradient(g);
}

// The frame of a local RI-MP2 run: its three-index records, the pair
// energy e2 = driver() over them, the records freed afterwards, and the
// report of E2 and the total e_ref + e2.
template <class Driver>
void run_ri_local_mp2_frame(const Settings& c, double e_ref, Driver&& driver) {
  timer_op("Local RI-MP2 Calculation", '0');
  timer_op("Local RI-MP2 Calculation", '-');
  ri_lmp2_fit_records(c.s);
  const double e2 = driver();
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
  timer_op("Local RI-MP2 Calculation", '+');
  timer_op("Local RI-MP2 Calculation", 'r');
  if (run_state.master) {
    rec_free(rec::VMM);
    std::printf("\n E2 = %15.8lf\n E  = %15.8lf\n", e2, e_ref + e2);
  }
  write_correlated_energy(e_ref + e2, e2);
}

// Local RI-MP2 after the closed-shell reference (total energy e_ref) over
// its own three-index records; "Energy" and "Ec" take the total and the
// correlation energy.
void run_ri_local_mp2(const Settings& c, double e_ref) {
  run_ri_local_mp2_frame(c, e_ref, [&c] {
    ri_lmp2_args a;
    a.Fa = rec::Fa;
    a.Sxyz = rec::Sxyz;
    a.Ca = rec::Ca;
    a.ecut = c.ci_ecut;
    a.conv = c.s.convergence[0];
    a.threshold = c.s.cutij[1];
    a.f = c.s.ncore;
    a.L = c.s.na - c.s.ncore;
    a.n = c.s.nbasis;
    a.iterations = c.s.iterations[0];
    return ri_lmp2_driver(a);
  });
}

// Local RI-MP2 over projected atomic orbitals after the closed-shell
// reference (total energy e_ref); "Energy" and "Ec" as for RILMP2. The
// test evaluation (mode -255) also checks the orbital gradient against
// differences of the energy.
void run_ri_local_mp2_pao(const Settings& c, double e_ref, int mode) {
  run_ri_local_mp2_frame(c, e_ref, [&c, mode] {
    ri_lmp2_pao_args a;
    a.conv = c.s.convergence[0];
    a.threshold = c.s.cutij[1];
    a.f = c.s.ncore;
    a.L = c.s.na - c.s.ncore;
    a.n = c.s.nbasis;
    a.natoms = c.s.natom;
    a.iterations = c.s.iterations[0];
    a.check = mode == -255 ? 1 : 0;
    return ri_lmp2_pao_check_driver(a);
  });
}

// Local-fit MP2 energy after the local-exchange reference (total energy
// e_ref) over its kept pair-fit records, which go afterwards; "Energy" and
// "Ec" take the total and the correlation energy. Gradient mode (mode 1):
// the records stay, turned into the derivatives of the MP2 Lagrangian with
// "Da" and "W" the relaxed densities, for the gradient step.
void run_local_fit_mp2(const Settings& c, const Plan& p, double e_ref, int mode) {
  const bool robust = p.word == "LE2MP2_N3";
  lri_le_mp2_driver_args a;
  a.layout = rec::ICmnn;
  a.values = rec::Cmnn;
  if (robust) {
    a.layout3 = rec::IMNN;
    a.values3 = rec::VMNN;
  }
  a.metric = rec::VMM;
  a.PMM = rec::PMM;
  a.Ca = rec::Ca;
  a.ea = rec::ea;
  a.pa = rec::ri_pa;
  a.Da = rec::Da;
  a.D = rec::D;
  a.W = rec::W;
  a.conv = c.s.convergence[0];
  a.eemin = c.s.eemin;
  a.ncore = c.s.ncore;
  a.na = c.s.na;
  a.nbf = c.s.nbasis;
  molecule_rec* mol = mol_load(1, rec::Molecule);
  a.nfit = bas_load(1, rec::Basis2, mol)->nf;
  mem(mol, 0, -1);
  a.closed = p.RCS ? 1 : 0;
  a.gradient = mode == 1 ? 1 : 0;
  double energy = e_ref;
  a.energy = &energy;
  if (robust)
    lri_le2_mp2_driver(a);
  else
    lri_le_mp2_driver(a);
  const double e2 = energy - e_ref;
  if (mode == 1) {
    if (run_state.master) std::printf(" E2 = %15.8lf\n E  = %15.8lf\n", e2, e_ref + e2);
    write_correlated_energy(e_ref + e2, e2);
    return;
  }
  if (robust) {
    rec_free(rec::VMNN);
    rec_free(rec::IMNN);
  }
  rec_free(rec::Cmnn);
  rec_free(rec::ICmnn);
  if (run_state.master) {
    rec_free(rec::VMM);
    std::printf(" E2 = %15.8lf\n E  = %15.8lf\n", e2, e_ref + e2);
  }
  write_correlated_energy(e_ref + e2, e2);
}

// The local correlation potential of the fitted reference's densities over
// its stored three-index integrals; the integral records go afterwards.
void run_local_potential_ri(const Settings& c, const Plan& p, double e_nuc, int mode) {
  ri_lmp2_fit_records(c.s);
  local_potential_passes(c, p, no_record, e_nuc, mode, true);
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
  if (run_state.master) rec_free(rec::VMM);
}

// The density-fitted step of a word that is not RIHF: the part it needs,
// or null when no route of the density-fitted dispatcher names one.
const char* ri_owner(const Plan& p, const Settings& c, const char** what) {
  const std::string_view w = p.word;
  *what = "density-fitted method";
  if (w.starts_with("LE2"))
    return w == "LE2HF_N3" || (w == "LE2MP2_N3" && p.RCS) || (is_local_orbital_word(w) && p.RCS)
               ? nullptr
           : w == "LE2MP2_N3"
               ? (*what = "open-shell robust local-fit MP2", "lri_le2_mp2_driver")
               : (*what = "unrestricted and open-shell local-exchange Hartree-Fock over"
                          " localised orbitals",
                  "lri_le2_local_orbital_scf");
  if (w == "LEMP2_N3" && !p.RCS) return *what = "open-shell local-fit MP2", "lri_le_mp2_driver";
  if (w.starts_with("LE") && !is_one_of(w, {"LEHF", "LEHF_N3", "LEMP2_N3"}))
    return *what = "local-exchange method", "lri_le_hf_scf";
  if (w == "RILHF" && p.R && !p.CS)
    return *what = "restricted open-shell local RI Hartree-Fock", "ri_hf_local_solver";
  if (p.RCS && is_one_of(w, {"RIMP3", "RIMP4D", "RIMP4DQ", "RIMP4SDQ", "RIMP4SDTQ", "RICID",
                             "RICISD", "RICCD", "RICCSD"}))
    return *what = "density-fitted coupled-cluster, CI and perturbation methods", "dcc_ri_run";
  if (w == "RICIS") {
    if (c.direct != 0) {
      if (run_state.master)
        std::printf("\n theory RICIS: density-fitted CI singles runs over stored fitted integrals"
                    " only (`$integral direct=0`)\n");
      run_abort();
    }
    return *what = "density-fitted CI singles", "scf_ricis";
  }
  if ((w == "RIMP2DF" || w == "RIMP2DF_PARAM") && p.R && !p.CS)
    return *what = "restricted open-shell RI-MP2 with a density functional",
           "lri_rimp2df_driver";
  if (w == "RIHFDF") return *what = "exchange-correlation potential of the RI-HF density",
                            "scf_xc_potential_on_grid";
  return nullptr;
}

// The model tests over the fitted integrals: one process, a closed-shell
// reference, energies only.
void check_ri_model_test(const Plan& p, int mode) {
  const char* why = run_state.nproc > 1 ? "runs on one process only"
                    : !p.RCS            ? "needs a closed-shell reference"
                    : mode != 0         ? "has no derivatives"
                                        : nullptr;
  if (why == nullptr) return;
  if (run_state.master) std::printf("\n theory %s: the model test %s\n", p.word.c_str(), why);
  run_abort();
}

// The model test the rest of the word names, over the fitted integrals of
// the reference's fit set and the packed inverse metric (freed afterwards).
void run_ri_model_test(const Settings& c, const Plan& p) {
  ri_lmp2_fit_records(c.s);
  molecule_rec* mol = mol_load(1, rec::Molecule);
  const int M = bas_load(1, rec::Basis2, mol)->nf;
  mem(mol, 0, -1);
  const std::string rest = p.word.substr(5);
  const bool compare = rest == "TEST";
  if (compare) ri_fit_comparison_records(rec::Molecule, rec::Basis2, rec::VMM, rec::ri_Vmm, rec::s);
  ri_model_test_args a;
  a.orbitals = rec::Ca;
  a.overlap = rec::S;
  a.hamiltonian = rec::H;
  a.dipole = rec::Sxyz;
  a.values = rec::VMNN;
  a.layout = rec::IMNN;
  a.metric = rec::VMM;
  a.fit_moments = rec::s;
  a.metric_blocks = rec::ri_Vmm;
  a.fit_first = rec::n_fit;
  a.orbital_first = rec::n_basis;
  a.word = rest.c_str();
  a.natoms = c.s.natom;
  a.M = M;
  a.N = c.s.nbasis;
  a.Nc = c.s.ncore;
  a.No = c.s.na - c.s.ncore;
  ri_model_test(a);
  if (compare) rec_free(rec::ri_Vmm);
  rec_free(rec::VMNN);
  rec_free(rec::IMNN);
  rec_free(rec::VMM);
}

// Stops the run, before any integral is computed, when this call needs a
// part that this version lacks (or meets a fatal condition of a step).
void check_ri_available(const Plan& p, const Settings& c, int mode) {
  const std::string& word = p.word;
  // The scalar-relativistic Hamiltonian (four = 1) reaches the fitted
  // reference and RI-MP2 (energy and gradient); the other words and the
  // local correlation potential read integral families without it.
  if (c.s.four != 0 &&
      (c.s.four != 1 || (word != "RIHF" && word != "RIMP2") || mode == -4 || mode == -5))
    stop_missing(word, "relativistic fitted three-index integrals", "gint_3c_lblock_dual");
  if (c.dual != 0)
    stop_missing(word, "projection integrals of the second basis", "gint_projection_integrals");
  check_point_charges(p, c, mode);
  if (c.esp_na > 0) stop_missing(word, "fitted point charges", "ri_coulomb_matrix_direct");
  if (c.magnetic != 0 && !p.RCS)
    stop_missing(word, "NMR shieldings of open-shell references", "prop_nmr_shielding");
  if (c.magnetic != 0 && word != "RIHF")
    stop_missing(word, "NMR shieldings of correlated methods", "prop_nmr_shielding");
  const char* what = nullptr;
  if (const char* owner = ri_owner(p, c, &what)) stop_missing(word, what, owner);
  if (word == "RIMP2" && p.R && !p.CS) {
    if (run_state.master)
      std::printf("\n theory RIMP2: a restricted open-shell reference is not supported;"
                  " use restrict=0\n");
    run_abort();
  }
  if (is_local_orbital_word(word) && mode > 0) {
    if (run_state.master)
      std::printf("\n theory %s: no gradient in this version; LE2HF_N3 has a gradient\n",
                  word.c_str());
    run_abort();
  }
  if (is_local_exchange_word(word) && mode > 0 &&
      !is_one_of(word, {"LEHF_N3", "LE2HF_N3", "LEMP2_N3", "LE2MP2_N3"})) {
    if (run_state.master)
      std::printf("\n theory %s: no gradient in this version; LEHF_N3 has the same energy"
                  " and a gradient\n",
                  word.c_str());
    run_abort();
  }
  if (word == "RILHF" && mode == 1 && !p.RCS) {
    if (run_state.master)
      std::printf("\n theory RILHF: the gradient is for closed shells only\n");
    run_abort();
  }
  const bool local_mp2 = (word == "RILMP2" || word == "RILMP2_NO") && p.RCS;
  if (local_mp2 && mode == 1) {
    if (run_state.master)
      std::printf("\n theory %s: the local RI-MP2 has no gradient in this version\n",
                  word.c_str());
    run_abort();
  }
  const bool model_test = word.starts_with("RI_R_");
  if (model_test) check_ri_model_test(p, mode);
  if (word != "RIHF" && word != "RILHF" && !is_rimp2_word(word) && !is_local_exchange_word(word) && !local_mp2 &&
      !model_test && !is_local_orbital_word(word)) {
    const char* reference = p.RCS ? "closed-shell" : (p.R ? "restricted open-shell" : "unrestricted");
    std::printf("\n theory %s: no method of this version computes it with a density-fitted %s"
                " reference\n",
                word.c_str(), reference);
    run_abort();
  }
  if (c.s.procedure == -1 && c.direct != 0) run_abort();
  if (mode == -4 || mode == -5) {
    // The target density is the method's: the fitted Hartree-Fock one for
    // RIHF and the local-exchange Hartree-Fock words, the relaxed one of the
    // RI-MP2 gradient chain for RIMP2, over the stored three-index integrals.
    if (!is_one_of(word, {"RIHF", "RIMP2", "LEHF", "LEHF_N3", "LE2HF_N3"}))
      stop_missing(word, "one-particle density of the method for the local correlation potential",
                   "job_dispatch_ri");
    if (c.direct != 0) {
      if (run_state.master)
        std::printf("\n theory %s: the local correlation potential reads the stored"
                    " three-index integrals; use direct=0\n",
                    word.c_str());
      run_abort();
    }
  }
  if (is_rimp2_word(word) && mode == 1 && word != "RIMP2")
    stop_missing(word, "RI-MP2 gradient with a density functional", "lri_rimp2_df");
  // The fitted reference has no second-derivative chain: a Hessian request
  // would end with zero gradient and Hessian records reported as results.
  if (mode == 2) {
    if (run_state.master)
      std::printf("\n theory %s: analytic second derivatives are not available;"
                  " use derivative=numeric\n",
                  word.c_str());
    run_abort();
  }
}

} // namespace

// Density-fitted dispatcher: settings, the fitted integrals and the RI-HF
// reference; the correlated methods of the RI words are not part of this
// version and stop before any integral is computed.
void job_dispatch_ri(const char* theory, int mode) {
  const Settings c = read_settings(theory);
  const Plan p = make_plan(theory, c);
  check_ri_available(p, c, mode);

  scf_hf_reference_input in = reference_input(c, p);
  in.fit = 1;
  in.local_exchange = is_local_orbital_word(p.word)     ? 3
                      : !is_local_exchange_word(p.word) ? 0
                      : p.word.starts_with("LE2")       ? 2
                                                        : 1;
  if (in.local_exchange) in.direct = 0; // the pair fit is always stored
  in.keep_local_fit = is_local_fit_mp2_word(p.word) ? 1 : 0;
  // The local RI-MP2 words start from the local RI-HF reference.
  in.ri_local =
      p.word == "RILHF" || ((p.word == "RILMP2" || p.word == "RILMP2_NO") && p.RCS) ? 1 : 0;
  in.keep_virtuals = 0;
  ri_fit_tensor tensor;
  const bool rimp2 = is_rimp2_word(p.word);
  // The RI-MP2 gradient works over the kept tensor and its factor.
  in.ri_gradient = mode == 1 ? (rimp2 ? 2 : 1) : 0;
  // The local-fit MP2 turns the kept pair-fit records into its own gradient
  // quantities.
  if (is_local_fit_mp2_word(p.word)) in.ri_gradient = 0;
  // The magnetic step's exchange response works over the kept tensor.
  const bool magnetic = c.magnetic != 0 && p.RCS;
  if (rimp2 || magnetic) in.keep_tensor = &tensor;
  place_point_charges(in, c);
  const scf_hf_reference_result ref = scf_hf_run_reference(in);
  potential_at_points(c);
  e2r6_if_asked(c, p);
  if (magnetic) job_magnetic_fock_ri(c.s, tensor);
  if (rimp2) run_rimp2(c, p, &tensor, ref.e_total);
  if (p.word == "RILMP2") run_ri_local_mp2(c, ref.e_total);
  if (p.word == "RILMP2_NO" && p.RCS) run_ri_local_mp2_pao(c, ref.e_total, mode);
  if (is_local_fit_mp2_word(p.word)) run_local_fit_mp2(c, p, ref.e_total, mode);
  if (mode == -4 || mode == -5) {
    if (rimp2) rimp2_relaxed_densities(c, p, tensor);
    run_local_potential_ri(c, p, ref.e_nuc, mode);
  }
  if (p.word.starts_with("RI_R_")) run_ri_model_test(c, p);
  if (mode != 1) return;
  if (rimp2) {
    rimp2_gradient(c, p, tensor);
    return;
  }
  ri_hf_gradient_args g;
  g.molecule = rec::Molecule;
  g.basis = rec::Basis;
  g.fit_basis = rec::Basis2;
  g.Vinv = rec::VMM;
  g.owners = rec::Kpr;
  g.pairs = rec::Krr;
  g.Ca = rec::Ca;
  g.Cb = p.R ? rec::Ca : rec::Cb;
  g.Da = rec::Da;
  g.Db = rec::Db;
  g.W = rec::W;
  g.ecp = c.s.necp != 0 ? rec::ECP : no_record;
  g.gradient = rec::Gradient;
  g.field = c.field;
  g.threshold = c.s.cutij[0];
  g.Na = c.s.na;
  g.Nb = c.s.nb;
  g.closed = p.RCS ? 1 : 0;
  g.dual = c.s.four != 0 ? 1 : 0;
  if (c.direct == 0 || p.word == "RILHF") { // the local RI-HF always stores them
    g.layout = rec::IMNN;
    g.values = rec::VMNN;
    g.PMM = rec::PMM;
    g.routine = c.v_alg;
  }
  if (is_local_exchange_word(p.word)) {
    g.local_index = rec::ICmnn;
    g.local_values = rec::Cmnn;
    g.fit_cut = c.s.vcut[0];
    if (!p.word.starts_with("LE2")) {
      g.layout = no_record;
      g.values = no_record;
    }
  }
  ri_hf_gradient(g);
  if (is_local_fit_mp2_word(p.word)) correlated_density_moments(c.s.nbasis, false);
  if (run_state.master) rec_free(rec::VMM);
}

} // namespace talvero
