// MP2 amplitudes from the full Fock blocks, their densities, and the two
// truncation analyses of the amplitudes (ov-pair and occupied-pair).
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"

#include <cmath>
#include <vector>

namespace talvero {

using icc::i64;

namespace {

// Foo, Fvv and R read; T solves A T = -R; returns E2 = E(R, T).
double mp2_amplitudes(const icc_record_set& r, double* Foo, double* Fvv, double* R, double* T) {
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  icc::read(r.foo, Foo, n.oo);
  icc::read(r.fvv, Fvv, n.vv);
  icc::read(r.rvvoo, R, n.oovv);
  icc::first_order_doubles(T, R, Foo, Fvv, o, v);
  double e = 0.0;
  return ick_energy_t2_closed(R, T, &e, o, v);
}

// The Hylleraas value E(R, X) + E(R + A X, X) of the amplitudes X; G
// receives R + A X.
double hylleraas(const double* R, const double* X, double* G, const double* Foo, const double* Fvv,
                 int o, int v) {
  const icc::sizes n(o, v);
  icc::copy(G, R, n.oovv);
  ick_t2_fock_action(G, X, Foo, Fvv, o, v, 1.0);
  double c = 0.0, d = 0.0;
  ick_energy_t2_closed(R, X, &c, o, v);
  ick_energy_t2_closed(G, X, &d, o, v);
  return c + d;
}

} // namespace

void icc_solve_mp2(const icc_record_set& r, double* energy) {
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  icc::work_block w({n.oo, n.vv, n.oo, n.vv, n.oovv, n.oovv, n.oovv});
  double *Foo = w[0], *Fvv = w[1], *Doo = w[2], *Dvv = w[3], *R = w[4], *T = w[5], *P = w[6];
  const double e2 = mp2_amplitudes(r, Foo, Fvv, R, T);
  *energy = e2;
  icc::say(" E2=%12.8lf\n", e2);
  icc::zero(Doo, n.oo);
  icc::zero(Dvv, n.vv);
  icc::zero(P, n.oovv);
  ick_t2_add_spin_adapted(T, P, 2.0, o, v);
  ick_densities_from_t2_pair(T, T, Doo, Dvv, nullptr, nullptr, nullptr, nullptr, o, v);
  icc::write(r.doo, Doo, n.oo);
  icc::write(r.dvv, Dvv, n.vv);
  icc::write(r.pvvoo, P, n.oovv);
}

void icc_solve_mp2_diag(const icc_record_set& r, double* energy) {
  const int o = r.no, v = r.nv, N = o * v;
  const icc::sizes n(o, v);
  icc::work_block w({n.oo, n.vv, n.oovv, n.oovv, n.oovv});
  double *Foo = w[0], *Fvv = w[1], *R = w[2], *T = w[3], *G = w[4];
  const double e2 = mp2_amplitudes(r, Foo, Fvv, R, T);
  *energy = e2;
  icc::say("\n E2=%12.8lf\n", e2);
  const i64 packed = i64(N) * (N + 1) / 2;
  icc::work_block e({packed, i64(N) * N, 2 * i64(N)});
  double *M = e[0], *V = e[1], *mu = e[2], *lambda = e[2] + N;
  // Eigenvalues of the integral matrix (ia|jb), descending.
  ick_pack_ovov_lower(M, R, o, v);
  for (i64 k = 0; k < packed; ++k) M[k] = -M[k];
  eig_sym(M, V, lambda, N);
  for (int k = 0; k < N; ++k) lambda[k] = -lambda[k];
  // Eigenpairs of -T, descending.
  ick_pack_ovov_lower(M, T, o, v);
  eig_sym(M, V, mu, N);
  for (int k = 0; k < N; ++k) mu[k] = -mu[k];
  icc::say("a:\n");
  out_print_matrix(mu, N, 2, 0);
  int m = 0;
  while (m < N && mu[m] > 0.001) ++m;
  icc::say(" M=%d\n", m);
  // T' = -sum_{k<m} mu_k v_k v_k^T.
  icc::zero(M, packed);
  for (int k = 0; k < m; ++k) {
    const double* x = V + i64(k) * N;
    for (i64 I = 0; I < N; ++I)
      for (i64 J = 0; J <= I; ++J) M[I * (I + 1) / 2 + J] -= mu[k] * x[I] * x[J];
  }
  ick_unpack_ovov_lower(T, M, o, v);
  icc::say(" E2=%12.8lf\n", hylleraas(R, T, G, Foo, Fvv, o, v));
}

void icc_solve_poooo(const icc_record_set& r) {
  const int o = r.no, v = r.nv, P = o * o;
  const icc::sizes n(o, v);
  const i64 packed = i64(P) * (P + 1) / 2;
  icc::work_block w({n.oo, n.vv, n.vv, n.oovv, n.oovv, n.oovv, n.oovv, packed, i64(P) * P, P});
  double *Foo = w[0], *Fvv = w[1], *y = w[2], *R = w[3], *T = w[4], *X = w[5], *G = w[6];
  double *Om = w[7], *U = w[8], *pi = w[9];
  const double e2 = mp2_amplitudes(r, Foo, Fvv, R, T);
  icc::say("\n E2=%12.8lf\n", e2);
  const i64 vv = n.vv;
  for (i64 p = 0; p < P; ++p)
    for (i64 q = 0; q <= p; ++q) {
      double s = 0.0;
      for (i64 ab = 0; ab < vv; ++ab) s += T[p * vv + ab] * T[q * vv + ab];
      Om[p * (p + 1) / 2 + q] = s;
    }
  eig_sym(Om, U, pi, P);
  eig_sort_vectors(U, pi, P, P, -1);
  icc::say("p:\n");
  out_print_matrix(pi, P, 1, 0);
  int m = 0;
  while (m < P && pi[m] >= 1e-5) ++m;
  for (int k = 0; k < m; ++k) {
    icc::say("p=%10.8lf\n", pi[k]);
    out_print_matrix(U + i64(k) * P, o, o, 0);
  }
  icc::say(" M=%d\n", m);
  icc::zero(X, n.oovv);
  for (int k = 0; k < m; ++k) {
    const double* u = U + i64(k) * P;
    icc::zero(y, vv);
    for (i64 p = 0; p < P; ++p) icc::axpy(y, T + p * vv, vv, u[p]);
    for (i64 p = 0; p < P; ++p) icc::axpy(X + p * vv, y, vv, u[p]);
    const double e = hylleraas(R, X, G, Foo, Fvv, o, v);
    double gg = 0.0;
    ick_energy_t2_closed(G, G, &gg, o, v);
    icc::say(" M=%3d E=%12.8lf dE=%10.8lf g=%10.8lf\n", k, e, e - e2, icc::root(gg));
  }
  out_print_magnitude_histogram(pi, P, 1);
}

} // namespace talvero
