/*
 * Builds exponent triples degree by degree by permuting sorted representatives; encoding and
 * indexing then read triple_count(L) triples back, so the list must be filled first for at least
 * that L.
 */
#include "numeric/kernels/cartesian_powers.hpp"

#include <cstdint>

namespace talvero {

namespace {

inline void put(int*& out, int a, int b, int c) {
  out[0] = a;
  out[1] = b;
  out[2] = c;
  out += 3;
}

inline std::int64_t triple_count(int L) {
  const std::int64_t l = L;
  return (l + 1) * (l + 2) * (l + 3) / 6;
}

} // namespace

void spf_cart_powers_list(int* list, int L) {
  int* out = list;
  for (int j = 0; j <= L; ++j) {
    // k >= l >= m: the exponents sorted decreasingly.
    for (int k = j; k >= (j + 2) / 3; --k) {
      const int rest = j - k;
      const int lmax = k < rest ? k : rest;
      // Stopping at half of rest, rounded up, keeps l >= m, so no sorted triple is visited twice.
      for (int l = lmax; l >= (rest + 1) / 2; --l) {
        const int m = rest - l;
        put(out, k, l, m);
        // The guards drop permutations that equal exponents would repeat: (2, 0, 0) and (1, 1, 0)
        // give three triples each, (2, 1, 0) gives six.
        if (m != l) put(out, k, m, l);
        if (l != k) put(out, l, k, m);
        if (m != l) put(out, m, k, l);
        if (l != k) put(out, l, m, k);
        if (l != k && m != l) put(out, m, l, k);
      }
    }
  }
}

void spf_cart_powers_encode(int* code, const int* list, int d, int L) {
  const std::int64_t n = L < 0 ? 0 : triple_count(L);
  for (std::int64_t i = 0; i < n; ++i) {
    const int* t = list + 3 * i;
    code[i] = t[0] + d * t[1] + d * d * t[2];
  }
}

void spf_cart_powers_index(int* table, const int* list, int d, int L) {
  const std::int64_t size = static_cast<std::int64_t>(d) * d * d;
  for (std::int64_t i = 0; i < size; ++i) table[i] = -1;
  const std::int64_t n = L < 0 ? 0 : triple_count(L);
  for (std::int64_t i = 0; i < n; ++i) {
    const int* t = list + 3 * i;
    // d must exceed L: with d = 2 the triple (0, 0, 2) gives index 8, just past the 8 entries.
    table[t[0] + static_cast<std::int64_t>(d) * t[1] + static_cast<std::int64_t>(d) * d * t[2]] =
        static_cast<int>(i);
  }
}

} // namespace talvero
