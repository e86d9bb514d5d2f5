// Closed-shell CISD states on a correlated reference: the CISD ground state
// in a growing non-orthogonal subspace gives intermediate-normalised
// amplitudes T1, T2; the states of a CI with singles and doubles whose trial
// vectors are dressed with these amplitudes follow from the generalised
// eigenproblem of the dressed overlap and Hamiltonian in the subspace.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"

#include <algorithm>
#include <cmath>

namespace talvero {

using icc::i64;

namespace {

constexpr int kMaxIterationsDressedStates = 64;
constexpr double kHalfRootDressedStates = 0.7071067811865476;
// Overlap eigenvalues below this fraction of the largest are linear
// dependences of the subspace: their directions are left out, never scaled
// up by the inverse square root.
constexpr double kDependence = 1e-12;

struct sd_space {
  int o, v;
  i64 n1, n2, L;
  double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *K, *Rvovo, *Rvvvo, *Rvvvv;
  double* x1(double* x) const { return x + 1; }
  double* x2(double* x) const { return x + 1 + n1; }
  const double* x1(const double* x) const { return x + 1; }
  const double* x2(const double* x) const { return x + 1 + n1; }
  double q1(const double* a, const double* b) const {
    double e = 0.0;
    return ick_energy_t1_closed(a, b, &e, o, v);
  }
  double q2(const double* a, const double* b) const {
    double e = 0.0;
    return ick_energy_t2_closed(a, b, &e, o, v);
  }
  double dot(const double* a, const double* b) const {
    return a[0] * b[0] + q1(x1(a), x1(b)) + q2(x2(a), x2(b));
  }

  // (H - E_ref) x, from zero into s.
  void sigma(double* s, const double* x) const {
    icc::zero(s, L);
    const double *a1 = x1(x), *a2 = x2(x);
    double *s1 = x1(s), *s2 = x2(s);
    s[0] = q1(Fvo, a1) + q2(K, a2);
    icc::axpy(s1, Fvo, n1, x[0]);
    ick_t1_residual_t1_linear(s1, a1, Foo, Fvv, Rvovo, K, o, v);
    ick_t1_residual_from_t2(s1, a2, Fvo, Rvooo, Rvvvo, o, v);
    icc::axpy(s2, K, n2, x[0]);
    ick_t2_residual_from_t1(s2, a1, Fvo, Rvooo, Rvvvo, o, v);
    ick_t2_residual_t2_linear(s2, a2, Foo, Fvv, Roooo, Rvovo, K, Rvvvv, o, v);
  }

  // Correction from a residual: Jacobi denominators, normalised.
  void correction(double* d, const double* r) const {
    icc::zero(d, L);
    ick_t1_update_denominators(x1(d), x1(r), Foo, Fvv, o, v, 0.0);
    ick_t2_update_denominators(x2(d), x2(r), Foo, Fvv, o, v, 0.0);
    const double norm = icc::root(q1(x1(d), x1(d)) + q2(x2(d), x2(d)));
    if (norm > 0.0)
      for (i64 k = 0; k < L; ++k) d[k] /= norm;
  }

