// Charges on the fit functions: first derivatives from one evaluation,
// second derivatives by central differences, and the "df>" sections.
#include "jobs/density_fit_response.hpp"

#include "input/record_names.hpp"
#include "jobs/evaluation.hpp"
#include "jobs/record_names.hpp"
#include "molecule/record_names.hpp"
#include "properties/record_names.hpp"
#include "numeric/linear_algebra/traces.hpp"
#include "properties/basis_section.hpp"
#include "report/matrix_printers.hpp"
#include "report/result_writers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <limits>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Step of the central differences: dividing by twice this value is a factor of 500.
constexpr double kCharge = 0.001;

// Master: "esp_qa" with q at position d (d < 0: all zero).
void set_charges(int N, int d, double q) {
  // The whole vector is rewritten at each call, so a charge placed by the previous call does not
  // linger.
  std::vector<double> qa(N, 0.0);
  if (d >= 0) qa[d] = q;
  if (N > 0) rec_write_as(rec::esp_qa, qa.data(), N);
}

std::vector<double> read_vector(record_name<double> name, i64 n) {
  std::vector<double> v(n);
  if (n > 0) rec_read_as(name, v.data(), n);
  return v;
}

// Master: marks a record as not yet filled by the evaluation.
void mark_unfilled(record_name<double> name, i64 n) {
  // NaN serves as the marker because zero could be a genuine potential; filled() looks for it
  // after the evaluation.
  const std::vector<double> nan(n, std::numeric_limits<double>::quiet_NaN());
  if (n > 0) rec_write_as(name, nan.data(), n);
}

// A single NaN left in the record counts as unfilled, so a partly written record fails too. With n
// = 0 the result is true.
bool filled(record_name<double> name, i64 n) {
  for (double x : read_vector(name, n))
    if (std::isnan(x)) return false;
  return true;
}

double energy() {
  double e = 0.0;
  rec_read_as(rec::Energy, &e, 1);
  return e;
}

// Expects "esp_U2" already repacked as a lower triangle, so it runs last.
void write_sections(int N) {
  out_write_basis_group(rec::Molecule, rec::Basis3, "ndf", "sdf", "df>");
  out_write_matrix_group(rec::esp_V, "dfit", "A", "N", "df>", nullptr, 0.0, 0, N, 0);
  out_write_matrix_group(rec::esp_U1, "dfit", "v", "N", "df>", nullptr, 0.0, 0, N, 1);
  out_write_matrix_group(rec::esp_U2, "dfit", "W", "N", "df>", nullptr, 0.0, 0, N, 0);
}

} // namespace

void scf_density_fit_response_job() {
  scf_density_fit_response_run([] { job_evaluate(0); });
}

// Collective: every process must make the same 1 + 2N calls of evaluate_energy, while records and
// printing stay with the master.
void scf_density_fit_response_run(void (*evaluate_energy)()) {
  int N = 0;
  // The lambda also sets N on every process, since the loop below runs on all of them. For N = 3
  // the packed triangle has 6 elements.
  const i64 packed = [&] {
    if (run_state.master) rec_read_as(rec::esp_na, &N, 1);
    message(&N, 1, MSG_INT, 0, 'b');
    return static_cast<i64>(N) * (N + 1) / 2;
  }();
  const i64 NN = static_cast<i64>(N) * N;
  if (run_state.master) {
    rec_alloc(rec::esp_qa, 8 * static_cast<i64>(N));
    rec_alloc(rec::esp_va, 8 * static_cast<i64>(N));
    rec_alloc(rec::esp_U1, 8 * static_cast<i64>(N));
    rec_alloc(rec::esp_U2, 8 * NN);
    rec_alloc(rec::esp_V, 8 * packed);
    set_charges(N, -1, 0.0);
    mark_unfilled(rec::esp_va, N);
    mark_unfilled(rec::esp_V, packed);
  }

  evaluate_energy();
  int ok = 1;
  if (run_state.master) ok = filled(rec::esp_va, N) && filled(rec::esp_V, packed) ? 1 : 0;
  // Only the master has tested the records; sharing its answer makes all processes stop or
  // continue together.
  message(&ok, 1, MSG_INT, 0, 'b');
  // Only the density-fitted dispatcher places the charges and fills the
  // potentials; an evaluation on another route leaves them unset.
  if (!ok) {
    if (run_state.master)
      std::printf("\n task FUNCTIONAL: the evaluation filled no potentials of the density on the"
                  " fit functions;\n the theories of the density-fitted dispatcher (RIHF, RIMP2,"
                  " ...) place the charges and fill them\n");
    run_stop_all();
  }
  std::vector<double> U1;
  if (run_state.master) {
    // Kept in memory because each displaced evaluation overwrites "esp_va".
    U1 = read_vector(rec::esp_va, N);
    if (N > 0) rec_write_as(rec::esp_U1, U1.data(), N);
    std::printf("\n U1:\n");
    out_print_matrix(U1.data(), N, 1, 0);
  }

  for (int d = 0; d < N; ++d) {
    double plus = 0.0;
    if (run_state.master) set_charges(N, d, kCharge);
    evaluate_energy();
    if (run_state.master) {
      plus = energy();
      // Row d of "esp_U2" holds the potentials at +kCharge until the evaluation at -kCharge has
      // replaced "esp_va". Offsets here are in bytes, while the typed reads and writes below count
      // elements.
      rec_copy(rec::esp_U2, rec::esp_va, 8 * static_cast<i64>(d) * N, 0, 8 * static_cast<i64>(N));
      set_charges(N, d, -kCharge);
    }
    evaluate_energy();
    // The other processes leave the step only after joining both evaluations.
    if (!run_state.master) continue;
    const double minus = energy();
    std::vector<double> row(N);
    rec_read_as(rec::esp_U2, row.data(), N, static_cast<i64>(d) * N);
    const std::vector<double> va = read_vector(rec::esp_va, N);
    // Example: potentials 0.502 and 0.498 at the two charges give 0.004 * 500 = 2.0.
    for (int k = 0; k < N; ++k) row[k] = (row[k] - va[k]) * (0.5 / kCharge);
    rec_write_as(rec::esp_U2, row.data(), N, static_cast<i64>(d) * N);
    // The value in brackets is a check: the potential minus the slope of the energy from the same
    // two evaluations, near zero when both agree.
    std::printf("\n V(%3d)=%13.10lf (%13.10lf)\n", d, U1[d],
                U1[d] - (plus - minus) / (2.0 * kCharge));
    std::fflush(stdout);
  }

  if (!run_state.master) return;
  std::vector<double> U2 = read_vector(rec::esp_U2, NN);
  std::printf("V:\n");
  out_print_matrix(U2.data(), N, -N, 0);
  // Elements (d,k) and (k,d) come from different evaluations and differ by numerical noise; they
  // are averaged before one triangle is dropped.
  mat_transpose_combine(U2.data(), U2.data(), N, 0.5, 0.5);
  std::vector<double> W(packed);
  // Row-wise lower triangle: for N = 3, element i = 2, j = 1 moves from U2[7] to W[4].
  for (int i = 0; i < N; ++i)
    for (int j = 0; j <= i; ++j)
      W[static_cast<i64>(i) * (i + 1) / 2 + j] = U2[static_cast<i64>(i) * N + j];
  std::printf(" V:\n");
  out_print_matrix(W.data(), N, 0, 0);
  if (packed > 0) rec_write_as(rec::esp_U2, W.data(), packed);
  write_sections(N);
}

} // namespace talvero
