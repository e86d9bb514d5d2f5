// Backing of a large memory block ahead of its first writes. Where fresh
// memory is slow to come by (a virtual machine whose host backs a page only
// when it is first touched, about 1 GB/s here), a writer that fills gigabytes
// spends much of its time in page faults. A helper thread asks the kernel to
// populate the pages a window ahead of the highest byte written
// (MADV_POPULATE_WRITE, which maps them writable without touching their
// contents), so that cost overlaps the work that produces the data. The
// window grows with the bytes first written so far, up to kWindow. Nothing
// is populated where the kernel lacks that advice, and no thread is started
// until 64 MiB have been written for the first time.
#pragma once

#include <cstdint>

namespace talvero {

class prefault_ahead {
public:
  // Most bytes populated ahead of the highest byte written (as many as have
  // been first written so far, up to this), and the chunk of one request to
  // the kernel.
  static constexpr std::int64_t kWindow = std::int64_t{128} << 20;
  static constexpr std::int64_t kChunk = std::int64_t{16} << 20;

  prefault_ahead(char* block, std::int64_t size);
  ~prefault_ahead(); // stops the helper and waits for it
  prefault_ahead(const prefault_ahead&) = delete;
  prefault_ahead& operator=(const prefault_ahead&) = delete;

  // Bytes [begin, end) of the block have been or are being written:
  // populate up to a window beyond end (from begin on when that lies beyond
  // all asked for before), once enough has been first written. Cheap when
  // the window already reaches far enough.
  void wrote_up_to(std::int64_t begin, std::int64_t end);
  // Waits until the helper has populated what it was asked for (or gave
  // up); for tests.
  void wait_idle();
  // Bytes populated from the start of the block so far (whole pages).
  std::int64_t populated() const;
  // False once the kernel refused the advice (nothing more is asked).
  bool supported() const;

private:
  struct state;
  state* s_;
};

} // namespace talvero
