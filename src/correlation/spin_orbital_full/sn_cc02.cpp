#include "correlation/spin_orbital_full/sn_cc02.hpp"
#include "correlation/spin_orbital_full/sn_cc02_kernels.hpp"

#include "correlation/model_methods/full_basis_kernels.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_full/sn_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/gram_schmidt.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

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
  MemDoubles H(n2), V(n2 * n2), C(n2), T2(M2), Fcc(dc.oo()), Foo(d.oo()), Fvv(d.vv());
  rec_read(a.r.Hnn, 0, H.data(), 8 * n2);
  rec_read(a.r.Vnnnn, 0, V.data(), 8 * n2 * n2);
  rec_read(a.r.Cno, 0, C.data(), 8 * n2);
  if (core) {
    // The orbitals orthonormal in the overlap metric, in column order.
    MemDoubles S(n2), P(n2);
    rec_read(a.r.Snn, 0, S.data(), 8 * n2);
    for (i64 i = 0; i < n; ++i)
      for (i64 j = 0; j <= i; ++j) P[i * (i + 1) / 2 + j] = S[i + n * j];
    // The orbitals are of unit norm: a remainder below 1e-8 after projection
    // is a dependent one. A zero bound would keep an exact repeat by its
    // rounding remainder (about 1e-16) and scale that up to garbage.
    if (orth_gram_schmidt_drop(P.data(), C.data(), n, n, 1e-8) != n) {
      std::printf("\n theory SN_CC02C: the orbitals are linearly dependent in the overlap"
                  " metric\n");
      run_abort();
    }
  }
  so_nn_result result = so_cc02_orbital_passes(
      {H.data(), V.data(), C.data(), T2.data(), Fcc.data(), Foo.data(), Fvv.data(), a.e_nuc, n, nc,
       No, core, tolerance, passes});
  rec_write(a.r.Cno, 0, C.data(), 8 * n2);
  if (!result.converged) return result;

  // The multipliers that make the Lagrangian stationary, by Jacobi steps
  // from zero with the Fock diagonals of the last evaluation.
  MemDoubles Loc(dc.vo()), Lvc(dv.vo()), Lvo(d.vo()), L2(M2);
  const so_cc02_inputs in{H.data(), V.data(), C.data(), T2.data(), n, nc, No};
  timer_op("SN_ multiplier passes", '-');
  {
    // The orbitals are fixed from here: their blocks are transformed once.
    const so_cc02_fixed_mo_blocks blocks(in, core);
    result.converged = so_cc02_solve_multipliers(
        blocks, T2.data(), {Fcc.data(), Foo.data(), Fvv.data()},
        {Loc.data(), Lvc.data(), Lvo.data(), L2.data()}, tolerance, passes);
  }
  timer_op("SN_ multiplier passes", '+');
  if (!result.converged) return result;

  // The relaxed densities; CC02C prints the energy rebuilt from them.
  MemDoubles Dn(n2), Pn(n2 * n2);
  const so_cc02_multiplier_blocks L{Loc.data(), Lvc.data(), Lvo.data(), L2.data()};
  if (core) {
    so_cc02c_build_densities(Dn.data(), Pn.data(), C.data(), T2.data(), L, n, nc, No);
    const double ed = vec_dot(H.data(), Dn.data(), n2) + a.e_nuc +
                      vec_dot(V.data(), Pn.data(), n2 * n2);
    std::printf(" E(D)=%15.10lf\n", ed);
  } else {
    so_cc02_build_densities(Dn.data(), Pn.data(), C.data(), T2.data(), L, n, No);
  }
  std::fflush(stdout);
  rec_write(a.r.Dnn, 0, Dn.data(), 8 * n2);
  rec_write(a.r.Pnnnn, 0, Pn.data(), 8 * n2 * n2);
  return result;
}

} // namespace

