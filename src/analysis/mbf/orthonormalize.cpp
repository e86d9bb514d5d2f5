#include "analysis/mbf/orthonormalize.hpp"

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

std::size_t sz_orthonormalize(int a, int b) { return static_cast<std::size_t>(a) * static_cast<std::size_t>(b); }
std::size_t packed_orthonormalize(int a) { return static_cast<std::size_t>(a) * (a + 1) / 2; }
// Work array that exists on the master only.
dvec master_work_orthonormalize(std::size_t n) { return run_state.master ? dvec(n) : dvec(); }

// Packed copy of the diagonal sub-block [o, o+k) of the packed G.
dvec packed_block(const double* G, int o, int k) {
  dvec B(packed_orthonormalize(k));
  mat_packed_sub_block_copy(const_cast<double*>(G), B.data(), o, k, 1);
  return B;
}

double packed_get(const double* G, int i, int j) {
  return i >= j ? G[packed_orthonormalize(i) + j] : G[packed_orthonormalize(j) + i];
}

} // namespace

void mbf_inverse_sqrt_collective(double* out, const double* M, int k) {
  if (k < 1) return;
  dvec A = master_work_orthonormalize(packed_orthonormalize(k)), V = master_work_orthonormalize(sz_orthonormalize(k, k)), w = master_work_orthonormalize(static_cast<std::size_t>(k));
  if (run_state.master) std::copy(M, M + packed_orthonormalize(k), A.begin());
  eig_sym_mpi(A.data(), V.data(), w.data(), k);
  if (!run_state.master) return;
  mat_scale_rows_pow(V.data(), w.data(), k, k, 2);
  mat_mult_blocked(V.data(), V.data(), out, k, k, k, 1.0, 0.0, 1, -1, 0);
}

void mbf_inverse_sqrt_jacobi(double* out, const double* M, int n) {
  if (n < 1) return;
  dvec A(M, M + packed_orthonormalize(n)), V(sz_orthonormalize(n, n)), w(static_cast<std::size_t>(n));
  eig_jacobi(A.data(), V.data(), w.data(), n, 0);
  mat_scale_rows_pow(V.data(), w.data(), n, n, 2);
  mat_mult_blocked(V.data(), V.data(), out, n, n, n, 1.0, 0.0, 1, -1, 1);
}

void mbf_orthonormalize_partitioned(double* X, const double* P, const double* S, const int* R,
                                    int count, int n, int m, int k) {
  const int t = m - k;
  dvec T = master_work_orthonormalize(sz_orthonormalize(n, std::max(k, t))), M = master_work_orthonormalize(packed_orthonormalize(k)),
       Mi = master_work_orthonormalize(packed_orthonormalize(k)), Xh = master_work_orthonormalize(sz_orthonormalize(n, k));
  if (k > 0) {
    mat_mult(S, P, T.data(), n, n, k, 1.0, 0.0, 0, 1, 1);
    mat_mult(P, T.data(), M.data(), k, n, k, 1.0, 0.0, -1, 1, 0);
    mbf_inverse_sqrt_collective(Mi.data(), M.data(), k);
    mat_mult(P, Mi.data(), Xh.data(), n, k, k, 1.0, 0.0, 1, 0, 1);
  }
  if (run_state.master) {
    if (X != P) std::copy(P + sz_orthonormalize(n, k), P + sz_orthonormalize(n, m), X + sz_orthonormalize(n, k));
    std::copy(Xh.begin(), Xh.end(), X);
  }
  if (t < 1) return;
  double* Xt = X + sz_orthonormalize(n, k);
  if (k > 0) {
    dvec V = master_work_orthonormalize(sz_orthonormalize(k, t));
    mat_mult(S, X, T.data(), n, n, k, 1.0, 0.0, 0, 1, 1);
    mat_mult(T.data(), Xt, V.data(), k, n, t, 1.0, 0.0, -1, 1, 1);
    mat_mult(X, V.data(), Xt, n, k, t, -1.0, 1.0, 1, 1, 1);
  }
  int flag = run_state.master ? (R != nullptr) : 0;
  message(&flag, 1, 1, 0, 'b');
  if (!flag) return;
  dvec G = master_work_orthonormalize(packed_orthonormalize(t)), Tb = master_work_orthonormalize(sz_orthonormalize(t, t)), Xc = master_work_orthonormalize(sz_orthonormalize(n, t));
  mat_mult(S, Xt, T.data(), n, n, t, 1.0, 0.0, 0, 1, 1);
  mat_mult(Xt, T.data(), G.data(), t, n, t, 1.0, 0.0, -1, 1, 0);
  if (run_state.master) {
    mbf_block_orthonormalizer(Tb.data(), G.data(), nullptr, R, count);
    std::copy(Xt, Xt + sz_orthonormalize(n, t), Xc.begin());
  }
  mat_mult(Xc.data(), Tb.data(), Xt, n, t, t, 1.0, 0.0, 1, 1, 1);
}

