#include "correlation/ci/ci_full_space.hpp"

#include "correlation/ci/ci_strings.hpp"
#include "runtime/message.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

// Strings of m electrons in n orbitals in rank order, m ints each.
std::vector<int> all_strings(int n, int m) {
  const i64 count = dci_full_string_count(n, m);
  std::vector<int> out(static_cast<std::size_t>(count * m));
  std::vector<int> t(static_cast<std::size_t>(m + 2));
  int* s = t.data() + 1;
  s[-1] = -1;
  s[m] = n;
  for (int k = 0; k < m; ++k) s[k] = k;
  for (i64 r = 0; r < count; ++r) {
    std::copy(s, s + m, out.begin() + r * m);
    if (r + 1 < count) dci_tuple_next(s);
  }
  return out;
}

// One replacement of a string: new rank, phase and the orbitals involved
// (i -> a for a single; k, i -> b, a for a pair, b < a, k before i).
struct SingleFullSpace {
  int rank, i, a;
  double phase;
};
struct Pair {
  int rank, i, k, a, b;
  double phase;
};

// The single and pair replacements of every string of one spin, walked
// with partial addresses from the binomial table (row length n+1).
struct Replacements {
  std::vector<int> single_start, pair_start;
  std::vector<SingleFullSpace> singles;
  std::vector<Pair> pairs;
};

// Without pairs only the singles are listed (pair_start stays zero).
Replacements replacement_walk(int n, int m, const std::vector<int>& strings, const int* T,
                              bool pairs = true) {
  const int len = n + 1;
  auto tab = [T, len](int r, int k) { return T[r * len + k]; };
  const i64 count = dci_full_string_count(n, m);
  Replacements w;
  w.single_start.assign(static_cast<std::size_t>(count + 1), 0);
  w.pair_start.assign(static_cast<std::size_t>(count + 1), 0);
  w.singles.reserve(static_cast<std::size_t>(count * m * (n - m + 1)));
  if (pairs && m >= 2)
    w.pairs.reserve(static_cast<std::size_t>(count * (m * (m - 1) / 2) * (n - m + 2) *
                                             (n - m + 1) / 2));
  std::vector<int> buf(static_cast<std::size_t>(m + 2));
  int* R = buf.data() + 1;
  for (i64 s = 0; s < count; ++s) {
    const int* o = strings.data() + s * m;
    // Singles.
    for (int p = 0; p < m; ++p) {
      int len_r = 0;
      for (int t = 0; t < m; ++t)
        if (t != p) R[len_r++] = o[t];
      R[-1] = -1;
      R[len_r] = n;
      for (int q = 0; q < m; ++q) {
        int P = 0;
        for (int t = 0; t < q; ++t) P += tab(t, R[t]);
        for (int t = q; t < len_r; ++t) P += tab(t + 1, R[t]);
        const double phase = (p + q) % 2 ? -1.0 : 1.0;
        for (int a = R[q - 1] + 1; a < R[q]; ++a)
          w.singles.push_back({P + tab(q, a), o[p], a, phase});
      }
    }
    w.single_start[s + 1] = static_cast<int>(w.singles.size());
    if (!pairs) continue;
    // Pairs.
    for (int p2 = 1; p2 < m; ++p2)
      for (int p1 = 0; p1 < p2; ++p1) {
        int len_r = 0;
        for (int t = 0; t < m; ++t)
          if (t != p1 && t != p2) R[len_r++] = o[t];
        R[-1] = -1;
        R[len_r] = n;
        for (int q = 0; q <= len_r; ++q)
          for (int q2 = 0; q2 <= q; ++q2) {
            int P = 0;
            for (int t = 0; t < q2; ++t) P += tab(t, R[t]);
            for (int t = q2; t < q; ++t) P += tab(t + 1, R[t]);
            for (int t = q; t < len_r; ++t) P += tab(t + 2, R[t]);
            const double phase = (p1 + p2 + q2 + q + 1) % 2 ? -1.0 : 1.0;
            for (int a = R[q - 1] + 1; a < R[q]; ++a)
              for (int b = R[q2 - 1] + 1; b < R[q2] && b < a; ++b)
                w.pairs.push_back({P + tab(q2, b) + tab(q + 1, a), o[p2], o[p1], a, b, phase});
          }
      }
    w.pair_start[s + 1] = static_cast<int>(w.pairs.size());
  }
  return w;
}

std::vector<int> binomials(int n, int na, int nb) {
  const int rows = std::max({na, nb, 1});
  std::vector<int> T(static_cast<std::size_t>(rows * (n + 1)));
  dci_binomial_table(T.data(), n + 1, rows);
  return T;
}

// Broadcast of a long array of doubles from the master.
void broadcast_full_space(double* x, i64 count) {
  constexpr i64 chunk = i64{1} << 28;
  for (i64 at = 0; at < count; at += chunk)
    message(x + at, static_cast<int>(std::min(chunk, count - at)), MSG_DOUBLE, 0, 'b');
}
void reduce_full_space(double* x, i64 count) {
  constexpr i64 chunk = i64{1} << 28;
  for (i64 at = 0; at < count; at += chunk)
    message(x + at, static_cast<int>(std::min(chunk, count - at)), MSG_DOUBLE, 0, '+');
}

} // namespace

void dci_full_determinant_list(int* list, int na, int nb, int n) {
  const std::vector<int> a = all_strings(n, na), b = all_strings(n, nb);
  const i64 Fa = dci_full_string_count(n, na), Fb = dci_full_string_count(n, nb);
  i64 at = 0;
  for (i64 ib = 0; ib < Fb; ++ib)
    for (i64 ia = 0; ia < Fa; ++ia) {
      for (int k = 0; k < na; ++k) list[at++] = a[ia * na + k];
      for (int k = 0; k < nb; ++k) list[at++] = b[ib * nb + k];
    }
}

