// Dense symmetric eigen-solvers: Householder reduction, Sturm bisection and
// inverse iteration on the tridiagonal form, back-transformation, sorting;
// the 2 x 2 Jacobi formulas and the damped simultaneous-rotation solver.
#include "numeric/linear_algebra/symmetric_eigen.hpp"

#include "numeric/kernels/sorting.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/eigen_sort.hpp"
#include "numeric/linear_algebra/householder.hpp"
#include "numeric/linear_algebra/ldlt.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/plane_rotations.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <numbers>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace talvero {

namespace {

double* take_symmetric_eigen(i64 count) {
  return static_cast<double*>(mem(nullptr, std::max<i64>(count, 1) * 8, 1));
}

void give_symmetric_eigen(void* p) { mem(p, 0, -1); }

// Gershgorin interval of a tridiagonal block (e[0] and e[m] count as 0).
void gershgorin(const double* d, const double* e, int m, double& lo, double& hi) {
  for (int j = 0; j < m; ++j) {
    const double el = j > 0 ? std::fabs(e[j]) : 0.0;
    const double er = j + 1 < m ? std::fabs(e[j + 1]) : 0.0;
    const double r = el + er;
    const double a = d[j] - r, b = d[j] + r;
    if (j == 0 || a < lo) lo = a;
    if (j == 0 || b > hi) hi = b;
  }
}

// Stop test of one halving.
inline bool interval_done(double lo, double hi) {
  return (std::fabs(hi) + std::fabs(lo)) * 1e-15 >= std::fabs(hi - lo);
}

// Bisection for eigenvalues k0 .. k0+nk-1 (nk <= 8) of one block at once.
// Every lane runs exactly the steps of eig_tridiag_bisect; the lanes only
// share the Sturm sweeps, which hides the latency of the divisions.
constexpr int kLanes = 8;

// Sturm counts at the 8 points x (count of eigenvalues below each).
void sturm_counts(const double* d, const double* e2, int m, const double* x, long long* count) {
#if defined(__SSE2__)
  const __m128d zero = _mm_setzero_pd();
  const __m128d big = _mm_set1_pd(-1e200);
  const __m128d x0 = _mm_loadu_pd(x), x1 = _mm_loadu_pd(x + 2);
  const __m128d x2 = _mm_loadu_pd(x + 4), x3 = _mm_loadu_pd(x + 6);
  const __m128d d0 = _mm_set1_pd(d[0]);
  __m128d q0 = _mm_sub_pd(d0, x0), q1 = _mm_sub_pd(d0, x1);
  __m128d q2 = _mm_sub_pd(d0, x2), q3 = _mm_sub_pd(d0, x3);
  // Counts as 64-bit lanes: a true comparison mask is -1.
  auto negatives = [zero](__m128d q) { return _mm_castpd_si128(_mm_cmplt_pd(q, zero)); };
  __m128i c0 = _mm_sub_epi64(_mm_setzero_si128(), negatives(q0));
  __m128i c1 = _mm_sub_epi64(_mm_setzero_si128(), negatives(q1));
  __m128i c2 = _mm_sub_epi64(_mm_setzero_si128(), negatives(q2));
  __m128i c3 = _mm_sub_epi64(_mm_setzero_si128(), negatives(q3));
  // q <- q == 0 ? -1e200 : (d_j - x) - e2_j / q.
  auto step = [zero, big](__m128d q, __m128d dj, __m128d ej, __m128d xv) {
    const __m128d was_zero = _mm_cmpeq_pd(q, zero);
    const __m128d next = _mm_sub_pd(_mm_sub_pd(dj, xv), _mm_div_pd(ej, q));
    return _mm_or_pd(_mm_and_pd(was_zero, big), _mm_andnot_pd(was_zero, next));
  };
  for (int j = 1; j < m; ++j) {
    const __m128d dj = _mm_set1_pd(d[j]);
    const __m128d ej = _mm_set1_pd(e2[j]);
    q0 = step(q0, dj, ej, x0);
    q1 = step(q1, dj, ej, x1);
    q2 = step(q2, dj, ej, x2);
    q3 = step(q3, dj, ej, x3);
    c0 = _mm_sub_epi64(c0, negatives(q0));
    c1 = _mm_sub_epi64(c1, negatives(q1));
    c2 = _mm_sub_epi64(c2, negatives(q2));
    c3 = _mm_sub_epi64(c3, negatives(q3));
  }
  _mm_storeu_si128(reinterpret_cast<__m128i*>(count), c0);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(count + 2), c1);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(count + 4), c2);
  _mm_storeu_si128(reinterpret_cast<__m128i*>(count + 6), c3);
#else
  double q[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    q[l] = d[0] - x[l];
    count[l] = q[l] < 0.0 ? 1 : 0;
  }
  for (int j = 1; j < m; ++j)
    for (int l = 0; l < kLanes; ++l) {
      q[l] = q[l] == 0.0 ? -1e200 : (d[j] - x[l]) - e2[j] / q[l];
      if (q[l] < 0.0) ++count[l];
    }
#endif
}

// The threshold of separated(below, above): above must exceed it.
inline double separation_threshold(double below, double floor_gap) {
  return below + std::max(0.001 * std::fabs(below), floor_gap);
}

