// Allocator of large arrays: blocks of 2 MiB and more are aligned to 2 MiB
// and offered to the kernel as huge-page candidates, which makes their first
// touch much cheaper; elements are default-initialised (a resize without a
// value leaves doubles uninitialised; give the value to clear them).
#pragma once

#include <cstddef>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace talvero {

template <class T>
struct large_page_allocator {
  using value_type = T;
  static constexpr std::size_t kHuge = std::size_t{2} << 20;

  large_page_allocator() = default;
  template <class U>
  large_page_allocator(const large_page_allocator<U>&) noexcept {}

  T* allocate(std::size_t n) {
    const std::size_t bytes = n * sizeof(T);
    void* p = nullptr;
    if (bytes >= kHuge) {
      if (posix_memalign(&p, kHuge, (bytes + kHuge - 1) / kHuge * kHuge) != 0) throw std::bad_alloc();
      madvise(p, bytes, MADV_HUGEPAGE);
    } else {
      p = std::malloc(bytes > 0 ? bytes : 1);
      if (!p) throw std::bad_alloc();
    }
    return static_cast<T*>(p);
  }
  void deallocate(T* p, std::size_t) noexcept { std::free(p); }

  template <class U>
  void construct(U* p) noexcept {
    ::new (static_cast<void*>(p)) U;
  }
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
  }

  template <class U>
  bool operator==(const large_page_allocator<U>&) const noexcept { return true; }
};

using large_vector = std::vector<double, large_page_allocator<double>>;

} // namespace talvero
