// CISD(I): states of one electron fewer than the reference over the one-hole
// and two-hole-one-particle determinants, by the subspace solver.
#include "correlation/unrestricted/ucc_cisd.hpp"

#include "correlation/excited/ci_state_subspace.hpp"
#include "correlation/unrestricted/ucc_kernels.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;
using C = ucc_class;
using S = ucc_spin;
using P = ucc_pair;

// Block sizes of an ionised-state vector: X1a, X1b, X2aa, X2bb, X2ab, X2ba.
struct ip_sizes {
  i64 n[6];
  i64 total() const { return n[0] + n[1] + n[2] + n[3] + n[4] + n[5]; }
};
ip_sizes ip_sizes_of(const ucc_dims& d) {
  return {{d.oa, d.ob, ucc_block_count("alpha-alpha 2h1p", {d.va, d.oa, d.oa}).n,
           ucc_block_count("beta-beta 2h1p", {d.vb, d.ob, d.ob}).n,
           ucc_block_count("alpha-beta 2h1p", {d.va, d.oa, d.ob}).n,
           ucc_block_count("beta-alpha 2h1p", {d.vb, d.ob, d.oa}).n}};
}

struct ip_view {
  double* p[6];
};
ip_view ip_at_ip(const double* x, const ip_sizes& n) {
  ip_view v;
  double* q = const_cast<double*>(x);
  for (int k = 0; k < 6; ++k) {
    v.p[k] = q;
    q += n.n[k];
  }
  return v;
}

constexpr double kWeight[6] = {1.0, 1.0, 0.5, 0.5, 1.0, 1.0};

double ip_dot(const double* x, const double* y, const ip_sizes& n, int first, int last) {
  const ip_view a = ip_at_ip(x, n), b = ip_at_ip(y, n);
  double s = 0.0;
  for (int k = first; k < last; ++k) s += kWeight[k] * vec_dot(a.p[k], b.p[k], n.n[k]);
  return s;
}

// X(a, j, i) := (X(a, j, i) - X(a, i, j)) / 2 over a same-spin block.
void ip_antisymmetrise_holes(double* X, int v, int o) {
  for (int i = 0; i < o; ++i)
    for (int j = 0; j <= i; ++j)
      for (int a = 0; a < v; ++a) {
        double& p = X[a + i64(v) * (j + i64(o) * i)];
        double& q = X[a + i64(v) * (i + i64(o) * j)];
        const double h = 0.5 * (p - q);
        p = h;
        q = -h;
      }
}

void ip_product(const ucc_blocks& b, const ip_sizes& n, double* sigma, const double* x) {
  const ucc_dims& d = b.d;
  const ip_view X = ip_at_ip(x, n), G = ip_at_ip(sigma, n);
  const double *Fooa = b.f(P::oo, 0), *Foob = b.f(P::oo, 1), *Fvoa = b.f(P::vo, 0),
               *Fvob = b.f(P::vo, 1);
  ucc_ip_1h_residual_fock(G.p[0], G.p[1], X.p[0], X.p[1], Fooa, Foob, d.oa, d.ob);
  ucc_ip_1h_residual_from_2h1p(G.p[0], G.p[1], X.p[2], X.p[3], X.p[4], X.p[5], Fvoa, Fvob,
                               b.r(C::vooo, S::aa), b.r(C::vooo, S::bb), b.r(C::vooo, S::ab),
                               b.r(C::vooo, S::ba), d.oa, d.ob, d.va, d.vb);
  ucc_ip_2h1p_residual_from_1h(G.p[2], G.p[3], G.p[4], G.p[5], X.p[0], X.p[1], Fvoa, Fvob,
                               b.r(C::vooo, S::aa), b.r(C::vooo, S::bb), b.r(C::vooo, S::ab),
                               b.r(C::vooo, S::ba), d.oa, d.ob, d.va, d.vb);
  ucc_ip_2h1p_residual(G.p[2], G.p[3], G.p[4], G.p[5], X.p[2], X.p[3], X.p[4], X.p[5], Fooa,
                       Foob, b.f(P::vv, 0), b.f(P::vv, 1), b.r(C::oooo, S::aa),
                       b.r(C::oooo, S::bb), b.r(C::oooo, S::ab), b.r(C::vovo, S::aa),
                       b.r(C::vovo, S::bb), b.r(C::vovo, S::ab), b.r(C::vovo, S::ba),
                       b.r(C::vvoo, S::ab), d.oa, d.ob, d.va, d.vb);
}

} // namespace

