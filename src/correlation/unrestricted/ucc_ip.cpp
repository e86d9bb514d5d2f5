// CISD(I): states of one electron fewer than the reference over the one-hole
// and two-hole-one-particle determinants, by the subspace solver.
#include "correlation/unrestricted/ucc_cisd.hpp"

#include "correlation/unrestricted/ucc_kernels.hpp"
#include "correlation/unrestricted/ucc_subspace.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/memory_stack.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>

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

// Subspace vectors per state before the collapse. Collapsing in every
// iteration leaves a preconditioned steepest descent, and the states among
// the two-hole-one-particle satellites (eight states of water cc-pVDZ) do
// not converge within the iteration limit.
constexpr int kIpSubspacePerState = 8;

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

std::int64_t ucc_cisdi_work_doubles(const ucc_dims& d, int N) {
  const i64 L = ip_sizes_of(d).total(), nh = i64(d.oa) + d.ob;
  const i64 M = kIpSubspacePerState * i64(N);
  return ucc_blocks_doubles(d) +
         std::max(nh * (nh + 1) / 2 + nh * nh + nh + L, M * (M + 1) + M * M + M + N + 3 * L) +
         64;
}

std::int64_t ucc_cisdi_record_doubles(const ucc_dims& d, int N) {
  return 2 * (kIpSubspacePerState + 1) * i64(N) * ip_sizes_of(d).total();
}

std::vector<ucc_ci_state> ucc_cisdi_solve(const ucc_blocks& b, int N, int s, double* energy) {
  const ucc_dims& d = b.d;
  ucc_check_cisdi_states(d, N, s);
  const ip_sizes n = ip_sizes_of(d);
  const i64 L = n.total(), nh = i64(d.oa) + d.ob;
  std::printf("\n CISD(I):\n");
  std::fflush(stdout);
  ucc_subspace sub(L, N, kIpSubspacePerState);
  {
    // Start vectors: the eigenvectors of -Foo over the holes of both spins.
    MemDoubles H(nh * (nh + 1) / 2), V(nh * nh), e(nh), x(L);
    ucc_ip_1h_matrix_packed(H.data(), b.f(P::oo, 0), b.f(P::oo, 1), d.oa, d.ob);
    eig_sym(H.data(), V.data(), e.data(), int(nh));
    std::printf(" E:\n");
    out_print_matrix(e.data(), N, 1, 0);
    std::fflush(stdout);
    vec_fill(x.data(), L, 0.0);
    for (int k = 0; k < N; ++k) {
      vec_copy(x.data(), V.data() + k * nh, nh);
      sub.write_trial(k, x.data());
    }
  }
  ucc_subspace_method m;
  m.L = L;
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
  const std::vector<double> E = sub.solve(m, s, energy);
  sub.report_convergence("CISD(I)");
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
