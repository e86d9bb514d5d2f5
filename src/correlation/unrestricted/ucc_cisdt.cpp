/*
 * Finds the lowest CISDT states by handing the block subspace solver a metric, a product of H -
 * Eref with one vector, and a diagonal step, then reports each state and writes the densities of
 * one. A CI vector is one flat array that ucc_cisdt_at cuts into reference, singles, doubles and
 * triples, so the metric, the product and the preconditioner must share the layout of
 * ucc_cisdt_layout_of. The handler checks the state numbers, loads the blocks and calls the solve,
 * which seeds the subspace before iterating. The space counts repeat the sizes used there and must
 * change with them.
 */
#include "correlation/unrestricted/ucc_cisdt.hpp"

#include "correlation/unrestricted/ucc_cisd.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"
#include "correlation/unrestricted/ucc_subspace.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using C = ucc_class;
using S = ucc_spin;
using P = ucc_pair;

// a * b, stopping the run when it does not fit in 63 bits.
i64 checked_product(const char* what, i64 a, i64 b) {
  // Dividing the limit by a tests the product without forming it, and a > 0 keeps zero out of the
  // divisor. With a = 4 the largest b allowed is 2^61 - 1; b = 2^61 would give 2^63 and stops the
  // run.
  if (a < 0 || b < 0 || (a > 0 && b > std::numeric_limits<i64>::max() / a)) {
    std::printf("\n U_CISDT: %s cannot be held (%lld x %lld elements)\n", what,
                static_cast<long long>(a), static_cast<long long>(b));
    std::fflush(stdout);
    run_abort();
  }
  return a * b;
}

const double* F(const ucc_blocks& b, P k, int spin) { return b.f(k, spin); }
const double* R(const ucc_blocks& b, C c, S s) { return b.r(c, s); }

// d += the zeroth-order step of the residual r: each block divided by its
// orbital-energy denominators (d0 untouched).
void precondition(const ucc_blocks& b, const ucc_cisdt_layout& n, const double* r, double* d) {
  const ucc_dims& m = b.d;
  // The cast only serves ucc_cisdt_at, which takes a mutable pointer; r is the input and d the
  // vector being updated.
  const ucc_cisdt_vector R_ = ucc_cisdt_at(const_cast<double*>(r), n), D = ucc_cisdt_at(d, n);
  const double *Fooa = F(b, P::oo, 0), *Foob = F(b, P::oo, 1), *Fvva = F(b, P::vv, 0),
               *Fvvb = F(b, P::vv, 1);
  // The solver's callback passes no state energy, so the step depends only on r and the Fock
  // blocks and is the same for every root.
  ucc_t1_update_denominators(D.sd.a, D.sd.b, R_.sd.a, R_.sd.b, Fooa, Foob, 0.0, Fvva, Fvvb, m.oa,
                             m.ob, m.va, m.vb);
  ucc_t2_update_denominators(D.sd.aa, D.sd.bb, D.sd.ab, R_.sd.aa, R_.sd.bb, R_.sd.ab, 0.0, Fooa,
                             Foob, Fvva, Fvvb, m.oa, m.ob, m.va, m.vb);
  ucc_t3_update_denominators(D.aaa, D.bbb, D.aab, D.abb, R_.aaa, R_.bbb, 0.0, R_.aab, R_.abb,
                             Fooa, Foob, Fvva, Fvvb, m.oa, m.ob, m.va, m.vb);
}

} // namespace

// Counts full arrays, not distinct determinants: with oa = 2, ob = 1, va = 3 and vb = 4, aab has
// 3*3*4*2*2*1 = 144 elements.
ucc_cisdt_layout ucc_cisdt_layout_of(const ucc_dims& d) {
  ucc_cisdt_layout n;
  n.sd = ucc_sd_sizes_of(d);
  n.aaa = ucc_block_count("U_CISDT aaa triples", {d.va, d.va, d.va, d.oa, d.oa, d.oa}).n;
  n.bbb = ucc_block_count("U_CISDT bbb triples", {d.vb, d.vb, d.vb, d.ob, d.ob, d.ob}).n;
  n.aab = ucc_block_count("U_CISDT aab triples", {d.va, d.va, d.vb, d.oa, d.oa, d.ob}).n;
  n.abb = ucc_block_count("U_CISDT abb triples", {d.va, d.vb, d.vb, d.oa, d.ob, d.ob}).n;
  // Each block fits in 63 bits; so must their sum, the vector length.
  i64 total = 1;
  for (i64 x : {n.sd.total(), n.aaa, n.bbb, n.aab, n.abb}) {
    // Compares with the room still left, so the sum itself cannot overflow. The total starts at 1
    // for the reference coefficient.
    if (x > std::numeric_limits<i64>::max() - total) {
      std::printf("\n U_CISDT: the CI vector cannot be held (more than 2^63 elements)\n");
      std::fflush(stdout);
      run_abort();
    }
    total += x;
  }
  return n;
}

