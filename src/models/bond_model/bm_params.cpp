// The bond model's parameter record: allocation, pointer recovery, type lookup.
#include "models/bond_model/bm_params.hpp"

#include "runtime/memory_stack.hpp"

#include <cstdio>
#include <cstring>

namespace talvero {

// Builds and reads one contiguous record: allocation zeroes the block, stores the type count and
// the byte size, then lets the fixup lay the tables out behind the header. The fixup reads ntypes
// and nd, so both must be set before it runs. It must run again whenever the bytes land at a new
// address, because the label lookups follow the table pointer n.
bmdata_rec* bm_params_alloc(int n) {
  const int64_t nd = bm_params_bytes(n);
  auto* r = static_cast<bmdata_rec*>(mem(nullptr, nd, 1));
  std::memset(static_cast<void*>(r), 0, static_cast<std::size_t>(nd));
  r->ntypes = n;
  r->nd = static_cast<int32_t>(nd);
  bm_params_fixup(r);
  return r;
}

void bm_params_fixup(bmdata_rec* r) {
  const int64_t n = r->ntypes > 0 ? r->ntypes : 0;
  const int64_t p = n * (n + 1) / 2;
  char* at = reinterpret_cast<char*>(r) + 120;
  auto take = [&at](int64_t bytes) {
    char* here = at;
    at += bytes;
    return here;
  };
  // Each table starts where the previous one ended, so this order is the layout of stored blocks.
  // With two types (three pairs) ea starts at byte 120, ac at 312, and the cursor ends at 2720.
  r->ea = reinterpret_cast<double(*)[12]>(take(96 * n));
  r->ac = reinterpret_cast<double(*)[14]>(take(112 * n));
  r->az = reinterpret_cast<double(*)[5]>(take(40 * n));
  r->ua = reinterpret_cast<double(*)[9]>(take(72 * n));
  r->oa = reinterpret_cast<double(*)[10]>(take(80 * n));
  r->ob = reinterpret_cast<bm_ob_entry*>(take(80 * p));
  r->eb = reinterpret_cast<double(*)[12]>(take(96 * p));
  r->ub = reinterpret_cast<double(*)[3]>(take(24 * p));
  r->ec = reinterpret_cast<double(*)[7]>(take(56 * n * p));
  r->ey = reinterpret_cast<double(*)[4]>(take(32 * n * n * n));
  r->ez = reinterpret_cast<bm_ez_entry*>(take(48 * n * n * p));
  r->n = reinterpret_cast<int32_t(*)[4]>(take(16 * n));
  const int64_t nd = at - reinterpret_cast<char*>(r);
  if (nd != r->nd) std::printf("nd=%d!=%d\n", r->nd, static_cast<int>(nd));
}

int bm_type_index(const bmdata_rec* r, int label) {
  for (int t = 0; t < r->ntypes; ++t)
    if (r->n[t][0] == label) return t;
  return -1;
}

int bm_map_types(int* indices, const int* labels, const bmdata_rec* r, int count) {
  for (int i = 0; i < count; ++i) {
    indices[i] = bm_type_index(r, labels[i]);
    // Entries after the first missing label keep their old contents.
    if (indices[i] < 0) return -1;
  }
  return 0;
}

} // namespace talvero
