#include "numeric/linear_algebra/gram_schmidt.hpp"

#include "numeric/kernels/vector_kernels.hpp"
#include "numeric/linear_algebra/matrix_multiply.hpp"
#include "numeric/linear_algebra/matrix_storage.hpp"
#include "numeric/linear_algebra/matrix_vector.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace talvero {

namespace {

using i64 = std::int64_t;


// Contiguous component range of process p: length and first component.
int range_len(int len, int P, int p) { return len / P + (p < len % P ? 1 : 0); }
int range_start(int len, int P, int p) { return p * (len / P) + std::min(p, len % P); }

} // namespace

void orth_gram_schmidt_mpi(double* V, const double* W, int len, int n) {
  timer_op("Orthogonalize", '-');
  const int P = run_state.nproc, me = run_state.rank;
  const bool master = run_state.master != 0;
  const i64 nv = n > 0 ? n : 0;
  const i64 lp = range_len(len, P, me);
  // Local components: V in place on one process; W always as a copy, since
  // column k is turned into S*u_k once vector k is finished.
  double* block = mem_take_doubles((P > 1 ? 2 : 1) * nv * lp);
  double* lv = P > 1 ? block : V;
  double* lw = P > 1 ? block + nv * lp : block;
  if (P > 1) {
    auto* Wm = const_cast<double*>(W); // only gathered from
    if (master) {
      // The master's range is the longest, so its block stages every send.
      for (int p = P - 1; p >= 1; --p) {
        const int lq = range_len(len, P, p), sq = range_start(len, P, p);
        mat_block_copy(V, lv, len, n, 1, sq, 0, lq, n, 1);
        message(lv, static_cast<int>(nv * lq), MSG_DOUBLE, p, 's');
        mat_block_copy(Wm, lw, len, n, 1, sq, 0, lq, n, 1);
        message(lw, static_cast<int>(nv * lq), MSG_DOUBLE, p, 's');
      }
      mat_block_copy(V, lv, len, n, 1, 0, 0, static_cast<int>(lp), n, 1);
      mat_block_copy(Wm, lw, len, n, 1, 0, 0, static_cast<int>(lp), n, 1);
    } else {
      message(lv, static_cast<int>(nv * lp), MSG_DOUBLE, 0, 'r');
      message(lw, static_cast<int>(nv * lp), MSG_DOUBLE, 0, 'r');
    }
  } else {
    vec_copy(lw, W, nv * lp);
  }

  // Classical Gram-Schmidt: the projections of vector i come from S*v_i as
  // passed in, all i+1 dot products in one reduction, and the norm left is
  // updated by subtraction. S*v_i is carried along (lw_i) so that a vector
  // that lost most of its norm to the projections can be projected once
  // more with the accurate coefficients u_j.S*v_i of the projected vector
  // and its norm taken directly: without that sweep a nearly dependent
  // vector comes out far from orthogonal. Every process takes the same
  // branch, as the sums are broadcast.
  double* s = mem_take_doubles(nv + 1);
  auto sweep = [&](i64 i) {
    double* vi = lv + i * lp;
    double* wi = lw + i * lp;
    for (i64 j = 0; j <= i; ++j) s[j] = vec_dot(lv + j * lp, wi, lp);
    message(s, static_cast<int>(i + 1), MSG_DOUBLE, 0, '+');
    message(s, static_cast<int>(i + 1), MSG_DOUBLE, 0, 'b');
    double r = s[i];
    for (i64 k = 0; k < i; ++k) {
      vec_axpy(vi, lv + k * lp, lp, -s[k]);
      vec_axpy(wi, lw + k * lp, lp, -s[k]);
      r -= s[k] * s[k];
    }
    // NaN counts as failure too: it would spread through every later vector.
    if (!(r > 0.0)) {
      if (master) std::printf(" orthogonalize? s(%d)=%18.15lf\n", static_cast<int>(i), r);
      run_stop_all();
    }
    return r;
  };
  for (i64 i = 0; i < nv; ++i) {
    double r = sweep(i);
    if (i > 0 && r < 0.5 * s[i]) r = sweep(i);
    const double f = std::sqrt(1.0 / r);
    vec_scale(lv + i * lp, lp, f);
    vec_scale(lw + i * lp, lp, f);
  }
  mem(s, 0, -1);

  if (P > 1) {
    if (master) {
      mat_block_copy(V, lv, len, n, 1, 0, 0, static_cast<int>(lp), n, 0);
      for (int p = 1; p < P; ++p) {
        const int lq = range_len(len, P, p);
        message(lw, static_cast<int>(nv * lq), MSG_DOUBLE, p, 'r');
        mat_block_copy(V, lw, len, n, 1, range_start(len, P, p), 0, lq, n, 0);
      }
    } else {
      message(lv, static_cast<int>(nv * lp), MSG_DOUBLE, 0, 's');
    }
  }
  mem(block, 0, -1);
  timer_op("Orthogonalize", '+');
}

