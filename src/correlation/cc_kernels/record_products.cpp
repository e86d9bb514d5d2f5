// Record products and denominator updates: one dealt block in memory at a
// time (the swap product holds the whole assembled partner), orbital
// energies read by the master and broadcast, sums reduced onto the master.
#include "correlation/cc_kernels/record_products.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "correlation/cc_kernels/kernel_support.hpp"
#include "numeric/kernels/vector_kernels.hpp"

namespace talvero {

using cck::i64;
using cck::slices;

namespace {

constexpr double kSmallestDenominator = 1e-12;

[[noreturn]] void zero_denominator(const char* what, double d) {
  std::printf("\n zero orbital-energy denominator %s = %.3e: degenerate occupied and virtual"
              " orbitals?\n",
              what, d);
  run_abort();
}

// Sums x[p] + x[q] (q <= p; or the single values when `pairs` is false) with
// their orbital numbers, sorted.
struct sum_entry {
  double value;
  int p, q;
};

std::vector<sum_entry> sorted_sums(const double* x, int n, bool pairs) {
  std::vector<sum_entry> s;
  s.reserve(pairs ? std::size_t(n) * (n + 1) / 2 : std::size_t(n));
  for (int p = 0; p < n; ++p) {
    if (!pairs) {
      s.push_back({x[p], p, -1});
      continue;
    }
    for (int q = 0; q <= p; ++q) s.push_back({x[p] + x[q], p, q});
  }
  std::sort(s.begin(), s.end(), [](const sum_entry& a, const sum_entry& b) { return a.value < b.value; });
  return s;
}

// Stops the run when a virtual sum (single or pair) comes within the
// smallest denominator of an occupied sum: the closest entries of the two
// sorted lists are found in one merge.
void check_denominators(const double* eo, int N, const double* ev, int V, bool virtual_pairs,
                        bool occupied_pairs) {
  if (N < 1 || V < 1) return;
  const auto v = sorted_sums(ev, V, virtual_pairs);
  const auto o = sorted_sums(eo, N, occupied_pairs);
  std::size_t iv = 0, io = 0, bv = 0, bo = 0;
  double best = INFINITY;
  while (iv < v.size() && io < o.size()) {
    const double d = v[iv].value - o[io].value;
    if (std::fabs(d) < best) best = std::fabs(d), bv = iv, bo = io;
    if (d < 0) ++iv;
    else ++io;
  }
  if (!(best < kSmallestDenominator)) return;
  char what[160];
  const sum_entry& a = v[bv];
  const sum_entry& i = o[bo];
  const double d = a.value - i.value;
  if (virtual_pairs && occupied_pairs)
    std::snprintf(what, sizeof what, "e(a=%d) + e(b=%d) - e(i=%d) - e(j=%d)", a.p + 1, a.q + 1,
                  i.p + 1, i.q + 1);
  else if (occupied_pairs)
    std::snprintf(what, sizeof what, "e(a=%d) - e(i=%d) - e(j=%d)", a.p + 1, i.p + 1, i.q + 1);
  else
    std::snprintf(what, sizeof what, "e(a=%d) - e(i=%d)", a.p + 1, i.p + 1);
  zero_denominator(what, d);
}

// Per-element term of the denominator updates: z += c D y or z += c y / D.
inline double denominator_term(double y, double D, double c, int flag) {
  return flag >= 0 ? c * D * y : c * y / D;
}

} // namespace

void drec_dot2_replicated(const char* X, const char* Y, double* out, int a, int b, int count,
                          int rows, int cols) {
  if (!run_state.master) return;
  const i64 h = i64(rows) * cols;
  MemDoubles buf(2 * h);
  double* y = buf.data();
  double* x = y + h;
  rec_read(Y, 8 * h * b, y, 8 * h);
  for (int k = 0; k < count; ++k) {
    rec_read(X, 8 * h * (a + k), x, 8 * h);
    out[k] = 2.0 * vec_dot(x, y, h);
  }
}

namespace cck {
void check_pair_denominators(const double* eo, int N, const double* ev, int V) {
  check_denominators(eo, N, ev, V, true, true);
}
} // namespace cck

void drec_dot_replicated_add(const char* X, const char* Y, double* out, int a, int b, int count,
                             int m) {
  if (!run_state.master) return;
  MemDoubles buf(2 * i64(m));
  double* y = buf.data();
  double* x = y + m;
  rec_read(Y, 8 * i64(m) * b, y, 8 * i64(m));
  for (int k = 0; k < count; ++k) {
    rec_read(X, 8 * i64(m) * (a + k), x, 8 * i64(m));
    out[k] += vec_dot(x, y, m);
  }
}

void drec_dot_distributed(const char* X, const char* Y, double* out, int a, int b, int count,
                          int N, int V) {
  const int np = count >= 0 ? count : -count;
  const i64 B = i64(N) * V * V;
  MemDoubles buf(2 * B + np);
  double* y = buf.data();
  double* x = y + B;
  double* sum = x + B;
  vec_fill(sum, np, 0.0);
  for (int j = 0; j < N && np > 0; ++j) {
    if (!drec_owns(j)) continue;
    const double* yj =
        slices{Y, B, N, b}.view(j, y, count >= 0, [&](double* s) { cck::spin_adapt(s, V, N); });
    for (int k = 0; k < np; ++k) sum[k] += vec_dot(slices{X, B, N, a + k}.view(j, x), yj, B);
  }
  cck::reduce(sum, np, 0);
  if (run_state.master) vec_copy(out, sum, np);
}

void drec_dot_distributed_swap(const char* X, const char* Y, double* out, int a, int b, int count,
                               int N, int M) {
  const i64 B = i64(N) * M;
  const int np = std::max(count, 0);
  MemDoubles buf(i64(N) * B + B + np);
  double* W = buf.data();
  double* blk = W + i64(N) * B;
  double* sum = blk + B;
  vec_fill(W, i64(N) * B, 0.0);
  for (int j = 0; j < N; ++j) {
    if (drec_owns(j)) slices{Y, B, N, b}.read(j, blk);
    cck::bcast(blk, B, drec_owner(j));
    for (int i = 0; i < N; ++i) {
      vec_axpy(W + (i64(j) * N + i) * M, blk + i64(i) * M, M, 2.0);
      vec_axpy(W + (i64(i) * N + j) * M, blk + i64(i) * M, M, -1.0);
    }
  }
  vec_fill(sum, np, 0.0);
  for (int j = 0; j < N; ++j) {
    if (!drec_owns(j)) continue;
    for (int k = 0; k < np; ++k) {
      slices{X, B, N, a + k}.read(j, blk);
      sum[k] += vec_dot(blk, W + i64(j) * B, B);
    }
  }
  cck::reduce(sum, np, 0);
  if (run_state.master) vec_copy(out, sum, np);
}

void drec_diagonal_density_update(const char* X, const char* Y, const char* Pv, const char* Qv,
                                  int n, int m, double w, double keep) {
  if (!run_state.master) return;
  const i64 h = i64(n) * m;
  MemDoubles buf(2 * h + n + m);
  double* x = buf.data();
  double* y = x + h;
  double* P = y + h;
  double* Q = P + n;
  if (keep != 0.0) {
    rec_read(Pv, 0, P, 8 * i64(n));
    rec_read(Qv, 0, Q, 8 * i64(m));
  } else {
    vec_fill(P, n, 0.0);
    vec_fill(Q, m, 0.0);
  }
  rec_read(X, 0, x, 8 * h);
  rec_read(Y, 0, y, 8 * h);
  for (int p = 0; p < n; ++p)
    for (int i = 0; i < m; ++i) {
      const double t = w * x[i64(p) * m + i] * y[i64(p) * m + i];
      P[p] -= t;
      Q[i] += t;
    }
  rec_write(Pv, 0, P, 8 * i64(n));
  rec_write(Qv, 0, Q, 8 * i64(m));
}

void drec_doubles_diagonal_density_update(const char* X, const char* Y, const char* Pv,
                                          const char* Qv, int N, int V, double w, double keep) {
  const i64 V2 = i64(V) * V, B = N * V2;
  MemDoubles buf(2 * B + N + V);
  double* x = buf.data();
  double* y = x + B;
  double* P = y + B;
  double* Q = P + N;
  vec_fill(P, N + V, 0.0);
  if (run_state.master && keep != 0.0) {
    rec_read(Pv, 0, P, 8 * i64(N));
    rec_read(Qv, 0, Q, 8 * i64(V));
    vec_scale(P, N + V, keep);
  }
  for (int j = 0; j < N; ++j) {
    if (!drec_owns(j)) continue;
    slices{X, B, N}.read(j, x);
    slices{Y, B, N}.read(j, y);
    for (int i = 0; i < N; ++i) {
      const double* xs = x + i * V2;
      const double* ys = y + i * V2;
      double pij = 0.0;
      for (int q = 0; q < V; ++q) {
        double qq = 0.0;
        for (int p = 0; p < V; ++p) {
          const double t = w * xs[p + i64(V) * q] * (ys[p + i64(V) * q] - 0.5 * ys[q + i64(V) * p]);
          Q[p] += t;
          qq += t;
        }
        Q[q] += qq;
        pij += qq;
      }
      P[i] -= pij;
      P[j] -= pij;
    }
  }
  cck::reduce(P, N + V, 0);
  if (run_state.master) {
    rec_write(Pv, 0, P, 8 * i64(N));
    rec_write(Qv, 0, Q, 8 * i64(V));
  }
}

void drec_singles_hamiltonian_diagonal(const char* X, const char* Y, const char* eo, const char* ev,
                                       const char* Out, int N, int V) {
  const i64 V2 = i64(V) * V, B = N * V2, h = i64(N) * V;
  MemDoubles buf(2 * h + V2 + N + V);
  double* dx = buf.data();
  double* dy = dx + h;
  double* sub = dy + h;
  vec_fill(dx, 2 * h, 0.0);
  for (int i = 0; i < N; ++i) {
    if (!drec_owns(i)) continue;
    for (int r = 0; r < 2; ++r) {
      slices{r == 0 ? X : Y, B, N}.read_part(i, i * V2, V2, sub);
      for (int a = 0; a < V; ++a) (r == 0 ? dx : dy)[a + i64(V) * i] = sub[a + i64(V) * a];
    }
  }
  cck::reduce(dx, 2 * h, 0);
  if (!run_state.master) return;
  double* o = sub;
  double* v = o + N;
  rec_read(eo, 0, o, 8 * i64(N));
  rec_read(ev, 0, v, 8 * i64(V));
  for (int i = 0; i < N; ++i)
    for (int a = 0; a < V; ++a) {
      const i64 e = a + i64(V) * i;
      dx[e] = v[a] - o[i] + 2.0 * dx[e] - dy[e];
    }
  rec_write(Out, 0, dx, 8 * h);
}

void drec_singles_denominator_combine(const char* Z, const char* Y, const char* eo,
                                      const char* ev, int N, int V, double s, double c, int flag) {
  // The master's while the others wait: a zero denominator ends every process.
  run_master_only([&] {
    const i64 h = i64(N) * V;
    MemDoubles buf(2 * h + N + V);
    double* z = buf.data();
    double* y = z + h;
    double* o = y + h;
    double* v = o + N;
    rec_read(eo, 0, o, 8 * i64(N));
    rec_read(ev, 0, v, 8 * i64(V));
    if (flag < 0) check_denominators(o, N, v, V, false, false);
    if (s != 0.0) {
      rec_read(Z, 0, z, 8 * h);
      vec_scale(z, h, s);
    } else {
      vec_fill(z, h, 0.0);
    }
    rec_read(Y, 0, y, 8 * h);
    for (int i = 0; i < N; ++i)
      for (int a = 0; a < V; ++a) {
        const i64 e = a + i64(V) * i;
        z[e] += denominator_term(y[e], v[a] - o[i], c, flag);
      }
    rec_write(Z, 0, z, 8 * h);
  });
}

void drec_vector_denominator_combine(const char* Z, const char* Y, const char* D, int m, int flag,
                                     double s, double c) {
  // The master's while the others wait: its stop (a zero denominator) ends every process.
  run_master_only([&] {
    MemDoubles buf(3 * i64(m));
    double* z = buf.data();
    double* y = z + m;
    double* d = y + m;
    rec_read(D, 0, d, 8 * i64(m));
    if (flag < 0)
      for (int k = 0; k < m; ++k)
        if (std::fabs(d[k]) < kSmallestDenominator) {
          char what[48];
          std::snprintf(what, sizeof what, "at element %d", k + 1);
          zero_denominator(what, d[k]);
        }
    if (s != 0.0) {
      rec_read(Z, 0, z, 8 * i64(m));
      vec_scale(z, m, s);
    } else {
      vec_fill(z, m, 0.0);
    }
    rec_read(Y, 0, y, 8 * i64(m));
    for (int k = 0; k < m; ++k) z[k] -= denominator_term(y[k], d[k], c, flag);
    rec_write(Z, 0, z, 8 * i64(m));
  });
}

namespace {

// Orbital energies on every process, checked on the master for the
// divided form before they are broadcast.
void energies_broadcast(const char* eo, const char* ev, double* o, int N, double* v, int V,
                        int flag, bool virtual_pairs) {
  // The master checks while the others wait: a zero denominator ends every process.
  run_master_only([&] {
    rec_read(eo, 0, o, 8 * i64(N));
    rec_read(ev, 0, v, 8 * i64(V));
    if (flag < 0) check_denominators(o, N, v, V, virtual_pairs, true);
  });
  cck::bcast(o, N, 0);
  cck::bcast(v, V, 0);
}

} // namespace

namespace {

// The distributed denominator updates: per own block (B doubles) of dealt j,
// Z = s Z + term(Y) with D from `denominator(j, e)` for element e.
template <class Denominator>
void denominator_blocks(const char* Z, const char* Y, const char* eo, const char* ev, int N, int V,
                        i64 B, double s, double c, int flag, bool virtual_pairs, Denominator denom) {
  MemDoubles buf(2 * B + N + V);
  double* z = buf.data();
  double* y = z + B;
  double* o = y + B;
  double* v = o + N;
  energies_broadcast(eo, ev, o, N, v, V, flag, virtual_pairs);
  const slices zs{Z, B, N}, ys{Y, B, N};
  for (int j = 0; j < N; ++j) {
    if (!drec_owns(j)) continue;
    if (s != 0.0) {
      zs.read(j, z);
      vec_scale(z, B, s);
    } else {
      vec_fill(z, B, 0.0);
    }
    ys.read(j, y);
    denom(j, o, v, [&](i64 e, double D) { z[e] += denominator_term(y[e], D, c, flag); });
    zs.write(j, z);
  }
}

} // namespace

void drec_doubles_denominator_combine(const char* Z, const char* Y, const char* eo,
                                      const char* ev, int N, int V, double s, double c, int flag) {
  const i64 V2 = i64(V) * V;
  denominator_blocks(Z, Y, eo, ev, N, V, N * V2, s, c, flag, true,
                     [&](int j, const double* o, const double* v, auto&& add) {
                       for (int i = 0; i < N; ++i)
                         for (int b = 0; b < V; ++b)
                           for (int a = 0; a < V; ++a)
                             add(i * V2 + a + i64(V) * b, v[a] + v[b] - o[i] - o[j]);
                     });
}

namespace {

// The denominator D - w of an element, kept at no less than half of D: an
// element at or below the excitation energy keeps the sign and half the
// size of its unshifted denominator.
inline double shifted_denominator(double D, double w) { return std::max(D - w, 0.5 * D); }

} // namespace

void drec_singles_shifted_divide(const char* Z, const char* Y, const char* eo, const char* ev,
                                 int N, int V, double w) {
  // The master's while the others wait: a zero denominator ends every process.
  run_master_only([&] {
    const i64 h = i64(N) * V;
    MemDoubles buf(h + N + V);
    double* y = buf.data();
    double* o = y + h;
    double* v = o + N;
    rec_read(eo, 0, o, 8 * i64(N));
    rec_read(ev, 0, v, 8 * i64(V));
    check_denominators(o, N, v, V, false, false);
    rec_read(Y, 0, y, 8 * h);
    for (int i = 0; i < N; ++i)
      for (int a = 0; a < V; ++a) {
        const i64 e = a + i64(V) * i;
        y[e] /= shifted_denominator(v[a] - o[i], w);
      }
    rec_write(Z, 0, y, 8 * h);
  });
}

void drec_doubles_shifted_divide(const char* Z, const char* Y, const char* eo, const char* ev,
                                 int N, int V, double w) {
  const i64 V2 = i64(V) * V;
  // The master's shift, as the orbital energies.
  cck::bcast(&w, 1, 0);
  denominator_blocks(Z, Y, eo, ev, N, V, N * V2, 0.0, 1.0, -1, true,
                     [&](int j, const double* o, const double* v, auto&& add) {
                       for (int i = 0; i < N; ++i)
                         for (int b = 0; b < V; ++b)
                           for (int a = 0; a < V; ++a)
                             add(i * V2 + a + i64(V) * b,
                                 shifted_denominator(v[a] + v[b] - o[i] - o[j], w));
                     });
}

void drec_voo_denominator_combine(const char* Z, const char* Y, const char* eo, const char* ev,
                                  int N, int V, double s, double c, int flag) {
  denominator_blocks(Z, Y, eo, ev, N, V, i64(N) * V, s, c, flag, false,
                     [&](int j, const double* o, const double* v, auto&& add) {
                       for (int i = 0; i < N; ++i)
                         for (int a = 0; a < V; ++a) add(a + i64(V) * i, v[a] - o[i] - o[j]);
                     });
}

namespace {

// Work of the transforms between the virtual-pair blocks of T (V x V each)
// and the AO-pair blocks of B (n x n each), (i, j) over N x N: the virtual
// coefficients C (n x V, the columns from c0 + N on of coef) broadcast, one
// block t of T, one block b of B and the half-transformed n x V block w.
struct vv_ao_blocks {
  int N;
  i64 V2, n2;
  slices ts, bs;
  MemDoubles buf;
  double *C, *t, *w, *b;

