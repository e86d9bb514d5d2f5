// Placeholder until the fit-basis Coulomb metric is built.
#include "integrals/coulomb_metric.hpp"

#include "runtime/run.hpp"

namespace talvero {

void int2e_aux_coulomb_metric(double*, const basis_rec*, int, double) {
  run_not_available("fit-basis Coulomb metric (int2e_aux_coulomb_metric)");
}

} // namespace talvero
