// Block-orthonormal starting orbitals.
#include "scf/hf/block_orthonormal.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

using i64 = std::int64_t;
using Vec = std::vector<double>;

// Collective: X = M^(-1/2) (m x m dense, master) of the packed m x m matrix
// M (destroyed), eigenvalues taken by magnitude.
void inverse_sqrt(Vec& M, Vec& X, int m) {
  Vec V(i64(m) * m + 1), w(m + 1);
  eig_sym_mpi(M.data(), V.data(), w.data(), m);
  // A group that depends on the earlier ones has no orthonormal form.
  int dependent = 0;
  // The check is relative: with a largest eigenvalue of 2, the smallest must exceed 2e-12. A zero
  // matrix fails as well.
  if (run_state.master) {
    double top = 0.0, low = 0.0;
    for (int k = 0; k < m; ++k) {
      top = std::max(top, std::fabs(w[k]));
      low = k == 0 ? std::fabs(w[k]) : std::min(low, std::fabs(w[k]));
    }
    if (!(low > 1e-12 * top) || !(top > 0.0)) {
      std::printf("\n block orthonormal orbitals: a group of %d functions is linearly dependent"
                  " on itself or the earlier groups (eigenvalues %.3e to %.3e)\n",
                  m, low, top);
      dependent = 1;
    }
  }
  // Only the master has the verdict, so it is shared before the branch and all processes enter the
  // stop together.
  message(&dependent, 1, MSG_INT, 0, 'b');
  if (dependent) run_stop_all();
  if (!run_state.master) return;
  X.assign(i64(m) * m, 0.0);
  for (int k = 0; k < m; ++k) {
    // Adds |w_k|^(-1/2) v_k v_k^T for each eigenvector; an eigenvalue of 4 contributes with factor
    // 0.5.
    const double f = 1.0 / std::sqrt(std::fabs(w[k]));
    for (int q = 0; q < m; ++q)
      for (int p = 0; p < m; ++p) X[p + i64(m) * q] += V[p + i64(m) * k] * f * V[q + i64(m) * k];
  }
}

} // namespace

// Works group by group in the permuted order, where T is block upper triangular: each group gets X
// on the diagonal and -T1 T1^T S'_1b X above it. For two unit functions with overlap 0.6 in
// separate groups, A = 0.6, S'' = 0.64 and X = 1.25, so the second orbital is 1.25 f2 - 0.75 f1.
void ri_block_orthonormal_orbitals(const char* out_rec, const char* S_rec, const char* perm_rec,
                                   int nc, int no, int n) {
  const bool master = run_state.master != 0;
  const i64 np = i64(n) * (n + 1) / 2;
  Vec Sp, T;
  std::vector<int> q(n);
  if (master) {
    Vec S(np);
    rec_read(S_rec, 0, S.data(), 8 * np);
    rec_read(perm_rec, 0, q.data(), 4 * i64(n));
    Sp.assign(i64(n) * n, 0.0);
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        // The packed triangle needs the larger index first: positions holding functions 0 and 2
        // read S[2 * 3 / 2 + 0] = S[3].
        const int a = q[i] > q[j] ? q[i] : q[j], b = q[i] > q[j] ? q[j] : q[i];
        Sp[i + i64(n) * j] = S[i64(a) * (a + 1) / 2 + b];
      }
    T.assign(i64(n) * n, 0.0);
  }
  const int first[3] = {0, nc, nc + no};
  const int size[3] = {nc, no, n - nc - no};
  for (int g = 0; g < 3; ++g) {
    const int p = first[g], m = size[g];
    // Sizes are the same on every process, so all skip an empty group together and the collective
    // calls stay matched.
    if (m < 1) continue;
    Vec M, X, A, B;
    if (master) {
      // A = T1^T S'_1b, B = -T1 A, S'' = S'_bb - A^T A (packed).
      Vec Sb(i64(m) * m), S1b(i64(p) * m + 1), T1(i64(p) * p + 1);
      for (int j = 0; j < m; ++j) {
        for (int i = 0; i < m; ++i) Sb[i + i64(m) * j] = Sp[(p + i) + i64(n) * (p + j)];
        for (int i = 0; i < p; ++i) S1b[i + i64(p) * j] = Sp[i + i64(n) * (p + j)];
      }
      // T1 holds the orbitals finished in earlier passes, so T1 T1^T is the inverse of the leading
      // p x p overlap; the groups must therefore run in order.
      for (int j = 0; j < p; ++j)
        for (int i = 0; i < p; ++i) T1[i + i64(p) * j] = T[i + i64(n) * j];
      A.assign(i64(p) * m + 1, 0.0);
      B.assign(i64(p) * m + 1, 0.0);
      if (p > 0) {
        mat_mult_blocked(T1.data(), S1b.data(), A.data(), p, p, m, 1.0, 0.0, -1, 1, 1);
        mat_mult_blocked(T1.data(), A.data(), B.data(), p, p, m, -1.0, 0.0, 1, 1, 1);
        mat_mult_blocked(A.data(), A.data(), Sb.data(), m, p, m, -1.0, 1.0, -1, 1, 1);
      }
      M.assign(i64(m) * (m + 1) / 2, 0.0);
      for (int i = 0; i < m; ++i)
        for (int j = 0; j <= i; ++j) M[i64(i) * (i + 1) / 2 + j] = Sb[i + i64(m) * j];
    } else {
      M.assign(i64(m) * (m + 1) / 2, 0.0);
    }
    inverse_sqrt(M, X, m);
    if (!master) continue;
    Vec BX(i64(p) * m + 1);
    if (p > 0) mat_mult_blocked(B.data(), X.data(), BX.data(), p, m, m, 1.0, 0.0, 1, 1, 1);
    // Rows below the diagonal block keep their zeros, so an orbital never contains functions of a
    // later group.
    for (int j = 0; j < m; ++j) {
      for (int i = 0; i < m; ++i) T[(p + i) + i64(n) * (p + j)] = X[i + i64(m) * j];
      for (int i = 0; i < p; ++i) T[i + i64(n) * (p + j)] = BX[i + i64(p) * j];
    }
  }
  if (!master) return;
  Vec out(i64(n) * n);
  // Only rows are permuted back, columns stay in group order. The entries of q must be a
  // permutation, or some rows would stay zero.
  for (int k = 0; k < n; ++k)
    for (int j = 0; j < n; ++j) out[q[j] + i64(n) * k] = T[j + i64(n) * k];
  rec_write(out_rec, 0, out.data(), 8 * i64(n) * n);
  std::printf(" Nc=%d No=%d Nv=%d\n", nc, no, n - nc - no);
  std::fflush(stdout);
}

