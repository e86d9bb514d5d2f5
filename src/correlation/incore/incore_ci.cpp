// Closed-shell CI of the ground state with singles and doubles, and the
// singlet CI-singles excitation energies with one state's densities.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "report/matrix_printers.hpp"

namespace talvero {

using icc::i64;

void icc_solve_cisd(const icc_record_set& r, double* energy) {
  icc::say("\n CISD:\n");
  const int o = r.no, v = r.nv;
  const icc::sizes n(o, v);
  icc::work_block w({n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv, n.ovvv, n.vvvv,
                     n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv, n.ovvv, n.vvvv,
                     n.ov, n.ov, n.ov, n.oovv, n.oovv, n.oovv});
  double *Foo = w[0], *Fvo = w[1], *Fvv = w[2], *Roooo = w[3], *Rvooo = w[4], *K = w[5];
  double *Rvovo = w[6], *Rvvvo = w[7], *Rvvvv = w[8];
  double *Doo = w[9], *Dvo = w[10], *Dvv = w[11], *Poooo = w[12], *Pvooo = w[13];
  double *Pvvoo = w[14], *Pvovo = w[15], *Pvvvo = w[16], *Pvvvv = w[17];
  double *T1 = w[18], *R1 = w[19], *C1 = w[20], *T2 = w[21], *R2 = w[22], *C2 = w[23];
  icc::read(r.foo, Foo, n.oo);
  icc::read(r.fvo, Fvo, n.ov);
  icc::read(r.fvv, Fvv, n.vv);
  icc::read(r.roooo, Roooo, n.oooo);
  icc::read(r.rvooo, Rvooo, n.ooov);
  icc::read(r.rvvoo, K, n.oovv);
  icc::read(r.rvovo, Rvovo, n.oovv);
  icc::read(r.rvvvo, Rvvvo, n.ovvv);
  icc::read(r.rvvvv, Rvvvv, n.vvvv);
  auto p1 = [o, v](const double* X, const double* Y) {
    double e = 0.0;
    return ick_energy_t1_closed(X, Y, &e, o, v);
  };
  auto p2 = [o, v](const double* X, const double* Y) {
    double e = 0.0;
    return ick_energy_t2_closed(X, Y, &e, o, v);
  };
  icc::zero(T1, n.ov);
  icc::zero(T2, n.oovv);
  ick_t1_update_denominators(T1, Fvo, Foo, Fvv, o, v, 0.0);
  ick_t2_update_denominators(T2, K, Foo, Fvv, o, v, 0.0);
  {
    const double q1 = p1(T1, T1), q2 = p2(T2, T2), e1 = p1(Fvo, T1), e2 = p2(K, T2);
    icc::say(" E1=%12.8lf, T1=%12.8lf\n", e1, icc::root(q1));
    icc::say(" E2=%12.8lf, T2=%12.8lf\n", e2, icc::root(q2));
    icc::say(" E =%12.8lf, T =%12.8lf\n", e1 + e2, icc::root(q1 + q2));
  }
  double e = 0.0, S = 0.0, g = 0.0;
  bool converged = false;
  for (int it = 0; it < 128; ++it) {
    icc::copy(R1, Fvo, n.ov);
    icc::copy(R2, K, n.oovv);
    ick_t1_residual_t1_linear(R1, T1, Foo, Fvv, Rvovo, K, o, v);
    ick_t1_residual_from_t2(R1, T2, Fvo, Rvooo, Rvvvo, o, v);
    ick_t2_residual_from_t1(R2, T1, Fvo, Rvooo, Rvvvo, o, v);
    ick_t2_residual_t2_linear(R2, T2, Foo, Fvv, Roooo, Rvovo, K, Rvvvv, o, v);
    S = p1(T1, T1) + p2(T2, T2);
    e = (p1(Fvo, T1) + p2(K, T2) + p1(R1, T1) + p2(R2, T2)) / (1.0 + S);
    icc::axpy(R1, T1, n.ov, -e);
    icc::axpy(R2, T2, n.oovv, -e);
    g = icc::root(p1(R1, R1) + p2(R2, R2));
    icc::say(" E =%12.8lf, T =%12.8lf, G =%12.8lf\n", e, icc::root(S), g);
    if (g <= 1e-8) {
      converged = true;
      break;
    }
    ick_t1_update_denominators(T1, R1, Foo, Fvv, o, v, 0.0);
    ick_t2_update_denominators(T2, R2, Foo, Fvv, o, v, 0.0);
  }
  if (!converged) icc::not_converged("CISD", 128, g);
  *energy = e;
  // Densities of the normalised wave function.
  icc::copy(C1, T1, n.ov);
  icc::copy(C2, T2, n.oovv);
  for (i64 k = 0; k < n.ov; ++k) C1[k] /= 1.0 + S;
  for (i64 k = 0; k < n.oovv; ++k) C2[k] /= 1.0 + S;
  icc::zero(Doo, n.oo + n.ov + n.vv + n.oooo + n.ooov + 2 * n.oovv + n.ovvv + n.vvvv);
  ick_t1_axpy_twice(C1, Dvo, 2.0, o, v);
  ick_t2_add_spin_adapted(C2, Pvvoo, 2.0, o, v);
  ick_densities_from_t1_pair(C1, T1, Doo, Dvv, Pvovo, Pvvoo, o, v);
  ick_t1_contract_spin_adapted(C1, T2, Dvo, Pvooo, Pvvvo, o, v);
  ick_t1_contract_spin_adapted(T1, C2, Dvo, Pvooo, Pvvvo, o, v);
  ick_densities_from_t2_pair(C2, T2, Doo, Dvv, Poooo, Pvovo, Pvvoo, Pvvvv, o, v);
  icc::write(r.doo, Doo, n.oo);
  icc::write(r.dvo, Dvo, n.ov);
  icc::write(r.dvv, Dvv, n.vv);
  icc::write(r.poooo, Poooo, n.oooo);
  icc::write(r.pvooo, Pvooo, n.ooov);
  icc::write(r.pvvoo, Pvvoo, n.oovv);
  icc::write(r.pvovo, Pvovo, n.oovv);
  icc::write(r.pvvvo, Pvvvo, n.ovvv);
  icc::write(r.pvvvv, Pvvvv, n.vvvv);
}

void icc_solve_cis(const icc_record_set& r, double* energy, int root) {
  const int o = r.no, v = r.nv, N = o * v;
  const icc::sizes n(o, v);
  const i64 packed = i64(N) * (N + 1) / 2;
  icc::work_block w({n.oo, n.vv, n.oovv, n.oovv, packed, i64(N) * N, N, n.ov, n.oo, n.vv,
                     n.oovv, n.oovv});
  double *Foo = w[0], *Fvv = w[1], *J = w[2], *K = w[3], *A = w[4], *V = w[5], *e = w[6];
  double *x = w[7], *Doo = w[8], *Dvv = w[9], *Pvovo = w[10], *Pvvoo = w[11];
  icc::read(r.foo, Foo, n.oo);
  icc::read(r.fvv, Fvv, n.vv);
  icc::read(r.rvovo, J, n.oovv);
  icc::read(r.rvvoo, K, n.oovv);
  icc::zero(A, packed);
  ick_cis_matrix_packed(A, Foo, Fvv, J, K, o, v, 0);
  eig_jacobi(A, V, e, N, 0);
  icc::say(" E(CIS):\n");
  out_print_matrix(e, N, 1, 0);
  *energy = e[root];
  icc::zero(Doo, n.oo);
  icc::zero(Dvv, n.vv);
  icc::zero(Pvovo, n.oovv);
  icc::zero(Pvvoo, n.oovv);
  for (int k = 0; k < N; ++k) x[k] = V[i64(root) * N + k] * 0.7071067811865476;
  ick_densities_from_t1_pair(x, x, Doo, Dvv, Pvovo, Pvvoo, o, v);
  icc::write(r.doo, Doo, n.oo);
  icc::write(r.dvv, Dvv, n.vv);
  icc::write(r.pvovo, Pvovo, n.oovv);
  icc::write(r.pvvoo, Pvvoo, n.oovv);
}

} // namespace talvero
