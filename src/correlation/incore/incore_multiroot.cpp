// Closed-shell CI for several roots at once, with singles, doubles and
// triples or for ionised states over one-hole and two-hole-one-particle
// configurations: a subspace (Davidson) iteration whose trial and sigma
// vectors are kept in two scratch records (the subspace and one staging
// slot per root), so that only a few vectors and the integrals are in
// memory at a time.
#include "correlation/incore/incore_common.hpp"
#include "correlation/incore/incore_solvers.hpp"
#include "correlation/cc_kernels/cc_listings.hpp"
#include "correlation/excited/davidson_step.hpp"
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

// Slot s of a record of vectors of w doubles.
void read_slot(record_name<double> name, int s, double* x, i64 w) {
  rec_read(name, 8 * i64(s) * w, x, 8 * w);
}
void write_slot(record_name<double> name, int s, const double* x, i64 w) {
  rec_write(name, 8 * i64(s) * w, x, 8 * w);
}

// Guess vectors: the reference and n - 1 CIS vectors in the singles part.
void sdt_guess(const icc_record_set& r, const sdt_layout& L, int n) {
  const int o = L.o, v = L.v, N = o * v;
  const icc::sizes sz(o, v);
  const i64 packed = i64(N) * (N + 1) / 2;
  icc::work_block w({sz.oo, sz.vv, sz.oovv, sz.oovv, packed, i64(N) * N, N, L.w});
  double *Foo = w[0], *Fvv = w[1], *J = w[2], *K = w[3], *A = w[4], *V = w[5], *e = w[6];
  double* x = w[7];
  icc::read(r.foo, Foo, sz.oo);
  icc::read(r.fvv, Fvv, sz.vv);
  icc::read(r.rvovo, J, sz.oovv);
  icc::read(r.rvvoo, K, sz.oovv);
  icc::zero(A, packed);
  ick_cis_matrix_packed(A, Foo, Fvv, J, K, o, v, 0);
  eig_jacobi(A, V, e, N, 0);
  icc::say(" E:\n");
  out_print_matrix(e, n - 1, 1, 0);
  std::fflush(stdout);
  for (int s = 0; s < n; ++s) {
    icc::zero(x, L.w);
    if (s == 0) {
      x[0] = 1.0;
    } else {
      for (int k = 0; k < N; ++k) x[1 + k] = V[i64(s - 1) * N + k] * kHalfRootMultiroot;
    }
    write_slot(rec::ci_TN, s, x, L.w);
  }
}

// The singles-doubles-triples space for the engine.
struct sdt_space {
  sdt_layout L;
  using integrals = sdt_integrals;
  // Roots are numbered as the state key selects them: 0 the lowest.
  static constexpr int first_state = 0;
  static constexpr const char* sigma_timer = "In-Core CISDT Sigma";
  // Collapsed onto the Ritz vectors in every iteration: two vectors per
  // root (the vectors grow as (No Nv)^3).
  static constexpr int subspace_per_root = 2;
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
  // part (x2[i][j][a][b] = x2[j][i][b][a]) is a configuration; the other
  // part is outside the CI space, and rounding noise there grows once the
  // roots are nearly converged. Corrections are kept pair-symmetric.
  void project(double* d) const { ick_t2_symmetrize(L.x2(d), L.o, L.v); }
  void eigen(double* A, double* V, double* e, int size) const { eig_jacobi(A, V, e, size, 0); }
  // The convergence measure of a residual is its squared norm.
  double measure(double squared) const { return squared; }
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
  // Eight vectors per root before the collapse. Collapsing in every
  // iteration leaves a preconditioned steepest descent, and a state among
  // the two-hole-one-particle satellites (the inner valence state of water
  // in cc-pVDZ) does not converge within the iteration limit.
  static constexpr int subspace_per_root = 8;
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
  double measure(double squared) const { return icc::root(squared); }
  double norm_of_measure(double g) const { return g; }
  double threshold() const { return icc::root(kConvergence); }
};