// Returns pointers into p, which the caller owns and must keep alive. Every block starts where the
// one before it ends: with 10 singles and doubles and 8 aaa elements, aaa starts at p + 11 and bbb
// at p + 19.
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

// The weights undo the repeats of antisymmetric full arrays: a same-spin double appears 2!*2! = 4
// times, an aaa triple 3!*3! = 36 times, an aab triple 4 times through its alpha pairs. An aa
// double of coefficient 0.5 fills four elements of +-0.5, so its plain dot is 1.0 and the weighted
// one 0.25. Vectors that are not antisymmetric get a wrong norm.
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

// Builds the product from the linear terms of the family's cluster residual kernels, with c in
// place of the amplitudes.
void ucc_cisdt_product(const ucc_blocks& b, const double* c_, double* sigma) {
  const ucc_dims& m = b.d;
  const ucc_cisdt_layout n = ucc_cisdt_layout_of(m);
  // Later calls add several contributions to the same blocks, so sigma must start at zero. It is
  // cleared before c is read, hence the two must not overlap.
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
  // The reference column, the transpose of the row above. It carries no 1/4 for the same-spin
  // doubles: each stored copy of an element gets the full value, and the metric takes out the
  // repeats.
  vec_axpy(g.sd.a, Fvoa, n.sd.a, c.c0[0]);
  vec_axpy(g.sd.b, Fvob, n.sd.b, c.c0[0]);
  // The singles-singles part. Only the same-spin vovo blocks go in; alpha and beta singles couple
  // through the mixed vvoo block.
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
  // The transpose of the doubles-to-singles call above, over the same Fock and integral blocks. A
  // change to one of the two needs the same change in the other, or the product no longer stands
  // for a symmetric H.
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
  // In the call above the vvoo integrals take the place of the doubles in a singles-doubles
  // product, which couples singles into triples; this call is the way back. The reference has no
  // such term, since a two-electron operator cannot link determinants that differ in three
  // orbitals.
  ucc_t1_residual_from_t3(g.sd.a, g.sd.b, c.aaa, c.bbb, c.aab, c.abb, r(C::vvoo, S::aa),
                          r(C::vvoo, S::bb), r(C::vvoo, S::ab), oa, ob, va, vb);
  ucc_t3_residual_from_t2(g.aaa, g.bbb, g.aab, g.abb, c.sd.aa, c.sd.bb, c.sd.ab, Fvoa, Fvob,
                          r(C::vooo, S::aa), r(C::vooo, S::bb), r(C::vooo, S::ab),
                          r(C::vooo, S::ba), r(C::vvvo, S::aa), r(C::vvvo, S::bb),
                          r(C::vvvo, S::ab), r(C::vvvo, S::ba), oa, ob, va, vb);
  // Transpose of the call above, so the two must keep the same integral blocks.
  ucc_t2_residual_from_t3(g.sd.aa, g.sd.bb, g.sd.ab, c.aaa, c.bbb, c.aab, c.abb, Fvoa, Fvob,
                          r(C::vooo, S::aa), r(C::vooo, S::bb), r(C::vooo, S::ab),
                          r(C::vooo, S::ba), r(C::vvvo, S::aa), r(C::vvvo, S::bb),
                          r(C::vvvo, S::ab), r(C::vvvo, S::ba), oa, ob, va, vb);
  // Timed apart because the vvvv contraction with the triples grows as o^3 v^5: doubling the
  // virtuals makes it about 32 times dearer.
  timer_op("U_CISDT triples-triples", '-');
  ucc_t3_residual_t3_linear(g.aaa, g.bbb, g.aab, g.abb, c.aaa, c.bbb, c.aab, c.abb, Fooa, Foob,
                            Fvva, Fvvb, r(C::oooo, S::aa), r(C::oooo, S::bb), r(C::oooo, S::ab),
                            r(C::vovo, S::aa), r(C::vovo, S::bb), r(C::vovo, S::ab),
                            r(C::vovo, S::ba), r(C::vvoo, S::ab), r(C::vvvv, S::aa),
                            r(C::vvvv, S::bb), r(C::vvvv, S::ab), oa, ob, va, vb);
  timer_op("U_CISDT triples-triples", '+');
}

