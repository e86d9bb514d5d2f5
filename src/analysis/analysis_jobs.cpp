// Placeholders until the molecular basis-function analysis is built.
#include "analysis/analysis_jobs.hpp"

#include "runtime/run.hpp"

namespace talvero {

void mbf_molbf_task() { run_not_available("molecular basis functions (mbf_molbf_task)"); }

void mbf_moldf_task() { run_not_available("molecular fit functions (mbf_moldf_task)"); }

void mbf_fmtest_task() {
  run_not_available("molecular basis-function analysis test (mbf_fmtest_task)");
}

} // namespace talvero
