// Allocator of large arrays: blocks of 2 MiB and more are aligned to 2 MiB
// and offered to the kernel as huge-page candidates, which makes their first
// touch much cheaper; elements are default-initialised (a resize without a
// value leaves doubles uninitialised; give the value to clear them).
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <utility>
#include <vector>

#include <sys/mman.h>

namespace talvero {

// Offers the whole 2-MiB pages inside [p, p + bytes) to the kernel as
// huge-page candidates: the first touch of a large buffer then takes one
// fault per 2 MiB instead of one per 4 KiB, and streaming through it fewer
// TLB misses. Harmless where huge pages are unsupported or switched off.
inline void mem_advise_huge_pages(void* p, std::int64_t bytes) {
#ifdef MADV_HUGEPAGE
  constexpr std::uintptr_t kHuge = std::uintptr_t{1} << 21;
  if (p == nullptr || bytes < std::int64_t(kHuge)) return;
  const auto begin = reinterpret_cast<std::uintptr_t>(p);
  const std::uintptr_t first = (begin + kHuge - 1) & ~(kHuge - 1);
  const std::uintptr_t end = (begin + static_cast<std::uintptr_t>(bytes)) & ~(kHuge - 1);
  if (end > first) madvise(reinterpret_cast<void*>(first), end - first, MADV_HUGEPAGE);
#else
  (void)p;
  (void)bytes;
#endif
}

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
      const std::size_t whole = (bytes + kHuge - 1) / kHuge * kHuge;
      if (posix_memalign(&p, kHuge, whole) != 0) throw std::bad_alloc();
      mem_advise_huge_pages(p, static_cast<std::int64_t>(whole));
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