// Whether separated(x, above) holds for every x in [l, h]: x + max(0.001
// |x|, gap) and its roundings stay below h + 0.002 max(|l|, |h|) + 2 gap.
inline bool surely_below(double l, double h, double above, double gap) {
  return above > h + 0.002 * std::max(std::fabs(l), std::fabs(h)) + 2.0 * gap;
}

// Early ends of lanes whose value is only compared with its neighbours': a
// lane stops once its interval [lo, hi] shows the value above above[l]
// (lo > above[l]) and surely below below[l], and leaves the interval
// instead of a value. Every later value of the lane lies in the interval.
struct lane_stops {
  const double* above;
  const double* below;
  double gap;
  double* lo;
  double* hi;
  bool* bounded;
};

// Bisection for the eigenvalues at[0..nk-1] (nk <= 8) of one block, value
// at[l] written to out[l].
void bisect_lanes_at(const double* d, const double* e2, int m, const int* at, int nk, double lo0,
                     double hi0, double* out, const lane_stops* stops = nullptr) {
  double lo[kLanes], hi[kLanes], x[kLanes];
  long long count[kLanes];
  bool active[kLanes];
  for (int l = 0; l < kLanes; ++l) {
    lo[l] = lo0;
    hi[l] = hi0;
    x[l] = 0.0;
    active[l] = l < nk;
    if (stops != nullptr && l < nk) stops->bounded[l] = false;
  }
  int left = nk;
  for (int it = 0; it < 128 && left > 0; ++it) {
    for (int l = 0; l < kLanes; ++l) {
      if (!active[l]) continue;
      x[l] = (lo[l] + hi[l]) / 2;
      if (interval_done(lo[l], hi[l])) {
        out[l] = x[l];
        active[l] = false;
        --left;
      } else if (stops != nullptr && lo[l] > stops->above[l] &&
                 surely_below(lo[l], hi[l], stops->below[l], stops->gap)) {
        stops->lo[l] = lo[l];
        stops->hi[l] = hi[l];
        stops->bounded[l] = true;
        active[l] = false;
        --left;
      }
    }
    if (left == 0) break;
    sturm_counts(d, e2, m, x, count);
    for (int l = 0; l < kLanes; ++l) {
      if (!active[l]) continue;
      if (count[l] > at[l]) hi[l] = x[l];
      else lo[l] = x[l];
    }
  }
  for (int l = 0; l < nk; ++l)
    if (active[l]) out[l] = x[l];
}

// Bisection for eigenvalues k0 .. k0+nk-1 (nk <= 8), written to out[0..nk-1].
void bisect_lanes(const double* d, const double* e2, int m, int k0, int nk, double lo0,
                  double hi0, double* out) {
  int at[kLanes];
  for (int l = 0; l < nk; ++l) at[l] = k0 + l;
  bisect_lanes_at(d, e2, m, at, nk, lo0, hi0, out);
}

// max_j |d_j| and max_{j>=1} |e_j| of a block.
void block_scales(const double* d, const double* e, int m, double& dmax, double& emax) {
  dmax = 0.0;
  emax = 0.0;
  for (int j = 0; j < m; ++j) dmax = std::max(dmax, std::fabs(d[j]));
  for (int j = 1; j < m; ++j) emax = std::max(emax, std::fabs(e[j]));
}

// End (exclusive) of the unreduced block of a tridiagonal matrix that
// starts at row i: the first coupling negligible against its two diagonal
// elements splits it.
int block_end(const double* d, const double* e, int m, int i) {
  int j = i + 1;
  while (j < m && !((std::fabs(d[j - 1]) + std::fabs(d[j])) * 1e-12 > std::fabs(e[j]))) ++j;
  return j;
}

// Clusters of a block chain at 0.1 % relative spacing. Eigenvalues that lie
// within 1e-10 of the block's scale of each other also chain: near zero the
// relative test alone would split values that differ only by rounding, and
// their inverse iterations (shifted by 2e-14 of the scale) would all
// converge to the same vector. cluster_floor is that absolute spacing;
// separated tells whether two ascending neighbours start a new cluster.
double cluster_floor(const double* d, const double* e, int m) {
  double dmax = 0.0, emax = 0.0;
  block_scales(d, e, m, dmax, emax);
  return 1e-10 * (dmax + emax);
}

inline bool separated(double below, double above, double floor_gap) {
  return above > separation_threshold(below, floor_gap);
}

// x /= |x| (left alone when it vanishes).
void normalise(double* x, int m) {
  const double nrm = std::sqrt(vec_dot(x, x, m));
  if (nrm > 0.0) vec_scale(x, m, 1.0 / nrm);
}

// Modified Gram-Schmidt of x against the first i vectors of the set.
void project_out(double* X, i64 ld, int i, double* x, int m) {
  for (int l = 0; l < i; ++l) {
    const double* y = X + l * ld;
    vec_axpy(x, y, m, -vec_dot(y, x, m));
  }
}

// The eigenvalues k0 .. k1-1 of one unreduced block (diagonal db, off-
// diagonal eb, order mb) by bisection in lanes of kLanes; e2 is work of mb.
void block_values(const double* db, const double* eb, int mb, int k0, int k1, double* e2, double* w) {
  if (mb == 1) {
    w[0] = db[0];
    return;
  }
  for (int l = 1; l < mb; ++l) e2[l] = eb[l] * eb[l];
  double lo = 0.0, hi = 0.0;
  gershgorin(db, eb, mb, lo, hi);
  for (int k = k0; k < k1; k += kLanes)
    bisect_lanes(db, e2, mb, k, std::min(kLanes, k1 - k), lo, hi, w + k);
}

} // namespace