// Slots of the trial and sigma records for n roots whose subspace holds
// at most `per_root` n vectors: the subspace and n staging slots for the
// Ritz vectors.
i64 multiroot_record_doubles(int per_root, int n, i64 w) { return i64(per_root + 1) * n * w; }

// Slots from .. from+n-1 copied to 0 .. n-1 in both records.
void multiroot_move_slots(int from, int n, i64 w, double* x) {
  for (record_name<double> name : {rec::ci_TN, rec::ci_GN})
    for (int q = 0; q < n; ++q) {
      read_slot(name, from + q, x, w);
      write_slot(name, q, x, w);
    }
}

// The subspace iteration from the guess vectors in slots 0 .. n-1 of
// "ci_TN": the subspace grows by one correction per unconverged root and
// is collapsed onto the n Ritz vectors when the next corrections would not
// fit its limit (Space::subspace_per_root vectors per root); sigma vectors
// are computed only for new vectors, the collapsed ones inheriting theirs by
// the same linear combination. e[m] of
// the latest subspace goes into *energy; the n eigenvalues are returned,
// the Ritz vectors are left in slots 0 .. n-1. Roots whose residual is
// below the threshold add no correction. A run out of iterations names its
// unconverged states and is marked unconverged under the word.
template <class Space>
std::vector<double> multiroot_iterate(const Space& sp, const icc_record_set& r, double* energy,
                                      int n, int m, const char* word) {
  const i64 w = sp.width();
  const icc::sizes sz(r.no, r.nv);
  const int M = Space::subspace_per_root * n;
  const i64 packed = i64(M) * (M + 1) / 2;
  icc::work_block sub({packed, packed, i64(M) * M, M, M});
  double *A = sub[0], *Awork = sub[1], *V = sub[2], *e = sub[3], *g = sub[4];
  int size = n, with_sigma = 0, rows = 0;
  bool done = false;
  bool stalled = false;
  int t = 0;
  for (; t < kMaxIterationsMultiroot && !done; ++t) {
    const typename Space::integrals ints(r, sz);
    icc::work_block vec({w, w, w});
    double *a = vec[0], *b = vec[1], *c = vec[2];
    // Sigma vectors of the new slots (all of them at the start).
    for (int s = with_sigma; s < size; ++s) {
      read_slot(rec::ci_TN, s, a, w);
      timer_op(Space::sigma_timer, '-');
      sp.sigma(b, a, ints);
      timer_op(Space::sigma_timer, '+');
      write_slot(rec::ci_GN, s, b, w);
    }
    with_sigma = size;
    // New rows of the subspace matrix A[s][l] = <sigma_s|x_l>, packed lower
    // triangle.
    for (int s = rows; s < size; ++s) {
      read_slot(rec::ci_GN, s, a, w);
      for (int l = 0; l <= s; ++l) {
        read_slot(rec::ci_TN, l, b, w);
        A[i64(s) * (s + 1) / 2 + l] = sp.dot(a, b);
      }
    }
    rows = size;
    icc::copy(Awork, A, i64(size) * (size + 1) / 2);
    sp.eigen(Awork, V, e, size);
    *energy = e[m];
    icc::say(" E:\n");
    out_print_matrix(e, 1, n, 0);
    // Ritz vectors and their sigma vectors into the staging slots.
    for (record_name<double> name : {rec::ci_TN, rec::ci_GN})
      for (int q = 0; q < n; ++q) {
        icc::zero(a, w);
        for (int l = 0; l < size; ++l) {
          read_slot(name, l, b, w);
          icc::axpy(a, b, w, V[i64(q) * size + l]);
        }
        write_slot(name, M + q, a, w);
      }
    int open = 0;
    for (int q = 0; q < n; ++q) {
      read_slot(rec::ci_GN, M + q, a, w);
      read_slot(rec::ci_TN, M + q, b, w);
      icc::axpy(a, b, w, -e[q]);
      g[q] = sp.measure(sp.dot(a, a));
      if (!(g[q] <= sp.threshold())) ++open;
    }
    // Collapse when the corrections would not fit.
    if (size + open > M) {
      multiroot_move_slots(M, n, w, a);
      size = with_sigma = n;
      rows = 0;
    }
    // Corrections from the residuals, orthonormal to the subspace.
    const int before = size;
    for (int q = 0; q < n; ++q) {
      // A converged root adds nothing: its correction would be rounding
      // noise, scaled up to unit norm.
      if (g[q] <= sp.threshold()) continue;
      read_slot(rec::ci_GN, M + q, a, w);
      read_slot(rec::ci_TN, M + q, b, w);
      icc::axpy(a, b, w, -e[q]);
      icc::zero(b, w);
      sp.correct(b, a, ints);
      // Two sweeps, with the projection onto the CI space after each; a
      // correction that lies in the subspace to within rounding is dropped.
      corr_new_vector_ops ops;
      ops.sweep_trial = [&](int, int) {
        for (int l = 0; l < size; ++l) {
          read_slot(rec::ci_TN, l, c, w);
          icc::axpy(b, c, w, -sp.dot(c, b));
        }
        sp.project(b);
      };
      ops.norm = [&](int) { return icc::root(std::max(sp.dot(b, b), 0.0)); };
      ops.move_scaled = [&](int, double f, int) {
        for (i64 k = 0; k < w; ++k) b[k] *= f;
      };
      if (corr_orthonormalise_new_vectors(1, kDrop, ops) != 1) continue;
      write_slot(rec::ci_TN, size, b, w);
      ++size;
    }
    icc::say(" g:\n");
    out_print_matrix(g, 1, n, 0);
    std::fflush(stdout);
    // Every correction dropped while a root is still above the threshold:
    // the subspace cannot improve, which is no convergence.
    const bool converged = open == 0;
    stalled = size == before && !converged;
    done = converged || stalled;
  }
  // The Ritz vectors of the last subspace into slots 0 .. n-1.
  {
    icc::work_block one({w});
    multiroot_move_slots(M, n, w, one[0]);
  }
  // At the limit, or with no correction left, the roots are no result:
  // each root still above the threshold is named and the call is marked
  // unconverged.
  if (!done || stalled) {
    if (stalled)
      icc::say(" %s: no correction is left outside the subspace\n", word);
    for (int q = 0; q < n; ++q)
      if (!(g[q] <= sp.threshold()))
        icc::say(" %s: state %d not converged, residual norm %.3e\n", word,
                 q + Space::first_state, sp.norm_of_measure(g[q]));
    icc::not_converged(word, t, sp.norm_of_measure(vec_max_abs(g, n)));
  }
  return std::vector<double>(e, e + n);
}

