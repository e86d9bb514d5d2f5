// Job input set-up: reads every input group the job needs (molecule, basis
// sets, ECPs, SCF and method settings, model parameters) into records.
#pragma once

namespace talvero {

// Collective; runs once per job after the `control` group has been read.
void inp_read_job_input();

} // namespace talvero