std::vector<ucc_ip_start> ucc_ip_starts(const ucc_blocks& b, int N) {
  const ucc_dims& d = b.d;
  const int o[2] = {d.oa, d.ob}, v[2] = {d.va, d.vb};
  corr_ci_lowest<ucc_ip_start> lowest;
  auto fo = [&](int s, int i) { return b.f(P::oo, s)[i + i64(o[s]) * i]; };
  auto fv = [&](int s, int a) { return b.f(P::vv, s)[a + i64(v[s]) * a]; };
  // <ij||ij> of holes i (spin si) and j (spin sj).
  auto holes = [&](int si, int i, int sj, int j) {
    if (si == sj) {
      const double* R = b.r(C::oooo, si ? S::bb : S::aa);
      return R[i + i64(o[si]) * (j + i64(o[si]) * (i + i64(o[si]) * j))];
    }
    if (si == 1) std::swap(i, j);
    return b.r(C::oooo, S::ab)[i + i64(d.oa) * (j + i64(d.ob) * (i + i64(d.oa) * j))];
  };
  // Block: the spins of a, i and j.
  const int spins[6][3] = {{}, {}, {0, 0, 0}, {1, 1, 1}, {0, 0, 1}, {1, 1, 0}};
  for (int k = 2; k < 6; ++k) {
    const int sa = spins[k][0], si = spins[k][1], sj = spins[k][2];
    for (int j = 0; j < o[sj]; ++j)
      for (int i = 0; i < (k < 4 ? j : o[si]); ++i)
        for (int a = 0; a < v[sa]; ++a) {
          const double key = fv(sa, a) - fo(si, i) - fo(sj, j);
          lowest.offer(key + holes(si, i, sj, j) - ucc_excitation_pair_energy(b, sa, a, si, i) -
                           ucc_excitation_pair_energy(b, sa, a, sj, j),
                       key, {k, a, i, j, 0.0});
          // For same-spin holes, the determinant with the electron of the
          // other spin in a: its three open shells parallel, the high-spin
          // state of these orbitals (a quartet of a closed shell), below the
          // block's determinants; it stands for them among the candidates.
          const int so = 1 - sa;
          if (k >= 4 || a >= v[so]) continue;
          const double flipped = fv(so, a) - fo(si, i) - fo(sj, j);
          lowest.offer(flipped + holes(si, i, sj, j) -
                           ucc_excitation_pair_energy(b, so, a, si, i) -
                           ucc_excitation_pair_energy(b, so, a, sj, j),
                       flipped, {k, a, i, j, 0.0});
        }
  }
  return lowest.starts(N);
}

std::int64_t ucc_cisdi_work_doubles(const ucc_dims& d, int N) {
  const i64 L = ip_sizes_of(d).total(), nh = i64(d.oa) + d.ob;
  return ucc_blocks_doubles(d) +
         std::max(nh * (nh + 1) / 2 + nh * nh + nh + 2 * L,
                  corr_ci_subspace_work_doubles(L, corr_ci_tracked_most(int(nh), N),
                                               corr_ci_starts_most(N))) +
         64;
}

std::int64_t ucc_cisdi_record_doubles(const ucc_dims& d, int N) {
  return 6 * i64(N) * ip_sizes_of(d).total();
}