// Guess vectors of the ionised states: the n lowest eigenvectors of -Foo
// in the one-hole part (unit norm in the metric).
void ip_guess(const icc_record_set& r, const ip_layout& L, int n) {
  const int o = L.o;
  const i64 packed = i64(o) * (o + 1) / 2;
  icc::work_block w({i64(o) * o, packed, i64(o) * o, o, L.w});
  double *Foo = w[0], *P = w[1], *V = w[2], *e = w[3], *x = w[4];
  icc::read(r.foo, Foo, i64(o) * o);
  icc::zero(P, packed);
  ick_1h_matrix_packed(P, Foo, o);
  eig_sym(P, V, e, o);
  icc::say(" E:\n");
  out_print_matrix(e, n, 1, 0);
  std::fflush(stdout);
  for (int s = 0; s < n; ++s) {
    icc::zero(x, L.w);
    icc::copy(x, V + i64(s) * o, o);
    write_slot(rec::ci_TN, s, x, L.w);
  }
}

// The density blocks of the ionised root in slot m of "ci_TN", written to
// the seven records of the set and printed; the scratch records are freed
// on the way.
void ip_densities(const icc_record_set& r, const ip_layout& L, int m) {
  const int o = L.o, v = L.v;
  const icc::sizes n(o, v);
  icc::work_block w({L.w, n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv});
  double *x = w[0], *Doo = w[1], *Dvo = w[2], *Dvv = w[3], *Poooo = w[4], *Pvooo = w[5];
  double *Pvvoo = w[6], *Pvovo = w[7];
  read_slot(rec::ci_TN, m, x, L.w);
  const i64 counts[] = {n.oo, n.ov, n.vv, n.oooo, n.ooov, n.oovv, n.oovv};
  for (int k = 0; k < 7; ++k) icc::zero(w[std::size_t(k) + 1], counts[k]);
  const double *h = x, *X = L.X(x);
  ick_ip_density_oo_from_1h(h, h, Doo, o);
  // The one-hole/two-hole-one-particle coupling enters the energy twice.
  ick_ip_densities_1h_2h1p(h, X, Dvo, Pvooo, o, v);
  ick_ip_densities_1h_2h1p(h, X, Dvo, Pvooo, o, v);
  ick_ip_densities_2h1p_pair(X, X, Doo, Dvv, Poooo, Pvovo, Pvvoo, o, v);
  rec_free(rec::ci_GN);
  rec_free(rec::ci_TN);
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
  rec_alloc(rec::ci_TN, 8 * multiroot_record_doubles(sdt_space::subspace_per_root, n, L.w));
  rec_alloc(rec::ci_GN, 8 * multiroot_record_doubles(sdt_space::subspace_per_root, n, L.w));
  sdt_guess(r, L, n);
  const std::vector<double> e = multiroot_iterate(sdt_space{L}, r, energy, n, m, "CISDT");
  {
    icc::work_block vec({L.w});
    double* x = vec[0];
    for (int q = 0; q < n; ++q) {
      read_slot(rec::ci_TN, q, x, L.w);
      icc::say(" St. %2d: E=%11.8lf, T0=%10.8lf, T1=%10.8lf, T2=%10.8lf, T3=%10.8lf\n", q,
               e[std::size_t(q)], std::fabs(x[0]), icc::root(L.q1(L.x1(x), L.x1(x))),
               icc::root(L.q2(L.x2(x), L.x2(x))), icc::root(L.q3(L.x3(x), L.x3(x))));
    }
  }
  rec_free(rec::ci_GN);
  rec_free(rec::ci_TN);
}

void icc_solve_cisdi(const icc_record_set& r, double* energy, int n, int m) {
  const ip_layout L(r.no, r.nv);
  icc::say("\n CISD(I):\n");
  rec_alloc(rec::ci_TN, 8 * multiroot_record_doubles(ip_space::subspace_per_root, n, L.w));
  rec_alloc(rec::ci_GN, 8 * multiroot_record_doubles(ip_space::subspace_per_root, n, L.w));
  ip_guess(r, L, n);
  const std::vector<double> e = multiroot_iterate(ip_space{L}, r, energy, n, m, "CISDI");
  {
    icc::work_block vec({L.w});
    double* x = vec[0];
    for (int q = 0; q < n; ++q) {
      read_slot(rec::ci_TN, q, x, L.w);
      icc::say(" St. %2d: E=%11.8lf, T1=%10.8lf, T2=%10.8lf\n", q, e[std::size_t(q)],
               icc::root(L.q1(x, x)), icc::root(L.q2(L.X(x), L.X(x))));
    }
    read_slot(rec::ci_TN, m, x, L.w);
    icc::say("To:\n");
    out_print_matrix(x, 1, L.o, 0);
    std::fflush(stdout);
  }
  ip_densities(r, L, m);
}

} // namespace talvero
