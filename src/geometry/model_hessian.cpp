// Placeholder until the model Hessian and its term kernels are built.
#include "geometry/model_hessian.hpp"

#include "runtime/run.hpp"

namespace talvero {

void path_model_hessian(double*, const double*, const int*, int) {
  run_not_available("model Hessian (path_model_hessian)");
}

} // namespace talvero