void dci_full_diagonal(double* diag, const double* h, const double* g, int na, int nb, int n) {
  const i64 Fa = dci_full_string_count(n, na), Fb = dci_full_string_count(n, nb), F = Fa * Fb;
  std::vector<double> tables(static_cast<std::size_t>(n + 2 * n * n));
  double* hd = tables.data();
  double* J = hd + n;
  double* K = J + n * n;
  if (run_state.master)
    for (int i = 0; i < n; ++i) {
      hd[i] = h[dci_pair_index(i, i)];
      for (int j = 0; j < n; ++j) {
        J[i * n + j] = g[dci_pair_index(dci_pair_index(i, i), dci_pair_index(j, j))];
        K[i * n + j] = g[dci_pair_index(dci_pair_index(i, j), dci_pair_index(i, j))];
      }
    }
  std::vector<double> own;
  double* d = diag;
  if (!run_state.master) {
    own.assign(static_cast<std::size_t>(F), 0.0);
    d = own.data();
  } else {
    std::fill(d, d + F, 0.0);
  }
  broadcast_full_space(tables.data(), static_cast<i64>(tables.size()));
  const std::vector<int> sa = all_strings(n, na), sb = all_strings(n, nb);
  const int P = run_state.nproc, rank = run_state.rank;
  for (i64 ib = 0; ib < Fb; ++ib)
    for (i64 ia = 0; ia < Fa; ++ia) {
      const i64 I = ia + Fa * ib;
      if (I % P != rank) continue;
      const int* a = sa.data() + ia * na;
      const int* b = sb.data() + ib * nb;
      double e = 0.0;
      for (int x = 0; x < na; ++x) e += hd[a[x]];
      for (int x = 0; x < nb; ++x) e += hd[b[x]];
      for (int y = 0; y < na; ++y)
        for (int x = 0; x < y; ++x) e += J[a[x] * n + a[y]] - K[a[x] * n + a[y]];
      for (int y = 0; y < nb; ++y)
        for (int x = 0; x < y; ++x) e += J[b[x] * n + b[y]] - K[b[x] * n + b[y]];
      for (int y = 0; y < nb; ++y)
        for (int x = 0; x < na; ++x) e += J[b[y] * n + a[x]];
      d[I] = e;
    }
  reduce_full_space(d, F);
}

