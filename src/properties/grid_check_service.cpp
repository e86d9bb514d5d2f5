/*
 * Keeps one process-wide routine pointer that a setter swaps and a runner calls with its mode, so
 * installation has to precede the run.
 */
#include "properties/grid_check_service.hpp"

#include "runtime/run.hpp"

namespace talvero {

namespace {

prop_grid_check_fn installed = nullptr;

} // namespace

prop_grid_check_fn prop_set_grid_check(prop_grid_check_fn fn) {
  const prop_grid_check_fn old = installed;
  installed = fn;
  return old;
}

void prop_run_grid_check(int mode) {
  if (installed == nullptr)
    run_not_available("potential integrals on the grid (test_potential_integrals_grid)");
  installed(mode);
}

} // namespace talvero
