// Exchange-type products and three-index gradient densities of the
// local-fit MP2 over three-index records with one occupied index:
//   coefficient side: block-row records of the pair fit (as written by
//     lri_half_transform_pair_fit, scf/local/local_exchange_blocks.hpp),
//     C^P_mi over the fit functions of the row atom's partners;
//   integral side: half-transformed stored integrals (ri_half3_rec, as
//     written by ri_transform_first_index), (P|m i).
// Each process reads only its own rows; the per-orbital fit vectors are
// summed over the processes. The metric M is the third packed block of the
// metric record. Collective; the master writes the shared outputs.
#pragma once
#include "runtime/record_name.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// Position of (p, q) in a packed symmetric matrix (lower triangle by rows)
// and the length of one of order n.
inline std::int64_t lfx_tri(std::int64_t n) { return n * (n + 1) / 2; }
inline std::int64_t lfx_packed(std::int64_t p, std::int64_t q) {
  return p >= q ? lfx_tri(p) + q : lfx_tri(q) + p;
}

// x summed over the processes, the total left on every process.
void lfx_sum_all(double* x, std::int64_t n);

// n doubles of a record from double position first, read by the master and
// broadcast (at least one element, zero when n is 0).
std::vector<double> lfx_read_shared(const char* name, std::int64_t n, std::int64_t first = 0);

// The row functions of this process in a three-index record with one MO
// index (either side): global AO function of each local function, in
// stored order.
std::vector<int> lfx_row_functions(const char* name);

// Columns j0 .. j0+nb-1 of such a record of ncol columns into out: column
// j0 + b as the nfit x L matrix at out + b nfit L (fit index fastest, zero
// outside the rows' domains), L the number of row functions.
void lfx_load_columns(const char* name, int ncol, int j0, int nb, double* out);

// Collective: the number of columns (1 .. n) whose per_column doubles fit
// into three quarters of the memory-stack space left on every process.
int lfx_batch_size(double per_column, int n);

// Fitted exchange-type product of the occupied orbitals (S) with a trial
// transform (P, both coefficient side): with Y_S = S_j C and Y_P = P_j C
// (nfit x na, C the first na columns of the coefficient record),
//   F = -sum_j (S_j^T M Y_P + P_j^T M Y_S),
// F (nbf x na) written over the first nbf na doubles of out (created when
// missing).
void lri_exchange_response_fitted(record_name<double> out, record_name<double> coef, record_name<double> S,
                                  record_name<double> P, record_name<double> metric, int na);

// The response products read their records in batches of orbitals sized by
// lfx_batch_size, the batches held on the memory stack.
// Robust form: R, Q integral side, S, P coefficient side, Y_R = R_j C,
// Y_Q = Q_j C, R~ = Y_R - M Y_S, Q~ = Y_Q - M Y_P:
//   F = -sum_j (R_j^T Y_P + Q_j^T Y_S + S_j^T Q~ + P_j^T R~).
void lri_exchange_response_robust(record_name<double> out, record_name<double> coef, record_name<double> R,
                                  record_name<double> Q, record_name<double> S, record_name<double> P,
                                  record_name<double> metric, int na);

// Gradient densities of the exchange-type energy of a packed AO density D
// (times scale) with the orbitals of S: X^S_j = -S_j D (nfit x nbf). The
// out record (layout of S) receives M X^S_j at its rows' functions and
// domains, and the packed two-index record (master, lower triangle) gains
// +1/2 sum_j S_j X^S_j^T.
void lri_gradient_density3_fitted(double scale, record_name<double> out, record_name<double> S,
                                  record_name<double> two_index, record_name<double> metric,
                                  record_name<double> density, int na);

// Robust form with X^R_j = -R_j D: outR (layout of R) receives X^S_j at its
// rows' functions, outS (layout of S) X^R_j - M X^S_j at its rows, and the
// two-index record gains -1/2 sum_j S_j X^S_j^T.
void lri_gradient_density3_robust(double scale, record_name<double> outR, record_name<double> outS,
                                  record_name<double> R, record_name<double> S, record_name<double> two_index,
                                  record_name<double> metric, record_name<double> density, int na);

// Y(n, k) = sum_m sum_P X_k(P, m) C^P_mn over this process's rows m of the
// block-row record X (rows and domains those of the pair-fit layout: the
// row atom's partners in list order) and the pair-fit coefficients; Y
// (nbf x ncol) is summed onto the master and added to columns c0 .. c0 +
// ncol - 1 of the nbf-row matrix record out. X holds ncol orbital columns.
void lri_contract_local_coefficients(const char* X, const char* layout, const char* values,
                                     const char* out, int c0, int ncol);

} // namespace talvero
