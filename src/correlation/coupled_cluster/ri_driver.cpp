// The density-fitted closed-shell driver: checks, record set, fitted
// transformation, the conventional method block, and the release of every
// record in reverse order of creation.
#include "correlation/coupled_cluster/ri_driver.hpp"

#include <algorithm>
#include <cstdio>
#include <string_view>
#include <vector>

#include "correlation/cc_kernels/contraction_kernels.hpp"
#include "correlation/cc_kernels/drec_records.hpp"
#include "correlation/coupled_cluster/closed_shell_dispatch.hpp"
#include "correlation/coupled_cluster/method_blocks.hpp"
#include "correlation/coupled_cluster/ri_transformation.hpp"
#include "correlation/record_names.hpp"
#include "integrals/coulomb_fit/ri_fit_integrals.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

namespace talvero {

namespace {

using M = dcc_method;

// The ladder runs over the assembled four-virtual record.
constexpr int kStoreVvvv = 1;

// The tests form one chain: the first that fails sets the fault, and a later test can rely on the
// earlier ones. The tensor, for example, is compared with n_orb and n_fit only after both counts
// have passed.
void check_call(const dcc_ri_driver_args& a) {
  int fault = 0;
  if (!dcc_ri_method_runs(a.method)) {
    if (run_state.master)
      std::printf("\n density-fitted closed-shell driver: no method block takes the theory"
                  " word '%s'\n",
                  a.word);
    fault = 1;
  } else if (!dcc_orbital_spaces_fit(a.word, a.n_core, a.n_occ, a.n_virt, a.n_orb)) {
    fault = 1;
  } else if (a.n_fit < 1) {
    if (run_state.master)
      std::printf("\n theory %s: the fit basis has no functions\n", a.word);
    fault = 1;
  } else if (a.tensor && (a.tensor->nbf != a.n_orb || a.tensor->naux != a.n_fit)) {
    if (run_state.master)
      std::printf("\n theory %s: the fitted tensor has %d orbital functions and %d rows, not %d"
                  " and %d\n",
                  a.word, a.tensor->nbf, a.tensor->naux, a.n_orb, a.n_fit);
    fault = 1;
  } else if (!dcc_settings_fit(a.word, a.method, a.max_iter, a.diis_size)) {
    fault = 1;
  } else if (run_state.master && !dcc_timer_room_fits(a.word, dcc_ri_timer_stage)) {
    fault = 1;
  }
  // The timer test runs on the master alone, so its verdict is known only there. Sending the
  // master's fault to the other processes makes them all stop or all go on together; otherwise the
  // master could stop while the rest enter the collective work.
  message(&fault, 1, MSG_INT, 0, 'b');
  if (fault != 0) run_stop_all();
}

// The conventional dispatcher's record plan of the word without the records
// of AO-index integrals, which only the conventional transformation and the
// derivative tails fill.
std::vector<dcc_record_plan> record_plan(const dcc_ri_driver_args& a) {
  std::vector<dcc_record_plan> plan = dcc_dispatch_records(a.method, kStoreVvvv, a.n_orb,
                                                           a.n_core, a.n_occ, a.n_virt, 1);
  // The match is on the five leading characters, so names such as "ci.Rvvvv" or "ci.Rmno" are
  // kept.
  std::erase_if(plan, [](const dcc_record_plan& x) {
    return std::string_view(x.name).starts_with("ci.Rn");
  });
  return plan;
}

} // namespace

// check_call refuses whatever gets false here, so a method missing from the cases,
// dcc_method::none included, stops the run before a record plan is asked for.
bool dcc_ri_method_runs(dcc_method m) {
  switch (m) {
  case M::mp3:
  case M::mp4d:
  case M::mp4dq:
  case M::mp4sdq:
  case M::mp4sdtq:
  case M::cid:
  case M::cisd:
  case M::ccd:
  case M::ccsd:
    return true;
  default:
    return false;
  }
}

void dcc_ri_correlated_driver(const dcc_ri_driver_args& a) {
  check_call(a);
  const timer_booking booking(dcc_ri_timer_stage);
  dcc_dispatch_args d;
  d.fock = a.fock;
  d.coef = a.coef;
  d.ref_energy = a.ref_energy;
  d.energies = a.energies;
  d.method = a.method;
  d.word = a.word;
  d.n_core = a.n_core;
  d.n_occ = a.n_occ;
  d.n_virt = a.n_virt;
  d.n_orb = a.n_orb;
  d.max_iter = a.max_iter;
  d.diis_size = a.diis_size;
  d.store_vvvv = kStoreVvvv;
  d.thresholds[0] = a.thresholds[0];
  d.thresholds[1] = a.thresholds[1];
  // full_set is handed to either transformation as its singles switch: nonzero also fills Fvo,
  // Rvooo and Rvvvo, which the singles terms read.
  const dcc_method_properties p = dcc_properties(a.method, kStoreVvvv);
  const dcc_roles r = dcc_bind_roles(a.method, p);

  // Made before the planned records, so it lies beneath them and is freed last. Only the master
  // creates it, hence the master test at its release.
  if (!a.tensor) dcc_ri_metric_record(rec::dcc_VMM, a.inverse_metric, a.n_fit);
  const std::vector<dcc_record_plan> plan = record_plan(a);
  // Holds pointers into the strings of plan, which must stay alive and unchanged until the last
  // release.
  std::vector<const char*> created;
  for (const dcc_record_plan& x : plan) {
    // Names are compared by content. A plan that lists A, B, A calls drec_create three times but
    // notes A and B once, so the release frees B, then A, each a single time.
    const bool again =
        std::any_of(created.begin(), created.end(), [&](const char* s) { return x.name == s; });
    drec_create(x.name.c_str(), x.dim_a, x.dim_b, x.dim_c, x.dealt, x.slots);
    if (!again) created.push_back(x.name.c_str());
  }
  const dcc_ri_transformation_records t =
      dcc_ri_standard_records(a.layout, a.values, rec::dcc_VMM, a.fock, a.coef);
  // The tensor path takes K from the tensor's naux, which check_call has matched to n_fit.
  if (a.tensor)
    dcc_ri_tensor_transformation(t, *a.tensor, a.n_orb, a.n_core, a.n_occ, a.n_virt, p.full_set);
  else
    dcc_ri_transformation(t, a.n_fit, a.n_orb, a.n_core, a.n_occ, a.n_virt, p.full_set);
  {
    // The assembled "ci.Rvvvv" is sum_K B(K|ac) B(K|bd), pair-symmetric by
    // construction: the ladders run over its symmetric halves.
    const dcc_pair_symmetric_ladder symmetric;
    dcc_run_method_block(d, p, r);
  }
  // These five exist only after the three-index path and lie above the planned records, so they go
  // first, the last created leading.
  if (!a.tensor)
    for (const char* x : {t.Rmvv, t.Rmvo, t.Rmoo, t.Rmnv, t.Rmno}) rec_free(x);
  for (auto it = created.rbegin(); it != created.rend(); ++it) rec_free(*it);
  if (!a.tensor && run_state.master) rec_free(rec::dcc_VMM);
}

} // namespace talvero