namespace {

// Four doubles in one vector register (two on targets without AVX), read
// from any double array.
using v4 = double __attribute__((vector_size(32)));
using v4u = double __attribute__((vector_size(32), aligned(8), may_alias));
inline const v4u& vec4(const double* p) { return *reinterpret_cast<const v4u*>(p); }
inline void store4(double* p, const v4& v) { *reinterpret_cast<v4u*>(p) = v; }

// Same-spin Hamiltonian of one spin, sum h'_pq E_pq + 1/2 sum (pq|rs)
// E_pq E_rs with h'_pq = h_pq - 1/2 sum_r (pr|rp), as sparse rows over the
// strings: row I lists the strings J and the elements H_IJ. Row I comes
// from the singles of I (I -> K, phase s1, orbitals p -> q: h'_pq s1 at K)
// and the singles of each K (K -> J, s2, r -> t: 1/2 (pq|rt) s1 s2 at J).
// H1 holds h' at p n + q, G2 holds 1/2 (pq|rt) at (p n + q) n^2 + r n + t.
struct SparseRows {
  std::vector<i64> start;
  std::vector<int> col;
  std::vector<double> val;
};

SparseRows same_spin_matrix(const Replacements& w, i64 count, int n, int m, const double* H1,
                            const double* G2) {
  const i64 n2 = i64(n) * n;
  SparseRows H;
  H.start.assign(static_cast<std::size_t>(count + 1), 0);
  const i64 per_row = 1 + i64(m) * (n - m) + i64(m) * (m - 1) / 2 * (n - m) * (n - m - 1) / 2;
  H.col.reserve(static_cast<std::size_t>(count * per_row));
  H.val.reserve(static_cast<std::size_t>(count * per_row));
  std::vector<double> acc(static_cast<std::size_t>(count), 0.0);
  std::vector<int> mark(static_cast<std::size_t>(count));
  std::vector<char> seen(static_cast<std::size_t>(count), 0);
  for (i64 I = 0; I < count; ++I) {
    int touched = 0;
    // Each string is listed once per row, even when its running sum passes
    // through exactly zero.
    auto add = [&](int J, double value) {
      if (!seen[J]) {
        seen[J] = 1;
        mark[touched++] = J;
      }
      acc[J] += value;
    };
    for (int e = w.single_start[I]; e < w.single_start[I + 1]; ++e) {
      const SingleFullSpace& r = w.singles[e];
      const int pq = r.i * n + r.a;
      add(r.rank, H1[pq] * r.phase);
      const double* g = G2 + pq * n2;
      for (int e2 = w.single_start[r.rank]; e2 < w.single_start[r.rank + 1]; ++e2) {
        const SingleFullSpace& r2 = w.singles[e2];
        add(r2.rank, g[r2.i * n + r2.a] * (r.phase * r2.phase));
      }
    }
    // Elements that cancel to exactly zero are left out.
    for (int t = 0; t < touched; ++t) {
      const int J = mark[t];
      seen[J] = 0;
      if (acc[J] == 0.0) continue;
      H.col.push_back(J);
      H.val.push_back(acc[J]);
      acc[J] = 0.0;
    }
    H.start[I + 1] = static_cast<i64>(H.col.size());
  }
  return H;
}

// Single replacements of one spin grouped by orbital pair: for k -> a the
// entries start[k n + a] .. start[k n + a + 1] - 1 list the source string,
// the target string and the phase.
struct PairLists {
  std::vector<int> start, source, target;
  std::vector<double> phase;
};

PairLists pair_lists(const Replacements& w, i64 count, int n) {
  PairLists L;
  L.start.assign(static_cast<std::size_t>(n) * n + 1, 0);
  for (const SingleFullSpace& r : w.singles) ++L.start[r.i * n + r.a + 1];
  for (std::size_t x = 1; x < L.start.size(); ++x) L.start[x] += L.start[x - 1];
  L.source.resize(w.singles.size());
  L.target.resize(w.singles.size());
  L.phase.resize(w.singles.size());
  std::vector<int> at(L.start.begin(), L.start.end() - 1);
  for (i64 s = 0; s < count; ++s)
    for (int e = w.single_start[s]; e < w.single_start[s + 1]; ++e) {
      const SingleFullSpace& r = w.singles[e];
      const int x = at[r.i * n + r.a]++;
      L.source[x] = static_cast<int>(s);
      L.target[x] = r.rank;
      L.phase[x] = r.phase;
    }
  return L;
}

// V(I, 0..31) = sum over the entries e of row I of f_e X(col_e, 0..31),
// the 32 columns held in eight vector registers.
struct BlockRow {
  v4 v0 = {}, v1 = {}, v2 = {}, v3 = {}, v4_ = {}, v5 = {}, v6 = {}, v7 = {};
  void add(double f, const double* x) {
    v0 += f * vec4(x);
    v1 += f * vec4(x + 4);
    v2 += f * vec4(x + 8);
    v3 += f * vec4(x + 12);
    v4_ += f * vec4(x + 16);
    v5 += f * vec4(x + 20);
    v6 += f * vec4(x + 24);
    v7 += f * vec4(x + 28);
  }
  void store(double* out) const {
    store4(out, v0);
    store4(out + 4, v1);
    store4(out + 8, v2);
    store4(out + 12, v3);
    store4(out + 16, v4_);
    store4(out + 20, v5);
    store4(out + 24, v6);
    store4(out + 28, v7);
  }
};

// A coefficient of magnitude 1e-15 or less counts as zero.
inline double kept_full_space(double x) { return std::fabs(x) <= 1e-15 ? 0.0 : x; }

// Gather: X(J, t) = f_t x_t(J) for t < width (f_t = 1 without f; kept
// coefficients) and 0 for width <= t < 32, J < len. Scatter: V(I, t) is added into y_t(I) for
// t < width.
inline void gather_rows(double* __restrict X, const double* const* x, const double* f, int width,
                        i64 len) {
  for (int t = 0; t < 32; ++t) {
    if (t < width) {
      const double* __restrict row = x[t];
      const double ft = f ? f[t] : 1.0;
      for (i64 J = 0; J < len; ++J) X[J * 32 + t] = ft * kept_full_space(row[J]);
    } else {
      for (i64 J = 0; J < len; ++J) X[J * 32 + t] = 0.0;
    }
  }
}
inline void scatter_rows(double* const* y, const double* __restrict V, int width, i64 len) {
  for (int t = 0; t < width; ++t) {
    double* __restrict row = y[t];
    for (i64 I = 0; I < len; ++I) row[I] += V[I * 32 + t];
  }
}

// Columns of a gathered block: the block of all alpha strings times this
// many beta strings stays in the second-level cache.
constexpr int block_width = 32;

// Alpha-beta part for beta replacement k -> a, entries t0 .. t0 + width - 1
// of its list: gather X(Ja, t) = phase_t c(Ja, source_t) (whole rows of the
// vector), form V(Ia, t) = sum over the alpha replacements of Ia (Ia -> Ja
// by i -> j, phase p) of p (ij|ka) X(Ja, t), and add V(Ia, t) into
// sigma(Ia, target_t). gka holds (ij|ka) at i n + j; aw holds, for every
// alpha single, the index i n + j of its orbitals; X and V have Fa
// block_width doubles each.
struct GatheredBlock {
  const int* source;
  const int* target;
  const double* phase;
  int width;
};

[[gnu::target_clones("avx2", "default")]]
void alpha_beta_block(double* sigma, const double* c, i64 Fa, const GatheredBlock& b,
                      const Replacements& wa, const int* aw, const double* gka, double* X,
                      double* V) {
  static_assert(block_width == 32);
  const double* src[block_width];
  double* dst[block_width];
  for (int t = 0; t < b.width; ++t) {
    src[t] = c + Fa * b.source[t];
    dst[t] = sigma + Fa * b.target[t];
  }
  gather_rows(X, src, b.phase, b.width, Fa);
  for (i64 Ia = 0; Ia < Fa; ++Ia) {
    BlockRow r;
    for (int e = wa.single_start[Ia]; e < wa.single_start[Ia + 1]; ++e) {
      const double f = gka[aw[e]] * wa.singles[e].phase;
      if (f != 0.0) r.add(f, X + i64(wa.singles[e].rank) * block_width);
    }
    r.store(V + Ia * block_width);
  }
  scatter_rows(dst, V, b.width, Fa);
}

// Alpha-alpha part for the beta strings b0 .. b0 + width - 1: gather
// X(Ja, t) = c(Ja, b0 + t), form V(Ia, t) = sum_Ja H_IaJa X(Ja, t) and add
// V(Ia, t) into sigma(Ia, b0 + t). X and V have Fa block_width doubles
// each.
[[gnu::target_clones("avx2", "default")]]
void alpha_alpha_block(double* sigma, const double* c, i64 Fa, i64 b0, int width,
                       const SparseRows& H, double* X, double* V) {
  const double* src[block_width];
  double* dst[block_width];
  for (int t = 0; t < width; ++t) {
    src[t] = c + Fa * (b0 + t);
    dst[t] = sigma + Fa * (b0 + t);
  }
  gather_rows(X, src, nullptr, width, Fa);
  for (i64 Ia = 0; Ia < Fa; ++Ia) {
    BlockRow r;
    for (i64 e = H.start[Ia]; e < H.start[Ia + 1]; ++e)
      r.add(H.val[e], X + i64(H.col[e]) * block_width);
    r.store(V + Ia * block_width);
  }
  scatter_rows(dst, V, width, Fa);
}

// Beta-beta part for the alpha strings a0 .. a0 + width - 1: gather
// X(Jb, t) = c(a0 + t, Jb) (kept coefficients), form V(Ib, t) = sum_Jb
// H_IbJb X(Jb, t) and add V(Ib, t) into sigma(a0 + t, Ib). X and V have
// Fb block_width doubles each.
[[gnu::target_clones("avx2", "default")]]
void beta_beta_block(double* sigma, const double* c, i64 Fa, i64 Fb, i64 a0, int width,
                     const SparseRows& H, double* X, double* V) {
  constexpr int W = block_width;
  for (i64 Jb = 0; Jb < Fb; ++Jb) {
    const double* from = c + Fa * Jb + a0;
    double* x = X + Jb * W;
    for (int t = 0; t < W; ++t) x[t] = t < width ? kept_full_space(from[t]) : 0.0;
  }
  for (i64 Ib = 0; Ib < Fb; ++Ib) {
    BlockRow r;
    for (i64 e = H.start[Ib]; e < H.start[Ib + 1]; ++e)
      r.add(H.val[e], X + i64(H.col[e]) * W);
    r.store(V + Ib * W);
  }
  for (i64 Ib = 0; Ib < Fb; ++Ib) {
    double* to = sigma + Fa * Ib + a0;
    const double* v = V + Ib * W;
    for (int t = 0; t < width; ++t) to[t] += v[t];
  }
}

} // namespace

