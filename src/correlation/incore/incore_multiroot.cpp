// Closed-shell CI for several roots at once, with singles, doubles and
// triples or for ionised states over one-hole and two-hole-one-particle
// configurations: the shared subspace (Davidson) solver of the CI states,
// whose trial and sigma vectors are kept in two scratch records, so that
// only a few vectors and the integrals are in memory at a time.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/cc_kernels/cc_listings.hpp"
#include "correlation/excited/ci_state_subspace.hpp"
#include "correlation/incore_kernels/ick_loops.hpp"
#include "correlation/incore_kernels/incore_kernels.hpp"
#include "correlation/incore_kernels/ionised_densities.hpp"
#include "correlation/incore_kernels/ionised_sigma.hpp"
#include "correlation/record_names.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/jacobi.hpp"
#include "numeric/linear_algebra/symmetric_eigen.hpp"
#include "report/matrix_printers.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace talvero {

using icc::i64;

namespace {

constexpr int kMaxIterationsMultiroot = 32;
constexpr double kConvergence = 1e-12;
constexpr double kDrop = 1e-13;
constexpr double kHalfRootMultiroot = 0.7071067811865476;

// The parts of one CI vector x0, x1[i][a], x2[i][j][a][b], x3[i][j][k][a][b][c].
struct sdt_layout {
  int o, v;
  i64 n1, n2, n3, w;
  sdt_layout(int no, int nv) : o(no), v(nv) {
    n1 = i64(no) * nv;
    n2 = n1 * n1;
    n3 = n2 * n1;
    w = 1 + n1 + n2 + n3;
  }
  double* x1(double* x) const { return x + 1; }
  double* x2(double* x) const { return x + 1 + n1; }
  double* x3(double* x) const { return x + 1 + n1 + n2; }
  const double* x1(const double* x) const { return x + 1; }
  const double* x2(const double* x) const { return x + 1 + n1; }
  const double* x3(const double* x) const { return x + 1 + n1 + n2; }

