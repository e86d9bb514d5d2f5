// Tuple kernels of the excitation-level CI. Each kernel first lists the moves
// of its occupied and virtual tuples (source rank, target rank, the orbitals
// moved and the parity of the positions they leave and take), then applies
// the operand over the product of the two lists. Moves of the occupied tuple
// update whole contiguous rows of binom(nv, k) elements.
#include "correlation/xci/xci_tuple_kernels.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <limits>
#include <vector>

namespace talvero {
namespace {

using i64 = std::int64_t;

constexpr int kTableN = 512, kTableK = 16;

const std::vector<i64>& binomial_table() {
  static const std::vector<i64> table = [] {
    std::vector<i64> t(i64{kTableN} * kTableK, 0);
    for (int n = 0; n < kTableN; ++n) {
      t[n * kTableK] = 1;
      // Entries beyond the 64-bit range (large n, k near 15) saturate; no
      // tuple space of that size can be held anyway.
      for (int k = 1; k < kTableK && k <= n; ++k) {
        const i64 a = t[(n - 1) * kTableK + k - 1], b = k <= n - 1 ? t[(n - 1) * kTableK + k] : 0;
        i64 sum = 0;
        t[n * kTableK + k] =
            __builtin_add_overflow(a, b, &sum) ? std::numeric_limits<i64>::max() : sum;
      }
    }
    return t;
  }();
  return table;
}

i64 pair_of_tuple_kernels(int p, int q) { return i64{p} * (p - 1) / 2 + q; } // p > q
i64 packed_tuple_kernels(i64 x, i64 y) { return x >= y ? x * (x + 1) / 2 + y : y * (y + 1) / 2 + x; }
double parity_sign(int p) { return (p & 1) ? -1.0 : 1.0; }

// All ascending L-tuples of 0..n-1 in colexicographic (rank) order.
std::vector<int> all_tuples(int n, int L) {
  std::vector<int> out;
  const i64 count = xci_binomial(n, L);
  if (count <= 0) return out;
  out.reserve(count * std::max(L, 1));
  std::vector<int> t(L + 1);
  for (int m = 0; m < L; ++m) t[m] = m;
  t[L] = n;
  for (i64 c = 0; c < count; ++c) {
    out.insert(out.end(), t.begin(), t.begin() + L);
    if (c + 1 == count) break;
    int m = 0;
    while (t[m] + 1 == t[m + 1]) ++m;
    ++t[m];
    for (int u = 0; u < m; ++u) t[u] = u;
  }
  return out;
}

struct Move {
  i64 src, dst;
  i64 a, b;   // operand sub-indices (orbitals or pair indices)
  int parity; // of the positions left and taken
};

// Calls f(x, g, tuple) for every orbital x of 0..n-1 not in S (length L),
// g the gap (= position of x in the new tuple).
template <class F>
void for_each_insert1(const int* S, int L, int n, std::array<int, 32>& T, F&& f) {
  for (int g = 0; g <= L; ++g) {
    const int lo = g == 0 ? -1 : S[g - 1], hi = g == L ? n : S[g];
    for (int m = 0; m < g; ++m) T[m] = S[m];
    for (int m = g; m < L; ++m) T[m + 1] = S[m];
    for (int x = lo + 1; x < hi; ++x) {
      T[g] = x;
      f(x, g, T.data());
    }
  }
}

// Calls f(x1, x2, g1 + g2 + 1, tuple) for x1 < x2 not in S, x1 ending at
// position g1 and x2 at position g2 + 1 of the new tuple.
template <class F>
void for_each_insert2(const int* S, int L, int n, std::array<int, 32>& T, F&& f) {
  for (int g2 = 0; g2 <= L; ++g2)
    for (int g1 = 0; g1 <= g2; ++g1) {
      const int lo1 = g1 == 0 ? -1 : S[g1 - 1], hi1 = g1 == L ? n : S[g1];
      const int lo2 = g2 == 0 ? -1 : S[g2 - 1], hi2 = g2 == L ? n : S[g2];
      for (int m = 0; m < g1; ++m) T[m] = S[m];
      for (int m = g1; m < g2; ++m) T[m + 1] = S[m];
      for (int m = g2; m < L; ++m) T[m + 2] = S[m];
      for (int x2 = lo2 + 1; x2 < hi2; ++x2)
        for (int x1 = lo1 + 1; x1 < std::min(hi1, x2); ++x1) {
          T[g1] = x1;
          T[g2 + 1] = x2;
          f(x1, x2, g1 + g2 + 1, T.data());
        }
    }
}

// Remove r positions (r = 0, 1, 2) from each L-tuple and insert s elements
// (s = 1, 2). a: the removed orbital (r = 1) or pair(n, m) of the removed
// m < n (r = 2); b: the inserted orbital (s = 1) or pair(x2, x1) (s = 2).
std::vector<Move> tuple_moves(int n, int L, int r, int s) {
  std::vector<Move> moves;
  const std::vector<int> tuples = all_tuples(n, L);
  const i64 count = xci_binomial(n, L);
  if (count <= 0 || L - r + s > n || L < r) return moves;
  std::array<int, 32> S{}, T{};
  for (i64 src = 0; src < count; ++src) {
    const int* I = tuples.data() + src * L;
    auto emit = [&](i64 a, int removed_parity) {
      const int Ls = L - r;
      auto add = [&](i64 b, int parity, const int* t) {
        moves.push_back({src, xci_tuple_rank(t, Ls + s), a, b, (parity + removed_parity) & 1});
      };
      if (s == 1)
        for_each_insert1(S.data(), Ls, n, T, [&](int x, int g, const int* t) { add(x, g, t); });
      else
        for_each_insert2(S.data(), Ls, n, T, [&](int x1, int x2, int p, const int* t) {
          add(pair_of_tuple_kernels(x2, x1), p, t);
        });
    };
    if (r == 0) {
      std::copy(I, I + L, S.begin());
      emit(0, 0);
    } else if (r == 1) {
      for (int p = 0; p < L; ++p) {
        int u = 0;
        for (int m = 0; m < L; ++m)
          if (m != p) S[u++] = I[m];
        emit(I[p], p);
      }
    } else {
      for (int p2 = 1; p2 < L; ++p2)
        for (int p1 = 0; p1 < p2; ++p1) {
          int u = 0;
          for (int m = 0; m < L; ++m)
            if (m != p1 && m != p2) S[u++] = I[m];
          emit(pair_of_tuple_kernels(I[p2], I[p1]), p1 + p2);
        }
    }
  }
  return moves;
}

// Move lists depend only on (n, L, r, s): kept for the life of the process,
// so the iterations of a solver build each list once.
const std::vector<Move>& cached_moves(int n, int L, int r, int s) {
  static std::map<std::array<int, 4>, std::vector<Move>> cache;
  const std::array<int, 4> key{n, L, r, s};
  auto it = cache.find(key);
  if (it == cache.end()) it = cache.emplace(key, tuple_moves(n, L, r, s)).first;
  return it->second;
}

bool outside(int no, int nv, int k) { return std::min(no, nv) < k; }

// sigma rows (occupied moves): sigma[dst row] += c * v[src row].
void apply_rows(double* sigma, const double* v, const Move& m, double c, i64 nvk) {
  double* out = sigma + m.dst * nvk;
  const double* in = v + m.src * nvk;
  for (i64 q = 0; q < nvk; ++q) out[q] += c * in[q];
}

// Product of an occupied and a virtual move list between blocks of row
// lengths nv_src (source) and nv_dst (target); raise: source = lower level.
// Product of an occupied and a virtual move list between the lower block
// (row length nv_lo) and the upper one (nv_up); raise: from lower to upper,
// else the transpose. The operand element w(mo, mv) depends on the occupied
// move only through key(mo): the moves of one key form a group whose rows are
// updated together, the batch index innermost.
template <class K, class W>
void apply_pairs(double* sigma, const double* v, const std::vector<Move>& occ,
                 const std::vector<Move>& vir, i64 nv_lo, i64 nv_up, bool raise, K&& key,
                 W&& w) {
  if (occ.empty() || vir.empty()) return;
  std::vector<std::size_t> order(occ.size());
  for (std::size_t x = 0; x < order.size(); ++x) order[x] = x;
  std::stable_sort(order.begin(), order.end(),
                   [&](std::size_t x, std::size_t y) { return key(occ[x]) < key(occ[y]); });
  const i64 ns = raise ? nv_lo : nv_up, nt = raise ? nv_up : nv_lo;
  std::vector<double> coef(vir.size()), in_batch, out_batch;
  for (std::size_t g0 = 0; g0 < order.size();) {
    std::size_t g1 = g0 + 1;
    while (g1 < order.size() && key(occ[order[g1]]) == key(occ[order[g0]])) ++g1;
    const Move& rep = occ[order[g0]];
    const i64 B = static_cast<i64>(g1 - g0);
    for (std::size_t u = 0; u < vir.size(); ++u)
      coef[u] = parity_sign(vir[u].parity) * w(rep, vir[u]);
    in_batch.assign(ns * B, 0.0);
    out_batch.assign(nt * B, 0.0);
    for (i64 m = 0; m < B; ++m) {
      const Move& mo = occ[order[g0 + m]];
      const double* in = v + (raise ? mo.src : mo.dst) * ns;
      for (i64 q = 0; q < ns; ++q) in_batch[q * B + m] = in[q];
    }
    for (std::size_t u = 0; u < vir.size(); ++u) {
      const double c = coef[u];
      const double* x = &in_batch[(raise ? vir[u].src : vir[u].dst) * B];
      double* y = &out_batch[(raise ? vir[u].dst : vir[u].src) * B];
      for (i64 m = 0; m < B; ++m) y[m] += c * x[m];
    }
    for (i64 m = 0; m < B; ++m) {
      const Move& mo = occ[order[g0 + m]];
      double* out = sigma + (raise ? mo.dst : mo.src) * nt;
      const double so = parity_sign(mo.parity);
      for (i64 q = 0; q < nt; ++q) out[q] += so * out_batch[q * B + m];
    }
    g0 = g1;
  }
}

} // namespace

i64 xci_binomial(int n, int k) {
  if (k < 0 || n < 0 || k > n) return 0;
  if (n < kTableN && k < kTableK) return binomial_table()[i64{n} * kTableK + k];
  i64 r = 1;
  for (int j = 1; j <= k; ++j) r = r * (n - k + j) / j;
  return r;
}

i64 xci_level_size(int no, int nv, int k) { return xci_binomial(no, k) * xci_binomial(nv, k); }

i64 xci_tuple_rank(const int* t, int k) {
  i64 r = 0;
  for (int m = 0; m < k; ++m) r += xci_binomial(t[m], m + 1);
  return r;
}

void xci_level_sigma_foo(double* sigma, const double* foo, const double* v, int no, int nv, int k) {
  if (outside(no, nv, k) || k < 1) return;
  const i64 nvk = xci_binomial(nv, k);
  for (const Move& m : cached_moves(no, k, 1, 1))
    apply_rows(sigma, v, m, -parity_sign(m.parity) * foo[packed_tuple_kernels(m.b, m.a)], nvk);
}

void xci_level_sigma_oooo(double* sigma, const double* woooo, const double* v, int no, int nv,
                          int k) {
  if (outside(no, nv, k) || k < 2) return;
  const i64 nvk = xci_binomial(nv, k);
  for (const Move& m : cached_moves(no, k, 2, 2))
    apply_rows(sigma, v, m, parity_sign(m.parity) * woooo[packed_tuple_kernels(m.b, m.a)], nvk);
}

namespace {
void virtual_same_level(double* sigma, const double* op, const double* v, int no, int nv, int k,
                        int moved, double factor) {
  const i64 nvk = xci_binomial(nv, k), rows = xci_binomial(no, k);
  const std::vector<Move>& moves = cached_moves(nv, k, moved, moved);
  std::vector<double> c(moves.size());
  for (std::size_t u = 0; u < moves.size(); ++u)
    c[u] = factor * parity_sign(moves[u].parity) * op[packed_tuple_kernels(moves[u].b, moves[u].a)];
  // Every row at once: the block transposed, so that each move updates a
  // contiguous column of all rows.
  std::vector<double> in(nvk * rows), out(nvk * rows, 0.0);
  for (i64 r = 0; r < rows; ++r)
    for (i64 q = 0; q < nvk; ++q) in[q * rows + r] = v[r * nvk + q];
  for (std::size_t u = 0; u < moves.size(); ++u) {
    const double cu = c[u];
    if (cu == 0.0) continue;
    const double* x = &in[moves[u].src * rows];
    double* y = &out[moves[u].dst * rows];
    for (i64 r = 0; r < rows; ++r) y[r] += cu * x[r];
  }
  for (i64 r = 0; r < rows; ++r)
    for (i64 q = 0; q < nvk; ++q) sigma[r * nvk + q] += out[q * rows + r];
}
} // namespace

void xci_level_sigma_fvv(double* sigma, const double* fvv, const double* v, int no, int nv, int k) {
  if (outside(no, nv, k) || k < 1) return;
  virtual_same_level(sigma, fvv, v, no, nv, k, 1, 1.0);
}

void xci_level_sigma_vvvv(double* sigma, const double* wvvvv, const double* v, int no, int nv,
                          int k) {
  if (outside(no, nv, k) || k < 2) return;
  virtual_same_level(sigma, wvvvv, v, no, nv, k, 2, 1.0);
}

void xci_level_sigma_ovov(double* sigma, const double* wovov, const double* v, int no, int nv,
                          int k) {
  if (outside(no, nv, k) || k < 1) return;
  const i64 nvk = xci_binomial(nv, k);
  const std::vector<Move>&occ = cached_moves(no, k, 1, 1), &vir = cached_moves(nv, k, 1, 1);
  // The operand unpacked (t x t), and per virtual move its offset into one
  // nv x nv block and its sign.
  const i64 t = i64{no} * nv;
  std::vector<double> W(t * t);
  for (i64 x = 0; x < t; ++x)
    for (i64 y = 0; y < t; ++y) W[x * t + y] = wovov[packed_tuple_kernels(x, y)];
  std::vector<i64> offset(vir.size());
  std::vector<double> sign(vir.size());
  for (std::size_t u = 0; u < vir.size(); ++u) {
    offset[u] = vir[u].b * t + vir[u].a;
    sign[u] = parity_sign(vir[u].parity);
  }
  // Occupied moves grouped by their orbital pair (i', i): each group applies
  // one sparse virtual operator to a batch of rows at once (the batch index
  // runs innermost, so the operator elements are read once per group).
  std::vector<std::vector<const Move*>> groups(static_cast<std::size_t>(no) * no);
  for (const Move& mo : occ) groups[mo.b * no + mo.a].push_back(&mo);
  std::vector<double> coef(vir.size()), in_batch, out_batch;
  for (int ip = 0; ip < no; ++ip)
    for (int i = 0; i < no; ++i) {
      const std::vector<const Move*>& g = groups[static_cast<std::size_t>(ip) * no + i];
      if (g.empty()) continue;
      const i64 B = static_cast<i64>(g.size());
      const double* block = W.data() + i64{ip} * nv * t + i64{i} * nv; // (i', .), (i, .)
      for (std::size_t u = 0; u < vir.size(); ++u) coef[u] = sign[u] * block[offset[u]];
      in_batch.assign(nvk * B, 0.0);
      out_batch.assign(nvk * B, 0.0);
      for (i64 m = 0; m < B; ++m) {
        const double* in = v + g[m]->src * nvk;
        for (i64 q = 0; q < nvk; ++q) in_batch[q * B + m] = in[q];
      }
      for (std::size_t u = 0; u < vir.size(); ++u) {
        const double c = coef[u];
        const double* x = &in_batch[vir[u].src * B];
        double* y = &out_batch[vir[u].dst * B];
        for (i64 m = 0; m < B; ++m) y[m] += c * x[m];
      }
      for (i64 m = 0; m < B; ++m) {
        double* out = sigma + g[m]->dst * nvk;
        const double so = parity_sign(g[m]->parity);
        for (i64 q = 0; q < nvk; ++q) out[q] += so * out_batch[q * B + m];
      }
    }
}

namespace {
void fov_pair(double* sigma, const double* fov, const double* v, int no, int nv, int k,
              bool raise) {
  if (outside(no, nv, k) || k < 1) return;
  apply_pairs(sigma, v, cached_moves(no, k - 1, 0, 1), cached_moves(nv, k - 1, 0, 1),
              xci_binomial(nv, k - 1), xci_binomial(nv, k), raise,
              [](const Move& mo) { return mo.b; },
              [&](const Move& mo, const Move& mv) { return fov[mo.b * nv + mv.b]; });
}
void ooov_pair(double* sigma, const double* wooov, const double* v, int no, int nv, int k,
               bool raise) {
  if (outside(no, nv, k) || k < 2) return;
  const i64 U = i64{no} * (no - 1) / 2;
  apply_pairs(sigma, v, cached_moves(no, k - 1, 1, 2), cached_moves(nv, k - 1, 0, 1),
              xci_binomial(nv, k - 1), xci_binomial(nv, k), raise,
              [&](const Move& mo) { return mo.a * U + mo.b; },
              [&](const Move& mo, const Move& mv) { return wooov[(mo.a * nv + mv.b) * U + mo.b]; });
}
void vvov_pair(double* sigma, const double* wvvov, const double* v, int no, int nv, int k,
               bool raise) {
  if (outside(no, nv, k) || k < 2) return;
  const i64 V = i64{nv} * (nv - 1) / 2;
  apply_pairs(sigma, v, cached_moves(no, k - 1, 0, 1), cached_moves(nv, k - 1, 1, 2),
              xci_binomial(nv, k - 1), xci_binomial(nv, k), raise,
              [](const Move& mo) { return mo.b; },
              [&](const Move& mo, const Move& mv) { return wvvov[(mo.b * nv + mv.a) * V + mv.b]; });
}
void oovv_pair(double* sigma, const double* woovv, const double* v, int no, int nv, int k,
               bool raise) {
  if (outside(no, nv, k) || k < 2) return;
  const i64 V = i64{nv} * (nv - 1) / 2;
  apply_pairs(sigma, v, cached_moves(no, k - 2, 0, 2), cached_moves(nv, k - 2, 0, 2),
              xci_binomial(nv, k - 2), xci_binomial(nv, k), raise,
              [](const Move& mo) { return mo.b; },
              [&](const Move& mo, const Move& mv) { return woovv[mo.b * V + mv.b]; });
}
} // namespace

void xci_level_sigma_fov_from_lower(double* s, const double* f, const double* v, int no, int nv,
                                    int k) {
  fov_pair(s, f, v, no, nv, k, true);
}
void xci_level_sigma_fov_from_upper(double* s, const double* f, const double* v, int no, int nv,
                                    int k) {
  fov_pair(s, f, v, no, nv, k, false);
}
void xci_level_sigma_ooov_from_lower(double* s, const double* w, const double* v, int no, int nv,
                                     int k) {
  ooov_pair(s, w, v, no, nv, k, true);
}
void xci_level_sigma_ooov_from_upper(double* s, const double* w, const double* v, int no, int nv,
                                     int k) {
  ooov_pair(s, w, v, no, nv, k, false);
}
void xci_level_sigma_vvov_from_lower(double* s, const double* w, const double* v, int no, int nv,
                                     int k) {
  vvov_pair(s, w, v, no, nv, k, true);
}
void xci_level_sigma_vvov_from_upper(double* s, const double* w, const double* v, int no, int nv,
                                     int k) {
  vvov_pair(s, w, v, no, nv, k, false);
}
void xci_level_sigma_oovv_from_lower2(double* s, const double* w, const double* v, int no, int nv,
                                      int k) {
  oovv_pair(s, w, v, no, nv, k, true);
}
void xci_level_sigma_oovv_from_upper2(double* s, const double* w, const double* v, int no, int nv,
                                      int k) {
  oovv_pair(s, w, v, no, nv, k, false);
}

void xci_level_denominator_update(double* out, const double* R, const double* foo,
                                  const double* fvv, int no, int nv, double E, int k) {
  if (outside(no, nv, k)) return;
  const std::vector<int> occ = all_tuples(no, k), vir = all_tuples(nv, k);
  const i64 no_k = xci_binomial(no, k), nv_k = xci_binomial(nv, k);
  std::vector<double> ev(nv_k, 0.0);
  for (i64 q = 0; q < nv_k; ++q)
    for (int m = 0; m < k; ++m) {
      const int a = vir[q * k + m];
      ev[q] += fvv[i64{a} * (a + 3) / 2];
    }
  for (i64 r = 0; r < no_k; ++r) {
    double eo = 0.0;
    for (int m = 0; m < k; ++m) {
      const int i = occ[r * k + m];
      eo += foo[i64{i} * (i + 3) / 2];
    }
    for (i64 q = 0; q < nv_k; ++q) {
      const double d = -E + (ev[q] - eo);
      out[r * nv_k + q] -= R[r * nv_k + q] / d;
    }
  }
}

void xci_singles_denominator_update(double* out, const double* R, const double* e_o,
                                    const double* e_v, int no, int nv) {
  for (int i = 0; i < no; ++i)
    for (int a = 0; a < nv; ++a) out[i * i64{nv} + a] += R[i * i64{nv} + a] / (e_o[i] - e_v[a]);
}

void xci_doubles_denominator_update(double* out, const double* R, const double* e_o,
                                    const double* e_v, int no, int nv) {
  i64 x = 0;
  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j)
      for (int a = 1; a < nv; ++a)
        for (int b = 0; b < a; ++b, ++x) out[x] += R[x] / (e_o[i] + e_o[j] - e_v[a] - e_v[b]);
}

