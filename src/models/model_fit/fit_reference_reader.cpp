#include "models/model_fit/fit_reference_reader.hpp"

#include "runtime/run.hpp"

namespace talvero {

int qm_fit_read_reference(const char*, fit_ref_rec*, const molecule_rec*, const fit_weight_rec*,
                          const char*, const int*, double, int) {
  run_abort();
}

} // namespace talvero