  double residual_norm(const double* r) const {
    return icc::root(r[0] * r[0] + q1(x1(r), x1(r)) + q2(x2(r), x2(r)));
  }
};

// Generalised eigenproblem of the dense d x d pair (S, H), S[l][s] and
// H[l][s] at l d + s: eigenvalues ascending into e, coefficient vector r
// (over the basis vectors) at C[r d]. Directions of S below the dependence
// threshold are left out; returns the number of solutions (at most d).
int generalised_eigen(const double* S, const double* H, int d, double* e, double* C,
                      double* work) {
  const i64 dd = i64(d) * d, packed = dd;  // packed needs d(d+1)/2 <= d^2
  double *P = work, *V = work + packed, *lambda = V + dd, *X = lambda + d, *Y = X + dd;
  for (int l = 0; l < d; ++l)
    for (int s = 0; s <= l; ++s) P[i64(l) * (l + 1) / 2 + s] = S[i64(l) * d + s];
  eig_jacobi(P, V, lambda, d, 0);
  const double top = std::max(std::fabs(lambda[d - 1]), std::fabs(lambda[0]));
  int m = 0;
  for (int p = 0; p < d; ++p) {
    if (!(std::fabs(lambda[p]) > kDependence * top)) continue;
    const double f = 1.0 / std::sqrt(std::fabs(lambda[p]));
    for (int s = 0; s < d; ++s) X[i64(m) * d + s] = V[i64(p) * d + s] * f;
    ++m;
  }
  // Lower triangle of X^T H X.
  for (int p = 0; p < m; ++p)
    for (int q = 0; q <= p; ++q) {
      double sum = 0.0;
      for (int l = 0; l < d; ++l) {
        double row = 0.0;
        for (int s = 0; s < d; ++s) row += H[i64(l) * d + s] * X[i64(q) * d + s];
        sum += X[i64(p) * d + l] * row;
      }
      P[i64(p) * (p + 1) / 2 + q] = sum;
    }
  for (int p = 0; p < m; ++p)
    for (int s = 0; s < d; ++s) Y[i64(p) * d + s] = X[i64(p) * d + s];
  eig_jacobi(P, Y, e, m, d);
  icc::copy(C, Y, i64(m) * d);
  return m;
}

// Rows 0 .. m-1 of a store of vectors of length L replaced by the
// combinations sum_s C[r d + s] row_s (tmp holds m L doubles).
void rotate_dressed_states(double* store, const double* C, int d, int m, i64 L, double* tmp) {
  icc::zero(tmp, i64(m) * L);
  for (int r = 0; r < m; ++r)
    for (int s = 0; s < d; ++s) icc::axpy(tmp + i64(r) * L, store + i64(s) * L, L, C[i64(r) * d + s]);
  icc::copy(store, tmp, i64(m) * L);
}

} // namespace

void icc_solve_cisdsd_t(const icc_record_set& r, int n) {
  const int o = r.no, v = r.nv;
  const icc::sizes sz(o, v);
  sd_space sp{};
  sp.o = o, sp.v = v, sp.n1 = sz.ov, sp.n2 = sz.ov * sz.ov, sp.L = 1 + sp.n1 + sp.n2;
  const i64 L = sp.L;
  const int F = 4 * n;
  const i64 N1 = sp.n1;
  icc::work_block w({sz.oo, sz.ov, sz.vv, sz.oooo, sz.ooov, sz.oovv, sz.oovv, sz.ovvv, sz.vvvv,
                     F * L, F * L, F * L, F * L, L, L, sz.ov, sz.oovv, i64(F) * F, i64(F) * F,
                     F, i64(F) * F, 4 * i64(F) * F + F, n});
  sp.Foo = w[0], sp.Fvo = w[1], sp.Fvv = w[2], sp.Roooo = w[3], sp.Rvooo = w[4], sp.K = w[5];
  sp.Rvovo = w[6], sp.Rvvvo = w[7], sp.Rvvvv = w[8];
  double *X = w[9], *G = w[10], *Tt = w[11], *tmp = w[12], *rho = w[13], *u = w[14];
  double *T1 = w[15], *T2 = w[16], *S = w[17], *H = w[18], *e = w[19], *C = w[20];
  double *work = w[21], *g = w[22];
  icc::say("\n CISDSD: N1=%lld N2=%lld\n", static_cast<long long>(sp.n1),
           static_cast<long long>(sp.n2));
  icc::read(r.foo, sp.Foo, sz.oo);
  icc::read(r.fvo, sp.Fvo, sz.ov);
  icc::read(r.fvv, sp.Fvv, sz.vv);
  icc::read(r.roooo, sp.Roooo, sz.oooo);
  icc::read(r.rvooo, sp.Rvooo, sz.ooov);
  icc::read(r.rvovo, sp.Rvovo, sz.oovv);
  icc::read(r.rvvoo, sp.K, sz.oovv);
  icc::read(r.rvvvo, sp.Rvvvo, sz.ovvv);
  icc::read(r.rvvvv, sp.Rvvvv, sz.vvvv);

  // Ground state.
  icc::zero(X, L);
  X[0] = 1.0;
  int size = 1;
  bool converged = false;
  double g0 = 0.0;
  for (int it = 0; it < kMaxIterationsDressedStates; ++it) {
    sp.sigma(G + i64(size - 1) * L, X + i64(size - 1) * L);
    for (int l = 0; l < size; ++l)
      for (int s = 0; s < size; ++s) {
        S[i64(l) * size + s] = sp.dot(X + i64(l) * L, X + i64(s) * L);
        H[i64(l) * size + s] = sp.dot(G + i64(l) * L, X + i64(s) * L);
      }
    const int m = generalised_eigen(S, H, size, e, C, work);
    rotate_dressed_states(X, C, size, m, L, tmp);
    rotate_dressed_states(G, C, size, m, L, tmp);
    size = std::min(m, F - 1);
    icc::copy(rho, G, L);
    icc::axpy(rho, X, L, -e[0]);
    g0 = sp.residual_norm(rho);
    icc::say(" E=%12.8lf g=%12.8lf\n", e[0], g0);
    if (g0 < 1e-8) {
      converged = true;
      break;
    }
    sp.correction(X + i64(size) * L, rho);
    ++size;
  }
  if (!converged) {
    icc::not_converged("CISDSD", kMaxIterationsDressedStates, g0);
    return;
  }
  for (i64 k = 0; k < N1; ++k) T1[k] = X[1 + k] / X[0];
  for (i64 k = 0; k < sp.n2; ++k) T2[k] = X[1 + N1 + k] / X[0];
  icc::say(" C=%10.8lf,%10.8lf\n", icc::root(sp.q1(T1, T1)), icc::root(sp.q2(T2, T2)));

  // Guess: the reference and the CIS vectors.
  {
    const int N = o * v, M = N + 1;
    icc::work_block cis({i64(N) * (N + 1) / 2, i64(M) * (M + 1) / 2, i64(M) * M, M});
    double *A = cis[0], *B = cis[1], *V = cis[2], *ev = cis[3];
    icc::zero(A, i64(N) * (N + 1) / 2);
    ick_cis_matrix_packed(A, sp.Foo, sp.Fvv, sp.Rvovo, sp.K, o, v, 0);
    icc::zero(B, i64(M) * (M + 1) / 2);
    for (int p = 0; p < N; ++p)
      for (int q = 0; q <= p; ++q)
        B[i64(p + 1) * (p + 2) / 2 + q + 1] = A[i64(p) * (p + 1) / 2 + q];
    eig_jacobi(B, V, ev, M, 0);
    icc::say(" E1:\n");
    out_print_matrix(ev, 1, n, 0);
    icc::say(" C1:\n");
    out_print_matrix(V, M, n, 0);
    for (int q = 0; q < n; ++q) {
      double* x = X + i64(q) * L;
      icc::zero(x, L);
      x[0] = V[i64(q) * M];
      for (int k = 0; k < N; ++k) x[1 + k] = V[i64(q) * M + 1 + k] * kHalfRootDressedStates;
    }
  }

  // Dressed states.
  int j = n, k = 0;
  for (int it = 0; it < kMaxIterationsDressedStates; ++it) {
    for (int s = k; s < j; ++s) {
      const double* x = X + i64(s) * L;
      double *t = Tt + i64(s) * L, *sg = G + i64(s) * L;
      const double *a1 = sp.x1(x), *a2 = sp.x2(x);
      // u = x with the amplitudes applied once and the singles product.
      u[0] = x[0];
      for (i64 q = 0; q < N1; ++q) u[1 + q] = a1[q] + x[0] * T1[q];
      for (i64 q = 0; q < sp.n2; ++q) u[1 + N1 + q] = a2[q] + x[0] * T2[q];
      ick_t2_add_t1_outer(sp.x2(u), T1, a1, o, v, 1.0);
      const double *u1 = sp.x1(u), *u2 = sp.x2(u);
      // Transformed vector.
      icc::copy(t, u, L);
      t[0] = u[0] + sp.q1(T1, u1) + sp.q2(T2, u2);
      ick_t1_from_t2_fock_ov(sp.x1(t), T1, u2, o, v, 1.0);
      // Every term of the dressing holds x once: the pair with x enters as
      // (X1, X2), the amplitudes as (Y1, Y2).
      ick_sd_overlap_terms(sp.x1(t), sp.x2(t), T1, T2, a1, T2, o, v);
      ick_sd_overlap_terms(sp.x1(t), sp.x2(t), T1, T2, T1, a2, o, v);
      // Sigma of u and its dressing.
      sp.sigma(sg, u);
      double *s1 = sp.x1(sg), *s2 = sp.x2(sg);
      ick_t2_oo_vv_intermediates(s1, a1, T2, sp.K, o, v, 1.0);
      ick_t2_oo_vv_intermediates(s1, T1, a2, sp.K, o, v, 1.0);
      ick_t2_residual_nonlinear(s2, a1, T2, sp.Fvo, sp.Rvooo, sp.Rvvvo, o, v, 1.0);
      ick_t2_residual_nonlinear(s2, T1, a2, sp.Fvo, sp.Rvooo, sp.Rvvvo, o, v, 1.0);
      sg[0] += sp.q1(s1, T1) + sp.q2(s2, T2);
      ick_t1_from_t2_fock_ov(s1, T1, s2, o, v, 1.0);
      ick_t1_residual_nonlinear(s1, s2, T1, T2, u1, sp.K, o, v, 1.0);
      ick_t2_residual_quadratic_general(s1, s2, T1, T2, u2, sp.Fvo, sp.Rvooo, sp.Rvvvo, o, v,
                                        1.0);
      // Trilinear terms: the pair with x in the (T1, T2) places.
      ick_sd_residual_t1_terms(s1, s2, T1, T2, a1, T2, sp.Foo, sp.Fvv, sp.Roooo, sp.Rvovo, sp.K,
                               sp.Rvvvv, o, v);
      ick_sd_residual_t1_terms(s1, s2, T1, T2, T1, a2, sp.Foo, sp.Fvv, sp.Roooo, sp.Rvovo, sp.K,
                               sp.Rvvvv, o, v);
    }
    for (int s = 0; s < j; ++s)
      for (int m = 0; m < j; ++m) {
        S[i64(s) * j + m] = sp.dot(X + i64(m) * L, Tt + i64(s) * L);
        H[i64(s) * j + m] = sp.dot(X + i64(m) * L, G + i64(s) * L);
      }
    icc::say("S:\n");
    out_print_matrix(S, j, j, 0);
    icc::say("H:\n");
    out_print_matrix(H, j, j, 0);
    const int m = generalised_eigen(S, H, j, e, C, work);
    if (m < n) {
      icc::say("\n CISDSD: the dressed subspace spans only %d of the %d states asked for\n", m,
               n);
      icc::not_converged("CISDSD", it + 1, 0.0);
      return;
    }
    icc::say(" E:\n");
    out_print_matrix(e, 1, n, 0);
    icc::say(" C:\n");
    out_print_matrix(C, j, n, 0);
    rotate_dressed_states(X, C, j, m, L, tmp);
    rotate_dressed_states(Tt, C, j, m, L, tmp);
    rotate_dressed_states(G, C, j, m, L, tmp);
    k = std::min(m, 3 * n);
    j = k;
    for (int q = 0; q < n; ++q) {
      icc::copy(rho, G + i64(q) * L, L);
      icc::axpy(rho, Tt + i64(q) * L, L, -e[q]);
      g[q] = sp.residual_norm(rho);
      if (g[q] >= 1e-6) {
        sp.correction(X + i64(j) * L, rho);
        ++j;
      }
    }
    icc::say(" E:\n");
    out_print_matrix(e, 1, n, 0);
    icc::say(" g:\n");
    out_print_matrix(g, 1, n, 0);
    std::fflush(stdout);
    if (j == k) break;
    if (it + 1 == kMaxIterationsDressedStates) {
      icc::not_converged("CISDSD", kMaxIterationsDressedStates, *std::max_element(g, g + n));
      return;
    }
  }
  for (int q = 0; q < n; ++q) {
    const double* x = X + i64(q) * L;
    icc::say(" St. %d: E=%11.8lf EE=%10.8lf T=%10.8lf,%10.8lf,%10.8lf\n", q, e[q], e[q] - e[0],
             std::fabs(x[0]), icc::root(sp.q1(sp.x1(x), sp.x1(x))),
             icc::root(sp.q2(sp.x2(x), sp.x2(x))));
  }
}

} // namespace talvero
