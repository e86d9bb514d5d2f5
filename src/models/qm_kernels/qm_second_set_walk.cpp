// Sub-block list of the second-set block tensor and the per-sub-block
// Coulomb and exchange Fock contributions.
#include "models/qm_kernels/qm_second_set_walk.hpp"

#include "models/qm_kernels/qm_exchange_contractions.hpp"

#include <algorithm>
#include <cstddef>
#include <memory>

namespace talvero {

namespace {

using i64 = std::int64_t;

std::size_t pk_second_set_walk(i64 i, i64 j) {
  const i64 hi = std::max(i, j), lo = std::min(i, j);
  return static_cast<std::size_t>(hi * (hi + 1) / 2 + lo);
}

qm_tensor_class one_block_second_set_walk(int x0, int nx) { return {x0, nx, x0, nx, false}; }
qm_tensor_class mixed_second_set_walk(int x0, int nx, int y0, int ny) { return {x0, nx, y0, ny, true}; }

// Members of a class in storage order: global functions and the density
// weight (2 for a member that stands for both of its orders).
struct class_members_second_set_walk {
  std::vector<int> g, h;
  std::vector<double> w;
  void fill(const qm_tensor_class& c) {
    g.clear();
    h.clear();
    w.clear();
    if (c.mixed) {
      for (int x = 0; x < c.nx; ++x)
        for (int y = 0; y < c.ny; ++y) {
          g.push_back(c.x0 + x);
          h.push_back(c.y0 + y);
          w.push_back(2.0);
        }
      return;
    }
    for (int i = 0; i < c.nx; ++i)
      for (int j = 0; j <= i; ++j) {
        g.push_back(c.x0 + i);
        h.push_back(c.x0 + j);
        w.push_back(i == j ? 1.0 : 2.0);
      }
  }
};

// Work space reused from call to call.
struct work_second_set_walk {
  class_members_second_set_walk m1, m2;
  std::vector<double> d1, d2, j1, j2, T, D, R, G;
  std::vector<int> glob;
};

work_second_set_walk& work_of_second_set_walk() {
  thread_local work_second_set_walk w;
  return w;
}

void build_sub_blocks_second_set_walk(std::vector<qm_tensor_sub_block>& v, const int* s, int n_at, int level) {
  v.clear();
  if (n_at < 1) return;
  auto one1 = [&](int a) { return one_block_second_set_walk(s[a], s[a + 1] - s[a]); };
  auto one2 = [&](int a) { return one_block_second_set_walk(s[n_at + a], s[n_at + a + 1] - s[n_at + a]); };
  auto mixed = [&](int a) {
    return mixed_second_set_walk(s[a], s[a + 1] - s[a], s[n_at + a], s[n_at + a + 1] - s[n_at + a]);
  };
  auto pair = [&](const qm_tensor_class& a, const qm_tensor_class& b) { v.push_back({a, b, false}); };
  auto self = [&](const qm_tensor_class& a) { v.push_back({a, a, true}); };
  const bool all = level > 1;
  for (int A = 0; A < n_at; ++A) {
    for (int B = 0; B < A; ++B) {
      if (all) {
        pair(one1(A), one2(B));
        pair(one1(B), one2(A));
        pair(one2(A), one2(B));
      }
      pair(one1(A), mixed(B));
      pair(one1(B), mixed(A));
      if (all) {
        pair(one2(A), mixed(B));
        pair(one2(B), mixed(A));
        pair(mixed(A), mixed(B));
      }
    }
    if (all) {
      pair(one1(A), one2(A));
      self(one2(A));
    }
    pair(one1(A), mixed(A));
    if (all) {
      pair(one2(A), mixed(A));
      self(mixed(A));
    }
  }
}

} // namespace

const std::vector<qm_tensor_sub_block>& qm_second_set_sub_blocks(const int* s, int n_at, int level) {
  // Every Fock build walks the list, so the lists of the last few patterns
  // are kept (per thread, at stable addresses: a list stays valid while a
  // walk over another pattern runs inside a walk over it).
  struct entry {
    std::vector<int> key;  // level, then the 2 n_at + 1 block starts
    std::vector<qm_tensor_sub_block> list;
  };
  thread_local std::vector<std::unique_ptr<entry>> cache;
  const std::size_t len = n_at > 0 ? 2 * static_cast<std::size_t>(n_at) + 1 : 0;
  for (const auto& e : cache)
    if (e->key.size() == len + 1 && e->key[0] == level && std::equal(s, s + len, e->key.begin() + 1)) return e->list;
  constexpr std::size_t kept = 16;
  if (cache.size() >= kept) cache.erase(cache.begin());
  auto e = std::make_unique<entry>();
  e->key.assign(1, level);
  e->key.insert(e->key.end(), s, s + len);
  build_sub_blocks_second_set_walk(e->list, s, n_at, level);
  cache.push_back(std::move(e));
  return cache.back()->list;
}

void qm_sub_block_coulomb(double* F, const double* P, const double* t, const qm_tensor_sub_block& b) {
  if (b.size() == 0) return;
  work_second_set_walk& w = work_of_second_set_walk();
  w.m1.fill(b.c1);
  const std::size_t M1 = w.m1.g.size();
  w.d1.resize(M1);
  for (std::size_t r = 0; r < M1; ++r) w.d1[r] = w.m1.w[r] * P[pk_second_set_walk(w.m1.g[r], w.m1.h[r])];
  w.j1.assign(M1, 0.0);
  if (b.self) {
    // J(class) += W P(class), W the packed symmetric matrix over the members.
    for (std::size_t r = 0, at = 0; r < M1; ++r) {
      double sum = 0.0;
      for (std::size_t c = 0; c < r; ++c, ++at) {
        sum += t[at] * w.d1[c];
        w.j1[c] += t[at] * w.d1[r];
      }
      w.j1[r] += sum + t[at++] * w.d1[r];
    }
  } else {
    w.m2.fill(b.c2);
    const std::size_t M2 = w.m2.g.size();
    w.d2.resize(M2);
    for (std::size_t c = 0; c < M2; ++c) w.d2[c] = w.m2.w[c] * P[pk_second_set_walk(w.m2.g[c], w.m2.h[c])];
    w.j2.assign(M2, 0.0);
    // J(second class) += W^T P(first class); J(first class) += W P(second class).
    for (std::size_t r = 0; r < M1; ++r) {
      const double* row = t + r * M2;
      const double dr = w.d1[r];
      double sum = 0.0;
      for (std::size_t c = 0; c < M2; ++c) {
        w.j2[c] += row[c] * dr;
        sum += row[c] * w.d2[c];
      }
      w.j1[r] += sum;
    }
    for (std::size_t c = 0; c < M2; ++c) F[pk_second_set_walk(w.m2.g[c], w.m2.h[c])] += w.j2[c];
  }
  for (std::size_t r = 0; r < M1; ++r) F[pk_second_set_walk(w.m1.g[r], w.m1.h[r])] += w.j1[r];
}

void qm_sub_block_exchange(double* F, const double* P, const double* t, const qm_tensor_sub_block& b, double f) {
  if (b.size() == 0 || f == 0.0) return;
  work_second_set_walk& w = work_of_second_set_walk();
  const qm_tensor_class& c1 = b.c1;
  const qm_tensor_class& c2 = b.self ? b.c1 : b.c2;
  // Blocks of the four indices (start, size): i, j of the first class, k, l
  // of the second; a one-block class is unpacked to both orders.
  const int s0[4] = {c1.x0, c1.mixed ? c1.y0 : c1.x0, c2.x0, c2.mixed ? c2.y0 : c2.x0};
  const int n[4] = {c1.nx, c1.mixed ? c1.ny : c1.nx, c2.nx, c2.mixed ? c2.ny : c2.nx};
  const i64 M2 = c2.members();
  auto id = [](const qm_tensor_class& c, int x, int y) -> i64 {
    return c.mixed ? static_cast<i64>(x) * c.ny + y : static_cast<i64>(pk_second_set_walk(x, y));
  };
  const std::size_t size = static_cast<std::size_t>(n[0]) * n[1] * n[2] * n[3];
  w.T.resize(size);
  for (int i = 0, at = 0; i < n[0]; ++i)
    for (int j = 0; j < n[1]; ++j) {
      const i64 r = id(c1, i, j);
      for (int k = 0; k < n[2]; ++k)
        for (int l = 0; l < n[3]; ++l, ++at) {
          const i64 c = id(c2, k, l);
          w.T[static_cast<std::size_t>(at)] = b.self ? t[pk_second_set_walk(r, c)] : t[r * M2 + c];
        }
    }
  // Local numbering of the distinct blocks among the four.
  int loc[4], start[4], len[4], nb = 0, m = 0;
  for (int x = 0; x < 4; ++x) {
    int found = -1;
    for (int y = 0; y < nb; ++y)
      if (start[y] == s0[x] && len[y] == n[x]) found = y;
    if (found < 0) {
      start[nb] = s0[x];
      len[nb] = n[x];
      found = nb++;
    }
    loc[x] = found;
  }
  int first[4];
  for (int y = 0; y < nb; ++y) {
    first[y] = m;
    m += len[y];
  }
  w.G.assign(static_cast<std::size_t>(m) * m, 0.0);
  // out[u][v] += sum T D with D the density block (a, b) of two of the four
  // indices; the result lands in G over the blocks (ra, rb).
  using kernel = void (*)(const double*, const double*, double*, int, int, int, int);
  auto contract = [&](kernel k, int da, int db, int ra, int rb) {
    w.D.resize(static_cast<std::size_t>(n[da]) * n[db]);
    for (int u = 0; u < n[da]; ++u)
      for (int v = 0; v < n[db]; ++v)
        w.D[static_cast<std::size_t>(u) * n[db] + v] = P[pk_second_set_walk(s0[da] + u, s0[db] + v)];
    w.R.assign(static_cast<std::size_t>(n[ra]) * n[rb], 0.0);
    k(w.T.data(), w.D.data(), w.R.data(), n[3], n[2], n[1], n[0]);
    for (int u = 0; u < n[ra]; ++u)
      for (int v = 0; v < n[rb]; ++v)
        w.G[static_cast<std::size_t>(first[loc[ra]] + u) * m + first[loc[rb]] + v] +=
            w.R[static_cast<std::size_t>(u) * n[rb] + v];
  };
  // K(a, c) += tau(a b|c d) P(b, d) over the stored arrangement and the
  // reversed orders of the mixed classes.
  contract(qm_contract_exchange_dots, 1, 3, 0, 2);
  if (c1.mixed) contract(qm_contract_exchange_cross_dots, 0, 3, 1, 2);
  if (c2.mixed) contract(qm_contract_exchange_cross_rows, 1, 2, 0, 3);
  if (c1.mixed && c2.mixed) contract(qm_contract_exchange_rows, 0, 2, 1, 3);
  // Two different classes also stand for the exchanged pairs, which give
  // the transpose.
  std::vector<int>& glob = w.glob;
  glob.resize(static_cast<std::size_t>(m));
  for (int y = 0; y < nb; ++y)
    for (int u = 0; u < len[y]; ++u) glob[static_cast<std::size_t>(first[y] + u)] = start[y] + u;
  for (int u = 0; u < m; ++u)
    for (int v = 0; v < m; ++v) {
      const int gu = glob[static_cast<std::size_t>(u)], gv = glob[static_cast<std::size_t>(v)];
      if (gu < gv) continue;
      double g = w.G[static_cast<std::size_t>(u) * m + v];
      if (!b.self) g += w.G[static_cast<std::size_t>(v) * m + u];
      F[pk_second_set_walk(gu, gv)] += f * g;
    }
}

} // namespace talvero
