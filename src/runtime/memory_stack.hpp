// Memory stack: one 64-byte-aligned arena per process, blocks taken on top
// and released in reverse order.
#pragma once

#include <cstdint>

namespace talvero {

// op: 0 set-up, 1 allocate/resize newest, -1 free (this and newer),
// 'm' bytes left, 'u' high-water mark, 'z' dump.
void* mem_stack(void* pointer, std::int64_t bytes, int op);

// The one way the system takes work space; holds `mem_stack` from load time.
using mem_stack_fn = void* (*)(void*, std::int64_t, int);
extern mem_stack_fn const mem;

} // namespace talvero