  double q1(const double* a, const double* b) const {
    double e = 0.0;
    return ick_energy_t1_closed(a, b, &e, o, v);
  }
  double q2(const double* a, const double* b) const {
    double e = 0.0;
    return ick_energy_t2_closed(a, b, &e, o, v);
  }
  double q3(const double* a, const double* b) const {
    double e = 0.0;
    return ick_energy_t3_closed(a, b, &e, o, v);
  }
  // The metric of every projection, norm and overlap.
  double dot(const double* a, const double* b) const {
    return a[0] * b[0] + q1(x1(a), x1(b)) + q2(x2(a), x2(b)) + q3(x3(a), x3(b));
  }
};

// The nine input blocks (of the Fock records only the Fock matrix).
struct sdt_integrals {
  icc::work_block w;
  double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *K, *Rvovo, *Rvvvo, *Rvvvv;
  explicit sdt_integrals(const icc_record_set& r, const icc::sizes& n)
      : w({n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv, n.ovvv, n.vvvv}) {
    Foo = w[0], Fvo = w[1], Fvv = w[2], Roooo = w[3], Rvooo = w[4], K = w[5], Rvovo = w[6];
    Rvvvo = w[7], Rvvvv = w[8];
    icc::read(r.foo, Foo, n.oo);
    icc::read(r.fvo, Fvo, n.ov);
    icc::read(r.fvv, Fvv, n.vv);
    icc::read(r.roooo, Roooo, n.oooo);
    icc::read(r.rvooo, Rvooo, n.ooov);
    icc::read(r.rvvoo, K, n.oovv);
    icc::read(r.rvovo, Rvovo, n.oovv);
    icc::read(r.rvvvo, Rvvvo, n.ovvv);
    icc::read(r.rvvvv, Rvvvv, n.vvvv);
  }
};

// (H - E_ref) x, built from zero into s.
void sdt_sigma(double* s, const double* x, const sdt_layout& L, const sdt_integrals& g) {
  const int o = L.o, v = L.v;
  icc::zero(s, L.w);
  const double *x1 = L.x1(x), *x2 = L.x2(x), *x3 = L.x3(x);
  double *s1 = L.x1(s), *s2 = L.x2(s), *s3 = L.x3(s);
  s[0] = L.q1(g.Fvo, x1) + L.q2(g.K, x2);
  icc::axpy(s1, g.Fvo, L.n1, x[0]);
  ick_t1_residual_t1_linear(s1, x1, g.Foo, g.Fvv, g.Rvovo, g.K, o, v);
  ick_t1_residual_from_t2(s1, x2, g.Fvo, g.Rvooo, g.Rvvvo, o, v);
  ick_t1_residual_from_t3(s1, x3, g.K, o, v);
  icc::axpy(s2, g.K, L.n2, x[0]);
  ick_t2_residual_from_t1(s2, x1, g.Fvo, g.Rvooo, g.Rvvvo, o, v);
  ick_t2_residual_t2_linear(s2, x2, g.Foo, g.Fvv, g.Roooo, g.Rvovo, g.K, g.Rvvvv, o, v);
  ick_t2_residual_from_t3(s2, x3, g.Fvo, g.Rvooo, g.Rvvvo, o, v);
  ick_t3_from_t1_t2_product(s3, x1, g.K, o, v);
  ick_t3_residual_from_t2(s3, x2, g.Fvo, g.Rvooo, g.Rvvvo, o, v);
  ick_t3_residual_t3_linear(s3, x3, g.Foo, g.Fvv, g.Roooo, g.Rvovo, g.K, g.Rvvvv, o, v);
}

// One unit start on the closed-shell doubles (i, j, a, b), the pair-symmetric
// element (j, i, b, a) with it.
struct doubles_start {
  int i, j, a, b;
};

// The energies of orbital pairs of the closed-shell integral records: J(p, q)
// = (pp|qq) of occupied and virtual orbitals and K(i, a) = (ia|ia).
struct pair_energies {
  const double *Foo, *Fvv, *Roooo, *Rvovo, *Rvvoo, *Rvvvv;
  int o, v;
  double fo(int i) const { return Foo[i64(i) * o + i]; }
  double fv(int a) const { return Fvv[i64(a) * v + a]; }
  double Joo(int i, int j) const { return Roooo[((i64(i) * o + j) * o + i) * o + j]; }
  double Jvo(int a, int i) const { return Rvovo[((i64(i) * v + a) * o + i) * v + a]; }
  double Kvo(int a, int i) const { return Rvvoo[((i64(i) * o + i) * v + a) * v + a]; }
  double Jvv(int a, int b) const { return Rvvvv[((i64(a) * v + b) * v + a) * v + b]; }
  // The determinant i(alpha) -> a(alpha), j(beta) -> b(beta) above the
  // reference: e_a + e_b - e_i - e_j + J_ab + J_ij - (J_ai - K_ai) - J_aj -
  // J_bi - (J_bj - K_bj).
  double doubles(int i, int j, int a, int b) const {
    return fv(a) + fv(b) - fo(i) - fo(j) + Jvv(a, b) + Joo(i, j) - Jvo(a, i) + Kvo(a, i) -
           Jvo(a, j) - Jvo(b, i) - Jvo(b, j) + Kvo(b, j);
  }
  // The lower of the determinants a(alpha) i(alpha)^-1 j(beta)^-1 and a(alpha)
  // i(beta)^-1 j(alpha)^-1 above the reference (one for i = j).
  double satellite(int i, int j, int a) const {
    const double e = fv(a) - fo(i) - fo(j) + Joo(i, j) - Jvo(a, i) - Jvo(a, j);
    return e + std::max(Kvo(a, i), Kvo(a, j));
  }
};

// Opens sub and writes the start vectors: the reference (with its
// first-order doubles) and the CIS vectors (in the singles part) of the
// roots tracked, corr_ci_tracked_roots
// for the n - 1 excited states, then unit doubles of the lowest
// determinant energies (corr_ci_lowest for n states): a doubly excited
// singlet of a symmetry that no single excitation has, the Delta_g pair of
// C2, grows from none of the CIS vectors.
void sdt_guess(const icc_record_set& r, const sdt_layout& L, int n, corr_ci_subspace& sub) {
  const int o = L.o, v = L.v, N = o * v;
  const icc::sizes sz(o, v);
  const i64 packed = i64(N) * (N + 1) / 2;
  icc::work_block w(
      {sz.oo, sz.vv, sz.oovv, sz.oovv, packed, i64(N) * N, N, sz.oooo, sz.vvvv});
  double *Foo = w[0], *Fvv = w[1], *J = w[2], *K = w[3], *A = w[4], *V = w[5], *e = w[6];
  icc::read(r.foo, Foo, sz.oo);
  icc::read(r.fvv, Fvv, sz.vv);
  icc::read(r.rvovo, J, sz.oovv);
  icc::read(r.rvvoo, K, sz.oovv);
  icc::read(r.roooo, w[7], sz.oooo);
  icc::read(r.rvvvv, w[8], sz.vvvv);
  const pair_energies pe{Foo, Fvv, w[7], J, K, w[8], o, v};
  icc::zero(A, packed);
  ick_cis_matrix_packed(A, Foo, Fvv, J, K, o, v, 0);
  eig_jacobi(A, V, e, N, 0);
  icc::say(" E:\n");
  out_print_matrix(e, n - 1, 1, 0);
  std::fflush(stdout);
  const int cis = corr_ci_tracked_roots(e, N, n - 1);
  corr_ci_lowest<doubles_start> lowest;
  for (int i = 0; i < o; ++i)
    for (int j = i; j < o; ++j)
      for (int a = 0; a < v; ++a)
        for (int b = i == j ? a : 0; b < v; ++b) {
          const double d = pe.fv(a) + pe.fv(b) - pe.fo(i) - pe.fo(j);
          lowest.offer(pe.doubles(i, j, a, b), d, {i, j, a, b});
        }
  const std::vector<doubles_start> doubles = lowest.starts(n);
  const int count = 1 + cis + int(doubles.size());
  sub.open(n, 1 + cis + corr_ci_block_roots(int(doubles.size()), n), count);
  const ick::Shape shape{o, v};
  sub.write_starts(
      count,
      [&](int s, double* x) {
        icc::zero(x, L.w);
        if (s == 0) {
          // The reference with its first-order doubles (the ground state's
          // first Ritz value near its energy, below the excited states').
          x[0] = 1.0;
          ick_t2_update_denominators(L.x2(x), K, Foo, Fvv, o, v, 0.0);
        } else if (s <= cis) {
          for (int k = 0; k < N; ++k) x[1 + k] = V[i64(s - 1) * N + k] * kHalfRootMultiroot;
        } else {
          const doubles_start& u = doubles[std::size_t(s - 1 - cis)];
          double* x2 = L.x2(x);
          x2[shape.oovv(u.i, u.j, u.a, u.b)] = 1.0;
          x2[shape.oovv(u.j, u.i, u.b, u.a)] = 1.0;
        }
      },
      [&L](const double* a, const double* b) { return L.dot(a, b); });
}

// x3[i][j][k][a][b][c] replaced by its part antisymmetric under j <-> k and
// under b <-> c (zero at j = k or b = c).
void antisymmetrise_triples(double* x3, int o, int v) {
  const i64 vv = i64(v) * v, vvv = vv * v;
  auto at = [&](i64 i, i64 j, i64 k, i64 a, i64 b, i64 c) {
    return ((i * o + j) * o + k) * vvv + (a * v + b) * v + c;
  };
  for (i64 i = 0; i < o; ++i)
    for (i64 j = 0; j < o; ++j)
      for (i64 k = j; k < o; ++k)
        for (i64 a = 0; a < v; ++a)
          for (i64 b = 0; b < v; ++b)
            for (i64 c = b; c < v; ++c) {
              const i64 p = at(i, j, k, a, b, c), q = at(i, j, k, a, c, b), r = at(i, k, j, a, b, c),
                        t = at(i, k, j, a, c, b);
              const double m = j == k || b == c ? 0.0 : (x3[p] - x3[q] - x3[r] + x3[t]) / 4;
              x3[p] = x3[t] = m;
              x3[q] = x3[r] = -m;
            }
}

// The singles-doubles-triples space for the engine.
struct sdt_space {
  sdt_layout L;
  using integrals = sdt_integrals;
  // Roots are numbered as the state key selects them: 0 the lowest.
  static constexpr int first_state = 0;
  static constexpr const char* sigma_timer = "In-Core CISDT Sigma";
  i64 width() const { return L.w; }
  double dot(const double* a, const double* b) const { return L.dot(a, b); }
  void sigma(double* s, const double* x, const integrals& g) const { sdt_sigma(s, x, L, g); }
  // The denominator step of the residual rho onto the zeroed d.
  void correct(double* d, const double* rho, const integrals& g) const {
    ick_t1_update_denominators(L.x1(d), L.x1(rho), g.Foo, g.Fvv, L.o, L.v, 0.0);
    ick_t2_update_denominators(L.x2(d), L.x2(rho), g.Foo, g.Fvv, L.o, L.v, 0.0);
    ick_t3_update_denominators(L.x3(d), L.x3(rho), g.Foo, g.Fvv, L.o, L.v, 0.0);
    project(d);
  }
  // Doubles are held for all ordered pairs, but only their pair-symmetric
  // part (x2[i][j][a][b] = x2[j][i][b][a]) is a configuration, and of the
  // triples only the part antisymmetric under j <-> k and b <-> c; the rest
  // is outside the CI space, and rounding noise there grows once the roots
  // are nearly converged (the product has eigenvalues of its own there: a
  // false root below the lowest singlet of water with both bonds at 2.7
  // angstrom, eleven states). Corrections are kept inside.
  void project(double* d) const {
    ick_t2_symmetrize(L.x2(d), L.o, L.v);
    antisymmetrise_triples(L.x3(d), L.o, L.v);
  }
  void eigen(double* A, double* V, double* e, int size) const { eig_jacobi(A, V, e, size, 0); }
  // The convergence measure of a residual is its squared norm.
  static constexpr bool norm_measure = false;
  double norm_of_measure(double g) const { return icc::root(g); }
  double threshold() const { return kConvergence; }
};

// The parts of one ionised-state vector h[i], X[i][j][a].
struct ip_layout {
  int o, v;
  i64 nx, w;
  ip_layout(int no, int nv) : o(no), v(nv), nx(i64(no) * no * nv), w(no + nx) {}
  double* X(double* x) const { return x + o; }
  const double* X(const double* x) const { return x + o; }
  double q1(const double* a, const double* b) const {
    double e = 0.0;
    return ick_product_1h(a, b, &e, o);
  }
  double q2(const double* a, const double* b) const {
    double e = 0.0;
    return ick_product_2h1p(a, b, &e, o, v);
  }
  double dot(const double* a, const double* b) const { return q1(a, b) + q2(X(a), X(b)); }
};

// The seven input blocks of the ionised states.
struct ip_integrals {
  icc::work_block w;
  double *Foo, *Fvo, *Fvv, *Roooo, *Rvooo, *K, *Rvovo;
  explicit ip_integrals(const icc_record_set& r, const icc::sizes& n)
      : w({n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv}) {
    Foo = w[0], Fvo = w[1], Fvv = w[2], Roooo = w[3], Rvooo = w[4], K = w[5], Rvovo = w[6];
    icc::read(r.foo, Foo, n.oo);
    icc::read(r.fvo, Fvo, n.ov);
    icc::read(r.fvv, Fvv, n.vv);
    icc::read(r.roooo, Roooo, n.oooo);
    icc::read(r.rvooo, Rvooo, n.ooov);
    icc::read(r.rvvoo, K, n.oovv);
    icc::read(r.rvovo, Rvovo, n.oovv);
  }
};

// The ionised space for the engine: (H - E_ref) over the one-hole and
// two-hole-one-particle configurations.
struct ip_space {
  ip_layout L;
  using integrals = ip_integrals;
  // Ionised states are numbered as the state key selects them: 1 the lowest.
  static constexpr int first_state = 1;
  static constexpr const char* sigma_timer = "In-Core CISDI Sigma";
  i64 width() const { return L.w; }
  double dot(const double* a, const double* b) const { return L.dot(a, b); }
  void sigma(double* s, const double* x, const integrals& g) const {
    const int o = L.o, v = L.v;
    icc::zero(s, L.w);
    ick_1h_residual_1h(s, x, g.Foo, o);
    ick_1h_residual_from_2h1p(s, L.X(x), g.Fvo, g.Rvooo, o, v);
    ick_2h1p_residual_from_1h(L.X(s), x, g.Fvo, g.Rvooo, o, v);
    ick_2h1p_residual_2h1p_linear(L.X(s), L.X(x), g.Foo, g.Fvv, g.Roooo, g.Rvovo, g.K, o, v);
  }
  void correct(double* d, const double* rho, const integrals& g) const {
    ick_1h_update_denominators(d, rho, g.Foo, L.o, 0.0);
    ick_2h1p_update_denominators(L.X(d), L.X(rho), g.Foo, g.Fvv, L.o, L.v, 0.0);
  }
  // Every one-hole and two-hole-one-particle array is a configuration.
  void project(double*) const {}
  void eigen(double* A, double* V, double* e, int size) const { eig_sym(A, V, e, size); }
  // The convergence measure of a residual is its norm, held to the same
  // residual norm as the triples space: a norm of 1e-12 lies below the
  // rounding floor of the sigma vectors (a few 1e-12 already for water in a
  // minimal basis) and would never be reached.
  static constexpr bool norm_measure = true;
  double norm_of_measure(double g) const { return g; }
  double threshold() const { return icc::root(kConvergence); }
};

// The subspace solve of the n roots from the start vectors in sub: the
// energies of the n lowest (e[m] of the latest subspace goes into
// *energy), their Ritz vectors left in slots 0 .. n-1. The integrals are
// read anew in every iteration. A run out of iterations, or with no
// correction left, names its unconverged states and is marked unconverged
// under the word.
template <class Space>
std::vector<double> multiroot_iterate(const Space& sp, corr_ci_subspace& sub,
                                      const icc_record_set& r, double* energy, int m,
                                      const char* word) {
  const icc::sizes sz(r.no, r.nv);
  const typename Space::integrals* ints = nullptr;
  corr_ci_space space;
  space.length = sp.width();
  space.dot = [&sp](const double* a, const double* b) { return sp.dot(a, b); };
  space.product = [&](double* s, const double* x) {
    timer_op(Space::sigma_timer, '-');
    sp.sigma(s, x, *ints);
    timer_op(Space::sigma_timer, '+');
  };
  space.precondition = [&](double* d, const double* rho) { sp.correct(d, rho, *ints); };
  space.project = [&sp](double* d) { sp.project(d); };
  space.eigen = [&sp](double* A, double* V, double* e, int size) { sp.eigen(A, V, e, size); };
  space.iteration = [&](const std::function<void()>& body) {
    const typename Space::integrals g(r, sz);
    ints = &g;
    body();
    ints = nullptr;
  };
  const corr_ci_result res =
      sub.solve(space,
                {.name = word, .iterations = kMaxIterationsMultiroot,
                 .threshold = sp.threshold(), .drop = kDrop, .norm_measure = Space::norm_measure,
                 .follow_first_start = Space::first_state == 0},
                m, energy);
  // At the limit, or with no correction left, the roots are no result:
  // each root still above the threshold is named and the call is marked
  // unconverged.
  if (!res.converged) {
    if (res.stalled) icc::say(" %s: no correction is left outside the subspace\n", word);
    for (std::size_t q = 0; q < res.measures.size(); ++q)
      if (!(res.measures[q] <= sp.threshold()))
        icc::say(" %s: state %d not converged, residual norm %.3e\n", word,
                 int(q) + Space::first_state, sp.norm_of_measure(res.measures[q]));
    icc::not_converged(word, res.iterations, sp.norm_of_measure(res.largest));
  }
  return res.energies;
}

// Opens sub and writes the start vectors of the ionised states: the lowest
// eigenvectors of -Foo in the one-hole part (unit norm in the metric) of
// the roots tracked, corr_ci_tracked_roots for the n states, then unit
// two-hole-one-particle vectors of the lowest determinant energies
// (corr_ci_lowest for n states): a satellite of a symmetry that no
// one-hole start has.
void ip_guess(const icc_record_set& r, const ip_layout& L, int n, corr_ci_subspace& sub) {
  const int o = L.o, v = L.v;
  const icc::sizes sz(o, v);
  const i64 packed = i64(o) * (o + 1) / 2;
  icc::work_block w({i64(o) * o, packed, i64(o) * o, o, i64(v) * v, sz.oooo, sz.oovv, sz.oovv});
  double *Foo = w[0], *P = w[1], *V = w[2], *e = w[3], *Fvv = w[4];
  icc::read(r.foo, Foo, i64(o) * o);
  icc::read(r.fvv, Fvv, i64(v) * v);
  icc::read(r.roooo, w[5], sz.oooo);
  icc::read(r.rvovo, w[6], sz.oovv);
  icc::read(r.rvvoo, w[7], sz.oovv);
  const pair_energies pe{Foo, Fvv, w[5], w[6], w[7], nullptr, o, v};
  icc::zero(P, packed);
  ick_1h_matrix_packed(P, Foo, o);
  eig_sym(P, V, e, o);
  icc::say(" E:\n");
  out_print_matrix(e, n, 1, 0);
  std::fflush(stdout);
  const int holes = corr_ci_tracked_roots(e, o, n);
  corr_ci_lowest<i64> lowest;
  for (int i = 0; i < o; ++i)
    for (int j = 0; j < o; ++j)
      for (int a = 0; a < v; ++a) {
        const double d = pe.fv(a) - pe.fo(i) - pe.fo(j);
        lowest.offer(pe.satellite(i, j, a), d, (i64(i) * o + j) * v + a);
      }
  const std::vector<i64> satellites = lowest.starts(n);
  const int count = holes + int(satellites.size());
  sub.open(n, holes + corr_ci_block_roots(int(satellites.size()), n), count);
  sub.write_starts(
      count,
      [&](int s, double* x) {
        icc::zero(x, L.w);
        if (s < holes)
          icc::copy(x, V + i64(s) * o, o);
        else
          L.X(x)[satellites[std::size_t(s - holes)]] = 1.0;
      },
      [&L](const double* a, const double* b) { return L.dot(a, b); });
}

// The density blocks of the ionised root in slot m of the subspace, written
// to the seven records of the set and printed; the subspace records are
// freed on the way.
void ip_densities(const icc_record_set& r, const ip_layout& L, int m, corr_ci_subspace& sub) {
  const int o = L.o, v = L.v;
  const icc::sizes n(o, v);
  icc::work_block w({L.w, n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv});
  double *x = w[0], *Doo = w[1], *Dvo = w[2], *Dvv = w[3], *Poooo = w[4], *Pvooo = w[5];
  double *Pvvoo = w[6], *Pvovo = w[7];
  sub.read_trial(m, x);
  const i64 counts[] = {n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv};
  for (int k = 0; k < 7; ++k) icc::zero(w[std::size_t(k) + 1], counts[k]);
  const double *h = x, *X = L.X(x);
  ick_ip_density_oo_from_1h(h, h, Doo, o);
  // The one-hole/two-hole-one-particle coupling enters the energy twice.
  ick_ip_densities_1h_2h1p(h, X, Dvo, Pvooo, o, v);
  ick_ip_densities_1h_2h1p(h, X, Dvo, Pvooo, o, v);
  ick_ip_densities_2h1p_pair(X, X, Doo, Dvv, Poooo, Pvovo, Pvvoo, o, v);
  sub.release();
  icc::write(r.doo, Doo, n.oo);
  icc::write(r.dvo, Dvo, n.ov);
  icc::write(r.dvv, Dvv, n.vv);
  icc::write(r.poooo, Poooo, n.oooo);
  icc::write(r.pvooo, Pvooo, n.ooov);
  icc::write(r.pvvoo, Pvvoo, n.oovv);
  icc::write(r.pvovo, Pvovo, n.oovv);
  dcc_print_distributed_record(r.doo, o, 1, o, 1);
  dcc_print_distributed_record(r.dvv, v, 1, v, 1);
  dcc_print_distributed_record(r.dvo, v, 1, o, 1);
  dcc_print_distributed_record(r.poooo, o, o, o, o);
  dcc_print_distributed_record(r.pvooo, v, o, o, o);
  dcc_print_distributed_record(r.pvovo, v, v, o, o);
  dcc_print_distributed_record(r.pvvoo, v, v, o, o);
}

} // namespace

