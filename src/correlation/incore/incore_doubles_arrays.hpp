// The Fock, integral and density arrays that the solvers of the in-core
// family share, read from the records
// of the set, with the doubles products, the linear and quadratic terms and
// the density accumulations they use.
#pragma once

#include "correlation/incore/incore_common.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"

namespace talvero::icc {

// The inputs and density arrays of the doubles solvers and their working
// arrays T, G, Z.
struct doubles_arrays {
  int o, v, flag;
  icc::sizes n;
  icc::work_block w;
  double *Foo, *Fvv, *Doo, *Dvv, *Roooo, *K, *Rvovo, *Rvvvv, *Poooo, *Pvvoo, *Pvovo, *Pvvvv;
  double *T, *G, *Z;

  doubles_arrays(const icc_record_set& r, int flag_)
      : o(r.no), v(r.nv), flag(flag_), n(r.no, r.nv),
        w({n.oo, n.vv, n.oo, n.vv, n.oooo, n.oovv, n.oovv, n.vvvv, n.oooo, n.oovv, n.oovv, n.vvvv,
           n.oovv, n.oovv, n.oovv}) {
    Foo = w[0], Fvv = w[1], Doo = w[2], Dvv = w[3], Roooo = w[4], K = w[5], Rvovo = w[6];
    Rvvvv = w[7], Poooo = w[8], Pvvoo = w[9], Pvovo = w[10], Pvvvv = w[11], T = w[12];
    G = w[13], Z = w[14];
    icc::read(r.foo, Foo, n.oo);
    icc::read(r.fvv, Fvv, n.vv);
    icc::read(r.roooo, Roooo, n.oooo);
    icc::read(r.rvvoo, K, n.oovv);
    icc::read(r.rvovo, Rvovo, n.oovv);
    icc::read(r.rvvvv, Rvvvv, n.vvvv);
    icc::zero(T, n.oovv);
    ick_t2_update_denominators(T, K, Foo, Fvv, o, v, 0.0);
  }
  double p2(const double* X, const double* Y) const {
    double e = 0.0;
    return ick_energy_t2_closed(X, Y, &e, o, v);
  }
  double norm(const double* X) const { return icc::root(p2(X, X)); }
  // Y += L(X): the loop or the matrix-product kernel.
  void linear(double* Y, const double* X) const {
    if (flag)
      ick_t2_residual_rings_gemm(Y, X, Foo, Fvv, Roooo, Rvovo, K, Rvvvv, o, v);
    else
      ick_t2_residual_t2_linear(Y, X, Foo, Fvv, Roooo, Rvovo, K, Rvvvv, o, v);
  }
  // Y += Q(A, B; W), with the matrix-product kernel when gemm is set.
  void quadratic(double* Y, const double* A, const double* B, const double* W, bool gemm) const {
    if (gemm)
      ick_t2_residual_quadratic_ccd_gemm(Y, A, B, W, o, v, 1.0);
    else
      ick_t2_residual_quadratic_ccd(Y, A, B, W, o, v, 1.0);
  }
  void zero_densities() const {
    icc::zero(Doo, n.oo);
    icc::zero(Dvv, n.vv);
    icc::zero(Poooo, n.oooo);
    icc::zero(Pvvoo, n.oovv);
    icc::zero(Pvovo, n.oovv);
    icc::zero(Pvvvv, n.vvvv);
  }
  void densities(const double* X, const double* Y) const {
    ick_densities_from_t2_pair(X, Y, Doo, Dvv, Poooo, Pvovo, Pvvoo, Pvvvv, o, v);
  }
  void write_densities(const icc_record_set& r) const {
    icc::write(r.doo, Doo, n.oo);
    icc::write(r.dvv, Dvv, n.vv);
    icc::write(r.poooo, Poooo, n.oooo);
    icc::write(r.pvvoo, Pvvoo, n.oovv);
    icc::write(r.pvovo, Pvovo, n.oovv);
    icc::write(r.pvvvv, Pvvvv, n.vvvv);
  }
};

// The inputs of the singles-and-doubles solvers (CC and CISD), their
// amplitudes started at first order, residuals and two scratch arrays.
struct sd_arrays {
  int o, v;
  icc::sizes n;
  icc::work_block w;
  double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *K, *Rvovo, *Rvvvo, *Rvvvv;
  double *T1, *T2, *R1, *R2, *X2, *R1c;

