// Iteration phase of the model parametrisation: Gauss-Newton steps on the
// fit objective inside a trust radius, a golden-ratio search along the
// radius, and the writing of the parameters after every iteration and at
// the end. Collective: every process enters with the same settings.
#pragma once

#include "models/model_fit/fit_input_groups.hpp"
#include "models/model_fit/fit_reference.hpp"
#include "models/qm_params/fit_param_rec.hpp"
#include "runtime/data_tables.hpp"

#include <functional>
#include <string>
#include <vector>

namespace talvero {

struct molecule_rec;

// Everything the driver has set up for the iterations. Vectors of the
// master only (reference, reactions, functions, tol ...) are empty or
// unused on the other processes.
struct fit_run {
  int model = 0;   // 1 MM0, 2 MM, 3 IM, 5 BM, 6 DM, 8 QM
  int n = 0;       // molecules
  int nres = 0;    // residuals in all (molecules + reactions)
  int nreact = 0;
  int nf = 0;      // free parameters
  int nnames = 0;  // parameter names (descriptors)
  int nfunc = 0;
  int flag_c = 0;
  int level = 0;
  fit_optimize_rec opt;  // settings of group `optimize` (d1 resolved)
  std::vector<molecule_rec*> molecules;
  std::vector<fit_ref_rec> refs;
  std::vector<fit_weight_rec> weights;
  std::vector<char> name_text;     // molecule names, fit_name_bytes apart (master)
  std::vector<const char*> names;  // pointers into name_text
  std::vector<char> place_text;    // each molecule's number, name and file, fit_place_bytes apart
  void* model_record = nullptr;    // the loaded parameter set
  const void* model_control = nullptr;  // the QM model's run options ("qmctrl"), or null
  std::vector<fit_param_rec> descriptors;
  // The row of the model's field table for each name's slot, whose values
  // its reader takes (empty, or null: any finite value up to the readers'
  // magnitude).
  std::vector<const DataFieldSpec*> ranges;
  std::vector<int> numbers;  // signed 1-based free parameter of each name
  std::vector<int> lists;    // nf + 1 offsets into descriptors
  std::vector<int> owner1, owner2, np;
  std::vector<double> t1, t2, t1_saved, t2_saved;
  std::vector<double> reference;        // nres (master)
  std::vector<double> reaction_coefs;   // nreact x n, molecule fastest
  std::vector<double> reaction_weights; // nreact
  std::vector<double> function_coefs;   // nfunc x nf
  std::vector<double> function_targets; // 4 per function
  std::vector<double> x;                // nf free parameters (master)
};

// How the iteration phase reaches the objective and the writers. The
// driver binds them to the parametrisation's objective and to the model's
// parameter writers; tests may bind small synthetic problems.
struct fit_hooks {
  // F, g, H at run.x (g, H null when not asked for); residuals and weighted
  // residuals (nres each, master) and the reaction errors (nreact) are
  // filled; owner: the owner array to deal the molecules by; seconds and
  // status: per molecule. Collective.
  std::function<void(fit_run& run, double* F, double* g, double* H, double* residuals,
                     double* weighted, double* reaction_errors, const int* owner,
                     double* seconds, int* status)>
      objective;
  // Writes the model's parameter set with the group header ("*xxdata"
  // after an iteration, "$xxdata" at the end). Master only.
  std::function<void(fit_run& run, const char* header)> write;
};

// Outcome of the iterations. converged: the full step at the start of an
// iteration, or an improving line-search step, was no longer than tol.
// stalled: no line-search trial lowered F below its value at the start of
// the iteration; the parameters were kept at that (best) point.
struct fit_outcome {
  int iterations = 0;
  int converged = 0;
  int stalled = 0;
  double F = 0.0;  // objective at the final parameters
};

// Golden-ratio search along the trust radius of one iteration. trial(r)
// moves the parameters to the step of radius r and returns F there (r = 0:
// back to the start point). Trials j = 0 .. extra (extra < 0 counts as 0);
// the first is at r_full, the last at the best radius found (r_full when
// extra is 0). When no trial beats F0 the parameters go back to the start
// point (one more trial at radius 0 unless the last one was there).
struct fit_search_result {
  double r = 0.0;   // radius of the parameters left in place
  double F = 0.0;   // F there
  int improved = 0; // a trial beat F0
  int trials = 0;   // evaluations made, the restoring one included
};
fit_search_result qm_fit_line_search(double F0, double r_full, int extra,
                                     const std::function<double(double r)>& trial);

// The first name whose value at the free parameters x (its signed number
// applied) the model's data reader would refuse, or -1: a fitted set that
// the program could not read back.
int qm_fit_refused_name(const fit_run& run, const std::vector<double>& x);
// The value of name i at x.
double qm_fit_name_value(const fit_run& run, const std::vector<double>& x, int i);
// What the model's data reader takes for name i, in words.
std::string qm_fit_name_expected(const fit_run& run, int i);

// The iteration phase; on the master it finally writes the "$" group.
// A line-search trial that would move a name outside what its reader takes
// is not evaluated and counts as no improvement, so the fit stays where its
// sets can be read back; a difference Hessian (nd) whose steps would leave
// that range stops the run naming the parameter.
fit_outcome qm_fit_iterate(fit_run& run, const fit_hooks& hooks);

// Default hooks: the parametrisation objective and the writers by model
// code.
fit_hooks qm_fit_default_hooks();

} // namespace talvero
