#include "correlation/unrestricted/ucc_cisd.hpp"

#include "correlation/excited/ci_state_subspace.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using C = ucc_class;
using S = ucc_spin;
using P = ucc_pair;

[[noreturn]] void stop_states_cisd(const char* method, const char* why) {
  std::printf("\n %s: %s; change the `state` key of $control (selected state, number of"
              " states)\n",
              method, why);
  std::fflush(stdout);
  run_abort();
}

i64 eigen_doubles_cisd(i64 n) { return n * (n + 1) / 2 + n * n + n; }

i64 cisd_length(const ucc_dims& d) { return 1 + ucc_sd_sizes_of(d).total(); }


// sigma = (H - Eref) c over the reference, singles and doubles.
void cisd_product(const ucc_blocks& b, const ucc_sd_sizes& n, double* sigma, const double* c) {
  const ucc_dims& d = b.d;
  const ucc_sd x = ucc_sd_at(const_cast<double*>(c) + 1, n);
  const ucc_sd g = ucc_sd_at(sigma + 1, n);
  const double *Fooa = b.f(P::oo, 0), *Foob = b.f(P::oo, 1), *Fvoa = b.f(P::vo, 0),
               *Fvob = b.f(P::vo, 1), *Fvva = b.f(P::vv, 0), *Fvvb = b.f(P::vv, 1);
  const double *Vaa = b.r(C::vvoo, S::aa), *Vbb = b.r(C::vvoo, S::bb),
               *Vab = b.r(C::vvoo, S::ab);
  sigma[0] += vec_dot(Fvoa, x.a, n.a) + vec_dot(Fvob, x.b, n.b) +
              0.25 * vec_dot(Vaa, x.aa, n.aa) + 0.25 * vec_dot(Vbb, x.bb, n.bb) +
              vec_dot(Vab, x.ab, n.ab);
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

ucc_ci_density_store::ucc_ci_density_store(const ucc_dims& d)
    : d_(d), mem_(ucc_ci_density_doubles(d)) {
  const ucc_record_set& r = ucc_records();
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

void ucc_add_cisd_densities(const ucc_ci_densities& D, const ucc_dims& d, const double* c) {
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const ucc_sd x = ucc_sd_at(const_cast<double*>(c) + 1, n);
  auto p = [&](C k, S s) { return D.P[int(k)][int(s)]; };
  const int oo = int(P::oo), vo = int(P::vo), vv = int(P::vv);
  vec_axpy(D.D[vo][0], x.a, n.a, 2.0 * c[0]);
  vec_axpy(D.D[vo][1], x.b, n.b, 2.0 * c[0]);
  vec_axpy(p(C::vvoo, S::aa), x.aa, n.aa, 0.5 * c[0]);
  vec_axpy(p(C::vvoo, S::bb), x.bb, n.bb, 0.5 * c[0]);
  vec_axpy(p(C::vvoo, S::ab), x.ab, n.ab, 0.5 * c[0]);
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


double ucc_excitation_pair_energy(const ucc_blocks& b, int sa, int a, int si, int i) {
  const ucc_dims& d = b.d;
  const int o[2] = {d.oa, d.ob}, v[2] = {d.va, d.vb};
  const S k = sa == si ? (sa == 0 ? S::aa : S::bb) : (sa == 0 ? S::ab : S::ba);
  // <ai||ai> at (a, i, a, i) of the vovo block of these spins.
  return b.r(C::vovo, k)[a + i64(v[sa]) * (i + i64(o[si]) * (a + i64(v[sa]) * i))];
}

std::vector<ucc_double_start> ucc_double_starts(const ucc_blocks& b, int N) {
  const ucc_dims& d = b.d;
  corr_ci_lowest<ucc_double_start> lowest;
  const int o[2] = {d.oa, d.ob}, v[2] = {d.va, d.vb};
  auto fo = [&](int s, int i) { return b.f(P::oo, s)[i + i64(o[s]) * i]; };
  auto fv = [&](int s, int a) { return b.f(P::vv, s)[a + i64(v[s]) * a]; };
  // <pq||pq> of a block at (p, q, p, q).
  auto pair = [](const double* R, i64 d1, i64 d2, int p, int q) {
    return R[p + d1 * (q + d2 * (p + d1 * q))];
  };
  auto lost = [&](int sa, int a, int si, int i) {
    return ucc_excitation_pair_energy(b, sa, a, si, i);
  };
  // (a, i) of spin sa and (b, j) of spin sb.
  auto offer = [&](int block, int sa, int a, int i, int sb, int bb, int j, const double* Rvv,
                   const double* Roo) {
    const double key = fv(sa, a) + fv(sb, bb) - fo(sa, i) - fo(sb, j);
    lowest.offer(key + pair(Rvv, v[sa], v[sb], a, bb) + pair(Roo, o[sa], o[sb], i, j) -
                     lost(sa, a, sa, i) - lost(sa, a, sb, j) - lost(sb, bb, sa, i) -
                     lost(sb, bb, sb, j),
                 key, {block, a, bb, i, j, 0.0});
  };
  const S same[2] = {S::aa, S::bb};
  for (int sp = 0; sp < 2; ++sp)
    for (int j = 0; j < o[sp]; ++j)
      for (int i = 0; i < j; ++i)
        for (int bb = 0; bb < v[sp]; ++bb)
          for (int a = 0; a < bb; ++a) {
            offer(sp, sp, a, i, sp, bb, j, b.r(C::vvvv, same[sp]), b.r(C::oooo, same[sp]));
            // The determinant with both electrons of the other spin in a and
            // b: all four open shells parallel, the high-spin state of these
            // orbitals (a quintet of a closed shell), below this block's
            // determinants; it stands for them among the candidates.
            const int so = 1 - sp;
            if (a >= v[so] || bb >= v[so]) continue;
            const double key = fv(so, a) + fv(so, bb) - fo(sp, i) - fo(sp, j);
            lowest.offer(key + pair(b.r(C::vvvv, same[so]), v[so], v[so], a, bb) +
                             pair(b.r(C::oooo, same[sp]), o[sp], o[sp], i, j) -
                             lost(so, a, sp, i) - lost(so, a, sp, j) - lost(so, bb, sp, i) -
                             lost(so, bb, sp, j),
                         key, {sp, a, bb, i, j, 0.0});
          }
  for (int j = 0; j < d.ob; ++j)
    for (int i = 0; i < d.oa; ++i)
      for (int bb = 0; bb < d.vb; ++bb)
        for (int a = 0; a < d.va; ++a)
          offer(2, 0, a, i, 1, bb, j, b.r(C::vvvv, S::ab), b.r(C::oooo, S::ab));
  return lowest.starts(N);
}

int ucc_cis_start_vectors(const ucc_blocks& b, int N, std::int64_t L, corr_ci_subspace& sub) {
  const ucc_dims& d = b.d;
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const i64 N1 = n.singles();
  MemDoubles H(N1 * (N1 + 1) / 2), V(N1 * N1), e(N1);
  ucc_cis_matrix_packed(H.data(), b.f(P::oo, 0), b.f(P::oo, 1), b.f(P::vv, 0), b.f(P::vv, 1),
                        b.r(C::vovo, S::aa), b.r(C::vovo, S::bb), b.r(C::vvoo, S::ab), d.oa,
                        d.ob, d.va, d.vb);
  eig_sym(H.data(), V.data(), e.data(), int(N1));
  std::printf(" E:\n");
  out_print_matrix(e.data(), N - 1, 1, 0);
  std::fflush(stdout);
  // The roots tracked: the reference (with its first-order doubles) and the
  // CIS states of corr_ci_tracked_roots. The starts: those, and the double
  // excitations of
  // the lowest determinant energies (corr_ci_lowest), over which the first
  // iteration diagonalises the operator. The doubles reach the spins that
  // no single excitation does: the quintets of a closed shell (the second
  // CISD state of water with both O-H bonds at twice their length) lie
  // above many CIS states at first.
  const int cis = corr_ci_tracked_roots(e.data(), int(N1), N - 1);
  const std::vector<ucc_double_start> doubles = ucc_double_starts(b, N);
  const int count = 1 + cis + int(doubles.size());
  sub.open(N, 1 + cis + corr_ci_block_roots(int(doubles.size()), N), count);
  auto make = [&](int k, double* y) {
    vec_fill(y, L, 0.0);
    const ucc_sd t = ucc_sd_at(y + 1, n);
    if (k == 0) {
      // The reference with its first-order doubles: the ground state's
      // first Ritz value then lies near its energy, not at the reference's
      // above the excited states (F2 at 1.5 times its bond, where ten
      // states lie between the two and the ground state was not followed).
      y[0] = 1.0;
      ucc_t2_update_denominators(t.aa, t.bb, t.ab, b.r(C::vvoo, S::aa), b.r(C::vvoo, S::bb),
                                 b.r(C::vvoo, S::ab), 0.0, b.f(P::oo, 0), b.f(P::oo, 1),
                                 b.f(P::vv, 0), b.f(P::vv, 1), d.oa, d.ob, d.va, d.vb);
    } else if (k <= cis) {
      vec_copy(y + 1, V.data() + i64(k - 1) * N1, N1);
    } else {
      const ucc_double_start& u = doubles[std::size_t(k - 1 - cis)];
      if (u.block == 2) {
        t.ab[u.a + i64(d.va) * (u.b + i64(d.vb) * (u.i + i64(d.oa) * u.j))] = 1.0;
      } else {
        // Every order of both pairs, with its sign: unit norm in the metric.
        const i64 vv = u.block ? d.vb : d.va, oo = u.block ? d.ob : d.oa;
        double* X = u.block ? t.bb : t.aa;
        auto at = [&](int p, int q, int r, int w) { return p + vv * (q + vv * (r + oo * w)); };
        X[at(u.a, u.b, u.i, u.j)] = X[at(u.b, u.a, u.j, u.i)] = 1.0;
        X[at(u.b, u.a, u.i, u.j)] = X[at(u.a, u.b, u.j, u.i)] = -1.0;
      }
    }
  };
  // The metric of the reference, singles and doubles (the starts have no
  // further parts).
  return sub.write_starts(count, make, [n](const double* p, const double* q) {
    const ucc_sd a = ucc_sd_at(const_cast<double*>(p) + 1, n);
    const ucc_sd c = ucc_sd_at(const_cast<double*>(q) + 1, n);
    return p[0] * q[0] + ucc_dot_singles(a, c, n) + ucc_dot_doubles(a, c, n);
  });
}

corr_ci_settings ucc_ci_settings(const char* method, bool follow_reference) {
  return {.name = method, .iterations = kUccCiIterations, .threshold = 1e-12, .drop = 1e-13,
          .follow_first_start = follow_reference};
}

void ucc_require_converged(const corr_ci_result& r, const char* method) {
  if (r.converged) return;
  if (r.stalled)
    std::printf("\n %s: no correction is left outside the subspace\n", method);
  const std::string what = std::string(method) + " states";
  run_stop_not_converged(what.c_str(), r.iterations, "iterations", "a fixed limit of the U_ family",
                         std::sqrt(r.largest));
}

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
  return ucc_blocks_doubles(d) + ucc_ci_density_doubles(d) +
         std::max(eigen_doubles_cisd(N1) + 2 * L,
                  corr_ci_subspace_work_doubles(L, corr_ci_tracked_most(int(N1) + 1, N),
                                               corr_ci_starts_most(N))) +
         64;
}

std::int64_t ucc_cisd_record_doubles(const ucc_dims& d, int N) {
  return 6 * i64(N) * cisd_length(d);
}

std::vector<ucc_ci_state> ucc_cisd_solve(const ucc_blocks& b, int N, int s, double* energy,
                                         const ucc_ci_densities* dens) {
  const ucc_dims& d = b.d;
  ucc_check_cisd_states(d, N, s);
  const ucc_sd_sizes n = ucc_sd_sizes_of(d);
  const i64 L = 1 + n.total();
  std::printf("\n CISD:\n");
  std::fflush(stdout);
  corr_ci_subspace sub("U_CISD", L);
  ucc_cis_start_vectors(b, N, L, sub);
  corr_ci_space m;
  m.length = L;
  m.dot = [n](const double* x, const double* y) {
    const ucc_sd a = ucc_sd_at(const_cast<double*>(x) + 1, n);
    const ucc_sd c = ucc_sd_at(const_cast<double*>(y) + 1, n);
    return x[0] * y[0] + ucc_dot_singles(a, c, n) + ucc_dot_doubles(a, c, n);
  };
  m.product = [&b, n](double* sigma, const double* c) { cisd_product(b, n, sigma, c); };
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
  // The same-spin doubles hold every order of their pairs; only the
  // antisymmetric part is a configuration. Rounding seeds the rest, where
  // the product has eigenvalues of its own below the states, so it is kept
  // out of the corrections.
  m.project = [&b, n](double* dv) {
    const ucc_sd x = ucc_sd_at(dv + 1, n);
    ucc_project_doubles(x.aa, x.bb, b.d.oa, b.d.ob, b.d.va, b.d.vb);
  };
  const corr_ci_result res = sub.solve(m, ucc_ci_settings("CISD", true), s, energy);
  ucc_require_converged(res, "CISD");
  const std::vector<double>& E = res.energies;
  std::vector<ucc_ci_state> states(static_cast<std::size_t>(N));
  MemDoubles c(L);
  for (int j = 0; j < N; ++j) {
    sub.read_trial(j, c.data());
    const ucc_sd x = ucc_sd_at(c.data() + 1, n);
    ucc_ci_state& st = states[std::size_t(j)];
    st.E = E[std::size_t(j)];
    st.T0 = std::fabs(c[0]);
    st.T1 = std::sqrt(ucc_dot_singles(x, x, n));
    st.T2 = std::sqrt(ucc_dot_doubles(x, x, n));
    std::printf(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf\n", j, st.E, st.T0,
                st.T1, st.T2);
    std::fflush(stdout);
    if (j == s && dens) ucc_add_cisd_densities(*dens, d, c.data());
  }
  return states;
}

double ucc_cisd(const ucc_dims& d, int N, int s) {
  ucc_check_cisd_states(d, N, s);
  const ucc_loaded_blocks blocks(d);
  const ucc_ci_density_store dens(d);
  double energy = 0.0;
  ucc_cisd_solve(blocks.blocks(), N, s, &energy, &dens.densities());
  dens.write();
  return energy;
}

} // namespace talvero
