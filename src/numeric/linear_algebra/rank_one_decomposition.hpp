// Developer diagnostic: how well K packed symmetric n x n matrices R_j are
// written as weighted sums of shared rank-one terms, R_j ~ sum_k W_jk u_k
// u_k^T. The vector set starts from the dominant eigenvectors of the
// principal residual combination and grows by those of the residuals; the
// progress is printed, nothing is stored.
#pragma once

namespace talvero {

// The record holds the K packed matrices one after another. At most Lmax
// vectors (the caller passes Lmax >= n; the set starts with n of them) and
// at most 32 iterations; eps limits the metric's pseudo-inverse and the
// growth of the set. Serial: run it on a single-process job only (its
// timers "decomp" and "diag" are collective). Timed as "decomp" and "diag".
void mat_rank_one_fit_decomp(const char* record, int K, int n, int Lmax, double eps);

} // namespace talvero
