#include "numeric/linear_algebra/rank_one_decomposition.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

i64 packed_len_rank_one_decomposition(i64 n) { return n * (n + 1) / 2; }

// Work arrays of one decomposition.
struct WorkRankOneDecomposition {
  int K, n;
  i64 len;
  double* R;  // K packed matrices (len each)
  double* G;  // K x K Gram matrix (packed), then its eigenvectors' scratch
  double* V;  // K x K eigenvectors
  double* w;  // K eigenvalues
  double* P;  // principal combination (packed n)
  double* C;  // its eigenvectors (n x n)
  double* f;  // its eigenvalues (n)
};

// Principal residual combination: the dominant eigenvector a of the Gram
// matrix R_i . R_j gives P = sum_j a_j R_j, whose eigenpairs (descending
// |f|) land in C and f. Prints "vv:", "f:" and "C:".
void principal_combination(WorkRankOneDecomposition& W) {
  const int K = W.K, n = W.n;
  mat_mult_blocked(W.R, W.R, W.G, K, static_cast<int>(W.len), K, 1.0, 0.0, -1, 1, 0);
  eig_sym(W.G, W.V, W.w, K);
  eig_sort_vectors(W.V, W.w, K, K, -2);
  std::printf("vv:\n");
  out_print_matrix(W.w, 1, K, 0);
  mat_vec_mult(W.R, W.V, W.P, static_cast<int>(W.len), K, 1, 1.0, 0.0);
  eig_sym(W.P, W.C, W.f, n);
  eig_sort_vectors(W.C, W.f, n, n, -2);
  std::printf("f:\n");
  out_print_matrix(W.f, 1, n, 0);
  std::printf("C:\n");
  out_print_matrix(W.C, n, n, 0);
}

// Number of leading values (descending by magnitude) whose test value is
// above eps; the count stops at the first that is not.
int leading_above(const double* v, int count, double eps, bool magnitude) {
  int i = 0;
  while (i < count && (magnitude ? std::abs(v[i]) : v[i]) > eps) ++i;
  return i;
}

} // namespace

void mat_rank_one_fit_decomp(const char* record, int K, int n, int Lmax, double eps) {
  if (K < 1 || n < 1) return;
  // Room for max(Lmax, K) vectors, and never fewer than the n of the
  // starting set.
  const int Lcap = std::max({Lmax, K, n});
  const i64 len = packed_len_rank_one_decomposition(n), lc = Lcap;
  const i64 total = K * len + packed_len_rank_one_decomposition(K) + i64{K} * K + K + len + i64{n} * n + n + lc * n +
                    packed_len_rank_one_decomposition(lc) + lc * lc + lc + packed_len_rank_one_decomposition(lc) + 2 * lc + i64{n} * lc +
                    lc * n;
  double* base = static_cast<double*>(mem(nullptr, total * 8, 1));
  WorkRankOneDecomposition W{K, n, len, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr};
  double* p = base;
  auto take = [&p](i64 count) {
    double* q = p;
    p += count;
    return q;
  };
  W.R = take(K * len);
  W.G = take(packed_len_rank_one_decomposition(K));
  W.V = take(i64{K} * K);
  W.w = take(K);
  W.P = take(len);
  W.C = take(i64{n} * n);
  W.f = take(n);
  double* U = take(lc * n);        // vectors u_k, n each
  double* Gm = take(packed_len_rank_one_decomposition(lc)); // metric (u_k . u_l)^2
  double* Q = take(lc * lc);       // its eigenvectors
  double* q = take(lc);            // its eigenvalues
  double* Gp = take(packed_len_rank_one_decomposition(lc)); // pseudo-inverse
  double* d = take(lc);
  double* e = take(lc);
  double* RU = take(i64{n} * lc); // R_j U
  double* Ue = take(lc * n);      // U diag(e)

  timer_op("decomp", '0');
  timer_op("diag", '0');
  timer_op("decomp", '-');
  const i64 bytes = K * len * 8;
  rec_read(record, 0, W.R, bytes);
  principal_combination(W);
  vec_copy(U, W.C, i64{n} * n);
  int L = n;

  for (int iter = 0; iter < 32; ++iter) {
    std::printf("iter=%d L=%d\n", iter, L);
    timer_op("diag", '-');
    // Metric of the least-squares weights: (u_k . u_l)^2.
    mat_mult_blocked(U, U, Gm, L, n, L, 1.0, 0.0, -1, 1, 0);
    const i64 gl = packed_len_rank_one_decomposition(L);
    for (i64 x = 0; x < gl; ++x) Gm[x] *= Gm[x];
    eig_sym(Gm, Q, q, L);
    eig_sort_vectors(Q, q, L, L, -2);
    std::printf("q:\n");
    out_print_matrix(q, 1, L, 0);
    const int i = leading_above(q, L, eps, false);
    mat_scale_rows_pow(Q, q, L, i, 1);
    mat_mult_blocked(Q, Q, Gp, L, i, L, 1.0, 0.0, 1, -1, 0);
    timer_op("diag", '+');

    rec_read(record, 0, W.R, bytes);
    for (int j = 0; j < K; ++j) {
      double* Rj = W.R + j * len;
      mat_mult_blocked(Rj, U, RU, n, n, L, 1.0, 0.0, 0, 1, 1);
      for (int k = 0; k < L; ++k) d[k] = vec_dot(U + i64{k} * n, RU + i64{k} * n, n);
      mat_vec_mult(Gp, d, e, L, L, 0, 1.0, 0.0);
      vec_copy(Ue, U, i64{L} * n);
      mat_scale_rows(Ue, nullptr, e, n, L);
      mat_mult_blocked(Ue, U, Rj, n, L, n, -1.0, 1.0, 1, -1, 0);
      std::printf("ff=%22.15e\n", vec_dot(Rj, Rj, len));
    }
    principal_combination(W);
    std::fflush(stdout);

    int t = leading_above(W.f, n, eps, true);
    if (t == 0 || L >= Lmax) break;
    t = std::min(t, Lmax - L);
    vec_copy(U + i64{L} * n, W.C, i64{t} * n);
    L += t;
  }
  timer_op("decomp", '+');
  timer_op("decomp", 'r');
  timer_op("diag", 'r');
  mem(base, 0, -1);
}

} // namespace talvero