double eig_tridiag_bisect(const double* d, const double* e, int m, int k) {
  if (m == 1) return d[0];
  double* e2 = take_symmetric_eigen(m);
  for (int j = 1; j < m; ++j) e2[j] = e[j] * e[j];
  double lo = 0.0, hi = 0.0;
  gershgorin(d, e, m, lo, hi);
  double x = 0.0;
  for (int it = 0; it < 128; ++it) {
    x = (lo + hi) / 2;
    if (interval_done(lo, hi)) break;
    double q = d[0] - x;
    int count = q < 0.0 ? 1 : 0;
    for (int j = 1; j < m; ++j) {
      q = q == 0.0 ? -1e200 : (d[j] - x) - e2[j] / q;
      if (q < 0.0) ++count;
    }
    if (count > k) hi = x;
    else lo = x;
  }
  give_symmetric_eigen(e2);
  return x;
}

double eig_tridiag_residual(const double* d, const double* e, const double* x, int m,
                            double lambda) {
  double dmax = 0.0, emax = 0.0;
  block_scales(d, e, m, dmax, emax);
  const double s = std::max(1e-30, std::max(dmax, emax));
  double r = 0.0;
  for (int j = 0; j < m; ++j) {
    double t = (d[j] - lambda) * x[j];
    if (j > 0) t += e[j] * x[j - 1];
    if (j + 1 < m) t += e[j + 1] * x[j + 1];
    r = std::max(r, std::fabs(t));
  }
  return r / (m * s);
}

void eig_tridiag_inverse_iter(const double* d, const double* e, const double* w, double* X, int m,
                              int c, int ld) {
  if (c < 1) return;
  if (m == 1) {
    X[0] = 1.0;
    return;
  }
  const i64 step = ld;
  for (int i = 0; i < c; ++i)
    for (int j = 0; j < m; ++j)
      X[i * step + j] = std::cos(std::numbers::pi * i * j / (m - 1));
  double dmax = 0.0, emax = 0.0;
  block_scales(d, e, m, dmax, emax);
  const double delta = 2e-14 * (dmax + emax);
  // The residual test is met once the vectors are accurate to about
  // delta / gap; one more sweep squares that error, which makes vectors of
  // neighbouring clusters orthogonal to working accuracy.
  bool met = false;
  for (int sweep = 0; sweep < 25; ++sweep) {
    double worst = 0.0;
    for (int i = 0; i < c; ++i) {
      double* x = X + i * step;
      project_out(X, step, i, x, m);
      normalise(x, m);
      mat_tridiag_solve(d, e, x, m, 1, -(w[i] - delta));
      project_out(X, step, i, x, m);
      normalise(x, m);
      const double r = eig_tridiag_residual(d, e, x, m, w[i]);
      if (r > worst) worst = r; // NaN and non-positive values count as 0
    }
    if (met) break;
    met = worst <= 2e-14;
  }
}

void eig_tridiag(const double* d, const double* e, double* w, double* V, int m) {
  if (m < 1) return;
  const i64 mm = m;
  vec_fill(V, mm * mm, 0.0);
  double* e2 = take_symmetric_eigen(m);
  for (int i = 0; i < m;) {
    const int j = block_end(d, e, m, i);
    const int mb = j - i;
    const double* db = d + i;
    const double* eb = e + i;
    block_values(db, eb, mb, 0, mb, e2, w + i);
    const double gap = cluster_floor(db, eb, mb);
    for (int s = i; s < j;) {
      int t = s + 1;
      while (t < j && !separated(w[t - 1], w[t], gap)) ++t;
      eig_tridiag_inverse_iter(db, eb, w + s, V + s * mm + i, mb, t - s, m);
      s = t;
    }
    i = j;
  }
  give_symmetric_eigen(e2);
}

void eig_sym(double* A, double* V, double* w, int n) {
  if (n < 1) return;
  double* de = take_symmetric_eigen(2 * static_cast<i64>(n));
  eig_householder_tridiag(A, de, de + n, n);
  eig_tridiag(de, de + n, w, V, n);
  give_symmetric_eigen(de);
  eig_householder_back(A, V, n, n, 1);
  eig_sort_vectors(V, w, n, n, 1);
}

