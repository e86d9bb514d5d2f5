// The job entries of the model families that the method table binds: each
// hands its evaluation mode and variant to the family's own driver.
#include "models/model_jobs.hpp"

#include "models/force_fields/mma_model.hpp"
#include "models/mm/mm_drivers.hpp"
#include "models/mm0/mm0_model.hpp"
#include "models/nddo_fit/integral_task.hpp"
#include "models/nddo_scf/parallel_job.hpp"
#include "models/nddo_scf/serial_driver.hpp"
#include "runtime/run.hpp"

#include <cstdio>

namespace talvero {

void nddo_integral_task(const char* data_file) { nddo_integral_run(data_file); }


void mm0_mma_run(const char* energy, const char* gradient, const char* molecule, int mode) {
  mm0_mma_evaluate(energy, gradient, molecule, mode);
}

void mm_run(int mode, int variant) { mm_evaluate(mode, variant); }

void mm0_run(int mode, int variant) { mm0_driver(mode, variant); }

void nddo_run_serial(int mode) { nddo_run_serial_job(mode); }

// NDDO and NDDO_N1 run the same job.
void nddo_run_parallel(int mode, int) { nddo_run_parallel_job(mode); }

} // namespace talvero