namespace {

// The string tables of the sigma and its sparse same-spin Hamiltonians.
// The last set is kept (on every process) for the next call with the same
// space and the same integrals, as in the iterations of one solver.
struct SigmaTables {
  int na = -1, nb = -1, n = -1;
  std::vector<double> h, g; // the integrals they were built from
  Replacements wa, wb;
  SparseRows Ha, Hb;
  PairLists lb;
  std::vector<int> aw; // i n + j of every alpha single
};

const SigmaTables& sigma_tables(const double* h, const double* g, const double* H1,
                                const double* G2, int na, int nb, int n) {
  static SigmaTables t;
  const std::size_t v = std::size_t(n) * (n + 1) / 2, vv = v * (v + 1) / 2;
  if (t.na == na && t.nb == nb && t.n == n && t.h.size() == v && t.g.size() == vv &&
      std::equal(h, h + v, t.h.begin()) && std::equal(g, g + vv, t.g.begin()))
    return t;
  t = SigmaTables{};
  const i64 Fa = dci_full_string_count(n, na), Fb = dci_full_string_count(n, nb);
  const std::vector<int> T = binomials(n, na, nb);
  t.wa = replacement_walk(n, na, all_strings(n, na), T.data(), false);
  t.wb = replacement_walk(n, nb, all_strings(n, nb), T.data(), false);
  t.Ha = same_spin_matrix(t.wa, Fa, n, na, H1, G2);
  t.Hb = same_spin_matrix(t.wb, Fb, n, nb, H1, G2);
  t.lb = pair_lists(t.wb, Fb, n);
  t.aw.resize(t.wa.singles.size());
  for (std::size_t e = 0; e < t.aw.size(); ++e) t.aw[e] = t.wa.singles[e].i * n + t.wa.singles[e].a;
  t.h.assign(h, h + v);
  t.g.assign(g, g + vv);
  t.na = na;
  t.nb = nb;
  t.n = n;
  return t;
}

} // namespace

// String-driven sigma. Every process holds the whole vector; coefficients
// of magnitude 1e-15 or less are set to zero where blocks are gathered. The
// terms:
// - alpha-alpha: blocks of beta strings gathered and multiplied by the
//   sparse alpha Hamiltonian, blocks dealt cyclically over the processes;
// - beta-beta: the same with blocks of alpha strings and the sparse beta
//   Hamiltonian;
// - alpha-beta: for every beta replacement k -> a the source rows are
//   gathered in blocks (dealt cyclically) with their phases, multiplied by the
//   alpha one-electron-like operator with integrals (ij|ka) and added into
//   the target rows.
// One sum over the processes ends the call.
void dci_full_sigma(double* sigma, const double* c, const double* h, const double* g, int na,
                    int nb, int n) {
  const i64 Fa = dci_full_string_count(n, na), Fb = dci_full_string_count(n, nb), F = Fa * Fb;
  const i64 v = i64(n) * (n + 1) / 2, vv = v * (v + 1) / 2;
  std::vector<double> own;
  double *s = sigma, *cc = const_cast<double*>(c), *hh = const_cast<double*>(h),
         *gg = const_cast<double*>(g);
  if (!run_state.master) {
    own.assign(static_cast<std::size_t>(2 * F + v + vv), 0.0);
    s = own.data();
    cc = s + F;
    hh = cc + F;
    gg = hh + v;
  }
  broadcast_full_space(cc, F);
  broadcast_full_space(hh, v);
  broadcast_full_space(gg, vv);

  // One-electron operator with the same-spin exchange correction, h'_pq =
  // h_pq - 1/2 sum_r (pr|rp), and half the integrals, 1/2 (pq|rs) at
  // (p n + q) n^2 + r n + s.
  const i64 n2 = i64(n) * n, n4 = n2 * n2;
  std::vector<double> ints(static_cast<std::size_t>(n2 + n4));
  double* H1 = ints.data();
  double* G2 = H1 + n2;
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q)
      for (int r = 0; r < n; ++r)
        for (int t = 0; t < n; ++t)
          G2[(i64(p) * n + q) * n2 + r * n + t] =
              0.5 * gg[dci_pair_index(dci_pair_index(p, q), dci_pair_index(r, t))];
  for (int p = 0; p < n; ++p)
    for (int q = 0; q < n; ++q) {
      double x = 0.0;
      for (int r = 0; r < n; ++r) x += G2[(i64(p) * n + r) * n2 + r * n + q];
      H1[p * n + q] = hh[dci_pair_index(p, q)] - x;
    }

  const SigmaTables& tab = sigma_tables(hh, gg, H1, G2, na, nb, n);
  const Replacements& wa = tab.wa;
  const int P = run_state.nproc, rank = run_state.rank;

  // Gathered block and its product.
  const i64 Fmax = std::max(Fa, Fb);
  std::vector<double> XV(static_cast<std::size_t>(2 * Fmax * block_width));
  double* X = XV.data();
  double* V = X + Fmax * block_width;
  {
    // Blocks of beta strings for the alpha-alpha part.
    const SparseRows& Ha = tab.Ha;
    int blk = 0;
    for (i64 b0 = 0; b0 < Fb; b0 += block_width, ++blk)
      if (blk % P == rank)
        alpha_alpha_block(s, cc, Fa, b0, static_cast<int>(std::min<i64>(block_width, Fb - b0)),
                          Ha, X, V);
  }
  {
    // Blocks of alpha strings for the beta-beta part.
    const SparseRows& Hb = tab.Hb;
    int blk = 0;
    for (i64 a0 = 0; a0 < Fa; a0 += block_width, ++blk)
      if (blk % P == rank)
        beta_beta_block(s, cc, Fa, Fb, a0, static_cast<int>(std::min<i64>(block_width, Fa - a0)),
                        Hb, X, V);
  }

  // Alpha-beta term.
  const PairLists& lb = tab.lb;
  const std::vector<int>& aw = tab.aw;
  std::vector<double> gka(static_cast<std::size_t>(n2));
  // Blocks are dealt cyclically over all replacements, so that the longer
  // lists of the identities k -> k spread over the processes.
  i64 blk = 0;
  for (int ka = 0; ka < n2; ++ka) {
    const int k = ka / n, a = ka % n;
    const int x0 = lb.start[ka], x1 = lb.start[ka + 1];
    bool integrals = false;
    for (int t0 = x0; t0 < x1; t0 += block_width, ++blk) {
      if (blk % P != rank) continue;
      if (!integrals) {
        for (int i = 0; i < n; ++i)
          for (int j = 0; j < n; ++j)
            gka[i * n + j] = gg[dci_pair_index(dci_pair_index(i, j), dci_pair_index(k, a))];
        integrals = true;
      }
      const GatheredBlock b{lb.source.data() + t0, lb.target.data() + t0, lb.phase.data() + t0,
                            std::min(block_width, x1 - t0)};
      alpha_beta_block(s, cc, Fa, b, wa, aw.data(), gka.data(), X, V);
    }
  }
  reduce_full_space(s, F);
}

