// One named parameter of a parametrisation: the bound value inside the
// model's parameter record, the atomic-number ranges it concerns and its
// name as written in the input group `parameter`.
#pragma once

namespace talvero {

struct fit_param_rec {
  double* value;  // set by the model's name resolver
  int q[8];       // four ranges lo:hi of atomic numbers; -1:-1 empty
  char name[32];  // at most 31 characters
};
static_assert(sizeof(fit_param_rec) == 72);

} // namespace talvero
