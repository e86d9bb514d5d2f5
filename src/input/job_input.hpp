// Job input set-up: reads every input group the job needs (molecule, basis
// sets, ECPs, SCF and method settings, model parameters) into records.
#pragma once

namespace talvero {

// Collective; runs once per job after the `control` group has been read.
void inp_read_job_input();

// Master: one warning line naming the groups of the input that no reader of
// this program reads (a misspelt `$contrl` is otherwise silently ignored);
// called once the `control` group has been read.
void inp_report_unknown_groups();
// Master: one warning line naming every group of the input that no reader
// looked for, once the input has been read; groups that jobs read later, and
// groups named before, are left out.
void inp_report_unread_groups();

} // namespace talvero