std::vector<ucc_ci_state> ucc_cisdi_solve(const ucc_blocks& b, int N, int s, double* energy) {
  const ucc_dims& d = b.d;
  ucc_check_cisdi_states(d, N, s);
  const ip_sizes n = ip_sizes_of(d);
  const i64 L = n.total(), nh = i64(d.oa) + d.ob;
  std::printf("\n CISD(I):\n");
  std::fflush(stdout);
  corr_ci_subspace sub("U_CISDI", L);
  {
    // The roots tracked: the eigenvectors of -Foo over the holes of both
    // spins, with the margin of corr_ci_tracked_roots. The starts: those,
    // and the two-hole-one-particle determinants of the lowest energies
    // (the satellites, and the spins that no one-hole start reaches, come
    // down among the asked states from them).
    MemDoubles H(nh * (nh + 1) / 2), V(nh * nh), e(nh);
    ucc_ip_1h_matrix_packed(H.data(), b.f(P::oo, 0), b.f(P::oo, 1), d.oa, d.ob);
    eig_sym(H.data(), V.data(), e.data(), int(nh));
    std::printf(" E:\n");
    out_print_matrix(e.data(), N, 1, 0);
    std::fflush(stdout);
    const int holes = corr_ci_tracked_roots(e.data(), int(nh), N);
    const std::vector<ucc_ip_start> satellites = ucc_ip_starts(b, N);
    const int count = holes + int(satellites.size());
    sub.open(N, holes + corr_ci_block_roots(int(satellites.size()), N), count);
    sub.write_starts(
        count,
        [&](int k, double* x) {
          vec_fill(x, L, 0.0);
          if (k < holes) {
            vec_copy(x, V.data() + k * nh, nh);
            return;
          }
          const ucc_ip_start& u = satellites[std::size_t(k - holes)];
          const ip_view X = ip_at_ip(x, n);
          const int va = u.block == 2 || u.block == 4 ? d.va : d.vb;
          const int oi = u.block == 2 || u.block == 4 ? d.oa : d.ob;
          X.p[u.block][u.a + i64(va) * (u.i + i64(oi) * u.j)] = 1.0;
          // The same-spin holes in both orders, with the sign: unit norm.
          if (u.block < 4) X.p[u.block][u.a + i64(va) * (u.j + i64(oi) * u.i)] = -1.0;
        },
        [n](const double* x, const double* y) { return ip_dot(x, y, n, 0, 6); });
  }
  corr_ci_space m;
  m.length = L;
  m.dot = [n](const double* x, const double* y) { return ip_dot(x, y, n, 0, 6); };
  m.product = [&b, n](double* sigma, const double* x) { ip_product(b, n, sigma, x); };
  m.precondition = [&b, n](double* dv, const double* r) {
    const ucc_dims& dd = b.d;
    const ip_view X = ip_at_ip(dv, n), R = ip_at_ip(r, n);
    ucc_ip_1h_update(X.p[0], X.p[1], R.p[0], R.p[1], b.f(P::oo, 0), b.f(P::oo, 1), 0.0, dd.oa,
                     dd.ob);
    ucc_ip_2h1p_update(X.p[2], X.p[3], X.p[4], X.p[5], R.p[2], R.p[3], 0.0, R.p[4], R.p[5],
                       b.f(P::oo, 0), b.f(P::oo, 1), b.f(P::vv, 0), b.f(P::vv, 1), dd.oa, dd.ob,
                       dd.va, dd.vb);
  };
  // The same-spin blocks hold both orders of the two holes; only their
  // antisymmetric part is a configuration. The rest (repeated holes
  // included) is kept out of the corrections: rounding seeds it, and the
  // product there has eigenvalues of its own, below the lowest ionised
  // state (for water in a minimal basis once the first states converge).
  m.project = [&b, n](double* dv) {
    const ip_view X = ip_at_ip(dv, n);
    ip_antisymmetrise_holes(X.p[2], b.d.va, b.d.oa);
    ip_antisymmetrise_holes(X.p[3], b.d.vb, b.d.ob);
  };
  const corr_ci_result res = sub.solve(m, ucc_ci_settings("CISD(I)", false), s, energy);
  ucc_require_converged(res, "CISD(I)");
  const std::vector<double>& E = res.energies;
  std::vector<ucc_ci_state> states(static_cast<std::size_t>(N));
  MemDoubles x(L);
  for (int j = 0; j < N; ++j) {
    sub.read_trial(j, x.data());
    ucc_ci_state& st = states[std::size_t(j)];
    st.E = E[std::size_t(j)];
    st.T1 = std::sqrt(ip_dot(x.data(), x.data(), n, 0, 2));
    st.T2 = std::sqrt(ip_dot(x.data(), x.data(), n, 2, 6));
    std::printf(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", j, st.E, st.T1, st.T2);
    std::fflush(stdout);
  }
  return states;
}

double ucc_cisdi(const ucc_dims& d, int N, int s) {
  ucc_check_cisdi_states(d, N, s);
  const ucc_loaded_blocks blocks(d);
  double energy = 0.0;
  ucc_cisdi_solve(blocks.blocks(), N, s, &energy);
  return energy;
}

} // namespace talvero
