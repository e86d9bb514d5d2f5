// Input groups of the model parametrisation: `optimize` (settings of the
// fit), `file` (reference molecules and their weights), `parameter` (free
// parameters and their ties) and `function` (penalty functions of the
// parameters). Every reader rewinds the input first.
#pragma once

#include "models/qm_params/fit_param_rec.hpp"

#include <cstdint>
#include <cstdio>

namespace talvero {

// Number of residual weight categories, in the order
// e, g, r, h, q, a, c6, v, u, p, c, cc, b, f, d, ff, zz.
constexpr int fit_weight_count = 17;
// Bytes per molecule of the name and path text areas (terminator included).
constexpr int fit_name_bytes = 128;
constexpr int fit_path_bytes = 256;
// A molecule's place in messages: "molecule k 'name' (file 'path')".
constexpr int fit_place_bytes = fit_name_bytes + fit_path_bytes + 64;

// Weights and evaluation settings of one reference molecule.
struct fit_weight_rec {
  double w[fit_weight_count]; // weights, category order above
  double scf_value;           // second number of "& scf"
  double h0;                  // first number of "& hg"
  double eo;                  // "& e =" line of a list file
  double ew;                  // "& ew"
  std::int32_t hg[2];         // second and third numbers of "& hg"
  std::int32_t f_order;       // item "f:<n>"
  std::int32_t ff_order;      // item "ff:<n>"
  std::int32_t d_order;       // item "d:<n>"
  std::int32_t scf_mode;      // first number of "& scf"
  std::int32_t b;             // "& b"
};

// The settings before any "&" line.
fit_weight_rec fit_weight_defaults();

// Settings of group `optimize`.
struct fit_optimize_rec {
  int qq = 1;
  int nd = 0;
  double tol = 1e-4;
  double max = 0.25;
  double d1 = 0.0;
  int iter[2] = {64, 16};
  int diag = 0;
  int timer = 0;
  int print = 0;
  int plot = 0;
  double raa = 6.0;
  char fesp[128] = {};
  char fmol[128] = {};
  char sq[32] = {};
};

// Reads group `optimize` over the defaults in opt; a reader error stops the
// run (master alone).
void qm_fit_read_optimize(std::FILE* file, fit_optimize_rec* opt);

// Category index 0..16 of the text before its first ':' (at most 7
// characters examined), -1 otherwise.
int qm_fit_weight_index(const char* text);

// Group `file`. With null arrays and limit -1 counts the molecules; with
// arrays fills names (fit_name_bytes each), paths (fit_path_bytes each) and
// weight records, refusing more than limit entries. Returns the count, or -1
// on any error (over-long names and paths are reported).
int qm_fit_read_file_group(std::FILE* file, char* names, char* paths, fit_weight_rec* weights,
                           int limit);

// Group `parameter`. Null descriptors: counts only. With descriptors: fills
// the names. With numbers and lists too: the signed free-parameter number of
// each name and, for free parameter k (1-based), the positions of its names
// from lists[k-1] to lists[k]; lists has nf + 1 entries and lists[0] must
// point to room for the name count. The master reads; the counts, the
// descriptors and the numbers are broadcast. Bad input stops the run.
void qm_fit_read_parameters(std::FILE* file, fit_param_rec* descriptors, int* numbers, int** lists,
                            int* name_count, int* free_count);

// Group `function` (master). Null coefficients or targets: counts. Else
// fills nf coefficients per function and four numbers (lo, hi, k, b) per
// function in targets. Returns the count, 0 when absent, -1 on error (the
// word at fault printed as "'%s'!").
int qm_fit_read_functions(std::FILE* file, double* coefficients, double* targets,
                          const fit_param_rec* descriptors, const int* numbers, int nf,
                          int name_count);

} // namespace talvero
