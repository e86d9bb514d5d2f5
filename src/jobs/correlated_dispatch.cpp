// The conventional correlated-method dispatcher: settings, theory-word
// rewriting, reference kind, work records, one- and two-electron integrals,
// the Hartree-Fock reference with its summary and orbitals, then the method
// the theory word names. Method families and analyses that are not part of
// this version are detected before any integral is computed, and the run
// stops naming them; so does a gradient request whose assembly is missing.
#include "jobs/correlated_dispatch.hpp"

#include "integrals/eri/eri_stage.hpp"
#include "integrals/nuclear_repulsion.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/record_operators.hpp"
#include "numeric/traces.hpp"
#include "numeric/vector_kernels.hpp"
#include "properties/spin_populations.hpp"
#include "report/result_writers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/hf_loops.hpp"
#include "scf/scf_data.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>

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
  int esp_n = 0, v_typ = 0, v_alg = 0, direct = 0, magnetic = 0;
  int ci_niter = 0, ci_ndiis[2] = {0, 0}, ci_v4 = 0;
  // Doubles, broadcast together.
  double esp_d[2] = {0.0, 0.0};
  double ci_ecut = 0.0;
  // Master only.
  int natom1 = 0;
  double field[3] = {0.0, 0.0, 0.0};
  char print[kPrintBytes] = {};
  char scfsave[128] = {};
};

constexpr int kIntCount = 18;

void pack_ints(Settings& c, int* v, bool pack) {
  int* fields[kIntCount] = {&c.state[0], &c.state[1], &c.state[2], &c.dual,      &c.nbasis1,
                            &c.na1,      &c.nb1,      &c.ncore1,   &c.nactive,   &c.esp_n,
                            &c.v_typ,    &c.v_alg,    &c.direct,   &c.magnetic,  &c.ci_niter,
                            &c.ci_ndiis[0], &c.ci_ndiis[1], &c.ci_v4};
  for (int k = 0; k < kIntCount; ++k) {
    if (pack)
      v[k] = *fields[k];
    else
      *fields[k] = v[k];
  }
}

