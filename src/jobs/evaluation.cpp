// The evaluation routine: routes the theory word to its method driver and
// does the work common to every method (starting guess, restraint terms,
// evaluation counter and the "$Energy" section).
#include "jobs/evaluation.hpp"

#include "jobs/control_words.hpp"
#include "input/record_names.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "properties/record_names.hpp"
#include "report/record_names.hpp"
#include "scf/record_names.hpp"
#include "scf/theory_features.hpp"

#include "geometry/optimize/restraints.hpp"
#include "jobs/correlated_dispatch.hpp"
#include "jobs/dft_job.hpp"
#include "jobs/energy_section.hpp"
#include "jobs/field_theory.hpp"
#include "jobs/method_bindings.hpp"
#include "jobs/pseudospectral.hpp"
#include "jobs/relativistic_paths.hpp"
#include "jobs/small_system_ci.hpp"
#include "integrals/one_electron/one_electron_driver.hpp"
#include "methods/method_table.hpp"
#include "molecule/molecule_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/records/record_vector_ops.hpp"
#include "properties/property_jobs.hpp"
#include "runtime/input_reader.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/scf_jobs.hpp"
#include "scf/scf_data.hpp"
#include "scf/steps/scf_step_algebra.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

namespace {

constexpr int kTheoryBytes = 64;
constexpr int kEvalPrintBytes = 128;
constexpr int kScfDataBytes = 184;

int apply_print_rule(energy_print rule, const char* print) {
  switch (rule) {
  case energy_print::on: return inp_has_option(print, "ENERGY") == 1;
  case energy_print::not_off: return inp_has_option(print, "ENERGY") != -1;
  case energy_print::always: return 1;
  case energy_print::never: return 0;
  }
  return 0;
}

// The model entry of the word, or null.
const method_entry* find_model_theory(const char* theory) {
  const method_entry* e = method_find(theory);
  return e && e->route == method_route::model ? e : nullptr;
}

// The fields of the SCF settings record that the routing uses.
struct ScfSettings {
  double convergence[2];
  double cutij[2];
  double vcut[2];
  int na, nb, ncore, nbasis, nfit, four, restricted, iterations, invert;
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
  std::memcpy(&s.invert, raw + 168, 4);
  return s;
}

// GUESS: densities of the stored orbitals, then the property report.
void evaluate_guess(const char* theory, const char* print, derivative_order order,
                    const ScfSettings& s) {
  if (order != derivative_order::energy) {
    if (run_state.master)
      std::printf("\n theory %s gives the densities and properties of the stored orbitals"
                  " (task=energy and the property tasks); it has no energy to differentiate\n",
                  theory);
    run_stop_all();
  }
  // The analyses of the report read the overlap and the moment matrices of
  // the basis, which no SCF has written here (the set-up only sizes "S").
  if (s.four < 2) {
    double enuc = 0.0, nuclear_moments[9];
    int1e_stv_driver(rec::Molecule, no_record, rec::Basis, rec::S, no_record, no_record,
                     s.cutij[0], rec::Sxyz, no_record, no_record, no_record, no_record, &enuc,
                     nullptr, nuclear_moments, s.four != 0 ? 1 : 0);
  }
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

// The path the Hamiltonian and integral settings choose for a
// wave-function word: the four-component paths, the empty evaluation, the
// small-system path, or the density-fitted or conventional dispatcher.
enum class WaveFunctionPath { two_spinor, empty, small_system, fitted, conventional };

WaveFunctionPath wave_function_path(int four, int fit, int direct) {
  if (four >= 2) return WaveFunctionPath::two_spinor;
  if (direct == -255) return WaveFunctionPath::empty;
  if (direct == -2047) return WaveFunctionPath::small_system;
  return fit != 0 ? WaveFunctionPath::fitted : WaveFunctionPath::conventional;
}

// Whether a word that is not a model word goes to a wave-function path (the
// route evaluate_quantum_chemical takes by its method table entry).
bool wave_function_route(const char* theory) {
  const method_entry* e = method_find(theory);
  switch (e ? e->route : method_route::conventional) {
  case method_route::density_functional:
  case method_route::pseudospectral:
  case method_route::guess: return false;
  default: return true;
  }
}

void evaluate_wave_function(const char* theory, const char* print, derivative_order order,
                            const ScfSettings& s, int fit, int direct, const char* scfsave) {
  const int mode = order_code(order);
  switch (wave_function_path(s.four, fit, direct)) {
  case WaveFunctionPath::two_spinor: {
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
                          s.cutij, s.vcut, s.invert);
    return;
  }
  case WaveFunctionPath::empty:
    job_empty_evaluation_hook(rec::Ca, rec::Cb, rec::Energy, rec::Dipole, theory, mode, s.na,
                              s.nb);
    break;
  case WaveFunctionPath::small_system:
    // The small-system path computes energies only.
    if (order != derivative_order::energy)
      run_not_available("derivatives of the small-system CI and MP2 path ($integral"
                        " direct=-2047): it computes energies only; with direct=0 the"
                        " dispatchers give the gradients their methods have");
    job_small_system_ci();
    break;
  case WaveFunctionPath::fitted: job_dispatch_ri(theory, order); break;
  case WaveFunctionPath::conventional: job_dispatch_conventional(theory, order); break;
  }
  prop_report_scf_properties(theory, print);
}

// Set (on every process) while an open shell's point of a field job is
// evaluated: its SCF starts from the field-point guess, after the first
// guess where this is the first evaluation.
bool field_point_start = false;

// Every theory word that is not a model word.
void evaluate_quantum_chemical(const char* theory, const char* print, derivative_order order,
                               int evaluations) {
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
  if (field_point_start) scf_guess_in_field();

  const method_entry* e = method_find(theory);
  switch (e ? e->route : method_route::conventional) {
  case method_route::density_functional:
    scf_dft_job(theory, print, s.four, order_code(order));
    return;
  case method_route::pseudospectral:
    job_ps_theory(theory, print, s.four, order_code(order));
    return;
  case method_route::guess:
    evaluate_guess(theory, print, order, s);
    return;
  default:
    evaluate_wave_function(theory, print, order, s, fit, direct, scfsave);
    return;
  }
}

// The result records an evaluation may leave as they were: "Energy",
// "Gradient", "Dipole", "Polariz", "DipoleX" and "Hessian" hold what an
// earlier evaluation or the input's `energy` group put there until a method
// writes them. Their stamps before the method call tell, on the master,
// which ones this evaluation wrote; only those are checked and printed.
struct ResultStamps {
  std::uint64_t energy = 0, gradient = 0, dipole = 0, polariz = 0, dipole_x = 0, hessian = 0;
  std::uint64_t summary = 0;
};

ResultStamps result_stamps() {
  return {rec_version(rec::Energy),  rec_version(rec::Gradient), rec_version(rec::Dipole),
          rec_version(rec::Polariz), rec_version(rec::DipoleX),  rec_version(rec::Hessian),
          rec_version(rec::summary_density)};
}

// The dispatchers of methods on a Hartree-Fock reference mark the moments
// of the SCF summary as the reference's once the reference is done; a
// method that puts the moments of its own density there marks them as its
// own. A dipole still the reference's (unchanged since the mark) under an
// energy written after the mark (the method's, even where it becomes the
// reference energy, as HF2's does) is the dipole of another method: the
// result group leaves it out.
bool reference_dipole_of_another_method(const ResultStamps& before, const ResultStamps& now) {
  if (now.summary == before.summary) return false;
  int source = -1;
  rec_read_as(rec::summary_density, &source, 1);
  return source == 0 && now.dipole < now.summary && now.energy > now.summary;
}

// Master: whether the last evaluation gave a dipole of its theory.
bool evaluation_dipole = false;

struct ResultsWritten {
  bool energy = false, gradient = false, dipole = false, polariz = false, dipole_x = false,
       hessian = false;
};

// A record counts as written when its stamp moved and it holds the values
// of the molecule (a method may write its second-derivative records empty
// below mode 2).
ResultsWritten results_written(const ResultStamps& before, int natom) {
  const ResultStamps now = result_stamps();
  const std::int64_t n3 = 3 * static_cast<std::int64_t>(std::max(natom, 0));
  const auto holds = [](record_name<double> r, std::int64_t values) {
    return rec_size(r) >= 8 * values;
  };
  ResultsWritten w;
  w.energy = now.energy != before.energy && holds(rec::Energy, 1);
  w.gradient = now.gradient != before.gradient && holds(rec::Gradient, n3);
  w.dipole = now.dipole != before.dipole && holds(rec::Dipole, 3) &&
             !reference_dipole_of_another_method(before, now);
  w.polariz = now.polariz != before.polariz;
  w.dipole_x = now.dipole_x != before.dipole_x;
  w.hessian = now.hessian != before.hessian && holds(rec::Hessian, n3 * (n3 + 1) / 2);
  return w;
}

// A gradient evaluation whose method wrote no gradient (a theory without
// one) would hand on the gradient of an earlier evaluation or of the input:
// the master names the theory and every process stops.
void stop_without_gradient(const char* theory, derivative_order order,
                           const ResultsWritten& written) {
  int missing = 0;
  if (run_state.master && is_derivative(order) && !written.gradient) {
    missing = 1;
    std::printf("\n theory %s computes no gradient: the gradient, optimisation, path, dynamics"
                " and Hessian tasks need one (task=energy gives its energy)\n",
                theory);
    std::fflush(stdout);
  }
  message(&missing, 1, MSG_INT, 0, 'b');
  if (missing) run_stop_all();
}

// A geometry whose coordinates are not finite numbers (the step of an
// optimiser, path or trajectory that went wrong) is never evaluated: the
// master names the atom and every process stops.
void stop_on_non_finite_geometry(int evaluations) {
  int bad = 0;
  if (run_state.master && rec_exists(rec::Molecule)) {
    molecule_rec* mol = mol_load(0, rec::Molecule);
    for (int a = 0; a < mol->natom && !bad; ++a) {
      if (vec_all_finite(mol->coords + 3 * a, 3)) continue;
      std::printf("\n the geometry of evaluation %d puts atom %d at coordinates that are not finite"
                  " numbers:\n the step that made it is no geometry, and the run stops with no"
                  " result\n", evaluations + 1, a + 1);
      bad = 1;
    }
    mem(mol, 0, -1);
    std::fflush(stdout);
  }
  message(&bad, 1, MSG_INT, 0, 'b');
  if (bad) run_stop_all();
}

// An energy or gradient that is not a finite number (a fault of the
// input, such as centres on top of each other, or of the method) is never
// handed on as a result: the master names it and every process stops.
void stop_on_non_finite_result(derivative_order order, int natom, const ResultsWritten& written) {
  int bad = 0;
  if (run_state.master) {
    double e = 0.0;
    if (written.energy) rec_read_as(rec::Energy, &e, 1);
    // The Dirac-Coulomb paths (four >= 2) leave the dipole unset.
    int four = 0;
    if (rec_exists(rec::four)) rec_read_as(rec::four, &four, 1);
    double d[3] = {0.0, 0.0, 0.0};
    if (four < 2 && written.dipole) rec_read_as(rec::Dipole, d, 3);
    if (!std::isfinite(e)) {
      std::printf("\n the energy is not a finite number (%g): no result is reported\n", e);
      bad = 1;
    } else if (!std::isfinite(d[0]) || !std::isfinite(d[1]) || !std::isfinite(d[2])) {
      std::printf("\n the dipole is not a finite number (%g %g %g): no result is reported\n",
                  d[0], d[1], d[2]);
      bad = 1;
    } else if (is_derivative(order) && natom > 0 && written.gradient) {
      std::vector<double> g(3 * static_cast<std::size_t>(natom));
      rec_read_as(rec::Gradient, g.data(), static_cast<std::int64_t>(g.size()));
      for (std::size_t k = 0; k < g.size() && !bad; ++k) {
        if (std::isfinite(g[k])) continue;
        std::printf("\n the gradient is not a finite number (atom %zu, component %c: %g): no"
                    " result is reported\n", k / 3 + 1, "xyz"[k % 3], g[k]);
        bad = 1;
      }
    }
    std::fflush(stdout);
  }
  message(&bad, 1, MSG_INT, 0, 'b');
  if (bad) run_stop_all();
}

// A second-derivative evaluation of a theory that has none (TDDFT and
// OSDFT give their gradient, the models without a Hessian their energy)
// leaves the Hessian of a molecule as it was, or zero: the master names the
// theory and every process stops, so that such a Hessian is never handed on
// as second derivatives. A model's Hessian may be zero (theory NONE without
// restraints): for a model only one it did not write is missing.
void stop_without_second_derivatives(const char* theory, int natom, const ResultsWritten& written,
                                     bool model) {
  int missing = 0;
  if (run_state.master && model) {
    missing = written.hessian ? 0 : 1;
  } else if (run_state.master && natom > 1) {
    const std::int64_t n3 = 3 * static_cast<std::int64_t>(natom);
    std::vector<double> H(static_cast<std::size_t>(n3 * (n3 + 1) / 2), 0.0);
    if (written.hessian) rec_read_as(rec::Hessian, H.data(), static_cast<std::int64_t>(H.size()));
    missing = std::all_of(H.begin(), H.end(), [](double h) { return h == 0.0; }) ? 1 : 0;
  }
  if (missing) {
    std::printf("\n %s computes no analytic second derivatives: leave out"
                " derivative=analytic (the Hessian then comes from differences of"
                " gradients)\n",
                theory);
    std::fflush(stdout);
  }
  message(&missing, 1, MSG_INT, 0, 'b');
  if (missing) run_stop_all();
}

} // namespace