namespace {

// The k lowest eigenpairs (k <= n) of the tridiagonal matrix (d, e) in
// eig_sym's order, before the back-transformation: values w[0..k-1],
// vectors at V[0..k*n-1].
void lowest_tridiag_pairs(const double* d, const double* e, double* V, double* w, int n, int k) {
  const i64 nn = n;
  double* de = take_symmetric_eigen(2 * nn);
  double* e2 = de;
  // The eigenvalues in eig_tridiag's order; those not computed stay +inf,
  // which the selection below never takes: a block leaves out only values
  // above a cluster gap over its k lowest ones.
  double* val = de + nn;
  for (i64 t = 0; t < nn; ++t) val[t] = HUGE_VAL;
  // Per block: its first `have` values (the lowest k, more while the cluster
  // of the k-th goes on) and the vectors of those clusters, in the columns
  // eig_tridiag would fill. The lanes of a bisection run independent steps,
  // so the values equal eig_tridiag's.
  double* T = take_symmetric_eigen(nn * nn);
  for (int i = 0; i < n;) {
    const int j = block_end(d, e, n, i);
    const int mb = j - i;
    const double* db = d + i;
    const double* eb = e + i;
    double* wb = val + i;
    if (mb == 1) {
      wb[0] = db[0];
      vec_fill(T + i * nn, nn, 0.0);
      T[i * nn + i] = 1.0;
      i = j;
      continue;
    }
    for (int l = 1; l < mb; ++l) e2[l] = eb[l] * eb[l];
    double lo = 0.0, hi = 0.0;
    gershgorin(db, eb, mb, lo, hi);
    const double gap = cluster_floor(db, eb, mb);
    int have = 0, want = std::min(mb, k + 1);
    for (;;) {
      for (; have < want; have += kLanes)
        bisect_lanes(db, e2, mb, have, std::min(kLanes, want - have), lo, hi, wb + have);
      have = want;
      int t = std::min(have, k);
      while (t < have && !separated(wb[t - 1], wb[t], gap)) ++t;
      if (t < have || have == mb) {
        for (int l = t; l < mb; ++l) wb[l] = HUGE_VAL;
        have = t;
        break;
      }
      want = std::min(mb, have + kLanes);
    }
    for (int s = 0; s < have;) {
      int t = s + 1;
      while (t < have && !separated(wb[t - 1], wb[t], gap)) ++t;
      for (int l = s; l < t; ++l) vec_fill(T + (i + l) * nn, nn, 0.0);
      eig_tridiag_inverse_iter(db, eb, wb + s, T + (i + s) * nn + i, mb, t - s, n);
      s = t;
    }
    i = j;
  }
  // The first k steps of eig_sort_vectors' ascending selection over all n
  // values pick the same vectors in the same order, ties included.
  int* at = static_cast<int*>(mem(nullptr, 4 * nn, 1));
  for (int t = 0; t < n; ++t) at[t] = t;
  for (int s = 0; s < k; ++s) {
    const int l = s + vec_index_min(val + s, n - s);
    std::swap(val[s], val[l]);
    std::swap(at[s], at[l]);
    w[s] = val[s];
    vec_copy(V + s * nn, T + at[s] * nn, nn);
  }
  mem(at, 0, -1);
  give_symmetric_eigen(T);
  give_symmetric_eigen(de);
}

} // namespace

void eig_sym_lowest(double* A, double* V, double* w, int n, int k) {
  if (n < 1 || k < 1) return;
  if (k >= n) {
    eig_sym(A, V, w, n);
    return;
  }
  double* de = take_symmetric_eigen(2 * static_cast<i64>(n));
  eig_householder_tridiag(A, de, de + n, n);
  lowest_tridiag_pairs(de, de + n, V, w, n, k);
  give_symmetric_eigen(de);
  eig_householder_back(A, V, n, k, 1);
  eig_sort_vectors(V, w, n, k, 1);
}

namespace {

// The chosen pairs of one unreduced tridiagonal block (d, e) of order n.
// Its bisected values never decrease with the index: every lane starts from
// the same interval and halves it alike, and where two lanes first part the
// lower index takes the lower half. So eig_sym's order is the index order,
// and a cluster is the longest run of unseparated neighbours around a
// chosen index. Only the clusters that hold a chosen index are solved and
// only their values bisected whole; a neighbour that is compared only to
// find a cluster's end is bisected until its interval shows it separated
// (or, where it is not, whole).
class chosen_block_pairs {
public:
  chosen_block_pairs(const double* d, const double* e, int n, int first, int stride, int count)
      : d_(d), e_(e), n_(n), first_(first), stride_(stride), count_(count) {
    const i64 nn = n;
    e2_ = take_symmetric_eigen(6 * nn);
    above_ = e2_ + nn;
    below_ = e2_ + 2 * nn;
    blo_ = e2_ + 3 * nn;
    bhi_ = e2_ + 4 * nn;
    val_ = e2_ + 5 * nn;
    for (i64 l = 1; l < nn; ++l) e2_[l] = e[l] * e[l];
    gershgorin(d, e, n, lo_, hi_);
    gap_ = cluster_floor(d, e, n);
    known_ = static_cast<char*>(mem(nullptr, nn, 1));
    pending_ = static_cast<int*>(mem(nullptr, 8 * nn, 1));
    std::fill(known_, known_ + nn, char{0});
  }
  ~chosen_block_pairs() {
    mem(pending_, 0, -1);
    mem(known_, 0, -1);
    give_symmetric_eigen(e2_);
  }
  chosen_block_pairs(const chosen_block_pairs&) = delete;
  chosen_block_pairs& operator=(const chosen_block_pairs&) = delete;

  // The chosen values at w[c], their tridiagonal vectors at V + c n.
  void solve(double* V, double* w) {
    request_chosen();
    extend_runs();
    solve_clusters(V, w);
  }

private:
  // known_[t]: 0 not bisected, 1 value val_[t], 2 bounded by blo_[t] and
  // bhi_[t], 3 waiting with the lane's ends above_[t] and below_[t]
  // (4: a neighbour not yet asked for).
  int chosen(int c) const { return first_ + c * stride_; }

