// Fixed matrix expressions of the density-fitted drivers over named records
// (and one over arrays in memory).
//
// Dense matrices are column-major (an n x m matrix is m columns of n
// doubles); packed symmetric matrices hold element (i, j), i >= j, at
// i(i+1)/2 + j. Occupied-virtual blocks hold one row of n virtual entries
// per occupied orbital (virtual index fastest). Master-only operations
// return at once on the other processes; the collective ones must be called
// by every process (their products are the collective mat_mult), but only
// the master reads and writes records.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// Master: Z = A B, A packed n x n, B n x count; writes n count doubles.
void ri_rec_packed_times_rect(const char* A, const char* B, const char* Z, int n, int count);

// Master: P_rc = sum_{p<L} X[rL + p] Y[cL + p] for c <= r (packed n x n).
void ri_rec_vector_overlaps(const char* P, const char* X, const char* Y, int L, int n);

// Collective: X' = X + A Y in memory (X and Y n x b, A packed n x n);
// out (packed b x b) += a (Y^T X'), the elements (r, c), r >= c.
void ri_rec_packed_from_rect_pair(const char* out, const char* X, const char* A, const char* Y,
                                  int n, int b, double a);

// Collective: W = c Q P (P packed n x n, Q n x n); out = W Q^T (packed),
// added to the stored out when accumulate is nonzero.
void ri_rec_packed_similarity(const char* P, const char* out, const char* Q, int n,
                              int accumulate, double c);

// Master: Y[i][a] += (e_virt[a] - e_occ[i]) X[i][a] over the b x n block at
// element offset `offset` of Y and X; e holds b occupied then n virtual
// energies. Only that block of Y is written.
void ri_rec_add_orbital_energy_term(const char* Y, const char* X, const char* e, int b, int n,
                                    long long offset);

// Any process, arrays: for each k < count, out_k = S^T A_k R (c x b), A_k
// the packed a x a matrix of row k of in (element p of row k at
// k + count p), R a x b, S a x c; element (x, y) of out_k at
// k + count (x + c y).
void ri_transform_packed_rows(double* out, const double* in, const double* R, const double* S,
                              int a, int b, int c, int count);

// Range-separated metric terms (blocks of M(M+1)/2 doubles, packed).
// Collective: H block 1 = H0 (block 0 of H on entry); H block 0 =
// b V^-1 + a V^-1 H0 V^-1 with V^-1 block 0 of G.
void ri_attenuated_metric_inverse(const char* H, const char* G, int M, double a, double b);

// Collective (all blocks 0): with J, G their values on entry and
// K = H - (b/2) G: J <- a G J G; I <- I - K (J G) - (J G)^T K.
void ri_attenuated_metric_gradient_terms(const char* J, const char* I, const char* H,
                                         const char* G, int M, double a, double b);

// Distributed spin blocks (vir, occ, vir, occ): X_k := alpha X_k + beta Y_k
// for the three pairs pp (no1 slices of nv1 nv1 no1), qq (no2 slices of
// nv2 nv2 no2) and pq (no2 slices of nv1 nv2 no1); slice k on process
// k mod nprocs at element offset (k div nprocs) S. A missing X record is
// created with the process's share; alpha = 0 does not read X. Collective
// (alpha and beta are the master's).
void ri_dist_vovo_combine(record_name<double> X1, record_name<double> X2, record_name<double> X3, record_name<double> Y1,
                          record_name<double> Y2, record_name<double> Y3, double alpha, double beta, int no1,
                          int no2, int nv1, int nv2);

// Collective. Creates the distributed slice record S of m slices of m b
// doubles (slice i on process i mod nprocs at element offset
// (i div nprocs) m b): slice i is zero except its i-th run of b values,
// which holds d V for i < k and c V for i >= k (V the b values of the
// master's vector record).
void ri_rec_fill_diagonal_slices(const char* S, const char* V, int m, int k, int b, double c,
                                 double d);

// Collective. Copies this process's half-transformed record (ri_half3_rec,
// L orbital columns) into out, created with the size the writers of such
// records give it (an existing record must have that size).
void ri_sparse3_copy_mno(const char* out, const char* in, int L);

// Collective. Writes, for the rows of this process's sparse three-index
// layout and in the order of its value record, the separable values of k
// sets (1 or 2) of packed symmetric densities D_s (record D, one after the
// other) and fit vectors g_s (record g), both read on the master: the value
// of (row function n, listed function m, listed fit function P) is
// D_1(m, n) g_1(P) for k = 1 and (D_2(m, n) g_1(P) + D_1(m, n) g_2(P)) / 2
// for k = 2. The output may be the value record itself; a missing one is
// created with the size of the values. Another k stops the run.
void ri_sparse3_separable_values(const char* layout, const char* values, const char* D,
                                 const char* g, int k);

} // namespace talvero
