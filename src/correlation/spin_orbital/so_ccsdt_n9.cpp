// Spin-orbital CCSDT with a stored quadruples array: the unlinked singles,
// doubles and triples equations <n| H exp(T) |0> - E C_n = 0 solved together
// by Jacobi steps from the first-order amplitudes, the four-fold part C4 of
// exp(T)|0> held as a quadruples array and contracted into the doubles and
// the triples, the five-fold part through the doubles-triples products.
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_triples.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kThresholdCcsdtN9 = 1e-8;
constexpr int kIterationsCcsdtN9 = 64;

} // namespace

// Each pass builds the parts C1 to C4 of exp(T)|0>, adds what H makes of them to R1, R2 and R3,
// takes E from the reference projection and subtracts E C_n before measuring the residuals. The
// energy is stored only after convergence.
void so_ccsdt_n9_run(const so_call& c) {
  const so_dims d = c.dims;
  // The quadruples array is held in full, with no packing by antisymmetry: a doubles size of 576
  // makes it 576 * 576 = 331776 elements.
  const i64 K = d.vo(), M = d.vvoo(), N3 = so_t3_size(d), N4 = M * M;
  std::puts("\n CCSDT:");
  std::fflush(stdout);
  const so_loaded_blocks blk(c);
  const so_blocks_view b = blk.view();
  MemDoubles T1(K), C1(K), R1(K), T2(M), C2(M), Q2(M), D2(M), R2(M), T3(N3), C3(N3), W3(N3),
      R3(N3), C4(N4);
  vec_fill(T1.data(), K, 0.0);
  vec_fill(T2.data(), M, 0.0);
  vec_fill(T3.data(), N3, 0.0);
  // The update steps the array it is given, so the zeroed T1 and T2 become the first-order
  // amplitudes here. T3 stays zero until the first pass has built R3.
  so_t1_update_denominators(T1.data(), b.Fvo, b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(T2.data(), b.V, b.Foo, b.Fvv, 0.0, d);
  // A full sum over a, b, i, j meets each distinct double 2! * 2! = 4 times, hence the division by
  // 4; the triples norms below divide by 3! * 3! = 36 for the same reason.
  const double e2 = vec_dot(b.Fvo, T1.data(), K) + vec_dot(b.V, T2.data(), M) / 4;
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", e2,
              std::sqrt(vec_dot(T1.data(), T1.data(), K) + vec_dot(T2.data(), T2.data(), M) / 4));
  std::fflush(stdout);
  double E = 0.0, G = 0.0;
  bool converged = false, finite = true;
  so_diis diis(K + M + N3);
  for (int it = 0; it < kIterationsCcsdtN9; ++it) {
    vec_copy(R1.data(), b.Fvo, K);
    vec_copy(R2.data(), b.V, M);
    // H moves at most two particles, so it has no element between the reference and the triples,
    // and R3 starts from zero where R1 and R2 start from Fvo and V.
    vec_fill(R3.data(), N3, 0.0);
    // The parts of exp(T)|0> (C3 = T3 + T1 (T2 + 1/6 T1^2): the product is
    // linear in its doubles).
    vec_copy(C1.data(), T1.data(), K);
    vec_copy(C2.data(), T2.data(), M);
    so_vvoo_add_vo_outer(C2.data(), T1.data(), T1.data(), 0.5, d);
    // Q2 is T1^2 with coefficient 1, kept apart from C2 because the products below need it with
    // several different weights.
    vec_fill(Q2.data(), M, 0.0);
    so_vvoo_add_vo_outer(Q2.data(), T1.data(), T1.data(), 1.0, d);
    vec_copy(D2.data(), T2.data(), M);
    vec_axpy(D2.data(), Q2.data(), M, 1.0 / 6);
    vec_copy(C3.data(), T3.data(), N3);
    so_vvvooo_add_scaled_vo_vvoo_product(C3.data(), T1.data(), D2.data(), 1.0, d);
    // The four calls sum to C4 = 1/2 T2^2 + 1/2 T1^2 T2 + 1/24 T1^4 + T1 T3, with no T4 amplitude.
    // They add to the array, so it must be cleared in each pass.
    vec_fill(C4.data(), N4, 0.0);
    so_t4_add_scaled_t2_t2_product(C4.data(), T2.data(), T2.data(), 0.5, d);
    so_t4_add_scaled_t2_t2_product(C4.data(), Q2.data(), T2.data(), 0.5, d);
    so_t4_add_scaled_t2_t2_product(C4.data(), Q2.data(), Q2.data(), 1.0 / 24, d);
    so_t4_add_scaled_t1_t3_product(C4.data(), T1.data(), T3.data(), 1.0, d);
    // The projections of H on them.
    so_t1_residual_t1_linear(R1.data(), C1.data(), b.Foo, b.Fvv, b.Rvovo, d);
    so_t1_residual_from_t2(R1.data(), C2.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_t2_residual_from_t1(R2.data(), C1.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_t2_residual_t2_linear(R2.data(), C2.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
    so_t1_residual_from_t3(R1.data(), C3.data(), b.V, d);
    so_vvvooo_add_vo_vvoo_product(R3.data(), C1.data(), b.V, d);
    so_t2_residual_from_t3(R2.data(), C3.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_t3_residual_from_t2(R3.data(), C2.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_t3_residual_t3_linear(R3.data(), C3.data(), b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
    so_t2_residual_from_t4(R2.data(), C4.data(), b.V, d);
    so_t3_residual_from_t4(R3.data(), C4.data(), b.Fvo, b.Rvooo, b.Rvvvo, d);
    // C5 = T2 (T3 + 1/2 T1 T2 + 1/6 T1^3) + T1^2 (1/2 T3 + 1/120 T1^3).
    vec_copy(D2.data(), T2.data(), M);
    vec_scale(D2.data(), M, 0.5);
    vec_axpy(D2.data(), Q2.data(), M, 1.0 / 6);
    vec_copy(W3.data(), T3.data(), N3);
    so_vvvooo_add_scaled_vo_vvoo_product(W3.data(), T1.data(), D2.data(), 1.0, d);
    so_t3_residual_t2_t3(R3.data(), T2.data(), W3.data(), b.V, d);
    vec_fill(W3.data(), N3, 0.0);
    vec_axpy(W3.data(), T3.data(), N3, 0.5);
    so_vvvooo_add_scaled_vo_vvoo_product(W3.data(), T1.data(), Q2.data(), 1.0 / 120, d);
    so_t3_residual_t2_t3(R3.data(), Q2.data(), W3.data(), b.V, d);
    const double s1 = vec_dot(T1.data(), T1.data(), K), s2 = vec_dot(T2.data(), T2.data(), M) / 4,
                 s3 = vec_dot(T3.data(), T3.data(), N3) / 36;
    // Only C1 and C2 reach the reference through a two-body H; C2 already holds 1/2 T1^2, so no
    // separate singles-squared term is added.
    E = vec_dot(b.Fvo, C1.data(), K) + vec_dot(b.V, C2.data(), M) / 4;
    // The projections include disconnected products, which cancel only against E C_n, so R1, R2
    // and R3 must be complete before this step.
    vec_axpy(R1.data(), C1.data(), K, -E);
    vec_axpy(R2.data(), C2.data(), M, -E);
    vec_axpy(R3.data(), C3.data(), N3, -E);
    const double g1 = vec_dot(R1.data(), R1.data(), K), g2 = vec_dot(R2.data(), R2.data(), M) / 4,
                 g3 = vec_dot(R3.data(), R3.data(), N3) / 36;
    std::printf(" E =%12.8lf, T =%12.8lf,%12.8lf,%12.8lf, G =%12.8lf,%12.8lf,%12.8lf\n", E,
                std::sqrt(s1), std::sqrt(s2), std::sqrt(s3), std::sqrt(g1), std::sqrt(g2),
                std::sqrt(g3));
    std::fflush(stdout);
    G = std::sqrt(g1 + g2 + g3);
    // Tested first because a NaN compares false with the threshold and would otherwise go on into
    // the extrapolation.
    if (!std::isfinite(G) || !std::isfinite(E)) {
      finite = false;
      break;
    }
    // Leaving before the update keeps E and G tied to the same amplitudes.
    if (G <= kThresholdCcsdtN9) {
      converged = true;
      break;
    }
    so_quotient_shift({{C1.data(), R1.data(), K, 1.0},
                       {C2.data(), R2.data(), M, 0.25},
                       {C3.data(), R3.data(), N3, 1.0 / 36}});
    diis.extrapolate({{T1.data(), R1.data(), K, 1.0},
                      {T2.data(), R2.data(), M, 0.25},
                      {T3.data(), R3.data(), N3, 1.0 / 36}});
    so_t1_update_denominators(T1.data(), R1.data(), b.Foo, b.Fvv, 0.0, d);
    so_t2_update_denominators(T2.data(), R2.data(), b.Foo, b.Fvv, 0.0, d);
    so_t3_update_denominators(T3.data(), R3.data(), b.Foo, b.Fvv, 0.0, d);
  }
  if (!finite) {
    std::printf("\n CCSDT_N9: the residual norm is not a number (after at most %d"
                " iterations, threshold %.0e); no energy\n",
                kIterationsCcsdtN9, kThresholdCcsdtN9);
    std::fflush(stdout);
    run_abort();
  }
  if (!converged)
    run_stop_not_converged("CCSDT_N9 equations", kIterationsCcsdtN9, "iterations",
                           "a fixed limit of the S_ family", G);
  *c.energy = E;
}

} // namespace talvero
