// The `control` group and the task dispatcher: the job settings become
// records of the master's store, and the task word selects the one job of
// the run.
#include "jobs/task_dispatch.hpp"

#include "analysis/analysis_jobs.hpp"
#include "analysis/density/compare_job.hpp"
#include "analysis/density/isogrid_job.hpp"
#include "geometry/paths/chain_task.hpp"
#include "geometry/geometry_jobs.hpp"
#include "geometry/job_services.hpp"
#include "geometry/record_names.hpp"
#include "geometry/coordinates/internal_coordinates.hpp"
#include "geometry/coordinates/unique_structures.hpp"
#include "input/basis_library.hpp"
#include "input/frep_input.hpp"
#include "input/job_input.hpp"
#include "input/job_needs.hpp"
#include "input/matrix_input.hpp"
#include "input/molecule_group.hpp"
#include "input/optimizer_settings.hpp"
#include "input/record_names.hpp"
#include "jobs/control_words.hpp"
#include "jobs/density_fit_response.hpp"
#include "jobs/dft_job.hpp"
#include "jobs/energy_section.hpp"
#include "jobs/field_derivatives.hpp"
#include "jobs/evaluation.hpp"
#include "jobs/field_density_fit.hpp"
#include "jobs/grid_check_wiring.hpp"
#include "jobs/method_bindings.hpp"
#include "jobs/state_theory.hpp"
#include "jobs/finite_difference.hpp"
#include "jobs/path_point_store.hpp"
#include "jobs/pseudospectral.hpp"
#include "jobs/record_names.hpp"
#include "methods/method_table.hpp"
#include "models/model_fit/fit_reference_reader.hpp"
#include "models/model_jobs.hpp"
#include "models/model_fit/fit_services.hpp"
#include "models/model_parameters.hpp"
#include "input/model_files.hpp"
#include "input/restraint_input.hpp"
#include "models/qm_model/qm_run_records.hpp"
#include "models/qm_params/qm_control.hpp"
#include "models/qm_params/qm_valence.hpp"
#include "models/qm_scf/qm_density_reports.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "molecule/record_names.hpp"
#include "numeric/records/bandwidth_test.hpp"
#include "properties/anharmonic.hpp"
#include "properties/developer_checks.hpp"
#include "properties/property_jobs.hpp"
#include "properties/record_names.hpp"
#include "report/result_writers.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/input_relations.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/word_match.hpp"
#include "scf/record_names.hpp"
#include "scf/ks/fractional_scf.hpp"
#include "scf/scf_jobs.hpp"
#include "scf/theory_features.hpp"
#include "selfcheck/scf_derivative_checks.hpp"
#include "selfcheck/grid_two_centre_checks.hpp"
#include "selfcheck/nonlocal_fit_check.hpp"
#include "selfcheck/linear_algebra_benchmarks.hpp"
#include "selfcheck/selfcheck_jobs.hpp"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

