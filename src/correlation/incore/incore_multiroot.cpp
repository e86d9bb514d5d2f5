// Closed-shell CI with singles, doubles and triples for several roots at
// once: a subspace (Davidson) iteration whose trial and sigma vectors are
// kept in two scratch records, three slots per root, so that only a few
// vectors and the integrals are in memory at a time.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "correlation/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

using icc::i64;

namespace {

constexpr int kMaxIterations = 32;
constexpr double kConvergence = 1e-12;
constexpr double kDrop = 1e-13;
constexpr double kHalfRoot = 0.7071067811865476;

// The parts of one CI vector x0, x1[i][a], x2[i][j][a][b], x3[i][j][k][a][b][c].
struct sdt_layout {
  int o, v;
  i64 n1, n2, n3, w;
  sdt_layout(int no, int nv) : o(no), v(nv) {
    n1 = i64(no) * nv;
    n2 = n1 * n1;
    n3 = n2 * n1;
    w = 1 + n1 + n2 + n3;
  }
  double* x1(double* x) const { return x + 1; }
  double* x2(double* x) const { return x + 1 + n1; }
  double* x3(double* x) const { return x + 1 + n1 + n2; }
  const double* x1(const double* x) const { return x + 1; }
  const double* x2(const double* x) const { return x + 1 + n1; }
  const double* x3(const double* x) const { return x + 1 + n1 + n2; }