void so_cc02c_build_residuals(so_cc02_evaluation& out, const so_cc02_inputs& in) {
  const int n = in.n, nc = in.nc, No = in.No, Nv = n - nc - No;
  const i64 C = nc, O = No, V = Nv;
  const double* Cc = in.Cno;
  const double* Co = Cc + i64(n) * nc;
  const double* Cv = Co + i64(n) * No;
  // The MO blocks the energy and residual kernel reads, in one piece: six
  // one-electron blocks, then the two-electron blocks whose last index is a
  // core orbital and those whose last index is occupied (each group from
  // one shared pass over V).
  const i64 sizes[19] = {C * C,         O * C,         V * C,         O * O,        V * O,
                         V * V,         C * C * C * C, O * C * C * C, V * C * C * C, O * C * O * C,
                         V * C * O * C, V * C * V * C, O * O * O * C, V * O * O * C, O * O * O * O,
                         V * O * O * O, V * O * V * O, V * V * O * O, V * V * V * O};
  i64 total = i64(n) * n;
  for (const i64 x : sizes) total += x;
  MemDoubles space(total);
  double* b[19];
  double* at = space.data() + i64(n) * n; // the first n^2 doubles are work
  for (int t = 0; t < 19; ++t) {
    b[t] = at;
    at += sizes[t];
  }
  const double* Cx[3] = {Cc, Co, Cv};
  const int dim[3] = {nc, No, Nv};
  const int one[6][2] = {{0, 0}, {1, 0}, {2, 0}, {1, 1}, {2, 1}, {2, 2}};
  for (int t = 0; t < 6; ++t) {
    const int x = one[t][0], y = one[t][1];
    so_nn_orbital_product(b[t], Cx[x], in.H, Cx[y], n, dim[x], dim[y], space.data());
  }
  const int two[13][3] = {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {1, 0, 1}, {2, 0, 1}, {2, 0, 2}, {1, 1, 1},
                          {2, 1, 1}, {1, 1, 1}, {2, 1, 1}, {2, 1, 2}, {2, 2, 1}, {2, 2, 2}};
  std::vector<mcm_transform_target> last_core, last_occupied;
  for (int t = 0; t < 13; ++t) {
    const int x = two[t][0], y = two[t][1], z = two[t][2];
    (t < 8 ? last_core : last_occupied)
        .push_back({b[6 + t], Cx[x], Cx[y], Cx[z], dim[x], dim[y], dim[z]});
  }
  timer_op("SN_ orbital transforms", '-');
  if (nc > 0) mcm_transform_4index_shared(last_core, in.V, Cc, n, nc, 1);
  if (No > 0) mcm_transform_4index_shared(last_occupied, in.V, Co, n, No, 1);
  timer_op("SN_ orbital transforms", '+');
  so_cc02_one_electron h{b[0], b[1], b[2], b[3], b[4], b[5]};
  so_cc02_two_electron g;
  g.cccc = b[6], g.occc = b[7], g.vccc = b[8], g.ococ = b[9], g.vcoc = b[10], g.vcvc = b[11];
  g.oooc = b[12], g.vooc = b[13], g.oooo = b[14], g.vooo = b[15], g.vovo = b[16];
  g.vvoo = b[17], g.vvvo = b[18];
  so_cc02c_energy_and_residuals(out, in.T2, h, g, {nc, No, Nv});
}

so_nn_result so_cc02_orbital_passes(const so_cc02_pass_args& a) {
  const int n = a.n, nc = a.nc, No = a.No, Nv = n - nc - No;
  const so_dims d{No, Nv}, dc{nc, No}, dv{nc, Nv};
  const i64 M2 = d.vvoo();
  MemDoubles R2(M2), dT2(M2), Roc(dc.vo()), Rvc(dv.vo()), Rvo(d.vo()), Koc(dc.vo()),
      Kvc(dv.vo()), Kvo(d.vo());
  double* Cc = a.C;
  double* Co = Cc + i64(n) * nc;
  double* Cv = Co + i64(n) * No;
  vec_fill(a.T2, M2, 0.0);
  so_nn_result result;
  timer_op("SN_ orbital passes", '-');
  for (int it = 0; it < a.passes; ++it) {
    so_cc02_evaluation e{0.0,        0.0,        Roc.data(), Rvc.data(), Rvo.data(),
                         R2.data(),  a.Fcc, a.Foo, a.Fvv};
    so_cc02c_build_residuals(e, {a.H, a.V, a.C, a.T2, n, nc, No});
    const double e0 = e.E0 + a.e_nuc, energy = e0 + e.E2;
    result.energy = energy;
    std::printf("E0=%15.10lf\nE2=%15.10lf\nE =%15.10lf\n", e0, e.E2, energy);
    const double goc = norm(Roc.data(), dc.vo()), gvc = norm(Rvc.data(), dv.vo());
    const double gvo = norm(Rvo.data(), d.vo()), g2 = norm(R2.data(), M2);
    if (a.core)
      std::printf("it=%2d: E=%15.10lf g=%10.8lf,%10.8lf,%10.8lf,%10.8lf\n", it, energy, goc, gvc,
                  gvo, g2);
    else
      std::printf("it=%2d: E=%15.10lf g=%10.8lf,%10.8lf\n", it, energy, gvo, g2);
    std::fflush(stdout);
    result.converged = a.tolerance > goc + gvc + gvo + g2;
    if (result.converged) break;
    vec_fill(Koc.data(), dc.vo(), 0.0);
    vec_fill(Kvc.data(), dv.vo(), 0.0);
    vec_fill(Kvo.data(), d.vo(), 0.0);
    if (a.core) {
      so_t1_update_denominators(Koc.data(), Roc.data(), a.Fcc, a.Foo, 0.0, dc);
      so_t1_update_denominators(Kvc.data(), Rvc.data(), a.Fcc, a.Fvv, 0.0, dv);
    }
    so_t1_update_denominators(Kvo.data(), Rvo.data(), a.Foo, a.Fvv, 0.0, d);
    vec_fill(dT2.data(), M2, 0.0);
    so_t2_update_denominators(dT2.data(), R2.data(), a.Foo, a.Fvv, 0.0, d);
    if (a.core) {
      vec_rotate_by_angles(Cc, Co, Koc.data(), n, nc, No);
      vec_rotate_by_angles(Cc, Cv, Kvc.data(), n, nc, Nv);
    }
    vec_rotate_by_angles(Co, Cv, Kvo.data(), n, No, Nv);
    vec_axpy(a.T2, dT2.data(), M2, 1.0);
  }
  timer_op("SN_ orbital passes", '+');
  return result;
}

so_nn_result so_run_cc02(const so_nn_method_inputs& a) {
  return cc02_iterate(a, 0, a.nc + a.No, false, 1e-8, 64);
}

so_nn_result so_run_cc02c(const so_nn_method_inputs& a) {
  return cc02_iterate(a, a.nc, a.No, true, 1e-9, 128);
}

} // namespace talvero
