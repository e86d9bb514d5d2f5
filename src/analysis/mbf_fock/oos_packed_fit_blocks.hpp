// Block bookkeeping shared by the packed-block fit and its gradients: the
// parameter and dense-block offsets of the blocks, gathers of block pairs
// of packed matrices, the diagonal responses with the trace multiplier, and
// symmetric block products accumulated into packed triangles.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

struct oos_kron_layout {
  const int* off = nullptr;
  int nblk = 0;
  int N = 0;
  std::int64_t len = 0;           // parameters (sum n_b(n_b+1)/2)
  std::vector<std::int64_t> po;   // block b's parameters at po[b]
  std::vector<std::int64_t> sq;   // block b's dense n_b x n_b area at sq[b]
  int size(int b) const { return off[b + 1] - off[b]; }
};

oos_kron_layout oos_kron_make_layout(const int* off, int nblk);
// n_b^2 of the largest block (the size of every dense block buffer).
std::int64_t oos_kron_largest_block(const oos_kron_layout& L);

// Collective check of block offsets every process shares: at least one
// block, off[0] = 0, never decreasing, some functions. Anything else: the
// master prints "<who>: unusable block offsets (<nblk> blocks)" and every
// process stops.
void oos_kron_require_offsets(const int* off, int nblk, const char* who);

// buf (n_j x n_i, column-major) = block pair (j, i) of the packed A.
void oos_kron_gather(double* buf, const double* A, const oos_kron_layout& L, int j, int i);
// Block pair (j, i) of the packed A = buf (j != i), or the lower triangle of
// the symmetric buf (j == i).
void oos_kron_scatter(double* A, const double* buf, const oos_kron_layout& L, int j, int i);

// The sums of the diagonal responses and the trace multiplier.
struct oos_kron_diag {
  double lambda = 0.0;
  double sum_Y = 0.0; // sum of tr Y_ii
  double sum_X = 0.0; // sum of tr(X_ii + I/2)
};

// Per block i: Yd_i = S_ii(I) and, when M is given, Xd_i = S_ii(M_ii)
// (dense, at sq[i]) with lambda = (n_total - sum_X) / sum_Y (M null: Xd
// untouched, sum_X and lambda 0). A zero sum_Y or a non-finite lambda (no
// multiplier fixes the trace) stops the run with a message.
oos_kron_diag oos_kron_diagonal_responses(double* Xd, double* Yd, const double* P,
                                          const double* M, const oos_kron_layout& L,
                                          double n_total);

// rp (packed m) += f (A B^T + B A^T) for dense m x n A and B.
void oos_kron_add_sym_rows(double* rp, const double* A, const double* B, int m, int n, double f);
// rp (packed n) += f (A^T B + B^T A) for dense m x n A and B.
void oos_kron_add_sym_cols(double* rp, const double* A, const double* B, int m, int n, double f);

// Trace of the dense n x n A; A += a I.
double oos_kron_dense_trace(const double* A, int n);
void oos_kron_add_identity(double* A, int n, double a);

// Halves the diagonal entries of every packed block of a len-vector.
void oos_kron_halve_diagonals(double* r, const oos_kron_layout& L);

} // namespace talvero