  // A lane asked for twice stops only where both would.
  void request(int t, double up, double down) {
    if (known_[t] == 3) {
      above_[t] = std::max(above_[t], up);
      below_[t] = std::min(below_[t], down);
      return;
    }
    known_[t] = 3;
    above_[t] = up;
    below_[t] = down;
    pending_[npend_++] = t;
  }
  void whole(int t) { request(t, HUGE_VAL, -HUGE_VAL); }

  void bisect_pending() {
    for (int p = 0; p < npend_; p += kLanes) {
      const int nk = std::min(kLanes, npend_ - p);
      double got[kLanes], up[kLanes], down[kLanes], glo[kLanes], ghi[kLanes];
      bool bounded[kLanes];
      for (int l = 0; l < nk; ++l) {
        up[l] = above_[pending_[p + l]];
        down[l] = below_[pending_[p + l]];
      }
      const lane_stops stops{up, down, gap_, glo, ghi, bounded};
      bisect_lanes_at(d_, e2_, n_, pending_ + p, nk, lo_, hi_, got, &stops);
      for (int l = 0; l < nk; ++l) {
        const int t = pending_[p + l];
        if (bounded[l]) {
          known_[t] = 2;
          blo_[t] = glo[l];
          bhi_[t] = ghi[l];
        } else {
          known_[t] = 1;
          val_[t] = got[l];
        }
      }
    }
    npend_ = 0;
  }

  // The chosen values, and their neighbours too when they fit in the lanes
  // the chosen values leave free.
  void request_chosen() {
    int neighbours = 0;
    for (int c = 0; c < count_; ++c) whole(chosen(c));
    for (int c = 0; c < count_; ++c)
      for (int t : {chosen(c) - 1, chosen(c) + 1})
        if (t >= 0 && t < n_ && known_[t] == 0) {
          known_[t] = 4;
          ++neighbours;
        }
    const bool fit = (npend_ + neighbours + kLanes - 1) / kLanes == (npend_ + kLanes - 1) / kLanes;
    for (int t = 0; t < n_; ++t)
      if (known_[t] == 4) {
        known_[t] = 0;
        if (fit) whole(t);
      }
  }

  // The run of known, unseparated values [a, b) around index s.
  void run_around(int s, int& a, int& b) const {
    a = s;
    b = s + 1;
    while (a > 0 && known_[a - 1] == 1 && !separated(val_[a - 1], val_[a], gap_)) --a;
    while (b < n_ && known_[b] == 1 && !separated(val_[b - 1], val_[b], gap_)) ++b;
  }

  // Runs out from each chosen index until a separated neighbour.
  void extend_runs() {
    for (;;) {
      bisect_pending();
      bool more = false;
      for (int c = 0; c < count_; ++c) {
        int a = 0, b = 0;
        run_around(chosen(c), a, b);
        if (a > 0 && known_[a - 1] != 1) {
          const int t = a - 1;
          if (known_[t] != 2) request(t, -HUGE_VAL, val_[a]);
          else if (!surely_below(blo_[t], bhi_[t], val_[a], gap_)) whole(t);
          more = more || known_[t] == 3;
        }
        if (b < n_ && known_[b] != 1) {
          const double T = separation_threshold(val_[b - 1], gap_);
          if (known_[b] != 2) request(b, T, HUGE_VAL);
          else if (!(blo_[b] > T)) whole(b);
          more = more || known_[b] == 3;
        }
      }
      if (!more) break;
    }
  }

  // The clusters in index order, each solved once.
  void solve_clusters(double* V, double* w) {
    const i64 nn = n_;
    int* bounds = pending_;
    int nclusters = 0;
    i64 columns = 0;
    for (int c = 0; c < count_; ++c) {
      const int s = chosen(c);
      if (nclusters > 0 && s < bounds[2 * nclusters - 1]) continue;
      int a = 0, b = 0;
      run_around(s, a, b);
      bounds[2 * nclusters] = a;
      bounds[2 * nclusters + 1] = b;
      ++nclusters;
      columns += b - a;
    }
    double* T = take_symmetric_eigen(columns * nn);
    double* X = T;
    for (int g = 0, c = 0; g < nclusters; ++g) {
      const int a = bounds[2 * g], b = bounds[2 * g + 1];
      eig_tridiag_inverse_iter(d_, e_, val_ + a, X, n_, b - a, n_);
      for (; c < count_ && chosen(c) < b; ++c) {
        w[c] = val_[chosen(c)];
        vec_copy(V + c * nn, X + (chosen(c) - a) * nn, nn);
      }
      X += (b - a) * nn;
    }
    give_symmetric_eigen(T);
  }

  const double* d_;
  const double* e_;
  int n_, first_, stride_, count_;
  double *e2_ = nullptr, *above_ = nullptr, *below_ = nullptr, *blo_ = nullptr, *bhi_ = nullptr,
         *val_ = nullptr;
  double lo_ = 0.0, hi_ = 0.0, gap_ = 0.0;
  char* known_ = nullptr;
  int* pending_ = nullptr;
  int npend_ = 0;
};

} // namespace