namespace {

// dot of two rows of 32 doubles.
inline double dot32(const double* x, const double* y) {
  v4 s0 = vec4(x) * vec4(y), s1 = vec4(x + 4) * vec4(y + 4);
  s0 += vec4(x + 8) * vec4(y + 8);
  s1 += vec4(x + 12) * vec4(y + 12);
  s0 += vec4(x + 16) * vec4(y + 16);
  s1 += vec4(x + 20) * vec4(y + 20);
  s0 += vec4(x + 24) * vec4(y + 24);
  s1 += vec4(x + 28) * vec4(y + 28);
  s0 += s1;
  return (s0[0] + s0[2]) + (s0[1] + s0[3]);
}

// Alpha-beta density part for one block of the beta replacement list of
// k -> a (entries with source Ib_t, target Jb_t, phase p_t): gathered
// Z(Ia, t) = p_t x(Ia, Ib_t) and X(Ja, t) = y(Ja, Jb_t); acc[i n + j] +=
// f s sum_t Z(Ia, t) X(Ja, t) over every alpha single Ia -> Ja (i -> j,
// phase s).
[[gnu::target_clones("avx2", "default")]]
void alpha_beta_density_block(const double* x, const double* y, double f, i64 Fa,
                              const GatheredBlock& b, const Replacements& wa, const int* aw,
                              double* acc, double* Z, double* X) {
  const double* src[block_width];
  const double* tgt[block_width];
  for (int t = 0; t < b.width; ++t) {
    src[t] = x + Fa * b.source[t];
    tgt[t] = y + Fa * b.target[t];
  }
  gather_rows(Z, src, b.phase, b.width, Fa);
  gather_rows(X, tgt, nullptr, b.width, Fa);
  for (i64 Ia = 0; Ia < Fa; ++Ia) {
    const double* z = Z + Ia * block_width;
    for (int e = wa.single_start[Ia]; e < wa.single_start[Ia + 1]; ++e)
      acc[aw[e]] += f * wa.singles[e].phase * dot32(z, X + i64(wa.singles[e].rank) * block_width);
  }
}

inline double dot_full_space(const double* x, const double* y, i64 len) {
  double s = 0.0;
  for (i64 k = 0; k < len; ++k) s += x[k] * y[k];
  return s;
}

// Same-spin part of one spin: the strings s of this process (s mod P =
// rank), their singles into d1 and their pairs into d2, each weighted with
// 1/2 phase (<x_s|y_t> + <y_s|x_t>), x_s the row of string s (len doubles
// at s len) and t the replaced string.
void same_spin_density(const double* x, const double* y, i64 count, i64 len,
                       const Replacements& w, double* d1, double* d2) {
  const bool same = x == y;
  auto weight = [&](i64 s, i64 t, double phase) {
    const double* xs = x + s * len;
    const double* yt = y + t * len;
    if (same) return phase * dot_full_space(xs, yt, len);
    return 0.5 * phase * (dot_full_space(xs, yt, len) + dot_full_space(y + s * len, x + t * len, len));
  };
  const int P = run_state.nproc, rank = run_state.rank;
  for (i64 s = rank; s < count; s += P) {
    for (int e = w.single_start[s]; e < w.single_start[s + 1]; ++e) {
      const SingleFullSpace& r = w.singles[e];
      d1[dci_pair_index(r.i, r.a)] += weight(s, r.rank, r.phase);
    }
    for (int e = w.pair_start[s]; e < w.pair_start[s + 1]; ++e) {
      const Pair& r = w.pairs[e];
      const double v = weight(s, r.rank, r.phase);
      d2[dci_pair_index(dci_pair_index(r.i, r.a), dci_pair_index(r.k, r.b))] += v;
      d2[dci_pair_index(dci_pair_index(r.i, r.b), dci_pair_index(r.k, r.a))] -= v;
    }
  }
}

// Divides every packed element by the number of index orderings it
// collects (one-particle off-diagonal elements are collected twice).
void order_scaling(double* da, double* db, double* d2, int n) {
  const i64 v = i64(n) * (n + 1) / 2;
  std::vector<char> off(static_cast<std::size_t>(v), 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      off[dci_pair_index(i, j)] = 1;
      da[dci_pair_index(i, j)] *= 0.5;
      db[dci_pair_index(i, j)] *= 0.5;
    }
  static const double scale[4] = {1.0, 0.5, 0.25, 0.125};
  for (i64 X = 0; X < v; ++X)
    for (i64 Y = 0; Y <= X; ++Y) d2[X * (X + 1) / 2 + Y] *= scale[off[X] + off[Y] + (X != Y)];
}

} // namespace

