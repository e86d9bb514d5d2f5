// Placeholder until the job input set-up is built.
#include "input/job_input.hpp"

#include "runtime/run.hpp"

namespace talvero {

// Will read the groups that the task and theory words need and store them as
// records ("Molecule", "Basis", "scf_data", ...).
void inp_read_job_input() { run_not_available("job input set-up (inp_read_job_input)"); }

} // namespace talvero
