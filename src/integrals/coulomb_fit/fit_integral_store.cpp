// Stored three-centre Coulomb integrals of the fitted Coulomb builds. The
// integrals of a pair block are the Coulomb matrices of unit fit vectors:
// the fit records of each atom are built with one set per fit function, and
// the contraction kernel with the fitted Coulomb matrix's pair lists and
// screening gives nf(fit atom) matrices at once. The sets are ordered by the
// first exponent record of their function, so each record (and each tail)
// touches one contiguous range of sets and the kernel skips the rest.
#include "integrals/coulomb_fit/fit_integral_store.hpp"

#include "integrals/coulomb_fit/coulomb3c_kernels.hpp"
#include "integrals/hermite/hermite_coulomb.hpp"
#include "integrals/hermite/onecentre_hermite.hpp"
#include "integrals/pairs/potential_matrices.hpp"
#include "integrals/pairs/shell_pairs.hpp"
#include "molecule/basis_record.hpp"
#include "numeric/kernels/vector_kernels.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/timers.hpp"

#include <algorithm>
#include <cstring>
#include <numeric>
#include <vector>

namespace talvero {

namespace {

using i64 = std::int64_t;

constexpr const char* kTimerIntegralStore = "Coulomb-type Integrals";

struct Slot {
  double* base = nullptr;
  const basis_rec* orbital = nullptr;
  const basis_rec* fit = nullptr;
  double thr = 0.0;
  int natom = 0, nbf = 0, nfit = 0;
  std::vector<double> coords;
  std::vector<i64> offset; // per block i natom + j: first double, -1 when not kept
};

// Stores in the order of their opening (their blocks lie in that order on
// the memory stack).
constexpr int kSlots = 2;
Slot slots[kSlots];

// Fit records of one atom with one unit set per fit function, the sets
// ordered by the first exponent record their function reaches.
struct UnitFits {
  prim_centre_rec* fits = nullptr;
  prim_centre_rec* tails = nullptr;
  int count = 0;
  std::vector<int> function; // set s -> function of the atom
  std::vector<int> ranges;   // 4 count: set ranges of the records, then of the tails
};

bool set_nonzero(const prim_centre_rec& r, int s) {
  const int h = gint_ncomp(r.Lsum);
  const double* v = r.buf + static_cast<i64>(s) * h;
  for (int q = 0; q < h; ++q)
    if (v[q] != 0.0) return true;
  return false;
}

// Smallest range [lo, hi) of the sets of record r that holds every nonzero set.
void nonzero_range(const prim_centre_rec& r, int nsets, int* range) {
  int lo = nsets, hi = 0;
  for (int s = 0; s < nsets; ++s)
    if (set_nonzero(r, s)) {
      lo = std::min(lo, s);
      hi = s + 1;
    }
  range[0] = lo < hi ? lo : 0;
  range[1] = lo < hi ? hi : 0;
}

// Builds the unit fit records of atom k; coef: room for nf(k)^2 doubles.
UnitFits unit_fits(const basis_rec* fit, const double* centre, int k, double* coef) {
  UnitFits u;
  const int nf = fit->atom_first[k + 1] - fit->atom_first[k];
  const shell_set_rec* set = fit->sets[k];
  if (nf == 0) return u;
  vec_fill(coef, static_cast<i64>(nf) * nf, 0.0);
  for (int s = 0; s < nf; ++s) coef[static_cast<i64>(s) * nf + s] = 1.0;
  gint_shell_blocks(&u.fits, &u.tails, &u.count, centre, set, coef, nf);
  std::vector<int> first(static_cast<std::size_t>(nf), u.count);
  for (int s = 0; s < nf; ++s)
    for (int e = 0; e < u.count; ++e)
      if (set_nonzero(u.fits[e], s)) {
        first[static_cast<std::size_t>(s)] = e;
        break;
      }
  mem(u.fits, 0, -1);

  u.function.resize(static_cast<std::size_t>(nf));
  std::iota(u.function.begin(), u.function.end(), 0);
  std::stable_sort(u.function.begin(), u.function.end(), [&](int a, int b) {
    return first[static_cast<std::size_t>(a)] < first[static_cast<std::size_t>(b)];
  });
  vec_fill(coef, static_cast<i64>(nf) * nf, 0.0);
  for (int s = 0; s < nf; ++s) coef[static_cast<i64>(s) * nf + u.function[static_cast<std::size_t>(s)]] = 1.0;
  gint_shell_blocks(&u.fits, &u.tails, &u.count, centre, set, coef, nf);
  u.ranges.resize(4 * static_cast<std::size_t>(u.count));
  for (int e = 0; e < u.count; ++e) {
    nonzero_range(u.fits[e], nf, &u.ranges[2 * static_cast<std::size_t>(e)]);
    nonzero_range(u.tails[e], nf, &u.ranges[2 * static_cast<std::size_t>(u.count + e)]);
  }
  return u;
}

// Pair count of atom block (j, i) as the fitted Coulomb builds list it.
int pair_count_integral_store(const basis_rec* orbital, int i, int j, double thr) {
  prim_pair_rec* pairs = nullptr;
  int npairs = 0;
  const double* coords = orbital->coords;
  gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                         orbital->sets[i], thr, 0, 1, 0, j - i);
  if (pairs) mem(pairs, 0, -1);
  return npairs;
}

// Bytes the filling takes beyond the store itself (a generous bound).
i64 fill_work_bytes(const basis_rec* orbital, const basis_rec* fit) {
  const i64 F = fit->nf_max, A = orbital->nf_max;
  i64 fits = 0, one = 0;
  for (int k = 0; k < orbital->natom; ++k) {
    const shell_set_rec* set = fit->sets[k];
    if (!set || set->ne < 1) continue;
    const i64 nf = fit->atom_first[k + 1] - fit->atom_first[k];
    const i64 bytes = 2 * (set->ne + 2) * static_cast<i64>(sizeof(prim_centre_rec)) +
                      16 * (set->ne + 1) * nf * gint_ncomp(std::max(set->lmax, 0)) + 1024;
    fits += bytes;
    one = std::max(one, bytes);
  }
  int ne_max = 1;
  for (int a = 0; a < orbital->natom; ++a)
    if (orbital->sets[a]) ne_max = std::max(ne_max, orbital->sets[a]->ne);
  const i64 pairs = static_cast<i64>(ne_max) * ne_max *
                    (static_cast<i64>(sizeof(prim_pair_rec)) + 8 * F * gint_ncomp(2 * orbital->lmax));
  return fits + one + 8 * (F * F + A * A * F + HERMITE_WORK_DOUBLES) + pairs + (i64{1} << 20);
}

// Fills the integrals of block (j, i) at dst (nfit blocks of nj x ni).
void fill_block(const basis_rec* orbital, const basis_rec* fit, std::vector<UnitFits>& unit,
                double* block, double* dst, int i, int j, double thr) {
  const double* coords = orbital->coords;
  const int* first = orbital->atom_first;
  const int nj = first[j + 1] - first[j], ni = first[i + 1] - first[i];
  const i64 size = static_cast<i64>(nj) * ni;
  prim_pair_rec* pairs = nullptr;
  int npairs = 0;
  gint_pairs_by_exponent(&pairs, &npairs, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                         orbital->sets[i], thr, 0, fit->nf_max, 0, j - i);
  for (int k = 0; k < orbital->natom; ++k) {
    UnitFits& u = unit[static_cast<std::size_t>(k)];
    const int nf = static_cast<int>(u.function.size());
    if (nf == 0) continue;
    int2e_coulomb3c_contract_kernel(pairs, u.fits, u.tails, npairs, u.count, nf, 0.0, thr, 1,
                                    u.ranges.data());
    gint_prim_2c_value_b(pairs, nullptr, coords + 3 * j, coords + 3 * i, orbital->sets[j],
                         orbital->sets[i], block, npairs, nf);
    const i64 p0 = fit->atom_first[k];
    for (int s = 0; s < nf; ++s)
      vec_copy(dst + (p0 + u.function[static_cast<std::size_t>(s)]) * size, block + s * size, size);
  }
  mem(pairs, 0, -1);
}

// Fills the slot with the integrals of this process's rows at the offsets.
void fill(Slot& slot, const basis_rec* orbital, const basis_rec* fit, double thr,
          std::vector<i64> offset, i64 total) {
  const int natom = orbital->natom;
  double* base = mem_take_doubles(total);
  double* coef = mem_take_doubles(static_cast<i64>(fit->nf_max) * fit->nf_max + 1);
  std::vector<UnitFits> unit(static_cast<std::size_t>(natom));
  for (int k = 0; k < natom; ++k)
    unit[static_cast<std::size_t>(k)] = unit_fits(fit, orbital->coords + 3 * k, k, coef);
  double* block = mem_take_doubles(static_cast<i64>(orbital->nf_max) * orbital->nf_max *
                                       fit->nf_max + 1);
  for (int i = 0; i < natom; ++i)
    for (int j = 0; j <= i; ++j) {
      const i64 at = offset[static_cast<std::size_t>(i) * natom + j];
      if (at >= 0) fill_block(orbital, fit, unit, block, base + at, i, j, thr);
    }
  mem(coef, 0, -1);

  slot.base = base;
  slot.orbital = orbital;
  slot.fit = fit;
  slot.thr = thr;
  slot.natom = natom;
  slot.nbf = orbital->nf;
  slot.nfit = fit->nf;
  slot.coords.assign(orbital->coords, orbital->coords + 3 * natom);
  slot.offset = std::move(offset);
}

} // namespace

