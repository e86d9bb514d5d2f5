// Sylvester solves through packed Kronecker sums and the density of the
// packed-block model.
#include "analysis/mbf_fock/mbfx_packed_model.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Solves A X + X B = -Q by writing the operator as one packed symmetric matrix of order m n,
// factoring it and solving for the column vector of X. The directional derivative, the Jacobian
// and the adjoint send further right-hand sides through the same factor, so it has to stay intact
// until the last of them is solved. The density routine at the end applies the plain solve to each
// pair of nonempty blocks, after a first pass over the diagonal blocks has fixed the trace
// multiplier.
i64 mbfx_packed_model_tri(i64 p) { return p * (p + 1) / 2; }

// Order a of the Kronecker sum and its packed length.
struct KronSize {
  i64 a;
  i64 packed;
  i64 cA;
  i64 cB;
};

// The packed length grows with the fourth power of the block size, hence 64 bits: m = n = 256
// gives a = 65536 and 65536 * 65537 / 2 = 2147516416 entries, past the int range. The order a
// itself is handed to the LDL^T routines as an int and must fit one.
KronSize kron_size(int m, int n) {
  const i64 a = static_cast<i64>(m) * n;
  return {a, mbfx_packed_model_tri(a), mbfx_packed_model_tri(m), mbfx_packed_model_tri(n)};
}

// M = I_n (x) A + B (x) I_m, factored in place. A zero or non-finite pivot
// means the operator is singular (or its data broken): no solve is possible.
void packed_kronecker_factor(double* M, const double* A, const double* B, int m, int n) {
  const KronSize k = kron_size(m, n);
  vec_fill(M, k.packed, 0.0);
  mbfx_packed_kronecker_sum_add(M, A, B, m, n);
  mat_packed_ldlt(M, static_cast<int>(k.a));
  for (i64 r = 0; r < k.a; ++r) {
    // The factorisation leaves the pivots on the diagonal, element r at r(r+1)/2 + r, so r = 2 is
    // read at 5. A negative pivot passes; the message counts pivots from 1.
    const double d = M[mbfx_packed_model_tri(r) + r];
    if (d == 0.0 || !std::isfinite(d)) {
      std::printf("\nSylvester solve: the Kronecker sum of the %d x %d and %d x %d block "
                  "matrices is singular (pivot %lld is %g)\n",
                  m, m, n, n, static_cast<long long>(r + 1), d);
      std::fflush(stdout);
      run_abort();
    }
  }
}

} // namespace

void mbfx_packed_kronecker_sum_add(double* M, const double* A, const double* B, int m, int n) {
  if (m <= 0 || n <= 0) return;
  // A repeats in the n diagonal blocks. The extra i m moves the row pointer to the block's first
  // column, and q <= p keeps to the stored triangle.
  for (i64 i = 0; i < n; ++i)
    for (i64 p = 0; p < m; ++p) {
      double* row = M + mbfx_packed_model_tri(i * m + p) + i * m;
      const double* arow = A + mbfx_packed_model_tri(p);
      for (i64 q = 0; q <= p; ++q) row[q] += arow[q];
    }
  // B_jk goes on the diagonal of block (j, k). With m = n = 2 and p = 1, B_10 lands in row 3,
  // column 1, packed place 7, while place 9 collects A_11 + B_11.
  for (i64 p = 0; p < m; ++p)
    for (i64 j = 0; j < n; ++j) {
      double* row = M + mbfx_packed_model_tri(j * m + p);
      const double* brow = B + mbfx_packed_model_tri(j);
      for (i64 k = 0; k <= j; ++k) row[k * m + p] += brow[k];
    }
}

