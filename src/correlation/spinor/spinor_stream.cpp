// Sequential reading of the two-spinor integral stream.
#include "correlation/spinor/spinor_stream.hpp"

#include "runtime/memory_stack.hpp"
#include "runtime/run.hpp"
#include "runtime/scratch_store.hpp"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace talvero {

namespace {
using i64 = std::int64_t;
// Bytes of one unit, which is either one complex value or the head of a block with its four int32
// shell numbers.
constexpr i64 kUnit = 16;
} // namespace

spinor_eri_stream_header mcm_read_stream_header(const char* stream) {
  spinor_eri_stream_header h;
  i64 counts[2] = {0, 0};
  std::int32_t sizes[2] = {0, 0};
  // The fixed 24 bytes come first, because ns is needed to size the list of shell starts behind
  // them.
  rec_read(stream, 0, counts, 16);
  rec_read(stream, 16, sizes, 8);
  h.nblocks = counts[0];
  h.nvalues = counts[1];
  h.maxlen = sizes[0];
  h.ns = sizes[1];
  if (h.nblocks < 0 || h.nvalues < 0 || h.maxlen < 0 || h.ns < 0) {
    std::printf(" integral stream %s: corrupt header\n", stream);
    run_abort();
  }
  h.first.resize(static_cast<std::size_t>(h.ns) + 1);
  rec_read(stream, 24, h.first.data(), 4 * (static_cast<i64>(h.ns) + 1));
  return h;
}

spinor_stream_reader::spinor_stream_reader(const char* stream, bool in_place)
    : name_(stream), h_(mcm_read_stream_header(stream)) {
  // Wider than the longest block with its head, so a block can span at most one window end.
  window_ = std::max<i64>(h_.maxlen, 32766) + 2;
  buffer_ = static_cast<double*>(mem(nullptr, kUnit * (window_ + h_.maxlen + 1), 1));
  // Room behind the window for a block that crosses its end and has to be joined.
  block_ = buffer_ + 2 * window_;
  // Each block adds one head unit to its values.
  const i64 bytes = (h_.nvalues + h_.nblocks) * kUnit;
  // In place the values need not lie 8-byte aligned (they start
  // 24 + 4 (ns + 1) bytes into the record): the Fock kernels, the only
  // readers in place, load them with unaligned vector loads.
  if (in_place && h_.start() + bytes <= rec_size(stream))
    view_ = static_cast<const double*>(rec_view(stream, h_.start(), bytes));
  rewind();
}

spinor_stream_reader::~spinor_stream_reader() { mem(buffer_, 0, -1); }

void spinor_stream_reader::rewind() {
  position_ = h_.start();
  // Counts the units not yet loaded into the window or, in place, not yet handed out.
  left_ = h_.nvalues + h_.nblocks;
  held_ = at_ = done_ = 0;
}

// Called once the window is used up. It overwrites the window, so value pointers into it that were
// handed out earlier become stale.
void spinor_stream_reader::refill() {
  if (left_ <= 0) {
    std::printf(" integral stream %s: block past the end of the stream\n", name_);
    run_abort();
  }
  held_ = std::min(window_, left_);
  at_ = 0;
  rec_read(name_, position_, buffer_, held_ * kUnit);
  position_ += held_ * kUnit;
  left_ -= held_;
}

void spinor_stream_reader::take(double* dst, i64 units) {
  i64 got = 0;
  while (got < units) {
    if (at_ == held_) refill();
    const i64 n = std::min(units - got, held_ - at_);
    std::memcpy(dst + 2 * got, buffer_ + 2 * at_, static_cast<std::size_t>(n * kUnit));
    at_ += n;
    got += n;
  }
}

// Without a view, the returned pointer leads into the window or the joining block, so the caller
// has to finish with it before the next call.
bool spinor_stream_reader::next(int shells[4], const double** values) {
  if (done_ >= h_.nblocks) return false;
  ++done_;
  double head[2];
  if (view_ != nullptr) {
    if (left_ <= 0) {
      std::printf(" integral stream %s: block past the end of the stream\n", name_);
      run_abort();
    }
    std::memcpy(head, view_ + 2 * at_, 16);
    ++at_;
    --left_;
  } else {
    take(head, 1);
  }
  std::int32_t s[4];
  std::memcpy(s, head, 16);
  for (int k = 0; k < 4; ++k) {
    if (s[k] < 0 || s[k] >= h_.ns) {
      std::printf(" integral stream %s: shell %d out of range\n", name_, s[k]);
      run_abort();
    }
    shells[k] = s[k];
  }
  // Two complex values per spinor quadruple: shells of 2, 2, 1 and 1 spinors give 8 units.
  const i64 u = 2 * static_cast<i64>(h_.len(s[0])) * h_.len(s[1]) * h_.len(s[2]) * h_.len(s[3]);
  // Also keeps the copy into block_ within its room.
  if (u > h_.maxlen) {
    std::printf(" integral stream %s: block longer than its header allows\n", name_);
    run_abort();
  }
  if (view_ != nullptr) {
    if (left_ < u) {
      std::printf(" integral stream %s: block past the end of the stream\n", name_);
      run_abort();
    }
    *values = view_ + 2 * at_;
    at_ += u;
    left_ -= u;
  } else if (held_ - at_ >= u) {
    *values = buffer_ + 2 * at_;
    at_ += u;
  } else {
    take(block_, u);
    *values = block_;
  }
  return true;
}

// Heads and lengths are kept, so each block goes back to its old place. Writing trails reading,
// and only blocks already consumed are overwritten. The callback has to fill the whole block,
// since used moves on by its full length.
void mcm_rewrite_stream(const char* stream,
                        const std::function<void(const int*, const double*, double*)>& block) {
  spinor_stream_reader reader(stream);
  const spinor_eri_stream_header& h = reader.header();
  const i64 W = std::max<i64>(h.maxlen, 32766) + 2;
  double* buf = static_cast<double*>(mem(nullptr, kUnit * (W + h.maxlen + 1), 1));
  i64 written = h.start(), used = 0;
  const auto flush = [&]() {
    if (used > 0) rec_write(stream, written, buf, kUnit * used);
    written += kUnit * used;
    used = 0;
  };
  int s[4];
  const double* v = nullptr;
  while (reader.next(s, &v)) {
    const i64 u = 2 * static_cast<i64>(h.len(s[0])) * h.len(s[1]) * h.len(s[2]) * h.len(s[3]);
    // W exceeds the longest block and its head, so after a flush the next block fits.
    if (used + 1 + u > W) flush();
    const std::int32_t head[4] = {s[0], s[1], s[2], s[3]};
    std::memcpy(buf + 2 * used, head, 16);
    block(s, v, buf + 2 * (used + 1));
    used += 1 + u;
  }
  flush();
  // Freed before the reader's destructor releases its own buffer, in reverse order of allocation.
  mem(buf, 0, -1);
}

} // namespace talvero
