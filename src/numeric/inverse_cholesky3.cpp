// Placeholder bodies until the implementation lands.
#include "numeric/inverse_cholesky3.hpp"

#include "runtime/run.hpp"

namespace talvero {

void mat_inverse_cholesky3(double, double*, double*, double*, double*, const double*, const double*,
                           const double*, const double*) {
  run_not_available("mat inverse cholesky3 (mat_inverse_cholesky3)");
}

} // namespace talvero