// String-driven densities. Same-spin parts from products of whole rows
// (alpha: the transposed vectors, rows over beta strings; beta: columns
// over alpha strings); the alpha-beta part for every beta replacement
// k -> a from gathered blocks of source and target rows, as in the sigma.
void dci_full_spin_density(const double* c1, const double* c2, double* Da, double* Db,
                           double* D2, int na, int nb, int n) {
  const i64 Fa = dci_full_string_count(n, na), Fb = dci_full_string_count(n, nb), F = Fa * Fb;
  const i64 v = i64(n) * (n + 1) / 2, vv = v * (v + 1) / 2;
  const bool same = run_state.master ? c1 == c2 : false;
  int flag = same ? 1 : 0;
  message(&flag, 1, MSG_INT, 0, 'b');
  std::vector<double> own;
  double *x1 = const_cast<double*>(c1), *x2 = const_cast<double*>(c2);
  if (!run_state.master) {
    own.assign(static_cast<std::size_t>(flag ? F : 2 * F), 0.0);
    x1 = own.data();
    x2 = flag ? x1 : x1 + F;
  }
  broadcast_full_space(x1, F);
  if (!flag) broadcast_full_space(x2, F);
  std::vector<double> da(static_cast<std::size_t>(v), 0.0), db(da.size(), 0.0),
      d2(static_cast<std::size_t>(vv), 0.0);
  const std::vector<int> T = binomials(n, na, nb);
  const std::vector<int> sa = all_strings(n, na), sb = all_strings(n, nb);
  const Replacements wa = replacement_walk(n, na, sa, T.data());
  const Replacements wb = replacement_walk(n, nb, sb, T.data());
  // Alpha: rows of the transposed vectors.
  {
    std::vector<double> t(static_cast<std::size_t>(flag ? F : 2 * F));
    double* t1 = t.data();
    double* t2 = flag ? t1 : t1 + F;
    for (i64 ib = 0; ib < Fb; ++ib)
      for (i64 ia = 0; ia < Fa; ++ia) {
        t1[ia * Fb + ib] = x1[ia + Fa * ib];
        if (!flag) t2[ia * Fb + ib] = x2[ia + Fa * ib];
      }
    same_spin_density(t1, t2, Fa, Fb, wa, da.data(), d2.data());
  }
  same_spin_density(x1, x2, Fb, Fa, wb, db.data(), d2.data());

  // Alpha-beta part.
  const i64 n2 = i64(n) * n;
  const PairLists lb = pair_lists(wb, Fb, n);
  std::vector<int> aw(wa.singles.size());
  for (std::size_t e = 0; e < aw.size(); ++e) aw[e] = wa.singles[e].i * n + wa.singles[e].a;
  std::vector<double> ZX(static_cast<std::size_t>(2 * Fa * block_width)), acc(static_cast<std::size_t>(n2));
  double* Z = ZX.data();
  double* X = Z + Fa * block_width;
  const int P = run_state.nproc, rank = run_state.rank;
  i64 blk = 0;
  for (int ka = 0; ka < n2; ++ka) {
    const int k = ka / n, a = ka % n;
    const int x0 = lb.start[ka], x1e = lb.start[ka + 1];
    bool used = false;
    for (int t0 = x0; t0 < x1e; t0 += block_width, ++blk) {
      if (blk % P != rank) continue;
      const GatheredBlock b{lb.source.data() + t0, lb.target.data() + t0, lb.phase.data() + t0,
                            std::min(block_width, x1e - t0)};
      if (flag) {
        alpha_beta_density_block(x1, x1, 1.0, Fa, b, wa, aw.data(), acc.data(), Z, X);
      } else {
        alpha_beta_density_block(x1, x2, 0.5, Fa, b, wa, aw.data(), acc.data(), Z, X);
        alpha_beta_density_block(x2, x1, 0.5, Fa, b, wa, aw.data(), acc.data(), Z, X);
      }
      used = true;
    }
    if (!used) continue;
    const int kap = dci_pair_index(k, a);
    for (int i = 0; i < n; ++i)
      for (int j = 0; j < n; ++j) {
        d2[dci_pair_index(kap, dci_pair_index(i, j))] += acc[i * n + j];
        acc[i * n + j] = 0.0;
      }
  }
  reduce_full_space(da.data(), v);
  reduce_full_space(db.data(), v);
  reduce_full_space(d2.data(), vv);
  if (!run_state.master || n <= 0) return;
  order_scaling(da.data(), db.data(), d2.data(), n);
  std::copy(da.begin(), da.end(), Da);
  std::copy(db.begin(), db.end(), Db);
  std::copy(d2.begin(), d2.end(), D2);
}

namespace {

// Scatters the weight of every replacement of the walk (ket I handled by
// this process, target J, phase s) into D1 and D2 by the sorted indices,
// sums over the processes and divides every packed element by the number of
// index orderings it collects. skip(I) leaves determinant I out.
template <class Weight, class Skip>
void walk_density(Weight weight, Skip skip, double* d1, double* d2, int na, int nb, int n) {
  const i64 Fa = dci_full_string_count(n, na), Fb = dci_full_string_count(n, nb);
  const i64 v = i64(n) * (n + 1) / 2, vv = v * (v + 1) / 2;
  std::fill(d1, d1 + v, 0.0);
  std::fill(d2, d2 + vv, 0.0);
  const std::vector<int> T = binomials(n, na, nb);
  const std::vector<int> sa = all_strings(n, na), sb = all_strings(n, nb);
  const Replacements wa = replacement_walk(n, na, sa, T.data());
  const Replacements wb = replacement_walk(n, nb, sb, T.data());
  auto pair = [d2](int i, int a, int k, int b, double w) {
    d2[dci_pair_index(dci_pair_index(i, a), dci_pair_index(k, b))] += w;
    d2[dci_pair_index(dci_pair_index(i, b), dci_pair_index(k, a))] -= w;
  };
  // Packed element of two pair indices.
  std::vector<i64> table(static_cast<std::size_t>(v * v));
  for (i64 X = 0; X < v; ++X)
    for (i64 Y = 0; Y < v; ++Y) table[X * v + Y] = X >= Y ? X * (X + 1) / 2 + Y : Y * (Y + 1) / 2 + X;
  const int P = run_state.nproc, rank = run_state.rank;
  for (i64 ib = 0; ib < Fb; ++ib)
    for (i64 ia = 0; ia < Fa; ++ia) {
      const i64 I = ia + Fa * ib;
      if (I % P != rank) continue;
      if (skip(I)) continue;
      for (int e = wa.single_start[ia]; e < wa.single_start[ia + 1]; ++e) {
        const SingleFullSpace& r = wa.singles[e];
        d1[dci_pair_index(r.i, r.a)] += weight(I, r.rank + Fa * ib, r.phase);
      }
      for (int e = wb.single_start[ib]; e < wb.single_start[ib + 1]; ++e) {
        const SingleFullSpace& r = wb.singles[e];
        d1[dci_pair_index(r.i, r.a)] += weight(I, ia + Fa * r.rank, r.phase);
      }
      for (int e = wa.pair_start[ia]; e < wa.pair_start[ia + 1]; ++e) {
        const Pair& r = wa.pairs[e];
        pair(r.i, r.a, r.k, r.b, weight(I, r.rank + Fa * ib, r.phase));
      }
      for (int e = wb.pair_start[ib]; e < wb.pair_start[ib + 1]; ++e) {
        const Pair& r = wb.pairs[e];
        pair(r.i, r.a, r.k, r.b, weight(I, ia + Fa * r.rank, r.phase));
      }
      for (int eb = wb.single_start[ib]; eb < wb.single_start[ib + 1]; ++eb) {
        const SingleFullSpace& rb = wb.singles[eb];
        const i64* row = table.data() + dci_pair_index(rb.i, rb.a) * v;
        for (int ea = wa.single_start[ia]; ea < wa.single_start[ia + 1]; ++ea) {
          const SingleFullSpace& ra = wa.singles[ea];
          d2[row[dci_pair_index(ra.i, ra.a)]] += weight(I, ra.rank + Fa * rb.rank, ra.phase * rb.phase);
        }
      }
    }
  reduce_full_space(d1, v);
  reduce_full_space(d2, vv);
  if (!run_state.master || n <= 0) return;
  std::vector<char> off(static_cast<std::size_t>(v), 0);
  for (int i = 0; i < n; ++i)
    for (int j = 0; j < i; ++j) {
      off[dci_pair_index(i, j)] = 1;
      d1[dci_pair_index(i, j)] *= 0.5;
    }
  static const double scale[4] = {1.0, 0.5, 0.25, 0.125};
  for (i64 X = 0; X < v; ++X)
    for (i64 Y = 0; Y <= X; ++Y) d2[X * (X + 1) / 2 + Y] *= scale[off[X] + off[Y] + (X != Y)];
}

} // namespace

