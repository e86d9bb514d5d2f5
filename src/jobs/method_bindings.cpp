// The model theories of the method table, bound to their run functions by
// the entry's runner.
#include "jobs/method_bindings.hpp"

#include "geometry/model_hessian/model_hessian.hpp"
#include "geometry/record_names.hpp"
#include "input/record_names.hpp"
#include "jobs/external_energy.hpp"
#include "jobs/model_potentials.hpp"
#include "jobs/record_names.hpp"
#include "models/mm0/mm0_qeq.hpp"
#include "models/model_jobs.hpp"
#include "molecule/record_names.hpp"
#include "report/record_names.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "scf/record_names.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

namespace talvero {

namespace {

// The model-Hessian terms of the MM0 variant -2: the per-type fields in the
// model's order handed to the typed model-Hessian kernels.
void mm0_model_hessian_terms(double* H, const double* coords, const int* types,
                             const double* fields, const double* increments, int n) {
  int count = 0;
  for (int i = 0; i < n; ++i) count = std::max(count, types[i] + 1);
  std::vector<mm0_hessian_type> t(static_cast<std::size_t>(count));
  for (int k = 0; k < count; ++k) {
    const double* f = fields + MM0_HESSIAN_FIELDS * k;
    t[k] = {f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7], f[8]};
  }
  const mm0_hessian_params param{t.data(), increments[0], increments[1], increments[2]};
  path_mm0_stretch_hessian(H, coords, types, param, n);
  path_mm0_bend_hessian(H, coords, types, param, n);
  path_mm0_torsion_oop_hessian(H, coords, types, param, n);
}

// Theory NONE has no energy terms: its energy, and in the derivative modes
// its gradient and Hessian, are those the input's `energy` group gives, or
// zero (master). They are kept at the first evaluation, before any
// restraint term is added to the result records, and written anew at every
// evaluation, so that the restraint terms that follow start from them
// rather than from what an earlier evaluation left.
void no_energy_terms(int mode, int evaluations) {
  if (!run_state.master) return;
  int natom = 0;
  rec_read_as(rec::Natom, &natom, 1);
  const std::int64_t n3 = 3 * static_cast<std::int64_t>(std::max(natom, 0));
  const std::int64_t nh = n3 * (n3 + 1) / 2;
  const record_name<double> results[3] = {rec::Energy, rec::Gradient, rec::Hessian};
  const record_name<double> kept[3] = {rec::none_E, rec::none_G, rec::none_H};
  const std::int64_t sizes[3] = {1, n3, nh};
  if (evaluations == 0 && rec_exists(rec::haveE)) {
    int given[3] = {0, 0, 0};
    rec_read_as(rec::haveE, given, 3);
    for (int k = 0; k < 3; ++k) {
      if (!given[k]) continue;
      std::vector<double> v(static_cast<std::size_t>(sizes[k]));
      rec_read_as(results[k], v.data(), sizes[k]);
      rec_write_as(kept[k], v.data(), sizes[k]);
    }
  }
  for (int k = 0; k <= std::clamp(mode, 0, 2); ++k) {
    std::vector<double> v(static_cast<std::size_t>(sizes[k]), 0.0);
    if (rec_exists(kept[k])) rec_read_as(kept[k], v.data(), sizes[k]);
    rec_write_as(results[k], v.data(), sizes[k]);
  }
}

using ModelFn = void (*)(int mode, int evaluations);

struct ModelBinding {
  method_runner runner;
  ModelFn run;
};

constexpr ModelBinding kModels[] = {
    {method_runner::none, [](int mode, int n) { no_energy_terms(mode, n); }},
    // The outside program and FREP are the master's alone: they run inside
    // run_master_only, so that their stops end every process.
    {method_runner::script,
     [](int mode, int) { run_master_only([&] { job_external_energy(mode); }); }},
    {method_runner::frep,
     [](int mode, int) {
       run_master_only([&] {
         job_frep_theory(rec::Energy, rec::Gradient, rec::Hessian, rec::Molecule, rec::frep, mode);
       });
     }},
    {method_runner::h0,
     [](int, int) { job_h0_theory(rec::Energy, rec::Gradient, rec::Hessian, rec::Molecule); }},
    {method_runner::pair_6_12,
     [](int mode, int) {
       job_pair_potential_6_12(rec::Energy, rec::Gradient, rec::Hessian, rec::Molecule, mode);
     }},
    {method_runner::mma,
     [](int mode, int) { mm0_mma_run(rec::Energy, rec::Gradient, rec::Molecule, mode); }},
    {method_runner::dm_1, [](int mode, int) { dm_evaluate(mode, 0); }},
    {method_runner::bm_1, [](int mode, int) { bm_evaluate(mode, 0); }},
    {method_runner::mm_1, [](int mode, int) { mm_run(mode, 0); }},
    {method_runner::mm, [](int mode, int) { mm_run(mode, 1); }},
    {method_runner::mm0, [](int mode, int) { mm0_run(mode, 0); }},
    {method_runner::mm0_n2, [](int mode, int) { mm0_run(mode, 2); }},
    {method_runner::qm, [](int mode, int n) { qm_entry(mode, 0, n); }},
    {method_runner::qm_n3, [](int mode, int n) { qm_entry(mode, 3, n); }},
    {method_runner::qm_n2, [](int mode, int n) { qm_entry(mode, 2, n); }},
    {method_runner::nddo1, [](int mode, int) { nddo_run_serial(mode); }},
    {method_runner::nddo, [](int mode, int) { nddo_run_parallel(mode, 0); }},
    {method_runner::nddo_n1, [](int mode, int) { nddo_run_parallel(mode, 1); }},
};

} // namespace

void job_install_model_services() { mm0_set_model_hessian_terms(&mm0_model_hessian_terms); }

bool job_model_bound(method_runner runner) {
  for (const ModelBinding& b : kModels)
    if (b.runner == runner) return true;
  return false;
}

void job_run_model(const method_entry& e, derivative_order order, int evaluations) {
  for (const ModelBinding& b : kModels)
    if (b.runner == e.runner) return b.run(order_code(order), evaluations);
  // A model entry without a binding is a fault of the table.
  run_abort();
}

} // namespace talvero