void oos_kronecker_sum_partial_traces(const double* H, double* A, double* B, int m, int n) {
  if (m <= 0 || n <= 0) return;
  for (i64 i = 0; i < n; ++i)
    for (i64 p = 0; p < m; ++p) {
      // Reads the same places the Kronecker sum writes, so the index loops of the two kernels have
      // to change together.
      const double* row = H + mbfx_packed_model_tri(i * m + p) + i * m;
      double* arow = A + mbfx_packed_model_tri(p);
      for (i64 q = 0; q <= p; ++q) arow[q] += row[q];
    }
  for (i64 p = 0; p < m; ++p)
    for (i64 j = 0; j < n; ++j) {
      const double* row = H + mbfx_packed_model_tri(j * m + p);
      double* brow = B + mbfx_packed_model_tri(j);
      for (i64 k = 0; k <= j; ++k) brow[k] += row[k * m + p];
    }
}

void oos_kronecker_sum_jacobian(double* JA, double* JB, const double* X, const double* A,
                                const double* B, int m, int n) {
  if (m <= 0 || n <= 0) return;
  const i64 a = static_cast<i64>(m) * n;
  for (i64 p = 0; p < m; ++p)
    for (i64 q = 0; q <= p; ++q) {
      double* v = JA + (mbfx_packed_model_tri(p) + q) * a;
      for (i64 i = 0; i < n; ++i) {
        // A unit change of A_pq changes A X by (E_pq + E_qp) X: row q gains row p of X and row p
        // gains row q. On the diagonal both are the same term, which must count once.
        v[i * m + q] += X[i * m + p];
        if (p != q) v[i * m + p] += X[i * m + q];
      }
    }
  for (i64 j = 0; j < n; ++j)
    for (i64 k = 0; k <= j; ++k) {
      double* v = JB + (mbfx_packed_model_tri(j) + k) * a;
      for (i64 p = 0; p < m; ++p) {
        v[k * m + p] += X[j * m + p];
        if (k != j) v[j * m + p] += X[k * m + p];
      }
    }
}

void oos_sylvester_solve(double* X, const double* Q, const double* A, const double* B, int m,
                         int n) {
  if (m <= 0 || n <= 0) return;
  const KronSize k = kron_size(m, n);
  MemDoubles M(k.packed);
  packed_kronecker_factor(M.data(), A, B, m, n);
  mat_packed_ldlt_solve(M.data(), X, Q, static_cast<int>(k.a), 1);
  vec_scale(X, k.a, -1.0);
}

void oos_sylvester_solve_deriv(double* dX, const double* Q, const double* A, const double* B,
                               const double* dA, const double* dB, int m, int n) {
  if (m <= 0 || n <= 0) return;
  const KronSize k = kron_size(m, n);
  MemDoubles work(2 * k.packed + k.a);
  double* M = work.data();
  double* dM = M + k.packed;
  double* t = dM + k.packed;
  vec_fill(dM, k.packed, 0.0);
  mbfx_packed_kronecker_sum_add(dM, dA, dB, m, n);
  packed_kronecker_factor(M, A, B, m, n);
  const int a = static_cast<int>(k.a);
  // dX first holds the intermediate M^-1 Q. No sign change follows, because X = -M^-1 Q and dX =
  // -M^-1 dM X together cancel the minus signs.
  mat_packed_ldlt_solve(M, dX, Q, a, 1);
  mat_vec_mult(dM, dX, t, a, 0, 0, 1.0, 0.0);
  mat_packed_ldlt_solve(M, dX, t, a, 1);
}

void oos_sylvester_solve_jacobian(double* X, double* JA, double* JB, const double* Q,
                                  const double* A, const double* B, int m, int n) {
  if (m <= 0 || n <= 0) return;
  const KronSize k = kron_size(m, n);
  MemDoubles M(k.packed);
  packed_kronecker_factor(M.data(), A, B, m, n);
  const int a = static_cast<int>(k.a);
  mat_packed_ldlt_solve(M.data(), X, Q, a, 1);
  vec_fill(JA, k.cA * k.a, 0.0);
  vec_fill(JB, k.cB * k.a, 0.0);
  // X still holds +M^-1 Q here, which gives JA and JB their right sign after the solves. Negating
  // X before this call would flip both.
  oos_kronecker_sum_jacobian(JA, JB, X, A, B, m, n);
  mat_packed_ldlt_solve(M.data(), JA, JA, a, static_cast<int>(k.cA));
  mat_packed_ldlt_solve(M.data(), JB, JB, a, static_cast<int>(k.cB));
  vec_scale(X, k.a, -1.0);
}

