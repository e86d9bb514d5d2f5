// Half-transformed three-index records (`ri_half3_rec`) and the exchange
// builds that read them.
//
// ri_half3_rec (per process): the layout header of the ri_sparse3_rec it
// came from (5 + 2 nS + nSf int32), then per row nB and listB (1 + nSf
// int32) followed by one block per function of the row shell, NB x n
// doubles, element (P, i) at P + NB i: (P|m i) = sum_n (P|m n) C(n, c0 + i)
// over the n orbital columns c0 ... c0+n-1 of a coefficient record (dense
// Nbf x Ncol, column-major).
//
// Exchange: K_rs = - sum_i sum_PQ (P|r i) (V^-1)_PQ (Q|s i), V^-1 the
// packed inverse fit metric record. All operations are collective; the
// master writes the outputs (over the record, or added to its previous
// content with the accumulate flag).
//
// The exchange builds and the second-index steps hold the Nfit x L slices
// of the orbital columns (L the process's row functions) in batches on the
// memory stack: as many as the memory left holds on every process (the
// minimum over the processes), the record streamed once per batch; the
// results do not depend on the batch size. Memory for less than one slice
// stops the run naming the setting to raise.
#pragma once
#include "runtime/record_name.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

// A process's half-transformed rows in memory: for each of the n columns
// and each of the comps components the Nfit x L matrix of its local
// functions (column-major, component slowest within a column), and the
// global function of each local function.
struct ri_half_rows {
  int N = 0, M = 0, n = 0, comps = 1;
  std::int64_t L = 0;
  std::vector<int> global; // L entries
  std::vector<double> X;   // n comps blocks of M L
  const double* column(int i, int k = 0) const {
    return X.data() + (std::int64_t{i} * comps + k) * M * L;
  }
};

// Reads this process's ri_half3_rec written for n columns with comps value
// blocks per row function.
ri_half_rows ri_load_half_rows(const char* half_rec, int n, int comps = 1);

// Writes this process's ri_half3_rec from its ri_sparse3_rec pair; comps
// value blocks per row function (1, or 3 for the magnetic variant, whose
// half record then holds three consecutive NB x n blocks per function).
void ri_transform_first_index(const char* out_rec, const char* layout_rec, const char* value_rec,
                              const char* coef_rec, int c0, int n, int comps = 1);

// The restricted open-shell pair: output 1 = K Co over all a columns of the
// half record (and of Co), output 2 = the part of the first nsub columns of
// the half record (dense Nbf x a and Nbf x nsub).
void ri_exchange_from_orbitals_uhf(record_name<double> out1_rec, record_name<double> out2_rec, record_name<double> orb_rec,
                                   record_name<mixed_layout> half_rec, record_name<double> Vinv_rec, int a, int nsub);

// Four-index blocks from distributed records of K-row slices (slice i on
// process i mod nprocs at (i div nprocs) times the slice size); every input
// slice is broadcast from its owner, and each process writes the output
// slices it holds (the output must exist). Blocks A^T B, element (x, y) =
// sum over the K rows of A(P, x) B(P, y), one after another in a slice.
//   self:    count slices X_k of K x b; out slice i = X_k^T X_i, k < count
//   symmetric: self with count = b = n for symmetric pairs (column d of X_c
//            equal to column c of X_d): each product from the pairs d >= c
//            and mirrored, half the work; the columns b < i of slice i are
//            copied from slice b where this process holds both
//   cross:   n slices X_j of K x n, count slices Y_i of K x n; out slice i =
//            X_j^T Y_i, j < n
//   mixed:   n slices X_k of K x b, n slices Y_i of K x n; out slice i =
//            X_k^T Y_i, k < n
//   stacked: n slices X_j of K x n as one K x n^2 matrix, count slices Y_i
//            of K x count; out slice i = [X_0 ... X_(n-1)]^T Y_i
void ri_pair_blocks_self(const char* out_rec, const char* in_rec, int K, int count, int b);
void ri_pair_blocks_symmetric(const char* out_rec, const char* in_rec, int K, int n);
void ri_pair_blocks_cross(const char* out_rec, const char* x_rec, const char* y_rec, int K,
                          int count, int n);
void ri_pair_blocks_mixed(const char* out_rec, const char* x_rec, const char* y_rec, int K, int n,
                          int b);
void ri_pair_blocks_stacked(const char* out_rec, const char* x_rec, const char* y_rec, int K,
                            int count, int n);

// The same over factors already gathered on every process (slice i of the
// distributed record at i times the slice size), so that a factor shared by
// several outputs is gathered once.
void ri_pair_blocks_self(const char* out_rec, const double* X, int K, int count, int b);
void ri_pair_blocks_symmetric(const char* out_rec, const double* X, int K, int n);
void ri_pair_blocks_cross(const char* out_rec, const double* X, const double* Y, int K, int count,
                          int n);
