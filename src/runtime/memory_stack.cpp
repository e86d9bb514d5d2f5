// Memory stack: one arena per process, blocks taken on top and released in
// reverse order. Every block start and size is a multiple of 64 bytes from a
// 64-byte-aligned base.
#include "runtime/memory_stack.hpp"

#include "runtime/large_buffer.hpp"
#include "runtime/run.hpp"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace talvero {

mem_stack_fn const mem = &mem_stack;

namespace {

constexpr std::int64_t kAlign = 64;
constexpr int kTableStep = 1024;

struct Arena {
  void* raw = nullptr;            // block from malloc
  char* base = nullptr;           // raw rounded up to 64 bytes
  char* end = nullptr;            // base + arena size
  char* top = nullptr;            // first free byte
  std::int64_t* table = nullptr;  // block start addresses, oldest first
  int capacity = 0;
  int count = 0;
  std::int64_t high_water = 0;    // largest top - base ever reached
};

Arena arena;

// A process that runs short of its work space inside a collective step
// (run_shortage_can_wait) cannot stop there alone: the others wait for it
// in the step, and its stop would end them through the launcher, its
// message in no report. It takes the blocks it lacks from the allocator
// instead ("borrowed": every block from the first one that did not fit
// until the stack is released below it), finishes the step, and the job
// stops at the next meeting of the processes, every process ending
// normally and the master naming the work space each short process needs.
// The borrowed bytes are bounded: a shortage beyond the bound stops here.
constexpr std::int64_t kBorrowLimit = std::int64_t{1} << 30;

struct Borrowed {
  int first = -1;                  // table index of the first borrowed block (-1: none)
  std::vector<std::int64_t> bytes; // sizes of the borrowed blocks, oldest first
  std::int64_t held = 0;           // their sum
  std::int64_t need = 0;           // the most work space this process needed, in bytes
};
Borrowed borrowed;

bool borrowing() { return borrowed.first >= 0; }

[[noreturn]] void stop_puts(const char* text) {
  std::puts(text);
  run_abort();
}

// Frees the borrowed blocks from table index `from` on.
void release_borrowed(int from) {
  if (!borrowing()) return;
  const int first = std::max(from, borrowed.first);
  for (int i = arena.count - 1; i >= first; --i) {
    std::free(reinterpret_cast<void*>(static_cast<std::uintptr_t>(arena.table[i])));
    borrowed.held -= borrowed.bytes.back();
    borrowed.bytes.pop_back();
  }
  if (from <= borrowed.first) borrowed = Borrowed{-1, {}, 0, borrowed.need};
}

void* set_up(std::int64_t size) {
  // Setting up again (tests do) replaces the previous arena.
  release_borrowed(0);
  std::free(arena.raw);
  std::free(arena.table);
  arena = Arena{};
  borrowed.need = 0;
  // A size no machine holds is refused before the allocator sees it.
  void* raw = size >= 0 && size <= MEM_MAX_BYTES
                  ? std::malloc(static_cast<std::size_t>(size) + kAlign)
                  : nullptr;
  if (!raw) {
    std::printf("\n malloc(%ld) failed.\n", static_cast<long>(size));
    if (size > MEM_MAX_BYTES || size < 0)
      std::printf(" a memory stack of %ld bytes: more than any machine holds (at most %ld)\n",
                  static_cast<long>(size), static_cast<long>(MEM_MAX_BYTES));
    else
      std::printf(" the memory stack of %ld MiB (`$system memory=`) cannot be had on this"
                  " machine: give fewer MiB\n", static_cast<long>(size >> 20));
    run_abort();
  }
  auto addr = reinterpret_cast<std::uintptr_t>(raw);
  addr = (addr + kAlign - 1) / kAlign * kAlign;
  arena.raw = raw;
  arena.base = reinterpret_cast<char*>(addr);
  arena.end = arena.base + size;
  arena.top = arena.base;
  // Blocks are taken again and again from the same bytes, and large ones
  // (grid value caches, integral buffers) are first written all at once:
  // huge pages make those first touches cheap.
  mem_advise_huge_pages(arena.base, size);
  return arena.base;
}

// The line under "we need": the setting that sizes this process's arena.
void print_memory_to_give(std::int64_t needed) {
  std::fputs(mem_setting_to_give(run_state.rank, arena.end - arena.base, needed).c_str(), stdout);
}

// Takes a block of n bytes (n >= 0) from the allocator for a process that
// ran short inside a collective step; the contents of `from` (`kept`
// bytes, the newest block being resized) move into it.
void* borrow(std::int64_t n, const void* from, std::int64_t kept) {
  const std::int64_t rounded = (std::max<std::int64_t>(n, 1) + kAlign - 1) / kAlign * kAlign;
  const std::int64_t used = arena.top - arena.base;
  void* raw = borrowed.held + rounded <= kBorrowLimit
                  ? std::aligned_alloc(kAlign, static_cast<std::size_t>(rounded))
                  : nullptr;
  if (!raw) {
    std::printf("\n we need %ld + %ld = %ld bytes of memory...\n", static_cast<long>(used + borrowed.held),
                static_cast<long>(rounded), static_cast<long>(used + borrowed.held + rounded));
    print_memory_to_give(used + borrowed.held + rounded);
    run_abort();
  }
  if (from && kept > 0) std::memcpy(raw, from, static_cast<std::size_t>(std::min(kept, rounded)));
  if (!borrowing()) borrowed.first = arena.count;
  arena.table[arena.count++] = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(raw));
  borrowed.bytes.push_back(rounded);
  borrowed.held += rounded;
  borrowed.need = std::max(borrowed.need, used + borrowed.held);
  if (used + borrowed.held > arena.high_water) arena.high_water = used + borrowed.held;
  return raw;
}

