/*
 * Numbers the occupation strings of a determinant CI and lays out the blocks of its
 * level-truncated space. Binomial counts size the blocks and rank the tuples, and stepping tuples
 * in colexicographic order makes loop position and rank agree. The map at the end joins these
 * parts: it walks the blocks in storage order, ranks the occupation list of either spin and
 * multiplies the two phases. Blocks run by total level, then by beta level, an order that offsets
 * and map must share.
 */
#include "correlation/ci/ci_strings.hpp"

#include <algorithm>
#include <utility>

namespace talvero {

void dci_binomial_table(int* table, int len, int rows) {
  if (len <= 0) return;
  for (int k = 0; k < len; ++k) table[k] = k;
  // Uses C(k, r+1) = C(k, r) (k - r) / (r + 1), whose division is exact: k = 5, r = 1 gives 5 * 4
  // / 2 = 10. Entries with k <= r come out 0.
  for (int r = 1; r < rows; ++r)
    for (int k = 0; k < len; ++k)
      table[r * len + k] = table[(r - 1) * len + k] * (k - r) / (r + 1);
}

dci_level_tables_rec dci_level_space_tables(int na, int nb, int n, int K) {
  dci_level_tables_rec t;
  t.K = K;
  // Three count arrays, each followed by two zeros, then the (K+1) by (K+1) offset table; index -1
  // or -2 of A and B therefore reads 0.
  t.data.assign(static_cast<std::size_t>((K + 1) * (K + 1) + 3 * (K + 1) + 6), 0);
  int* dpl = t.data.data();
  int* A = dpl + (K + 1) + 2;
  int* B = A + (K + 1) + 2;
  int* off = B + (K + 1) + 2;
  dpl[0] = 1;
  A[0] = 1;
  B[0] = 1;
  t.dimension = 1;
  t.largest_block = 1;
  for (int l = 1; l <= K; ++l) {
    // Equals C(na, l) C(n - na, l) without remainder: na = 3, n = 5 gives 6 for l = 1 and 6 * 2 *
    // 1 / 4 = 3 for l = 2. Once a factor is 0, later levels stay 0.
    A[l] = A[l - 1] * (na + 1 - l) * (n - na + 1 - l) / (l * l);
    B[l] = B[l - 1] * (nb + 1 - l) * (n - nb + 1 - l) / (l * l);
    if (A[l] < 0) A[l] = 0;
    if (B[l] < 0) B[l] = 0;
    dpl[l] = 0;
    for (int j = 0; j <= l; ++j) {
      dpl[l] += A[l - j] * B[j];
      t.largest_block = std::max(t.largest_block, A[l - j] * B[j]);
    }
    t.dimension += dpl[l];
  }
  int o = 0;
  for (int L = 0; L <= K; ++L)
    for (int q = 0; q <= L; ++q) {
      off[(L - q) + (K + 1) * q] = o;
      o += A[L - q] * B[q];
    }
  return t;
}

int dci_sort_occ_pair_sign(int* list1, int* list2, int count1, int count2) {
  int sign = 1;
  auto sort = [&sign](int* x, int m) {
    for (int i = 0; i < m; ++i) {
      int best = i;
      for (int j = i + 1; j < m; ++j)
        if (x[j] < x[best]) best = j;
      if (best != i) {
        std::swap(x[i], x[best]);
        sign = -sign;
      }
    }
  };
  sort(list1, count1);
  sort(list2, count2);
  return sign;
}

std::int64_t dci_full_string_count(int n, int m) {
  if (m < 0 || m > n) return 0;
  std::int64_t c = 1;
  // After step k the value is C(n - m + k, k), so the division is exact: n = 5, m = 2 runs 4, then
  // 4 * 5 / 2 = 10.
  for (int k = 1; k <= m; ++k) c = c * (n - m + k) / k;
  return c;
}

std::vector<int> dci_tuple_list(int m, int l) {
  const std::int64_t count = dci_full_string_count(m, l);
  std::vector<int> out(static_cast<std::size_t>(count * l));
  std::vector<int> t(static_cast<std::size_t>(l + 2));
  int* s = t.data() + 1;
  s[-1] = -1;
  s[l] = m;
  for (int k = 0; k < l; ++k) s[k] = k;
  for (std::int64_t r = 0; r < count; ++r) {
    std::copy(s, s + l, out.begin() + r * l);
    // The last tuple has no successor; stepping it would run over the sentinel s[l].
    if (r + 1 < count) dci_tuple_next(s);
  }
  return out;
}

} // namespace talvero

