// Tables of the string spaces of the unrestricted CI, built once per kernel
// call so that the inner loops only look up ranks, orbitals and positions:
// the strings themselves, the strings with one element removed, one
// orbital inserted, or one element replaced. Ranks are colexicographic
// (uci_space.hpp); positions count from 0.
#pragma once

#include <cstdint>
#include <vector>

namespace talvero {

// binom(x, k) for 0 <= x <= nx, 0 <= k <= nk.
class uci_binomials {
 public:
  uci_binomials(int nx, int nk);
  std::int64_t operator()(int x, int k) const { return b_[std::size_t(x) * (nk_ + 1) + k]; }
  // Rank of the sorted string s of length k.
  std::int64_t rank(const int* s, int k) const {
    std::int64_t r = 0;
    for (int t = 0; t < k; ++t) r += (*this)(s[t], t + 1);
    return r;
  }

 private:
  int nk_;
  std::vector<std::int64_t> b_;
};

// Rank of rest (m ascending orbitals) with y1 < y2 (neither in rest) merged
// in; g1, g2 receive the numbers of rest's orbitals below y1 and below y2.
std::int64_t uci_rank_with_two(const int* rest, int m, int y1, int y2, const uci_binomials& B,
                               int& g1, int& g2);

// Every string of length k over n orbitals, in rank order: string r at
// s[r k .. r k + k - 1].
struct uci_string_list {
  int k = 0, n = 0;
  std::int64_t count = 0;
  std::vector<int> s;
  const int* at(std::int64_t r) const { return s.data() + r * k; }
};
uci_string_list uci_strings(int k, int n);

// Per string, for each position i: the rank of the string without s[i].
struct uci_removals {
  int per = 0; // k
  std::vector<std::int64_t> rank;
  const std::int64_t* of(std::int64_t r) const { return rank.data() + r * per; }
};
uci_removals uci_removal_table(const uci_string_list& l);

// Per string, for each orbital y not in it (ascending): the rank of the
// string with y and the position y takes there.
struct uci_insertion {
  std::int64_t rank;
  int orbital, pos;
};
struct uci_insertions {
  int per = 0; // n - k
  std::vector<uci_insertion> e;
  const uci_insertion* of(std::int64_t r) const { return e.data() + r * per; }
};
uci_insertions uci_insertion_table(const uci_string_list& l);

// Per string, for each position i (ascending) and each orbital y not among
// the other elements (ascending, y = s[i] included): the rank of the string
// with s[i] replaced by y, the removed and the inserted orbital, i and the
// position of y in the new string.
struct uci_replacement {
  std::int64_t rank;
  int out, in, i, pos;
};
struct uci_replacements {
  int per = 0; // k (n - k + 1)
  std::vector<uci_replacement> e;
  const uci_replacement* of(std::int64_t r) const { return e.data() + r * per; }
};
uci_replacements uci_replacement_table(const uci_string_list& l);

} // namespace talvero