void* allocate(void* p, std::int64_t n) {
  // The contents a resized block keeps when it moves into a borrowed one.
  const void* moved = nullptr;
  std::int64_t kept = 0;
  if (p != nullptr) {
    // Resize: only the newest block; it is taken off and put back at the same
    // address with the new size, so its contents stay.
    if (arena.count == 0 ||
        arena.table[arena.count - 1] != static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p)))
      stop_puts("\n newmem...");
    if (borrowing() && arena.count - 1 >= borrowed.first) {
      // A borrowed block moves into a new one of the new size.
      std::vector<char> keep(static_cast<const char*>(p),
                             static_cast<const char*>(p) + borrowed.bytes.back());
      release_borrowed(arena.count - 1);
      arena.count--;
      if (n < 0) stop_puts("\n newmem...");
      return borrow(n, keep.data(), static_cast<std::int64_t>(keep.size()));
    }
    moved = p;
    kept = arena.top - static_cast<char*>(p);
    arena.count--;
    arena.top = static_cast<char*>(p);
  }
  if (arena.count == arena.capacity) {
    int grown = arena.capacity + kTableStep;
    auto* table = static_cast<std::int64_t*>(
        std::realloc(arena.table, static_cast<std::size_t>(grown) * sizeof(std::int64_t)));
    if (!table) {
      std::printf("\n %d memory blocks!\n", grown);
      run_abort();
    }
    arena.table = table;
    arena.capacity = grown;
  }
  if (n >= 0 && borrowing()) return borrow(n, nullptr, 0);
  std::int64_t used = arena.top - arena.base;
  std::int64_t avail = arena.end - arena.top;
  // A negative request or one beyond the arena would move top outside it.
  std::int64_t rounded = (n >= 0 && n < avail) ? (n + kAlign - 1) / kAlign * kAlign : n;
  if (n >= 0 && rounded >= avail && run_shortage_can_wait()) return borrow(n, moved, kept);
  if (n < 0 || rounded >= avail) {
    std::printf("\n we need %ld + %ld = %ld bytes of memory...\n", static_cast<long>(used),
                static_cast<long>(rounded), static_cast<long>(used + rounded));
    if (n >= 0) print_memory_to_give(used + rounded);
    run_abort();
  }
  char* start = arena.top;
  arena.table[arena.count++] = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(start));
  arena.top += rounded;
  if (used + rounded > arena.high_water) arena.high_water = used + rounded;
  return start;
}

void* release(void* p) {
  if (arena.count == 0) stop_puts("\n freemem...");
  auto key = static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p));
  for (int i = arena.count - 1; i >= 0; --i) {
    if (arena.table[i] == key) {
      const bool in_arena = !borrowing() || i < borrowed.first;
      release_borrowed(i);
      arena.count = i;
      if (in_arena) arena.top = static_cast<char*>(p);
      return nullptr;
    }
  }
  stop_puts("\n freemem...");
}

void dump() {
  for (int i = 0; i < arena.count; ++i) {
    if (borrowing() && i >= borrowed.first) {
      std::printf("%ld\n", static_cast<long>(borrowed.bytes[static_cast<std::size_t>(i - borrowed.first)]));
      continue;
    }
    std::int64_t next = i + 1 < arena.count && !(borrowing() && i + 1 >= borrowed.first)
                            ? arena.table[i + 1]
                            : static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(arena.top));
    std::printf("%ld\n", static_cast<long>(next - arena.table[i]));
  }
}

} // namespace

std::string mem_setting_to_give(int rank, std::int64_t have_bytes, std::int64_t needed) {
  const std::int64_t mib = std::int64_t{1} << 20;
  const long have = static_cast<long>(have_bytes / mib);
  const long give = static_cast<long>((needed + kAlign) / mib + 1);
  char line[320];
  if (rank == 0)
    std::snprintf(line, sizeof line,
                  " process 0 has %ld MiB of work space: give `$system memory=%ld` or more\n", have,
                  give);
  else
    std::snprintf(line, sizeof line,
                  " process %d has %ld MiB of work space: give `$system memory=` a second value of"
                  " %ld\n or more (the work space of each process after the first)\n",
                  rank, have, give);
  return line;
}

mem_shortage_rec mem_shortage() {
  return {borrowed.need > 0, arena.end - arena.base, borrowed.need};
}

void* mem_stack(void* pointer, std::int64_t bytes, int op) {
  switch (op) {
  case 0:
    return set_up(bytes);
  case 1:
    return allocate(pointer, bytes);
  case -1:
    return release(pointer);
  case 'm':
    // A process on borrowed blocks has no room left to plan with.
    *static_cast<std::int64_t*>(pointer) = borrowing() ? 0 : arena.end - arena.top - kAlign;
    return pointer;
  case 'u':
    *static_cast<std::int64_t*>(pointer) = arena.high_water;
    return pointer;
  case 'z':
    dump();
    return pointer;
  default:
    return pointer;
  }
}

} // namespace talvero