int job_evaluation_places_point_charges() {
  int places = 0;
  if (run_state.master) {
    const std::string word = job_stored_theory();
    const char* theory = word.c_str();
    // The dispatchers are the wave-function paths of the fitted and the
    // conventional integrals.
    if (!find_model_theory(theory) && wave_function_route(theory)) {
      unsigned char raw[kScfDataBytes] = {};
      int fit = 0, direct = 0;
      rec_read(rec::scf_data, 0, raw, kScfDataBytes);
      rec_read_as(rec::fit, &fit, 1);
      rec_read_as(rec::direct, &direct, 1);
      const WaveFunctionPath path = wave_function_path(decode_scf_settings(raw).four, fit, direct);
      places = path == WaveFunctionPath::fitted || path == WaveFunctionPath::conventional ? 1 : 0;
    }
  }
  message(&places, 1, MSG_INT, 0, 'b');
  return places;
}

namespace {

// Master: the energy and dipole of the evaluation just run: the theory's
// own pair, else its SCF reference's (the dipole left in "Dipole" is then
// the reference's). False when it has neither.
bool evaluation_state(double* energy, double dipole[3]) {
  if (!rec_exists(rec::Dipole)) return false;
  if (evaluation_dipole) {
    rec_read_as(rec::Energy, energy, 1);
  } else {
    if (!rec_exists(rec::ESCF)) return false;
    rec_read_as(rec::ESCF, energy, 1);
  }
  rec_read_as(rec::Dipole, dipole, 3);
  return true;
}

// Master: 1 when the state of the point at field f is not the zero-field
// state of ref in that field (printed), else 0.
int other_state_at_field(const job_field_reference& ref, const double f[3]) {
  double e = 0.0, mu[3] = {0.0, 0.0, 0.0};
  if (!ref.set || !evaluation_state(&e, mu)) return 0;
  double first = 0.0, half = 0.0;
  for (int k = 0; k < 3; ++k) {
    first += ref.dipole[k] * f[k];
    half += 0.5 * (mu[k] - ref.dipole[k]) * f[k];
  }
  const double rest = e - ref.energy - first;
  const double allowed = std::max(0.25 * std::max(std::abs(rest), std::abs(half)), 2e-6);
  if (std::abs(rest - half) <= allowed) return 0;
  std::printf("\n field=%g,%g,%g: the SCF reached another solution than at zero field: its"
              " energy change less the zero-field dipole's share is %.6e hartree, where the"
              " change of its dipole gives %.6e (one state gives the same to second order);"
              " the field derivatives of one state need that state at every field: no result"
              " is reported (an open shell whose zero-field solution is not its lowest, such as"
              " the UHF of CH whose broken-symmetry solution lies below its 2Pi one, has none)\n",
              f[0], f[1], f[2], rest, half);
  std::fflush(stdout);
  return 1;
}

} // namespace

