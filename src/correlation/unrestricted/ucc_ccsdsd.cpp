/*
 * Solves the CCSD ground state and then the requested excited states over single and double
 * excitations. The ground state refines its amplitudes t with diagonal steps and DIIS; the doubles
 * of t hold total coefficients, products of singles included, so terms that count those products
 * too often are partly taken off again. The converged t then enters the linear product applied to
 * each trial vector B, which starts from a CIS eigenvector. The residual helpers add to their
 * target, so callers must set it first.
 */
#include "correlation/unrestricted/ucc_ccsdsd.hpp"

#include "correlation/unrestricted/ucc_cc.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"
#include "correlation/unrestricted/ucc_state_history.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/records/diis.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <cmath>
#include <cstdio>
#include <optional>

namespace talvero {

namespace {

using i64 = std::int64_t;
using C = ucc_class;
using S = ucc_spin;
using P = ucc_pair;

constexpr int kGroundCycles = 128;
constexpr double kGroundThreshold = 1e-8;
// This length and kStateHistoryCcsdsd also enter ucc_ccsdsd_work_doubles, so changing them changes
// the work space asked for.
constexpr int kGroundDiis = 8;
constexpr int kStateCyclesCcsdsd = 64; // states close to others settle slowly
constexpr double kStateThresholdCcsdsd = 1e-6;
constexpr int kStateHistoryCcsdsd = 5;

// The blocks the kernels take, by name.
struct Blocks {
  // Everything here is borrowed from the ucc_blocks passed in, which must outlive this object.
  const ucc_dims& d;
  const double *ooa, *oob, *voa, *vob, *vva, *vvb;
  // Entries 0 to 3 are aa, bb, ab, ba; vvoo has no ba entry.
  const double* vooo[4];
  const double* vvvo[4];
  const double* vvoo[3];
  explicit Blocks(const ucc_blocks& b)
      : d(b.d), ooa(b.f(P::oo, 0)), oob(b.f(P::oo, 1)), voa(b.f(P::vo, 0)),
        vob(b.f(P::vo, 1)), vva(b.f(P::vv, 0)), vvb(b.f(P::vv, 1)),
        vooo{b.r(C::vooo, S::aa), b.r(C::vooo, S::bb), b.r(C::vooo, S::ab),
             b.r(C::vooo, S::ba)},
        vvvo{b.r(C::vvvo, S::aa), b.r(C::vvvo, S::bb), b.r(C::vvvo, S::ab),
             b.r(C::vvvo, S::ba)},
        vvoo{b.r(C::vvoo, S::aa), b.r(C::vvoo, S::bb), b.r(C::vvoo, S::ab)} {}
};

double dot_ccsdsd(const ucc_sd& x, const ucc_sd& y, const ucc_sd_sizes& n) {
  return ucc_dot_singles(x, y, n) + ucc_dot_doubles(x, y, n);
}

// x += y / D over singles and doubles (same-spin doubles antisymmetrised).
void step_ccsdsd(const ucc_blocks& b, const ucc_sd& x, const ucc_sd& y) {
  const Blocks k(b);
  const ucc_dims& d = b.d;
  ucc_t1_update_denominators(x.a, x.b, y.a, y.b, k.ooa, k.oob, 0.0, k.vva, k.vvb, d.oa, d.ob,
                             d.va, d.vb);
  ucc_t2_update_denominators(x.aa, x.bb, x.ab, y.aa, y.bb, y.ab, 0.0, k.ooa, k.oob, k.vva, k.vvb,
                             d.oa, d.ob, d.va, d.vb);
}

// r += the terms linear in the singles-doubles set x.
void linear_ccsdsd(const ucc_blocks& b, const ucc_sd& r, const ucc_sd& x) {
  // Four couplings follow: singles to singles, doubles to singles, singles to doubles, doubles to
  // doubles. All of them add to r, which the ground state presets to v and the excited states to
  // zero.
  const Blocks k(b);
  const ucc_dims& d = b.d;
  ucc_t1_residual_t1_linear(r.a, r.b, x.a, x.b, k.ooa, k.oob, k.vva, k.vvb, b.r(C::vovo, S::aa),
                            b.r(C::vovo, S::bb), b.r(C::vvoo, S::ab), d.oa, d.ob, d.va, d.vb);
  ucc_t1_residual_from_t2(r.a, r.b, x.aa, x.bb, x.ab, k.voa, k.vob, k.vooo[0], k.vooo[1],
                          k.vooo[2], k.vooo[3], k.vvvo[0], k.vvvo[1], k.vvvo[2], k.vvvo[3], d.oa,
                          d.ob, d.va, d.vb);
  ucc_t2_residual_from_t1(r.aa, r.bb, r.ab, x.a, x.b, k.voa, k.vob, k.vooo[0], k.vooo[1],
                          k.vooo[2], k.vooo[3], k.vvvo[0], k.vvvo[1], k.vvvo[2], k.vvvo[3], d.oa,
                          d.ob, d.va, d.vb);
  ucc_t2_residual_t2_linear(r.aa, r.bb, r.ab, x.aa, x.bb, x.ab, k.ooa, k.oob, k.vva, k.vvb,
                            b.r(C::oooo, S::aa), b.r(C::oooo, S::bb), b.r(C::oooo, S::ab),
                            b.r(C::vovo, S::aa), b.r(C::vovo, S::bb), b.r(C::vovo, S::ab),
                            b.r(C::vovo, S::ba), b.r(C::vvoo, S::ab), b.r(C::vvvv, S::aa),
                            b.r(C::vvvv, S::bb), b.r(C::vvvv, S::ab), d.oa, d.ob, d.va, d.vb);
}

// r += c times the singles-doubles products of the singles of x with the
// doubles y (singles and doubles residual).
void nonlinear(const ucc_blocks& b, const ucc_sd& r, const ucc_sd& x, const ucc_sd& y, double c) {
  const Blocks k(b);
  const ucc_dims& d = b.d;
  // Of x only the singles are read and of y only the doubles, so sets with null pointers for the
  // other parts may be passed.
  ucc_t1_residual_nonlinear(r.a, r.b, x.a, x.b, y.aa, y.bb, c, y.ab, k.vvoo[0], k.vvoo[1],
                            k.vvoo[2], d.oa, d.ob, d.va, d.vb);
  ucc_t2_residual_nonlinear(r.aa, r.bb, r.ab, x.a, x.b, y.aa, c, y.bb, y.ab, k.voa, k.vob,
                            k.vooo[0], k.vooo[1], k.vooo[2], k.vooo[3], k.vvvo[0], k.vvvo[1],
                            k.vvvo[2], k.vvvo[3], d.oa, d.ob, d.va, d.vb);
}

// r += c Q(x, y; vvoo) over doubles.
void quadratic_ccsdsd(const ucc_blocks& b, const ucc_sd& r, const ucc_sd& x, const ucc_sd& y, double c) {
  const Blocks k(b);
  const ucc_dims& d = b.d;
  ucc_t2_residual_quadratic(r.aa, r.bb, r.ab, x.aa, x.bb, x.ab, c, y.aa, y.bb, y.ab, k.vvoo[0],
                            k.vvoo[1], k.vvoo[2], d.oa, d.ob, d.va, d.vb);
}

// u := c times the antisymmetrised pair products of the singles of x and y
// (u's doubles overwritten).
void pair_product(const ucc_dims& d, const ucc_sd& u, const ucc_sd_sizes& n, const ucc_sd& x,
                  const ucc_sd& y, double c) {
  // One fill clears all three spin blocks, so bb and ab must follow aa directly in memory.
  vec_fill(u.aa, n.doubles(), 0.0);
  ucc_t2_add_t1_outer(u.aa, u.bb, u.ab, x.a, x.b, y.a, c, y.b, d.oa, d.ob, d.va, d.vb);
}

// The ground-state residual of t into r (overwritten), u the work doubles.
void ground_residual(const ucc_blocks& b, const ucc_sd& r, const ucc_sd& t, const ucc_sd& u,
                     const ucc_sd& v, const ucc_sd_sizes& n) {
  // v points into separate integral blocks and need not be contiguous, hence five copies instead
  // of one of full length.
  vec_copy(r.a, v.a, n.a);
  vec_copy(r.b, v.b, n.b);
  vec_copy(r.aa, v.aa, n.aa);
  vec_copy(r.bb, v.bb, n.bb);
  vec_copy(r.ab, v.ab, n.ab);
  linear_ccsdsd(b, r, t);
  pair_product(b.d, u, n, t, t, 1.0);
  const ucc_sd t1{t.a, t.b, nullptr, nullptr, nullptr};
  nonlinear(b, r, t1, t, 1.0);
  // The doubles of t stand for D = T2 + T1^2/2 and u for T1^2. T1 D therefore contains T1^3/2
  // where exp(T) has T1^3/6, and the difference of 1/3 is removed here.
  nonlinear(b, r, t1, u, -1.0 / 3.0);
  quadratic_ccsdsd(b, r, t, t, 1.0);
  // Likewise D^2/2 contains T1^4/8 where exp(T) has T1^4/24. The excess is T1^4/12, which is 1/6
  // of the u^2/2 that this call forms.
  quadratic_ccsdsd(b, r, u, u, -1.0 / 6.0);
}

// Leaves the converged amplitudes in t and returns the energy above the reference. t_data must be
// the storage that t views, since t is cleared through it.
double ground_state(const ucc_blocks& b, const ucc_sd& t, double* t_data, const ucc_sd& v,
                    const ucc_sd_sizes& n) {
  const i64 L = n.total();
  MemDoubles work(3 * L);
  const ucc_sd r = ucc_sd_at(work.data(), n);
  const ucc_sd dt = ucc_sd_at(work.data() + L, n);
  const ucc_sd u = ucc_sd_at(work.data() + 2 * L, n);
  ucc_diis diis(n, kGroundDiis);
  vec_fill(t_data, L, 0.0);
  // With t just cleared, this sets it to v / D, the first-order amplitudes.
  step_ccsdsd(b, t, v);
  std::printf(" E2=%12.8lf, T2=%10.8lf\n", dot_ccsdsd(v, t, n), std::sqrt(dot_ccsdsd(t, t, n)));
  std::fflush(stdout);
  double e0 = 0.0, g = 0.0;
  for (int cycle = 0; cycle < kGroundCycles; ++cycle) {
    ground_residual(b, r, t, u, v, n);
    const double z = dot_ccsdsd(t, t, n);
    // At this point r still includes the energy term. Where r = E t and v.t = E hold, the quotient
    // is (E + E z) / (1 + z) = E; the next line then subtracts E t to leave the true residual.
    e0 = (dot_ccsdsd(v, t, n) + dot_ccsdsd(r, t, n)) / (1.0 + z);
    vec_axpy(r.a, t.a, L, -e0);
    g = std::sqrt(dot_ccsdsd(r, r, n));
    std::printf(" E =%12.8lf, T =%10.8lf, G =%10.8lf\n", e0, std::sqrt(z), g);
    std::fflush(stdout);
    // Returning before the step keeps t and e0 a matching pair: both belong to the residual just
    // tested.
    if (g <= kGroundThreshold) return e0;
    // step_ccsdsd adds to its target, so dt is cleared to hold this cycle's correction alone.
    vec_fill(dt.a, L, 0.0);
    step_ccsdsd(b, dt, r);
    vec_axpy(t.a, dt.a, L, 1.0);
    // DIIS receives the amplitudes after the step, together with the correction that led to them.
    diis.extrapolate(t.a, dt.a);
  }
  ucc_stop_not_converged("CCSDSD ground state", kGroundCycles, g, kGroundThreshold);
}

// The inner product of two singles-and-doubles vectors stored contiguously.
auto sd_metric(const ucc_sd_sizes& n) {
  // n is captured by value because the returned function is kept by the state history beyond this
  // call.
  return [n](const double* x, const double* y) {
    return dot_ccsdsd(ucc_sd_at(const_cast<double*>(x), n), ucc_sd_at(const_cast<double*>(y), n), n);
  };
}

[[noreturn]] void stop_states_ccsdsd(int N, i64 singles) {
  std::printf("\n U_CCSDSD: %d excited states asked for, but there are only %lld single"
              " excitations; lower the number of states of `$control state=`\n",
              N - 1, static_cast<long long>(singles));
  run_abort();
}

} // namespace

std::int64_t ucc_ccsdsd_work_doubles(const ucc_dims& d) {
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const i64 L = n.total(), nS = n.singles();
  // With a DIIS length of 8 this is 19 L + 64. The ground-state work is released before the states
  // begin, so only the larger of the two phases counts; the single L added below is t, which lives
  // through both.
  const i64 ground = 3 * L + 2 * i64(kGroundDiis) * L + 64;
  // The 5 L cover B, Q and R plus an upper bound for the pair products U and W, which hold doubles
  // only.
  const i64 states = 5 * L + nS * (nS + 1) / 2 + nS * nS + nS + 2 * i64(kStateHistoryCcsdsd) * L + 64;
  return ucc_blocks_doubles(d) + L + (ground > states ? ground : states);
}

ucc_ccsdsd_result ucc_ccsdsd_solve(const ucc_blocks& b, int N) {
  const ucc_dims& d = b.d;
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const i64 L = n.total(), nS = n.singles();
  // N counts the ground state, so N must be at least 1. Each excited state needs its own CIS start
  // vector and there are nS of them: with nS = 4, N = 5 is accepted and N = 6 stops.
  if (N - 1 > nS) stop_states_ccsdsd(N, nS);
  // A view straight into the integral blocks; the casts fit the view type, and v is only read.
  const ucc_sd v{const_cast<double*>(b.f(P::vo, 0)), const_cast<double*>(b.f(P::vo, 1)),
                 const_cast<double*>(b.r(C::vvoo, S::aa)),
                 const_cast<double*>(b.r(C::vvoo, S::bb)),
                 const_cast<double*>(b.r(C::vvoo, S::ab))};
  ucc_ccsdsd_result out;
  std::printf("\n CCSDSD:\n");
  std::fflush(stdout);
  MemDoubles t_mem(L);
  const ucc_sd t = ucc_sd_at(t_mem.data(), n);
  out.e0 = ground_state(b, t, t_mem.data(), v, n);
  out.t.assign(t_mem.data(), t_mem.data() + L);

  // Start vectors: the CIS eigenvectors, lowest first.
  MemDoubles cis(nS * (nS + 1) / 2 + nS * nS + nS);
  // One allocation holds the packed triangle, the eigenvectors and the eigenvalues: 10 + 16 + 4
  // doubles for nS = 4.
  double* H = cis.data();
  double* V = H + nS * (nS + 1) / 2;
  double* e = V + nS * nS;
  {
    const Blocks k(b);
    ucc_cis_matrix_packed(H, k.ooa, k.oob, k.vva, k.vvb, b.r(C::vovo, S::aa),
                          b.r(C::vovo, S::bb), b.r(C::vvoo, S::ab), d.oa, d.ob, d.va, d.vb);
  }
  eig_jacobi(H, V, e, int(nS), 0);
  const int states = N - 1;
  if (states > 0) {
    std::printf(" E1:\n");
    out_print_matrix(e, 1, states, 0);
    std::printf(" T1:\n");
    out_print_matrix(V, int(nS), states, 0);
    std::fflush(stdout);
  }

  MemDoubles work(3 * L);
  const ucc_sd B = ucc_sd_at(work.data(), n);
  const ucc_sd Q = ucc_sd_at(work.data() + L, n);
  const ucc_sd R = ucc_sd_at(work.data() + 2 * L, n);
  // U and W: pair products of the ground-state singles with themselves and
  // with the singles of B (doubles only).
  MemDoubles pairs(2 * n.doubles());
  // The singles stay null, as only the doubles helpers use U and W. The blocks are laid out back
  // to back because pair_product clears them in one fill.
  const ucc_sd U{nullptr, nullptr, pairs.data(), pairs.data() + n.aa,
                 pairs.data() + n.aa + n.bb};
  const ucc_sd W{nullptr, nullptr, U.aa + n.doubles(), U.bb + n.doubles(), U.ab + n.doubles()};
  ucc_state_history history(L, kStateHistoryCcsdsd, sd_metric(n), "w:\n");
  const ucc_sd t1{t.a, t.b, nullptr, nullptr, nullptr};
  out.energy.assign(std::size_t(states), 0.0);
  out.vectors.assign(std::size_t(states) * std::size_t(L), 0.0);
  for (int k = 1; k <= states; ++k) {
    std::printf(" State %2d:\n", k);
    vec_fill(B.a, L, 0.0);
    // The start vector is pure singles: eigenvector k fills the singles at the front of B and the
    // doubles remain zero.
    vec_copy(B.a, V + i64(k - 1) * nS, nS);
    char what[48];
    std::snprintf(what, sizeof what, "CCSDSD state %d", k);
    const auto product = [&](const ucc_sd& Q, const ucc_sd& R) {
      // Q: B with the disconnected doubles of the ground-state singles.
      vec_fill(R.a, L, 0.0);
      // The disconnected doubles go into the copy Q, so B keeps its own doubles for the products
      // below.
      vec_copy(Q.a, B.a, L);
      ucc_t2_add_t1_outer(Q.aa, Q.bb, Q.ab, t.a, t.b, B.a, 1.0, B.b, d.oa, d.ob, d.va, d.vb);
      linear_ccsdsd(b, R, Q);
      // The triples of B exp(T) are T1 B2 + B1 D, one call for each term. D already carries T1^2/2
      // with the right weight, so no correction is needed here.
      nonlinear(b, R, t1, B, 1.0);
      nonlinear(b, R, B, t, 1.0);
      // Both orders are needed: this is the product rule applied to the ground-state term Q(t, t).
      quadratic_ccsdsd(b, R, t, Q, 1.0);
      quadratic_ccsdsd(b, R, Q, t, 1.0);
      // The terms of fourth order in the singles.
      pair_product(d, U, n, t, t, 1.0);
      pair_product(d, W, n, t, B, 1.0);
      // U stands for T1^2 and W for T1 B1. The two calls above contain T1^3 B1/2 where B exp(T)
      // has T1^3 B1/6; each of these calls removes half of the excess of 1/3.
      quadratic_ccsdsd(b, R, U, W, -1.0 / 3.0);
      quadratic_ccsdsd(b, R, W, U, -1.0 / 3.0);
    };
    const double E = ucc_iterate_state(
        history, B, Q, R, L, kStateCyclesCcsdsd, kStateThresholdCcsdsd, what, product,
        [&](const ucc_sd& u, const ucc_sd& v) { return dot_ccsdsd(u, v, n); },
        [&](const ucc_sd& x, const ucc_sd& r) { step_ccsdsd(b, x, r); });
    // The stored value is measured from the reference like e0, not from the ground state; the
    // difference is only printed.
    out.energy[std::size_t(k - 1)] = E;
    // Vectors lie end to end, L doubles each: with L = 100, state 3 starts at element 200.
    vec_copy(out.vectors.data() + i64(k - 1) * L, B.a, L);
    std::printf(" St. %2d: E=%11.8lf,E-E0=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", k, E, E - out.e0,
                std::sqrt(ucc_dot_singles(B, B, n)), std::sqrt(ucc_dot_doubles(B, B, n)));
    std::fflush(stdout);
  }
  return out;
}

double ucc_ccsdsd(const ucc_dims& d, int N, int s) {
  // Passing this test also implies N >= 1, which ucc_ccsdsd_solve relies on when it sizes its
  // results.
  if (s < 0 || s >= N) {
    std::printf("\n U_CCSDSD: state %d selected, but the states are 0 (the ground state) to %d;"
                " set `$control state=` to a state below the number of states\n",
                s, N - 1);
    run_abort();
  }
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  // The solver repeats this test; making it here stops the run before the blocks are loaded.
  if (N - 1 > n.singles()) stop_states_ccsdsd(N, n.singles());
  const ucc_loaded_blocks blocks(d);
  const ucc_ccsdsd_result r = ucc_ccsdsd_solve(blocks.blocks(), N);
  // The energies hold excited states only, so s = 3 reads element 2.
  return s == 0 ? r.e0 : r.energy[std::size_t(s - 1)];
}

} // namespace talvero
