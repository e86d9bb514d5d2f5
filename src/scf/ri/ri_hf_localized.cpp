// RI Hartree-Fock with the exchange over Boys-localised occupied orbitals:
// the rotation loop with a Fock build over the sparse three-index records.
#include "scf/ri/ri_hf.hpp"

#include "integrals/coulomb_fit/ri_half3.hpp"
#include "integrals/coulomb_fit/ri_sparse3.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"
#include "scf/local/orbital_localization.hpp"

#include <algorithm>
#include <cstdint>

namespace talvero {

scf_hf_result ri_scf_solver_localized(const scf_hf_records& rec, const scf_hf_settings& set,
                                      const ri_localized_records& loc) {
  const int n = set.n, Na = set.Na;
  if (!set.restricted || set.Na != set.Nb)
    run_not_available("the RI-HF exchange over localised orbitals for an open shell");
  constexpr const char* timers[] = {"Localization", "Coulomb Matrix",
                                    "Transformation (m|nn) -> (m|no)",
                                    "Transformation (m|no) -> (m|oo)", "Exchange Matrix"};
  for (const char* t : timers) timer_op(t, '0');
  // The loop's results outlive the solver: created first when missing, so
  // that the localised orbitals above them can be freed.
  if (run_state.master) {
    const std::int64_t pk = std::int64_t{n} * (n + 1) / 2;
    for (const char* r : {rec.Da, rec.Fa, rec.D, rec.W, rec.FJ})
      if (!rec_exists(r)) rec_alloc(r, 8 * std::max<std::int64_t>(pk, 1));
    if (!rec_exists(rec.ea)) rec_alloc(rec.ea, 8 * std::max(n, 1));
    rec_alloc(loc.loc, 8 * std::max<std::int64_t>(std::int64_t{n} * Na, 1));
  }
  scf_hf_fock_hook hook;
  hook.title = "\n Hartree-Fock Equations (density-fitted, exchange over localised orbitals):\n";
  hook.max_step = 0.25;
  hook.build = [&](const char* Ca, const char*, int) {
    timer_op("Localization", '-');
    lri_localize_orbitals_boys(loc.loc, nullptr, Ca, loc.Sxyz, 0, Na, n);
    timer_op("Localization", '+');
    timer_op("Coulomb Matrix", '-');
    ri_coulomb_matrix(rec.FJ, rec.Da, rec.Da, loc.layout, loc.values, loc.metric, no_record);
    timer_op("Coulomb Matrix", '+');
    timer_op("Transformation (m|nn) -> (m|no)", '-');
    ri_transform_first_index_screened(loc.screened, loc.layout, loc.values, loc.loc, 0, Na,
                                      loc.threshold);
    timer_op("Transformation (m|nn) -> (m|no)", '+');
    // Minus the exchange matrix, as the assembly takes it; the screened
    // record is new in every pass and goes before the loop's records.
    timer_op("Exchange Matrix", '-');
    ri_exchange_matrix_screened(rec.Fa, loc.screened, loc.metric, Na);
    rec_free(loc.screened);
    timer_op("Exchange Matrix", '+');
  };
  hook.finish = [] { return 0.0; };
  const scf_hf_result r = scf_hf_loop_hooked(rec, set, hook);
  if (run_state.master) rec_free(loc.loc);
  return r;
}

} // namespace talvero
