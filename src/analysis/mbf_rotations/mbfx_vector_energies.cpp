// Vector energies, bond analysis and rotation-sweep eigen analysis.
#include "analysis/mbf_rotations/mbfx_vector_energies.hpp"

#include "analysis/mbf_fock/mbfx_block_helpers.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using vecen_i64 = std::int64_t;

// Eigenvalues of the overlap below this fraction of the largest count as
// linear dependence: their directions are left out of the inverse.
constexpr double kVecenOverlapFloor = 9.094947017729282e-13; // 2^-40

// With m = 0 the array is taken as a packed triangle of order n, which is how S, F and the bond
// table are passed.
void vecen_print_labelled(const char* label, const double* a, int n, int m) {
  std::printf("%s\n", label);
  out_print_matrix(a, n, m, 0);
}

// Master: S^-1 (packed M x M) from the eigenpairs (s, V) of S.
void vecen_inverse_from_eigen(double* Sinv, double* V, const double* s, int M) {
  double smax = 0.0;
  for (int k = 0; k < M; ++k) smax = std::fmax(smax, std::fabs(s[k]));
  const vecen_i64 np = vecen_i64{M} * (M + 1) / 2;
  for (vecen_i64 q = 0; q < np; ++q) Sinv[q] = 0.0;
  for (int k = 0; k < M; ++k) {
    const double a = std::fabs(s[k]);
    // Drops directions the vectors hardly span: with a largest eigenvalue of 1, one of 1e-13 is
    // left out. If all eigenvalues are zero the strict comparison drops them all and the inverse
    // stays zero.
    if (!(a > kVecenOverlapFloor * smax)) continue;
    double* v = V + vecen_i64{k} * M;
    // Scales the eigenvector in place, so V is no longer orthonormal afterwards. An eigenvalue of
    // 4 gives a factor 0.5, and the product v v^T then carries 1/4. The sign below restores a
    // negative eigenvalue.
    const double scale = 1.0 / std::sqrt(a);
    for (int i = 0; i < M; ++i) v[i] *= scale;
    const double sign = s[k] < 0.0 ? -1.0 : 1.0;
    for (int i = 0; i < M; ++i)
      for (int j = 0; j <= i; ++j) Sinv[vecen_i64{i} * (i + 1) / 2 + j] += sign * v[i] * v[j];
  }
}

} // namespace

void mbfx_vector_energies(const double* F, double* X, double* e, int N, int M) {
  if (N < 1 || M < 1) return;
  double* W = mem_take_doubles_master(vecen_i64{N} * M);
  // W = F X is formed once, so each energy is a single dot product of matching columns and the
  // full X^T F X is not needed.
  mat_mult(F, X, W, N, N, M, 1.0, 0.0, 0, 1, 1);
  if (run_state.master) {
    for (int i = 0; i < M; ++i) {
      const double* x = X + vecen_i64{i} * N;
      const double* w = W + vecen_i64{i} * N;
      double s = 0.0;
      for (int k = 0; k < N; ++k) s += x[k] * w[k];
      e[i] = s;
    }
    // Reorders the columns of X itself along with e, so callers must not rely on the earlier
    // column order.
    eig_sort_vectors(X, e, N, M, 1);
  }
  mem_give_master(W);
}

void mbfx_bond_analysis(const double* F, const double* X, const int* r, int nblk, int M,
                        int inverse_overlap) {
  if (nblk < 1 || M < 1) return;
  const int N = r[nblk];
  if (N < 1) return;
  // 64-bit counts of the full, packed and pair arrays. They have to agree with the chain of
  // pointers below, which divides one area in the order of its comment.
  const vecen_i64 nm = vecen_i64{N} * M, pm = vecen_i64{M} * (M + 1) / 2;
  const vecen_i64 pn = vecen_i64{N} * (N + 1) / 2, nb = vecen_i64{nblk} * (nblk - 1) / 2;
  // T (F X, later X S^-1), S, Phi, V, s, S^-1, D, B, populations.
  double* T = mem_take_doubles_master(nm + 3 * pm + vecen_i64{M} * M + M + pn + nb +
                                      nblk * vecen_i64{M} + 1);
  // Each pointer is derived only if the one before it is set, so all of them stay null off the
  // master.
  double* S = T ? T + nm : nullptr;
  double* Phi = S ? S + pm : nullptr;
  double* V = Phi ? Phi + pm : nullptr;
  double* s = V ? V + vecen_i64{M} * M : nullptr;
  double* Sinv = s ? s + M : nullptr;
  double* D = Sinv ? Sinv + pm : nullptr;
  double* B = D ? D + pn : nullptr;
  double* p = B ? B + nb : nullptr;
  if (run_state.master) {
    vecen_print_labelled("C:", X, N, M);
    mbfx_block_column_norms(p, X, r, nblk, M);
    vecen_print_labelled("p:", p, nblk, M);
  }
  // S and Phi are M x M products over the vectors, while T keeps F X only until Phi is formed.
  mat_mult(X, X, S, M, N, M, 1.0, 0.0, -1, 1, 0);
  mat_mult(F, X, T, N, N, M, 1.0, 0.0, 0, 1, 1);
  mat_mult(X, T, Phi, M, N, M, 1.0, 0.0, -1, 1, 0);
  if (run_state.master) {
    vecen_print_labelled("S:", S, M, 0);
    vecen_print_labelled("F:", Phi, M, 0);
  }
  if (inverse_overlap) {
    // eig_sym_mpi destroys its input: the printed S is no longer needed.
    eig_sym_mpi(S, V, s, M);
    if (run_state.master) vecen_inverse_from_eigen(Sinv, V, s, M);
    // T is reused for X S^-1, since F X has served its purpose.
    mat_mult(X, Sinv, T, N, M, M, 1.0, 0.0, 1, 0, 1);
    mat_mult(T, X, D, N, M, N, 2.0, 0.0, 1, -1, 0);
  } else {
    // Leaves out S^-1, so it equals the other form only when the vectors are orthonormal.
    mat_mult(X, X, D, N, M, N, 2.0, 0.0, 1, -1, 0);
  }
  if (run_state.master) {
    mbfx_block_pair_norms(B, D, r, nblk);
    // The pairs a > b fill a packed triangle of order nblk - 1: 4 blocks have 6 pairs, which is 3
    // * 4 / 2.
    vecen_print_labelled("bond:", B, nblk - 1, 0);
    std::fflush(stdout);
  }
  mem_give_master(T);
}

void mbfx_jacobi_analysis(const double* F, int N) {
  if (N < 1) return;
  // One area holds the N x N vectors and, behind them, the N eigenvalues. Both are given back
  // unread.
  double* U = mem_take_doubles_master(vecen_i64{N} * N + N);
  double* w = U ? U + vecen_i64{N} * N : nullptr;
  eig_sym_damped_rotations(F, U, w, N);
  if (run_state.master) std::fflush(stdout);
  mem_give_master(U);
}

} // namespace talvero