// Step 1: the master reads the settings and broadcasts them.
Settings read_settings(std::string_view theory) {
  Settings c;
  if (run_state.master) {
    rec_read("scf_data", 0, &c.s, sizeof c.s);
    read_or_keep("state", 0, c.state, sizeof c.state);
    int natom[2] = {0, 0};
    read_or_keep("Natom", 0, natom, sizeof natom);
    c.natom1 = natom[1];
    read_or_keep("dual", 0, &c.dual, 4);
    read_or_keep("Nbasis1", 0, &c.nbasis1, 4);
    read_or_keep("Na", 4, &c.na1, 4);
    read_or_keep("Nb", 4, &c.nb1, 4);
    read_or_keep("Ncore", 4, &c.ncore1, 4);
    read_or_keep("Nactive", 0, &c.nactive, 4);
    read_or_keep("field", 0, c.field, sizeof c.field);
    read_or_keep("esp_n", 0, &c.esp_n, 4);
    read_or_keep("esp_d", 0, c.esp_d, sizeof c.esp_d);
    read_or_keep("v_typ", 0, &c.v_typ, 4);
    read_or_keep("v_alg", 0, &c.v_alg, 4);
    read_or_keep("direct", 0, &c.direct, 4);
    read_or_keep("magnetic", 0, &c.magnetic, 4);
    if (theory.starts_with("RM_")) c.magnetic = 1;
    read_or_keep("ci_Niter", 0, &c.ci_niter, 4);
    read_or_keep("ci_ndiis", 0, c.ci_ndiis, sizeof c.ci_ndiis);
    read_or_keep("ci_v4", 0, &c.ci_v4, 4);
    read_or_keep("ci_ecut", 0, &c.ci_ecut, 8);
    read_or_keep("PRINT", 0, c.print, kPrintBytes);
    read_or_keep("scfsave", 0, c.scfsave, sizeof c.scfsave);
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
  // Step 2: rewriting of the word used in this call.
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
  // Step 4: convergence of the reference.
  p.c1 = c.s.convergence[0];
  const std::string_view w = p.word;
  if (tightens_reference(w) && p.kind == kHf) p.c1 *= 0.01;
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
  if (w == "CIS") return *what = "CI singles", "mcscf_cis_driver";
  if (w == "CISM") return *what = "CI singles", "mcscf_cism_driver";
  if (w == "CCD_OLD") return *what = "coupled-pair doubles", "mcscf_ccd_old_driver";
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
  if (w == "CID_OLD") return *what = "CI doubles", "mcscf_cid_old_driver";
  if (w == "OMP2") return *what = "orbital-optimised MP2", "corr_omp2_driver";
  if (w == "OCID") return *what = "orbital-optimised CI doubles", "corr_ocid_driver";
  if (w == "MP2" && c.direct == 0) return *what = "MP2 from stored integrals", "lri_mp2_stored";
  if (w == "MP2") {
    if (!p.RCS) run_abort();
    return *what = "integral-direct MP2", "lri_mp2_direct_energy";
  }
  if (w == "MP2DF") return *what = "MP2 with a density functional", "lri_mp2df_driver";
  if (w == "MP2DF_PARAM")
    return *what = "MP2 with a density functional", "lri_mp2df_param_driver";
  if (w == "LMP2" && c.direct != 0) return *what = "integral-direct local MP2", "lri_lmp2_direct";
  if (w == "GSCI") return *what = "general CI", "corr_gsci_driver";
  if (is_one_of(w, {"GCI_DISK", "GCI", "GCI1", "GCI2", "CCI1", "CCI2"}))
    return *what = "general CI", "mcscf_ci_driver";
  if (w == "CISPT2") return *what = "CI with second-order perturbation", "mcscf_cispt2_driver";
  if (p.R && is_ci_active_space(w)) return *what = "active-space CI", "corr_ci_active_space";
  if (w.starts_with("S_")) return *what = "spin-orbital test bed", "run_spin_orbital_testbed";
  if (w.starts_with("U_")) return *what = "unrestricted spin-orbital methods", "ucc_run";
  if (w.starts_with("SN_")) return *what = "spin-orbital many-body methods", "so_nn_run";
  if (w.starts_with("UN_")) return *what = "full-MO-basis unrestricted methods", "uncc_run";
  if (w.starts_with("RM_")) return *what = "magnetic model correlated methods", "mcm_magnetic_run";
  if (w.starts_with("RN_")) return *what = "model correlated methods", "mcm_run";
  if (w.starts_with("R_")) return *what = "in-core correlated methods", "icc_run";
  return nullptr;
}

// Stops the run, before any integral is computed, when a step of this call
// needs a part that this version lacks; the fatal conditions of those steps
// stop it the same way.
void check_available(const Plan& p, const Settings& c, int mode) {
  const std::string& word = p.word;
  switch (p.kind) {
  case kCasscf:
    if (c.direct != 0) run_abort();
    stop_missing(word, "CAS-SCF reference", "mcscf_casscf_driver");
  case kMcscf: stop_missing(word, "multiconfiguration SCF reference", "corr_mcscf_driver");
  case kTcscf: stop_missing(word, "two-configuration SCF reference", "corr_tcscf_driver");
  case kHf2:
    if (c.direct != 0 || (!p.CS && !p.R)) run_abort();
    stop_missing(word, "HF2 reference", "lri_hf2_driver");
  case kHf: break;
  }
  if (c.dual != 0)
    stop_missing(word, "projection integrals of the second basis", "gint_projection_integrals");
  if (c.esp_n > 0) stop_missing(word, "point charges", "prop_point_charges");
  if (p.RCS && inp_has_option(c.print, "E2DIPOLE") == 1)
    stop_missing(word, "E2DIPOLE analysis", "mcscf_e2_dipole_print");
  if (c.magnetic != 0 && p.RCS) stop_missing(word, "magnetic Fock step", "scf_magnetic_fock");

  const char* what = nullptr;
  if (const char* owner = correlated_owner(p, c, &what)) stop_missing(word, what, owner);

  const std::string_view w = word;
  if ((mode == -4 || mode == -5) && !w.starts_with("R_"))
    stop_missing(word, "local correlation potential", "lri_local_correlation_potential");
  if (c.esp_n < 0) stop_missing(word, "isodensity points", "prop_isodensity_points");
  if (mode == 1) {
    if (w == "HF") {
      if (c.direct == 0)
        stop_missing(word, "Hartree-Fock gradient from stored integrals",
                     p.RCS ? "mcscf_fock_from_stored_integrals"
                           : "mcscf_fock_from_stored_integrals_uhf");
      if (c.s.four != 0) run_abort();
      stop_missing(word, "integral-direct Hartree-Fock gradient", "scf_grad_direct");
    }
    if (w == "CIS") {
      if (c.s.four != 0) run_abort();
      stop_missing(word, "CI singles gradient", "scf_grad_direct");
    }
    if (has_general_gradient(w)) stop_missing(word, "analytic gradient", "scf_grad_one_electron");
    run_abort();
  }
}

// Step 5: the work records (master), created before the integrals so that
// the integral record stays the newest record and can be freed at the end.
void create_work_records(const Settings& c, const Plan& p) {
  if (!run_state.master) return;
  const i64 N = c.s.nbasis;
  const i64 NN = N * (N + 1) / 2;
  const i64 atoms = c.s.natom;
  const i64 nst = p.nst;
  rec_alloc("Kpr", atoms * 4);
  rec_alloc("Krr", atoms * atoms * 4);
  rec_alloc("nr_b", (atoms + 1) * 4);
  rec_alloc("nn_b", (N + 1) * 4);
  rec_alloc("n_cov", N * 4);
  rec_alloc("n_o1", N * 8);
  rec_alloc("S12", 2 * NN * 8);
  rec_alloc("DaN", nst * NN * 8);
  rec_alloc("DbN", nst * NN * 8);
  for (const char* name : {"Da", "Db", "D", "W", "FJ"}) rec_alloc(name, NN * 8);
  rec_alloc("loc_Eaa", i64{c.s.na} * c.s.na * 8);
  rec_alloc("loc_Ebb", i64{c.s.nb} * c.s.nb * 8);
  rec_alloc("Co", N * N * 8);
  rec_alloc("on", N * 8);
  rec_alloc("Fh", 3 * NN * 8);
  // Results of the summary, written after the integrals.
  for (const char* name : {"Energy", "ESCF", "ET", "Ev", "EJ", "Ex", "Ec"}) rec_alloc(name, 8);
  rec_alloc("Dipole", 9 * 8);
}

// Step 8: SCF summary and energy records (master).
void scf_summary(const Settings& c, double escf, double e_one, double e_coul, double e_exch,
                 const double* nuclear_moments) {
  const int N = c.s.nbasis;
  double et = 0.0;
  double moments[9];
  mat_rec_trace_products("D", "T", &et, 0, 1, N);
  mat_rec_trace_products("D", "Sxyz", moments, 0, 9, N);
  if (!run_state.master) return;
  vec_scale(moments, 9, -1.0);
  vec_axpy(moments, nuclear_moments, 9, 1.0);
  const double ev = e_one - et;
  const double* d = moments;
  std::printf(" SCF Total Energy = %17.10lf\n", escf);
  std::printf(" Kinetic   Energy = %15.8lf\n", et);
  std::printf(" Potential Energy = %15.8lf\n", ev);
  std::printf(" Dipole  Moment = {%9.5lf,%9.5lf,%9.5lf} (%9.5lf)\n", d[0], d[1], d[2],
              std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]));
  std::printf(" Quadrupole Moment = {%10.5lf;\n                      %10.5lf,%10.5lf;\n"
              "                      %10.5lf,%10.5lf,%10.5lf}\n",
              d[3], d[6], d[4], d[7], d[8], d[5]);
  std::fflush(stdout);
  rec_write("ESCF", 0, &escf, 8);
  rec_write("Energy", 0, &escf, 8);
  rec_write("ET", 0, &et, 8);
  rec_write("Ev", 0, &ev, 8);
  rec_write("EJ", 0, &e_coul, 8);
  rec_write("Ex", 0, &e_exch, 8);
  rec_write("Dipole", 0, moments, 9 * 8);
}

} // namespace

