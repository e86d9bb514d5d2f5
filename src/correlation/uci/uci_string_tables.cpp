// String tables of the unrestricted CI kernels.
#include "correlation/uci/uci_string_tables.hpp"

#include "correlation/uci/uci_space.hpp"

namespace talvero {

using i64 = std::int64_t;

// Entries with k > x are stored as zero, and rank sums rely on them: the string {0, 1} gives B(0,
// 1) + B(1, 2) = 0, the first rank.
uci_binomials::uci_binomials(int nx, int nk) : nk_(nk) {
  b_.assign(std::size_t(nx + 1) * (nk + 1), 0);
  for (int x = 0; x <= nx; ++x)
    for (int k = 0; k <= nk; ++k) b_[std::size_t(x) * (nk + 1) + k] = uci_binom(x, k);
}

i64 uci_rank_with_two(const int* rest, int m, int y1, int y2, const uci_binomials& B, int& g1,
                      int& g2) {
  i64 r = 0;
  int a = 0;
  g1 = g2 = -1;
  for (int t = 0; t < m + 2; ++t) {
    int v;
    // y2 is considered only once y1 is placed (g1 >= 0), and a == m keeps rest from being read
    // past its end. With rest = {1, 4}, y1 = 2, y2 = 3 the walk takes 1, 2, 3, 4 and leaves g1 =
    // g2 = 1 and r = 4.
    if (g1 < 0 && (a == m || y1 < rest[a])) {
      v = y1;
      g1 = a;
    } else if (g1 >= 0 && g2 < 0 && (a == m || y2 < rest[a])) {
      v = y2;
      g2 = a;
    } else {
      v = rest[a++];
    }
    r += B(v, t + 1);
  }
  return r;
}

uci_string_list uci_strings(int k, int n) {
  uci_string_list l;
  l.k = k;
  l.n = n;
  if (k < 0 || k > n) return l;
  l.count = uci_binom(n, k);
  l.s.resize(std::size_t(l.count) * k);
  std::vector<int> s(k + 1);
  uci_string_first(s.data(), k, n);
  i64 r = 0;
  // The successor steps follow rank order from rank 0, so the running count r is the rank itself.
  // For k = 0 the body runs once and records the empty string.
  do {
    for (int t = 0; t < k; ++t) l.s[std::size_t(r) * k + t] = s[t];
    ++r;
  } while (uci_string_next(s.data(), k, n));
  return l;
}

uci_removals uci_removal_table(const uci_string_list& l) {
  const int k = l.k;
  const uci_binomials B(l.n, k);
  uci_removals t;
  t.per = k;
  t.rank.resize(std::size_t(l.count) * k);
  for (i64 r = 0; r < l.count; ++r) {
    const int* s = l.at(r);
    for (int i = 0; i < k; ++i) {
      i64 x = 0;
      for (int u = 0; u < i; ++u) x += B(s[u], u + 1);
      // Elements above the gap move down one position, so s[u] counts with u instead of u + 1.
      // Taking 3 out of {1, 3, 4} gives B(1, 1) + B(4, 2) = 7, the rank of {1, 4}.
      for (int u = i + 1; u < k; ++u) x += B(s[u], u);
      t.rank[std::size_t(r) * k + i] = x;
    }
  }
  return t;
}

uci_insertions uci_insertion_table(const uci_string_list& l) {
  const int k = l.k, n = l.n;
  const uci_binomials B(n, k + 1);
  uci_insertions t;
  t.per = n - k;
  t.e.resize(std::size_t(l.count) * t.per);
  for (i64 r = 0; r < l.count; ++r) {
    const int* s = l.at(r);
    uci_insertion* e = t.e.data() + r * t.per;
    int j = 0; // elements of s below y
    for (int y = 0; y < n; ++y) {
      if (j < k && s[j] == y) {
        ++j;
        continue;
      }
      i64 x = B(y, j + 1);
      for (int u = 0; u < j; ++u) x += B(s[u], u + 1);
      // Elements from position j on move up by one, which is why B needs the column k + 1.
      for (int u = j; u < k; ++u) x += B(s[u], u + 2);
      *e++ = {x, y, j};
    }
  }
  return t;
}

uci_replacements uci_replacement_table(const uci_string_list& l) {
  const int k = l.k, n = l.n;
  const uci_binomials B(n, k);
  uci_replacements t;
  // Each of the k removals leaves k - 1 orbitals, so n - k + 1 values of y remain; y = s[i] gives
  // back rank r itself.
  t.per = k * (n - k + 1);
  t.e.resize(std::size_t(l.count) * t.per);
  std::vector<int> rest(k > 0 ? k - 1 : 0);
  for (i64 r = 0; r < l.count; ++r) {
    const int* s = l.at(r);
    uci_replacement* e = t.e.data() + r * t.per;
    for (int i = 0; i < k; ++i) {
      for (int u = 0, w = 0; u < k; ++u)
        if (u != i) rest[w++] = s[u];
      int j = 0; // elements of rest below y
      for (int y = 0; y < n; ++y) {
        if (j < k - 1 && rest[j] == y) {
          ++j;
          continue;
        }
        i64 x = B(y, j + 1);
        for (int u = 0; u < j; ++u) x += B(rest[u], u + 1);
        for (int u = j; u < k - 1; ++u) x += B(rest[u], u + 2);
        *e++ = {x, s[i], y, i, j};
      }
    }
  }
  return t;
}

} // namespace talvero
