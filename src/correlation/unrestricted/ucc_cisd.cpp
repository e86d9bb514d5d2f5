/*
 * Solves for the lowest CISD states by subspace iteration and accumulates the density matrices of
 * a selected state. The solver starts from the reference and the CIS eigenvectors, then hands the
 * subspace object three callbacks: the Hamiltonian product, the weighted dot product and the
 * diagonal preconditioner. Vectors share one layout, the reference coefficient followed by the
 * singles and doubles, and the views over them begin at element 1. The handler checks the request,
 * loads the blocks, allocates cleared density arrays, solves, and only then writes the densities
 * to their records.
 */
#include "correlation/unrestricted/ucc_cisd.hpp"

#include "correlation/unrestricted/ucc_kernels.hpp"
#include "correlation/unrestricted/ucc_subspace.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;
using C = ucc_class;
using S = ucc_spin;
using P = ucc_pair;

// The method name is a parameter because the ionised-state check stops through this routine as
// well.
[[noreturn]] void stop_states_cisd(const char* method, const char* why) {
  std::printf("\n %s: %s; change the `state` key of $control (selected state, number of"
              " states)\n",
              method, why);
  std::fflush(stdout);
  run_abort();
}

i64 eigen_doubles_cisd(i64 n) { return n * (n + 1) / 2 + n * n + n; }

i64 cisd_length(const ucc_dims& d) { return 1 + ucc_sd_sizes_of(d).total(); }

i64 subspace_doubles(int N) {
  const i64 M = ucc_subspace_per_state * i64(N);
  return M * (M + 1) + M * M + M + N + 64;
}


// sigma = (H - Eref) c over the reference, singles and doubles.
void cisd_product(const ucc_blocks& b, const ucc_sd_sizes& n, double* sigma, const double* c) {
  const ucc_dims& d = b.d;
  // The set type holds plain double pointers, so the cast is needed to view c; x is only read
  // here.
  const ucc_sd x = ucc_sd_at(const_cast<double*>(c) + 1, n);
  const ucc_sd g = ucc_sd_at(sigma + 1, n);
  const double *Fooa = b.f(P::oo, 0), *Foob = b.f(P::oo, 1), *Fvoa = b.f(P::vo, 0),
               *Fvob = b.f(P::vo, 1), *Fvva = b.f(P::vv, 0), *Fvvb = b.f(P::vv, 1);
  const double *Vaa = b.r(C::vvoo, S::aa), *Vbb = b.r(C::vvoo, S::bb),
               *Vab = b.r(C::vvoo, S::ab);
  // Each contribution is added, so sigma equals the product only if it was zero on entry. The 0.25
  // offsets the fourfold storage of same-spin doubles: four copies of 0.1 * 0.2 give 0.08, which
  // counts as 0.02.
  sigma[0] += vec_dot(Fvoa, x.a, n.a) + vec_dot(Fvob, x.b, n.b) +
              0.25 * vec_dot(Vaa, x.aa, n.aa) + 0.25 * vec_dot(Vbb, x.bb, n.bb) +
              vec_dot(Vab, x.ab, n.ab);
  // The column belonging to this row: c[0] feeds the singles through Fvo and, further down, the
  // doubles through the integrals, which keeps the matrix symmetric.
  vec_axpy(g.a, Fvoa, n.a, c[0]);
  vec_axpy(g.b, Fvob, n.b, c[0]);
  ucc_t1_residual_t1_linear(g.a, g.b, x.a, x.b, Fooa, Foob, Fvva, Fvvb, b.r(C::vovo, S::aa),
                            b.r(C::vovo, S::bb), Vab, d.oa, d.ob, d.va, d.vb);
  ucc_t1_residual_from_t2(g.a, g.b, x.aa, x.bb, x.ab, Fvoa, Fvob, b.r(C::vooo, S::aa),
                          b.r(C::vooo, S::bb), b.r(C::vooo, S::ab), b.r(C::vooo, S::ba),
                          b.r(C::vvvo, S::aa), b.r(C::vvvo, S::bb), b.r(C::vvvo, S::ab),
                          b.r(C::vvvo, S::ba), d.oa, d.ob, d.va, d.vb);
  vec_axpy(g.aa, Vaa, n.aa, c[0]);
  vec_axpy(g.bb, Vbb, n.bb, c[0]);
  vec_axpy(g.ab, Vab, n.ab, c[0]);
  ucc_t2_residual_from_t1(g.aa, g.bb, g.ab, x.a, x.b, Fvoa, Fvob, b.r(C::vooo, S::aa),
                          b.r(C::vooo, S::bb), b.r(C::vooo, S::ab), b.r(C::vooo, S::ba),
                          b.r(C::vvvo, S::aa), b.r(C::vvvo, S::bb), b.r(C::vvvo, S::ab),
                          b.r(C::vvvo, S::ba), d.oa, d.ob, d.va, d.vb);
  ucc_t2_residual_t2_linear(g.aa, g.bb, g.ab, x.aa, x.bb, x.ab, Fooa, Foob, Fvva, Fvvb,
                            b.r(C::oooo, S::aa), b.r(C::oooo, S::bb), b.r(C::oooo, S::ab),
                            b.r(C::vovo, S::aa), b.r(C::vovo, S::bb), b.r(C::vovo, S::ab),
                            b.r(C::vovo, S::ba), Vab, b.r(C::vvvv, S::aa), b.r(C::vvvv, S::bb),
                            b.r(C::vvvv, S::ab), d.oa, d.ob, d.va, d.vb);
}

} // namespace

