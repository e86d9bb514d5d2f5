// Per-atom set-up of the MM force field.
#include "models/mm/mm_sites.hpp"

#include "runtime/run.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

namespace talvero {

namespace {

// Entry of a per-type kind for a type index, or null.
const double* type_entry(mmdata_rec* r, int kind, int type, const int32_t** ints) {
  // The kind must be 0 .. 20, since the header descriptor has no lookup table, and mm_params_index
  // must have built the tables before this is called. On a null return ints is left untouched.
  const mm_kind_desc d = *mm_param_kind(r, kind);
  const int j = d.lookup[type];
  if (j < 0) return nullptr;
  if (ints) *ints = d.entry_ints(j);
  return d.entry_values(j);
}

constexpr int kFa = 1, kQa = 2, kPa = 3;

// The first name entry of a type index (for messages).
const char* name_of_type(const mmdata_rec* r, int type) {
  // Aliases share a type index, so the name found can differ from the one the atom was given.
  for (int i = 0; i < r->nname; ++i)
    if (r->names[i].type == type) return r->names[i].name;
  return "?";
}

} // namespace

void mm_assign_site_types(int* type, int* formal, const int* z, const char* names,
                          mmdata_rec* r, int n) {
  for (int i = 0; i < n; ++i) {
    char full[MM_NAME_CHARS + 1] = {};
    // The extra zeroed byte keeps a full 32-character name terminated.
    if (names) std::memcpy(full, names + MM_NAME_CHARS * i, MM_NAME_CHARS);
    char cut[MM_NAME_CHARS + 1] = {};
    std::memcpy(cut, full, sizeof cut);
    char* colon = std::strchr(cut, ':');
    if (colon) *colon = '\0';
    const int e = mm_type_find(r, cut, z[i]);
    if (e < 0) {
      // An atom without a type name takes the entry '@Z' of its element.
      if (cut[0])
        std::printf("\n atom %d (Z = %d): type '%s' is not in the type list 'ta' of '$mmdata'\n",
                    i + 1, z[i], cut);
      else
        std::printf("\n atom %d (Z = %d) has no type name (type=), and the type list 'ta' of"
                    " '$mmdata' has no entry '@%d' for its element\n",
                    i + 1, z[i], z[i]);
      std::printf("type='%s'\n", full);
      run_abort();
    }
    type[i] = r->names[e].type;
    if (!formal) continue;
    formal[i] = 0;
    // Without a colon the formal value stays 0; the qa field is not subtracted.
    if (!colon) continue;
    // The text after the colon is read from the uncut copy. With ":-1" and a qa field of -1.5 the
    // result is -1 - (-1) = 0; no digits after the colon count as 0.
    const int q = static_cast<int>(std::strtol(std::strchr(full, ':') + 1, nullptr, 10));
    const double* qa = type_entry(r, kQa, type[i], nullptr);
    formal[i] = q - (qa ? static_cast<int>(std::trunc(qa[1])) : 0);
  }
}

int mm_neighbour_radii(double* R, const int* type, mmdata_rec* r, int n) {
  for (int i = 0; i < n; ++i) {
    const double* fa = type_entry(r, kFa, type[i], nullptr);
    if (!fa) {
      std::printf(" type %s has no fa entry (neighbour radius of atom %d)\n",
                  name_of_type(r, type[i]), i + 1);
      return -1;
    }
    R[i] = 0.5 * fa[5];
    // An r0 below 1 bohr ends here without a message, with the radii of later atoms not set.
    if (R[i] < 0.5) return -1;
  }
  return 0;
}

// Counts leave out rank 0: L = 2 gives 3 * 3 - 1 = 8 components, 3 of rank 1 and 5 of rank 2. St
// counts one block per rank instead. Qt and St are not touched when Lt is null, so they may be
// null too.
void mm_site_ranks(int* L, int* L1, int* Lt, int* Q, int* Q1, int* Qt, int* St, const int* type,
                   mmdata_rec* r, int n) {
  *Q = *Q1 = 0;
  if (Lt) *Qt = *St = 0;
  for (int i = 0; i < n; ++i) {
    const int32_t* ints = nullptr;
    const bool has = type_entry(r, kPa, type[i], &ints) != nullptr;
    L[i] = has ? ints[0] : 0;
    L1[i] = has ? ints[1] : 0;
    *Q += (L[i] + 1) * (L[i] + 1) - 1;
    *Q1 += (L1[i] + 1) * (L1[i] + 1) - 1;
    if (!Lt) continue;
    Lt[i] = has ? ints[2] : 0;
    *Qt += (Lt[i] + 1) * (Lt[i] + 1) - 1;
    *St += Lt[i];
  }
}

void mm_rank_max_plus(int* out, const int* a, const int* b, int c, int n) {
  // Each element is read before it is written, so out may be the same array as a or b.
  for (int i = 0; i < n; ++i) out[i] = c + std::max(a[i], b[i]);
}

int mm_cart_total(const int* L, int n) {
  int total = 0;
  // Counts the Cartesian components of ranks 0 .. L: for L = 2, 3 * 4 * 5 / 6 = 10 = 1 + 3 + 6.
  for (int i = 0; i < n; ++i) total += (L[i] + 1) * (L[i] + 2) * (L[i] + 3) / 6;
  return total;
}

void mm_owner_by_type(int* owner, const int* type, int ntype, int n, int nproc) {
  std::vector<int> counter(ntype, 0);
  // A separate counter per type spreads each type evenly: types 0, 1, 0, 0 on two processes give
  // owners 0, 0, 1, 0. Type indices must lie below ntype.
  for (int i = 0; i < n; ++i) owner[i] = counter[type[i]]++ % nproc;
}

int mm_bond_lists(int* partner, int* code, int* offsets, int* counts, const int* klist,
                  const int* kmult, int K, int n) {
  int total = 0;
  for (int j = 0; j < n; ++j) {
    if (offsets) offsets[j] = total;
    const int start = total;
    for (int k = 0; k < K && klist[K * j + k] >= 0; ++k) {
      // A zero multiplicity skips the slot without ending the list; only a negative partner or the
      // K-th slot ends it. The counting pass and the filling pass share this test, so their totals
      // agree.
      if (kmult[K * j + k] == 0) continue;
      if (partner) partner[total] = klist[K * j + k];
      if (code) code[total] = kmult[K * j + k];
      ++total;
    }
    if (counts) counts[j] = total - start;
  }
  if (offsets) offsets[n] = total;
  return total;
}

int mm_exclude_bonded(int* index, int* offsets, const int* klist, int K, int n) {
  int out = 0;
  for (int i = 0; i < n; ++i) {
    // The list is compacted in place. Both old bounds are read before offsets[i] is overwritten,
    // and offsets[i + 1] keeps its old value until the next atom has read it. As out never passes
    // e, no unread partner is lost.
    const int begin = offsets[i], end = offsets[i + 1];
    offsets[i] = out;
    for (int e = begin; e < end; ++e) {
      const int j = index[e];
      bool drop = j == i;
      for (int k = 0; k < K && !drop && klist[K * i + k] >= 0; ++k) drop = klist[K * i + k] == j;
      if (!drop) index[out++] = j;
    }
  }
  offsets[n] = out;
  return out;
}

int mm_bond_codes(int* code, const int* partner, const int* offsets, const int* type,
                  mmdata_rec* r, int n) {
  for (int i = 0; i < n; ++i)
    for (int e = offsets[i]; e < offsets[i + 1]; ++e) {
      const int j = partner[e];
      // An order of 0 is turned into -1 here because mm_bond_rank would give it the rank 0, which
      // is no explicit class either.
      const int rank = code[e] == 0 ? -1 : mm_bond_rank(r, type[i], type[j], code[e]);
      if (rank <= 0) {
        std::printf(" bond %d-%d (types %s-%s, order %d) has no parameters\n", i + 1, j + 1,
                    name_of_type(r, type[i]), name_of_type(r, type[j]), code[e]);
        run_abort();
      }
      // Overwrites the order, so a second call on the same list would take ranks for orders: where
      // a pair lists only order 2, the code 2 becomes 1.
      code[e] = rank;
    }
  return 0;
}

} // namespace talvero
