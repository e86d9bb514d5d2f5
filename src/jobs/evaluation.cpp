// The evaluation routine: routes the theory word to its method driver and
// does the work common to every method (starting guess, restraint terms,
// evaluation counter and the "$Energy" section).
#include "jobs/evaluation.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"
#include "scf/theory_features.hpp"

#include "geometry/optimize/restraints.hpp"
#include "jobs/correlated_dispatch.hpp"
#include "jobs/dft_job.hpp"
#include "jobs/energy_section.hpp"
#include "jobs/external_energy.hpp"
#include "jobs/model_potentials.hpp"
#include "jobs/pseudospectral.hpp"
#include "jobs/relativistic_paths.hpp"
#include "jobs/small_system_ci.hpp"
#include "models/model_jobs.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/records/record_vector_ops.hpp"
#include "properties/property_jobs.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/scf_jobs.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string_view>

namespace talvero {

namespace {

constexpr int kTheoryBytes = 64;
constexpr int kPrintBytes = 128;
constexpr int kScfDataBytes = 184;

// When the "$Energy" section follows a model theory.
enum class PrintRule { on, not_off, always, never };

using ModelFn = void (*)(int mode, int evaluations);
struct ModelTheory {
  const char* word;
  PrintRule rule;
  ModelFn run;
};

constexpr ModelTheory kModelTheories[] = {
    {"NONE", PrintRule::on, [](int, int) {}},
    {"SCRIPT", PrintRule::always, [](int mode, int) { job_external_energy(mode); }},
    {"FREP", PrintRule::never,
     [](int mode, int) {
       job_frep_theory(rec::Energy, rec::Gradient, rec::Hessian, rec::Molecule, rec::frep, mode);
     }},
    {"H0", PrintRule::on,
     [](int, int) { job_h0_theory(rec::Energy, rec::Gradient, rec::Hessian, rec::Molecule); }},
    {"6-12", PrintRule::on,
     [](int mode, int) {
       job_pair_potential_6_12(rec::Energy, rec::Gradient, rec::Hessian, rec::Molecule, mode);
     }},
    {"MMA", PrintRule::on,
     [](int mode, int) { mm0_mma_run(rec::Energy, rec::Gradient, rec::Molecule, mode); }},
    {"DM_1", PrintRule::on, [](int mode, int) { dm_evaluate(mode, 0); }},
    {"BM_1", PrintRule::on, [](int mode, int) { bm_evaluate(mode, 0); }},
    {"MM_1", PrintRule::on, [](int mode, int) { mm_run(mode, 0); }},
    {"MM", PrintRule::on, [](int mode, int) { mm_run(mode, 1); }},
    {"MM0", PrintRule::on, [](int mode, int) { mm0_run(mode, 0); }},
    {"MM0_N2", PrintRule::on, [](int mode, int) { mm0_run(mode, 2); }},
    {"QM", PrintRule::not_off, [](int mode, int n) { qm_entry(mode, 0, n); }},
    {"QM_N3", PrintRule::on, [](int mode, int n) { qm_entry(mode, 3, n); }},
    {"QM_N2", PrintRule::on, [](int mode, int n) { qm_entry(mode, 2, n); }},
    {"NDDO1", PrintRule::always, [](int mode, int) { nddo_run_serial(mode); }},
    {"NDDO", PrintRule::always, [](int, int) { nddo_run_parallel(0); }},
    {"NDDO_N1", PrintRule::never, [](int, int) { nddo_run_parallel(1); }},
};

const ModelTheory* find_model_theory(std::string_view theory) {
  for (const ModelTheory& m : kModelTheories)
    if (theory == m.word) return &m;
  return nullptr;
}

int apply_print_rule(PrintRule rule, const char* print) {
  switch (rule) {
  case PrintRule::on: return inp_has_option(print, "ENERGY") == 1;
  case PrintRule::not_off: return inp_has_option(print, "ENERGY") != -1;
  case PrintRule::always: return 1;
  case PrintRule::never: return 0;
  }
  return 0;
}

bool is_one_of(std::string_view word, std::initializer_list<std::string_view> list) {
  for (std::string_view w : list)
    if (word == w) return true;
  return false;
}

// The fields of the SCF settings record that the routing uses.
struct ScfSettings {
  double convergence[2];
  double cutij[2];
  double vcut[2];
  int na, nb, ncore, nbasis, nfit, four, restricted, iterations;
};

ScfSettings decode_scf_settings(const unsigned char* raw) {
  ScfSettings s{};
  std::memcpy(s.convergence, raw + 32, sizeof s.convergence);
  std::memcpy(s.cutij, raw + 72, sizeof s.cutij);
  std::memcpy(s.vcut, raw + 88, sizeof s.vcut);
  std::memcpy(&s.na, raw + 108, 4);
  std::memcpy(&s.nb, raw + 112, 4);
  std::memcpy(&s.ncore, raw + 116, 4);
  std::memcpy(&s.nbasis, raw + 120, 4);
  std::memcpy(&s.nfit, raw + 124, 4);
  std::memcpy(&s.four, raw + 128, 4);
  std::memcpy(&s.restricted, raw + 136, 4);
  std::memcpy(&s.iterations, raw + 144, 4);
  return s;
}

// GUESS: densities of the stored orbitals, then the property report.
void evaluate_guess(const char* theory, const char* print, int mode, const ScfSettings& s) {
  if (mode != 0) run_abort();
  const int nn = s.nbasis * (s.nbasis + 1) / 2;
  scf_density_build(rec::Da, nullptr, rec::Ca, s.nbasis, s.na);
  if (s.na == s.nb && s.restricted != 0) {
    if (run_state.master) vec_rec_axpby(rec::D, rec::Da, nullptr, 0, 0, 0, 2.0, 0.0, nn);
  } else {
    const char* beta = s.restricted != 0 && s.na != s.nb ? rec::Ca : rec::Cb;
    scf_density_build(rec::Db, nullptr, beta, s.nbasis, s.nb);
    if (run_state.master) vec_rec_axpby(rec::D, rec::Da, rec::Db, 0, 0, 0, 1.0, 1.0, nn);
  }
  prop_report_scf_properties(theory, print);
}

// Every theory word that is not a model word.
void evaluate_quantum_chemical(const char* theory, const char* print, int mode, int evaluations) {
  unsigned char raw[kScfDataBytes] = {};
  int fit_direct[2] = {0, 0};
  char scfsave[128] = {};
  if (run_state.master) {
    double field[3];
    rec_read(rec::scf_data, 0, raw, kScfDataBytes);
    rec_read_as(rec::fit, &fit_direct[0], 1);
    rec_read_as(rec::direct, &fit_direct[1], 1);
    rec_read_as(rec::field, field, 3);
    if (vec_max_abs(field, 3) > 0.0)
      std::printf("\n field=%9.6lf,%9.6lf,%9.6lf\n\n", field[0], field[1], field[2]);
    rec_read_as(rec::scfsave, scfsave, sizeof scfsave);
  }
  message(raw, kScfDataBytes, MSG_CHAR, 0, 'b');
  message(fit_direct, 2, MSG_INT, 0, 'b');
  const ScfSettings s = decode_scf_settings(raw);
  const int fit = fit_direct[0];
  const int direct = fit_direct[1];

  if (evaluations == 0) scf_initial_guess();

  const std::string_view word(theory);
  if (is_one_of(word, {"DFT", "TDDFT", "RIDFT", "DFT_N4", "OSDFT", "DFCIS", "LE1DFT", "LEDFT"})) {
    scf_dft_job(theory, print, s.four, mode);
  } else if (word.starts_with("PS_")) {
    job_ps_theory(theory, print, s.four, mode);
  } else if (word == "GUESS") {
    evaluate_guess(theory, print, mode, s);
  } else if (s.four < 2) {
    if (direct == -255) {
      job_empty_evaluation_hook(rec::Ca, rec::Cb, rec::Energy, rec::Dipole, theory, mode, s.na,
                                s.nb);
    } else if (direct == -2047) {
      // The small-system path computes energies only.
      if (mode != 0)
        run_not_available("derivatives of the small-system CI and MP2 path (job_small_system_ci)");
      job_small_system_ci();
    } else if (fit != 0) {
      job_dispatch_ri(theory, mode);
    } else {
      job_dispatch_conventional(theory, mode);
    }
    prop_report_scf_properties(theory, print);
  } else {
    const int n = 2 * s.nbasis;
    const int nc = 2 * s.ncore;
    const int ne = s.na + s.nb - 2 * s.ncore;
    if (fit == 0)
      job_relativistic_conventional(rec::Molecule, rec::Basis, rec::Ca, rec::ea, rec::Gradient,
                                    scfsave, theory, mode, n, nc, ne, s.iterations, s.convergence,
                                    s.cutij);
    else
      job_relativistic_ri(rec::Molecule, rec::Basis, rec::Basis2, rec::Ca, rec::ea, rec::Gradient,
                          scfsave, theory, mode, n, nc, ne, s.nfit, s.iterations, s.convergence,
                          s.cutij, s.vcut);
  }
}

} // namespace

int job_prints_energy_section(const char* theory, const char* print) {
  const ModelTheory* model = find_model_theory(theory);
  return model ? apply_print_rule(model->rule, print) : 1;
}

void job_evaluate(int mode) {
  char theory[kTheoryBytes] = {};
  char print[kPrintBytes] = {};
  int counts[3] = {0, 0, mode};  // atoms, evaluations so far, mode
  if (run_state.master) {
    rec_read_as(rec::theory, theory, kTheoryBytes);
    rec_read_as(rec::Natom, &counts[0], 1);
    rec_read_as(rec::NEval, &counts[1], 1);
    rec_read_as(rec::PRINT, print, kPrintBytes);
  }
  message(theory, kTheoryBytes, MSG_CHAR, 0, 'b');
  message(print, kPrintBytes, MSG_CHAR, 0, 'b');
  message(counts, 3, MSG_INT, 0, 'b');
  theory[kTheoryBytes - 1] = '\0';
  print[kPrintBytes - 1] = '\0';
  const int natom = counts[0];
  int evaluations = counts[1];
  mode = counts[2];

  int print_flag = 1;
  if (const ModelTheory* model = find_model_theory(theory)) {
    model->run(mode, evaluations);
    print_flag = apply_print_rule(model->rule, print);
  } else {
    evaluate_quantum_chemical(theory, print, mode, evaluations);
  }

  opt_confine_restraint(rec::Molecule, rec::Energy, rec::Gradient, rec::Hessian, rec::confine_k,
                        rec::confine_o, rec::confine_h, rec::confine_r, rec::confine_p,
                        rec::confine_L, rec::confine_M, mode, print_flag);
  opt_anchor_restraint(rec::Molecule, rec::Energy, rec::Gradient, rec::Hessian, rec::anchor_k,
                       rec::anchor_o, rec::anchor_h, rec::anchor_N, mode, print_flag);

  if (!run_state.master) return;
  ++evaluations;
  rec_write_as(rec::NEval, &evaluations, 1);
  if (print_flag)
    out_write_energy_group(rec::Energy, mode >= 1 ? rec::Gradient : no_record,
                           mode >= 2 ? rec::Hessian : no_record, rec::Dipole,
                           mode >= 2 ? rec::Polariz : no_record,
                           mode >= 2 ? rec::DipoleX : no_record, no_record, rec::E6, natom, "eng>",
                           -1);
}

} // namespace talvero
