// Stored four-centre integral record: one scratch record per process holding
// the significant integrals (ab|cd) over contracted shells, block by block.
//
// Byte layout:
//   0   nblocks   int64  blocks in the stream
//   8   nvalues   int64  values in those blocks (block headers not counted)
//   16  maxblock  int32  largest possible values of one block, (2 Lmax + 1)^4
//   20  nshell    int32  S
//   24  shell offsets, S + 1 int32 (first function of each shell, last = N)
//   28 + 4S: the block stream, 8-byte words (not necessarily 8-byte aligned
//   within the record).
// A block is one header word followed by n = nf(a) nf(b) nf(c) nf(d) values,
// value (ia, ib, ic, id) at ((ia nf(b) + ib) nf(c) + ic) nf(d) + id. The
// header word holds two unsigned 32-bit halves: first c * 65536 + d, second
// a * 65536 + b. Values carry the block weight (1/2 if a = b)(1/2 if c = d)
// (1/2 if (a, b) = (c, d)).
//
// The stream moves through a buffer of W = eri_stream_words(maxblock) words:
// the writer transfers exactly W words whenever the buffer fills (a block may
// cross the boundary) and the rest at the end; the reader reads the first
// header word alone and then chunks of min(W, words left). From a store held
// in memory the reader takes the stream in place instead, copying nothing.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

namespace talvero {

// Header of the stored integral record; the shell offsets follow it.
struct int2e_ao_eri_file_rec {
  std::int64_t nblocks;
  std::int64_t nvalues;
  std::int32_t maxblock;
  std::int32_t nshell;
};
static_assert(sizeof(int2e_ao_eri_file_rec) == 24);

// Header bytes including the S + 1 shell offsets: 28 + 4S.
constexpr std::int64_t eri_header_bytes(int nshell) {
  return 28 + 4 * std::int64_t(nshell);
}

// Stream buffer words: 32768 when maxblock < 32766, else maxblock + 2.
constexpr std::int64_t eri_stream_words(std::int64_t maxblock) {
  return maxblock < 32766 ? 32768 : maxblock + 2;
}

// Record bytes for predicted counts: (blocks + S + 5 + values) words.
constexpr std::int64_t eri_record_bytes(std::int64_t blocks, int nshell, std::int64_t values) {
  return 8 * (blocks + nshell + 5 + values);
}

// Block header word (bit pattern stored in a double slot) and its inverse.
double eri_block_header(int a, int b, int c, int d);
inline void eri_block_unpack(double word, int* a, int* b, int* c, int* d) {
  std::uint32_t halves[2];
  std::memcpy(halves, &word, 8);
  *c = static_cast<int>(halves[0] >> 16);
  *d = static_cast<int>(halves[0] & 0xffffu);
  *a = static_cast<int>(halves[1] >> 16);
  *b = static_cast<int>(halves[1] & 0xffffu);
}

// Sequential writer of one record.
struct eri_record_writer {
  char name[64];
  double* buffer;        // W words, from the memory stack
  std::int64_t W;        // buffer words
  std::int64_t used;     // words in the buffer
  std::int64_t position; // record byte offset of the next transfer
  std::int64_t capacity; // current record bytes
  std::int64_t nblocks;  // blocks appended
  std::int64_t nvalues;  // values appended
};

// Takes the stream buffer (W words) from the memory stack, creates the
// record with eri_record_bytes(predicted blocks, S, predicted values) bytes
// and writes the header with the predicted counts, maxblock, S and the S + 1
// shell offsets. The record grows when the appended blocks outgrow it (it
// must then still be the newest record of the store).
void eri_record_create(eri_record_writer* w, const char* name, int maxblock, int nshell,
                       const int* shell_first, std::int64_t predicted_blocks,
                       std::int64_t predicted_values);

// Appends one block: the header word of (a, b, c, d) and n values.
void eri_record_append(eri_record_writer* w, int a, int b, int c, int d, const double* values,
                       std::int64_t n);

// Writes the partly filled buffer and rewrites nblocks and nvalues with the
// counts appended. The stream buffer stays taken: release it (and every block
// taken after it) with eri_record_release.
void eri_record_finish(eri_record_writer* w);
void eri_record_release(eri_record_writer* w);

// Sequential reader of one record.
struct eri_record_reader {
  char name[64];
  std::int64_t nblocks;
  std::int64_t nvalues;
  int maxblock;
  int nshell;
  int* shell_first;   // S + 1 entries (memory stack)
  double* block;      // maxblock values, then the stream buffer
  double* stream;     // W words (null when the stream is read in place)
  const double* words; // the words being read: the stream buffer, or the
                       // whole stream in place (any byte alignment)
  std::int64_t W;
  std::int64_t words_left; // words of the record not yet read
  std::int64_t available;  // unread words in the stream buffer
  std::int64_t next;       // index of the next unread word in the stream buffer
  std::int64_t blocks_read;
  int components;          // value groups per function quartet (1; 6 for
                           // the magnetic record), set after opening
  // The current block after eri_record_next.
  int a, b, c, d;
  std::int64_t n;
  const double* values; // into the words read or the block buffer; read
                        // them with unaligned loads, never write them
};

// Reads the header and the shell offsets; takes the shell table (S + 1 ints)
// and one buffer of maxblock + W doubles from the memory stack (maxblock
// when the store is in memory and the stream is read in place). A stream
// that does not start on an 8-byte boundary (an even shell count) is read in
// place only for a caller whose kernels load the values byte-wise
// (any_alignment); others get it through the buffer.
void eri_record_open(eri_record_reader* r, const char* name, bool any_alignment = false);

// Advances to the next block: a, b, c, d, n and values. Returns false after
// the last block.
bool eri_record_next(eri_record_reader* r);

// Calls f(values, a, b, c, d) for every block left, in stream order, as a
// loop over eri_record_next would (values read with unaligned loads). A
// stream read in place is walked directly, without the reader's per-block
// call and bookkeeping; the current-block fields (a, b, c, d, n, values)
// are then left as they were. f must not use the reader.
template <class F>
void eri_record_each(eri_record_reader* r, F&& f) {
  if (r->stream == nullptr) {
    // Function counts per shell: the next block starts after a product of
    // four of them, a short chain of dependent loads per block.
    const int* sf = r->shell_first;
    std::vector<int> counts(static_cast<std::size_t>(r->nshell));
    for (int x = 0; x < r->nshell; ++x) counts[static_cast<std::size_t>(x)] = sf[x + 1] - sf[x];
    const int* nf = counts.data();
    const std::int64_t comp = r->components;
    const double* words = r->words;
    const std::int64_t nblocks = r->nblocks;
    std::int64_t next = r->next, available = r->available, done = r->blocks_read;
    while (done < nblocks && available > 0) {
      const double* w = words + next;
      double head;
      std::memcpy(&head, w, sizeof head);
      int a, b, c, d;
      eri_block_unpack(head, &a, &b, &c, &d);
      const std::int64_t n = std::int64_t(nf[a] * nf[b]) * (nf[c] * nf[d]) * comp;
      if (n > available - 1) break; // a short stream: left to eri_record_next
      next += 1 + n;
      available -= 1 + n;
      ++done;
      f(w + 1, a, b, c, d);
    }
    r->next = next;
    r->available = available;
    r->blocks_read = done;
  }
  while (eri_record_next(r)) f(r->values, r->a, r->b, r->c, r->d);
}

// Starts again at the first block (buffers kept).
void eri_record_rewind(eri_record_reader* r);

// Releases the reader's buffers (and every block taken after them).
void eri_record_close(eri_record_reader* r);

} // namespace talvero