void dci_full_density(const double* c1, const double* c2, double* D1, double* D2, int na,
                      int nb, int n) {
  const i64 v = i64(n) * (n + 1) / 2;
  std::vector<double> da(run_state.master ? static_cast<std::size_t>(v) : 0),
      db(run_state.master ? static_cast<std::size_t>(v) : 0);
  dci_full_spin_density(c1, c2, da.data(), db.data(), D2, na, nb, n);
  if (run_state.master)
    for (i64 k = 0; k < v; ++k) D1[k] = da[std::size_t(k)] + db[std::size_t(k)];
}

void dci_full_matrix_density(const double* D, double* D1, double* D2, int na, int nb, int n) {
  const i64 F = dci_full_string_count(n, na) * dci_full_string_count(n, nb), FF = F * (F + 1) / 2;
  const i64 v = i64(n) * (n + 1) / 2, vv = v * (v + 1) / 2;
  std::vector<double> own;
  double *x = const_cast<double*>(D), *d1 = D1, *d2 = D2;
  if (!run_state.master) {
    own.assign(static_cast<std::size_t>(FF + v + vv), 0.0);
    x = own.data();
    d1 = x + FF;
    d2 = d1 + v;
  }
  broadcast_full_space(x, FF);
  walk_density([x](i64 I, i64 J, double s) { return s * x[I >= J ? I * (I + 1) / 2 + J : J * (J + 1) / 2 + I]; },
               [](i64) { return false; }, d1, d2, na, nb, n);
}

void dci_full_hamiltonian_matrix(double* H, const double* h, const double* g, int o, int na,
                                 int nb, int n) {
  const i64 Fa = dci_full_string_count(n, na), Fb = dci_full_string_count(n, nb), F = Fa * Fb;
  const i64 FF = F * (F + 1) / 2;
  const i64 w = i64(n + o) * (n + o + 1) / 2, ww = w * (w + 1) / 2;
  std::vector<double> own;
  double *M = H, *hh = const_cast<double*>(h), *gg = const_cast<double*>(g);
  if (!run_state.master) {
    own.assign(static_cast<std::size_t>(FF + w + ww), 0.0);
    M = own.data();
    hh = M + FF;
    gg = hh + w;
  } else {
    std::fill(M, M + FF, 0.0);
  }
  broadcast_full_space(hh, w);
  broadcast_full_space(gg, ww);
  auto h1 = [hh, o](int i, int a) { return hh[dci_pair_index(i + o, a + o)]; };
  auto eri = [gg, o](int p, int q, int r, int s) {
    return gg[dci_pair_index(dci_pair_index(p + o, q + o), dci_pair_index(r + o, s + o))];
  };
  const std::vector<int> T = binomials(n, na, nb);
  const std::vector<int> sa = all_strings(n, na), sb = all_strings(n, nb);
  const Replacements wa = replacement_walk(n, na, sa, T.data());
  const Replacements wb = replacement_walk(n, nb, sb, T.data());
  const int P = run_state.nproc, rank = run_state.rank;
  for (i64 ib = 0; ib < Fb; ++ib)
    for (i64 ia = 0; ia < Fa; ++ia) {
      const i64 I = ia + Fa * ib;
      if (I % P != rank) continue;
      double* row = M + I * (I + 1) / 2;
      auto add = [row, I](i64 J, double x) {
        if (J <= I) row[J] += x;
      };
      for (int e = wa.single_start[ia]; e < wa.single_start[ia + 1]; ++e) {
        const SingleFullSpace& r = wa.singles[e];
        add(r.rank + Fa * ib, r.phase * h1(r.i, r.a));
      }
      for (int e = wb.single_start[ib]; e < wb.single_start[ib + 1]; ++e) {
        const SingleFullSpace& r = wb.singles[e];
        add(ia + Fa * r.rank, r.phase * h1(r.i, r.a));
      }
      for (int e = wa.pair_start[ia]; e < wa.pair_start[ia + 1]; ++e) {
        const Pair& r = wa.pairs[e];
        add(r.rank + Fa * ib, r.phase * (eri(r.i, r.a, r.k, r.b) - eri(r.i, r.b, r.k, r.a)));
      }
      for (int e = wb.pair_start[ib]; e < wb.pair_start[ib + 1]; ++e) {
        const Pair& r = wb.pairs[e];
        add(ia + Fa * r.rank, r.phase * (eri(r.i, r.a, r.k, r.b) - eri(r.i, r.b, r.k, r.a)));
      }
      for (int eb = wb.single_start[ib]; eb < wb.single_start[ib + 1]; ++eb) {
        const SingleFullSpace& rb = wb.singles[eb];
        for (int ea = wa.single_start[ia]; ea < wa.single_start[ia + 1]; ++ea) {
          const SingleFullSpace& ra = wa.singles[ea];
          add(ra.rank + Fa * rb.rank, ra.phase * rb.phase * eri(rb.i, rb.a, ra.i, ra.a));
        }
      }
    }
  reduce_full_space(M, FF);
}