// Counts the pair densities in full, but a two-particle block only when the record set names a
// record for it. The constructor walks the same loops under the same test, so the two must be
// changed together.
std::int64_t ucc_ci_density_doubles(const ucc_dims& d) {
  const ucc_record_set& r = ucc_records();
  i64 n = 0;
  for (int k = 0; k < 3; ++k)
    for (int sp = 0; sp < 2; ++sp) n += ucc_pair_elements(d, P(k), sp);
  for (int c = 0; c < kUccClasses; ++c)
    for (int sp = 0; sp < kUccSpins; ++sp)
      if (r.P[c][sp].text) n += ucc_block_elements(d, C(c), S(sp));
  return n;
}

// Cuts one allocation into the density arrays. A block without a record gets no pointer and takes
// no space.
ucc_ci_density_store::ucc_ci_density_store(const ucc_dims& d)
    : d_(d), mem_(ucc_ci_density_doubles(d)) {
  const ucc_record_set& r = ucc_records();
  // The density routines add to what they find, so the arrays have to start from zero.
  vec_fill(mem_.data(), ucc_ci_density_doubles(d), 0.0);
  double* p = mem_.data();
  for (int k = 0; k < 3; ++k)
    for (int sp = 0; sp < 2; ++sp) {
      dens_.D[k][sp] = p;
      p += ucc_pair_elements(d, P(k), sp);
    }
  for (int c = 0; c < kUccClasses; ++c)
    for (int sp = 0; sp < kUccSpins; ++sp)
      if (r.P[c][sp].text) {
        dens_.P[c][sp] = p;
        p += ucc_block_elements(d, C(c), S(sp));
      }
}

// Two-particle blocks are selected by their pointer here, which the constructor sets exactly for
// those with a named record; the lengths are the ones used to lay them out.
void ucc_ci_density_store::write() const {
  const ucc_record_set& r = ucc_records();
  for (int k = 0; k < 3; ++k)
    for (int sp = 0; sp < 2; ++sp)
      rec_write_as(r.D[k][sp], dens_.D[k][sp], ucc_pair_elements(d_, P(k), sp));
  for (int c = 0; c < kUccClasses; ++c)
    for (int sp = 0; sp < kUccSpins; ++sp)
      if (dens_.P[c][sp])
        rec_write_as(r.P[c][sp], dens_.P[c][sp], ucc_block_elements(d_, C(c), S(sp)));
}

