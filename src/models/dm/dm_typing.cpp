// Bond matrix and environment typing of the DM model.
#include "models/dm/dm_typing.hpp"

#include "numeric/kernels/sorting.hpp"
#include "runtime/memory_stack.hpp"

#include <cstdio>
#include <cstring>

namespace talvero {

namespace {

// Derives each atom's named type from the bonds around it. The bond matrix comes first; a walk
// over it from each root atom then packs level, element and bond counts into one word per reached
// atom. The list is sorted and compared with the record's patterns, so the result does not depend
// on the order of equal surroundings.
constexpr uint32_t kLevelMask = 0x3Fu << 26;

// The level as a signed 6-bit number: -1 for an unreached atom.
int level_of(uint32_t w) {
  const int v = static_cast<int>(w >> 26);
  return v >= 32 ? v - 64 : v;
}
void set_level(uint32_t& w, int level) {
  w = (w & ~kLevelMask) | (static_cast<uint32_t>(level) & 0x3Fu) << 26;
}
// Adds one to the 6-bit count at the shift, modulo 64.
void bump(uint32_t& w, int shift) {
  // The mask drops the carry, so 63 becomes 0 and the neighbouring field stays intact.
  const uint32_t c = ((w >> shift) + 1) & 0x3Fu;
  w = (w & ~(0x3Fu << shift)) | c << shift;
}

// Counts the bonds of atom a (at level L) to atom b; an unreached b gets
// level L + 1 when reach is set.
void visit(uint32_t* w, int a, int b, int L, bool reach) {
  const int lb = level_of(w[b]);
  if (lb == -1 && reach) {
    // No bond is counted yet; that happens from b's side when the walk reaches level L + 1.
    set_level(w[b], L + 1);
  } else if (lb == L - 1) {
    bump(w[a], 12);
    bump(w[b], 0);
  } else if (lb == L) {
    bump(w[a], 6);
  }
}

} // namespace

void dm_bond_matrix(int* B, const int* tix, const double* R, const double* rb, int n) {
  if (n < 1) return;
  for (int i = 0; i < n; ++i) {
    B[i + i * n] = 0;
    for (int j = 0; j < i; ++j) {
      double d2 = 0;
      for (int k = 0; k < 3; ++k) {
        const double d = R[3 * i + k] - R[3 * j + k];
        d2 += d * d;
      }
      const double r = rb[dm_pair_index(tix[i], tix[j])];
      // The test r > 0 is needed because squaring would turn a distance of -1 into a valid range
      // of 1.
      const int bonded = d2 < r * r && r > 0 ? 1 : 0;
      B[i + j * n] = B[j + i * n] = bonded;
    }
  }
}

int dm_env_code_build(uint32_t* w, const int* Z, const int* B, int root, int n, int depth) {
  for (int k = 0; k < n; ++k) w[k] = kLevelMask | (static_cast<uint32_t>(Z[k]) & 0xFFu) << 18;
  set_level(w[root], 0);
  if (depth >= 0) {
    for (int L = 0; L <= depth; ++L)
      for (int a = 0; a < n; ++a) {
        if (level_of(w[a]) != L) continue;
        for (int b = 0; b < n; ++b)
          if (B[a + b * n]) visit(w, a, b, L, L < depth);
      }
  }
  int count = 0;
  for (int k = 0; k < n; ++k)
    if ((w[k] & 0x80000000u) == 0) w[count++] = w[k];
  w[count] = DM_ENV_END;
  return count;
}

int dm_env_code_match(int* named, const int* Z, const int* B, const dmdata_rec* dm, int n) {
  // Holds n + 1 list words and n words of sort space: 84 bytes for n = 10.
  auto* work = static_cast<uint32_t*>(mem(nullptr, 8 * static_cast<int64_t>(n) + 4, 1));
  uint32_t* list = work;
  int* sort_work = reinterpret_cast<int*>(work + n + 1);
  int missing = 0;
  for (int a = 0; a < n; ++a) {
    const int count = dm_env_code_build(list, Z, B, a, n, dm->env_depth);
    // The level sits in the highest bits, so the root comes first, as the head does in a pattern.
    vec_sort_int(reinterpret_cast<int*>(list), sort_work, count);
    named[a] = -1;
    for (int p = 0; p < dm->nk; ++p) {
      const uint32_t* pw = dm->pattern[p].words;
      int i = 0;
      while (pw[i] == list[i] && (pw[i] & 0x80000000u) == 0) ++i;
      // Equality here means that both lists ended together; a mere prefix does not match.
      if (pw[i] != list[i]) continue;
      named[a] = dm->pattern[p].named;
      break;
    }
    if (named[a] < 0) {
      ++missing;
      std::printf("! %3d: ", a + 1);
      dm_print_env_codes(list);
    }
  }
  mem(work, 0, -1);
  return missing;
}

} // namespace talvero