void icc_solve_cisdt(const icc_record_set& r, double* energy, int n, int m) {
  const sdt_layout L(r.no, r.nv);
  icc::say("\n CISDT: NT1=%lld,NT2=%lld,NT3=%lld\n", static_cast<long long>(L.n1),
           static_cast<long long>(L.n2), static_cast<long long>(L.n3));
  corr_ci_subspace sub("CISDT", L.w);
  sdt_guess(r, L, n, sub);
  const std::vector<double> e = multiroot_iterate(sdt_space{L}, sub, r, energy, m, "CISDT");
  {
    icc::work_block vec({L.w});
    double* x = vec[0];
    for (int q = 0; q < n; ++q) {
      sub.read_trial(q, x);
      icc::say(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf, T3=%10.8lf\n", q,
               e[std::size_t(q)], std::fabs(x[0]), icc::root(L.q1(L.x1(x), L.x1(x))),
               icc::root(L.q2(L.x2(x), L.x2(x))), icc::root(L.q3(L.x3(x), L.x3(x))));
    }
  }
}

void icc_solve_cisdi(const icc_record_set& r, double* energy, int n, int m) {
  const ip_layout L(r.no, r.nv);
  icc::say("\n CISD(I):\n");
  corr_ci_subspace sub("CISDI", L.w);
  ip_guess(r, L, n, sub);
  const std::vector<double> e = multiroot_iterate(ip_space{L}, sub, r, energy, m, "CISDI");
  {
    icc::work_block vec({L.w});
    double* x = vec[0];
    for (int q = 0; q < n; ++q) {
      sub.read_trial(q, x);
      icc::say(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", q, e[std::size_t(q)],
               icc::root(L.q1(x, x)), icc::root(L.q2(L.X(x), L.X(x))));
    }
    sub.read_trial(m, x);
    icc::say("To:\n");
    out_print_matrix(x, 1, L.o, 0);
    std::fflush(stdout);
  }
  ip_densities(r, L, m, sub);
}

} // namespace talvero
