// Occupation strings of the determinant CI: binomial addressing tables,
// colexicographic tuples and the (alpha level, beta level) block layout of
// a level-truncated determinant space.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

// table[r*len + k] = C(k, r+1) for r < rows, k < len. Nothing when len <= 0;
// only row 0 when rows <= 1.
void dci_binomial_table(int* table, int len, int rows);

// Steps the tuple t[0..l-1] (held with t[-1] = -1 and t[l] = m) to its
// colexicographic successor. Only while t[0] != m - l.
inline void dci_tuple_next(int* t) {
  int k = 0;
  ++t[0];
  while (t[k] == t[k + 1]) {
    t[k] = k;
    ++k;
    ++t[k];
  }
}

// Colexicographic rank of t[0..l-1]: sum over k of C(t_k, k+1).
inline int dci_tuple_rank(const int* t, int l, const int* table, int len) {
  int r = 0;
  for (int k = 0; k < l; ++k) r += table[k * len + t[k]];
  return r;
}

// Level tables of the space of n orbitals, na alpha and nb beta electrons
// and excitation limit K >= 0. The zero slots in front of alpha_count and
// beta_count let neighbours of a block be read without bound tests.
struct dci_level_tables_rec {
  std::vector<int> data; // K*K + 5K + 10 ints
  int K = 0;
  int dimension = 0;
  int largest_block = 1;
  const int* dets_per_level() const { return data.data(); }
  const int* alpha_count() const { return data.data() + (K + 1) + 2; }
  const int* beta_count() const { return data.data() + 2 * (K + 1) + 4; }
  const int* block_offset() const { return data.data() + 3 * (K + 1) + 6; }
  int offset(int p, int q) const { return block_offset()[p + (K + 1) * q]; }
};

dci_level_tables_rec dci_level_space_tables(int na, int nb, int n, int K);

// Sorts list1 and then list2 ascending (selection sort) and returns the
// parity of all swaps, +1 or -1.
int dci_sort_occ_pair_sign(int* list1, int* list2, int count1, int count2);

// Number of strings of m electrons in n orbitals, C(n, m) (1 for m = 0), and
// the determinant count C(n, na) C(n, nb) of the full space, as 64 bits.
std::int64_t dci_full_string_count(int n, int m);

// Every tuple of level l from 0..m-1 in colexicographic order, l ints each.
std::vector<int> dci_tuple_list(int m, int l);

// Index of the orbital pair (i, j) in a lower-triangle packed array.
inline int dci_pair_index(int i, int j) {
  return i >= j ? i * (i + 1) / 2 + j : j * (j + 1) / 2 + i;
}

} // namespace talvero

namespace talvero {

// Where each determinant of the level-truncated space sits in the full
// determinant space: full index and the sign between the two phase
// conventions (level-space determinant = sign x full-space determinant),
// in the storage order of the level space.
struct dci_level_space_map {
  std::vector<std::int64_t> full_index;
  std::vector<double> sign;
};

dci_level_space_map dci_level_to_full_map(int na, int nb, int n, int K);

} // namespace talvero