namespace {

// The spin-flip partners J < I of determinant I (alpha list a, beta list b)
// with their matrix elements of S^2 (-1 or +1), and the diagonal element.
template <class Partner>
double spin_flip_walk(const int* a, const int* b, int na, int nb, int n, const int* T, i64 Fa,
                      i64 I, std::vector<char>& in_a, std::vector<char>& in_b,
                      std::vector<int>& la, std::vector<int>& lb, Partner&& partner) {
  const int len = n + 1;
  std::fill(in_a.begin(), in_a.end(), 0);
  std::fill(in_b.begin(), in_b.end(), 0);
  for (int k = 0; k < na; ++k) in_a[a[k]] = 1;
  for (int k = 0; k < nb; ++k) in_b[b[k]] = 1;
  double w = 0.5 * (na + nb) + 0.25 * (na - nb) * (na - nb);
  for (int k = 0; k < nb; ++k) w -= in_a[b[k]];
  for (int jb = 0; jb < nb; ++jb) {
    const int u = b[jb];
    if (in_a[u]) continue;
    for (int ka = 0; ka < na; ++ka) {
      const int v = a[ka];
      if (in_b[v]) continue;
      // Alpha: v replaced by u at position m; beta: u replaced by v at l.
      int m = 0, l = 0, t = 0;
      for (int k = 0; k < na; ++k)
        if (k != ka) {
          if (a[k] < u) ++m;
          la[t++] = a[k];
        }
      t = 0;
      for (int k = 0; k < nb; ++k)
        if (k != jb) {
          if (b[k] < v) ++l;
          lb[t++] = b[k];
        }
      // Elements at or after the insertion point move up one table row.
      int ra = T[m * len + u];
      for (int k = 0; k < na - 1; ++k) ra += T[(k < m ? k : k + 1) * len + la[k]];
      int rb = T[l * len + v];
      for (int k = 0; k < nb - 1; ++k) rb += T[(k < l ? k : k + 1) * len + lb[k]];
      const i64 J = ra + Fa * rb;
      if (J < I) partner(J, (jb + ka + l + m) % 2 ? 1.0 : -1.0);
    }
  }
  return w;
}

} // namespace

void dci_full_spin_square_matrix(double* matrix, int na, int nb, int n) {
  const i64 Fa = dci_full_string_count(n, na), Fb = dci_full_string_count(n, nb), F = Fa * Fb;
  const i64 FF = F * (F + 1) / 2;
  std::vector<double> own;
  double* S = matrix;
  if (!run_state.master) {
    own.assign(static_cast<std::size_t>(FF), 0.0);
    S = own.data();
  } else {
    std::fill(S, S + FF, 0.0);
  }
  const std::vector<int> T = binomials(n, na, nb);
  const std::vector<int> sa = all_strings(n, na), sb = all_strings(n, nb);
  std::vector<char> in_a(static_cast<std::size_t>(n)), in_b(static_cast<std::size_t>(n));
  std::vector<int> la(static_cast<std::size_t>(na)), lb(static_cast<std::size_t>(nb));
  const int P = run_state.nproc, rank = run_state.rank;
  for (i64 ib = 0; ib < Fb; ++ib)
    for (i64 ia = 0; ia < Fa; ++ia) {
      const i64 I = ia + Fa * ib;
      if (I % P != rank) continue;
      double* row = S + I * (I + 1) / 2;
      row[I] = spin_flip_walk(sa.data() + ia * na, sb.data() + ib * nb, na, nb, n, T.data(), Fa,
                              I, in_a, in_b, la, lb, [row](i64 J, double x) { row[J] = x; });
    }
  reduce_full_space(S, FF);
}

void dci_full_spin_square_values(double* values, const double* vectors, int na, int nb, int n,
                                 int M) {
  if (M <= 0) return;
  const i64 Fa = dci_full_string_count(n, na), Fb = dci_full_string_count(n, nb), F = Fa * Fb;
  std::vector<double> own;
  double* x = const_cast<double*>(vectors);
  double* val = values;
  if (!run_state.master) {
    own.assign(static_cast<std::size_t>(M * F + M), 0.0);
    x = own.data();
    val = x + M * F;
  }
  broadcast_full_space(x, M * F);
  std::fill(val, val + M, 0.0);
  const std::vector<int> T = binomials(n, na, nb);
  const std::vector<int> sa = all_strings(n, na), sb = all_strings(n, nb);
  std::vector<char> in_a(static_cast<std::size_t>(n)), in_b(static_cast<std::size_t>(n));
  std::vector<int> la(static_cast<std::size_t>(na)), lb(static_cast<std::size_t>(nb));
  const int P = run_state.nproc, rank = run_state.rank;
  for (i64 ib = 0; ib < Fb; ++ib)
    for (i64 ia = 0; ia < Fa; ++ia) {
      const i64 I = ia + Fa * ib;
      if (I % P != rank) continue;
      const double w = spin_flip_walk(sa.data() + ia * na, sb.data() + ib * nb, na, nb, n,
                                      T.data(), Fa, I, in_a, in_b, la, lb, [&](i64 J, double f) {
                                        for (int j = 0; j < M; ++j)
                                          val[j] += 2.0 * f * x[j * F + J] * x[j * F + I];
                                      });
      for (int j = 0; j < M; ++j) val[j] += w * x[j * F + I] * x[j * F + I];
    }
  message(val, M, MSG_DOUBLE, 0, '+');
}

} // namespace talvero
