/*
 * Orthonormalises column vectors in a metric S through inverse square roots of their overlap
 * matrices. The collective functions form the overlap on the master, take its inverse square root
 * and multiply it back onto the vectors; the serial block functions start from a metric or overlap
 * already formed. Work arrays are empty off the master, so element loops over them sit behind a
 * master test. All processes must enter with the same dimensions, because the early returns and
 * the collective calls depend on them.
 */
#include "analysis/mbf/orthonormalize.hpp"

#include "analysis/mbf/mbf_index.hpp"

#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <vector>

namespace talvero {

namespace {

using dvec = std::vector<double>;

// Work array that exists on the master only.
dvec master_work_orthonormalize(std::size_t n) { return run_state.master ? dvec(n) : dvec(); }

// Packed copy of the diagonal sub-block [o, o+k) of the packed G.
dvec packed_block(const double* G, int o, int k) {
  dvec B(mbf_packed(k));
  mat_packed_sub_block_copy(const_cast<double*>(G), B.data(), o, k, 1);
  return B;
}

double packed_get(const double* G, int i, int j) {
  // Only one triangle is stored, so the larger index picks the row: (1,3) and (3,1) both read
  // element 6 + 1 = 7.
  return i >= j ? G[mbf_packed(i) + j] : G[mbf_packed(j) + i];
}

} // namespace

void mbf_inverse_sqrt_collective(double* out, const double* M, int k) {
  if (k < 1) return;
  dvec A = master_work_orthonormalize(mbf_packed(k)), V = master_work_orthonormalize(mbf_sz(k, k)), w = master_work_orthonormalize(static_cast<std::size_t>(k));
  if (run_state.master) std::copy(M, M + mbf_packed(k), A.begin());
  eig_sym_mpi(A.data(), V.data(), w.data(), k);
  if (!run_state.master) return;
  // V V^T carries the scale of each eigenvector twice, so every vector takes |w|^(-1/4) here: w =
  // 16 scales its vector by 1/2 and enters the product with weight 1/4 = 16^(-1/2).
  mat_scale_rows_pow(V.data(), w.data(), k, k, 2);
  mat_mult_blocked(V.data(), V.data(), out, k, k, k, 1.0, 0.0, 1, -1, 0);
}

void mbf_inverse_sqrt_jacobi(double* out, const double* M, int n) {
  if (n < 1) return;
  dvec A(M, M + mbf_packed(n)), V(mbf_sz(n, n)), w(static_cast<std::size_t>(n));
  eig_jacobi(A.data(), V.data(), w.data(), n, 0);
  mat_scale_rows_pow(V.data(), w.data(), n, n, 2);
  mat_mult_blocked(V.data(), V.data(), out, n, n, n, 1.0, 0.0, 1, -1, 1);
}

void mbf_orthonormalize_partitioned(double* X, const double* P, const double* S, const int* R,
                                    int count, int n, int m, int k) {
  const int t = m - k;
  dvec T = master_work_orthonormalize(mbf_sz(n, std::max(k, t))), M = master_work_orthonormalize(mbf_packed(k)),
       Mi = master_work_orthonormalize(mbf_packed(k)), Xh = master_work_orthonormalize(mbf_sz(n, k));
  if (k > 0) {
    mat_mult(S, P, T.data(), n, n, k, 1.0, 0.0, 0, 1, 1);
    mat_mult(P, T.data(), M.data(), k, n, k, 1.0, 0.0, -1, 1, 0);
    mbf_inverse_sqrt_collective(Mi.data(), M.data(), k);
    // The product goes to Xh because X may be P, and the operand must stay intact while it is
    // read.
    mat_mult(P, Mi.data(), Xh.data(), n, k, k, 1.0, 0.0, 1, 0, 1);
  }
  if (run_state.master) {
    // With X equal to P the trailing columns are already in place.
    if (X != P) std::copy(P + mbf_sz(n, k), P + mbf_sz(n, m), X + mbf_sz(n, k));
    std::copy(Xh.begin(), Xh.end(), X);
  }
  if (t < 1) return;
  double* Xt = X + mbf_sz(n, k);
  if (k > 0) {
    dvec V = master_work_orthonormalize(mbf_sz(k, t));
    // The leading columns are orthonormal by now, so one subtraction of X (X^T S Xt) removes them
    // from the trailing ones. T is reused and has room for the wider of the two groups.
    mat_mult(S, X, T.data(), n, n, k, 1.0, 0.0, 0, 1, 1);
    mat_mult(T.data(), Xt, V.data(), k, n, t, 1.0, 0.0, -1, 1, 1);
    mat_mult(X, V.data(), Xt, n, k, t, -1.0, 1.0, 1, 1, 1);
  }
  // The master alone decides whether there is a block list and broadcasts the answer; otherwise
  // processes could take different branches around the collective products below.
  int flag = run_state.master ? (R != nullptr) : 0;
  message(&flag, 1, 1, 0, 'b');
  if (!flag) return;
  dvec G = master_work_orthonormalize(mbf_packed(t)), Tb = master_work_orthonormalize(mbf_sz(t, t)), Xc = master_work_orthonormalize(mbf_sz(n, t));
  mat_mult(S, Xt, T.data(), n, n, t, 1.0, 0.0, 0, 1, 1);
  mat_mult(Xt, T.data(), G.data(), t, n, t, 1.0, 0.0, -1, 1, 0);
  if (run_state.master) {
    // The block sizes in R must add up to t, the dimension of Tb. Vectors of different blocks are
    // not made orthogonal to each other, but all stay orthogonal to the leading group, being
    // combinations of projected vectors.
    mbf_block_orthonormalizer(Tb.data(), G.data(), nullptr, R, count);
    std::copy(Xt, Xt + mbf_sz(n, t), Xc.begin());
  }
  mat_mult(Xc.data(), Tb.data(), Xt, n, t, t, 1.0, 0.0, 1, 1, 1);
}

void mbf_orthonormalize_weighted(double* X, const double* P, const double* d, const double* S,
                                 int n, int m) {
  if (m < 1) return;
  dvec T = master_work_orthonormalize(mbf_sz(n, m)), M = master_work_orthonormalize(mbf_packed(m)), Mi = master_work_orthonormalize(mbf_packed(m)),
       D = master_work_orthonormalize(mbf_sz(m, m)), Pc = master_work_orthonormalize(mbf_sz(n, m));
  mat_mult(S, P, T.data(), n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(P, T.data(), M.data(), m, n, m, 1.0, 0.0, -1, 1, 0);
  // Scaling element (i,j) by d_i d_j gives D P^T S P D without forming D P: weights 2 and 3
  // multiply their shared element by 6.
  if (run_state.master && d)
    for (int i = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j) M[mbf_packed(i) + j] *= d[i] * d[j];
  mbf_inverse_sqrt_collective(Mi.data(), M.data(), m);
  if (run_state.master) {
    // Row i of the inverse root takes d_i, so this dense matrix is D M^(-1/2), the full factor
    // applied to P.
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) D[i + mbf_sz(j, m)] = packed_get(Mi.data(), i, j) * (d ? d[i] : 1.0);
    std::copy(P, P + mbf_sz(n, m), Pc.begin());
  }
  mat_mult(Pc.data(), D.data(), X, n, m, m, 1.0, 0.0, 1, 1, 1);
}

void mbf_block_orthonormalizer(double* T, const double* G, const int* c, const int* s, int count) {
  int a = 0, b = 0;
  for (int i = 0; i < count; ++i) {
    a += c ? c[i] : 0;
    b += s[i];
  }
  b += a;
  std::fill(T, T + mbf_sz(b, b), 0.0);
  // All first-class functions come before all second-class ones. For c = {1,1}, s = {2,3} block 0
  // owns functions 0 and 2-3, block 1 owns 1 and 4-6.
  int oc = 0, os = a;
  for (int blk = 0; blk < count; ++blk) {
    const int nc = c ? c[blk] : 0, ns = s[blk];
    dvec G11i(mbf_sz(nc, nc)), H(mbf_sz(nc, ns)), K(mbf_packed(ns)), Ki(mbf_sz(ns, ns));
    if (nc > 0) mbf_inverse_sqrt_jacobi(G11i.data(), packed_block(G, oc, nc).data(), nc);
    // H = -G11^(-1/2) G12; K = G22 - H^T H.
    for (int j = 0; j < ns; ++j)
      for (int i = 0; i < nc; ++i) {
        double v = 0.0;
        for (int p = 0; p < nc; ++p) v -= G11i[i + mbf_sz(p, nc)] * packed_get(G, oc + p, os + j);
        H[i + mbf_sz(j, nc)] = v;
      }
    // K is the metric of the second-class functions after projection. With G11 = 4, G12 = 1, G22 =
    // 1: G11^(-1/2) = 0.5, H = -0.5 and K = 1 - 0.25 = 0.75.
    for (int i = 0; i < ns; ++i)
      for (int j = 0; j <= i; ++j) {
        double v = packed_get(G, os + i, os + j);
        for (int p = 0; p < nc; ++p) v -= H[p + mbf_sz(i, nc)] * H[p + mbf_sz(j, nc)];
        K[mbf_packed(i) + j] = v;
      }
    if (ns > 0) mbf_inverse_sqrt_jacobi(Ki.data(), K.data(), ns);
    // H <- G11^(-1/2) H K^(-1/2).
    dvec H2(mbf_sz(nc, ns)), H3(mbf_sz(nc, ns));
    if (nc > 0 && ns > 0) {
      mat_mult_blocked(G11i.data(), H.data(), H2.data(), nc, nc, ns, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(H2.data(), Ki.data(), H3.data(), nc, ns, ns, 1.0, 0.0, 1, 1, 1);
    }
    for (int j = 0; j < nc; ++j)
      for (int i = 0; i < nc; ++i) T[(oc + i) + mbf_sz(oc + j, b)] = G11i[i + mbf_sz(j, nc)];
    for (int j = 0; j < ns; ++j) {
      for (int i = 0; i < nc; ++i) T[(oc + i) + mbf_sz(os + j, b)] = H3[i + mbf_sz(j, nc)];
      for (int i = 0; i < ns; ++i) T[(os + i) + mbf_sz(os + j, b)] = Ki[i + mbf_sz(j, ns)];
    }
    oc += nc;
    os += ns;
  }
}

void mbf_block_polar_rotation(double* R, const double* W, const int* sizes, int count) {
  int a = 0;
  for (int i = 0; i < count; ++i) a += sizes[i];
  int o = 0;
  for (int blk = 0; blk < count; ++blk) {
    const int s = sizes[blk];
    if (s < 1) continue;
    dvec B(mbf_sz(s, s)), M(mbf_packed(s)), Mi(mbf_sz(s, s)), Rb(mbf_sz(s, s));
    // The block is copied out before anything is written, which lets R be W. Clearing whole
    // columns further down is harmless for the same reason: later blocks read only their own
    // columns, not yet touched.
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < s; ++i) B[i + mbf_sz(j, s)] = W[(o + i) + mbf_sz(o + j, a)];
    mat_mult_blocked(B.data(), B.data(), M.data(), s, s, s, 1.0, 0.0, -1, 1, 0);
    mbf_inverse_sqrt_jacobi(Mi.data(), M.data(), s);
    // A 1 x 1 block of -2 gives M = 4, Mi = 0.5 and R = -1, so R B = 2 is positive.
    mat_mult_blocked(Mi.data(), B.data(), Rb.data(), s, s, s, 1.0, 0.0, 1, -1, 1);
    for (int j = o; j < o + s; ++j) std::fill(R + mbf_sz(j, a), R + mbf_sz(j + 1, a), 0.0);
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < s; ++i) R[(o + i) + mbf_sz(o + j, a)] = Rb[i + mbf_sz(j, s)];
    o += s;
  }
}

} // namespace talvero