void job_dispatch_conventional(const char* theory, int mode) {
  const Settings c = read_settings(theory);
  const Plan p = make_plan(theory, c);
  check_available(p, c, mode);

  const int N = c.s.nbasis, Na = c.s.na, Nb = c.s.nb;
  const bool master = run_state.master != 0;
  const char* ecp = c.s.necp != 0 ? "ECP" : nullptr;
  const char* integrals = c.direct == 0 ? "VNNNN" : nullptr;
  const char* magnetic = c.magnetic != 0 && c.direct == 0 ? "VhNNNN" : nullptr;
  const double cutij = c.s.cutij[0];
  const int maxit = c.s.iterations[0];
  const int nactive = is_one_of(p.word, {"OCID", "OMP2", "HF2"}) ? c.nactive : 0;

  // Energy vector and state weights (master).
  double* E = mem_take_doubles_master(2 * (i64{p.nst} + 1));
  if (master) {
    vec_fill(E, 2 * (p.nst + 1), 0.0);
    read_or_keep("weight", 0, E + p.nst + 1, i64{p.nst} * 8);
  }
  create_work_records(c, p);

  // Step 6: integrals.
  double enuc = 0.0;
  double nuclear_moments[9] = {};
  int1e_stv_driver("Molecule", ecp, "Basis", "S", "H", "T", cutij, "Sxyz",
                   c.magnetic ? "Sh" : nullptr, c.magnetic ? "Hh" : nullptr, "nr_b", "nn_b", &enuc,
                   master ? c.field : nullptr, nuclear_moments, c.s.four);
  if (master) {
    molecule_rec* mol = mol_load(0, "Molecule");
    gint_point_moments(nuclear_moments, mol->coords, mol->charge, mol->natom);
    mem(mol, 0, -1);
  }
  eig_sqrt_inverse_sqrt("S", "S12", N);
  int2e_stored_driver("Molecule", "Basis", "QNN", integrals, magnetic, c.s.four, cutij, c.v_typ,
                      c.v_alg);

  // Step 7: the Hartree-Fock reference.
  double e_total = 0.0, e_one = 0.0, e_coul = 0.0, e_exch = 0.0;
  int status;
  if (c.direct == 0)
    status = scf_hf_loop("S", "H", nullptr, integrals, "Ca", "Cb", p.c1, "ea", "eb", "Da", "Db",
                         "Fa", "Fb", "D", "W", "FJ", "scfG", "scfX", "scfZ", &e_total, &e_one,
                         &e_coul, &e_exch, enuc, Na, Nb, N, nactive, p.R ? 1 : 0, maxit);
  else
    status = scf_hf_loop_direct("Molecule", "Basis", "S", "H", "QNN", "Ca", cutij, p.c1, "Cb", "ea",
                                "eb", "Da", "Db", "Fa", "Fb", "D", "W", "FJ", "FKa", "FKb",
                                "scfDa1", "scfDb1", "scfG", "scfX", "scfZ", &e_total, &e_one,
                                &e_coul, &e_exch, enuc, Na, Nb, N, p.R ? 1 : 0, maxit);
  if (status != SCF_HF_CONVERGED) {
    // The energy of an unconverged reference is never reported.
    if (master) {
      std::printf("\n Hartree-Fock reference not converged: no energy is reported\n");
      std::fflush(stdout);
    }
    run_abort();
  }
  if (master) E[0] = e_total;
  if (!p.R) {
    double s2 = 0.0;
    prop_spin_squared("S", "Ca", "Cb", &s2, N, Na, Nb);
    if (master) {
      const double d = Na - Nb;
      std::printf(" Spin Squared = %10.6lf (%9.6lf)\n", s2, s2 - d * (d + 2.0) / 4.0);
    }
  }

  // Steps 8 and 9: summary, energy records and orbitals.
  scf_summary(c, e_total, e_one, e_coul, e_exch, nuclear_moments);
  if (master) {
    if (p.R)
      out_write_orbitals(c.scfsave, "Ca", "Ca", "ea", "ea", N);
    else
      out_write_orbitals(c.scfsave, "Ca", "Cb", "ea", "eb", N);
  }

  // Step 16: the integral records go; the energy block is released.
  if (magnetic) rec_free(magnetic);
  if (integrals) rec_free(integrals);
  mem_give_master(E);
}

// Will compute density-fitted integrals, run the reference SCF and the method.
void job_dispatch_ri(const char* theory, int mode) {
  char what[160];
  std::snprintf(what, sizeof what,
                "density-fitted correlated methods for %.64s, mode %d (job_dispatch_ri)", theory,
                mode);
  run_not_available(what);
}

} // namespace talvero