void oos_sylvester_solve_adjoint(double* gA, double* gB, const double* Q, const double* Y,
                                 const double* A, const double* B, int m, int n) {
  if (m <= 0 || n <= 0) return;
  const KronSize k = kron_size(m, n);
  MemDoubles work(k.packed + 2 * k.a);
  double* M = work.data();
  double* x = M + k.packed;
  double* y = x + k.a;
  packed_kronecker_factor(M, A, B, m, n);
  const int a = static_cast<int>(k.a);
  mat_packed_ldlt_solve(M, x, Q, a, 1);
  // Both solves need the factor in M, which the rank update below overwrites with the symmetric
  // product.
  mat_packed_ldlt_solve(M, y, Y, a, 1);
  // dL = y^T dM x = <dM, (x y^T + y x^T)/2> for symmetric dM.
  mat_rank_update(M, x, y, a, 0, 0, 1.0, 0.0);
  oos_kronecker_sum_partial_traces(M, gA, gB, m, n);
}

void oos_sylvester_derivative_check(const double* Q, const double* A, const double* B, int m,
                                    int n) {
  if (m <= 0 || n <= 0) return;
  const KronSize k = kron_size(m, n);
  const i64 np = k.cA + k.cB;
  // Holds X, dX, np Jacobian vectors and the direction e: m = 2, n = 1 gives a = 2, np = 4 and 2 *
  // 6 + 4 = 16 doubles.
  MemDoubles work(k.a * (2 + np) + np);
  double* X = work.data();
  double* dX = X + k.a;
  double* J = dX + k.a; // JA then JB: one vector per parameter, in order
  double* e = J + np * k.a;
  oos_sylvester_solve_jacobian(X, J, J + k.cA * k.a, Q, A, B, m, n);
  const int a = static_cast<int>(k.a);
  for (i64 p = 0; p < np; ++p) {
    vec_fill(e, np, 0.0);
    e[p] = 1.0;
    // e lists the parameters of A and then those of B, so its single 1 perturbs one of dA and dB
    // and leaves the other zero.
    oos_sylvester_solve_deriv(dX, Q, A, B, e, e + k.cA, m, n);
    double* v = J + p * k.a;
    std::printf("%3d:\n", static_cast<int>(p + 1));
    out_print_matrix(v, 1, a, 0);
    vec_axpy(v, dX, k.a, -1.0);
    std::printf("max=%5.0e\n", vec_max_abs(v, k.a));
    out_print_matrix(v, 1, a, 0);
  }
  std::fflush(stdout);
}

namespace {

// One block's diagonal responses: Y1 = S_b(I) and Y = S_b(F_bb) (+ I/2 when
// half), into the n_b x n_b buffers y1 and y; q is scratch of the same size.
void packed_block_diagonal(double* y1, double* y, double* q, const double* F, const double* Ab,
                           int nF, int r0, int nb, int half) {
  const i64 s = static_cast<i64>(nb) * nb;
  vec_fill(q, s, 0.0);
  for (i64 p = 0; p < nb; ++p) q[p * nb + p] = 1.0;
  oos_sylvester_solve(y1, q, Ab, Ab, nb, nb);
  // The last argument sets the direction: 1 takes the block out of the packed matrix, 0 writes it
  // back, as done for D below. This call reads F, hence the const_cast.
  mat_block_copy(const_cast<double*>(F), q, nF, nF, 0, r0, r0, nb, nb, 1);
  oos_sylvester_solve(y, q, Ab, Ab, nb, nb);
  if (half == 1)
    for (i64 p = 0; p < nb; ++p) y[p * nb + p] += 0.5;
}

double mbfx_packed_model_dense_trace(const double* y, int nb) {
  double t = 0.0;
  for (i64 p = 0; p < nb; ++p) t += y[p * nb + p];
  return t;
}

} // namespace