// cross with X symmetric as for symmetric (column b of X_c equal to column
// c of X_b): one product per slice over the pairs c >= b, half the work.
void ri_pair_blocks_cross_symmetric(const char* out_rec, const double* X, const double* Y, int K,
                                    int count, int n);
void ri_pair_blocks_mixed(const char* out_rec, const double* X, const double* Y, int K, int n,
                          int b);
void ri_pair_blocks_stacked(const char* out_rec, const double* X, const double* Y, int K, int count,
                            int n);

// ri_screened3_rec: the layout header, then four significance tables of n
// columns (int32, column j after column j-1): "Kmo" (nSf per column: the
// position of fit shell k in the "mmo" list of column j, or -1), "mmo" (the
// fit shells significant for column j, increasing, closed by -1), "Kno" and
// "nno" (the same over the row shells for which column j was kept); then
// per row nB and listB, K and the n slots of the kept columns (first K
// used, increasing), and the c x d blocks of NB x K doubles of the kept
// columns.
//
// As ri_transform_first_index, keeping for each row only the columns whose
// largest magnitude over the row's blocks is not below the threshold (0
// keeps every column); the master prints the four tables.
void ri_transform_first_index_screened(const char* out_rec, const char* layout_rec,
                                       const char* value_rec, const char* coef_rec, int c0, int n,
                                       double threshold, int comps = 1);

// Keeps the columns j of b blocks of r x n doubles (one after another) whose
// largest magnitude over all blocks is not below the threshold, and packs
// every block in place to r x K; the kept indices go to kept[0 .. K-1] and
// K to kept[-1].
void ri_drop_small_columns(double* blocks, int* kept, int r, int n, int b, double threshold);

// ri_mo3_dist_rec: slice i (an Nfit x m matrix, (P | j i) at P + Nfit j)
// on process i mod nprocs at element offset (i div nprocs) Nfit m.
// Writes the slices (P | j i) = sum_m (P|m i) C(m, c0 + j) of the n_i
// columns of the half record.
void ri_transform_second_index(const char* out_rec, const char* half_rec, const char* coef_rec,
                               int c0, int ni, int m);

// The value record of the layout (which must exist): (P|m v) = [previous +]
// sum_j (P|m j) C(v, c0 + j) from the half record's n columns.
void ri_back_transform_first_index(const char* half_rec, const char* layout_rec,
                                   const char* value_rec, const char* coef_rec, int c0, int n,
                                   int accumulate);

// The half record out (rows and fit lists of the template; the template is
// out itself when accumulating): (P|m i) = [previous +] sum_j (P|j i)
// C(m, c0 + j) from the n_i slices of m columns of the distributed record.
void ri_back_transform_second_index(const char* in_rec, const char* out_rec,
                                    const char* template_rec, const char* coef_rec, int c0, int ni,
                                    int m, int accumulate);

// Each slice (K x m) of a distributed record of N slices multiplied from the
// left by the second packed block of the metric record (K(K+1)/2 doubles
// from element K(K+1)/2); out may be the input.
void ri_dist_metric_multiply(const char* out_rec, const char* in_rec, const char* metric_rec, int K,
                             int m, int N);

// Master: D := beta D + alpha x x^T (k = 1) or beta D + (alpha/2)(x y^T +
// y x^T) (k = 2), D packed n x n, x and y the vector record's first and next
// n doubles; beta = 0 does not read D. Another k stops the run.
void ri_rec_packed_rank_update(const char* D_rec, const char* vec_rec, int n, int k, double alpha,
                               double beta);

// Packed K over the n columns of the half-transformed record.
void ri_exchange_matrix(const char* K_rec, const char* half_rec, const char* Vinv_rec, int n,
                        int accumulate);

// Packed K over the n columns of an ri_screened3_rec (one component); the
// columns dropped for a row contribute nothing there. The record is
// overwritten.
void ri_exchange_matrix_screened(const char* K_rec, const char* screened_rec, const char* Vinv_rec,
                                 int n);

// K1 over all n columns and K2 over the first nsub (restricted open shell).
void ri_exchange_matrix_uhf(const char* K1_rec, const char* K2_rec, const char* half_rec,
                            const char* Vinv_rec, int n, int nsub, int accumulate);

// K Co (dense Nbf x a) with Co the first a columns of the orbital record,
// without forming K.
void ri_exchange_from_orbitals(const char* out_rec, const char* orb_rec, const char* half_rec,
                               const char* Vinv_rec, int a, int n, int accumulate);

} // namespace talvero
