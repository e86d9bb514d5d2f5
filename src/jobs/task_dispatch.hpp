// The `control` group and the task dispatcher.
#pragma once

namespace talvero {

struct InpGroupTable;
// The keys of the groups `control` and `d2edr2`.
extern const InpGroupTable inp_table_control;
extern const InpGroupTable inp_table_d2edr2;

void inp_read_control();
void job_run_task();

// The two stages of the dispatch, after the task word has reached every
// process. Jobs that need no job input: 1 when the word names one (it has
// run), else 0.
int job_run_early_task(const char* task);
// 1 when the word names a job that runs after the job input has been read.
int job_is_input_task(const char* task);
// 1 when the word names a job of either stage.
int job_is_task_word(const char* task);
// Runs that job (collective; the job input must have been read); 0 when the
// word names none.
int job_run_input_task(const char* task);

} // namespace talvero
