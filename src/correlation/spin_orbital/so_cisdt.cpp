// Spin-orbital CI with single, double and higher excitations: the NE lowest
// states of CISD, CISDT, CISDTQ and CI12345 by a Davidson iteration over
// vectors kept in scratch records, and the CISDT state grown from the
// reference by Jacobi steps in intermediate normalisation. Energies are
// relative to the reference determinant.
//
// A CI vector is h = 1 + N1 + N2 + ... doubles: the reference coefficient,
// then one block per excitation level k (M^k elements, M = No Nv, full
// antisymmetric storage). The CI metric counts each distinct coefficient
// once: <x,y> = x0 y0 + sum_k x_k.y_k / (k!)^2.
#include "correlation/spin_orbital/so_triples.hpp"

#include "correlation/spin_orbital/so_cc2.hpp"
#include "correlation/spin_orbital/so_ccsd.hpp"
#include "correlation/spin_orbital/so_kernels.hpp"
#include "correlation/spin_orbital_solvers/so_diis.hpp"
#include "correlation/excited/ci_state_subspace.hpp"
#include "correlation/spin_orbital_solvers/so_reference_ritz.hpp"
#include "correlation/spin_orbital_solvers/so_subspace.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/record_name.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr int kIterationsCisdt = 32;

// Offsets of the level blocks of a CI vector; levels above top are empty.
// A carried level (the fifth of CI12345) has its block in the vector and
// the metric but no coupling: it stays zero.
struct ci_parts {
  static constexpr int kLevels = 5;
  i64 len[kLevels + 1] = {}, off[kLevels + 1] = {};
  i64 K, M, N3, N4, h;
  int top;
  ci_parts(so_dims d, int top_level, int carried = 0) : top(top_level) {
    const int last = std::max(top_level, carried);
    len[0] = 1;
    for (int k = 1; k <= kLevels; ++k) len[k] = k <= last ? len[k - 1] * d.vo() : 0;
    off[0] = 0;
    for (int k = 1; k <= kLevels; ++k) off[k] = off[k - 1] + len[k - 1];
    K = len[1];
    M = len[2];
    N3 = top >= 3 ? len[3] : 0;
    N4 = top >= 4 ? len[4] : 0;
    h = off[kLevels] + len[kLevels];
  }
  double* level(double* x, int k) const { return x + off[k]; }
  const double* level(const double* x, int k) const { return x + off[k]; }
  double* s(double* x) const { return x + off[1]; }
  double* dbl(double* x) const { return x + off[2]; }
  double* t(double* x) const { return x + off[3]; }
  double* q(double* x) const { return x + off[4]; }
  const double* s(const double* x) const { return x + off[1]; }
  const double* dbl(const double* x) const { return x + off[2]; }
  const double* t(const double* x) const { return x + off[3]; }
  const double* q(const double* x) const { return x + off[4]; }
};

// 1 / (k!)^2: the weight of level k in the CI metric.
constexpr double kLevelWeight[6] = {1.0, 1.0, 1.0 / 4, 1.0 / 36, 1.0 / 576, 1.0 / 14400};

double level_dot(const double* x, const double* y, const ci_parts& p, int k) {
  return kLevelWeight[k] * vec_dot(p.level(x, k), p.level(y, k), p.len[k]);
}

double ci_dot(const double* x, const double* y, const ci_parts& p) {
  double s = x[0] * y[0];
  for (int k = 1; k <= ci_parts::kLevels; ++k)
    if (p.len[k] > 0) s += level_dot(x, y, p, k);
  return s;
}

