// Spin-orbital CCSDT: the unlinked equations <n| H exp(T) |0> - E C_n = 0,
// C_n the n-fold part of exp(T)|0>, first for singles and doubles with the
// triples at zero, then for singles, doubles and triples together, by
// Jacobi steps. The four- and five-fold parts of exp(T) enter only through
// the product kernels; no quadruples array is formed. The triples arrays are
// packed; a kernel that reads one gets its blocks.
#include "correlation/spin_orbital/so_triples.hpp"

#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital/so_packed_triples.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"
#include "correlation/spin_orbital_solvers/so_reference_ritz.hpp"
#include "correlation/spin_orbital_solvers/so_subspace.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr double kThresholdCcsdt = 1e-8;
constexpr int kIterationsCcsdt = 64;

// The stage timers and those of the term groups of an iteration.
constexpr const char* kStageSd = "S_CCSDT singles-doubles";
constexpr const char* kStageT = "S_CCSDT triples";
constexpr const char* kTimeParts = "S_CCSDT exp(T) parts";
constexpr const char* kTimeSd = "S_CCSDT singles-doubles terms";
constexpr const char* kTimeFromT3 = "S_CCSDT doubles from triples";
constexpr const char* kTimeIntoT3 = "S_CCSDT products into triples";
constexpr const char* kTimeLinear = "S_CCSDT triples-linear terms";
constexpr const char* kTimeT1T3 = "S_CCSDT T1 T3 terms";
constexpr const char* kTimeT2T3 = "S_CCSDT T2 T3 terms";
constexpr const char* kTimeRings = "S_CCSDT ring terms";
constexpr const char* kTimeSteps = "S_CCSDT norms and steps";
constexpr const char* kCcsdtTimers[] = {kStageSd,    kStageT,    kTimeParts, kTimeSd,
                                        kTimeFromT3, kTimeIntoT3, kTimeLinear, kTimeT1T3,
                                        kTimeT2T3,   kTimeRings, kTimeSteps};

// Times a scope with one timer.
struct timed {
  const char* name;
  explicit timed(const char* n) : name(n) { timer_op(name, '-'); }
  ~timed() { timer_op(name, '+'); }
  timed(const timed&) = delete;
  timed& operator=(const timed&) = delete;
};

// The amplitudes, the parts of exp(T)|0> and the residuals of both stages;
// the triples arrays packed (the ordered elements only), with the blocks
// of one of them at a time (E) for the kernels that read a triples operand;
// the summed ring operator of the triples terms and one kernel's (Wr, Wk).
struct ccsdt_arrays {
  MemDoubles T1, C1, R1, T2, C2, Q2, D2, R2, T3, C3, W3, R3, E, Ep, Wr, Wk;
  std::vector<int> slots;
  so_virtual_pairs pairs;
  explicit ccsdt_arrays(so_dims d)
      : T1(d.vo()), C1(d.vo()), R1(d.vo()), T2(d.vvoo()), C2(d.vvoo()), Q2(d.vvoo()),
        D2(d.vvoo()), R2(d.vvoo()), T3(so_t3_packed_size(d)), C3(so_t3_packed_size(d)),
        W3(so_t3_packed_size(d)), R3(so_t3_packed_size(d)), E(so_t3_blocks_size(d)),
        Ep(so_t3_pair_blocks_size(d)), Wr(d.vvoo()), Wk(d.vvoo()),
        slots(so_t3_occupied_slots(d)), pairs(d) {}
  so_t3_block_source blocks_of(const double* P, so_dims d) const {
    return so_t3_expand(E.data(), Ep.data(), P, slots, pairs, d);
  }
};