  double q1(const double* a, const double* b) const {
    double e = 0.0;
    return ick_energy_t1_closed(a, b, &e, o, v);
  }
  double q2(const double* a, const double* b) const {
    double e = 0.0;
    return ick_energy_t2_closed(a, b, &e, o, v);
  }
  double q3(const double* a, const double* b) const {
    double e = 0.0;
    return ick_energy_t3_closed(a, b, &e, o, v);
  }
  // The metric of every projection, norm and overlap.
  double dot(const double* a, const double* b) const {
    return a[0] * b[0] + q1(x1(a), x1(b)) + q2(x2(a), x2(b)) + q3(x3(a), x3(b));
  }
};

// The nine input blocks (of the Fock records only the Fock matrix).
struct sdt_integrals {
  icc::work_block w;
  double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *K, *Rvovo, *Rvvvo, *Rvvvv;
  explicit sdt_integrals(const icc_record_set& r, const icc::sizes& n)
      : w({n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv, n.ovvv, n.vvvv}) {
    Foo = w[0], Fvo = w[1], Fvv = w[2], Roooo = w[3], Rvooo = w[4], K = w[5], Rvovo = w[6];
    Rvvvo = w[7], Rvvvv = w[8];
    icc::read(r.foo, Foo, n.oo);
    icc::read(r.fvo, Fvo, n.ov);
    icc::read(r.fvv, Fvv, n.vv);
    icc::read(r.roooo, Roooo, n.oooo);
    icc::read(r.rvooo, Rvooo, n.ooov);
    icc::read(r.rvvoo, K, n.oovv);
    icc::read(r.rvovo, Rvovo, n.oovv);
    icc::read(r.rvvvo, Rvvvo, n.ovvv);
    icc::read(r.rvvvv, Rvvvv, n.vvvv);
  }
};

// (H - E_ref) x, built from zero into s.
void sdt_sigma(double* s, const double* x, const sdt_layout& L, const sdt_integrals& g) {
  const int o = L.o, v = L.v;
  icc::zero(s, L.w);
  const double *x1 = L.x1(x), *x2 = L.x2(x), *x3 = L.x3(x);
  double *s1 = L.x1(s), *s2 = L.x2(s), *s3 = L.x3(s);
  s[0] = L.q1(g.Fvo, x1) + L.q2(g.K, x2);
  icc::axpy(s1, g.Fvo, L.n1, x[0]);
  ick_t1_residual_t1_linear(s1, x1, g.Foo, g.Fvv, g.Rvovo, g.K, o, v);
  ick_t1_residual_from_t2(s1, x2, g.Fvo, g.Rvooo, g.Rvvvo, o, v);
  ick_t1_residual_from_t3(s1, x3, g.K, o, v);
  icc::axpy(s2, g.K, L.n2, x[0]);
  ick_t2_residual_from_t1(s2, x1, g.Fvo, g.Rvooo, g.Rvvvo, o, v);
  ick_t2_residual_t2_linear(s2, x2, g.Foo, g.Fvv, g.Roooo, g.Rvovo, g.K, g.Rvvvv, o, v);
  ick_t2_residual_from_t3(s2, x3, g.Fvo, g.Rvooo, g.Rvvvo, o, v);
  ick_t3_from_t1_t2_product(s3, x1, g.K, o, v);
  ick_t3_residual_from_t2(s3, x2, g.Fvo, g.Rvooo, g.Rvvvo, o, v);
  ick_t3_residual_t3_linear(s3, x3, g.Foo, g.Fvv, g.Roooo, g.Rvovo, g.K, g.Rvvvv, o, v);
}

// Slot s of a record of vectors of w doubles.
void read_slot(record_name<double> name, int s, double* x, i64 w) {
  rec_read(name, 8 * i64(s) * w, x, 8 * w);
}
void write_slot(record_name<double> name, int s, const double* x, i64 w) {
  rec_write(name, 8 * i64(s) * w, x, 8 * w);
}

// Guess vectors: the reference and n - 1 CIS vectors in the singles part.
void sdt_guess(const icc_record_set& r, const sdt_layout& L, int n) {
  const int o = L.o, v = L.v, N = o * v;
  const icc::sizes sz(o, v);
  const i64 packed = i64(N) * (N + 1) / 2;
  icc::work_block w({sz.oo, sz.vv, sz.oovv, sz.oovv, packed, i64(N) * N, N, L.w});
  double *Foo = w[0], *Fvv = w[1], *J = w[2], *K = w[3], *A = w[4], *V = w[5], *e = w[6];
  double* x = w[7];
  icc::read(r.foo, Foo, sz.oo);
  icc::read(r.fvv, Fvv, sz.vv);
  icc::read(r.rvovo, J, sz.oovv);
  icc::read(r.rvvoo, K, sz.oovv);
  icc::zero(A, packed);
  ick_cis_matrix_packed(A, Foo, Fvv, J, K, o, v, 0);
  eig_jacobi(A, V, e, N, 0);
  icc::say(" E:\n");
  out_print_matrix(e, n - 1, 1, 0);
  std::fflush(stdout);
  for (int s = 0; s < n; ++s) {
    icc::zero(x, L.w);
    if (s == 0) {
      x[0] = 1.0;
    } else {
      for (int k = 0; k < N; ++k) x[1 + k] = V[i64(s - 1) * N + k] * kHalfRoot;
    }
    write_slot(rec::ci_TN, s, x, L.w);
  }
}

} // namespace