std::vector<int> int2e_coulomb_fit_block_owners(const basis_rec* orbital) {
  const int natom = orbital->natom, P = run_state.nproc;
  const int* first = orbital->atom_first;
  std::vector<int> owner(static_cast<std::size_t>(natom) * natom, -1);
  std::vector<std::pair<i64, int>> blocks;  // size, entry
  for (int i = 0; i < natom; ++i)
    for (int j = 0; j <= i; ++j)
      blocks.push_back({static_cast<i64>(first[i + 1] - first[i]) * (first[j + 1] - first[j]),
                        i * natom + j});
  std::stable_sort(blocks.begin(), blocks.end(),
                   [](const auto& a, const auto& b) { return a.first > b.first; });
  std::vector<i64> load(static_cast<std::size_t>(P), 0);
  for (const auto& [size, entry] : blocks) {
    const int p = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
    load[static_cast<std::size_t>(p)] += size;
    owner[static_cast<std::size_t>(entry)] = p;
  }
  return owner;
}

i64 int2e_coulomb_fit_store_open(const basis_rec* orbital, const basis_rec* fit, double thr,
                                 i64 reserve) {
  Slot* slot = nullptr;
  for (Slot& s : slots)
    if (!s.base) {
      slot = &s;
      break;
    }
  const int natom = orbital->natom;
  const int* first = orbital->atom_first;
  const i64 nfit = fit->nf;

  std::vector<i64> offset(static_cast<std::size_t>(natom) * natom, -1);
  i64 total = 0;
  const bool room = slot && int2e_coulomb_fit_store_find(orbital, fit, 0.0, thr) < 0;
  const std::vector<int> owner = int2e_coulomb_fit_block_owners(orbital);
  for (int i = 0; room && i < natom; ++i)
    for (int j = 0; j <= i; ++j) {
      if (owner[static_cast<std::size_t>(i) * natom + j] != run_state.rank) continue;
      const i64 size = static_cast<i64>(first[j + 1] - first[j]) * (first[i + 1] - first[i]);
      if (size == 0 || pair_count_integral_store(orbital, i, j, thr) == 0) continue;
      offset[static_cast<std::size_t>(i) * natom + j] = total;
      total += nfit * size;
    }
  i64 left = 0;
  mem(&left, 0, 'm');
  if (total == 0 || 8 * total + fill_work_bytes(orbital, fit) + reserve > left) total = 0;
  timer_op(kTimerIntegralStore, '-');
  if (total > 0) fill(*slot, orbital, fit, thr, std::move(offset), total);
  timer_op(kTimerIntegralStore, '+');
  return 8 * total;
}