void ri_block_lagrangian_backtransform(const char* out_rec, const char* R_rec, const char* U_rec,
                                       int nc, int no, int n) {
  const bool master = run_state.master != 0;
  const i64 nn = i64(n) * n;
  // Other processes hold one-element placeholders because they still take part in the three
  // products; they may return only after the last one.
  Vec U(master ? nn : 1), R(master ? nn : 1), G(master ? nn : 1);
  if (master) {
    rec_read(U_rec, 0, U.data(), 8 * nn);
    rec_read(R_rec, 0, R.data(), 8 * nn);
  }
  mat_mult(U.data(), R.data(), G.data(), n, n, n, 1.0, 0.0, -1, 1, 1);
  // W from the blocks of G: group index of each orbital decides the factor.
  Vec W(master ? nn : 1, 0.0);
  if (master) {
    auto group = [&](int k) { return k < nc ? 0 : (k < nc + no ? 1 : 2); };
    for (int j = 0; j < n; ++j)
      for (int i = 0; i < n; ++i) {
        const int gi = group(i), gj = group(j);
        // The factor is 1/2 from H_bb times the 1/2 in W. With G_ij = 0.4 and G_ji = 0.2 in one
        // group, both W elements are -0.15; across groups W_ij = -0.4 and the later element stays
        // zero.
        if (gi == gj)
          W[i + i64(n) * j] = -0.25 * (G[i + i64(n) * j] + G[j + i64(n) * i]);
        else if (gi < gj)
          W[i + i64(n) * j] = -G[i + i64(n) * j];
      }
  }
  Vec Q(master ? nn : 1), M(master ? nn : 1);
  mat_mult(U.data(), W.data(), Q.data(), n, n, n, 1.0, 0.0, 1, 1, 1);
  mat_mult(Q.data(), U.data(), M.data(), n, n, n, 1.0, 0.0, 1, -1, 1);
  if (!master) return;
  Vec out(i64(n) * (n + 1) / 2);
  // Averaging M with its transpose supplies the 1/2 (W + W^T), which spreads a cross-group -0.4 as
  // -0.2 on each side.
  for (int i = 0; i < n; ++i)
    for (int j = 0; j <= i; ++j)
      out[i64(i) * (i + 1) / 2 + j] = 0.5 * (M[i + i64(n) * j] + M[j + i64(n) * i]);
  rec_write(out_rec, 0, out.data(), 8 * i64(out.size()));
}

} // namespace talvero
