// What a job needs of the records that the job set-up writes only under
// some setting (the fit basis, the fit-basis densities of the free atoms,
// the second orbital basis, the SCF settings of a theory with orbitals,
// ...): the check, before the method runs, that the task and theory find
// every one of them, and the notes that the store's stop of a read of a
// missing record prints.
#pragma once

namespace talvero {

// The settings the check decides on, as the job set-up holds them.
struct job_needs_words {
  const char* task = "";
  const char* theory = "";
  int fit = 0;   // the control record "fit": 0 for no fit basis
  int four = 0;  // the Hamiltonian code
  int direct = 0; // `$integral direct`: -2047 the in-core small-system path
};

// Master, in the job set-up: stops the run (run_abort) with one line in a
// chemist's words, what is missing, which setting gives it and what runs
// without it, when the task would run a method that reads a record this
// input leaves unwritten, or a combination that has no such record.
void inp_check_job_needs(const job_needs_words& w);

// What the record holds and which setting makes it, for the store's stop
// of a read or seek of a record that does not exist (rec_set_missing_note);
// null for a record without a note.
const char* inp_record_note(const char* name);

} // namespace talvero