int eig_sym_lowest_strided(double* A, double* V, double* w, int n, int k, int first, int stride) {
  k = std::min(k, n);
  if (n < 1 || stride < 1 || first < 0 || first >= k) return 0;
  const int count = (k - 1 - first) / stride + 1;
  const i64 nn = n;
  double* de = take_symmetric_eigen(3 * nn);
  double* d = de;
  double* e = de + nn;
  eig_householder_tridiag(A, d, e, n);
  if (n == 1 || block_end(d, e, n, 0) < n) {
    // Several blocks: their values interleave in the order, so the lowest k
    // are all formed and the chosen ones taken.
    double* val = de + 2 * nn;
    double* T = take_symmetric_eigen(nn * k);
    lowest_tridiag_pairs(d, e, T, val, n, k);
    for (int c = 0; c < count; ++c) {
      const int s = first + c * stride;
      w[c] = val[s];
      vec_copy(V + c * nn, T + s * nn, nn);
    }
    give_symmetric_eigen(T);
  } else {
    chosen_block_pairs(d, e, n, first, stride, count).solve(V, w);
  }
  give_symmetric_eigen(de);
  eig_householder_back(A, V, n, count, 1);
  eig_sort_vectors(V, w, n, count, 1);
  return count;
}

namespace {

// The eigenvalues of a tridiagonal matrix with global indices [r0, r1), each
// by the bisection of eig_tridiag (the lanes of a bisection run independent
// steps, so any grouping of the indices gives the same values).
void tridiag_values_range(const double* d, const double* e, double* w, int m, int r0, int r1) {
  double* e2 = take_symmetric_eigen(m);
  for (int i = 0; i < m;) {
    const int j = block_end(d, e, m, i);
    const int lo_k = std::max(i, r0), hi_k = std::min(j, r1);
    if (lo_k < hi_k) {
      const int mb = j - i;
      block_values(d + i, e + i, mb, lo_k - i, hi_k - i, e2, w + i);
    }
    i = j;
  }
  give_symmetric_eigen(e2);
}

// The clusters of eig_tridiag over all blocks: cluster c holds the vectors
// start[c] .. start[c+1]-1 of the block that begins at row block[c]; m
// closes both lists.
struct tridiag_clusters {
  std::vector<int> start, block;
};

tridiag_clusters find_clusters(const double* d, const double* e, const double* w, int m) {
  tridiag_clusters c;
  for (int i = 0; i < m;) {
    const int j = block_end(d, e, m, i);
    const double gap = cluster_floor(d + i, e + i, j - i);
    for (int s = i; s < j;) {
      c.start.push_back(s);
      c.block.push_back(i);
      int t = s + 1;
      while (t < j && !separated(w[t - 1], w[t], gap)) ++t;
      s = t;
    }
    i = j;
  }
  c.start.push_back(m);
  c.block.push_back(m);
  return c;
}

// How the vectors are dealt. Process p solves the clusters of its range
// first[p] .. first[p+1]-1 and back-transforms them, except that the
// vectors beyond first[p] + keep[p] go, in slices, to processes with time
// to spare, which back-transform them after their own. Costs, in units of
// the back-transformation of one vector (n^2): the inverse iteration of a
// cluster of c vectors in a block of order m about 110 c m (1 + c/63) / n^2
// (measured ratios), which makes a large cluster of close values (band
// edges) as costly as hundreds of vectors.
struct vector_deal {
  std::vector<int> first, keep;
  // Slice k: vectors from .. from+count-1 of process owner, sent to process
  // to.
  struct slice {
    int owner, to, from, count;
  };
  std::vector<slice> slices;
};

vector_deal deal_vectors(const tridiag_clusters& c, const double* d, const double* e, int n,
                         int P) {
  const std::size_t nc = c.start.size() - 1;
  const double unit = static_cast<double>(n) * n;
  std::vector<double> solve(nc + 1, 0.0); // solving clusters 0 .. k-1, plus one per vector
  for (std::size_t k = 0; k < nc; ++k) {
    const double size = c.start[k + 1] - c.start[k];
    const double m = block_end(d, e, n, c.block[k]) - c.block[k];
    solve[k + 1] = solve[k] + size + 110.0 * size * m * (1.0 + size / 63.0) / unit;
  }
  vector_deal v;
  v.first.assign(P + 1, n);
  v.first[0] = 0;
  std::size_t k = 0;
  for (int p = 1; p < P; ++p) {
    const double target = solve[nc] * p / P;
    while (k < nc && solve[k + 1] <= target) ++k;
    if (k < nc && target - solve[k] > solve[k + 1] - target) ++k;
    v.first[p] = std::max(v.first[p - 1], c.start[k]);
  }
  // Solving cost of each range (without the vectors' own back-transformation).
  auto index_of = [&](int vector) {
    return static_cast<std::size_t>(std::lower_bound(c.start.begin(), c.start.end(), vector) -
                                    c.start.begin());
  };
  const double share = solve[nc] / P;
  std::vector<double> spare(P, 0.0);
  v.keep.assign(P, 0);
  for (int p = 0; p < P; ++p) {
    const int count = v.first[p + 1] - v.first[p];
    const double solving = solve[index_of(v.first[p + 1])] - solve[index_of(v.first[p])] - count;
    v.keep[p] = std::clamp(static_cast<int>(share - solving + 0.5), 0, count);
    spare[p] = std::max(0.0, share - solving - count);
  }
  // The excess of each range in slices over the processes with time to
  // spare, in proportion to it (the last taker gets the rest).
  double total_spare = 0.0;
  for (double x : spare) total_spare += x;
  for (int p = 0; p < P; ++p) {
    int from = v.first[p] + v.keep[p];
    const int excess = v.first[p + 1] - from;
    if (excess == 0) continue;
    if (!(total_spare > 0.0)) { // nobody has time: the owner keeps it
      v.keep[p] += excess;
      continue;
    }
    int left = excess, last = -1;
    for (int q = 0; q < P; ++q)
      if (spare[q] > 0.0) last = q;
    for (int q = 0; q < P && left > 0; ++q) {
      if (!(spare[q] > 0.0)) continue;
      const int count =
          q == last ? left : std::min(left, static_cast<int>(excess * spare[q] / total_spare + 0.5));
      if (count == 0) continue;
      v.slices.push_back({p, q, from, count});
      from += count;
      left -= count;
    }
  }
  return v;
}

// Distributed form of eig_sym after the reduction: every process has d, e
// and the reflectors; each finds the eigenvalues of its share of indices,
// the values go to all, each solves the clusters of its range and back-
// transforms what it keeps of them and the slices it takes from others,
// all with the serial kernels, so that every value and vector gets
// eig_sym's arithmetic. The vectors and values end on the master, unsorted.
void eig_tridiag_back_dealt(const double* d, const double* e, const double* R, double* V,
                            double* w, int n) {
  const int P = run_state.nproc, me = run_state.rank;
  const bool master = run_state.master != 0;
  const i64 nn = n;
  auto share = [&](int p) { return static_cast<int>(nn * p / P); };
  double* values = master ? w : take_symmetric_eigen(nn);
  tridiag_values_range(d, e, values, n, share(me), share(me + 1));
  for (int p = 0; p < P; ++p)
    message(values + share(p), share(p + 1) - share(p), MSG_DOUBLE, p, 'b');
  const tridiag_clusters c = find_clusters(d, e, values, n);
  const vector_deal v = deal_vectors(c, d, e, n, P);
  // This process's solved range, then the slices it takes, one after another.
  const i64 v0 = v.first[me], count = v.first[me + 1] - v0;
  i64 taken = 0;
  for (const auto& s : v.slices)
    if (s.to == me) taken += s.count;
  double* X = take_symmetric_eigen((count + taken) * nn);
  vec_fill(X, count * nn, 0.0);
  const std::size_t first = static_cast<std::size_t>(
      std::lower_bound(c.start.begin(), c.start.end(), static_cast<int>(v0)) - c.start.begin());
  for (std::size_t k = first; c.start[k] < v0 + count; ++k) {
    const int s = c.start[k], t = c.start[k + 1], i = c.block[k];
    const int j = block_end(d, e, n, i);
    eig_tridiag_inverse_iter(d + i, e + i, values + s, X + (s - v0) * nn + i, j - i, t - s, n);
  }
  // Slices out go first; the own vectors are transformed while they wait.
  for (const auto& s : v.slices)
    if (s.owner == me) msg_post(X + (s.from - v0) * nn, i64{s.count} * nn, MSG_DOUBLE, s.to, 's');
  eig_householder_back(R, X, n, v.keep[me], 1);
  i64 at = count;
  for (const auto& s : v.slices)
    if (s.to == me) {
      msg_post(X + at * nn, i64{s.count} * nn, MSG_DOUBLE, s.owner, 'r');
      at += s.count;
    }
  msg_complete_posted();
  if (taken > 0) eig_householder_back(R, X + count * nn, n, static_cast<int>(taken), 1);
  // Everything to the master: the kept vectors of each range, then the slices.
  if (master) {
    vec_copy(V + v0 * nn, X, v.keep[me] * nn);
    for (int p = 1; p < P; ++p)
      msg_post(V + i64{v.first[p]} * nn, i64{v.keep[p]} * nn, MSG_DOUBLE, p, 'r');
    for (const auto& s : v.slices) {
      if (s.to == me) continue;
      msg_post(V + i64{s.from} * nn, i64{s.count} * nn, MSG_DOUBLE, s.to, 'r');
    }
    at = count;
    for (const auto& s : v.slices)
      if (s.to == me) {
        vec_copy(V + i64{s.from} * nn, X + at * nn, i64{s.count} * nn);
        at += s.count;
      }
  } else {
    msg_post(X, v.keep[me] * nn, MSG_DOUBLE, 0, 's');
    at = count;
    for (const auto& s : v.slices)
      if (s.to == me) {
        msg_post(X + at * nn, i64{s.count} * nn, MSG_DOUBLE, 0, 's');
        at += s.count;
      }
  }
  msg_complete_posted();
  give_symmetric_eigen(X);
  if (!master) give_symmetric_eigen(values);
}

} // namespace

