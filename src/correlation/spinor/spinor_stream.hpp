// Reader of the per-process two-spinor integral stream ("Vnnnn"), written
// by the Dirac-Coulomb integral stage:
//   int64 block count, int64 value count (complex, headers not counted),
//   int32 largest block length (complex values), int32 shell count ns,
//   int32 first spinor of every shell (ns + 1 entries, the last = N),
// then the blocks back to back, each a 16-byte header of four int32 shells
// (s0, s1, s2, s3) and 2 n(s0) n(s1) n(s2) n(s3) complex values: over i in
// s0 (fastest), j in s1, k in s2, l in s3, two values per quartet,
// V0 = (ij|kl) and V1 = (ji|kl), charge-cloud order
// (pq|rs) = int conj(p(1)) q(1) 1/r12 conj(r(2)) s(2).
// Quartets of the canonical set s1 >= s0, s3 >= s2, pair (s0, s1) <= pair
// (s2, s3), scaled by 1/2 for s0 = s1, for s2 = s3 and for (s0, s1) = (s2, s3).
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

namespace talvero {

struct spinor_eri_stream_header {
  std::int64_t nblocks = 0;
  std::int64_t nvalues = 0;
  int maxlen = 0;
  int ns = 0;
  std::vector<int> first; // ns + 1 entries
  int nspinor() const { return first.empty() ? 0 : first.back(); }
  int len(int s) const { return first[s + 1] - first[s]; }
  // Bytes before the first block header.
  std::int64_t start() const { return 24 + 4 * (static_cast<std::int64_t>(ns) + 1); }
};

// Reads the header of this process's stream record (not collective).
spinor_eri_stream_header mcm_read_stream_header(const char* stream);

// Sequential reader of one pass over a stream, in windows of
// max(maxlen, 32766) + 2 units of 16 bytes (plus a block buffer for a block
// that crosses a window end), both from the memory stack: construct after,
// and destroy before, any newer memory-stack block. With in_place and a
// store held in memory the blocks are read where they lie: the values handed
// out point into the record and need not be 8-byte aligned (the header is
// 4 (ns + 1) + 24 bytes), so the caller reads them with memcpy only.
class spinor_stream_reader {
public:
  explicit spinor_stream_reader(const char* stream, bool in_place = false);
  ~spinor_stream_reader();
  spinor_stream_reader(const spinor_stream_reader&) = delete;
  spinor_stream_reader& operator=(const spinor_stream_reader&) = delete;

  const spinor_eri_stream_header& header() const { return h_; }
  // Starts the pass again from the first block.
  void rewind();
  // The next block: its shells and its values (2 n0 n1 n2 n3 complex,
  // valid until the next call); false after the last block.
  bool next(int shells[4], const double** values);

private:
  void refill();
  void take(double* dst, std::int64_t units);

  const char* name_;
  spinor_eri_stream_header h_;
  // The blocks in place (in_place and a store held in memory), else null.
  const double* view_ = nullptr;
  std::int64_t window_ = 0, position_ = 0, left_ = 0, held_ = 0, at_ = 0, done_ = 0;
  double* buffer_ = nullptr; // window, then the block buffer
  double* block_ = nullptr;
};

// One pass over this process's stream that replaces every block's values:
// block(shells, values read, new values) fills the new values (2 n0 n1 n2 n3
// complex). Headers and layout stay; the rewritten units are written
// behind the reading position in pieces of one window.
void mcm_rewrite_stream(const char* stream,
                        const std::function<void(const int*, const double*, double*)>& block);

} // namespace talvero