void xci_triples_denominator_update(double* out, const double* R, const double* e_o,
                                    const double* e_v, int no, int nv) {
  i64 x = 0;
  for (int i = 2; i < no; ++i)
    for (int j = 1; j < i; ++j)
      for (int m = 0; m < j; ++m)
        for (int a = 2; a < nv; ++a)
          for (int b = 1; b < a; ++b)
            for (int c = 0; c < b; ++c, ++x)
              out[x] += R[x] / (e_o[i] + e_o[j] + e_o[m] - e_v[a] - e_v[b] - e_v[c]);
}

namespace {
// Parity of the permutation sorting four distinct values, and their sorted copy.
int sort4(std::array<int, 4>& t) {
  int inv = 0;
  for (int x = 0; x < 4; ++x)
    for (int y = x + 1; y < 4; ++y) inv += t[x] > t[y];
  std::sort(t.begin(), t.end());
  return inv & 1;
}
} // namespace

void xci_quadruples_from_doubles_product(double* Q, const double* D, int no, int nv) {
  if (no < 4 || nv < 4) return;
  const i64 V = i64{nv} * (nv - 1) / 2, nv4 = xci_binomial(nv, 4);
  for (int i = 1; i < no; ++i)
    for (int j = 0; j < i; ++j)
      for (int m = 1; m < no; ++m)
        for (int l = 0; l < m; ++l) {
          if (l == i || l == j || m == i || m == j) continue;
          std::array<int, 4> o{j, i, l, m};
          const int so = sort4(o);
          const i64 ro = xci_tuple_rank(o.data(), 4);
          const double* d1 = D + pair_of_tuple_kernels(i, j) * V;
          const double* d2 = D + pair_of_tuple_kernels(m, l) * V;
          for (int a = 1; a < nv; ++a)
            for (int b = 0; b < a; ++b)
              for (int c = 1; c < nv; ++c)
                for (int d = 0; d < c; ++d) {
                  if (d == a || d == b || c == a || c == b) continue;
                  std::array<int, 4> u{b, a, d, c};
                  const int sv = sort4(u);
                  Q[ro * nv4 + xci_tuple_rank(u.data(), 4)] +=
                      parity_sign(so + sv) * d1[pair_of_tuple_kernels(a, b)] * d2[pair_of_tuple_kernels(c, d)];
                }
        }
}

} // namespace talvero