namespace talvero {

namespace {

// Master: whether the stored theory word is a density-functional one
// (broadcast).
int theory_is_dft() {
  int dft = 0;
  if (run_state.master) dft = needs_feature(job_stored_theory().c_str(), "DFT") != 0 ? 1 : 0;
  message(&dft, 1, MSG_INT, 0, 'b');
  return dft;
}

constexpr int kMaxStates = 1024;      // room of the `weight` key
constexpr int kStateUnset = INT_MIN;  // `state` not given
constexpr int kMaxWavelengths = 128;  // room of the `wavelength` key
constexpr double kNoWeight = -1.0;    // a state weight not given (weights are >= 0)
constexpr int kPathBytes = 128;       // size of the path records
constexpr double kHartreeWavenumber = 219474.6;  // cm^-1 per hartree

[[noreturn]] void stop() { run_abort(); }

// FMTEST's controls: the fields of the QM model's `scf` options that the
// minimal-basis Fock analysis reads.
int fmtest_scf_controls(mbfx_controls* ctrl) {
  qmctrl_rec options{};
  if (qm_read_scf_options(&options) != 0) return -1;
  for (int k = 0; k < 2; ++k) ctrl->distance[k] = options.distance[k];
  for (int k = 0; k < 5; ++k) ctrl->penalty[k] = options.penalty[k];
  ctrl->print = options.print;
  return 0;
}

void fmtest_task() {
  mbf_fmtest_services qm;
  qm.read_scf_controls = fmtest_scf_controls;
  qm.valence_lmax = qm_copy_valence_lmax;
  qm.valence_electrons = qm_copy_valence_electrons;
  qm.print_pair_blocks = qm_print_pair_blocks;
  mbf_fmtest_task(qm);
}

// Theories with analytic second derivatives when `derivative` is not given.
bool has_analytic_hessian(const method_entry* e, int four) {
  switch (e ? e->hessian : hessian_default::numeric) {
  case hessian_default::analytic: return true;
  case hessian_default::analytic_up_to_scalar: return four == 0 || four == 1;
  case hessian_default::numeric: return false;
  }
  return false;
}

// The word selects the frequency-dependent response of the Kohn-Sham SCF.
bool has_frequency_response(const char* theory) {
  const method_entry* e = method_find(theory);
  return e && e->frequency_response;
}

// Clears what a shorter value left behind of the default after its end, so
// that text records are zero-padded.
template <std::size_t N>
void clear_tail(char (&s)[N]) {
  const std::size_t n = strnlen(s, N - 1);
  std::memset(s + n, 0, N - n);
}

// Writes text into a fixed record of kPathBytes bytes, zero-padded.
void write_path_record(const char* record, const std::string& text) {
  char buffer[kPathBytes] = {};
  std::memcpy(buffer, text.data(), text.size());
  rec_write(record, 0, buffer, kPathBytes);
}

// --- task table ---------------------------------------------------------

using TaskFn = void (*)(const char* task);
struct TaskEntry {
  const char* word;
  bool prefix;  // the word begins with this text (else the whole word)
  TaskFn run;
};

// The occurrence-th molecule group of the input into the record.
int read_input_molecule(const char* record, int occurrence) {
  return inp_read_molecule_records(record, "", "molecule", occurrence, 0);
}

// The molecule group of the file at path into the record.
int read_file_molecule(const char* record, const char* path) {
  return inp_read_molecule_records(record, path, "molecule", 1, 0);
}

// The parametrisation's input services: molecule files, the parameter file
// of group `control` by model code, the reaction group.
int fit_read_molecule_file(const char* path) { return read_file_molecule(rec::Molecule, path); }
void fit_parameter_file(char* name) { rec_read_as(rec::bfname, name, kPathBytes); }
void fit_load_model(int model, const char* file, int echo) {
  switch (model) {
    case 8: inp_read_qmdata(file, rec::qmdata, rec::qmctrl, echo); break;
    case 6: inp_read_dmdata(file, rec::dmdata, echo); break;
    case 5: inp_read_bmdata(file, rec::bmdata, echo); break;
    case 3: inp_read_imdata(file, rec::im_data, rec::mmfrag); break;
    case 2: inp_read_mmdata(file, rec::mmdata, rec::mmfrag); break;
    case 1: inp_read_mm0data(file, rec::mm0data, rec::mmfrag, 0); break;
    default: break;
  }
}
void run_parametrize(int model) {
  qm_fit_set_input_services({.read_molecule = fit_read_molecule_file,
                             .parameter_file = fit_parameter_file,
                             .load_model = fit_load_model,
                             .read_reactions = inp_read_reactions,
                             .print_reaction = inp_print_reaction});
  parametrize(model);
}

// Jobs that read their own input and need none of the job set-up.
constexpr TaskEntry kEarlyTasks[] = {
    {"MPITEST", false, [](const char*) { vec_mpi_bandwidth_test(); }},
    {"MULTIPLY", false, [](const char*) { test_multiply_benchmark(); }},
    {"NDDO_INTEGRAL", false,
     [](const char*) {
       char name[kPathBytes] = {};
       if (run_state.master) fit_parameter_file(name);
       name[kPathBytes - 1] = '\0';
       nddo_integral_task(name);
     }},
    {"QM", false, [](const char*) { run_parametrize(8); }},
    {"DM", false, [](const char*) { run_parametrize(6); }},
    {"BM", false, [](const char*) { run_parametrize(5); }},
    {"MM", false, [](const char*) { run_parametrize(2); }},
    {"MM0", false, [](const char*) { run_parametrize(1); }},
    {"IM", false, [](const char*) { run_parametrize(3); }},
    {"NQ", false, [](const char*) { run_parametrize(-4); }},
    {"ABT", false, [](const char*) { run_parametrize(-5); }},
    {"DMTYPE", false, [](const char*) { dm_type_job(read_file_molecule); }},
    {"MOLBF", false, [](const char*) { mbf_molbf_task(); }},
    {"MOLDF", false, [](const char*) { mbf_moldf_task(); }},
    // The jobs that are the master's alone run inside run_master_only, so that
    // their stops end every process.
    {"UNIQ", false,
     [](const char*) { run_master_only([] { path_uniq_task(read_input_molecule); }); }},
    {"ORIENT", false,
     [](const char*) { run_master_only([] { path_orient_scan(inp_read_frep_parameters); }); }},
};

// The Hessian step, then the analysis; frequencies away from a stationary
// point by the optimiser's gradient test are marked.
void hessian_and_vibrations() {
  hessian_property_derivatives made;
  if (job_finite_difference(1, &made) != 0) return;
  double tolerance[2] = {OPT_DEFAULT_GRADIENT_TOLERANCE, 0.0};
  if (run_state.master && rec_exists(rec::Opt_tolerance)) rec_read_as(rec::Opt_tolerance, tolerance, 2);
  prop_vibrational_analysis(tolerance[0], made);
}

// The Hessian step, then the energy scans along its normal modes.
void hessian_and_anharmonic() {
  const bool ready = job_finite_difference() == 0;
  int evaluations = 0;
  if (run_state.master) rec_read_as(rec::NEval, &evaluations, 1);
  prop_anharmonic_corrections({[] { job_evaluate(0); }, evaluations, ready});
}

// The master sets the first int of a flag record to 1.
void set_flag_record(const char* record) {
  if (!run_state.master) return;
  int one = 1;
  rec_write(record, 0, &one, sizeof one);
}

// The static polarisability alpha = -d2E/dF2 from "Polariz" (the field
// block of the energy's second derivatives, packed), with its eigenvalues.
void print_static_polarizability() {
  double packed[6] = {};
  rec_read_as(rec::Polariz, packed, 6);
  double P[9];
  for (int i = 0, m = 0; i < 3; ++i)
    for (int j = 0; j <= i; ++j, ++m) P[i + 3 * j] = P[j + 3 * i] = -packed[m];
  const char xyz[3] = {'x', 'y', 'z'};
  std::printf("\n Electric Dipole - Electric Dipole:\n");
  for (int a = 0; a < 3; ++a)
    std::printf(" a%cx=%14.8lf a%cy=%14.8lf a%cz=%14.8lf\n", xyz[a], P[a], xyz[a], P[a + 3], xyz[a], P[a + 6]);
  double T[6], V[9], e[3];
  for (int m = 0; m < 6; ++m) T[m] = -packed[m];
  eig_jacobi(T, V, e, 3, 0);
  std::printf(" eigenvalues:\n     %14.8lf     %14.8lf     %14.8lf\n", e[0], e[1], e[2]);
  std::fflush(stdout);
}

// POLARIZABILITY: the frequency-dependent response belongs to the
// density-functional SCF; the QM model gives the static tensor of its
// energy evaluation; other theories would only give their energy.
void polarizability_task() {
  int kind = 0;  // 1 frequency response, 2 static tensor
  if (run_state.master) {
    const std::string theory = job_stored_theory();
    const method_entry* e = method_find(theory);
    kind = e && e->frequency_response ? 1 : e && e->static_polarizability ? 2 : 0;
    if (kind == 0)
      std::printf("\n POLARIZABILITY runs with theory DFT or QM (theory here: %s); the static"
                  " polarisability of other theories comes from task HESSIAN or DIPOLE\n",
                  theory.c_str());
    int nwave = 0;
    if (kind > 0) rec_read_as(rec::nwave, &nwave, 1);
    // The response is solved at the given photon energies only: without one
    // the job would end after its SCF with no tensor.
    if (kind == 1 && nwave <= 0) {
      std::printf("\n POLARIZABILITY of theory %s is the response at the photon energies of"
                  " $control wavelength=, and the input gives none: give wavelength= in nm (0 for"
                  " the static tensor)\n",
                  theory.c_str());
      kind = -1;
    }
    if (kind == 2) {
      std::vector<double> wave(static_cast<std::size_t>(std::max(nwave, 1)), 0.0);
      rec_read_as(rec::wave, wave.data(), static_cast<std::int64_t>(wave.size()));
      if (std::any_of(wave.begin(), wave.end(), [](double w) { return w != 0.0; })) {
        std::printf("\n theory %s gives the static polarizability only: give no wavelength"
                    " other than 0\n",
                    theory.c_str());
        kind = -1;
      }
    }
  }
  message(&kind, 1, MSG_INT, 0, 'b');
  if (kind <= 0) run_stop_all();
  set_flag_record(rec::polariz);
  job_evaluate(0);
  if (kind == 2 && run_state.master) print_static_polarizability();
}

// A task that works on the orbitals or the density of an SCF stops before
// the evaluation when the theory is a model, which has neither (unless the
// task takes that model: `takes`): the master prints the line (the task's
// own text, then the theory), every process stops.
void require_scf_theory(const char* needs, bool (*takes)(const method_entry&) = nullptr) {
  int model = 0;
  if (run_state.master) {
    const std::string theory = job_stored_theory();
    const method_entry* e = method_find(theory);
    model = e && e->route == method_route::model && !(takes && takes(*e)) ? 1 : 0;
    if (model) std::printf("\n %s: theory %s is a model without them\n", needs, theory.c_str());
  }
  message(&model, 1, MSG_INT, 0, 'b');
  if (model) run_stop_all();
}

// The special evaluation modes reach the outside program of SCRIPT as they
// are (its input file carries the mode); the other models have no such
// step.
bool hands_on_the_mode(const method_entry& e) { return e.runner == method_runner::script; }

// FREP has an isodensity surface of its model density.
bool has_model_density(const method_entry& e) { return e.no_electrons; }

constexpr const char* kVxcNeeds =
    "VXC finds the local exchange-correlation potential of an SCF or correlated density from"
    " its orbitals (theory=hf, mp2, rihf, rimp2 ...)";
constexpr const char* kVcNeeds =
    "VC finds the local correlation potential of an SCF or correlated density from its"
    " orbitals (theory=hf, mp2, rihf, rimp2 ...)";
constexpr const char* kMbfNeeds =
    "MBF and MBF2 hand the orbitals of a density-functional SCF to the minimal-basis analysis"
    " (theory=dft, ridft, osdft ...)";

// The fit-metric checks work on the fit basis, which the job input gives
// only when `fit` asks for it. The record is the master's: its answer goes
// to every process, so that all of them stop or go on together.
void require_fit_basis(const char* task) {
  int have = run_state.master ? rec_exists(rec::Basis2.text) : 0;
  message(&have, 1, MSG_INT, 0, 'b');
  if (have) return;
  if (run_state.master)
    std::printf("\n %s needs a fit basis (basis2): give `$control fit=v`\n", task);
  run_stop_all();
}

// Jobs that run after the job input has been read. The prefix entries come
// last, TEST_VINV before the other TEST words.
constexpr TaskEntry kInputTasks[] = {
    {"ENERGY", false, [](const char*) { job_evaluate(0); }},
    {"GUESS", false,
     [](const char*) {
       require_scf_theory("GUESS builds the starting orbitals of an SCF (theory=hf, dft ...)");
       scf_initial_guess();
     }},
    {"FRAGMENT_GUESS", false,
     [](const char*) {
       require_scf_theory("FRAGMENT_GUESS builds the starting orbitals of an SCF from the atoms"
                          " (theory=hf, dft ...)");
       scf_atomic_calculations(0);
       lri_fragment_guess_analysis();
     }},
    {"GRADIENT", false, [](const char*) { job_evaluate(1); }},
    {"OPTIMIZE", false, [](const char*) { opt_optimize_geometry(); }},
    {"HESSIAN", false, [](const char*) { hessian_and_vibrations(); }},
    {"OPTIMIZE+HESSIAN", false,
     [](const char*) {
       // Frequencies belong to a converged geometry only.
       if (opt_optimize_geometry()) hessian_and_vibrations();
     }},
    {"CONICAL", false, [](const char*) { opt_conical_job(); }},
    {"LOOP", false, [](const char*) { opt_loop_job(); }},
    {"ANHARMONIC", false, [](const char*) { hessian_and_anharmonic(); }},
    {"DIPOLE", false, [](const char*) { opt_field_derivatives_job(1, 1); }},
    {"DIPOLE1X", false, [](const char*) { opt_field_derivatives_job(1, 0); }},
    {"DIPOLE1", false, [](const char*) { opt_field_derivatives_job(0, 0); }},
    {"DIPOLE2", false, [](const char*) { opt_field_derivatives_job(0, 1); }},
    {"POLARIZABILITY", false, [](const char*) { polarizability_task(); }},
    {"NMR", false,
     [](const char*) {
       require_scf_theory("NMR computes the shieldings from the orbitals of a closed-shell"
                          " Hartree-Fock or DFT SCF (theory=hf, rihf or dft)");
       set_flag_record(rec::magnetic);
       job_evaluate(0);
     }},
    // The loop announces a parameter of each atom to the evaluation ("ns_i")
    // and differentiates the energy and "ns_v" by it; no theory takes it, so
    // every difference would be zero.
    {"NSS_NUM", false,
     [](const char*) {
       run_not_available("NSS_NUM, the differences of the energy and of the vector \"ns_v\" over"
                         " a parameter of each atom that the task announces in \"ns_i\": no"
                         " theory of this version takes that parameter, so every difference"
                         " would be 0");
     }},
    {"SCAN", false, [](const char*) { path_scan_task(); }},
    {"STRETCH", false, [](const char*) { path_stretch_task(); }},
    {"OPT_N1", false, [](const char*) { opt_function_optimizer(); }},
    {"THERMOSTAT", false, [](const char*) { dyn_thermostat_task(); }},
    {"DYNAMIC", false, [](const char*) { opt_dynamic_job(); }},
    {"WALK", false, [](const char*) { dyn_walk_task(); }},
    {"DYNAMICN2", false, [](const char*) { opt_dynamic_n2_job(); }},
    {"DYNAMIC1P", false, [](const char*) { opt_dynamic_parallel_job(); }},
    {"MM0DIMER", false, [](const char*) { mm0_dimer_task(); }},
    {"SADDLE", false, [](const char*) { path_saddle_task(); }},
    {"IRC", false, [](const char*) { opt_irc_job(); }},
    {"IRC4", false, [](const char*) { opt_irc4_job(); }},
    {"EXTREMAL", false, [](const char*) { opt_extremal_job(); }},
    {"EXTREMAL2", false, [](const char*) { opt_extremal2_job(); }},
    {"CHAIN", false, [](const char*) { mol_chain_task(); }},
    // The master's alone (inside run_master_only, as UNIQ and ORIENT).
    {"PATH0", false, [](const char*) { run_master_only(path_prepare); }},
    {"PATH", false, [](const char*) { path_optimize(); }},
    {"PATHR", false, [](const char*) { path_mep_task(); }},
    {"PATHX", false, [](const char*) { path_mep_cartesian_task(); }},
    {"TRANSIT", false, [](const char*) { path_transit_task(); }},
    {"PRESS", false, [](const char*) { path_press_task(); }},
    {"FORCECONST", false, [](const char*) { opt_forceconst_job(); }},
    {"POTENTIAL", false,
     [](const char*) {
       prop_potential_task([] { job_evaluate(0); }, job_evaluation_places_point_charges() != 0);
     }},
    {"ETEST", false, [](const char*) { job_evaluate(-255); }},
    {"CHECK_DERIVATIVES", false,
     [](const char*) {
       require_scf_theory("CHECK_DERIVATIVES checks the derivative matrices of the SCF densities");
       job_evaluate(0);
       scf_derivative_checks_run(theory_is_dft());
     }},
    {"VC", false,
     [](const char*) {
       require_scf_theory(kVcNeeds, hands_on_the_mode);
       job_evaluate(-5);
     }},
    {"VXC", false,
     [](const char*) {
       require_scf_theory(kVxcNeeds, hands_on_the_mode);
       job_evaluate(-4);
       job_vxc_hook();
     }},
    {"MBF", false,
     [](const char*) {
       require_scf_theory(kMbfNeeds, hands_on_the_mode);
       job_evaluate(-1);
     }},
    {"MBF2", false,
     [](const char*) {
       require_scf_theory(kMbfNeeds, hands_on_the_mode);
       job_evaluate(-2);
     }},
    {"D1FIT", false, [](const char*) { scf_field_density_fit_job(); }},
    {"FUNCTIONAL", false, [](const char*) { scf_density_fit_response_job(); }},
    {"ISOGRID", false,
     [](const char*) {
       require_scf_theory("ISOGRID spreads points over an isodensity surface of the density of"
                          " SCF orbitals (theory=hf, dft ...; theory=frep over that of its model)",
                          has_model_density);
       job_evaluate(0);
       prop_isogrid_task();
     }},
    {"STERIC", false, [](const char*) { path_steric_task(); }},
    {"DIMER", false, [](const char*) { opt_dimer_job(); }},
    {"COMPARE", false,
     [](const char*) {
       run_master_only([] {
         const int first = inp_read_matrix_pair(rec::Da_0, rec::Db_0, "matrix", "da", "db", "n");
         const int second = inp_read_matrix_pair(rec::Da_1, rec::Db_1, "matrix1", "da", "db", "n");
         if (first == 0 || second == 0) {
           std::printf("\n COMPARE needs the densities of both states ($matrix and $matrix1)\n");
           run_abort();
         }
       });
       prop_compare_densities(rec::Molecule, rec::Basis, rec::Da_0, rec::Db_0, rec::Da_1, rec::Db_1,
                              nullptr);
     }},
    {"FMTEST", false, [](const char*) { fmtest_task(); }},
    {"NUMERIC", false,
     [](const char*) {
       require_scf_theory("NUMERIC needs the occupied orbitals of an SCF (records Basis, Ca, Na)");
       job_evaluate(0);
       prop_numeric_orbitals_task();
     }},
    {"RITEST", false, [](const char*) { ri_test_diagonal_errors(); }},
    {"RIOPT", false, [](const char*) { ri_opt_task(); }},
    {"TEST_V", false,
     [](const char* task) {
       require_fit_basis(task);
       test_v_metric_cg(rec::Molecule, rec::Basis2);
     }},
    {"TEST_VINV", true,
     [](const char* task) {
       require_fit_basis(task);
       // The order follows the prefix; none gives 0.
       const int n = static_cast<int>(std::strtol(task + 9, nullptr, 10));
       test_vinv_metric_inverse(rec::Molecule, rec::Basis2, n);
     }},
    {"TEST", true, [](const char* task) { test_task_word_run(task); }},
};

template <std::size_t N>
const TaskEntry* find_task(const TaskEntry (&table)[N], const char* task) {
  const std::string_view word(task);
  for (const TaskEntry& e : table) {
    if (e.prefix ? word.starts_with(e.word) : word == e.word) return &e;
  }
  return nullptr;
}

// Adds the words of a task table to the message lines, joined by ", " and
// wrapped within 78 columns; a prefix entry shows as "WORD...".
template <std::size_t N>
void add_task_words(std::string& text, std::string& line, const TaskEntry (&table)[N]) {
  for (const TaskEntry& e : table) {
    const std::string item = std::string(e.word) + (e.prefix ? "..." : "");
    if (line.size() + 3 + item.size() > 78) {  // room for the comma
      text += line + ",\n";
      line = "  " + item;
    } else {
      line += (line.back() == ':' ? " " : ", ") + item;
    }
  }
}

// Names chemists use for jobs whose task word differs, as typed in upper
// case (the reader's form), with the word that runs them.
struct common_task_name {
  std::string_view name;
  std::string_view word;
};
constexpr common_task_name kCommonTaskNames[] = {
    {"OPT", "optimize"},          {"OPTIMIZATION", "optimize"},  {"OPTIMISATION", "optimize"},
    {"GEOMETRY", "optimize"},     {"OPT+FREQ", "optimize+hessian"},
    {"FREQ", "hessian"},          {"FREQUENCY", "hessian"},      {"FREQUENCIES", "hessian"},
    {"VIBRATIONS", "hessian"},    {"SP", "energy"},              {"SINGLE_POINT", "energy"},
    {"SINGLEPOINT", "energy"},    {"FORCE", "gradient"},         {"FORCES", "gradient"},
    {"TS", "saddle"}};

template <std::size_t N>
void add_whole_words(std::vector<std::string>& words, const TaskEntry (&table)[N]) {
  for (const TaskEntry& e : table)
    if (!e.prefix) words.emplace_back(e.word);
}

// Master: the unknown word, what it most likely means and the task words
// there are.
void print_unknown_task(const char* task) {
  std::printf("\n unknown task '%s'\n", task);
  const std::string_view typed(task);
  std::string_view common;
  for (const common_task_name& c : kCommonTaskNames)
    if (typed == c.name) common = c.word;
  std::vector<std::string> words;
  add_whole_words(words, kEarlyTasks);
  add_whole_words(words, kInputTasks);
  if (!common.empty()) {
    std::printf(" %s is task=%s\n", task, std::string(common).c_str());
  } else if (const std::string near = closest_word(typed, words); !near.empty()) {
    std::printf(" did you mean task=%s?\n", word_lower(near).c_str());
  } else if (method_find(typed) != nullptr) {
    std::printf(" %s is a theory word: theory=%s, with a task such as task=energy or"
                " task=optimize\n",
                task, word_lower(typed).c_str());
  }
  std::string text, line = " `$control task=` takes one of the task words:";
  add_task_words(text, line, kEarlyTasks);
  add_task_words(text, line, kInputTasks);
  std::printf("%s%s\n", text.c_str(), line.c_str());
}

// A job whose geometry optimisations reached their step limit, or whose
// path or saddle search stopped before converging (it has said so), has no
// converged result: it ends with status 1, its last geometries and energies
// left in the report.
void stop_after_unconverged_optimizations() {
  const int unconverged = opt_unconverged_optimizations();
  int searches = opt_unconverged_searches();
  message(&searches, 1, MSG_INT, 0, 'b');
  if (unconverged == 0 && searches == 0) return;
  if (run_state.master && unconverged > 0) {
    int steps = 0;
    rec_read_as(rec::Opt_MaxSteps, &steps, 1);
    if (unconverged == 1)
      std::printf("\n the geometry optimisation is not converged: its last geometry and energy"
                  " stand above\n (mol> and eng> lines); raise `$optimize steps=` (now %d) or"
                  " start again from there\n", steps);
    else
      std::printf("\n %d geometry optimisations of this job are not converged: their last"
                  " geometries and\n energies stand above (mol> and eng> lines); raise"
                  " `$optimize steps=` (now %d)\n", unconverged, steps);
  }
  run_stop_all();
}

// Speeds of light above this leave the relativistic terms below the
// rounding of the energies (the non-relativistic limit); below 1 au the
// rest energy 2c^2 falls under the binding energies of the electrons.
constexpr double kMaxLightSpeed = 1e20;
constexpr double kMinLightSpeed = 1.0;

constexpr InpKeySpec kControlKeys[] = {
    inp_text("task", 64).def("`gradient`").means(
        "the job ([methods.md](methods.md) task table, guide.md); write `task=energy` for an"
        " energy. An unknown word stops before any job input is read"),
    inp_text("theory", 64).def("`dft`").means(
        "the method ([methods.md](methods.md) theory table, [not-yet.md](not-yet.md)); an unknown"
        " word stops with the lists of words, and says `theory=hf` for RHF/UHF/ROHF/SCF and"
        " `theory=dft` or `ridft` for a functional name"),
    inp_text("a137", 64)
        .word_list("OLD|NEW")
        .or_number(inp_span(kMinLightSpeed, kMaxLightSpeed))
        .refusal_line(" ? %s\n")
        .def("`old`")
        .unit("atomic units")
        .means("the speed of light: `old` 137.0359895, `new` 137.035999173, or a number (a large"
               " one, up to 1e20, gives the non-relativistic limit)"),
    inp_int("four").in(inp_span(0, 4)).def("0").means(
        "the Hamiltonian: 0 non-relativistic, 1 scalar-relativistic, 2 and above Dirac-Coulomb"
        " (3 four-component spinors, 4 the `four=2` SCF and then the four-component test cycle)"),
    inp_int("state", 2)
        .in(inp_span(0, 1023))
        .in(inp_span(0, 1024))
        .or_(inp_only(-1), "the theory's")
        .def("`0,1`; `1,6` for the excited-state theories")
        .means("`S,K`: the selected state S and the number of states K. The excited-state theories"
               " (CIS, TDDFT, DFCIS, CISPT2, ...) solve K excited states, numbered from 1 (K is"
               " raised to S+1 when it is not larger than S; CIS, TDDFT and the other theories that"
               " select state 1 by default take an explicit S = 0 as 1, with a note), and state S"
               " is the result (the energy of `eng>`, and of a gradient job: `task=gradient"
               " state=1`). CASSCF, MCSCF and CI(n) count from the ground state 0 (as do R_CIS2,"
               " R_CIS3 and R_CIS3_N8 over the reference and its single excitations, 0 the"
               " lowest): `state=1,2` is the first excited state of two; CAS-SCF optimises the"
               " selected state alone unless `weight` averages the states"),
    inp_real("weight", kMaxStates)
        .in(inp_from(0))
        .def("the selected state alone")
        .means("weights of the K states of an average, at least one positive; scaled to sum 1."
               " Only the first K are used, and a note names the rest: `state=0,2 weight=1,1,5`"
               " averages states 0 and 1 equally; the states past fewer weights take weight 0,"
               " which a note names: `state=0,3 weight=1,1` averages states 0 and 1"),
    inp_text("nucleus", 64)
        .def("the model the library asks for (its `nuc =` line, `new` with a `kinetic` group),"
             " else point nuclei with `four=0` and `finite` with `four` 1 and above")
        .means("the nuclear model, with every `four`: `finite` Gaussian nuclei of the first"
               " mass-number table, `new` of the second (they differ for Nd, Dy, Ho and Er), any"
               " other word point nuclei (water HF/STO-3G: Gaussian nuclei raise the energy by"
               " 8.3e-6 hartree with `four=0` and with `four=1`)"),
    inp_text("basis", kPathBytes).def("-").means(
        "the basis library file (`data/basis/`, any letter case), or a path (starting `.`, `/` or"
        " `~`); see guide.md, Basis sets"),
    inp_text("derivative", 64)
        .word_list("ANALYTIC|NUMERIC")
        .refusal_line(" %s?\n")
        .def("the theory's ([methods.md](methods.md) task table)")
        .means("how task HESSIAN takes second derivatives; `numeric` differentiates analytic"
               " gradients (group `d2edr2`)"),
    inp_real("field", 3)
        .in(inp_span(-1, 1))
        .def("0, 0, 0")
        .unit("atomic units")
        .means("an external electric field F, x, y, z (1 au is 5.1e11 V/m, the field that binds"
               " the electrons; the DIPOLE tasks take the size of x as their field step), which"
               " enters the energy as mu.F: E = E0 + mu.F - F.alpha.F/2 + ..., so F is minus the"
               " physical field (water HF/6-31G with `field=0,0,0.001`: E - E0 = -1.0373e-3"
               " hartree for mu_z = -1.0351 au, and mu_z becomes -1.0395 au); a theory whose"
               " energy takes none (guide.md, DIPOLE tasks) stops before its first evaluation"
               " when it is not zero"),
    inp_real("wavelength", kMaxWavelengths)
        .in(inp_span(1, 1e12))
        .or_(inp_at_most(0), "0 the static one; below 0 ends the list")
        .def("-")
        .unit("nm")
        .means("wavelengths of the dynamic polarisabilities of task POLARIZABILITY, up to the first"
               " negative one; 0 the static one (theory DFT needs at least one)"),
    inp_text("fit", 64).def("`v` for the fitting theories, else none").means(
        "`0`: no fit basis; any letter reads the fit basis of the library (`$basis2`): `v` with"
        " the fit functions normalised in the Coulomb metric, `s` in the overlap metric (only the"
        " first letter is read). The words beginning RI always fit (`v`); the other words that"
        " fit (DFT, TDDFT, OSDFT, DFCIS, LEDFT, LE1DFT and the local-exchange words) stop with"
        " `fit=0` before their SCF, saying so (`dft_n4` is Kohn-Sham DFT without a fit basis);"
        " tasks GUESS and FRAGMENT_GUESS, which run no SCF, take `fit=0` with them"),
    inp_text("save", kPathBytes).def("-").means(
        "`scf:natural`: the files the SCF orbitals and the natural orbitals are saved to (and"
        " `$guess read=1` reads)"),
    inp_text("print", kPathBytes).def("-").means(
        "report options joined by `+` (on) and `-` (off); [below](#print-options)"),
};

constexpr InpKeySpec kD2edr2Keys[] = {
    inp_real("length")
        .in(inp_span(1e-5, 0.1))
        .def("0.001")
        .unit("bohr")
        .means("the displacement; with an SCF at least 100 times its convergence threshold (the"
               " gradients' precision)"),
    inp_int("displace").in(inp_span(0, 2)).def("2").means(
        "points per coordinate: 1 forward differences, 2 central differences of gradients (0: the"
        " analytic second derivatives)"),
    inp_int("steps", 3)
        .in(inp_from(-1))
        .in(inp_from(0))
        .or_(inp_only(-1), "all")
        .nonzero_on()
        .def("0, -1, 0")
        .means("the first and last of the 3N x `displace` displacements (to split or resume a job;"
               " first -1: the results of every step from the groups `energy000`, `energy001`, ... of"
               " the input), and nonzero to evaluate the reference geometry again"),
};

} // namespace

const InpGroupTable inp_table_control =
    inp_group_table("control", "control", "every job", kControlKeys);
const InpGroupTable inp_table_d2edr2 = inp_group_table(
    "d2edr2", "d2edr2", "the numeric Hessian (`$control derivative=numeric`, and the default of the"
    " theories without analytic second derivatives)", kD2edr2Keys);

void inp_read_control() {
  if (!run_state.master) return;

  char task[64] = "gradient";
  char theory[64] = "dft";
  char a137_text[64] = "old";
  char nucleus[64] = {};
  char derivative[64] = {};
  char fit_text[64] = {};  // only the first character is used
  char basis[kPathBytes] = {};
  char save[kPathBytes] = {};
  char print[kPathBytes] = {};
  int four = 0;
  // The selected state starts unset, so that an explicit 0 is told apart.
  int state[2] = {kStateUnset, -1};
  std::vector<double> weight(kMaxStates, kNoWeight);
  double field[3] = {0.0, 0.0, 0.0};
  std::vector<double> wavelength(kMaxWavelengths, -1.0);

  if (inp_read_group(stdin, inp_table_control,
                     {{"task", task},
                      {"theory", theory},
                      {"a137", a137_text},
                      {"four", &four},
                      {"state", state},
                      {"weight", weight.data()},
                      {"nucleus", nucleus},
                      {"basis", basis},
                      {"derivative", derivative},
                      {"field", field},
                      {"wavelength", wavelength.data()},
                      {"fit", fit_text},
                      {"save", save},
                      {"print", print}}) != 0)
    stop();

  // Speed of light.
  inp_to_upper(a137_text);
  double c137 = 0.0;
  if (std::strcmp(a137_text, "OLD") == 0) {
    c137 = 137.0359895;
  } else if (std::strcmp(a137_text, "NEW") == 0) {
    c137 = 137.035999173;
  } else {
    // The table has taken the text as a number of its range.
    c137 = std::strtod(a137_text, nullptr);
  }
  rec_write_as(rec::a137, &c137, 1);

  for (char* s : {task, theory, nucleus, fit_text, derivative, print}) inp_to_upper(s);
  clear_tail(task);
  clear_tail(theory);
  clear_tail(print);
  if (!job_print_options_joined(print)) stop();
  job_warn_print_options(print, task);
  const method_entry* method = method_find(theory);

  // States: excited-state theories select state 1 of 6 by default; an
  // explicit state 0 (the ground state) is state 1 too, with a note.
  const bool state_given = state[0] != kStateUnset;
  int selected = state_given ? state[0] : 0;
  int nstates = state[1];
  if (method && method->excited_states) {
    if (selected == 0 && state_given)
      std::printf("\n note: $control state=0: theory %s computes excited states and selects"
                  " state 1, the lowest of them (state 0 would be the ground state)\n",
                  theory);
    if (selected == 0) selected = 1;
    if (nstates == -1) nstates = 6;
    if (nstates <= selected) nstates = selected + 1;
  } else if (nstates == -1) {
    nstates = 1;
  }
  if (nstates < 1 || nstates > kMaxStates) {
    std::printf("\n number of states %d out of range (1 to %d)\n", nstates, kMaxStates);
    std::printf(" `$control state=` gives the selected state (0 the lowest) and the number of"
                " states, 1 to %d\n", kMaxStates);
    stop();
  }

  // The relations of the states asked for.
  InpJob states;
  states.states = nstates;
  if (!inp_note_job(states)) stop();

  // The weights of the states averaged are the first ones; those past them
  // are not used, which the run says.
  int given = 0;
  for (int i = 0; i < kMaxStates; ++i)
    if (weight[i] != kNoWeight) given = i + 1;
  if (given > nstates)
    std::printf("\n note: $control weight: %d weights given for %d state%s (state=%d,%d): the"
                " weights past the first %d are not used\n",
                given, nstates, nstates == 1 ? "" : "s", selected, nstates, nstates);
  // The states past the weights given take weight 0, which leaves them out
  // of the average.
  if (given > 0 && given < nstates)
    std::printf("\n note: $control weight: %d weight%s given for %d states (state=%d,%d): state%s"
                " %d%s%s take%s weight 0 and stay%s out of the average\n",
                given, given == 1 ? "" : "s", nstates, selected, nstates,
                nstates - given == 1 ? "" : "s", given, nstates - given == 1 ? "" : " to ",
                nstates - given == 1 ? "" : std::to_string(nstates - 1).c_str(),
                nstates - given == 1 ? "s" : "", nstates - given == 1 ? "s" : "");

  // Weights normalised to sum 1; without any, the selected state alone.
  bool weighted = false;
  double sum = 0.0;
  for (int i = 0; i < nstates; ++i) {
    weighted = weighted || weight[i] != kNoWeight;
    if (weight[i] != kNoWeight) sum += weight[i];
  }
  for (double& w : weight)
    if (w == kNoWeight) w = 0.0;
  if (weighted && !(sum > 0.0 && std::isfinite(sum))) {
    std::printf("\n $control weight: the weights of states 0 to %d sum to %g?\n", nstates - 1,
                sum);
    std::printf(" `weight` gives one weight of 0 or more per state averaged, at least one of"
                " them\n positive (they are scaled to sum 1)\n");
    stop();
  }
  if (sum != 0.0) {
    for (int i = 0; i < nstates; ++i) weight[i] /= sum;
  } else {
    if (selected < 0 || selected >= kMaxStates) {
      std::printf("\n selected state %d out of range (0 to %d)\n", selected, kMaxStates - 1);
      stop();
    }
    weight[selected] = 1.0;
  }

  int nuc = -1;
  if (nucleus[0] != '\0') {
    const std::string_view model(nucleus);
    nuc = model == "FINITE" ? 1 : model == "NEW" ? 2 : 0;
  }
  const int dual = needs_feature(theory, "DUAL");

  // Density-fitting code: the letter given, '0' for none, else 'V' for the
  // theories that fit; RI theories always fit.
  int fit = 0;
  if (fit_text[0] != '\0')
    fit = fit_text[0] == '0' ? 0 : static_cast<unsigned char>(fit_text[0]);
  else
    fit = needs_feature(theory, "FIT") ? 'V' : 0;
  if (method_needs(theory) & method_need::always_fitted) fit = 'V';
  rec_write_as(rec::fit, &fit, 1);

  // Second derivatives.
  bool numeric = false;
  if (std::strcmp(derivative, "ANALYTIC") == 0) {
    numeric = false;
  } else if (std::strcmp(derivative, "NUMERIC") == 0) {
    numeric = true;
  } else {
    numeric = !has_analytic_hessian(method, four);
  }
  int num_nd = 0;
  double num_dx = 0.001;
  int num_kd[3] = {0, -1, 0};
  if (numeric) {
    num_nd = 2;
    if (inp_read_group(stdin, inp_table_d2edr2,
                       {{"length", &num_dx}, {"displace", &num_nd}, {"steps", num_kd}}) != 0)
      stop();
  }

  const int state_record[3] = {selected, selected, nstates};
  rec_write_as(rec::task, task, sizeof task);
  rec_write_as(rec::theory, theory, sizeof theory);
  rec_write_as(rec::state, state_record, 3);
  rec_write_as(rec::weight, weight.data(), static_cast<std::int64_t>(nstates));
  rec_write_as(rec::four, &four, 1);
  rec_write_as(rec::nuc, &nuc, 1);
  rec_write_as(rec::dual, &dual, 1);
  rec_write_as(rec::field, field, 3);
  rec_write_as(rec::num_nd, &num_nd, 1);
  rec_write_as(rec::num_dx, &num_dx, 1);
  rec_write_as(rec::num_kd, num_kd, 3);

  // Wavelengths (nm) up to the first negative one become photon energies.
  std::vector<double> wave;
  for (int i = 0; i < kMaxWavelengths && wavelength[i] >= 0.0; ++i)
    wave.push_back(wavelength[i] > 0.0 ? 1e7 / (wavelength[i] * kHartreeWavenumber) : 0.0);
  const int nwave = static_cast<int>(wave.size());
  if (nwave > 0) {
    std::printf("\n");
    for (double e : wave)
      if (e != 0.0)
        std::printf(" wavelength=%10.5lf nm : energy=%10.8lf au\n", 1e7 / (kHartreeWavenumber * e),
                    e);
  }
  if (wave.empty()) wave.push_back(0.0);
  rec_write_as(rec::nwave, &nwave, 1);
  rec_write_as(rec::wave, wave.data(), static_cast<std::int64_t>(wave.size()));

  const int polariz[2] = {0, has_frequency_response(theory) && four == 0 && nwave > 0 ? 1 : 0};
  const int zero = 0;
  rec_write_as(rec::polariz, polariz, 2);
  rec_write_as(rec::PRINT, print, sizeof print);
  rec_write_as(rec::NEval, &zero, 1);
  rec_write_as(rec::grid, &zero, 1);
  rec_write_as(rec::magnetic, &zero, 1);
  // Kept from here on: the dispatchers of methods on a Hartree-Fock
  // reference overwrite it.
  const int plain_scf = -1;
  rec_write_as(rec::summary_density, &plain_scf, 1);
  // Made here with the summary record, below the records of the
  // evaluations; the dispatchers rewrite it in place.
  const int no_reference = 0;
  rec_write_as(rec::reference_done, &no_reference, 1);

  // Save names "scf:natural"; both fit, as parts of a 128-byte value.
  const std::string save_text(save);
  const std::size_t colon = save_text.find(':');
  write_path_record(rec::scfsave, save_text.substr(0, colon));
  write_path_record(rec::nosave, colon == std::string::npos ? "" : save_text.substr(colon + 1));
  // The files are written after the SCF: one that cannot be is refused now
  // (the file itself is left as it is: it may hold the guess to read).
  for (const std::string& path :
       {save_text.substr(0, colon), colon == std::string::npos ? "" : save_text.substr(colon + 1)}) {
    const std::string fault = qm_save_target_fault(path.c_str());
    if (fault.empty()) continue;
    std::printf("\n cannot write orbital file %s\n %s: `$control save=` names the files the"
                " orbitals are saved to\n", path.c_str(), fault.c_str());
    stop();
  }

  bool found = true;
  const std::string library = inp_basis_library_path(basis, &found);
  if (!found || !inp_library_file_usable(library)) stop();
  if (library.size() >= static_cast<std::size_t>(kPathBytes)) {
    std::printf("\n basis library path too long (%zu characters, at most %d): %s\n",
                library.size(), kPathBytes - 1, library.c_str());
    stop();
  }
  write_path_record(rec::bfname, library);
}

int job_run_early_task(const char* task) {
  const TaskEntry* e = find_task(kEarlyTasks, task);
  if (!e) return 0;
  e->run(task);
  return 1;
}

int job_is_input_task(const char* task) { return find_task(kInputTasks, task) != nullptr; }

int job_is_task_word(const char* task) {
  return find_task(kEarlyTasks, task) != nullptr || find_task(kInputTasks, task) != nullptr;
}

int job_run_input_task(const char* task) {
  const TaskEntry* e = find_task(kInputTasks, task);
  if (!e) return 0;
  e->run(task);
  return 1;
}

namespace {

// Master: the states whose energies, gradients and state-pair vectors the
// evaluation gives: those the theory averages ("state": selected pair, then
// their number) when its entry gives state pairs, else none.
int evaluation_state_count() {
  const method_entry* e = rec_exists(rec::theory) ? method_find(job_stored_theory()) : nullptr;
  if (e == nullptr || !e->state_pairs) return 0;
  if (!rec_exists(rec::state)) return 1;
  int state[3] = {0, 0, 1};
  rec_read_as(rec::state, state, 3);
  return std::max(state[2], 1);
}

// The evaluations of the geometry jobs. Second derivatives (an optimisation
// or path step with exact Hessians) of a theory without analytic ones come
// from differences of its analytic gradients, as the HESSIAN task takes them
// (`derivative` numeric, the default of such a theory); the energy,
// gradient and Hessian of the geometry are left as an evaluation leaves
// them. The reference evaluation of those differences adapts the grid only
// when the job asks for it ("grid_adapt"), as any other evaluation of the
// job would: energies and gradients of successive steps then belong to one
// grid between the job's grid changes.
void geometry_evaluate(int mode) {
  int numeric = 0, adapt = 1, partial = 0;
  if (mode == 2 && run_state.master) {
    if (rec_exists(rec::grid_adapt)) rec_read_as(rec::grid_adapt, &adapt, 1);
    const method_entry* e = method_find(job_stored_theory());
    int nd = 0;
    rec_read_as(rec::num_nd, &nd, 1);
    numeric = nd > 0 && !(e && (e->derivatives & method_derivative::hessian)) ? 1 : 0;
    // The steps of $d2edr2 (first, last or -1 for all): a part of them
    // leaves the Hessian unmade, which the settings tell before any step.
    int natom = 0, kd[3] = {0, -1, 0};
    rec_read_as(rec::Natom, &natom, 1);
    rec_read_as(rec::num_kd, kd, 3);
    const int total = 3 * natom * nd;
    partial = numeric && (kd[0] > 0 || (kd[1] != -1 && kd[1] < total)) ? 1 : 0;
  }
  int flags[2] = {numeric, partial};
  message(flags, 2, MSG_INT, 0, 'b');
  numeric = flags[0];
  const auto stop_partial = [] {
    if (run_state.master)
      std::printf("\n the Hessian of a geometry step takes every displacement: give no steps in"
                  " $d2edr2\n");
    run_stop_all();
  };
  if (flags[1]) stop_partial();
  if (!numeric) return job_evaluate(mode);
  // A Hessian read from the input served the first step only (the optimiser
  // takes it itself): every later one is made again.
  if (run_state.master && rec_exists(rec::haveE)) {
    int have[3] = {0, 0, 0};
    rec_read_as(rec::haveE, have, 3);
    have[2] = 0;
    rec_write_as(rec::haveE, have, 3);
  }
  if (job_finite_difference(adapt) == 0) return;
  stop_partial();
}

} // namespace

void job_run_task() {
  // The geometry jobs reach the evaluation and the result section this way.
  opt_set_job_services({.evaluate = geometry_evaluate,
                        .write_energy_group = out_write_energy_group,
                        .state_count = evaluation_state_count,
                        .point_records = path_point_records});
  // The developer checks of the post-SCF report's print options.
  prop_set_developer_checks({.grid_two_centre = test_v6_grid_two_centre,
                             .nonlocal_fit = test_df6_nonlocal_fit_check,
                             .grid_potential = job_grid_potential_check});
  // The BF basis as the start of the fractional-occupation SCF's analysis mode.
  scf_set_start_orbitals(mbf_scf_start_orbitals);
  // The model Hessian of the MM0 variant -2, for every task that reaches it.
  job_install_model_services();
  // The coordinates fixed in a parametrisation's reference files.
  qm_fit_set_ic_services({.evaluate = ic_evaluate, .bmatrix_multiply = ic_bmatrix_multiply});
  // A read of a record that the set-up leaves unwritten names what it holds.
  rec_set_missing_note(inp_record_note);
  // The step-limit check at the end counts the optimisations of this run only.
  opt_clear_unconverged_optimizations();
  run_master_alone();
  inp_read_control();
  inp_report_unknown_groups();
  if (run_state.master) {
    if (const int line = inp_lone_dollar_line(stdin)) {
      std::printf("\n input line %d: a '$' with no group name after it?\n groups open with"
                  " $name (no blank after '$') and close with $end\n", line);
      run_abort();
    }
  }
  run_master_done();
  char task[64] = {};
  if (run_state.master) rec_read_as(rec::task, task, sizeof task);
  message(task, sizeof task, MSG_CHAR, 0, 'b');
  task[sizeof task - 1] = '\0';

  if (job_run_early_task(task)) {
    inp_report_unread_groups();
    return;
  }
  // An unknown word is reported before any job input is read.
  if (!job_is_input_task(task)) {
    if (run_state.master) print_unknown_task(task);
    run_stop_all();
  }
  // A theory word that no route takes stops before the job input is read.
  int theory_known = 1;
  if (run_state.master) {
    const std::string theory = job_stored_theory();
    theory_known = job_theory_word_known(theory);
    if (!theory_known) job_print_unknown_theory(theory.c_str());
  }
  message(&theory_known, 1, MSG_INT, 0, 'b');
  if (!theory_known) run_stop_all();
  // A state that the theory does not compute stops before the job input too.
  job_refuse_state_not_taken();
  inp_read_job_input();
  job_run_input_task(task);
  stop_after_unconverged_optimizations();
}

} // namespace talvero
