// The objective of a parametrisation: the weighted squares of the residuals
// of every reference molecule, of the reaction errors and the penalties of
// linear functions of the parameters, with its gradient and Gauss-Newton
// Hessian by the independent parameters. Collective over the processes:
// each molecule is evaluated by its owner, the master assembles the totals.
#pragma once

#include "models/model_fit/fit_input_groups.hpp"
#include "models/model_fit/fit_reference.hpp"
#include "models/qm_params/fit_param_rec.hpp"

namespace talvero {

struct molecule_rec;

// The arguments of qm_fit_objective, in their order. g and H (packed lower
// triangle of nf) null select derivative mode 1 or 0. The master's x,
// reference vector, reaction and function data count; residuals (nres)
// receive computed minus reference on the master. Reaction coefficient of
// molecule k in reaction r at r n + k; function coefficients nfunc x nf
// row-major; function records (lo, hi, k, b) four doubles each.
struct fit_objective_args {
  double* F = nullptr;
  double* g = nullptr;
  double* H = nullptr;
  double* x = nullptr;                  // nf, master; broadcast into it elsewhere when given
  double* residuals = nullptr;          // nres
  double* reaction_errors = nullptr;    // nreact
  double d1 = 1e-4;
  double* scratch = nullptr;            // nres
  double* reaction_scratch = nullptr;   // nreact
  const double* reference = nullptr;    // nres, master
  double* reaction_coefs = nullptr;     // nreact x n, master
  const double* reaction_weights = nullptr;
  const double* function_coefs = nullptr;
  const double* functions = nullptr;
  double* seconds = nullptr;            // n, summed over the processes
  int* status = nullptr;                // n, summed over the processes
  const molecule_rec* const* molecules = nullptr;
  const fit_ref_rec* refs = nullptr;
  const fit_weight_rec* weights = nullptr;
  const char* const* names = nullptr;   // molecule names (printing)
  const char* places = nullptr;         // n, fit_place_bytes apart (every process; null: numbers)
  void* model = nullptr;
  const void* model_control = nullptr;  // the QM model's run options, or null
  fit_param_rec* params = nullptr;
  const int* index = nullptr;           // nnames, signed 1-based
  const int* lists = nullptr;           // nf + 1
  const int* owners = nullptr;          // n
  int n = 0;
  int nres = 0;
  int nreact = 0;
  int nf = 0;
  int nnames = 0;
  int nfunc = 0;
  int model_code = 0;
  int flag_c = 0;
  int level = 0;
  int print = 0;
};
void qm_fit_objective(const fit_objective_args& a);

// Penalty of one function value y with record (lo, hi, k, b): zero inside
// [lo, hi], (k/2) d^2 / sqrt(1 + b d^2) outside (d the distance to the
// nearer bound, b <= 0 taken as 0); first and second derivative when given.
void qm_fit_penalty(double* value, double* first, double* second, const double* record, double y);

// Multiplies the k columns of one molecule's residual or derivative block
// (rows in the residual layout) by its weights and metrics, in place: P the
// packed 3N gradient metric, V the packed G mdf metric, point_weights the M
// ESP point weights. Returns the number of rows covered.
int qm_fit_weight_residuals(double* block, const fit_weight_rec& w, const double* P, const double* V,
                            const double* point_weights, int k, int N, int deriv, int bond_flag, int single,
                            int level, int has_r, int has_z, int esp_mode, int G, int n, int n_x, int M);

} // namespace talvero
