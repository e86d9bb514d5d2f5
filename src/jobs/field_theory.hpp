// Whether the theory of the job takes the outside electric field ($control
// field): its method table entry says so, or leaves it to the model variant
// that the stored parameter data select. One verdict serves every task: an
// evaluation refuses a nonzero field that the theory does not take, and the
// DIPOLE tasks, which differentiate with respect to the field, refuse such a
// theory before their first evaluation.
#pragma once

#include <string>

namespace talvero {

struct theory_field_verdict {
  bool taken = true;
  // When not taken: why ("theory MM reads no field", or the model variant
  // of the parameter data and what it lacks), and what takes one instead,
  // phrased for the field derivatives and for a given field.
  std::string why, derivatives_instead, field_instead;
};

// Master: the verdict for the theory word (upper case) from its method
// table entry and, where the entry leaves it to the model, the model
// number (QM, MM0) or the switches (NDDO1) of the stored parameter record;
// for a word that takes a field, the paths its settings choose without one
// (the small-system path, the two-spinor paths, the Dirac-Coulomb and
// fractional-occupation Kohn-Sham SCFs).
theory_field_verdict job_theory_field_verdict(const std::string& theory);

// Collective: when the stored field is not zero and the stored theory does
// not take it, the master prints one line saying so and every process
// stops (status 1) before the evaluation.
void job_refuse_field_not_taken(const char* theory);

// Collective: a task that differentiates `what` ("the density") with
// respect to the outside field stops before its first evaluation when the
// stored theory takes no field (the master names the task from the record
// "task" and says why; every process stops with status 1).
void job_require_field_theory(const char* what);

} // namespace talvero
