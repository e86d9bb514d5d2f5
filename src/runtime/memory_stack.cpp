// Memory stack: one arena per process, blocks taken on top and released in
// reverse order. Every block start and size is a multiple of 64 bytes from a
// 64-byte-aligned base.
#include "runtime/memory_stack.hpp"

#include "runtime/large_buffer.hpp"
#include "runtime/run.hpp"

#include <cstdint>
#include <cstdio>
#include <cstdlib>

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

[[noreturn]] void stop_puts(const char* text) {
  std::puts(text);
  run_abort();
}

void* set_up(std::int64_t size) {
  // Setting up again (tests do) replaces the previous arena.
  std::free(arena.raw);
  std::free(arena.table);
  arena = Arena{};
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

// The line under "we need": the setting that sizes this process's arena
// and the least MiB that hold `needed` bytes (the arena keeps its last
// bytes free).
void print_memory_to_give(std::int64_t needed) {
  const std::int64_t mib = std::int64_t{1} << 20;
  const long have = static_cast<long>((arena.end - arena.base) / mib);
  const long give = static_cast<long>((needed + kAlign) / mib + 1);
  if (run_state.rank == 0)
    std::printf(" process 0 has %ld MiB of work space: give `$system memory=%ld` or more\n", have,
                give);
  else
    std::printf(" process %d has %ld MiB of work space: give `$system memory=` a second value of"
                " %ld\n or more (the work space of each process after the first)\n",
                run_state.rank, have, give);
}

void* allocate(void* p, std::int64_t n) {
  if (p != nullptr) {
    // Resize: only the newest block; it is taken off and put back at the same
    // address with the new size, so its contents stay.
    if (arena.count == 0 ||
        arena.table[arena.count - 1] != static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(p)))
      stop_puts("\n newmem...");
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
  std::int64_t used = arena.top - arena.base;
  std::int64_t avail = arena.end - arena.top;
  // A negative request or one beyond the arena would move top outside it.
  std::int64_t rounded = (n >= 0 && n < avail) ? (n + kAlign - 1) / kAlign * kAlign : n;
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
      arena.count = i;
      arena.top = static_cast<char*>(p);
      return nullptr;
    }
  }
  stop_puts("\n freemem...");
}

void dump() {
  for (int i = 0; i < arena.count; ++i) {
    std::int64_t next = i + 1 < arena.count
                            ? arena.table[i + 1]
                            : static_cast<std::int64_t>(reinterpret_cast<std::uintptr_t>(arena.top));
    std::printf("%ld\n", static_cast<long>(next - arena.table[i]));
  }
}

} // namespace

void* mem_stack(void* pointer, std::int64_t bytes, int op) {
  switch (op) {
  case 0:
    return set_up(bytes);
  case 1:
    return allocate(pointer, bytes);
  case -1:
    return release(pointer);
  case 'm':
    *static_cast<std::int64_t*>(pointer) = arena.end - arena.top - kAlign;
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
