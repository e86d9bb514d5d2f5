/*
 * Provides the counting tables and signs for alpha and beta occupation strings. The level tables
 * split each spin's strings by excitation level and pair them into blocks up to total level K,
 * which fixes the offset of each block in a CI vector. The sign and string-count helpers are
 * independent of those tables.
 */
#include "correlation/ci_strings.hpp"

#include <algorithm>
#include <utility>

namespace talvero {

void dci_binomial_table(int* table, int len, int rows) {
  if (len <= 0) return;
  for (int k = 0; k < len; ++k) table[k] = k;
  // Entry k goes from C(k, r) to C(k, r + 1); column 5 reads 5, 10, 10.
  for (int r = 1; r < rows; ++r)
    for (int k = 0; k < len; ++k)
      table[r * len + k] = table[(r - 1) * len + k] * (k - r) / (r + 1);
}

dci_level_tables_rec dci_level_space_tables(int na, int nb, int n, int K) {
  dci_level_tables_rec t;
  t.K = K;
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
      // Blocks run by total level, then by beta level q, with alpha level L - q.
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
  // After step k, c equals C(n - m + k, k), so the division is exact.
  for (int k = 1; k <= m; ++k) c = c * (n - m + k) / k;
  return c;
}

} // namespace talvero
