#include "correlation/spin_orbital_full/sn_cc02.hpp"

#include "correlation/model_methods/full_basis_kernels.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_full/sn_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

double norm(const double* x, i64 n) { return std::sqrt(vec_dot(x, x, n)); }

// The orbital and doubles iteration of both methods: nc = 0 and two norms
// for CC02, the core blocks and four norms for CC02C.
so_nn_result cc02_iterate(const so_nn_method_inputs& a, int nc, int No, bool core,
                          double tolerance, int passes) {
  const int n = a.n, Nv = n - nc - No;
  const so_dims d{No, Nv}, dc{nc, No}, dv{nc, Nv};
  const i64 n2 = i64(n) * n, M2 = d.vvoo();
  MemDoubles H(n2), V(n2 * n2), C(n2), T2(M2), R2(M2), dT2(M2), Roc(dc.vo()), Rvc(dv.vo()),
      Rvo(d.vo()), Koc(dc.vo()), Kvc(dv.vo()), Kvo(d.vo()), Fcc(dc.oo()), Foo(d.oo()),
      Fvv(d.vv());
  rec_read(a.r.Hnn, 0, H.data(), 8 * n2);
  rec_read(a.r.Vnnnn, 0, V.data(), 8 * n2 * n2);
  rec_read(a.r.Cno, 0, C.data(), 8 * n2);
  if (core) {
    // The orbitals orthonormal in the overlap metric, in column order.
    MemDoubles S(n2), P(n2);
    rec_read(a.r.Snn, 0, S.data(), 8 * n2);
    for (i64 i = 0; i < n; ++i)
      for (i64 j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = S[i + n * j];
    if (orth_gram_schmidt_drop(P.data(), C.data(), n, n, 0.0) != n) {
      std::printf("\n theory SN_CC02C: the orbitals are linearly dependent in the overlap"
                  " metric\n");
      run_abort();
    }
  }
  double* Cc = C.data();
  double* Co = Cc + i64(n) * nc;
  double* Cv = Co + i64(n) * No;
  vec_fill(T2.data(), M2, 0.0);
  so_nn_result result;
  for (int it = 0; it < passes; ++it) {
    so_cc02_evaluation e{0.0,        0.0,        Roc.data(), Rvc.data(), Rvo.data(),
                         R2.data(),  Fcc.data(), Foo.data(), Fvv.data()};
    so_cc02c_build_residuals(e, {H.data(), V.data(), C.data(), T2.data(), n, nc, No});
    const double e0 = e.E0 + a.e_nuc, energy = e0 + e.E2;
    result.energy = energy;
    std::printf("E0=%15.10lf\nE2=%15.10lf\nE =%15.10lf\n", e0, e.E2, energy);
    const double goc = norm(Roc.data(), dc.vo()), gvc = norm(Rvc.data(), dv.vo());
    const double gvo = norm(Rvo.data(), d.vo()), g2 = norm(R2.data(), M2);
    if (core)
      std::printf("it=%2d: E=%15.10lf g=%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", it, energy, goc, gvc,
                  gvo, g2);
    else
      std::printf("it=%2d: E=%15.10lf g=%10.8lf,%10.8lf\n", it, energy, gvo, g2);
    std::fflush(stdout);
    result.converged = tolerance > goc + gvc + gvo + g2;
    if (result.converged) break;
    vec_fill(Koc.data(), dc.vo(), 0.0);
    vec_fill(Kvc.data(), dv.vo(), 0.0);
    vec_fill(Kvo.data(), d.vo(), 0.0);
    if (core) {
      so_t1_update_denominators(Koc.data(), Roc.data(), Fcc.data(), Foo.data(), 0.0, dc);
      so_t1_update_denominators(Kvc.data(), Rvc.data(), Fcc.data(), Fvv.data(), 0.0, dv);
    }
    so_t1_update_denominators(Kvo.data(), Rvo.data(), Foo.data(), Fvv.data(), 0.0, d);
    vec_fill(dT2.data(), M2, 0.0);
    so_t2_update_denominators(dT2.data(), R2.data(), Foo.data(), Fvv.data(), 0.0, d);
    if (core) {
      vec_rotate_by_angles(Cc, Co, Koc.data(), n, nc, No);
      vec_rotate_by_angles(Cc, Cv, Kvc.data(), n, nc, Nv);
    }
    vec_rotate_by_angles(Co, Cv, Kvo.data(), n, No, Nv);
    vec_axpy(T2.data(), dT2.data(), M2, 1.0);
  }
  rec_write(a.r.Cno, 0, C.data(), 8 * n2);
  if (!result.converged) return result;

  // The multipliers that make the Lagrangian stationary, by Jacobi steps
  // from zero with the Fock diagonals of the last evaluation.
  MemDoubles Loc(dc.vo()), Lvc(dv.vo()), Lvo(d.vo()), L2(M2);
  vec_fill(Loc.data(), dc.vo(), 0.0);
  vec_fill(Lvc.data(), dv.vo(), 0.0);
  vec_fill(Lvo.data(), d.vo(), 0.0);
  vec_fill(L2.data(), M2, 0.0);
  const so_cc02_inputs in{H.data(), V.data(), C.data(), T2.data(), n, nc, No};
  const so_cc02_multipliers L{Loc.data(), Lvc.data(), Lvo.data(), L2.data()};
  // The orbitals are fixed from here: their blocks are transformed once.
  const so_cc02_fixed_blocks fixed = so_cc02_prepare(in);
  result.converged = false;
  for (int it = 0; it < passes; ++it) {
    so_cc02_evaluation r;
    r.Roc = Roc.data();
    r.Rvc = Rvc.data();
    r.Rvo = Rvo.data();
    r.R2 = R2.data();
    so_cc02_lagrangian_derivatives(r, in, fixed, L, nullptr, nullptr);
    const double goc = norm(Roc.data(), dc.vo()), gvc = norm(Rvc.data(), dv.vo());
    const double gvo = norm(Rvo.data(), d.vo());
    const double g2 = core ? 0.5 * norm(R2.data(), M2) : norm(R2.data(), M2);
    if (core)
      std::printf("it=%2d: g=%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", it, goc, gvc, gvo, g2);
    else
      std::printf("it=%2d: g=%10.8lf,%10.8lf\n", it, gvo, g2);
    std::fflush(stdout);
    result.converged = tolerance > goc + gvc + gvo + g2;
    if (result.converged) break;
    if (core) {
      so_t1_update_denominators(Loc.data(), Roc.data(), Fcc.data(), Foo.data(), 0.0, dc);
      so_t1_update_denominators(Lvc.data(), Rvc.data(), Fcc.data(), Fvv.data(), 0.0, dv);
    }
    so_t1_update_denominators(Lvo.data(), Rvo.data(), Foo.data(), Fvv.data(), 0.0, d);
    so_t2_update_denominators(L2.data(), R2.data(), Foo.data(), Fvv.data(), 0.0, d);
  }
  if (!result.converged) return result;

  // The relaxed densities and the energy rebuilt from them.
  MemDoubles Dn(n2), Pn(n2 * n2);
  so_cc02_evaluation r;
  r.Roc = Roc.data();
  r.Rvc = Rvc.data();
  r.Rvo = Rvo.data();
  r.R2 = R2.data();
  so_cc02_lagrangian_derivatives(r, in, fixed, L, Dn.data(), Pn.data());
  const double ed = vec_dot(H.data(), Dn.data(), n2) + a.e_nuc +
                    vec_dot(V.data(), Pn.data(), n2 * n2);
  std::printf(" E(D)=%15.10lf\n", ed);
  std::fflush(stdout);
  rec_write(a.r.Dnn, 0, Dn.data(), 8 * n2);
  rec_write(a.r.Pnnnn, 0, Pn.data(), 8 * n2 * n2);
  return result;
}

} // namespace

