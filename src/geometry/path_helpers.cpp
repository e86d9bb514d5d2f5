// Helpers shared by the reaction-path, scan and dynamics tasks.
#include "geometry/path_helpers.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Each function here hands run_not_available a label naming the feature and the function, and does
// nothing else. Arguments are unnamed and no output array is written. The double-valued ones have
// no return statement, so they need that call not to return.
void dyn_arc_step_limit(double*, const double*, const double*, int, double, double, double) {
  run_not_available("arc step-length limiter (dyn_arc_step_limit)");
}
double dyn_arc_angle_bound(double, double, double) {
  run_not_available("arc step-length limiter (dyn_arc_angle_bound)");
}
double dyn_series_step_bound(double, double, double) {
  run_not_available("arc step-length limiter (dyn_series_step_bound)");
}
void dyn_history_bias(double*, double*, const dyn_history_bias_args&) {
  run_not_available("history repulsion (dyn_history_bias)");
}
void path_print_energy_profile(const double*, const double*, const double*, int) {
  run_not_available("path energy profile (path_print_energy_profile)");
}

} // namespace talvero