void ucc_cisdt_solve(const ucc_blocks& b, int N, double* X, double* E) {
  const ucc_cisdt_layout n = ucc_cisdt_layout_of(b.d);
  const i64 L = n.length();
  std::printf("\n CISDT: NT1=%lld,NT2=%lld,NT3=%lld\n", static_cast<long long>(n.singles()),
              static_cast<long long>(n.doubles()), static_cast<long long>(n.triples()));
  std::fflush(stdout);
  // Runs after the banner, so the sizes are on record even when N is refused, and before the
  // subspace is created. State 0 is passed because no state is singled out here.
  ucc_check_cisd_states(b.d, N, 0, "U_CISDT");
  // Called only for its stop; the product itself is not needed.
  checked_product("the trial and product vectors", 2 * (ucc_subspace_per_state + 1) * i64(N), L);
  ucc_subspace sub(L, N);
  // Must come before the solve, which iterates from these vectors. They hold the reference,
  // singles and doubles only, so the triples enter through the products and residuals.
  ucc_cis_start_vectors(b, N, L, sub);
  ucc_subspace_method m;
  m.L = L;
  m.dot = [n](const double* x, const double* y) { return ucc_cisdt_dot(x, y, n); };
  // The solver names the output first and ucc_cisdt_product names it last, so the arguments change
  // places; the preconditioner below does the same.
  m.product = [&b](double* sigma, const double* c) {
    timer_op("U_CISDT product", '-');
    ucc_cisdt_product(b, c, sigma);
    timer_op("U_CISDT product", '+');
  };
  m.precondition = [&b, n](double* d, const double* r) { precondition(b, n, r, d); };
  double energy = 0.0;
  const std::vector<double> e = sub.solve(m, 0, &energy);
  sub.report_convergence("CISDT");
  for (int k = 0; k < N; ++k) {
    E[k] = e[std::size_t(k)];
    // State k fills X[k * L] to X[(k + 1) * L - 1]; L is 64-bit, so the offset is too.
    sub.read_trial(k, X + k * L);
  }
}

std::int64_t ucc_cisdt_work_doubles(const ucc_dims& d, int N) {
  const ucc_cisdt_layout n = ucc_cisdt_layout_of(d);
  // K counts at least one state, so N = 0 still gives a usable size.
  const i64 K = std::max(N, 1), L = n.length(), n1 = n.singles(), M = ucc_subspace_per_state * K;
  const i64 states = checked_product("the state vectors", K + 4, L);
  // A triangle, a square and a vector over the singles for the CIS start: 10 singles give 55 + 100
  // + 10 = 165. Taking the larger of solver and density space below works because the subspace
  // goes out of scope with ucc_cisdt_solve, before the handler makes its density store.
  const i64 cis = n1 * (n1 + 1) / 2 + n1 * n1 + n1;
  const i64 sub = M * (M + 1) + M * M + M + K;
  // Blocks and state vectors, then the larger of the solver's work (CIS
  // start or subspace arrays with their vectors) and the densities.
  return ucc_blocks_doubles(d) + states + K +
         std::max(cis + sub, ucc_ci_density_doubles(d)) + 512;
}

// Must match the count checked in ucc_cisdt_solve. With two vectors per state and N = 2 it is 2 *
// 3 * 2 = 12 vectors.
std::int64_t ucc_cisdt_record_doubles(const ucc_dims& d, int N) {
  return checked_product("the trial and product vectors",
                         2 * (ucc_subspace_per_state + 1) * i64(std::max(N, 1)),
                         ucc_cisdt_layout_of(d).length());
}

// The check comes before any loading and also bounds s, which indexes the energies at the end.
double ucc_cisdt(const ucc_dims& d, int N, int s) {
  ucc_check_cisd_states(d, N, s, "U_CISDT");
  const ucc_cisdt_layout n = ucc_cisdt_layout_of(d);
  const i64 L = n.length();
  const ucc_loaded_blocks loaded(d);
  MemDoubles states(checked_product("the state vectors", N, L));
  MemDoubles energies(N);
  ucc_cisdt_solve(loaded.blocks(), N, states.data(), energies.data());
  for (int j = 0; j < N; ++j) {
    const double* x = states.data() + j * L;
    const ucc_cisdt_vector c = ucc_cisdt_at(const_cast<double*>(x), n);
    // Uses the triples weights of ucc_cisdt_dot, so for a normalised state T3 squared is the
    // weight of the triples: T3 = 0.1 means 1 percent.
    const double t3 = std::sqrt(vec_dot(c.aaa, c.aaa, n.aaa) / 36.0 +
                                vec_dot(c.bbb, c.bbb, n.bbb) / 36.0 +
                                vec_dot(c.aab, c.aab, n.aab) / 4.0 +
                                vec_dot(c.abb, c.abb, n.abb) / 4.0);
    const double t2 = std::sqrt(ucc_dot_doubles(c.sd, c.sd, n.sd));
    const double t1 = std::sqrt(ucc_dot_singles(c.sd, c.sd, n.sd));
    // The overall sign of an eigenvector is arbitrary, so the reference coefficient is printed
    // without it.
    std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf, T3=%10.8lf\n", j,
                energies[j], std::fabs(c.c0[0]), t1, t2, t3);
    std::fflush(stdout);
    if (j != s) continue;
    // The densities of the reference, singles and doubles part of state s:
    // the triples take no part in them.
    const ucc_ci_density_store dens(d);
    // Takes x unchanged because a CISDT vector begins with the reference, singles and doubles in
    // the order of a CISD vector. The state was normalised with its triples, so this part alone
    // has a norm below one when they contribute.
    ucc_add_cisd_densities(dens.densities(), d, x);
    dens.write();
  }
  return energies[s];
}

} // namespace talvero