void mbf_orthonormalize_weighted(double* X, const double* P, const double* d, const double* S,
                                 int n, int m) {
  if (m < 1) return;
  dvec T = master_work_orthonormalize(sz_orthonormalize(n, m)), M = master_work_orthonormalize(packed_orthonormalize(m)), Mi = master_work_orthonormalize(packed_orthonormalize(m)),
       D = master_work_orthonormalize(sz_orthonormalize(m, m)), Pc = master_work_orthonormalize(sz_orthonormalize(n, m));
  mat_mult(S, P, T.data(), n, n, m, 1.0, 0.0, 0, 1, 1);
  mat_mult(P, T.data(), M.data(), m, n, m, 1.0, 0.0, -1, 1, 0);
  if (run_state.master && d)
    for (int i = 0; i < m; ++i)
      for (int j = 0; j <= i; ++j) M[packed_orthonormalize(i) + j] *= d[i] * d[j];
  mbf_inverse_sqrt_collective(Mi.data(), M.data(), m);
  if (run_state.master) {
    for (int j = 0; j < m; ++j)
      for (int i = 0; i < m; ++i) D[i + sz_orthonormalize(j, m)] = packed_get(Mi.data(), i, j) * (d ? d[i] : 1.0);
    std::copy(P, P + sz_orthonormalize(n, m), Pc.begin());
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
  std::fill(T, T + sz_orthonormalize(b, b), 0.0);
  int oc = 0, os = a;
  for (int blk = 0; blk < count; ++blk) {
    const int nc = c ? c[blk] : 0, ns = s[blk];
    dvec G11i(sz_orthonormalize(nc, nc)), H(sz_orthonormalize(nc, ns)), K(packed_orthonormalize(ns)), Ki(sz_orthonormalize(ns, ns));
    if (nc > 0) mbf_inverse_sqrt_jacobi(G11i.data(), packed_block(G, oc, nc).data(), nc);
    // H = -G11^(-1/2) G12; K = G22 - H^T H.
    for (int j = 0; j < ns; ++j)
      for (int i = 0; i < nc; ++i) {
        double v = 0.0;
        for (int p = 0; p < nc; ++p) v -= G11i[i + sz_orthonormalize(p, nc)] * packed_get(G, oc + p, os + j);
        H[i + sz_orthonormalize(j, nc)] = v;
      }
    for (int i = 0; i < ns; ++i)
      for (int j = 0; j <= i; ++j) {
        double v = packed_get(G, os + i, os + j);
        for (int p = 0; p < nc; ++p) v -= H[p + sz_orthonormalize(i, nc)] * H[p + sz_orthonormalize(j, nc)];
        K[packed_orthonormalize(i) + j] = v;
      }
    if (ns > 0) mbf_inverse_sqrt_jacobi(Ki.data(), K.data(), ns);
    // H <- G11^(-1/2) H K^(-1/2).
    dvec H2(sz_orthonormalize(nc, ns)), H3(sz_orthonormalize(nc, ns));
    if (nc > 0 && ns > 0) {
      mat_mult_blocked(G11i.data(), H.data(), H2.data(), nc, nc, ns, 1.0, 0.0, 1, 1, 1);
      mat_mult_blocked(H2.data(), Ki.data(), H3.data(), nc, ns, ns, 1.0, 0.0, 1, 1, 1);
    }
    for (int j = 0; j < nc; ++j)
      for (int i = 0; i < nc; ++i) T[(oc + i) + sz_orthonormalize(oc + j, b)] = G11i[i + sz_orthonormalize(j, nc)];
    for (int j = 0; j < ns; ++j) {
      for (int i = 0; i < nc; ++i) T[(oc + i) + sz_orthonormalize(os + j, b)] = H3[i + sz_orthonormalize(j, nc)];
      for (int i = 0; i < ns; ++i) T[(os + i) + sz_orthonormalize(os + j, b)] = Ki[i + sz_orthonormalize(j, ns)];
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
    dvec B(sz_orthonormalize(s, s)), M(packed_orthonormalize(s)), Mi(sz_orthonormalize(s, s)), Rb(sz_orthonormalize(s, s));
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < s; ++i) B[i + sz_orthonormalize(j, s)] = W[(o + i) + sz_orthonormalize(o + j, a)];
    mat_mult_blocked(B.data(), B.data(), M.data(), s, s, s, 1.0, 0.0, -1, 1, 0);
    mbf_inverse_sqrt_jacobi(Mi.data(), M.data(), s);
    mat_mult_blocked(Mi.data(), B.data(), Rb.data(), s, s, s, 1.0, 0.0, 1, -1, 1);
    for (int j = o; j < o + s; ++j) std::fill(R + sz_orthonormalize(j, a), R + sz_orthonormalize(j + 1, a), 0.0);
    for (int j = 0; j < s; ++j)
      for (int i = 0; i < s; ++i) R[(o + i) + sz_orthonormalize(o + j, a)] = Rb[i + sz_orthonormalize(j, s)];
    o += s;
  }
}

} // namespace talvero
