// Placeholder until the empirical force constants are built.
#include "geometry/empirical_hessian.hpp"

#include "runtime/run.hpp"

namespace talvero {

double ic_empirical_force_constant(int, int, int, int, int, double, double, double) {
  run_not_available("empirical force constants (ic_empirical_force_constant)");
}
void opt_model_hessian(double*, const double*, const int*, int) {
  run_not_available("model Cartesian Hessian (opt_model_hessian)");
}
void opt_hessian_add_outer(double*, const double*, const double*, int, int, double) {
  run_not_available("model Cartesian Hessian (opt_hessian_add_outer)");
}

} // namespace talvero
