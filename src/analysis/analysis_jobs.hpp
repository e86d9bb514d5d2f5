// Entry points of the molecular basis-function analysis that the task
// dispatcher calls; all collective.
#pragma once

namespace talvero {

// MOLBF task: molecular basis functions.
void mbf_molbf_task();
// MOLDF task: molecular fit functions.
void mbf_moldf_task();
// FMTEST task: molecular basis-function set-up and analysis.
void mbf_fmtest_task();

} // namespace talvero
