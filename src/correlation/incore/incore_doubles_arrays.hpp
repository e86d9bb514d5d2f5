// The Fock, integral and density arrays that the doubles-only and the
// perturbation solvers of the in-core family share, read from the records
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

} // namespace talvero::icc
