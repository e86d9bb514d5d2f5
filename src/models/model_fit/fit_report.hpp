// Report of a parametrisation's residuals after an objective evaluation:
// one line per molecule (residual norms per block, or every block as a
// matrix with the detail flag), the reaction errors and the penalty
// functions. Master only; writes to standard output.
#pragma once

#include "models/model_fit/fit_reference.hpp"
#include "models/qm_params/fit_param_rec.hpp"

namespace talvero {

struct molecule_rec;

// Status mark of a molecule's status word: '.' for 0, '?' for 1, '*' for 2,
// '!' for 3 or more (and for negative words).
char qm_fit_status_mark(int status);

// residuals, reference: the packed vectors of all molecules (residual layout);
// reactions: nreact x n coefficients, molecule index fastest; x: nf free
// parameters; functions: nfunc x nf coefficients, row-major; targets: four
// numbers (lo, hi, k, b) per function; seconds, status: per molecule;
// lists: nf + 1 offsets into descriptors (names of each free parameter).
void qm_fit_print_results(const double* residuals, const double* reference,
                          const double* reactions, const double* x, const double* functions,
                          const double* targets, const double* seconds,
                          const molecule_rec* const* molecules, const fit_ref_rec* refs,
                          const char* const* names, const int* status,
                          const fit_param_rec* descriptors, const int* lists, int n, int nreact,
                          int nf, int nfunc, int flag_c, int level, int detail);

} // namespace talvero