void job_evaluate_at_field(derivative_order order, job_field_reference& ref) {
  int open = 0;
  double f[3] = {0.0, 0.0, 0.0};
  if (run_state.master) {
    rec_read_as(rec::field, f, 3);
    const std::string theory = job_stored_theory();
    if (!find_model_theory(theory.c_str())) {
      scf_data_rec scf{};
      rec_read_as(rec::scf_data, &scf, 1);
      open = scf.na != scf.nb ? 1 : 0;
    }
  }
  message(&open, 1, MSG_INT, 0, 'b');
  field_point_start = open != 0;
  job_evaluate(order);
  field_point_start = false;
  if (!open) return;
  int other = 0;
  if (run_state.master) {
    if (f[0] == 0.0 && f[1] == 0.0 && f[2] == 0.0)
      ref.set = evaluation_state(&ref.energy, ref.dipole);
    else
      other = other_state_at_field(ref, f);
  }
  message(&other, 1, MSG_INT, 0, 'b');
  if (other) run_stop_all();
}

bool job_evaluation_gave_dipole() { return evaluation_dipole; }

int job_prints_energy_section(const char* theory, const char* print) {
  const method_entry* model = find_model_theory(theory);
  return model ? apply_print_rule(model->print, print) : 1;
}

void job_evaluate(int mode) { job_evaluate(order_from_code(mode)); }