void eig_sym_mpi(double* A, double* V, double* w, int n) {
  if (n < 1) return;
  timer_op("Diagonalize", '-');
  const int P = run_state.nproc;
  const int q = n / P;
  if (P < 2 || q < 65) {
    if (run_state.master) eig_sym(A, V, w, n);
    timer_op("Diagonalize", '+');
    return;
  }
  const bool timed = q >= 1025;
  auto stage = [timed](const char* name, int op) {
    if (!timed) return;
    if (op == '-') {
      timer_op(name, '0');
      timer_op(name, '-');
    } else {
      timer_op(name, '+');
      timer_op(name, 'r');
    }
  };
  const bool master = run_state.master != 0;
  const i64 nn = n, na = nn * (nn + 1) / 2;
  // The reduction leaves the tridiagonal form and the reflectors on every
  // process.
  double* de = take_symmetric_eigen(2 * nn);
  double* R = master ? A : take_symmetric_eigen(na);
  stage("reduce", '-');
  eig_householder_tridiag_all(R, de, de + n, n);
  stage("reduce", '+');
  stage("eigen", '-');
  eig_tridiag_back_dealt(de, de + n, R, V, w, n);
  if (!master) give_symmetric_eigen(R);
  give_symmetric_eigen(de);
  stage("eigen", '+');
  if (master) eig_sort_vectors(V, w, n, n, 1);
  timer_op("Diagonalize", '+');
}