// Adds the contributions of one vector c, ordered as reference with reference, singles and
// doubles, then singles with singles, singles with doubles, and doubles with doubles. The
// reference alone contributes nothing to these arrays. Since everything accumulates, a second call
// would sum the densities of two vectors.
void ucc_add_cisd_densities(const ucc_ci_densities& D, const ucc_dims& d, const double* c) {
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const ucc_sd x = ucc_sd_at(const_cast<double*>(c) + 1, n);
  auto p = [&](C k, S s) { return D.P[int(k)][int(s)]; };
  const int oo = int(P::oo), vo = int(P::vo), vv = int(P::vv);
  // The product with the reference counts in both orders: c[0] = 0.9 and an amplitude of 0.1 add 2
  // * 0.9 * 0.1 = 0.18.
  vec_axpy(D.D[vo][0], x.a, n.a, 2.0 * c[0]);
  vec_axpy(D.D[vo][1], x.b, n.b, 2.0 * c[0]);
  // With the same numbers a doubles amplitude of 0.1 adds 0.5 * 0.9 * 0.1 = 0.045; the factor is
  // the same for all three spin blocks.
  vec_axpy(p(C::vvoo, S::aa), x.aa, n.aa, 0.5 * c[0]);
  vec_axpy(p(C::vvoo, S::bb), x.bb, n.bb, 0.5 * c[0]);
  vec_axpy(p(C::vvoo, S::ab), x.ab, n.ab, 0.5 * c[0]);
  // The same vector stands on both sides, hence the repeated arguments here and in the
  // doubles-doubles call.
  ucc_densities_from_t1_t1(x.a, x.b, x.a, x.b, D.D[oo][0], D.D[oo][1], D.D[vv][0], D.D[vv][1],
                           p(C::vovo, S::aa), p(C::vovo, S::bb), p(C::vvoo, S::ab), d.oa, d.ob,
                           d.va, d.vb);
  // The singles-doubles cross terms enter twice, as the reference-singles
  // ones do.
  for (int twice = 0; twice < 2; ++twice)
    ucc_densities_from_t1_t2(x.a, x.b, x.aa, x.bb, x.ab, D.D[vo][0], D.D[vo][1],
                             p(C::vooo, S::aa), p(C::vooo, S::bb), p(C::vooo, S::ab),
                             p(C::vooo, S::ba), p(C::vvvo, S::aa), p(C::vvvo, S::bb),
                             p(C::vvvo, S::ab), p(C::vvvo, S::ba), d.oa, d.ob, d.va, d.vb);
  ucc_densities_from_t2(x.aa, x.bb, x.ab, x.aa, x.bb, x.ab, D.D[oo][0], D.D[oo][1], D.D[vv][0],
                        D.D[vv][1], p(C::oooo, S::aa), p(C::oooo, S::bb), p(C::oooo, S::ab),
                        p(C::vovo, S::aa), p(C::vovo, S::bb), p(C::vovo, S::ab),
                        p(C::vovo, S::ba), p(C::vvoo, S::ab), p(C::vvvv, S::aa),
                        p(C::vvvv, S::bb), p(C::vvvv, S::ab), d.oa, d.ob, d.va, d.vb);
}


