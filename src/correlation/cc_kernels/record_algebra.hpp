// Whole-record algebra of the distributed correlated families.
//
// Notation: X[p,q,r,s] lists a record's indices in storage order, the first
// fastest; a two-index record is a column-major matrix. The last index of a
// distributed record is dealt (value s on process s mod P, local slot
// s div P); a slice holds the other indices. A pair record has a four-index
// slice of n sub-blocks (block (j,i) = X[.,.,j,i]). alpha multiplies the new
// contribution, beta the old result (beta = 0: never read); "acc." adds
// with no factor, "overwrite" never reads. Replicated records are read and
// written by the master; results are never created here except replicated
// ones the master writes whole.
#pragma once

#include <cstdint>

namespace talvero {

// --- Replicated matrices on the master (other processes return at once).

// Z (a x a) = beta Z + alpha X^T Y; X, Y b x a.
void drec_product_atb(const char* Z, const char* X, const char* Y, int a, int b, double alpha,
                      double beta);
// Z (b x b) = beta Z + alpha X Y^T; X, Y b x a.
void drec_product_abt(const char* Z, const char* X, const char* Y, int a, int b, double alpha,
                      double beta);
// Z (b x a) = beta Z + alpha X op(Y); X b x a, Y a x a, op(Y) = Y (code 1)
// or Y^T (code -1). Y comes before X.
void drec_product_ab(const char* Z, const char* Y, const char* X, int a, int b, int code,
                     double alpha, double beta);
// y (m) += alpha X^T x; X k x m, x k values.
void drec_product_atv(const char* X, const char* x, const char* y, int m, int k, double alpha);
// Z (b x a) += alpha op(B) Y; B b x b, op(B) = B^T (code 1) or B (code -1).
void drec_rec_times_square(const char* Z, const char* B, const char* Y, int a, int b, int code,
                           double alpha);
// Z (n x n) = (Z + Z^T) / 2.
void drec_symmetrize_square(const char* Z, int n);
// Z (n x n, overwrite) = (alpha / 2)(x y^T + y x^T).
void drec_symmetric_outer_product(const char* Z, const char* x, const char* y, int n, double alpha);

// --- Collective operations on replicated records.

// *out = trace of the n x n record Z, on every process.
void drec_trace_replicated(const char* Z, double* out, int n);
// W_k ((e - o) x o, block k of W) = M_v^T A M_o; A packed e x e, M e x e
// (first o columns M_o, the rest M_v). Products through the parallel product.
void drec_vo_block_from_ao(const char* A, const char* M, const char* W, int e, int o, int k);
// Z (packed e x e) = [Z if add] + M_v P_k M_o^T + M_o P_k^T M_v^T.
void drec_ao_from_vo_block(const char* Z, const char* M, const char* P, int e, int o, int k,
                           int add);

// --- Distributed records reduced to replicated matrices.

// X pair record (n blocks a x a per slice, n dealt); Z n x n:
// Z[j,i] = beta Z[j,i] + alpha sum_p X[p,p,j,i]; code -1: into Z[i,j].
void drec_block_traces(const char* X, const char* Z, int n, int a, int code, double alpha,
                       double beta);
// Z (a x a) = beta Z + alpha sum_i X[.,.,i,i] (code -1: the transposes).
void drec_sum_diagonal_pair_blocks(const char* X, const char* Z, int n, int a, int code,
                                   double alpha, double beta);
// D[p,i] = X[p,p,i,i] (e x n, blocks e x e) written to Z and printed under
// "<name of Z>:".
void drec_print_pair_diagonals(const char* X, const char* Z, int n, int e);
// X slices X[.,k,j,i] of a n^2; Z (a x n, overwrite) =
// sum_i (2 X[.,i,j,i] - X[.,i,i,j]).
void drec_pair_trace_vo(const char* X, const char* Z, int n, int a);
// X slices of n^3; Z n x n, overwrite. mode != -1: Z[l,j] =
// sum_i (2 X[l,i,j,i] - X[l,i,i,j]); mode -1: Z[l,i] = sum_j (2 X[j,l,j,i] - X[j,l,i,j]).
void drec_pair_trace_oo(const char* X, const char* Z, int n, int mode);

// --- Distributed records with replicated operands.

// Z[p,q,k,i] = beta Z + alpha sum_j X[p,q,j,i] op(Y)[j,k]; slices e^2 n,
// Y n x n, op(Y) = Y (code 1) or Y^T (code -1).
void drec_vv_slabs_times_matrix(const char* Z, const char* X, const char* Y, int n, int e,
                                int code, double alpha, double beta);
// Z[p,k,i] = beta Z + alpha sum_j X[p,j,i] Y[j,k]; slices a n, Y n x n.
void drec_slabs_times_matrix(const char* Z, const char* X, const char* Y, int n, int a,
                             double alpha, double beta);
// Z[p,k,i] = beta Z + alpha sum_q Y[q,p] X[q,k,i]; slices a n, Y a x a.
void drec_matrix_times_slabs(const char* Z, const char* X, const char* Y, int n, int a,
                             double alpha, double beta);
// Z slice = beta Z slice + alpha op(Y) X slice; slices a x (a n), Y a x a,
// op(Y) = Y^T (code 1) or Y (code -1).
void drec_matrix_times_vv_slabs(const char* Z, const char* X, const char* Y, int n, int a,
                                int code, double alpha, double beta);
// Z[p,j] = beta Z[p,j] + alpha sum_i X[p,i] Y[i,j]; X, Z dealt over n
// values with slices of n e, Y n x n.
void drec_transform_dealt_index(const char* Z, const char* X, const char* Y, int n, int e,
                                double alpha, double beta);
// Z[p,q,j] (overwrite) = alpha sum_i X[p,q,j,i] y_i; X pair record (blocks
// e x e), y n values, Z dealt over j with slices of e^2.
void drec_contract_dealt_vector(const char* Z, const char* X, const char* y, int n, int e,
                                double alpha);
// Z[p,j] = beta Z[p,j] + alpha x_p y_j; x n a values, y n; Z dealt over j
// (slices n a).
void drec_outer_product_dealt(const char* Z, const char* x, const char* y, int n, int a,
                              double alpha, double beta);

// --- In-place pair symmetrisation (timers "vvoo   terms", "Xbaji").

// For every pair j <= i of the pair record (blocks a x a): flag 0:
// X[a,b,j,i] <- (X[a,b,j,i] + X[b,a,i,j]) / 2; other flags:
// X[a,b,j,i] <- X[b,a,i,j] (both from the old blocks). A block whose
// partner lies with another process is traded in one posted exchange (send
// and receive together, one wait).
void drec_symmetrize_pairs(const char* X, int n, int a, int flag);

// The pairs j <= i of the pair record (n dealt slices of n blocks a x a)
// whose two slices this process owns: X[a,b,j,i] <- lambda X[a,b,j,i] +
// mu X[b,a,i,j] (both from the old blocks). Local, no messages; buf holds
// three blocks.
void drec_symmetrize_own_pairs(const char* X, int n, int a, double lambda, double mu,
                               double* buf);

// The same as flag 0 (pair record of n dealt slices of n blocks a x a), with
// the exchanges in batches of at most `room` blocks each way per process
// (one wait per batch) in the caller's buf of max(2 room, 3) blocks.
// Collective, room the same on every process; no timers (it serves steps
// whose cost is their messages).
void drec_symmetrize_pairs_posted(const char* X, int n, int a, double* buf, std::int64_t room);

} // namespace talvero
