// Services of the input layer that the parametrisation calls: reading a
// reference molecule's file, loading the model's parameter file, the
// reaction group and its printed form. The input layer sits above this
// folder, so the job layer installs them all before it runs a
// parametrisation (a missing one stops the run without a message).
#pragma once

namespace talvero {

struct fit_input_services {
  // Master: reads group `molecule` of the file at path into the record
  // "Molecule"; 0 on success, -1 when no molecule was read.
  int (*read_molecule)(const char* path) = nullptr;
  // Master: the parameter-file name of group `control` (128 characters).
  void (*parameter_file)(char* name) = nullptr;
  // Master: loads the model's parameter file (by model code) into its
  // record; echo as the model's loader takes it.
  void (*load_model)(int model, const char* file, int echo) = nullptr;
  // Master: group `reaction`; coefficients null counts the reactions.
  int (*read_reactions)(double* coef, double* weights, const char* const* names, int n,
                        int max) = nullptr;
  // Master: "(", the terms with a nonzero coefficient and " )".
  void (*print_reaction)(const char* const* names, const double* coef, int n) = nullptr;
};

// Installs the services (every process); returns the ones replaced.
fit_input_services qm_fit_set_input_services(const fit_input_services& services);
// The installed services; the check stops the run when one that is asked
// for (named by what) is missing.
const fit_input_services& qm_fit_input_services();
void qm_fit_require_service(bool present, const char* what);

} // namespace talvero