namespace talvero {

namespace {

// Strings of level l of one spin (m electrons in n orbitals) in hole-major
// order: for each hole tuple, each particle tuple; rank of the occupied list
// in the full space and the phase of the in-place replacement.
struct LevelStrings {
  int holes = 0, particles = 0; // tuple counts
  std::vector<int> rank;        // [hole rank * particles + particle rank]
  std::vector<double> sign;
};

LevelStrings level_strings(int m, int n, int l, const int* T, int len) {
  LevelStrings s;
  s.holes = int(dci_full_string_count(m, l));
  s.particles = int(dci_full_string_count(n - m, l));
  s.rank.resize(static_cast<std::size_t>(s.holes) * s.particles);
  s.sign.resize(s.rank.size());
  std::vector<int> hb(static_cast<std::size_t>(l + 2)), pb(static_cast<std::size_t>(l + 2));
  int* h = hb.data() + 1;
  int* p = pb.data() + 1;
  h[-1] = p[-1] = -1;
  h[l] = m;
  p[l] = n - m;
  std::vector<int> list(static_cast<std::size_t>(m));
  for (int k = 0; k < l; ++k) h[k] = k;
  for (int ih = 0; ih < s.holes; ++ih) {
    for (int k = 0; k < l; ++k) p[k] = k;
    // Sorting the particles from the hole positions to the end passes l(m - l) - sum(h_k - k)
    // electrons, which has the parity of the sum used here. For m = 3, l = 1 a hole at 1 gives 2 +
    // 1 = 3, so -1. The particles do not enter.
    int parity = l * (m - l);
    for (int k = 0; k < l; ++k) parity += h[k] - k;
    for (int ip = 0; ip < s.particles; ++ip) {
      // Reference orbitals without the holes, then the particles: ascending.
      int t = 0, k = 0;
      for (int o = 0; o < m; ++o) {
        if (k < l && h[k] == o) {
          ++k;
          continue;
        }
        list[t++] = o;
      }
      for (int j = 0; j < l; ++j) list[t++] = m + p[j];
      s.rank[static_cast<std::size_t>(ih) * s.particles + ip] = dci_tuple_rank(list.data(), m, T, len);
      s.sign[static_cast<std::size_t>(ih) * s.particles + ip] = parity % 2 ? -1.0 : 1.0;
      if (ip + 1 < s.particles) dci_tuple_next(p);
    }
    if (ih + 1 < s.holes) dci_tuple_next(h);
  }
  return s;
}

} // namespace

dci_level_space_map dci_level_to_full_map(int na, int nb, int n, int K) {
  const dci_level_tables_rec t = dci_level_space_tables(na, nb, n, K);
  const int len = n + 1, rows = std::max({na, nb, 1});
  std::vector<int> T(static_cast<std::size_t>(len) * rows);
  dci_binomial_table(T.data(), len, rows);
  const std::int64_t Fa = dci_full_string_count(n, na);
  dci_level_space_map map;
  map.full_index.reserve(static_cast<std::size_t>(t.dimension));
  map.sign.reserve(static_cast<std::size_t>(t.dimension));
  for (int L = 0; L <= K; ++L)
    for (int q = 0; q <= L; ++q) {
      const int p = L - q;
      if (t.alpha_count()[p] * t.beta_count()[q] == 0) continue;
      const LevelStrings a = level_strings(na, n, p, T.data(), len);
      const LevelStrings b = level_strings(nb, n, q, T.data(), len);
      // Storage order: beta holes, alpha holes, beta particles, alpha particles.
      for (int ihb = 0; ihb < b.holes; ++ihb)
        for (int iha = 0; iha < a.holes; ++iha)
          for (int ipb = 0; ipb < b.particles; ++ipb)
            for (int ipa = 0; ipa < a.particles; ++ipa) {
              const std::size_t xa = static_cast<std::size_t>(iha) * a.particles + ipa;
              const std::size_t xb = static_cast<std::size_t>(ihb) * b.particles + ipb;
              // Alpha runs fastest in the full index. The reference determinant comes first, with
              // both ranks 0 and sign +1.
              map.full_index.push_back(a.rank[xa] + Fa * b.rank[xb]);
              map.sign.push_back(a.sign[xa] * b.sign[xb]);
            }
    }
  return map;
}

} // namespace talvero