void icc_solve_cisdt(const icc_record_set& r, double* energy, int n, int m) {
  const sdt_layout L(r.no, r.nv);
  const icc::sizes sz(r.no, r.nv);
  const int o = L.o, v = L.v;
  icc::say("\n CISDT: NT1=%lld,NT2=%lld,NT3=%lld\n", static_cast<long long>(L.n1),
           static_cast<long long>(L.n2), static_cast<long long>(L.n3));
  rec_alloc(rec::ci_TN, 8 * 3 * i64(n) * L.w);
  rec_alloc(rec::ci_GN, 8 * 3 * i64(n) * L.w);
  sdt_guess(r, L, n);
  const int M = 2 * n;
  icc::work_block sub({i64(M) * (M + 1) / 2, i64(M) * M, M, M});
  double *A = sub[0], *V = sub[1], *e = sub[2], *g = sub[3];
  int size = n;
  bool done = false;
  for (int t = 0; t < kMaxIterations && !done; ++t) {
    const sdt_integrals ints(r, sz);
    icc::work_block vec({L.w, L.w, L.w});
    double *a = vec[0], *b = vec[1], *c = vec[2];
    // Sigma vectors of the new slots (all of them at the start).
    for (int s = (t == 0 ? 0 : n); s < size; ++s) {
      read_slot(rec::ci_TN, s, a, L.w);
      sdt_sigma(b, a, L, ints);
      write_slot(rec::ci_GN, s, b, L.w);
    }
    // Subspace matrix A[s][l] = <sigma_s|x_l>, packed lower triangle.
    for (int s = 0; s < size; ++s) {
      read_slot(rec::ci_GN, s, a, L.w);
      for (int l = 0; l <= s; ++l) {
        read_slot(rec::ci_TN, l, b, L.w);
        A[i64(s) * (s + 1) / 2 + l] = L.dot(a, b);
      }
    }
    eig_jacobi(A, V, e, size, 0);
    *energy = e[m];
    icc::say(" E:\n");
    out_print_matrix(e, 1, n, 0);
    // Ritz vectors and their sigma vectors, through the scratch slots.
    for (record_name<double> name : {rec::ci_TN, rec::ci_GN}) {
      for (int q = 0; q < n; ++q) {
        icc::zero(a, L.w);
        for (int l = 0; l < size; ++l) {
          read_slot(name, l, b, L.w);
          icc::axpy(a, b, L.w, V[i64(q) * size + l]);
        }
        write_slot(name, 2 * n + q, a, L.w);
      }
      for (int q = 0; q < n; ++q) {
        read_slot(name, 2 * n + q, a, L.w);
        write_slot(name, q, a, L.w);
      }
    }
    size = n;
    // Corrections from the residuals, orthogonal to the subspace.
    for (int q = 0; q < n; ++q) {
      read_slot(rec::ci_GN, q, a, L.w);
      read_slot(rec::ci_TN, q, b, L.w);
      icc::axpy(a, b, L.w, -e[q]);
      g[q] = L.dot(a, a);
      icc::zero(b, L.w);
      ick_t1_update_denominators(L.x1(b), L.x1(a), ints.Foo, ints.Fvv, o, v, 0.0);
      ick_t2_update_denominators(L.x2(b), L.x2(a), ints.Foo, ints.Fvv, o, v, 0.0);
      ick_t3_update_denominators(L.x3(b), L.x3(a), ints.Foo, ints.Fvv, o, v, 0.0);
      for (int l = 0; l < size; ++l) {
        read_slot(rec::ci_TN, l, c, L.w);
        icc::axpy(b, c, L.w, -L.dot(c, b));
      }
      const double norm = icc::root(L.dot(b, b));
      if (!(norm > kDrop)) continue;
      for (i64 k = 0; k < L.w; ++k) b[k] /= norm;
      write_slot(rec::ci_TN, size, b, L.w);
      ++size;
    }
    icc::say(" g:\n");
    out_print_matrix(g, 1, n, 0);
    std::fflush(stdout);
    done = size == n || vec_max_abs(g, n) <= kConvergence;
  }
  // At the limit the roots are no result: the call is marked unconverged.
  if (!done) icc::not_converged("CISDT", kMaxIterations, icc::root(vec_max_abs(g, n)));
  {
    icc::work_block vec({L.w});
    double* x = vec[0];
    for (int q = 0; q < n; ++q) {
      read_slot(rec::ci_TN, q, x, L.w);
      icc::say(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf, T3=%10.8lf\n", q, e[q],
               std::fabs(x[0]), icc::root(L.q1(L.x1(x), L.x1(x))),
               icc::root(L.q2(L.x2(x), L.x2(x))), icc::root(L.q3(L.x3(x), L.x3(x))));
    }
  }
  rec_free(rec::ci_GN);
  rec_free(rec::ci_TN);
}

} // namespace talvero