void oos_packed_block_density(double* D, const double* F, const double* Dq, double* mu_out,
                              const int* offs, int G, double N, int flag) {
  const int n = G > 0 ? offs[G] : 0;
  const int half = flag == 1 ? 1 : 0;
  // Pass 1: the traces of the identity responses (s) and of the shifted
  // responses to the diagonal blocks of F (t).
  double s = 0.0, t = 0.0;
  i64 qoff = 0;
  for (int b = 0; b < G; ++b) {
    const int nb = offs[b + 1] - offs[b];
    if (nb > 0) {
      MemDoubles buf(3 * static_cast<i64>(nb) * nb);
      double* y1 = buf.data();
      double* y = y1 + static_cast<i64>(nb) * nb;
      packed_block_diagonal(y1, y, y + static_cast<i64>(nb) * nb, F, Dq + qoff, n, offs[b], nb,
                            half);
      s += mbfx_packed_model_dense_trace(y1, nb);
      t += mbfx_packed_model_dense_trace(y, nb);
    }
    qoff += mbfx_packed_model_tri(nb);
  }
  // With positive block matrices s < 0; zero means no multiplier fixes the
  // trace (no blocks at all, or singular data).
  const double mu = (half == 1 ? N - t : -t) / s;
  // The trace is linear in mu, Tr D = t + mu s. One 1 x 1 block with A = 2, F = 1, N = 1 and flag
  // 1 gives s = -0.25, t = -0.25 + 0.5 = 0.25 and mu = -3, so D = 0.25 + 0.75 = 1.
  if (s == 0.0 || !std::isfinite(mu)) {
    std::printf("\npacked-block density: no trace multiplier (%d blocks, identity-response "
                "trace %g, target %g)\n",
                G, s, half == 1 ? N : 0.0);
    std::fflush(stdout);
    run_abort();
  }
  if (mu_out) *mu_out = mu;

  // Pass 2: block by block, the pairs (j, i), j < i, then the diagonal block.
  i64 qi = 0;
  for (int i = 0; i < G; ++i) {
    const int ni = offs[i + 1] - offs[i];
    i64 qj = 0;
    for (int j = 0; j < i; ++j) {
      const int nj = offs[j + 1] - offs[j];
      if (nj > 0 && ni > 0) {
        const i64 sz = static_cast<i64>(nj) * ni;
        MemDoubles buf(2 * sz);
        double* fb = buf.data();
        double* x = fb + sz;
        // The rectangle has the rows of block j and the columns of block i, so the matrix of j
        // must be the left operand of the solve and that of i the right one.
        mat_block_copy(const_cast<double*>(F), fb, n, n, 0, offs[j], offs[i], nj, ni, 1);
        oos_sylvester_solve(x, fb, Dq + qj, Dq + qi, nj, ni);
        mat_block_copy(D, x, n, n, 0, offs[j], offs[i], nj, ni, 0);
      }
      qj += mbfx_packed_model_tri(nj);
    }
    if (ni > 0) {
      const i64 sz = static_cast<i64>(ni) * ni;
      MemDoubles buf(3 * sz);
      double* y1 = buf.data();
      double* y = y1 + sz;
      // Solving the diagonal block again means the first pass keeps just two sums, and the work
      // space stays at three squares of one block.
      packed_block_diagonal(y1, y, y + sz, F, Dq + qi, n, offs[i], ni, half);
      vec_axpy(y, y1, sz, mu);
      mat_block_copy(D, y, n, n, 0, offs[i], offs[i], ni, ni, 0);
    }
    qi += mbfx_packed_model_tri(ni);
  }
}

} // namespace talvero