// The CIS problem: prints its N - 1 lowest energies and writes the start
// vectors of L doubles (the reference, then the CIS eigenvectors as singles,
// every further element zero).
void ucc_cis_start_vectors(const ucc_blocks& b, int N, std::int64_t L, ucc_subspace& sub) {
  // N - 1 must not exceed the number of singles, since that many eigenvectors are read from V;
  // ucc_check_cisd_states ensures it. L may be longer than the reference and singles together, and
  // the rest stays zero.
  const ucc_dims& d = b.d;
  const i64 N1 = ucc_sd_sizes_of(d).singles();
  MemDoubles H(N1 * (N1 + 1) / 2), V(N1 * N1), e(N1), x(L);
  ucc_cis_matrix_packed(H.data(), b.f(P::oo, 0), b.f(P::oo, 1), b.f(P::vv, 0), b.f(P::vv, 1),
                        b.r(C::vovo, S::aa), b.r(C::vovo, S::bb), b.r(C::vvoo, S::ab), d.oa,
                        d.ob, d.va, d.vb);
  eig_sym(H.data(), V.data(), e.data(), int(N1));
  std::printf(" E:\n");
  out_print_matrix(e.data(), N - 1, 1, 0);
  std::fflush(stdout);
  vec_fill(x.data(), L, 0.0);
  // The unit reference coefficient makes trial 0 the bare reference; it is reset afterwards so
  // that the CIS vectors are orthogonal to it.
  x[0] = 1.0;
  sub.write_trial(0, x.data());
  x[0] = 0.0;
  for (int k = 1; k < N; ++k) {
    // Each copy replaces all N1 singles, so nothing of the previous state remains in x.
    vec_copy(x.data() + 1, V.data() + (k - 1) * N1, N1);
    sub.write_trial(k, x.data());
  }
}


// The start space is the reference plus the singles, so 8 singles allow N = 1 to 9. The selected
// state must be one of those solved for: with N = 3, s may be 0, 1 or 2.
void ucc_check_cisd_states(const ucc_dims& d, int N, int s, const char* method) {
  const i64 N1 = ucc_sd_sizes_of(d).singles();
  char why[200];
  if (N < 1 || N - 1 > N1) {
    std::snprintf(why, sizeof why,
                  "%d states asked for, but the reference and its %lld single excitations"
                  " start at most %lld",
                  N, static_cast<long long>(N1), static_cast<long long>(N1 + 1));
    stop_states_cisd(method, why);
  }
  if (s < 0 || s >= N) {
    std::snprintf(why, sizeof why, "selected state %d is not among the %d states (0 the lowest)",
                  s, N);
    stop_states_cisd(method, why);
  }
}

// Ionised states start from occupied spin orbitals and have no reference vector among them, so the
// limit is oa + ob itself, not one more: 5 alpha and 4 beta electrons allow up to 9 states.
void ucc_check_cisdi_states(const ucc_dims& d, int N, int s) {
  const int nh = d.oa + d.ob;
  char why[200];
  if (N < 1 || N > nh) {
    std::snprintf(why, sizeof why,
                  "%d ionised states asked for, but there are only %d occupied spin orbitals"
                  " to start them",
                  N, nh);
    stop_states_cisd("U_CISDI", why);
  }
  if (s < 0 || s >= N) {
    std::snprintf(why, sizeof why, "selected state %d is not among the %d states (0 the lowest)",
                  s, N);
    stop_states_cisd("U_CISDI", why);
  }
}

std::int64_t ucc_cisd_work_doubles(const ucc_dims& d, int N) {
  const i64 L = cisd_length(d), N1 = ucc_sd_sizes_of(d).singles();
  // The CIS start and the iteration do not need their large arrays at the same time, as the start
  // arrays are released when ucc_cis_start_vectors returns. The larger of the two stages is
  // therefore enough, on top of the blocks and densities held throughout.
  return ucc_blocks_doubles(d) + ucc_ci_density_doubles(d) +
         std::max(eigen_doubles_cisd(N1) + L, subspace_doubles(N) + 3 * L) + 64;
}

std::int64_t ucc_cisd_record_doubles(const ucc_dims& d, int N) {
  return 2 * (ucc_subspace_per_state + 1) * i64(N) * cisd_length(d);
}