// The projections of H on the singles, doubles, triples and quadruples of
// (T1, T2, T3, T4) added to (R1, R2, R3, R4), the blocks coupling each rank
// to the next ones included, up to level top; the reference couplings are
// the caller's.
void excitation_products(double* R1, double* R2, double* R3, double* R4, const double* T1,
                         const double* T2, const double* T3, const double* T4,
                         const so_blocks_view& b, so_dims d, int top) {
  so_t1_residual_t1_linear(R1, T1, b.Foo, b.Fvv, b.Rvovo, d);
  so_t1_residual_from_t2(R1, T2, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_from_t1(R2, T1, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t2_residual_t2_linear(R2, T2, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  if (top < 3) return;
  so_t1_residual_from_t3(R1, T3, b.V, d);
  so_vvvooo_add_vo_vvoo_product(R3, T1, b.V, d);
  so_t2_residual_from_t3(R2, T3, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t3_residual_from_t2(R3, T2, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t3_residual_t3_linear(R3, T3, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
  if (top < 4) return;
  so_t2_residual_from_t4(R2, T4, b.V, d);
  so_t3_residual_from_t4(R3, T4, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t4_add_t2_t2_product(R4, T2, b.V, d);
  so_t4_residual_from_t3(R4, T3, b.Fvo, b.Rvooo, b.Rvvvo, d);
  so_t4_residual_t4_linear(R4, T4, b.Foo, b.Fvv, b.Roooo, b.Rvovo, b.Rvvvv, d);
}

// g = H t over the CI space, H relative to the reference energy.
void sigma_cisdt(double* g, const double* t, const so_blocks_view& b, const ci_parts& p, so_dims d) {
  vec_fill(g, p.h, 0.0);
  g[0] = vec_dot(b.Fvo, p.s(t), p.K) + vec_dot(b.V, p.dbl(t), p.M) / 4;
  vec_axpy(p.s(g), b.Fvo, p.K, t[0]);
  vec_axpy(p.dbl(g), b.V, p.M, t[0]);
  excitation_products(p.s(g), p.dbl(g), p.t(g), p.q(g), p.s(t), p.dbl(t), p.t(t), p.q(t), b, d,
                      p.top);
}

// The diagonal (Jacobi) correction of the residual r into c (reference part
// zero).
void correction_cisdt(double* c, const double* r, const so_blocks_view& b, const ci_parts& p,
                so_dims d) {
  vec_fill(c, p.h, 0.0);
  so_t1_update_denominators(p.s(c), p.s(r), b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(p.dbl(c), p.dbl(r), b.Foo, b.Fvv, 0.0, d);
  if (p.top >= 3) so_t3_update_denominators(p.t(c), p.t(r), b.Foo, b.Fvv, 0.0, d);
  if (p.top >= 4) so_t4_update_denominators(p.q(c), p.q(r), b.Foo, b.Fvv, 0.0, d);
}

// The subspace solver of the CI states: the highest coupled level and the
// carried one, the residual measure that ends the iterations (the squared
// norm, or with root_norms the norm itself, below which a state then takes
// no correction) and the norm below which a correction is dropped.
struct states_settings {
  const char* name;
  int top;
  double threshold, drop;
  bool root_norms = false;
  int carried = 0;
};

void print_header(const states_settings& set, const ci_parts& p) {
  if (set.top == 4 && set.carried == 0)
    std::printf("\n %s: N1=%lld N2=%lld N3=%lld N4=%lld\n", set.name,
                static_cast<long long>(p.len[1]), static_cast<long long>(p.len[2]),
                static_cast<long long>(p.len[3]), static_cast<long long>(p.len[4]));
  else if (set.carried > set.top)
    std::printf("\n %s: N=%lld\n %s: level %d is carried in the vectors but not coupled to"
                " the others: its coefficients stay zero and the states are those of"
                " excitation level %d\n",
                set.name, static_cast<long long>(p.h), set.name, set.carried, set.top);
  else
    std::printf("\n %s:\n", set.name);
}

void print_state(int m, double e, const double* x, const states_settings& set,
                 const ci_parts& p) {
  const int last = std::max(set.top, set.carried);
  if (last <= 2) {
    std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf\n", m, e,
                std::abs(x[0]), std::sqrt(level_dot(x, x, p, 1)), std::sqrt(level_dot(x, x, p, 2)));
    return;
  }
  std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf", m, e, std::abs(x[0]));
  for (int k = 1; k <= last; ++k) std::printf(",T%d=%10.8lf", k, std::sqrt(level_dot(x, x, p, k)));
  std::printf("\n");
}

void run_states(const so_call& c, const states_settings& set) {
  const char* name = set.name;
  const so_dims d = c.dims;
  const ci_parts p(d, set.top, set.carried);
  const int NE = c.NE;
  if (NE < 1 || NE > p.K + 1) {
    std::printf("\n %s: NE = %d states asked for; give 1 <= NE <= %lld (the reference and"
                " the %lld singles excitations)\n",
                name, NE, static_cast<long long>(p.K + 1), static_cast<long long>(p.K));
    run_abort();
  }
  print_header(set, p);
  std::fflush(stdout);

  // The start vectors: the reference and the NE - 1 lowest CIS vectors.
  // The excited states are tracked from more CIS vectors than asked for
  // (the degenerate partners of the NE - 1 lowest and as many again): a
  // state that correlation brings below them, or one of a symmetry without
  // a start among them, would otherwise be skipped.
  const i64 K = p.K;
  MemDoubles U(K * K);
  int tracked = NE;
  {
    MemDoubles A(K * (K + 1) / 2), ev(K), Foo(d.oo()), Fvv(d.vv()), Rvovo(d.vvoo());
    rec_read_as(c.records.Foo, Foo.data(), d.oo());
    rec_read_as(c.records.Fvv, Fvv.data(), d.vv());
    rec_read_as(c.records.Rvovo, Rvovo.data(), d.vvoo());
    so_cis_matrix_packed(A.data(), Foo.data(), Fvv.data(), Rvovo.data(), d);
    eig_sym(A.data(), U.data(), ev.data(), int(K));
    std::printf(" E:\n");
    if (NE > 1) out_print_matrix(ev.data(), NE - 1, 1, 0);
    std::fflush(stdout);
    if (NE > 1) tracked = 1 + corr_ci_tracked_roots(ev.data(), int(K), NE - 1);
  }
  so_subspace_space space;
  space.length = p.h;
  space.dot = [&](const double* x, const double* y) { return ci_dot(x, y, p); };
  space.image = [&](double* g, const double* t, const so_blocks_view& b) {
    sigma_cisdt(g, t, b, p, d);
  };
  space.correction = [&](double* x, const double* r, const so_blocks_view& b) {
    correction_cisdt(x, r, b, p, d);
  };
  space.start = [&](int k, double* x) {
    vec_fill(x, p.h, 0.0);
    if (k == 0)
      x[0] = 1.0;
    else
      vec_copy(p.s(x), U.data() + K * (k - 1), K);
  };
  const so_subspace_result res = so_subspace_solve(
      c, NE, tracked, space, {name, kIterationsCisdt, set.threshold, set.drop, set.root_norms, true, true},
      [&](int m, double e, const double* x) { print_state(m, e, x, set, p); });
  std::fflush(stdout);
  // The stored energy is the lowest state's: it must have converged; the
  // states above it that have not are named.
  if (!res.converged) {
    for (int m = 0; m < NE; ++m)
      if (!(std::abs(res.measures[std::size_t(m)]) <= set.threshold))
        std::printf(" %s: state %d not converged in %d iterations (%sresidual norm"
                    " %.3le)\n",
                    name, m, kIterationsCisdt, set.root_norms ? "" : "squared ",
                    res.measures[std::size_t(m)]);
    std::fflush(stdout);
    if (!(std::abs(res.measures[0]) <= set.threshold))
      run_stop_not_converged((std::string(name) + " lowest state").c_str(), kIterationsCisdt,
                             "iterations", "a fixed limit of the S_ family",
                             std::abs(res.measures[0]));
  }
  *c.energy = res.energies[0];
}

} // namespace

void so_cisdt_run(const so_call& c) { run_states(c, {"CISDT", 3, 1e-12, 1e-13}); }

// The CISDTQ and CI12345 states stop at a residual norm of 1e-6 (energies
// to about 1e-12); a correction below 1e-7 is dropped.
void so_run_cisdtq(const so_call& c) { run_states(c, {"CISDTQ", 4, 1e-6, 1e-7, true}); }

void so_run_ci12345(const so_call& c) { run_states(c, {"CI12345", 4, 1e-6, 1e-7, true, 5}); }

// The CISD states converge as tightly as the CISDT ones: a squared residual
// norm of 1e-6 would leave the printed energies wrong in their sixth
// decimal.
void so_run_cisd_states(const so_call& c) { run_states(c, {"CISD", 2, 1e-12, 1e-13}); }

void so_cisdt1_run(const so_call& c) {
  const so_dims d = c.dims;
  const i64 K = d.vo(), M = d.vvoo(), N3 = so_t3_size(d);
  std::printf("\n CISDT:\n");
  std::fflush(stdout);
  const so_loaded_blocks blocks(c);
  const so_blocks_view b = blocks.view();
  MemDoubles T1(K), R1(K), T2(M), R2(M), T3(N3), R3(N3);
  vec_fill(T1.data(), K, 0.0);
  vec_fill(T2.data(), M, 0.0);
  vec_fill(T3.data(), N3, 0.0);
  so_t1_update_denominators(T1.data(), b.Fvo, b.Foo, b.Fvv, 0.0, d);
  so_t2_update_denominators(T2.data(), b.V, b.Foo, b.Fvv, 0.0, d);
  auto n1 = [&](const double* x, const double* y) { return vec_dot(x, y, K); };
  auto n2 = [&](const double* x, const double* y) { return vec_dot(x, y, M) / 4; };
  auto n3 = [&](const double* x, const double* y) { return vec_dot(x, y, N3) / 36; };
  const double E2 = vec_dot(b.Fvo, T1.data(), K) + 0.25 * vec_dot(b.V, T2.data(), M);
  std::printf(" E2=%12.8lf, T2=%12.8lf\n", E2,
              std::sqrt(n1(T1.data(), T1.data()) + n2(T2.data(), T2.data())));
  std::fflush(stdout);
  double E = 0.0, G = 0.0;
  bool converged = false;
  so_reference_ritz ritz(K + M + N3);
  so_diis diis(K + M + N3);
  for (int it = 0; it < kIterationsCisdt; ++it) {
    vec_copy(R1.data(), b.Fvo, K);
    vec_copy(R2.data(), b.V, M);
    vec_fill(R3.data(), N3, 0.0);
    excitation_products(R1.data(), R2.data(), R3.data(), nullptr, T1.data(), T2.data(), T3.data(),
                        nullptr, b, d, 3);
    const double tt1 = n1(T1.data(), T1.data()), tt2 = n2(T2.data(), T2.data()),
                 tt3 = n3(T3.data(), T3.data());
    const double E0 = vec_dot(b.Fvo, T1.data(), K) + vec_dot(b.V, T2.data(), M) / 4;
    const double S = n1(R1.data(), T1.data()) + n2(R2.data(), T2.data()) + n3(R3.data(), T3.data());
    E = (E0 + S) / ((tt1 + tt2 + tt3) + 1);
    vec_axpy(R1.data(), T1.data(), K, -E);
    vec_axpy(R2.data(), T2.data(), M, -E);
    vec_axpy(R3.data(), T3.data(), N3, -E);
    const double g1 = n1(R1.data(), R1.data()), g2 = n2(R2.data(), R2.data()),
                 g3 = n3(R3.data(), R3.data());
    std::printf(" E =%12.8lf, T =%12.8lf,%12.8lf,%12.8lf, G =%12.8lf,%12.8lf,%12.8lf\n", E,
                std::sqrt(tt1), std::sqrt(tt2), std::sqrt(tt3), std::sqrt(g1), std::sqrt(g2),
                std::sqrt(g3));
    std::fflush(stdout);
    G = std::sqrt(g1 + g2 + g3);
    if (!std::isfinite(G) || !std::isfinite(E)) {
      std::printf("\n CISDT: the residual norm is not a number at iteration %d\n", it);
      run_abort();
    }
    if (G <= 1e-6) {
      converged = true;
      break;
    }
    if (G > so_reference_ritz::kResidual)
      ritz.extrapolate(E, {{T1.data(), R1.data(), b.Fvo, K, 1.0},
                           {T2.data(), R2.data(), b.V, M, 0.25},
                           {T3.data(), R3.data(), nullptr, N3, 1.0 / 36}});
    else
      diis.extrapolate({{T1.data(), R1.data(), K, 1.0},
                        {T2.data(), R2.data(), M, 0.25},
                        {T3.data(), R3.data(), N3, 1.0 / 36}});
    so_t1_update_denominators(T1.data(), R1.data(), b.Foo, b.Fvv, 0.0, d);
    so_t2_update_denominators(T2.data(), R2.data(), b.Foo, b.Fvv, 0.0, d);
    so_t3_update_denominators(T3.data(), R3.data(), b.Foo, b.Fvv, 0.0, d);
  }
  if (!converged)
    run_stop_not_converged("CISDT equations", kIterationsCisdt, "iterations",
                           "a fixed limit of the S_ family", G);
  *c.energy = E;
}

} // namespace talvero
