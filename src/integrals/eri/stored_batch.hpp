// Batch contractions of the stored four-centre integral records with sets
// of matrices: one pass over each process's record serves every matrix of
// the batch (the matrices are interleaved element by element in the
// block-pair layout over the record's shells, so the contraction's inner
// loop runs over the batch). Each process streams its own record; inputs
// are read on the master and broadcast, results summed onto the master and
// written there.
//
// Definitions over the N functions: J[X]_pq = sum_rs (pq|rs) X_rs and
// K[X]_pq = sum_rs (pr|qs) X_rs for any (also non-symmetric) X. Full
// matrices are dense column-major N x N (8 N^2 bytes each), packed ones
// symmetric (p, q), p >= q, at p(p+1)/2 + q; a record holding several puts
// matrix i at offset i times the matrix size. All drivers are collective.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

// out_i = 2 J[X_i] - K[X_i] for the m full matrices X_i of in_name.
void gint_stored_fock_general(const char* out_name, const char* in_name,
                              const char* integral_name, int n, int m);

// alpha out_i = J[A_i + B_i] - K[A_i], beta out_i = J[A_i + B_i] - K[B_i]
// for the m full matrices A_i (alpha_in) and B_i (beta_in).
void gint_stored_fock_general_uhf(record_name<double> alpha_out, record_name<double> beta_out,
                                  record_name<double> alpha_in, record_name<double> beta_in,
                                  record_name<mixed_layout> integral_name, int n, int m);

// Packed: J[C] into j_out and -1/2 K[X] into k_out for the packed C
// (j_in) and X (k_in); with j_out and k_out the same name the sum
// J[C] - 1/2 K[X] is written there (the closed-shell two-electron matrix of
// a total density given for both).
void gint_stored_jk_packed(record_name<double> j_out, record_name<double> k_out, record_name<double> j_in,
                           record_name<double> k_in, record_name<mixed_layout> integral_name, int n);

// out_i = 2 J[D_i] for the m packed D_i of in_name (packed results).
void gint_stored_coulomb_packed(const char* out_name, const char* in_name,
                                const char* integral_name, int n, int m);

// out_i = -K[X_i] for the m full matrices X_i (full results).
void gint_stored_exchange_general(const char* out_name, const char* in_name,
                                  const char* integral_name, int n, int m);

// For the packed density D and the c orbitals t0 ... t0+c-1 of coef_name
// (column-major, n doubles per orbital), pairs (t, u), u <= t, in the order
// (0,0), (1,0), (1,1), ...: g_out = 2 J[D] - K[D] (packed); j_out pair k =
// (mn|tu) (packed, offset 8 k n(n+1)/2); k_out pair k = (mt|nu) (full, row m,
// column n, offset 8 k n^2).
void gint_stored_mc_transform(record_name<double> g_out, record_name<double> j_out, record_name<double> k_out,
                              record_name<double> density_name, record_name<double> coef_name,
                              record_name<mixed_layout> integral_name, int n, int t0, int c);

// Exchange-type pair contractions Y = K[X] (Y_pq = sum_rs (pr|qs) X_rs) of
// general full matrices; integrals below 1e-10 in size are skipped.
// With size_query: nothing is contracted; *size_query (every process)
// receives how many matrices fit into the master's free memory stack,
// (free bytes / 8) / (2 N^2). Otherwise the k matrices of in_name give the k
// results of out_name.
void int2e_stored_pair_contract(const char* out_name, const char* in_name,
                                const char* integral_name, int* size_query, int k);

// The ladder term over distributed occupied-pair records: pair (j, i) (j <
// a, i < b; with symmetric != 0 j <= i < a) lives on process i mod P at
// byte offset 8 N^2 ((i div P) a + j) of that process's record. Y^ji =
// K[X^ji] into the same place of out_name; with symmetric also its
// transpose as pair (i, j). Batches of pairs share one pass over the
// integrals, as many as the smallest free memory of all processes holds;
// when not even one pair fits, the run stops with a message.
void int2e_stored_ladder(const char* out_name, const char* in_name, const char* integral_name,
                         int a, int b, int symmetric);

} // namespace talvero
