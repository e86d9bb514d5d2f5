// Restraint terms. Until they are built, an evaluation without restraints
// passes through unchanged and one with a restraint set stops the run.
#include "geometry/restraints.hpp"

#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {
// The count held in a record, 0 when the record does not exist.
int restraint_count(const char* name) {
  if (!rec_exists(name)) return 0;
  int n = 0;
  rec_read(name, 0, &n, sizeof n);
  return n;
}
} // namespace

// Will add the confinement energy in the chosen internal coordinates, with
// its gradient and Hessian, and store the coordinate values in r.
void opt_confine_restraint(const char*, const char*, const char*, const char*, const char*,
                           const char*, const char*, const char*, const char*,
                           const char* count_l, const char* count_m, int, int) {
  if (!run_state.master) return;
  if (restraint_count(count_l) < 1 || restraint_count(count_m) < 1) return;
  run_not_available("confinement restraint (opt_confine_restraint)");
}

// Will add the anchor energy of the superposed anchored atoms and its gradient.
void opt_anchor_restraint(const char*, const char*, const char*, const char*, const char*,
                          const char*, const char*, const char* count_n, int, int) {
  if (!run_state.master) return;
  if (restraint_count(count_n) < 1) return;
  run_not_available("anchor restraint (opt_anchor_restraint)");
}

} // namespace talvero
