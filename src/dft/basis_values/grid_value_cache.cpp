// Basis-function values of the grid walks kept between passes: one block of
// the memory stack filled from its start, entries laid end to end.
#include "dft/basis_values/grid_value_cache.hpp"

#include "dft/basis_values/basis_on_grid.hpp"
#include "molecule/basis_record.hpp"
#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <vector>

namespace talvero {

namespace {

constexpr int kSlots = 2;

// Values kept over all processes together, each process holding its share.
// Keeping pays for itself on the repeated passes only while the kept values
// stay a modest stream: filling fresh pages costs about 1 s of system time
// per GiB, and beyond about half a GiB the passes over the kept values gain
// no more than evaluating them again (benzene PBE/cc-pVDZ with its fit set:
// the same CPU time keeping 0.5 or 1.9 GiB, four times the system time).
constexpr std::int64_t kKeptBytes = std::int64_t{512} << 20;

struct Slot {
  bool used = false;
  std::uint64_t key = 0;
  std::vector<std::int64_t> entries; // byte offsets of the entries, task by task
  std::vector<std::int64_t> first;   // per task: its first entry, -1 without one
  std::vector<int> count;            // per task: entries kept
  int newest = -1;                   // task of the last entry
  std::vector<int> tasks;            // tasks of the slot's last walk on this process
};

// Entry layout: np, n, m (three int64), 3 np doubles of points, n ints of
// function numbers (padded to 8 bytes), m n BFG_BLOCK doubles of values.
struct Cache {
  char* base = nullptr;
  std::int64_t capacity = 0;
  std::int64_t used = 0;
  std::int64_t blocks = 0;
  Slot slots[kSlots];
};

Cache cache;

// Drops every entry; the slots keep their keys and task lists.
void clear_entries() {
  cache.used = 0;
  cache.blocks = 0;
  for (Slot& s : cache.slots) {
    s.entries.clear();
    s.first.clear();
    s.count.clear();
    s.newest = -1;
  }
}

void clear_all() {
  clear_entries();
  for (Slot& s : cache.slots) {
    s.used = false;
    s.tasks.clear();
  }
}

struct Hash {
  std::uint64_t h = 14695981039346656037ull;
  void add(const void* p, std::int64_t bytes) {
    const auto* c = static_cast<const unsigned char*>(p);
    for (std::int64_t i = 0; i < bytes; ++i) {
      h ^= c[i];
      h *= 1099511628211ull;
    }
  }
  template <class T>
  void add(const T& x) {
    add(&x, sizeof x);
  }
};

std::uint64_t walk_key(const basis_rec* basis, const double* coords, int s, int gradient) {
  Hash h;
  h.add(s);
  h.add(gradient);
  h.add(basis->natom);
  h.add(basis->nf);
  h.add(coords, 24 * std::int64_t(basis->natom));
  h.add(basis->atom_radius2, 8 * std::int64_t(basis->natom));
  for (int a = 0; a < basis->natom; ++a) {
    const shell_set_rec* set = basis->sets[a];
    h.add(basis->atom_first[a]);
    if (!set) continue;
    h.add(set->ne);
    h.add(set->ns);
    h.add(set->lmax);
    if (set->ne < 1 || set->ns < 1) continue;
    h.add(set->exponent, 8 * std::int64_t(set->ne));
    h.add(set->exp_radius2, 8 * std::int64_t(set->ne));
    h.add(set->c1, 8 * std::int64_t(set->ne) * set->ns);
    h.add(set->shell_l, 4 * std::int64_t(set->ns));
    h.add(set->shell_first, 4 * (std::int64_t(set->ns) + 1));
  }
  return h.h;
}

std::int64_t round8(std::int64_t bytes) { return (bytes + 7) / 8 * 8; }

std::int64_t entry_bytes(int np, int n, int m) {
  return 24 + 24 * std::int64_t(np) + round8(4 * std::int64_t(n)) +
         8 * std::int64_t(m) * n * BFG_BLOCK;
}

} // namespace

void grid_value_cache_open(std::int64_t reserve) {
  grid_value_cache_close();
  std::int64_t left = 0;
  mem(&left, 0, 'm');
  const std::int64_t share = kKeptBytes / (run_state.nproc > 0 ? run_state.nproc : 1);
  const std::int64_t bytes = std::min(left - reserve, share) / 64 * 64;
  if (bytes < (std::int64_t(1) << 20)) return;
  // Only the pages the entries fill are ever touched.
  cache.base = static_cast<char*>(mem(nullptr, bytes, 1));
  cache.capacity = bytes;
  clear_all();
}

void grid_value_cache_close() {
  if (cache.base) mem(cache.base, 0, -1);
  cache.base = nullptr;
  cache.capacity = 0;
  clear_all();
}

int grid_value_cache_slot(const basis_rec* basis, const double* coords, int s, int gradient) {
  if (!cache.base) return -1;
  const std::uint64_t key = walk_key(basis, coords, s, gradient);
  for (int i = 0; i < kSlots; ++i)
    if (cache.slots[i].used && cache.slots[i].key == key) return i;
  for (int i = 0; i < kSlots; ++i)
    if (!cache.slots[i].used) {
      cache.slots[i].used = true;
      cache.slots[i].key = key;
      return i;
    }
  // A third key: start afresh with it.
  clear_all();
  cache.slots[0].used = true;
  cache.slots[0].key = key;
  return 0;
}

int grid_value_cache_find(int slot, int task, int block, const double* pts, int np,
                          const double** values, const int** index) {
  if (slot < 0 || !cache.base || task < 0) return -1;
  const Slot& s = cache.slots[slot];
  if (task >= static_cast<int>(s.first.size()) || s.first[task] < 0 || block >= s.count[task])
    return -1;
  const char* e = cache.base + s.entries[s.first[task] + block];
  std::int64_t head[3];
  std::memcpy(head, e, 24);
  if (head[0] != np || std::memcmp(e + 24, pts, 24 * std::size_t(np)) != 0) return -1;
  const int n = static_cast<int>(head[1]);
  const char* idx = e + 24 + 24 * std::int64_t(np);
  *index = reinterpret_cast<const int*>(idx);
  *values = reinterpret_cast<const double*>(idx + round8(4 * std::int64_t(n)));
  return n;
}

void grid_value_cache_add(int slot, int task, int block, const double* pts, int np,
                          const double* values, const int* index, int n, int m) {
  if (slot < 0 || !cache.base || task < 0) return;
  Slot* s = &cache.slots[slot];
  if (task < static_cast<int>(s->first.size()) && s->first[task] >= 0 && block < s->count[task]) {
    // A kept entry that did not match: the grid changed, start afresh.
    clear_entries();
  }
  if (task >= static_cast<int>(s->first.size())) {
    s->first.resize(static_cast<std::size_t>(task) + 1, -1);
    s->count.resize(static_cast<std::size_t>(task) + 1, 0);
  }
  if (s->first[task] < 0) {
    if (block != 0) return;
    s->first[task] = static_cast<std::int64_t>(s->entries.size());
    s->newest = task;
  }
  // A task's entries lie together: only the newest task grows.
  if (s->newest != task || block != s->count[task]) return;
  const std::int64_t bytes = entry_bytes(np, n, m);
  if (cache.used + bytes > cache.capacity) return;
  char* e = cache.base + cache.used;
  const std::int64_t head[3] = {np, n, m};
  std::memcpy(e, head, 24);
  std::memcpy(e + 24, pts, 24 * std::size_t(np));
  char* idx = e + 24 + 24 * std::int64_t(np);
  std::memcpy(idx, index, 4 * std::size_t(n));
  std::memcpy(idx + round8(4 * std::int64_t(n)), values,
              8 * std::size_t(m) * std::size_t(n) * BFG_BLOCK);
  s->entries.push_back(cache.used);
  s->count[task] += 1;
  cache.used += bytes;
  cache.blocks += 1;
}

std::vector<int>& grid_value_cache_tasks(int slot) {
  static std::vector<int> none;
  if (slot < 0 || !cache.base) {
    none.clear();
    return none;
  }
  return cache.slots[slot].tasks;
}

std::int64_t grid_value_cache_bytes() { return cache.used; }
std::int64_t grid_value_cache_blocks() { return cache.blocks; }

} // namespace talvero
