// Stored four-centre integral record: header, block stream writer and reader.
#include "integrals/eri/eri_record.hpp"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "runtime/memory_stack.hpp"
#include "runtime/scratch_store.hpp"

namespace talvero {

namespace {

void copy_name(char* dst, const char* src) {
  std::strncpy(dst, src, 63);
  dst[63] = '\0';
}

// Transfers the buffer's words to the record. When the stream outgrows the
// size predicted at creation the record is extended to exactly the bytes
// needed (rec_alloc resizes the newest record in place), so a valid run
// never stops on an estimate that was too small.
void flush_words(eri_record_writer* w, std::int64_t words) {
  if (words <= 0)
    return;
  const std::int64_t end = w->position + 8 * words;
  if (end > w->capacity) {
    rec_alloc(w->name, end);
    w->capacity = end;
  }
  rec_write(w->name, w->position, w->buffer, 8 * words);
  w->position = end;
}

// Reads the next chunk of min(W, words left) words into the stream buffer.
void refill_record(eri_record_reader* r) {
  const std::int64_t words = std::min(r->W, r->words_left);
  rec_read(r->name, -1, r->stream, 8 * words);
  r->words = r->stream;
  r->words_left -= words;
  r->available = words;
  r->next = 0;
}

} // namespace

double eri_block_header(int a, int b, int c, int d) {
  const std::uint32_t halves[2] = {
      static_cast<std::uint32_t>(c) * 65536u + static_cast<std::uint32_t>(d),
      static_cast<std::uint32_t>(a) * 65536u + static_cast<std::uint32_t>(b)};
  double word;
  std::memcpy(&word, halves, 8);
  return word;
}

void eri_record_create(eri_record_writer* w, const char* name, int maxblock, int nshell,
                       const int* shell_first, std::int64_t predicted_blocks,
                       std::int64_t predicted_values) {
  copy_name(w->name, name);
  w->W = eri_stream_words(maxblock);
  w->buffer = mem_take_doubles(w->W);
  w->used = 0;
  w->nblocks = 0;
  w->nvalues = 0;
  w->capacity = eri_record_bytes(predicted_blocks, nshell, predicted_values);
  rec_alloc(w->name, w->capacity);
  const int2e_ao_eri_file_rec head{predicted_blocks, predicted_values, maxblock, nshell};
  rec_write(w->name, 0, &head, sizeof head);
  rec_write(w->name, -1, shell_first, 4 * (std::int64_t(nshell) + 1));
  w->position = eri_header_bytes(nshell);
}

void eri_record_append(eri_record_writer* w, int a, int b, int c, int d, const double* values,
                       std::int64_t n) {
  const double head = eri_block_header(a, b, c, d);
  if (n + 1 < w->W - w->used) {
    w->buffer[w->used] = head;
    std::memcpy(w->buffer + w->used + 1, values, static_cast<std::size_t>(n) * 8);
    w->used += n + 1;
  } else {
    // Fill the buffer to exactly W words, write it, continue from its start.
    w->buffer[w->used++] = head;
    if (w->used == w->W) {
      flush_words(w, w->W);
      w->used = 0;
    }
    std::int64_t done = 0;
    while (done < n) {
      const std::int64_t take = std::min(n - done, w->W - w->used);
      std::memcpy(w->buffer + w->used, values + done, static_cast<std::size_t>(take) * 8);
      w->used += take;
      done += take;
      if (w->used == w->W) {
        flush_words(w, w->W);
        w->used = 0;
      }
    }
  }
  w->nblocks += 1;
  w->nvalues += n;
}

void eri_record_finish(eri_record_writer* w) {
  flush_words(w, w->used);
  w->used = 0;
  const std::int64_t counts[2] = {w->nblocks, w->nvalues};
  rec_write(w->name, 0, counts, 16);
}

void eri_record_release(eri_record_writer* w) {
  if (w->buffer)
    mem(w->buffer, 0, -1);
  w->buffer = nullptr;
}

void eri_record_open(eri_record_reader* r, const char* name, bool any_alignment) {
  copy_name(r->name, name);
  int2e_ao_eri_file_rec head;
  rec_read(r->name, 0, &head, sizeof head);
  r->nblocks = head.nblocks;
  r->nvalues = head.nvalues;
  r->maxblock = head.maxblock;
  r->nshell = head.nshell;
  r->W = eri_stream_words(r->maxblock);
  r->shell_first = static_cast<int*>(mem(nullptr, 4 * (std::int64_t(r->nshell) + 1), 1));
  rec_read(r->name, -1, r->shell_first, 4 * (std::int64_t(r->nshell) + 1));
  r->words_left = r->nblocks + r->nvalues;
  r->available = 0;
  r->next = 0;
  r->blocks_read = 0;
  r->components = 1;
  r->a = r->b = r->c = r->d = 0;
  r->n = 0;
  r->values = nullptr;
  const void* in_place =
      rec_view(r->name, eri_header_bytes(r->nshell), 8 * r->words_left);
  // The stream starts 28 + 4S bytes into the record: with an even shell
  // count its words are not 8-byte aligned in memory and are read through
  // the buffer, unless the caller reads them byte-wise.
  if (!any_alignment && reinterpret_cast<std::uintptr_t>(in_place) % alignof(double) != 0)
    in_place = nullptr;
  if (in_place) {
    // Store in memory: the whole stream is one chunk read where it lies.
    r->block = mem_take_doubles(std::max(r->maxblock, 1));
    r->stream = nullptr;
    r->words = static_cast<const double*>(in_place);
    r->available = r->words_left;
    r->words_left = 0;
    return;
  }
  r->block = mem_take_doubles(std::int64_t(std::max(r->maxblock, 1)) + r->W);
  r->stream = r->block + std::max(r->maxblock, 1);
  r->words = r->stream;
  // The first block header is read alone; the rest in chunks of up to W.
  if (r->words_left > 0) {
    rec_read(r->name, -1, r->stream, 8);
    r->words_left -= 1;
    r->available = 1;
  }
}

void eri_record_rewind(eri_record_reader* r) {
  r->words_left = r->nblocks + r->nvalues;
  r->available = 0;
  r->next = 0;
  r->blocks_read = 0;
  r->values = nullptr;
  if (!r->stream) {
    // Read in place: the whole stream is again the one chunk.
    r->available = r->words_left;
    r->words_left = 0;
    return;
  }
  if (r->words_left > 0) {
    rec_read(r->name, eri_header_bytes(r->nshell), r->stream, 8);
    r->words_left -= 1;
    r->available = 1;
  }
}

bool eri_record_next(eri_record_reader* r) {
  if (r->blocks_read >= r->nblocks)
    return false;
  if (r->available == 0)
    refill_record(r);
  if (r->available == 0)
    return false;
  double head;
  std::memcpy(&head, r->words + r->next, sizeof head);
  eri_block_unpack(head, &r->a, &r->b, &r->c, &r->d);
  r->next += 1;
  r->available -= 1;
  const int* f = r->shell_first;
  const std::int64_t n = std::int64_t(f[r->a + 1] - f[r->a]) * (f[r->b + 1] - f[r->b]) *
                         (f[r->c + 1] - f[r->c]) * (f[r->d + 1] - f[r->d]) * r->components;
  r->n = n;
  if (n < r->available || (!r->stream && n <= r->available)) {
    // Wholly inside the words read (in a buffer, with the next header after
    // it).
    r->values = r->words + r->next;
    r->next += n;
    r->available -= n;
  } else {
    // Crosses (or ends at) the buffer end: gather into the block buffer.
    std::int64_t done = 0;
    while (done < n) {
      if (r->available == 0)
        refill_record(r);
      if (r->available == 0)
        break;
      const std::int64_t take = std::min(n - done, r->available);
      std::memcpy(r->block + done, r->words + r->next, static_cast<std::size_t>(take) * 8);
      done += take;
      r->next += take;
      r->available -= take;
    }
    r->values = r->block;
  }
  r->blocks_read += 1;
  return true;
}

void eri_record_close(eri_record_reader* r) {
  if (r->shell_first)
    mem(r->shell_first, 0, -1);
  r->shell_first = nullptr;
  r->block = r->stream = nullptr;
  r->words = nullptr;
}

} // namespace talvero