void so_cc02c_build_residuals(so_cc02_evaluation& out, const so_cc02_inputs& in) {
  const int n = in.n, nc = in.nc, No = in.No, Nv = n - nc - No, k = nc + No;
  const so_dims d{No, Nv};
  const i64 n2 = i64(n) * n, M2 = d.vvoo();
  const double* Cc = in.Cno;
  const double* Co = Cc + i64(n) * nc;
  const double* Cv = Co + i64(n) * No;
  MemDoubles D(n2), F(n2), work(n2), fvo(d.vo()), vooo(d.vooo()), vvoo(M2), vvvo(d.vvvo());
  // The Fock matrix of the determinant of the core and occupied orbitals.
  for (i64 q = 0; q < n; ++q)
    for (i64 p = 0; p < n; ++p) {
      double v = 0.0;
      for (i64 o = 0; o < k; ++o) v += in.Cno[p + n * o] * in.Cno[q + n * o];
      D[p + n * q] = v;
    }
  vec_copy(F.data(), in.H, n2);
  mcm_coulomb_contract(F.data(), D.data(), in.V, n, 1.0);
  mcm_exchange_contract(F.data(), D.data(), in.V, n, 1.0);
  out.E0 = 0.5 * vec_dot(D.data(), in.H, n2) + 0.5 * vec_dot(D.data(), F.data(), n2);
  so_nn_orbital_product(out.Fcc, Cc, F.data(), Cc, n, nc, nc, work.data());
  so_nn_orbital_product(out.Foo, Co, F.data(), Co, n, No, No, work.data());
  so_nn_orbital_product(out.Fvv, Cv, F.data(), Cv, n, Nv, Nv, work.data());
  so_nn_orbital_product(out.Roc, Co, F.data(), Cc, n, No, nc, work.data());
  so_nn_orbital_product(out.Rvc, Cv, F.data(), Cc, n, Nv, nc, work.data());
  so_nn_orbital_product(fvo.data(), Cv, F.data(), Co, n, Nv, No, work.data());
  so_nn_antisymmetrised_block(vooo.data(), in.V, Cv, Co, Co, Co, n, Nv, No, No, No);
  so_nn_antisymmetrised_block(vvoo.data(), in.V, Cv, Cv, Co, Co, n, Nv, Nv, No, No);
  so_nn_antisymmetrised_block(vvvo.data(), in.V, Cv, Cv, Cv, Co, n, Nv, Nv, Nv, No);
  out.E2 = 0.25 * vec_dot(vvoo.data(), in.T2, M2);
  // The occupied-virtual gradient: the Fock coupling plus the doubles terms.
  vec_copy(out.Rvo, fvo.data(), d.vo());
  so_t1_residual_from_t2(out.Rvo, in.T2, fvo.data(), vooo.data(), vvvo.data(), d);
  vec_copy(out.R2, vvoo.data(), M2);
  so_t2_add_oo_vv_terms(out.R2, in.T2, out.Foo, out.Fvv, d);
}

so_nn_result so_run_cc02(const so_nn_method_inputs& a) {
  return cc02_iterate(a, 0, a.nc + a.No, false, 1e-8, 64);
}

so_nn_result so_run_cc02c(const so_nn_method_inputs& a) {
  return cc02_iterate(a, a.nc, a.No, true, 1e-9, 128);
}

} // namespace talvero