// Repeats the state check because it can be called with blocks loaded elsewhere. With dens null no
// densities are formed; otherwise those of state s are added to the arrays, which the caller must
// have cleared. The returned states are indexed from 0, in the order of the trial vectors.
std::vector<ucc_ci_state> ucc_cisd_solve(const ucc_blocks& b, int N, int s, double* energy,
                                         const ucc_ci_densities* dens) {
  const ucc_dims& d = b.d;
  ucc_check_cisd_states(d, N, s);
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const i64 L = 1 + n.total();
  std::printf("\n CISD:\n");
  std::fflush(stdout);
  ucc_subspace sub(L, N);
  ucc_cis_start_vectors(b, N, L, sub);
  ucc_subspace_method m;
  m.L = L;
  // The reference elements are multiplied separately because the two views begin behind them. The
  // doubles need their spin weights, so a plain dot product over L elements would give a wrong
  // norm.
  m.dot = [n](const double* x, const double* y) {
    const ucc_sd a = ucc_sd_at(const_cast<double*>(x) + 1, n);
    const ucc_sd c = ucc_sd_at(const_cast<double*>(y) + 1, n);
    return x[0] * y[0] + ucc_dot_singles(a, c, n) + ucc_dot_doubles(a, c, n);
  };
  // b is captured by reference and has to live until the solver returns, while the sizes are
  // copied.
  m.product = [&b, n](double* sigma, const double* c) { cisd_product(b, n, sigma, c); };
  // Turns the residual r into a step by dividing by orbital-energy differences, with no shift for
  // the state's energy. The views start at dv + 1, so the reference element dv[0] keeps the value
  // it had on entry.
  m.precondition = [&b, n](double* dv, const double* r) {
    const ucc_dims& dd = b.d;
    const ucc_sd x = ucc_sd_at(dv + 1, n);
    const ucc_sd g = ucc_sd_at(const_cast<double*>(r) + 1, n);
    ucc_t1_update_denominators(x.a, x.b, g.a, g.b, b.f(P::oo, 0), b.f(P::oo, 1), 0.0,
                               b.f(P::vv, 0), b.f(P::vv, 1), dd.oa, dd.ob, dd.va, dd.vb);
    ucc_t2_update_denominators(x.aa, x.bb, x.ab, g.aa, g.bb, g.ab, 0.0, b.f(P::oo, 0),
                               b.f(P::oo, 1), b.f(P::vv, 0), b.f(P::vv, 1), dd.oa, dd.ob, dd.va,
                               dd.vb);
  };
  const std::vector<double> E = sub.solve(m, s, energy);
  sub.report_convergence("CISD");
  std::vector<ucc_ci_state> states(static_cast<std::size_t>(N));
  MemDoubles c(L);
  for (int j = 0; j < N; ++j) {
    // After the solve, trial j is read back as the vector of state j.
    sub.read_trial(j, c.data());
    const ucc_sd x = ucc_sd_at(c.data() + 1, n);
    ucc_ci_state& st = states[std::size_t(j)];
    st.E = E[std::size_t(j)];
    // The sign of an eigenvector is arbitrary, so only the size is kept. For a vector of unit norm
    // under m.dot the three squares add up to one: T0 = 0.96 and T1 = 0 go with T2 = 0.28.
    st.T0 = std::fabs(c[0]);
    st.T1 = std::sqrt(ucc_dot_singles(x, x, n));
    st.T2 = std::sqrt(ucc_dot_doubles(x, x, n));
    std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf\n", j, st.E, st.T0,
                st.T1, st.T2);
    std::fflush(stdout);
    // Done inside the loop because c holds the vector of state s only until the next read.
    if (j == s && dens) ucc_add_cisd_densities(*dens, d, c.data());
  }
  return states;
}

double ucc_cisd(const ucc_dims& d, int N, int s) {
  // Checked here too, so that a bad request stops before the blocks are loaded and the density
  // arrays allocated.
  ucc_check_cisd_states(d, N, s);
  const ucc_loaded_blocks blocks(d);
  const ucc_ci_density_store dens(d);
  double energy = 0.0;
  // The densities object is const, but its pointers lead to writable arrays, which the solver
  // fills before they are written out below.
  ucc_cisd_solve(blocks.blocks(), N, s, &energy, &dens.densities());
  dens.write();
  return energy;
}

} // namespace talvero
