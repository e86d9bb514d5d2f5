#include "correlation/spin_orbital/so_ccsd.hpp"

#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_ring.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"
#include "correlation/spin_orbital_solvers/so_reference_ritz.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

// tau = T2 + x O(T1, T1) into t.
void tau_ccsd(double* t, const double* T2, const double* T1, double x, so_dims d) {
  vec_copy(t, T2, d.vvoo());
  so_vvoo_add_vo_outer(t, T1, T1, x, d);
}

// The weighted product <X1, Y1> + 1/4 <X2, Y2>.
double weighted_ccsd(const double* X1, const double* X2, const double* Y1, const double* Y2,
                so_dims d) {
  return vec_dot(X1, Y1, d.vo()) + vec_dot(X2, Y2, d.vvoo()) / 4;
}

// The quadratic doubles group of the CCSD residual with t = T2 + s, s =
// O(T1, T1): 1/2 f(T2, t) + 1/2 f(t, T2) + 1/12 f(s, s), f the bilinear
// so_t2_residual_quadratic. Expanded in T2 and s it is the form of rank two
// f(T2, T2 + s/2) + f(s, T2/2 + s/12): two calls instead of three. w is a
// vvoo work array.
void quadratic_ccsd(double* R2, const double* T2, const double* T1, const double* V, double* w,
                    so_dims d) {
  const i64 M = d.vvoo();
  MemDoubles s(M);
  vec_fill(s.data(), M, 0.0);
  so_vvoo_add_vo_outer(s.data(), T1, T1, 1.0, d);
  tau_ccsd(w, T2, T1, 0.5, d);
  so_t2_residual_quadratic(R2, T2, w, V, 1.0, d);
  vec_fill(w, M, 0.0);
  vec_axpy(w, T2, M, 0.5);
  vec_axpy(w, s.data(), M, 1.0 / 12);
  so_t2_residual_quadratic(R2, s.data(), w, V, 1.0, d);
}

} // namespace