void int2e_coulomb_fit_store_close() {
  // The first store's block is the oldest: releasing it releases the rest.
  if (slots[0].base) mem(slots[0].base, 0, -1);
  for (Slot& s : slots) s = Slot{};
}

int int2e_coulomb_fit_store_find(const basis_rec* orbital, const basis_rec* fit, double w,
                                 double thr) {
  if (w > 0.0) return -1;
  for (int k = 0; k < kSlots; ++k) {
    const Slot& s = slots[k];
    if (s.base && orbital == s.orbital && fit == s.fit && thr == s.thr &&
        orbital->natom == s.natom && orbital->nf == s.nbf && fit->nf == s.nfit &&
        std::memcmp(orbital->coords, s.coords.data(), 24 * std::size_t(s.natom)) == 0)
      return k;
  }
  return -1;
}

const double* int2e_coulomb_fit_store_block(int slot, int i, int j) {
  const Slot& s = slots[slot];
  const i64 at = s.offset[static_cast<std::size_t>(i) * s.natom + j];
  return at >= 0 ? s.base + at : nullptr;
}

void int2e_coulomb_fit_store_jblock(const double* b, const double* c, double* out, i64 size,
                                    int nfit, int n) {
  vec_fill(out, n * size, 0.0);
  for (int P = 0; P < nfit; ++P) {
    const double* __restrict bp = b + P * size;
    for (int s = 0; s < n; ++s) {
      const double cp = c[static_cast<i64>(s) * nfit + P];
      if (cp == 0.0) continue;
      double* __restrict o = out + s * size;
      for (i64 x = 0; x < size; ++x) o[x] += cp * bp[x];
    }
  }
}

void int2e_coulomb_fit_store_project(const double* b, const double* dens, double* d, i64 size,
                                     int nfit, int n) {
  for (int P = 0; P < nfit; ++P) {
    const double* __restrict bp = b + P * size;
    for (int s = 0; s < n; ++s) {
      const double* __restrict v = dens + s * size;
      // Four partial sums, so the loop vectorises without reassociation.
      double sum[4] = {0.0, 0.0, 0.0, 0.0};
      i64 x = 0;
      for (; x + 4 <= size; x += 4)
        for (int q = 0; q < 4; ++q) sum[q] += bp[x + q] * v[x + q];
      for (; x < size; ++x) sum[0] += bp[x] * v[x];
      d[static_cast<i64>(s) * nfit + P] += (sum[0] + sum[1]) + (sum[2] + sum[3]);
    }
  }
}

} // namespace talvero