  explicit sd_arrays(const icc_record_set& r)
      : o(r.no), v(r.nv), n(r.no, r.nv),
        w({n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv, n.ovvv, n.vvvv, n.ov, n.oovv, n.ov,
           n.oovv, n.oovv, n.ov}) {
    Foo = w[0], Fvo = w[1], Fvv = w[2], Roooo = w[3], Rvooo = w[4], K = w[5], Rvovo = w[6];
    Rvvvo = w[7], Rvvvv = w[8], T1 = w[9], T2 = w[10], R1 = w[11], R2 = w[12], X2 = w[13];
    R1c = w[14];
    icc::read(r.foo, Foo, n.oo);
    icc::read(r.fvo, Fvo, n.ov);
    icc::read(r.fvv, Fvv, n.vv);
    icc::read(r.roooo, Roooo, n.oooo);
    icc::read(r.rvooo, Rvooo, n.ooov);
    icc::read(r.rvvoo, K, n.oovv);
    icc::read(r.rvovo, Rvovo, n.oovv);
    icc::read(r.rvvvo, Rvvvo, n.ovvv);
    icc::read(r.rvvvv, Rvvvv, n.vvvv);
    // First-order amplitudes.
    icc::zero(T1, n.ov);
    icc::zero(T2, n.oovv);
    ick_t1_update_denominators(T1, Fvo, Foo, Fvv, o, v, 0.0);
    ick_t2_update_denominators(T2, K, Foo, Fvv, o, v, 0.0);
  }

  double p1(const double* X, const double* Y) const {
    double e = 0.0;
    return ick_energy_t1_closed(X, Y, &e, o, v);
  }
  double p2(const double* X, const double* Y) const {
    double e = 0.0;
    return ick_energy_t2_closed(X, Y, &e, o, v);
  }
  // The four terms linear in the amplitudes X1, X2 (R1 from X1 and X2, R2
  // from X1 and X2).
  void linear_terms(const double* X1, const double* X2d) {
    ick_t1_residual_t1_linear(R1, X1, Foo, Fvv, Rvovo, K, o, v);
    ick_t1_residual_from_t2(R1, X2d, Fvo, Rvooo, Rvvvo, o, v);
    ick_t2_residual_from_t1(R2, X1, Fvo, Rvooo, Rvvvo, o, v);
    ick_t2_residual_rings_gemm(R2, X2d, Foo, Fvv, Roooo, Rvovo, K, Rvvvv, o, v);
  }
  void start_residual() {
    icc::copy(R1, Fvo, n.ov);
    icc::copy(R2, K, n.oovv);
  }
  // The three start lines of CCSD and CC2.
  void start_lines() const {
    const double e1 = p1(Fvo, T1), e2 = p2(K, T2), q1 = p1(T1, T1), q2 = p2(T2, T2);
    icc::say(" E1=%14.10lf, T1=%12.8lf\n", e1, icc::root(q1));
    icc::say(" E2=%14.10lf, T2=%12.8lf\n", e2, icc::root(q2));
    icc::say(" E =%14.10lf, T =%12.8lf\n", e1 + e2, icc::root(q1 + q2));
  }
};

// The singles blocks of the solvers with singles terms (MP4(SDQ), MP4,
// CCD4S): Fvo, Rvooo, Rvvvo and the
// densities Dvo, Pvooo, Pvvvo.
struct singles_blocks {
  icc::work_block w;
  double *Fvo, *Rvooo, *Rvvvo, *Dvo, *Pvooo, *Pvvvo;
  singles_blocks(const icc_record_set& r, const icc::sizes& n)
      : w({n.ov, n.ooov, n.ovvv, n.ov, n.ooov, n.ovvv}) {
    Fvo = w[0], Rvooo = w[1], Rvvvo = w[2], Dvo = w[3], Pvooo = w[4], Pvvvo = w[5];
    icc::read(r.fvo, Fvo, n.ov);
    icc::read(r.rvooo, Rvooo, n.ooov);
    icc::read(r.rvvvo, Rvvvo, n.ovvv);
    icc::zero(Dvo, n.ov);
    icc::zero(Pvooo, n.ooov);
    icc::zero(Pvvvo, n.ovvv);
  }
  void write(const icc_record_set& r, const icc::sizes& n) const {
    icc::write(r.dvo, Dvo, n.ov);
    icc::write(r.pvooo, Pvooo, n.ooov);
    icc::write(r.pvvvo, Pvvvo, n.ovvv);
  }
};

} // namespace talvero::icc