// C1 = T1, C2 = T2 + 1/2 T1^2, C3 = T3 + T1 (T2 + 1/6 T1^2) (= T3 + T1 T2 +
// 1/6 T1^3: the product is linear in its doubles), Q2 = T1^2.
void exponential_parts(ccsdt_arrays& w, so_dims d) {
  const timed t(kTimeParts);
  const i64 K = d.vo(), M = d.vvoo(), N3 = so_t3_packed_size(d);
  vec_copy(w.C1.data(), w.T1.data(), K);
  vec_copy(w.C2.data(), w.T2.data(), M);
  so_vvoo_add_vo_outer(w.C2.data(), w.T1.data(), w.T1.data(), 0.5, d);
  vec_fill(w.Q2.data(), M, 0.0);
  so_vvoo_add_vo_outer(w.Q2.data(), w.T1.data(), w.T1.data(), 1.0, d);
  vec_copy(w.D2.data(), w.T2.data(), M);
  vec_axpy(w.D2.data(), w.Q2.data(), M, 1.0 / 6);
  vec_copy(w.C3.data(), w.T3.data(), N3);
  so_t3_packed_add_scaled_vo_vvoo_product(w.C3.data(), w.T1.data(), w.D2.data(), 1.0, d);
}

// The projections of H exp(T)|0> on the singles and doubles (and, with
// triples, on the triples) into R1, R2 (R3).
void projections_ccsdt(ccsdt_arrays& w, const so_blocks_view& b, bool triples, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo(), N3 = so_t3_packed_size(d);
  double *R1 = w.R1.data(), *R2 = w.R2.data(), *R3 = w.R3.data();
  const double *T1 = w.T1.data(), *T2 = w.T2.data(), *T3 = w.T3.data();
  const double *C1 = w.C1.data(), *C2 = w.C2.data(), *C3 = w.C3.data(), *Q2 = w.Q2.data();
  {
    const timed t(kTimeSd);
    vec_copy(R1, b.Fvo, K);
    vec_copy(R2, b.V, M);
    if (triples) vec_fill(R3, N3, 0.0);
    so_t1_residual_t1_linear(R1, C1, b.Foo, b.Fvv, b.Rvovo, d);
    so_t1_residual_from_t2(R1, C2, b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_t2_residual_from_t1(R2, C1, b.Fvo, b.Rvooo, b.Rvvvo, d);
    so_t2_residual_t2_linear(R2, C2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  }
  {
    // The projections on C3, from its blocks.
    const so_t3_block_source c3 = w.blocks_of(C3, d);
    {
      const timed t(kTimeFromT3);
      so_t1_packed_residual_from_t3(R1, c3, b.V, d);
    }
    if (triples) {
      const timed t(kTimeIntoT3);
      so_t3_packed_add_scaled_vo_vvoo_product(R3, C1, b.V, 1.0, d);
    }
    {
      const timed t(kTimeFromT3);
      so_t2_packed_residual_from_t3(R2, c3, b.Fvo, b.Rvooo, b.Rvvvo, d);
    }
    if (triples) {
      {
        const timed t(kTimeIntoT3);
        so_t3_packed_residual_from_t2(R3, C2, b.Fvo, b.Rvooo, b.Rvvvo, d);
      }
      // Its rings (with its Fock terms) go with the others (below): on T3
      // there, and on C3 - T3 = T1 (T2 + 1/6 T1^2) now.
      {
        const timed t(kTimeLinear);
        so_t3_packed_residual_t3_linear(R3, c3, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d,
                                        w.Wk.data());
        vec_copy(w.Wr.data(), w.Wk.data(), M);
      }
      const timed t(kTimeRings);
      so_t3_packed_rings_of_product(R3, w.Wk.data(), T1, w.D2.data(), 1.0, d);
    }
  }
  {
    // The doubles projection of 1/2 T2^2 + 1/2 T1^2 T2 + 1/24 T1^4.
    const timed t(kTimeSd);
    so_t2_residual_quadratic(R2, T2, T2, b.V, 1.0, d);
    so_t2_residual_quadratic(R2, Q2, T2, b.V, 0.5, d);
    so_t2_residual_quadratic(R2, T2, Q2, b.V, 0.5, d);
    so_t2_residual_quadratic(R2, Q2, Q2, b.V, 1.0 / 12, d);
  }
  if (!triples) return;
  {
    const so_t3_block_source t3 = w.blocks_of(T3, d);
    {
      // The T1 T3 part of C4 on the doubles.
      const timed t(kTimeFromT3);
      so_t2_packed_residual_t1_t3(R2, T1, t3, b.V, 1.0, d);
    }
    {
      // The rest of C4 on the triples: 1/2 T2^2 + 1/2 T1^2 T2 + 1/24 T1^4 =
      // 1/2 C2^2 - 1/12 T1^4 (the products are bilinear), then T1 T3.
      const timed t(kTimeIntoT3);
      so_t3_packed_residual_t2_t2(R3, C2, C2, b.Fvo, b.Rvooo, b.Rvvvo, 0.5, d);
      so_t3_packed_residual_t2_t2(R3, Q2, Q2, b.Fvo, b.Rvooo, b.Rvvvo, -1.0 / 12, d);
    }
    const timed t(kTimeT1T3);
    so_t3_packed_residual_t1_t3(R3, T1, t3, b.Fvo, b.Rvooo, b.Rvvvo, 1.0, d, w.Wk.data());
    vec_axpy(w.Wr.data(), w.Wk.data(), M, 1.0);
  }
  // C5 on the triples: T2 (T3 + 1/2 T1 T2 + 1/6 T1^3), then T1^2 (1/2 T3 +
  // 1/120 T1^3). The rings of each operator go with the others: on T3
  // (with 1 and 1/2) below, on the singles-doubles parts here.
  double* W3 = w.W3.data();
  double* D2 = w.D2.data();
  {
    const timed t(kTimeT2T3);
    vec_copy(D2, T2, M);
    vec_scale(D2, M, 0.5);
    vec_axpy(D2, Q2, M, 1.0 / 6);
    vec_copy(W3, T3, N3);
    so_t3_packed_add_scaled_vo_vvoo_product(W3, T1, D2, 1.0, d);
    so_t3_packed_residual_t2_t3(R3, T2, w.blocks_of(W3, d), b.V, d, w.Wk.data());
    vec_axpy(w.Wr.data(), w.Wk.data(), M, 1.0);
  }
  {
    const timed t(kTimeRings);
    so_t3_packed_rings_of_product(R3, w.Wk.data(), T1, D2, 1.0, d);
  }
  {
    const timed t(kTimeT2T3);
    vec_fill(W3, N3, 0.0);
    vec_axpy(W3, T3, N3, 0.5);
    so_t3_packed_add_scaled_vo_vvoo_product(W3, T1, Q2, 1.0 / 120, d);
    so_t3_packed_residual_t2_t3(R3, Q2, w.blocks_of(W3, d), b.V, d, w.Wk.data());
    vec_axpy(w.Wr.data(), w.Wk.data(), M, 0.5);
  }
  // The rings of the summed operator on T3.
  const timed t(kTimeRings);
  so_t3_packed_rings_of_product(R3, w.Wk.data(), T1, Q2, 1.0 / 120, d);
  so_t3_packed_rings(R3, w.blocks_of(T3, d), w.Wr.data(), 1.0, d);
}

[[noreturn]] void stop_not_a_number(int stage, int iteration) {
  std::printf("\n CCSDT: the residual norm of stage %d is not a number at iteration %d; the"
              " amplitudes diverge\n",
              stage, iteration);
  run_abort();
}

// One stage: at most 64 iterations; true when the residual norm reached the
// threshold. *E takes the energy of the last evaluation.
bool run_stage(ccsdt_arrays& w, const so_blocks_view& b, bool triples, so_dims d, double* E,
               double* G) {
  const i64 K = d.vo(), M = d.vvoo(), N3 = so_t3_packed_size(d);
  const timed stage(triples ? kStageT : kStageSd);
  so_diis diis(K + M + (triples ? N3 : 0));
  // The singles-doubles stage chooses the root as S_CCSD does: between
  // kShiftedStart and kResidual the vector (1, C1, C2) is the lowest Ritz
  // vector of the kept passes with the reference (R0 its image).
  so_reference_ritz ritz(K + M, false, so_reference_ritz::kShiftedStart);
  for (int it = 0; it < kIterationsCcsdt; ++it) {
    exponential_parts(w, d);
    projections_ccsdt(w, b, triples, d);
    const timed t(kTimeSteps);
    const double tT1 = vec_dot(w.T1.data(), w.T1.data(), K);
    const double tT2 = vec_dot(w.T2.data(), w.T2.data(), M) / 4;
    const double e = vec_dot(b.Fvo, w.C1.data(), K) + vec_dot(b.V, w.C2.data(), M) / 4;
    *E = e;
    vec_axpy(w.R1.data(), w.C1.data(), K, -e);
    vec_axpy(w.R2.data(), w.C2.data(), M, -e);
    if (triples) vec_axpy(w.R3.data(), w.C3.data(), N3, -e);
    const double g1 = vec_dot(w.R1.data(), w.R1.data(), K);
    const double g2 = vec_dot(w.R2.data(), w.R2.data(), M) / 4;
    double measure = 0.0;
    if (triples) {
      // Each ordered element stands for its 36 signed copies.
      const double tT3 = vec_dot(w.T3.data(), w.T3.data(), N3);
      const double g3 = vec_dot(w.R3.data(), w.R3.data(), N3);
      std::printf(" E=%12.9lf T=%10.8lf,%10.8lf,%10.8lf G=%10.8lf,%10.8lf,%10.8lf\n", e,
                  std::sqrt(tT1), std::sqrt(tT2), std::sqrt(tT3), std::sqrt(g1), std::sqrt(g2),
                  std::sqrt(g3));
      measure = std::sqrt(g1 + g2 + g3);
    } else {
      std::printf(" E=%12.9lf T=%10.8lf,%10.8lf G=%10.8lf,%10.8lf\n", e, std::sqrt(tT1),
                  std::sqrt(tT2), std::sqrt(g1), std::sqrt(g2));
      measure = std::sqrt(g1 + g2);
    }
    std::fflush(stdout);
    *G = measure;
    if (!std::isfinite(measure) || !std::isfinite(e)) stop_not_a_number(triples ? 2 : 1, it);
    if (measure <= kThresholdCcsdt) return true;
    // The packed triples hold each distinct element once: weight 1.
    if (triples)
      so_quotient_shift({{w.C1.data(), w.R1.data(), K, 1.0},
                         {w.C2.data(), w.R2.data(), M, 0.25},
                         {w.C3.data(), w.R3.data(), N3, 1.0}});
    const double shift =
        triples ? 0.0
                : so_quotient_shift(
                      {{w.C1.data(), w.R1.data(), K, 1.0}, {w.C2.data(), w.R2.data(), M, 0.25}});
    if (!triples && ritz.takes_step(measure)) {
      ritz.extrapolate(e + shift, {{w.C1.data(), w.R1.data(), b.Fvo, K, 1.0},
                                   {w.C2.data(), w.R2.data(), b.V, M, 0.25}});
      vec_copy(w.T1.data(), w.C1.data(), K);
      vec_copy(w.T2.data(), w.C2.data(), M);
      so_vvoo_add_vo_outer(w.T2.data(), w.T1.data(), w.T1.data(), -0.5, d);
    } else if (triples)
      diis.extrapolate({{w.T1.data(), w.R1.data(), K, 1.0},
                        {w.T2.data(), w.R2.data(), M, 0.25},
                        {w.T3.data(), w.R3.data(), N3, 1.0}});
    else
      diis.extrapolate({{w.T1.data(), w.R1.data(), K, 1.0}, {w.T2.data(), w.R2.data(), M, 0.25}});
    so_t1_update_denominators(w.T1.data(), w.R1.data(), b.Foo, b.Fvv, 0.0, d);
    so_t2_update_denominators(w.T2.data(), w.R2.data(), b.Foo, b.Fvv, 0.0, d);
    if (triples)
      so_t3_packed_update_denominators(w.T3.data(), w.R3.data(), b.Foo, b.Fvv, 0.0, d);
  }
  return false;
}

} // namespace

void so_ccsdt_run(const so_call& c) {
  const so_dims d = c.dims;
  std::printf("\n CCSDT:\n");
  std::fflush(stdout);
  const so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  for (const char* t : kCcsdtTimers) timer_op(t, '0');
  ccsdt_arrays w(d);
  vec_fill(w.T1.data(), d.vo(), 0.0);
  vec_fill(w.T2.data(), d.vvoo(), 0.0);
  vec_fill(w.T3.data(), so_t3_packed_size(d), 0.0);
  so_t1_update_denominators(w.T1.data(), b.Fvo, b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(w.T2.data(), b.V, b.Foo, b.Fvv, 0.0, d);
  double E = 0.0, G = 0.0;
  if (!run_stage(w, b, false, d, &E, &G)) {
    std::printf(" CCSDT: the singles and doubles stage is not converged in %d iterations"
                " (G =%12.3le); the triples stage starts from the amplitudes reached\n",
                kIterationsCcsdt, G);
    std::fflush(stdout);
  }
  const bool converged = run_stage(w, b, true, d, &E, &G);
  for (const char* t : kCcsdtTimers) timer_op(t, 'r');
  if (!converged)
    run_stop_not_converged("CCSDT equations", kIterationsCcsdt, "iterations",
                           "a fixed limit of the S_ family", G);
  *c.energy = E;
}

std::int64_t so_triples_work_doubles(so_method m, so_dims d) {
  const i64 K = d.vo(), M = d.vvoo(), N3 = so_t3_size(d);
  const i64 blocks = d.oo() + K + d.vv() + d.oooo() + d.vooo() + 2 * M + d.vvvo() + d.vvvv();
  // The largest temporaries of the triples product kernels.
  const i64 kernels = std::max(
      {2 * d.oooo() + 6 * M + 2 * d.vvvv() + 2 * d.oo() + 2 * d.vv(),
       4 * d.vooo() + 3 * d.vvvo() + 2 * M + 4 * K + std::max(d.vooo(), d.vvvo()),
       d.oooo() + 2 * d.vooo() + 2 * d.vvvo() + d.vvvv() + 4 * M + d.oo() + K + d.vv(),
       d.oooo() + 2 * M + d.oo() + d.vv()});
  const i64 h = 1 + K + M + N3;
  switch (m) {
  case so_method::ccsdt: {
    // Four packed triples arrays and the blocks of one of them; the kernels
    // add a vvvv and a vvvo operator over virtual pairs.
    const i64 np = i64(d.nv) * (d.nv - 1) / 2;
    return blocks + 3 * K + 7 * M + 4 * so_t3_packed_size(d) + so_t3_blocks_size(d) +
           so_t3_pair_blocks_size(d) + kernels + np * np + np * K +
           so_diis::work_doubles(K + M + so_t3_packed_size(d));
  }
  case so_method::cisdt1:
    return blocks + 2 * K + 2 * M + 2 * N3 + kernels + so_diis::work_doubles(K + M + N3) +
           so_reference_ritz::work_doubles(K + M + N3);
  case so_method::cisdt:
  case so_method::cisdtq:
  case so_method::ci12345:
  case so_method::cisd_states: {
    // The CIS matrix and vectors, then an iteration (the blocks and three
    // CI vectors) beside the subspace arrays and the CIS vectors; the CISD
    // states carry no triples, CISDTQ quadruples and CI12345 a five-fold
    // block besides.
    const i64 N4 = N3 * K;
    const i64 hv = m == so_method::cisdt     ? h
                   : m == so_method::cisdtq  ? h + N4
                   : m == so_method::ci12345 ? h + N4 + N4 * K
                                             : h - N3;
    return K * K + std::max(K * (K + 1) / 2 + K + d.oo() + d.vv() + M,
                            blocks + kernels + so_subspace_work_doubles(hv, int(K) + 1));
  }
  default: return 0;
  }
}

} // namespace talvero