namespace {

// Shared body of the record wrappers: V (len x len) on the master holds the
// set; the overlap is read from S_rec.
void orthogonalize_loaded(const char* S_rec, double* V, double* W, double* S, int len) {
  const i64 ll = len;
  if (run_state.master) rec_read(S_rec, 0, S, ll * (ll + 1) / 2 * 8);
  mat_mult(S, V, W, len, len, len, 1.0, 0.0, 0, 1, 1);
  orth_gram_schmidt_mpi(V, W, len, len);
}

double* at_gram_schmidt(double* base, i64 offset) { return base ? base + offset : nullptr; }

} // namespace

void orth_rec_orthogonalize(const char* S_rec, const char* V_rec, int len) {
  timer_op("Orthogonalize", '-');
  const i64 ll = len > 0 ? len : 0, sq = ll * ll;
  double* V = mem_take_doubles_master(2 * sq + ll * (ll + 1) / 2);
  double* W = at_gram_schmidt(V, sq);
  double* S = at_gram_schmidt(W, sq);
  if (run_state.master) rec_read(V_rec, 0, V, sq * 8);
  orthogonalize_loaded(S_rec, V, W, S, len);
  if (run_state.master) {
    rec_write(V_rec, 0, V, sq * 8);
    mem(V, 0, -1);
  }
  timer_op("Orthogonalize", '+');
}

void orth_rec_orthogonalize_merge(const char* S_rec, const char* src_rec, const char* dst_rec,
                                  int len, int b) {
  timer_op("Orthogonalize", '-');
  const i64 ll = len > 0 ? len : 0, sq = ll * ll;
  const i64 nb = std::clamp<i64>(b, 0, ll); // vectors taken from src_rec
  double* V = mem_take_doubles_master(2 * sq + ll * (ll + 1) / 2);
  double* W = at_gram_schmidt(V, sq);
  double* S = at_gram_schmidt(W, sq);
  if (run_state.master) {
    rec_read(src_rec, 0, V, nb * ll * 8);
    if (nb < ll) rec_read(dst_rec, nb * ll * 8, V + nb * ll, (sq - nb * ll) * 8);
  }
  orthogonalize_loaded(S_rec, V, W, S, len);
  if (run_state.master) {
    rec_write(dst_rec, 0, V, sq * 8);
    mem(V, 0, -1);
  }
  timer_op("Orthogonalize", '+');
}

int orth_gram_schmidt_drop(const double* S, double* V, int len, int n, double thr) {
  const i64 ll = len > 0 ? len : 0;
  double* w = mem_take_doubles(ll);
  const double bound = thr * thr;
  // One classical sweep of v against the survivors, coefficients from
  // w = S*v. full = v.Sv before the sweep; returns the squared S-norm left,
  // by subtraction.
  auto project = [&](double* v, int kept, double& full) {
    if (S)
      mat_vec_mult(S, v, w, len, len, 0, 1.0, 0.0);
    else
      vec_copy(w, v, ll);
    full = vec_dot(v, w, ll);
    double r = full;
    for (i64 k = 0; k < kept; ++k) {
      const double* u = V + k * ll;
      const double c = vec_dot(u, w, ll);
      vec_axpy(v, u, ll, -c);
      r -= c * c;
    }
    return r;
  };
  int kept = 0;
  for (i64 i = 0; i < n; ++i) {
    double* v = V + i * ll;
    double full = 0.0;
    double r = project(v, kept, full);
    if (!(r > bound)) continue;
    // When the sweep cancelled most of the norm, the remainder carries the
    // rounding of the large coefficients: sweep once more with S*v of the
    // projected vector, which also recomputes its norm directly.
    if (kept > 0 && r < 0.5 * full) {
      r = project(v, kept, full);
      if (!(r > bound)) continue;
    }
    vec_scale(v, ll, std::sqrt(1.0 / r));
    if (kept != i) vec_copy(V + kept * ll, v, ll);
    ++kept;
  }
  mem(w, 0, -1);
  return kept;
}

int orth_gram_schmidt_unit(double* V, int len, int n, double thr) {
  const i64 ll = len > 0 ? len : 0;
  auto norm = [&](const double* v) { return std::sqrt(vec_dot(v, v, ll)); };
  auto project = [&](double* v, int kept) {
    for (i64 k = 0; k < kept; ++k) {
      const double* u = V + k * ll;
      vec_axpy(v, u, ll, -vec_dot(u, v, ll));
    }
  };
  int kept = 0;
  for (i64 i = 0; i < n; ++i) {
    if (i == 0) {
      double r = norm(V);
      if (r < thr) continue;
      vec_scale(V, ll, 1.0 / r);
      r = norm(V);
      if (r < thr) continue;
      vec_scale(V, ll, 1.0 / r);
      ++kept;
      continue;
    }
    double* v = V + kept * ll;
    if (kept != i) vec_copy(v, V + i * ll, ll);
    double r = norm(v);
    if (r < thr) continue;
    vec_scale(v, ll, 1.0 / r);
    project(v, kept);
    r = norm(v);
    if (r < thr) continue;
    // Less than 1/sqrt(2) of the unit vector left: one more sweep restores
    // orthogonality to rounding.
    if (kept > 0 && r < 0.7071067811865476) {
      project(v, kept);
      r = norm(v);
      if (r < thr) continue;
    }
    vec_scale(v, ll, 1.0 / r);
    ++kept;
  }
  return kept;
}

} // namespace talvero
