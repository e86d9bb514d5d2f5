#include "correlation/unrestricted/ucc_cisdt.hpp"

#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

namespace talvero {

namespace {

using i64 = std::int64_t;
using C = ucc_class;
using S = ucc_spin;
using P = ucc_pair;

constexpr int kMaxIterations = 32;
constexpr double kThreshold = 1e-12; // on the largest squared residual norm
constexpr double kDropNorm = 1e-13;  // corrections at most this long are dropped

// a * b, stopping the run when it does not fit in 63 bits.
i64 checked_product(const char* what, i64 a, i64 b) {
  if (a < 0 || b < 0 || (a > 0 && b > std::numeric_limits<i64>::max() / a)) {
    std::printf("\n U_CISDT: %s cannot be held (%lld x %lld elements)\n", what,
                static_cast<long long>(a), static_cast<long long>(b));
    std::fflush(stdout);
    run_abort();
  }
  return a * b;
}

[[noreturn]] void stop_states(const char* why) {
  std::printf("\n U_CISDT: %s\n", why);
  std::fflush(stdout);
  run_abort();
}

const double* F(const ucc_blocks& b, P k, int spin) { return b.f(k, spin); }
const double* R(const ucc_blocks& b, C c, S s) { return b.r(c, s); }

// d += the zeroth-order step of the residual r: each block divided by its
// orbital-energy denominators (d0 untouched).
void precondition(const ucc_blocks& b, const ucc_cisdt_layout& n, double* r, double* d) {
  const ucc_dims& m = b.d;
  ucc_cisdt_vector R_ = ucc_cisdt_at(r, n), D = ucc_cisdt_at(d, n);
  const double *Fooa = F(b, P::oo, 0), *Foob = F(b, P::oo, 1), *Fvva = F(b, P::vv, 0),
               *Fvvb = F(b, P::vv, 1);
  ucc_t1_update_denominators(D.sd.a, D.sd.b, R_.sd.a, R_.sd.b, Fooa, Foob, 0.0, Fvva, Fvvb, m.oa,
                             m.ob, m.va, m.vb);
  ucc_t2_update_denominators(D.sd.aa, D.sd.bb, D.sd.ab, R_.sd.aa, R_.sd.bb, R_.sd.ab, 0.0, Fooa,
                             Foob, Fvva, Fvvb, m.oa, m.ob, m.va, m.vb);
  ucc_t3_update_denominators(D.aaa, D.bbb, D.aab, D.abb, R_.aaa, R_.bbb, 0.0, R_.aab, R_.abb,
                             Fooa, Foob, Fvva, Fvvb, m.oa, m.ob, m.va, m.vb);
}

// The N - 1 lowest CIS vectors as start vectors 1 .. N - 1 (slots of X,
// each of length L), after the reference as vector 0.
void start_vectors(const ucc_blocks& b, const ucc_cisdt_layout& n, int N, double* X) {
  const ucc_dims& m = b.d;
  const i64 L = n.length(), n1 = n.singles();
  vec_fill(X, i64(N) * L, 0.0);
  X[0] = 1.0;
  MemDoubles w(n1 * (n1 + 1) / 2 + n1 * n1 + n1);
  double* H = w.data();
  double* V = H + n1 * (n1 + 1) / 2;
  double* e = V + n1 * n1;
  ucc_cis_matrix_packed(H, F(b, P::oo, 0), F(b, P::oo, 1), F(b, P::vv, 0), F(b, P::vv, 1),
                        R(b, C::vovo, S::aa), R(b, C::vovo, S::bb), R(b, C::vvoo, S::ab), m.oa,
                        m.ob, m.va, m.vb);
  eig_sym(H, V, e, int(n1));
  std::printf(" E:\n");
  out_print_matrix(e, N - 1, 1, 0);
  std::fflush(stdout);
  for (int k = 1; k < N; ++k) vec_copy(X + k * L + 1, V + (k - 1) * n1, n1);
}

} // namespace

ucc_cisdt_layout ucc_cisdt_layout_of(const ucc_dims& d) {
  ucc_cisdt_layout n;
  n.sd = ucc_sd_sizes_of(d);
  n.aaa = ucc_block_count("U_CISDT aaa triples", {d.va, d.va, d.va, d.oa, d.oa, d.oa}).n;
  n.bbb = ucc_block_count("U_CISDT bbb triples", {d.vb, d.vb, d.vb, d.ob, d.ob, d.ob}).n;
  n.aab = ucc_block_count("U_CISDT aab triples", {d.va, d.va, d.vb, d.oa, d.oa, d.ob}).n;
  n.abb = ucc_block_count("U_CISDT abb triples", {d.va, d.vb, d.vb, d.oa, d.ob, d.ob}).n;
  // The sum of the blocks and the vector length stay far below 2^63 when
  // each block does (each is below 2^62 by the checks above only if small
  // enough; test the sum explicitly).
  i64 total = 1;
  for (i64 x : {n.sd.total(), n.aaa, n.bbb, n.aab, n.abb}) {
    if (x > std::numeric_limits<i64>::max() - total) {
      std::printf("\n U_CISDT: the CI vector cannot be held (more than 2^63 elements)\n");
      std::fflush(stdout);
      run_abort();
    }
    total += x;
  }
  return n;
}

ucc_cisdt_vector ucc_cisdt_at(double* p, const ucc_cisdt_layout& n) {
  ucc_cisdt_vector v;
  v.c0 = p;
  v.sd = ucc_sd_at(p + 1, n.sd);
  v.aaa = p + 1 + n.sd.total();
  v.bbb = v.aaa + n.aaa;
  v.aab = v.bbb + n.bbb;
  v.abb = v.aab + n.aab;
  return v;
}

double ucc_cisdt_dot(const double* x, const double* y, const ucc_cisdt_layout& n) {
  const ucc_cisdt_vector X = ucc_cisdt_at(const_cast<double*>(x), n);
  const ucc_cisdt_vector Y = ucc_cisdt_at(const_cast<double*>(y), n);
  double s = X.c0[0] * Y.c0[0];
  s += vec_dot(X.sd.a, Y.sd.a, n.sd.a);
  s += vec_dot(X.sd.b, Y.sd.b, n.sd.b);
  s += vec_dot(X.sd.aa, Y.sd.aa, n.sd.aa) / 4.0;
  s += vec_dot(X.sd.bb, Y.sd.bb, n.sd.bb) / 4.0;
  s += vec_dot(X.sd.ab, Y.sd.ab, n.sd.ab);
  s += vec_dot(X.aaa, Y.aaa, n.aaa) / 36.0;
  s += vec_dot(X.bbb, Y.bbb, n.bbb) / 36.0;
  s += vec_dot(X.aab, Y.aab, n.aab) / 4.0;
  s += vec_dot(X.abb, Y.abb, n.abb) / 4.0;
  return s;
}

void ucc_cisdt_product(const ucc_blocks& b, const double* c_, double* sigma) {
  const ucc_dims& m = b.d;
  const ucc_cisdt_layout n = ucc_cisdt_layout_of(m);
  vec_fill(sigma, n.length(), 0.0);
  const ucc_cisdt_vector c = ucc_cisdt_at(const_cast<double*>(c_), n);
  const ucc_cisdt_vector g = ucc_cisdt_at(sigma, n);
  const int oa = m.oa, ob = m.ob, va = m.va, vb = m.vb;
  const double *Fooa = F(b, P::oo, 0), *Foob = F(b, P::oo, 1), *Fvoa = F(b, P::vo, 0),
               *Fvob = F(b, P::vo, 1), *Fvva = F(b, P::vv, 0), *Fvvb = F(b, P::vv, 1);
  auto r = [&](C k, S s) { return R(b, k, s); };
  // Reference row and column.
  g.c0[0] = vec_dot(Fvoa, c.sd.a, n.sd.a) + vec_dot(Fvob, c.sd.b, n.sd.b) +
            vec_dot(r(C::vvoo, S::aa), c.sd.aa, n.sd.aa) / 4.0 +
            vec_dot(r(C::vvoo, S::bb), c.sd.bb, n.sd.bb) / 4.0 +
            vec_dot(r(C::vvoo, S::ab), c.sd.ab, n.sd.ab);
  vec_axpy(g.sd.a, Fvoa, n.sd.a, c.c0[0]);
  vec_axpy(g.sd.b, Fvob, n.sd.b, c.c0[0]);
  ucc_t1_residual_t1_linear(g.sd.a, g.sd.b, c.sd.a, c.sd.b, Fooa, Foob, Fvva, Fvvb,
                            r(C::vovo, S::aa), r(C::vovo, S::bb), r(C::vvoo, S::ab), oa, ob, va,
                            vb);
  ucc_t1_residual_from_t2(g.sd.a, g.sd.b, c.sd.aa, c.sd.bb, c.sd.ab, Fvoa, Fvob,
                          r(C::vooo, S::aa), r(C::vooo, S::bb), r(C::vooo, S::ab),
                          r(C::vooo, S::ba), r(C::vvvo, S::aa), r(C::vvvo, S::bb),
                          r(C::vvvo, S::ab), r(C::vvvo, S::ba), oa, ob, va, vb);
  vec_axpy(g.sd.aa, r(C::vvoo, S::aa), n.sd.aa, c.c0[0]);
  vec_axpy(g.sd.bb, r(C::vvoo, S::bb), n.sd.bb, c.c0[0]);
  vec_axpy(g.sd.ab, r(C::vvoo, S::ab), n.sd.ab, c.c0[0]);
  ucc_t2_residual_from_t1(g.sd.aa, g.sd.bb, g.sd.ab, c.sd.a, c.sd.b, Fvoa, Fvob,
                          r(C::vooo, S::aa), r(C::vooo, S::bb), r(C::vooo, S::ab),
                          r(C::vooo, S::ba), r(C::vvvo, S::aa), r(C::vvvo, S::bb),
                          r(C::vvvo, S::ab), r(C::vvvo, S::ba), oa, ob, va, vb);
  ucc_t2_residual_t2_linear(g.sd.aa, g.sd.bb, g.sd.ab, c.sd.aa, c.sd.bb, c.sd.ab, Fooa, Foob,
                            Fvva, Fvvb, r(C::oooo, S::aa), r(C::oooo, S::bb), r(C::oooo, S::ab),
                            r(C::vovo, S::aa), r(C::vovo, S::bb), r(C::vovo, S::ab),
                            r(C::vovo, S::ba), r(C::vvoo, S::ab), r(C::vvvv, S::aa),
                            r(C::vvvv, S::bb), r(C::vvvv, S::ab), oa, ob, va, vb);
  // Couplings with the triples.
  ucc_t3_from_t1_t2_product(g.aaa, g.bbb, g.aab, g.abb, c.sd.a, c.sd.b, r(C::vvoo, S::aa),
                            r(C::vvoo, S::bb), r(C::vvoo, S::ab), oa, ob, va, vb);
  ucc_t1_residual_from_t3(g.sd.a, g.sd.b, c.aaa, c.bbb, c.aab, c.abb, r(C::vvoo, S::aa),
                          r(C::vvoo, S::bb), r(C::vvoo, S::ab), oa, ob, va, vb);
  ucc_t3_residual_from_t2(g.aaa, g.bbb, g.aab, g.abb, c.sd.aa, c.sd.bb, c.sd.ab, Fvoa, Fvob,
                          r(C::vooo, S::aa), r(C::vooo, S::bb), r(C::vooo, S::ab),
                          r(C::vooo, S::ba), r(C::vvvo, S::aa), r(C::vvvo, S::bb),
                          r(C::vvvo, S::ab), r(C::vvvo, S::ba), oa, ob, va, vb);
  ucc_t2_residual_from_t3(g.sd.aa, g.sd.bb, g.sd.ab, c.aaa, c.bbb, c.aab, c.abb, Fvoa, Fvob,
                          r(C::vooo, S::aa), r(C::vooo, S::bb), r(C::vooo, S::ab),
                          r(C::vooo, S::ba), r(C::vvvo, S::aa), r(C::vvvo, S::bb),
                          r(C::vvvo, S::ab), r(C::vvvo, S::ba), oa, ob, va, vb);
  timer_op("U_CISDT triples-triples", '-');
  ucc_t3_residual_t3_linear(g.aaa, g.bbb, g.aab, g.abb, c.aaa, c.bbb, c.aab, c.abb, Fooa, Foob,
                            Fvva, Fvvb, r(C::oooo, S::aa), r(C::oooo, S::bb), r(C::oooo, S::ab),
                            r(C::vovo, S::aa), r(C::vovo, S::bb), r(C::vovo, S::ab),
                            r(C::vovo, S::ba), r(C::vvoo, S::ab), r(C::vvvv, S::aa),
                            r(C::vvvv, S::bb), r(C::vvvv, S::ab), oa, ob, va, vb);
  timer_op("U_CISDT triples-triples", '+');
}

void ucc_cisdt_solve(const ucc_blocks& b, int N, double* Xout, double* Eout) {
  const ucc_cisdt_layout n = ucc_cisdt_layout_of(b.d);
  const i64 L = n.length();
  std::printf("\n CISDT: NT1=%lld,NT2=%lld,NT3=%lld\n", static_cast<long long>(n.singles()),
              static_cast<long long>(n.doubles()), static_cast<long long>(n.triples()));
  std::fflush(stdout);
  if (N < 1) stop_states("asks for no state; the state count (second value of `$control state=`)"
                         " must be at least 1");
  if (N - 1 > n.singles()) {
    std::printf("\n U_CISDT: %d states asked for, but only the reference and %lld single"
                " excitations start them; lower the state count (second value of"
                " `$control state=`)\n",
                N, static_cast<long long>(n.singles()));
    std::fflush(stdout);
    run_abort();
  }
  // Trial vectors and their products: 2N in the subspace, N staged.
  const i64 slots = checked_product("the trial vectors", 3 * i64(N), L);
  MemDoubles Xm(slots), Ym(slots), work(2 * L);
  double* X = Xm.data();
  double* Y = Ym.data();
  double* r = work.data();
  double* dvec = r + L;
  const int M = 2 * N;
  MemDoubles sub(i64(M) * (M + 1) / 2 + i64(M) * M + M + N);
  double* G = sub.data();
  double* V = G + i64(M) * (M + 1) / 2;
  double* e = V + i64(M) * M;
  double* rho = e + M;
  auto x_at = [&](i64 k) { return X + k * L; };
  auto y_at = [&](i64 k) { return Y + k * L; };

  start_vectors(b, n, N, X);
  int size = N;
  bool converged = false;
  double worst = 0.0;
  for (int it = 0; it < kMaxIterations && !converged; ++it) {
    timer_op("U_CISDT product", '-');
    for (int k = it == 0 ? 0 : N; k < size; ++k) ucc_cisdt_product(b, x_at(k), y_at(k));
    timer_op("U_CISDT product", '+');
    for (int k = 0; k < size; ++k)
      for (int l = 0; l <= k; ++l) G[i64(k) * (k + 1) / 2 + l] = ucc_cisdt_dot(y_at(k), x_at(l), n);
    eig_sym(G, V, e, size);
    std::printf(" E:\n");
    out_print_matrix(e, 1, N, 0);
    // Collapse onto the N lowest Ritz vectors, staged in slots 2N .. 3N-1.
    for (int k = 0; k < N; ++k) {
      double* xs = x_at(M + k);
      double* ys = y_at(M + k);
      vec_fill(xs, L, 0.0);
      vec_fill(ys, L, 0.0);
      for (int l = 0; l < size; ++l) {
        vec_axpy(xs, x_at(l), L, V[i64(k) * size + l]);
        vec_axpy(ys, y_at(l), L, V[i64(k) * size + l]);
      }
    }
    vec_copy(X, x_at(M), i64(N) * L);
    vec_copy(Y, y_at(M), i64(N) * L);
    size = N;
    for (int k = 0; k < N; ++k) Eout[k] = e[k];
    // Residuals and preconditioned, orthonormalised corrections.
    for (int k = 0; k < N; ++k) {
      const double* x = x_at(k);
      const double* y = y_at(k);
      for (i64 q = 0; q < L; ++q) r[q] = y[q] - e[k] * x[q];
      rho[k] = ucc_cisdt_dot(r, r, n);
      vec_fill(dvec, L, 0.0);
      precondition(b, n, r, dvec);
      for (int l = 0; l < size; ++l) vec_axpy(dvec, x_at(l), L, -ucc_cisdt_dot(x_at(l), dvec, n));
      const double nu = std::sqrt(std::max(0.0, ucc_cisdt_dot(dvec, dvec, n)));
      if (nu > kDropNorm) {
        vec_scale(dvec, L, 1.0 / nu);
        vec_copy(x_at(size), dvec, L);
        ++size;
      }
    }
    std::printf(" g:\n");
    out_print_matrix(rho, 1, N, 0);
    std::fflush(stdout);
    worst = vec_max_abs(rho, N);
    converged = size == N || worst <= kThreshold;
  }
  if (!converged) ucc_stop_not_converged("CISDT", kMaxIterations, std::sqrt(worst),
                                         std::sqrt(kThreshold));
  vec_copy(Xout, X, i64(N) * L);
}

std::int64_t ucc_cisdt_work_doubles(const ucc_dims& d, int N) {
  const ucc_cisdt_layout n = ucc_cisdt_layout_of(d);
  const i64 L = n.length(), n1 = n.singles(), M = 2 * i64(std::max(N, 1));
  const i64 vectors = checked_product("the trial vectors", 7 * i64(std::max(N, 1)) + 2, L);
  const i64 cis = n1 * (n1 + 1) / 2 + n1 * n1 + n1;
  const i64 sub = M * (M + 1) / 2 + M * M + M + N;
  // The densities of the selected state: at most the 30 blocks' size.
  return ucc_blocks_doubles(d) + vectors + std::max(cis, sub) + sub + ucc_blocks_doubles(d) + 512;
}

double ucc_cisdt(const ucc_dims& d, int N, int s) {
  if (N >= 1 && (s < 0 || s >= N)) {
    std::printf("\n U_CISDT: state %d selected, but only %d states are computed; the selected"
                " state (first value of `$control state=`) must be below the state count\n",
                s, N);
    std::fflush(stdout);
    run_abort();
  }
  const ucc_cisdt_layout n = ucc_cisdt_layout_of(d);
  const i64 L = n.length();
  const ucc_loaded_blocks loaded(d);
  const ucc_blocks& b = loaded.blocks();
  MemDoubles states(checked_product("the state vectors", std::max(N, 1), L));
  MemDoubles energies(std::max(N, 1));
  ucc_cisdt_solve(b, N, states.data(), energies.data());

  const ucc_record_set& rs = ucc_records();
  for (int j = 0; j < N; ++j) {
    const ucc_cisdt_vector c = ucc_cisdt_at(states.data() + j * L, n);
    const double t3 = std::sqrt(vec_dot(c.aaa, c.aaa, n.aaa) / 36.0 +
                                vec_dot(c.bbb, c.bbb, n.bbb) / 36.0 +
                                vec_dot(c.aab, c.aab, n.aab) / 4.0 +
                                vec_dot(c.abb, c.abb, n.abb) / 4.0);
    const double t2 = std::sqrt(vec_dot(c.sd.aa, c.sd.aa, n.sd.aa) / 4.0 +
                                vec_dot(c.sd.bb, c.sd.bb, n.sd.bb) / 4.0 +
                                vec_dot(c.sd.ab, c.sd.ab, n.sd.ab));
    const double t1 =
        std::sqrt(vec_dot(c.sd.a, c.sd.a, n.sd.a) + vec_dot(c.sd.b, c.sd.b, n.sd.b));
    std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf, T3=%10.8lf\n", j,
                energies[j], std::fabs(c.c0[0]), t1, t2, t3);
    std::fflush(stdout);
    if (j != s) continue;
    // Densities of the reference, singles and doubles part of state s.
    struct Block {
      record_name<double> name;
      i64 n;
      double* p;
    };
    Block D[3][2], Pb[kUccClasses][kUccSpins]{};
    i64 total = 0;
    for (int k = 0; k < 3; ++k)
      for (int sp = 0; sp < 2; ++sp) {
        D[k][sp] = {rs.D[k][sp], ucc_pair_elements(d, P(k), sp), nullptr};
        total += D[k][sp].n;
      }
    for (int k = 0; k < kUccClasses; ++k)
      for (int sp = 0; sp < kUccSpins; ++sp) {
        const bool absent = sp == int(S::ba) && (k == int(C::oooo) || k == int(C::vvoo) ||
                                                 k == int(C::vvvv));
        if (absent) continue;
        Pb[k][sp] = {rs.P[k][sp], ucc_block_elements(d, C(k), S(sp)), nullptr};
        total += Pb[k][sp].n;
      }
    MemDoubles acc(total);
    vec_fill(acc.data(), total, 0.0);
    double* p = acc.data();
    for (auto& row : D)
      for (Block& k : row) {
        k.p = p;
        p += k.n;
      }
    for (auto& row : Pb)
      for (Block& k : row)
        if (k.name.text) {
          k.p = p;
          p += k.n;
        }
    auto dp = [&](P k, int sp) { return D[int(k)][sp].p; };
    auto pp = [&](C k, S sp) { return Pb[int(k)][int(sp)].p; };
    const double c0 = c.c0[0];
    vec_axpy(dp(P::vo, 0), c.sd.a, n.sd.a, 2.0 * c0);
    vec_axpy(dp(P::vo, 1), c.sd.b, n.sd.b, 2.0 * c0);
    vec_axpy(pp(C::vvoo, S::aa), c.sd.aa, n.sd.aa, 0.5 * c0);
    vec_axpy(pp(C::vvoo, S::bb), c.sd.bb, n.sd.bb, 0.5 * c0);
    vec_axpy(pp(C::vvoo, S::ab), c.sd.ab, n.sd.ab, 0.5 * c0);
    ucc_densities_from_t1_t1(c.sd.a, c.sd.b, c.sd.a, c.sd.b, dp(P::oo, 0), dp(P::oo, 1),
                             dp(P::vv, 0), dp(P::vv, 1), pp(C::vovo, S::aa), pp(C::vovo, S::bb),
                             pp(C::vvoo, S::ab), d.oa, d.ob, d.va, d.vb);
    for (int twice = 0; twice < 2; ++twice)
      ucc_densities_from_t1_t2(c.sd.a, c.sd.b, c.sd.aa, c.sd.bb, c.sd.ab, dp(P::vo, 0),
                               dp(P::vo, 1), pp(C::vooo, S::aa), pp(C::vooo, S::bb),
                               pp(C::vooo, S::ab), pp(C::vooo, S::ba), pp(C::vvvo, S::aa),
                               pp(C::vvvo, S::bb), pp(C::vvvo, S::ab), pp(C::vvvo, S::ba), d.oa,
                               d.ob, d.va, d.vb);
    ucc_densities_from_t2(c.sd.aa, c.sd.bb, c.sd.ab, c.sd.aa, c.sd.bb, c.sd.ab, dp(P::oo, 0),
                          dp(P::oo, 1), dp(P::vv, 0), dp(P::vv, 1), pp(C::oooo, S::aa),
                          pp(C::oooo, S::bb), pp(C::oooo, S::ab), pp(C::vovo, S::aa),
                          pp(C::vovo, S::bb), pp(C::vovo, S::ab), pp(C::vovo, S::ba),
                          pp(C::vvoo, S::ab), pp(C::vvvv, S::aa), pp(C::vvvv, S::bb),
                          pp(C::vvvv, S::ab), d.oa, d.ob, d.va, d.vb);
    // Written in the family's order of the density list.
    for (const auto& row : D)
      for (const Block& k : row) rec_write_as(k.name, k.p, k.n);
    constexpr C order[] = {C::oooo, C::vooo, C::vvoo, C::vovo, C::vvvo, C::vvvv};
    constexpr S spins[] = {S::aa, S::bb, S::ab, S::ba};
    for (C k : order)
      for (S sp : spins) {
        const Block& blk = Pb[int(k)][int(sp)];
        if (blk.p) rec_write_as(blk.name, blk.p, blk.n);
      }
  }
  return energies[s];
}

} // namespace talvero
