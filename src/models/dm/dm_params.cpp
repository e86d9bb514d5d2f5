// The DM parameter record: allocation, pointer recovery and lookups.
#include "models/dm/dm_params.hpp"

#include "runtime/memory_stack.hpp"

#include <cstring>

namespace talvero {

// Builds and searches a parameter record that lives in a single block. Allocation zeroes the block
// and stores the counts before calling the layout, which derives every table pointer from those
// counts and the block's address. After the block moves or the pattern lengths change, the layout
// must run again before the tables are used.
dmdata_rec* dm_dmdata_alloc(int t, int b, int k, int w) {
  const int64_t nd = dm_dmdata_bytes(t, b, k, w);
  auto* r = static_cast<dmdata_rec*>(mem(nullptr, nd, 1));
  std::memset(static_cast<void*>(r), 0, static_cast<std::size_t>(nd));
  r->nt = t;
  r->nb = b;
  r->nk = k;
  r->nw = w;
  r->nd = static_cast<int32_t>(nd);
  dm_dmdata_layout(r);
  return r;
}

// The order of the take calls is the storage format: changing it makes existing blocks unreadable.
// Table sizes are multiples of 8 bytes, so the doubles stay aligned; the 4-byte pattern words
// therefore come last.
void dm_dmdata_layout(dmdata_rec* r) {
  const int64_t t = r->nt > 0 ? r->nt : 0, b = r->nb > 0 ? r->nb : 0;
  const int64_t k = r->nk > 0 ? r->nk : 0, w = r->nw > 0 ? r->nw : 0;
  const int64_t p = t * (t + 1) / 2;
  char* const base = reinterpret_cast<char*>(r);
  char* at = base + sizeof(dmdata_rec);
  auto take = [&at](int64_t bytes) {
    char* here = at;
    at += bytes;
    return here;
  };
  r->un = reinterpret_cast<double(*)[2]>(take(16 * b));
  r->oa = reinterpret_cast<double(*)[4]>(take(32 * t));
  r->sa = reinterpret_cast<double(*)[2]>(take(16 * t));
  r->ea = reinterpret_cast<dm_ea_entry*>(take(56 * t));
  r->ua = reinterpret_cast<double(*)[5]>(take(40 * t));
  r->va = reinterpret_cast<double(*)[9]>(take(72 * t));
  r->za = reinterpret_cast<double(*)[12]>(take(96 * t));
  r->ub = reinterpret_cast<double(*)[4]>(take(32 * t * t));
  r->vb = reinterpret_cast<double(*)[18]>(take(144 * b * b));
  r->ob = reinterpret_cast<double(*)[6]>(take(48 * p));
  r->eb = reinterpret_cast<dm_eb_entry*>(take(56 * p));
  r->zb = reinterpret_cast<double(*)[12]>(take(96 * b * b));
  r->ra = reinterpret_cast<double*>(take(8 * t));
  r->rb = reinterpret_cast<double*>(take(8 * p));
  r->type = reinterpret_cast<dm_type_entry*>(take(24 * t));
  r->named = reinterpret_cast<dm_named_entry*>(take(40 * b));
  r->pattern = reinterpret_cast<dm_pattern*>(take(16 * k));
  auto* words = reinterpret_cast<uint32_t*>(at);
  // Reads lengths already in the block. Lengths 3 and 2 put patterns 0, 1 and 2 at words 0, 4 and
  // 7, the extra word being each terminator.
  for (int64_t i = 0; i < k; ++i) {
    r->pattern[i].words = i == 0 ? words
                                 : r->pattern[i - 1].words + r->pattern[i - 1].length + 1;
  }
  const int64_t end = (at - base) + 4 * (k + w);
  if (end != r->nd) std::printf("nd=%d!=%d\n", r->nd, static_cast<int>(end));
}

int dm_type_index(const dmdata_rec* r, int id) {
  for (int i = 0; i < r->nt; ++i)
    if (r->type[i].id == id) return i;
  return -1;
}

int dm_named_type_index(const dmdata_rec* r, const char* name, int id) {
  for (int i = 0; i < r->nb; ++i) {
    if (std::strncmp(r->named[i].name, name, 31) != 0) continue;
    // An id of 0 or below matches on the name alone.
    if (id > 0 && r->named[i].id != id) continue;
    return i;
  }
  return -1;
}

} // namespace talvero