  vv_ao_blocks(const char* T, const char* B, const char* coef, int n, int c0, int occupied, int V)
      : N(occupied), V2(i64(V) * V), n2(i64(n) * n), ts{T, N * V2, N}, bs{B, N * n2, N},
        buf(i64(n) * V + V2 + i64(n) * V + n2) {
    C = buf.data();
    t = C + i64(n) * V;
    w = t + V2;
    b = w + i64(n) * V;
    cck::read_broadcast(coef, C, i64(n) * V, i64(c0 + N) * n);
  }

  // Calls block(i, j) for every block of the owned columns j.
  template <class Block>
  void for_owned(Block block) const {
    for (int j = 0; j < N; ++j) {
      if (!drec_owns(j)) continue;
      for (int i = 0; i < N; ++i) block(i, j);
    }
  }
};

} // namespace

void dcc_vv_blocks_to_ao(const char* T, const char* B, const char* coef, int n, int c0, int N,
                         int V) {
  const vv_ao_blocks x(T, B, coef, n, c0, N, V);
  x.for_owned([&](int i, int j) {
    x.ts.read_part(j, i * x.V2, x.V2, x.t);
    cck::mm(x.C, x.t, x.w, n, V, V, 1.0, 0.0, 1, 1, 1);
    cck::mm(x.w, x.C, x.b, n, V, n, 1.0, 0.0, 1, -1, 1);
    x.bs.write_part(j, i * x.n2, x.n2, x.b);
  });
}

void dcc_ao_blocks_to_vv_add(const char* T, const char* B, const char* coef, int n, int c0, int N,
                             int V) {
  const vv_ao_blocks x(T, B, coef, n, c0, N, V);
  x.for_owned([&](int i, int j) {
    x.bs.read_part(j, i * x.n2, x.n2, x.b);
    x.ts.read_part(j, i * x.V2, x.V2, x.t);
    cck::mm(x.b, x.C, x.w, n, n, V, 1.0, 0.0, 1, 1, 1);
    cck::mm(x.C, x.w, x.t, V, n, V, 1.0, 1.0, -1, 1, 1);
    x.ts.write_part(j, i * x.V2, x.V2, x.t);
  });
}

} // namespace talvero
