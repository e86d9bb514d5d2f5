// Pair charge transfer of the MM0 charge models: the loop over all pairs
// that picks each pair's entries, runs the one-pair kernel (transferred
// charge, the pair's shifts of both atoms' linear and quadratic charge
// coefficients and the coupling, with gradients and packed Hessians by the
// first atom) and accumulates the results.
#pragma once

#include "models/mm0/mm0_pair_model_kernel.hpp"
#include "models/mm0/mm0_params.hpp"

namespace talvero {

// Results of one pair (A, B) as the pair kernel gives them, read in the
// loop's terms: Delta (charge moved from B to A), dchi_A, dchi_B, deta_A,
// deta_B, coupling s.
using mm0_pair_transfer = mm0_pair_model_result;
constexpr int MM0_PT_DELTA = MM0_PM_DQ, MM0_PT_CHI_A = MM0_PM_F1, MM0_PT_CHI_B = MM0_PM_P1,
              MM0_PT_ETA_A = MM0_PM_F2, MM0_PT_ETA_B = MM0_PM_P2, MM0_PT_COUPLING = MM0_PM_S;

// Arguments of the pair loop (pairs i > j, A = atom j, B = atom i).
// Value mode (no gradient, hessian, d_delta or d_linear): charge_vector +=
// the transferred charges (and qb of bonded special pairs), linear and
// quadratic += the coefficient shifts, pair_matrix (zeroed first) the
// coupling pattern. Derivative modes read charge_vector, linear, quadratic
// and pair_matrix as weights and add the coordinate derivatives (see the
// members).
struct mm0_pair_charge_args {
  double* gradient = nullptr;      // 3N
  double* hessian = nullptr;       // packed 3N
  double* pair_matrix = nullptr;   // packed N
  double* charge_vector = nullptr; // N, or N x m columns for d_quadratic
  double* linear = nullptr;        // N, or N x o columns for s_columns
  double* quadratic = nullptr;     // N
  double* s_columns = nullptr;     // o matrices 3N x N
  double* d_delta = nullptr;       // 3N x N
  double* d_linear = nullptr;      // 3N x N
  double* d_quadratic = nullptr;   // m matrices 3N x N
  const double* coords = nullptr;
  const int* types = nullptr;
  const int* klist = nullptr;
  const int* kmult = nullptr;
  const double* charges = nullptr; // N, read for every pair
  const mm0data_rec* params = nullptr;
  int K = 0;
  int n = 0;
  int m = 0;
  int o = 0;
};
void mm0_pair_charge_terms(const mm0_pair_charge_args& a);

// H (packed 3N) += x S in the 3 x 3 block of atoms (a, b); S symmetric,
// packed xx, yx, yy, zx, zy, zz (for a = b only the lower triangle).
void mm0_hess_add_pair_sym(double* H, const double* S, int a, int b, double x);
// The same for b < a only.
void mm0_hess_add_offdiag_sym(double* H, const double* S, int a, int b, double x);

} // namespace talvero
