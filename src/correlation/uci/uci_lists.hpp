// Small index and orbital-list helpers shared by the unrestricted CI kernels:
// the packed symmetric index of two (64-bit) indices and sorted orbital lists
// (counts, membership, rank, one orbital removed or inserted).
#pragma once

#include "correlation/uci/uci_space.hpp"

#include <cstdint>
#include <vector>

namespace talvero {

inline std::int64_t uci_tri(std::int64_t x) { return x * (x + 1) / 2; }

inline std::int64_t uci_packed(std::int64_t x, std::int64_t y) {
  return x >= y ? uci_tri(x) + y : uci_tri(y) + x;
}

// Number of orbitals of the sorted list s below v.
inline int uci_list_below(const std::vector<int>& s, int v) {
  int c = 0;
  for (int x : s) c += x < v;
  return c;
}

inline bool uci_list_contains(const std::vector<int>& s, int v) {
  for (int x : s)
    if (x == v) return true;
  return false;
}

inline std::int64_t uci_list_rank(const std::vector<int>& s) {
  return uci_string_rank(s.data(), static_cast<int>(s.size()));
}

// s without its j-th entry.
inline std::vector<int> uci_list_without(const std::vector<int>& s, int j) {
  std::vector<int> r = s;
  r.erase(r.begin() + j);
  return r;
}

// s with v (not in s) inserted in order.
inline std::vector<int> uci_list_with(const std::vector<int>& s, int v) {
  std::vector<int> r = s;
  r.insert(r.begin() + uci_list_below(s, v), v);
  return r;
}

} // namespace talvero
