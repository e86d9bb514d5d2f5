#include "models/model_fit/fit_objective.hpp"

namespace talvero {

void qm_fit_objective(const fit_objective_args&) {}

void qm_fit_penalty(double* value, double* first, double* second, const double*, double) {
  *value = 0.0;
  if (first) *first = 0.0;
  if (second) *second = 0.0;
}

int qm_fit_weight_residuals(double*, const fit_weight_rec&, const double*, const double*, const double*, int, int,
                            int, int, int, int, int, int, int, int, int, int, int) {
  return 0;
}

} // namespace talvero