void so_ccsd_residual(double* E, double* R1, double* R2, const double* T1, const double* T2,
                      const so_blocks_view& b, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  MemDoubles t(M);
  tau_ccsd(t.data(), T2, T1, 0.5, d);
  const double e = vec_dot(b.Fvo, T1, K) + vec_dot(b.V, t.data(), M) / 4;
  *E = e;
  vec_copy(R1, b.Fvo, K);
  vec_copy(R2, b.V, M);
  so_t1_residual_t1_linear(R1, T1, b.Foo, b.Fvv, b.Rvovo, d);
  so_t1_residual_from_t2(R1, t.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_from_t1(R2, T1, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_t2_linear(R2, t.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  vec_axpy(R1, T1, K, -e);
  vec_axpy(R2, t.data(), M, -e);
  tau_ccsd(t.data(), T2, T1, 1.0 / 6, d);
  so_t1_residual_nonlinear(R1, T1, t.data(), b.V, 1.0, d);
  so_t2_residual_t1_nonlinear(R2, T1, t.data(), b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
  quadratic_ccsd(R2, T2, T1, b.V, t.data(), d);
}

void so_ccsd_residual_by_powers(double* E, double* R1, double* R2, const double* T1,
                                const double* T2, const so_blocks_view& b, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  double e3 = 0.0;
  so_energy_singles_pair(&e3, T1, T1, b.V, 0.5, d);
  const double e = e3 + (vec_dot(b.Fvo, T1, K) + vec_dot(b.V, T2, M) / 4);
  *E = e;
  vec_copy(R1, b.Fvo, K);
  vec_copy(R2, b.V, M);
  so_t1_residual_t1_linear(R1, T1, b.Foo, b.Fvv, b.Rvovo, d);
  so_t1_residual_from_t2(R1, T2, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t1_residual_t1_quadratic(R1, T1, T1, b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
  so_t1_residual_nonlinear(R1, T1, T2, b.V, 1.0, d);
  so_t2_residual_from_t1(R2, T1, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_t2_linear(R2, T2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  so_t2_residual_t1_quadratic(R2, T1, T1, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, 0.5, d);
  so_t1_residual_t1_cubic(R1, T1, T1, T1, b.V, 1.0 / 3, d);
  so_t2_residual_t1_cubic(R2, T1, T1, b.Fvo, b.Rvooo, b.Rvvvo, 1.0 / 6, d);
  so_t2_residual_t1_quartic(R2, T1, T1, b.V, 1.0 / 24, d);
  so_t2_residual_t1_nonlinear(R2, T1, T2, b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
  so_t2_residual_t1_squared_t2(R2, T1, T1, T2, b.V, 0.5, d);
  so_t2_residual_quadratic(R2, T2, T2, b.V, 1.0, d);
  vec_axpy(R1, T1, K, -e);
  vec_axpy(R2, T2, M, -e);
  so_vvoo_add_vo_outer(R2, T1, T1, -e / 2, d);
}

void so_ccsd_residual_derivative(double* Y1, double* Y2, const double* T1, const double* T2,
                                 const double* X1, const double* X2, const so_blocks_view& b,
                                 so_dims d) {
  so_ccsd_residual_derivative(Y1, Y2, T1, T2, X1, X2, b, nullptr, d);
}

void so_ccsd_residual_derivative(double* Y1, double* Y2, const double* T1, const double* T2,
                                 const double* X1, const double* X2, const so_blocks_view& b,
                                 const so_ladder_pairs* ladder, so_dims d) {
  so_ccsd_residual_derivative(Y1, Y2, T1, T2, X1, X2, b, ladder, nullptr, d);
}

void so_ccsd_residual_derivative(double* Y1, double* Y2, const double* T1, const double* T2,
                                 const double* X1, const double* X2, const so_blocks_view& b,
                                 const so_ladder_pairs* ladder, const so_vvvo_pairs* vvvo,
                                 so_dims d) {
  const i64 K = d.vo(), M = d.vvoo();
  // s = O(T1, T1) and ds = 2 O(T1, X1) once; t = T2 + s/2, t6 = T2 + s/6, dt
  // = X2 + ds/2 and dt3 = X2 + ds/6 from them (bitwise the sums with the
  // outer products added directly).
  MemDoubles t(M), dt(M), t6(M), dt3(M), s(M), ds(M);
  vec_fill(s.data(), M, 0.0);
  so_vvoo_add_vo_outer(s.data(), T1, T1, 1.0, d);
  vec_fill(ds.data(), M, 0.0);
  so_vvoo_add_vo_outer(ds.data(), T1, X1, 2.0, d);
  vec_copy(t.data(), T2, M);
  vec_axpy(t.data(), s.data(), M, 0.5);
  vec_copy(t6.data(), T2, M);
  vec_axpy(t6.data(), s.data(), M, 1.0 / 6);
  vec_copy(dt.data(), X2, M);
  vec_axpy(dt.data(), ds.data(), M, 0.5);
  vec_copy(dt3.data(), X2, M);
  vec_axpy(dt3.data(), ds.data(), M, 1.0 / 6);
  // The ring products of the linear, singles-doubles and quadratic terms are
  // of the form so_add_ring_products(Y2, B, Q, w). On exactly antisymmetric
  // X2 and T2 + s/6 they are gathered by their B: X2, the outer product
  // O(T1, X1) (taken without forming it) and T2 + s/6, with the Q of each
  // summed first: three products of (No Nv)^3 for six.
  const so_antisymmetry x2_kind = so_antisymmetry_of(X2, d);
  const so_antisymmetry t6_kind =
      x2_kind == so_antisymmetry::exact ? so_antisymmetry_of(t6.data(), d)
                                        : so_antisymmetry::general;
  const bool gathered = t6_kind == so_antisymmetry::exact;
  MemDoubles P1(gathered ? M : 1), P2(gathered ? M : 1);
  vec_fill(Y1, K, 0.0);
  vec_fill(Y2, M, 0.0);
  so_t1_residual_t1_linear(Y1, X1, b.Foo, b.Fvv, b.Rvovo, d);
  so_t1_residual_from_t2(Y1, dt.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_from_t1(Y2, X1, b.Fvo, b.Rvooo, b.Rvvvo, d);
  if (gathered && ladder)
    so_t2_residual_t2_linear_unringed(Y2, dt.data(), b.Foo, b.Fvv, b.Roooo, b.Rvvvv, *ladder, d);
  else if (gathered)
    so_t2_residual_t2_linear_unringed(Y2, dt.data(), b.Foo, b.Fvv, b.Roooo, b.Rvvvv, d);
  else
    so_t2_residual_t2_linear(Y2, dt.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  const double de = vec_dot(b.Fvo, X1, K) + vec_dot(b.V, dt.data(), M) / 4;
  const double e = vec_dot(b.Fvo, T1, K) + vec_dot(b.V, t.data(), M) / 4;
  vec_axpy(Y1, T1, K, -de);
  vec_axpy(Y2, t.data(), M, -de);
  vec_axpy(Y1, X1, K, -e);
  vec_axpy(Y2, dt.data(), M, -e);
  so_t1_residual_nonlinear(Y1, X1, t6.data(), b.V, 1.0, d);
  so_t1_residual_nonlinear(Y1, T1, dt3.data(), b.V, 1.0, d);
  if (gathered) {
    so_t2_residual_t1_nonlinear_unringed(Y2, P1.data(), X1, t6.data(), b.Fvo, b.Rvooo, b.Rvvvo,
                                         1.0, t6_kind, vvvo, d);
    so_t2_residual_t1_nonlinear_unringed(Y2, P2.data(), T1, dt3.data(), b.Fvo, b.Rvooo,
                                         b.Rvvvo, 1.0, so_antisymmetry_of(dt3.data(), d), vvvo,
                                         d);
  } else {
    so_t2_residual_t1_nonlinear(Y2, X1, t6.data(), b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
    so_t2_residual_t1_nonlinear(Y2, T1, dt3.data(), b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d);
  }
  // The derivative of the quadratic group (see quadratic_ccsd) along X2 and
  // ds = 2 O(T1, X1): f(X2, T2 + s/2) + f(T2, X2 + ds/2) + f(s, X2/2 + ds/12)
  // + f(ds, T2/2 + s/12), the bilinear form of rank four in T2, s, X2, ds.
  // Its one-index and ladder parts go pair by pair; its ring part r is
  // symmetric in the two operands (so_quadratic_rings), which collects it to
  // 2 r(X2, T2 + s/2) + r(ds, T2 + s/6): two ring evaluations for four.
  so_quadratic_intermediates q(d);
  auto one_index = [&](const double* A, const double* B) {
    so_quadratic_form_one_index(q, A, b.V, d);
    so_quadratic_apply_weighted(Y2, q, B, 1.0, 0.0, d);
  };
  MemDoubles w(M);
  one_index(X2, t.data());
  vec_copy(w.data(), X2, M);
  vec_axpy(w.data(), ds.data(), M, 0.5);
  one_index(T2, w.data());
  vec_fill(w.data(), M, 0.0);
  vec_axpy(w.data(), X2, M, 0.5);
  vec_axpy(w.data(), ds.data(), M, 1.0 / 12);
  one_index(s.data(), w.data());
  vec_fill(w.data(), M, 0.0);
  vec_axpy(w.data(), T2, M, 0.5);
  vec_axpy(w.data(), s.data(), M, 1.0 / 12);
  one_index(ds.data(), w.data());
  if (!gathered) {
    so_quadratic_rings(Y2, X2, t.data(), b.V, 2.0, d);
    vec_copy(w.data(), T2, M);
    vec_axpy(w.data(), s.data(), M, 1.0 / 6);
    so_quadratic_rings_outer(Y2, T1, X1, 2.0, w.data(), b.V, 1.0, d);
    return;
  }
  // With L the linear rings' Q, Q(A) that of the quadratic rings and P1, P2
  // those of the singles-doubles terms along X1 and T1: B = dt = X2 + O
  // takes L, dt3 = X2 + O/3 takes P2, 2 r(X2, t) = 2 r(t, X2) takes 2 Q(t)
  // with B = X2, and B = T2 + s/6 takes the outer Q and P1.
  MemDoubles Lq(M), Z(M);
  so_linear_ring_intermediate(Lq.data(), b.Rvovo, d);
  so_ring_intermediate(Z.data(), t.data(), b.V, d);
  vec_scale(Z.data(), M, 2.0);
  vec_axpy(Z.data(), Lq.data(), M, 1.0);
  vec_axpy(Z.data(), P2.data(), M, 1.0);
  so_add_ring_products(Y2, X2, Z.data(), 1.0, x2_kind, d);
  vec_copy(Z.data(), Lq.data(), M);
  vec_axpy(Z.data(), P2.data(), M, 1.0 / 3);
  so_add_ring_products_outer(Y2, T1, X1, 1.0, Z.data(), 1.0, d);
  so_outer_ring_intermediate(Z.data(), T1, X1, b.V, d);
  vec_axpy(Z.data(), P1.data(), M, 1.0);
  so_add_ring_products(Y2, t6.data(), Z.data(), 1.0, t6_kind, d);
}

so_loaded_blocks::so_loaded_blocks(const so_call& c)
    : Foo(c.dims.oo()), Fvo(c.dims.vo()), Fvv(c.dims.vv()), Roooo(c.dims.oooo()),
      Rvooo(c.dims.vooo()), Rvvoo(c.dims.vvoo()), Rvovo(c.dims.vvoo()), Rvvvo(c.dims.vvvo()),
      Rvvvv(c.dims.vvvv()) {
  const so_record_set& r = c.records;
  const so_dims d = c.dims;
  rec_read_as(r.Foo, Foo.data(), d.oo());
  rec_read_as(r.Fvo, Fvo.data(), d.vo());
  rec_read_as(r.Fvv, Fvv.data(), d.vv());
  rec_read_as(r.Roooo, Roooo.data(), d.oooo());
  rec_read_as(r.Rvooo, Rvooo.data(), d.vooo());
  rec_read_as(r.Rvvoo, Rvvoo.data(), d.vvoo());
  rec_read_as(r.Rvovo, Rvovo.data(), d.vvoo());
  rec_read_as(r.Rvvvo, Rvvvo.data(), d.vvvo());
  rec_read_as(r.Rvvvv, Rvvvv.data(), d.vvvv());
}

void so_ccsd_run(const so_call& c) {
  const so_dims d = c.dims;
  const so_record_set& r = c.records;
  const i64 K = d.vo(), M = d.vvoo();
  std::printf("\n CCSD:\n");
  std::fflush(stdout);
  const so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  MemDoubles T1(K), T2(M), R1(K), R2(M), tau(M);
  vec_fill(T1.data(), K, 0.0);
  vec_fill(T2.data(), M, 0.0);
  so_t1_update_denominators(T1.data(), b.Fvo, b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(T2.data(), b.V, b.Foo, b.Fvv, 0.0, d);
  const double threshold = 1e-10;
  double E = 0.0, G = 0.0;
  bool converged = false;
  // Each pass: the exact residual, then a Jacobi step from the DIIS
  // combination of the passes, its energy shift the quotient of
  // so_quotient_shift. (Line-search steps along the preconditioned residual
  // through its linearisation end at the smallest residual, not at a root,
  // where the equations are nearly singular: F2 at two and three times its
  // bond length, 1e-4 and 4e-5 after 256 passes; on N2 at twice they
  // diverge.)
  // Between so_reference_ritz's kShiftedStart and kResidual the pass's
  // vector (1, C), C = (T1, T2 + T1^T1/2), is the lowest Ritz vector of the
  // kept passes with the reference instead (R0 its image): DIIS stalled on
  // stretched F2 between three roots within 5e-4 hartree and left for the
  // third.
  so_diis diis(K + M);
  so_reference_ritz ritz(K + M, false, so_reference_ritz::kShiftedStart);
  for (int outer = 0; outer < 256; ++outer) {
    so_ccsd_residual(&E, R1.data(), R2.data(), T1.data(), T2.data(), b, d);
    std::printf(" E=%15.12lf T=%14.12lf,%14.12lf G=%14.12lf,%14.12lf\n", E,
                std::sqrt(vec_dot(T1.data(), T1.data(), K)),
                std::sqrt(vec_dot(T2.data(), T2.data(), M) / 4),
                std::sqrt(vec_dot(R1.data(), R1.data(), K)),
                std::sqrt(vec_dot(R2.data(), R2.data(), M) / 4));
    std::fflush(stdout);
    G = std::sqrt(weighted_ccsd(R1.data(), R2.data(), R1.data(), R2.data(), d));
    if (G <= threshold) {
      converged = true;
      break;
    }
    tau_ccsd(tau.data(), T2.data(), T1.data(), 0.5, d);
    const double shift =
        so_quotient_shift({{T1.data(), R1.data(), K, 1.0}, {tau.data(), R2.data(), M, 0.25}});
    if (ritz.takes_step(G)) {
      ritz.extrapolate(E + shift, {{T1.data(), R1.data(), b.Fvo, K, 1.0},
                                   {tau.data(), R2.data(), b.V, M, 0.25}});
      tau_ccsd(T2.data(), tau.data(), T1.data(), -0.5, d);
    } else {
      diis.extrapolate({{T1.data(), R1.data(), K, 1.0}, {T2.data(), R2.data(), M, 0.25}});
    }
    so_t1_update_denominators(T1.data(), R1.data(), b.Foo, b.Fvv, 0.0, d);
    so_t2_update_denominators(T2.data(), R2.data(), b.Foo, b.Fvv, 0.0, d);
  }
  if (!converged)
    run_stop_not_converged("CCSD amplitude equations", 256, "passes",
                           "a fixed limit of the S_ family", G);
  *c.energy = E;
  rec_write_as(r.Tvo, T1.data(), K);
  rec_write_as(r.Tvvoo, T2.data(), M);
}

} // namespace talvero