void job_evaluate(derivative_order order) {
  char theory[kTheoryBytes] = {};
  char print[kEvalPrintBytes] = {};
  int counts[3] = {0, 0, order_code(order)};  // atoms, evaluations so far, mode
  if (run_state.master) {
    rec_read_as(rec::theory, theory, kTheoryBytes);
    rec_read_as(rec::Natom, &counts[0], 1);
    rec_read_as(rec::NEval, &counts[1], 1);
    rec_read_as(rec::PRINT, print, kEvalPrintBytes);
  }
  message(theory, kTheoryBytes, MSG_CHAR, 0, 'b');
  message(print, kEvalPrintBytes, MSG_CHAR, 0, 'b');
  message(counts, 3, MSG_INT, 0, 'b');
  theory[kTheoryBytes - 1] = '\0';
  print[kEvalPrintBytes - 1] = '\0';
  const int natom = counts[0];
  int evaluations = counts[1];
  order = order_from_code(counts[2]);
  const int mode = counts[2];

  stop_on_non_finite_geometry(evaluations);
  // A field that the theory does not take would leave results as if there
  // were none.
  job_refuse_field_not_taken(theory);

  ResultStamps before;
  if (run_state.master) before = result_stamps();
  ResultsWritten written;
  int print_flag = 1;
  const method_entry* model = find_model_theory(theory);
  if (model) {
    job_run_model(*model, order, evaluations);
    print_flag = apply_print_rule(model->print, print);
  } else {
    evaluate_quantum_chemical(theory, print, order, evaluations);
  }
  if (run_state.master) {
    written = results_written(before, natom);
    evaluation_dipole = written.dipole;
  }
  stop_without_gradient(theory, order, written);
  if (order == derivative_order::hessian)
    stop_without_second_derivatives(theory, natom, written, model != nullptr);

  // The restraint terms are the master's, added while the others wait: a
  // stop in them ends every process.
  run_master_only([&] {
    opt_confine_restraint(rec::Molecule, rec::Energy, rec::Gradient, rec::Hessian, rec::confine_k,
                          rec::confine_o, rec::confine_h, rec::confine_r, rec::confine_p,
                          rec::confine_L, rec::confine_M, mode, print_flag);
    opt_anchor_restraint(rec::Molecule, rec::Energy, rec::Gradient, rec::Hessian, rec::anchor_k,
                         rec::anchor_o, rec::anchor_h, rec::anchor_N, mode, print_flag);
  });

  stop_on_non_finite_result(order, natom, written);
  if (!run_state.master) return;
  const bool hessian = order == derivative_order::hessian;
  ++evaluations;
  rec_write_as(rec::NEval, &evaluations, 1);
  // A result the method did not write this time is left out rather than
  // printed from an earlier evaluation or the input. The Dirac-Coulomb paths
  // (four >= 2) compute no dipole.
  const auto if_written = [](bool w, record_name<double> r) {
    return w ? r : record_name<double>(no_record);
  };
  int four = 0;
  if (rec_exists(rec::four)) rec_read_as(rec::four, &four, 1);
  if (print_flag)
    out_write_energy_group(if_written(written.energy, rec::Energy),
                           if_written(is_derivative(order) && written.gradient, rec::Gradient),
                           if_written(hessian && written.hessian, rec::Hessian),
                           if_written(written.dipole && four < 2, rec::Dipole),
                           if_written(hessian && written.polariz, rec::Polariz),
                           if_written(hessian && written.dipole_x, rec::DipoleX), no_record,
                           rec::E6, natom, "eng>", -1);
}

} // namespace talvero
