// POTENTIAL: the potential of the molecule at the points of the potential
// map and its response to a charge of +-0.1 on each point in turn, from
// 2n + 1 full energy evaluations; the symmetrised response goes out with
// the potential in the "esp>" section.
#include "properties/property_jobs.hpp"

#include "properties/record_names.hpp"
#include "report/matrix_printers.hpp"
#include "report/result_writers.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kCharge = 0.1;
constexpr double kInverseStep = 5.0; // 1 / (2 kCharge)

// Master: "esp_q" with q at point c (c < 0: all zero).
void set_charges(int n, int c, double q) {
  std::vector<double> v(static_cast<std::size_t>(n), 0.0);
  if (c >= 0) v[c] = q;
  if (n > 0) rec_write_as(rec::esp_q, v.data(), n);
}

[[noreturn]] void refuse_point_charges() {
  run_not_available("point charges and potential at the points for this theory: only the"
                    " wave-function theories of the correlated dispatchers (HF, MP2, CISD,"
                    " RIHF ...) place the charges of the POTENTIAL task");
}

// One evaluation; "esp_v" is marked beforehand so that an evaluation path
// that neither places the charges nor refreshes the potential stops the
// task instead of feeding it stale values. Master: the energy and the n
// potentials.
double evaluate(void (*evaluate_energy)(), int n, std::vector<double>& v) {
  if (run_state.master && n > 0) {
    const std::vector<double> nan(n, std::numeric_limits<double>::quiet_NaN());
    rec_write_as(rec::esp_v, nan.data(), n);
  }
  evaluate_energy();
  int ok = 1;
  double e = 0.0;
  if (run_state.master) {
    rec_read_as(rec::Energy, &e, 1);
    v.assign(static_cast<std::size_t>(n), 0.0);
    if (n > 0) rec_read_as(rec::esp_v, v.data(), n);
    for (double x : v)
      if (std::isnan(x)) ok = 0;
  }
  message(&ok, 1, MSG_INT, 0, 'b');
  if (!ok) refuse_point_charges();
  return e;
}

} // namespace

void prop_potential_task(void (*evaluate_energy)(), bool places_charges) {
  // The point count; a theory that reads no `espmap` group (the models)
  // leaves no count.
  int points[2] = {0, 1};  // count, and whether the record is there
  if (run_state.master) {
    points[1] = rec_exists(rec::esp_n);
    if (points[1]) rec_read_as(rec::esp_n, &points[0], 1);
    points[0] = std::abs(points[0]);
  }
  message(points, 2, MSG_INT, 0, 'b');
  // No evaluation, and so no result, before the stop.
  if (!places_charges && (points[0] > 0 || !points[1])) refuse_point_charges();
  const int n = points[0];
  if (run_state.master) {
    rec_alloc(rec::esp_u1, 8 * static_cast<i64>(n));
    rec_alloc(rec::esp_u2, 8 * static_cast<i64>(n) * n);
    set_charges(n, -1, 0.0);
  }

  std::vector<double> u, vp, vm;
  evaluate(evaluate_energy, n, u);
  if (run_state.master && n > 0) rec_write_as(rec::esp_u1, u.data(), n);

  for (int c = 0; c < n; ++c) {
    if (run_state.master) set_charges(n, c, kCharge);
    const double ep = evaluate(evaluate_energy, n, vp);
    if (run_state.master) set_charges(n, c, -kCharge);
    const double em = evaluate(evaluate_energy, n, vm);
    if (!run_state.master) continue;
    for (int i = 0; i < n; ++i) vp[i] = (vp[i] - vm[i]) * kInverseStep;
    rec_write_as(rec::esp_u2, vp.data(), n, static_cast<i64>(c) * n);
    std::printf(" v=%13.10lf (%13.10lf)\n", u[c], u[c] - (ep - em) * kInverseStep);
    std::fflush(stdout);
  }

  if (!run_state.master) return;
  const i64 nn = n;
  std::vector<double> U(static_cast<std::size_t>(nn * nn));
  if (n > 0) rec_read_as(rec::esp_u2, U.data(), nn * nn);
  std::vector<double> packed(static_cast<std::size_t>(nn * (nn + 1) / 2));
  for (i64 i = 0; i < nn; ++i)
    for (i64 j = 0; j <= i; ++j)
      packed[i * (i + 1) / 2 + j] = 0.5 * (U[i * nn + j] + U[j * nn + i]);
  std::printf(" V:\n");
  out_print_matrix(packed.data(), n, 0, 0);
  if (n > 0) rec_write_as(rec::esp_u2, packed.data(), nn * (nn + 1) / 2);
  out_write_esp_group(rec::esp_rwg, rec::esp_u1, rec::esp_u2, n);
}

} // namespace talvero
