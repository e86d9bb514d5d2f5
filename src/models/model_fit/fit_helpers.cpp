#include "models/model_fit/fit_helpers.hpp"

#include "runtime/run.hpp"

namespace talvero {

int qm_fit_pack_reference(double*, const fit_ref_rec&, int, int) { run_abort(); }
int qm_fit_molecule_terms(double*, double*, const double*, const double*, const fit_ref_rec&, int,
                          int, int) {
  run_abort();
}
void qm_fit_write_esp_files(const char*, const double*, const double*, const molecule_rec* const*,
                            const fit_ref_rec*, const char*, int, int, int) {
  run_abort();
}
int qm_fit_param_touches(const int*, const int*, int) { run_abort(); }
void qm_fit_balance(double*, const double*, int*, int, int) { run_abort(); }
void qm_fit_print_distances(const molecule_rec* const*, const char*, int, double) { run_abort(); }
void qm_fit_block_norms(double*, const double*, const int*, const int*, int, int) { run_abort(); }
void qm_zero_diag_blocks(double*, const int*, int) { run_abort(); }

} // namespace talvero
