#include "correlation/spin_orbital_full/sn_cc02.hpp"

#include "correlation/model_methods/full_basis_kernels.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_full/sn_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {
using i64 = std::int64_t;
}

void so_cc02_build_residuals(so_cc02_evaluation& out, const double* H, const double* V,
                             const double* Cno, const double* T2, int n, int no) {
  const int nv = n - no;
  const so_dims d{no, nv};
  const i64 n2 = i64(n) * n, M2 = d.vvoo();
  const double* Co = Cno;
  const double* Cv = Cno + i64(n) * no;
  MemDoubles D(n2), F(n2), work(n2), Fvo(d.vo()), vooo(d.vooo()), vvoo(M2), vvvo(d.vvvo());
  for (i64 q = 0; q < n; ++q)
    for (i64 p = 0; p < n; ++p) {
      double v = 0.0;
      for (i64 o = 0; o < no; ++o) v += Co[p + n * o] * Co[q + n * o];
      D[p + n * q] = v;
    }
  vec_copy(F.data(), H, n2);
  mcm_coulomb_contract(F.data(), D.data(), V, n, 1.0);
  mcm_exchange_contract(F.data(), D.data(), V, n, 1.0);
  out.E0 = 0.5 * vec_dot(D.data(), H, n2) + 0.5 * vec_dot(D.data(), F.data(), n2);
  so_nn_orbital_product(out.Foo, Co, F.data(), Co, n, no, no, work.data());
  so_nn_orbital_product(out.Fvv, Cv, F.data(), Cv, n, nv, nv, work.data());
  so_nn_orbital_product(Fvo.data(), Cv, F.data(), Co, n, nv, no, work.data());
  so_nn_antisymmetrised_block(vooo.data(), V, Cv, Co, Co, Co, n, nv, no, no, no);
  so_nn_antisymmetrised_block(vvoo.data(), V, Cv, Cv, Co, Co, n, nv, nv, no, no);
  so_nn_antisymmetrised_block(vvvo.data(), V, Cv, Cv, Cv, Co, n, nv, nv, nv, no);
  out.E2 = 0.25 * vec_dot(vvoo.data(), T2, M2);
  vec_copy(out.R1, Fvo.data(), d.vo());
  so_t1_residual_from_t2(out.R1, T2, Fvo.data(), vooo.data(), vvvo.data(), d);
  vec_copy(out.R2, vvoo.data(), M2);
  so_t2_add_oo_vv_terms(out.R2, T2, out.Foo, out.Fvv, d);
}

so_nn_result so_run_cc02(const so_nn_method_inputs& a) {
  const int n = a.n, no = a.nc + a.No, nv = n - no;
  const so_dims d{no, nv};
  const i64 n2 = i64(n) * n, M2 = d.vvoo(), K = d.vo();
  MemDoubles H(n2), V(n2 * n2), C(n2), T2(M2), R2(M2), dT2(M2), R1(K), K1(K), Foo(d.oo()),
      Fvv(d.vv());
  rec_read(a.r.Hnn, 0, H.data(), 8 * n2);
  rec_read(a.r.Vnnnn, 0, V.data(), 8 * n2 * n2);
  rec_read(a.r.Cno, 0, C.data(), 8 * n2);
  vec_fill(T2.data(), M2, 0.0);
  so_nn_result result;
  for (int it = 0; it < 64; ++it) {
    so_cc02_evaluation e{0.0, 0.0, R1.data(), R2.data(), Foo.data(), Fvv.data()};
    so_cc02_build_residuals(e, H.data(), V.data(), C.data(), T2.data(), n, no);
    const double e0 = e.E0 + a.e_nuc;
    const double energy = e0 + e.E2;
    result.energy = energy;
    std::printf("E0=%15.10lf\nE2=%15.10lf\nE =%15.10lf\n", e0, e.E2, energy);
    const double g1 = std::sqrt(vec_dot(R1.data(), R1.data(), K));
    const double g2 = std::sqrt(vec_dot(R2.data(), R2.data(), M2));
    std::printf("it=%2d: E=%15.10lf g=%10.8lf,%10.8lf\n", it, energy, g1, g2);
    std::fflush(stdout);
    result.converged = 1e-8 > g1 + g2;
    if (result.converged) break;
    vec_fill(K1.data(), K, 0.0);
    so_t1_update_denominators(K1.data(), R1.data(), Foo.data(), Fvv.data(), 0.0, d);
    vec_fill(dT2.data(), M2, 0.0);
    so_t2_update_denominators(dT2.data(), R2.data(), Foo.data(), Fvv.data(), 0.0, d);
    vec_rotate_by_angles(C.data(), C.data() + i64(n) * no, K1.data(), n, no, nv);
    vec_axpy(T2.data(), dT2.data(), M2, 1.0);
  }
  rec_write(a.r.Cno, 0, C.data(), 8 * n2);
  return result;
}

} // namespace talvero
