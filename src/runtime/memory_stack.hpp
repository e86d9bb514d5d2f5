// Memory stack: one 64-byte-aligned arena per process, blocks taken on top
// and released in reverse order.
#pragma once

#include "runtime/run.hpp"

#include <cstdint>
#include <string>

namespace talvero {

// Largest arena the stack asks the allocator for: 2^47 bytes, the user
// address space of x86-64; no machine holds more.
constexpr std::int64_t MEM_MAX_BYTES = std::int64_t{1} << 47;

// op: 0 set-up, 1 allocate/resize newest, -1 free (this and newer),
// 'm' bytes left, 'u' high-water mark, 'z' dump.
void* mem_stack(void* pointer, std::int64_t bytes, int op);

// The work space this process ran short of inside a collective step, where
// it took the blocks that did not fit from the allocator and went on to the
// next meeting of the processes (run_shortage_can_wait): `met` once that
// happened since the stack was set up, with the arena's size and the most
// bytes the process needed.
struct mem_shortage_rec {
  bool met = false;
  std::int64_t have = 0, need = 0;
};
mem_shortage_rec mem_shortage();

// The line that names the setting sizing a process's work space and the
// least MiB that hold `needed` bytes, for process `rank` holding
// `have_bytes`: " process 0 has N MiB of work space: give `$system
// memory=M` or more", or for a later process the second value.
std::string mem_setting_to_give(int rank, std::int64_t have_bytes, std::int64_t needed);

// The one way the system takes work space; holds `mem_stack` from load time.
using mem_stack_fn = void* (*)(void*, std::int64_t, int);
extern mem_stack_fn const mem;

// A block of n doubles from the memory stack.
inline double* mem_take_doubles(std::int64_t n) {
  return static_cast<double*>(mem(nullptr, n * 8, 1));
}
// The same on the master only; null on the other processes, whose operands of
// the collective kernels are not used.
inline double* mem_take_doubles_master(std::int64_t n) {
  return run_state.master ? mem_take_doubles(n) : nullptr;
}
// Releases a block taken by mem_take_doubles_master.
inline void mem_give_master(double* p) {
  if (run_state.master) mem(p, 0, -1);
}

// A block of n doubles (at least one) from the memory stack, released with
// every newer block when it goes out of scope.
class MemDoubles {
public:
  explicit MemDoubles(std::int64_t n) : data_(mem_take_doubles(n > 0 ? n : 1)) {}
  ~MemDoubles() { mem(data_, 0, -1); }
  MemDoubles(const MemDoubles&) = delete;
  MemDoubles& operator=(const MemDoubles&) = delete;
  double* data() const { return data_; }
  double& operator[](std::int64_t i) const { return data_[i]; }

private:
  double* data_;
};

} // namespace talvero
