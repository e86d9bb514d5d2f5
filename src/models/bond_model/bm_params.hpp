// The bond model's parameter record: a 120-byte header whose table pointers
// point into the block itself, followed by the per-type, per-pair, per-triple
// and per-quadruple tables. The block is self-contained so that it can be
// stored, broadcast and copied as bytes and made usable again by
// bm_params_fixup.
#pragma once

#include <cstddef>
#include <cstdint>

namespace talvero {

struct bm_ob_entry {
  double v[9];  // per channel c: radius [c], decay [3+c], exponent [6+c]
  int32_t flag; // switches the valence factor of the correction on
  int32_t pad;
};
static_assert(sizeof(bm_ob_entry) == 80);

struct bm_ez_entry {
  double v[5];
  int32_t present; // 1 once a record was read for the entry
  int32_t pad;
};
static_assert(sizeof(bm_ez_entry) == 48);

struct bmdata_rec {
  int32_t (*n)[4]; // label, three-channel flag, stair threshold, reference count
  double (*ea)[12];
  double (*ac)[14];
  double (*az)[5];
  double (*ua)[9];
  double (*oa)[10];
  bm_ob_entry* ob;
  double (*eb)[12];
  double (*ub)[3];
  double (*ec)[7];
  double (*ey)[4];
  bm_ez_entry* ez;
  double c0;
  int32_t me;
  int32_t ntypes;
  int32_t nd;
  int32_t pad;
};
static_assert(sizeof(bmdata_rec) == 120);
static_assert(offsetof(bmdata_rec, c0) == 96 && offsetof(bmdata_rec, nd) == 112);

// Number of unordered type pairs of n types.
constexpr int bm_pair_count(int n) { return n * (n + 1) / 2; }
// Symmetric index of the unordered type pair (t, u).
constexpr int bm_pair(int t, int u) {
  const int lo = t < u ? t : u, hi = t < u ? u : t;
  return lo + hi * (hi + 1) / 2;
}
// Total bytes of a record of n types, header included.
constexpr int64_t bm_params_bytes(int64_t n) {
  const int64_t p = n * (n + 1) / 2;
  return 120 + 416 * n + 200 * p + 56 * n * p + 32 * n * n * n + 48 * n * n * p;
}

// Entry indices: ec of (t, centre u, v); ey of the ordered (t, centre u, v);
// ez of (t, u, v, w) with the central pair (u, v).
inline int bm_ec_index(const bmdata_rec* r, int t, int u, int v) {
  return bm_pair(t, v) + u * bm_pair_count(r->ntypes);
}
inline int bm_ey_index(const bmdata_rec* r, int t, int u, int v) {
  const int n = r->ntypes;
  return t + n * (v + n * u);
}
inline int bm_ez_index(const bmdata_rec* r, int t, int u, int v, int w) {
  const int n = r->ntypes;
  const int inner = u != v ? t + n * w : bm_pair(t, w);
  return inner + n * n * bm_pair(u, v);
}

// A zero-filled record of n types from the memory stack.
bmdata_rec* bm_params_alloc(int n);
// Recomputes the table pointers from the type count and the block's own
// address; prints "nd=%d!=%d" when the stored size differs from the formula.
void bm_params_fixup(bmdata_rec* record);
// Index of the first type with this label, or -1.
int bm_type_index(const bmdata_rec* record, int label);
// Type index of each label; -1 (stored at that position) at the first label
// that is missing, else 0.
int bm_map_types(int* indices, const int* labels, const bmdata_rec* record, int count);
// True when both types form pi bonds (three bond-order channels).
inline bool bm_three_channel(const bmdata_rec* r, int t, int u) {
  return r->n[t][1] != 0 && r->n[u][1] != 0;
}

} // namespace talvero
