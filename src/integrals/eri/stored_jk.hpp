// Coulomb and exchange matrices from the stored four-centre integral records
// (each process streams its own) and from an in-core array of all unique
// integrals.
//
// J[D]_pq = sum_rs (pq|rs) D_rs, K[D]_pq = sum_rs (pr|qs) D_rs. Matrices are
// packed symmetric over the N orbital functions (element (p, q), p >= q, at
// p(p+1)/2 + q); several matrices in one record follow one another. N is the
// number of functions of the integral record's shells.
#pragma once
#include "runtime/record_name.hpp"

namespace talvero {

struct int2e_deferred_quartets;

// Collective. J = 2 J[D] into j_name and K = -K[D] into k_name; without a J
// record (null) k_name receives J + K. The master reads D and writes.
// deferred (optional, not empty): the quartets the record could not hold
// are computed again and contracted as well (drawn dynamically).
void int2e_stored_jk(const char* j_name, const char* k_name, const char* density_name,
                     const char* integral_name, int N,
                     const int2e_deferred_quartets* deferred = nullptr);

// Collective. G_i = 2 J[D_i] - K[D_i] for the n densities at byte offsets
// 8 i N(N+1)/2 of density_name, written at the same offsets of result_name.
void int2e_stored_jk_multi(const char* result_name, const char* density_name,
                           const char* integral_name, int N, int n);

// Collective. G = 2 J[P] - K[P], the closed-shell two-electron matrix of
// the one density P (the scale the orbital-rotation updates take).
void int2e_stored_jk_scaled(record_name<double> g_name, record_name<double> density_name,
                            record_name<mixed_layout> integral_name, int N);

// Collective. For the n pairs (A_i, B_i): J[A_i + B_i] - K[A_i] into
// result1 and J[A_i + B_i] - K[B_i] into result2, at offset 8 i N(N+1)/2.
void int2e_stored_jk_pair(record_name<double> result1, record_name<double> result2, record_name<double> density1,
                          record_name<double> density2, record_name<mixed_layout> integral_name, int N, int n);

// Collective. J = J[A + B], K_a = -K[A], K_b = -K[B]; without a J record
// (null) ka_name receives J + K_a and kb_name J + K_b.
void int2e_stored_jk_uhf(record_name<double> j_name, record_name<double> ka_name, record_name<double> kb_name,
                         record_name<double> alpha_name, record_name<double> beta_name, record_name<mixed_layout> integral_name,
                         int N, const int2e_deferred_quartets* deferred = nullptr);

// One process. ints: every unique (ij|kl), i >= j, k >= l, (ij) >= (kl),
// unweighted, at (ij)((ij)+1)/2 + (kl) with (ij) = i(i+1)/2 + j. Outputs
// (N(N+1)/2 each) are overwritten: J = 2 J[D], K = -K[D].
void int2e_incore_jk(double* J, double* K, const double* D, const double* ints, int N);

// One process: J = J[A + B], K_a = -K[A], K_b = -K[B].
void int2e_incore_jk_uhf(double* J, double* Ka, double* Kb, const double* A, const double* B,
                         const double* ints, int N);

} // namespace talvero