void eig_jacobi_2x2(double& s, double& c, double& app, double& aqq, double apq) {
  const double delta = app - aqq;
  const double r = std::sqrt(delta * delta + (2.0 * apq) * (2.0 * apq));
  c = std::sqrt((std::fabs(delta) / r + 1.0) / 2.0);
  s = (delta > 0.0 ? apq : -apq) / (r * c);
  const double t = (2.0 * apq * c - delta * s) * s;
  app += t;
  aqq -= t;
}

void eig_jacobi_rotation(double& s, double& c, double a, double b) {
  const double r = std::sqrt(4.0 * a * a + b * b);
  c = std::sqrt((std::fabs(b) / r + 1.0) / 2.0);
  s = (b > 0.0 ? a : -a) / (r * c);
}

void eig_rotation_quarter_angle(double& s, double& c, double a, double b, double delta) {
  const double p = a * b;
  const double q = delta + b * b / 4.0 - a * a;
  const double r = std::sqrt(q * q + p * p);
  double t = q >= 0.0 ? p / (q + r) : p / (q - r);
  const double u = std::sqrt(1.0 + t * t);
  if ((1.0 - t * t) * q + 2.0 * p * t >= 0.0) t = t / (1.0 + u);
  else if (t < 0.0) t = 1.0 / (u - t);
  else t = -1.0 / (u + t);
  const double h = std::sqrt(1.0 + t * t);
  s = t / h;
  c = 1.0 / h;
}

double mat_packed_offdiag_sumsq(const double* P, int n) {
  double sum = 0.0;
  for (i64 i = 1; i < n; ++i) {
    const double* row = P + i * (i + 1) / 2;
    for (i64 j = 0; j < i; ++j) sum += row[j] * row[j];
  }
  return sum;
}

double eig_rotation_angle_step(double* S, double* w, int n, double amax, double skip) {
  for (i64 i = 0; i < n; ++i) w[i] = S[i * (i + 3) / 2];
  double x = 0.0;
  // Angles go to the strictly packed slot i(i-1)/2 + j, never beyond the
  // element being read; the diagonal is taken from w.
  for (i64 i = 1; i < n; ++i) {
    for (i64 j = 0; j < i; ++j) {
      const double sij = S[i * (i + 1) / 2 + j];
      double angle = 0.0;
      if (!((std::fabs(w[i]) + std::fabs(w[j])) * skip >= std::fabs(sij))) {
        double s = 0.0, c = 0.0;
        eig_rotation_quarter_angle(s, c, sij, w[j] - w[i], 1e-12 * (w[j] * w[j] + w[i] * w[i]));
        x = std::max(x, std::fabs(s));
        const double theta = std::atan2(s, c);
        if (theta <= -amax) angle = amax;
        else if (theta >= amax) angle = -amax;
        else angle = -theta;
      }
      S[i * (i - 1) / 2 + j] = angle;
    }
  }
  return x;
}

void eig_sym_damped_rotations(const double* A, double* U, double* w, int n) {
  if (n < 1) return;
  const i64 nn = n;
  double* S = nullptr;
  double* T = nullptr;
  if (run_state.master) {
    S = take_symmetric_eigen(nn * (nn + 1) / 2);
    T = take_symmetric_eigen(nn * nn);
    vec_fill(U, nn * nn, 0.0);
    for (i64 i = 0; i < nn; ++i) U[i * (nn + 1)] = 1.0;
    vec_copy(S, A, nn * (nn + 1) / 2);
  }
  for (int it = 0;;) {
    int converged = 0;
    if (run_state.master) {
      const double f = std::sqrt(mat_packed_offdiag_sumsq(S, n)) / n;
      const double x = eig_rotation_angle_step(S, w, n, 1.0 / 64.0, 0x1p-26);
      converged = x <= 0x1p-26 ? 1 : 0;
      std::printf(" it=%2d: f=%17.15lf x=%17.15lf\n", it, f, x);
      std::fflush(stdout);
    }
    message(&converged, 1, MSG_INT, 0, 'b');
    if (converged) break;
    mat_rotate_by_angles(U, U, S, n, n, n);
    if (++it == 256) break;
    mat_mult(A, U, T, n, n, n, 1.0, 0.0, 0, 1, 1);
    mat_mult(U, T, S, n, n, n, 1.0, 0.0, -1, 1, 0);
  }
  if (run_state.master) {
    eig_sort_vectors(U, w, n, n, 1);
    give_symmetric_eigen(T);
    give_symmetric_eigen(S);
  }
}

} // namespace talvero
